// The window layouts are given in twips; this platform shows 15 twips as one pixel.
#pragma once

#include <QRect>

namespace dbimport {

inline constexpr int kTwipsPerPixel = 15;

// Twips to pixels, rounded to the nearest pixel (310 twips are 21 pixels).
constexpr int Px(int twips) { return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel; }

inline QRect TwipRect(int left, int top, int width, int height) {
  return QRect(Px(left), Px(top), Px(width), Px(height));
}

}  // namespace dbimport
