// The application icon of the selection window: our own picture, 32x32 and 16x16, 16 colours.
#pragma once

#include <QIcon>

namespace dbimport {

QIcon ApplicationIcon();

}  // namespace dbimport
