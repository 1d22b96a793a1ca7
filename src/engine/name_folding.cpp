#include "engine/name_folding.h"

namespace dbimport::detail {

namespace {

// Calls `out` with each byte of the folded form of `name`. Latin-1 capitals are the two-byte
// sequences C3 80..C3 9E (C3 97 is the multiplication sign); their small letters are C3 A0..C3 BE.
template <typename Out>
void Fold(std::string_view name, Out&& out) {
  const std::size_t n = name.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 'A' && c <= 'Z') {
      out(static_cast<unsigned char>(c + 32));
    } else if (c == 0xC3 && i + 1 < n) {
      const auto d = static_cast<unsigned char>(name[i + 1]);
      out(c);
      out(d >= 0x80 && d <= 0x9E && d != 0x97 ? static_cast<unsigned char>(d + 0x20) : d);
      ++i;
    } else {
      out(c);
    }
  }
}

}  // namespace

std::string FoldName(std::string_view name) {
  std::string folded;
  folded.reserve(name.size());
  Fold(name, [&](unsigned char c) { folded.push_back(static_cast<char>(c)); });
  return folded;
}

std::uint64_t FoldedHash(std::string_view name) {
  std::uint64_t h = 1469598103934665603ULL;  // FNV-1a
  Fold(name, [&](unsigned char c) {
    h ^= c;
    h *= 1099511628211ULL;
  });
  return h;
}

bool FoldedEquals(std::string_view name, std::string_view folded) {
  std::size_t pos = 0;
  bool equal = true;
  Fold(name, [&](unsigned char c) {
    if (!equal) return;
    if (pos >= folded.size() || static_cast<unsigned char>(folded[pos]) != c) equal = false;
    ++pos;
  });
  return equal && pos == folded.size();
}

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 when the bytes there are not one.
std::size_t SequenceLength(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned min;
  unsigned cp;
  if ((c & 0xE0) == 0xC0) { len = 2; min = 0x80; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { len = 3; min = 0x800; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { len = 4; min = 0x10000; cp = c & 0x07; }
  else return 0;
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::size_t Utf8Length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const std::size_t len = SequenceLength(text, i);
    i += len == 0 ? 1 : len;
  }
  return count;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = SequenceLength(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace dbimport::detail
