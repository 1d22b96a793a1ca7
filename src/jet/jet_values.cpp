/*
 * Turns raw field bytes into text, decimal digits and braced IDs. The decoders share no state and
 * cannot see where a buffer ends: DecodeNumeric reads 17 bytes and DecodeGuid 16, so the caller
 * must have that many.
 */
#include "jet/jet_values.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace dbimport::jet {

std::string DecodeJet4Text(const unsigned char* p, std::size_t n) {
  if (n >= 2 && p[0] == 0xff && p[1] == 0xfe) {
    // Most compressed texts are ASCII throughout: their bytes are their UTF-8.
    if (std::all_of(p + 2, p + n, [](unsigned char c) { return c != 0 && c < 0x80; }))
      return std::string(reinterpret_cast<const char*>(p) + 2, n - 2);
    // Each input byte yields at most two output bytes, so 2 * n is room enough. FF FE 41 00 34 12
    // 00 42 gives "A", then U+1234 in two-byte mode, then "B".
    std::string units(2 * n, '\0');  // UTF-16LE, written in place (the high bytes stay zero)
    std::size_t w = 0;
    bool compressed = true;
    for (std::size_t i = 2; i < n;) {
      // Tested only where a character starts: in two-byte mode a zero high byte is data, a zero
      // low byte is the toggle.
      if (p[i] == 0) {
        compressed = !compressed;
        ++i;
      } else if (compressed) {
        units[w] = static_cast<char>(p[i]);
        w += 2;
        ++i;
      } else {
        if (i + 1 >= n) break;
        units[w] = static_cast<char>(p[i]);
        units[w + 1] = static_cast<char>(p[i + 1]);
        w += 2;
        i += 2;
      }
    }
    units.resize(w);
    return DecodeUtf16Le(units, LoneSurrogate::kReplace).text;
  }
  // A last odd byte is no character and is left out.
  return DecodeUtf16Le(std::string_view(reinterpret_cast<const char*>(p), n), LoneSurrogate::kReplace).text;
}

std::string DecodeNumeric(const unsigned char* p, int scale) {
  std::array<std::uint32_t, 4> words;
  for (std::size_t g = 0; g < 4; ++g) words[g] = Get32(p + 1 + 4 * g);
  std::string digits;
  auto is_zero = [&] { return words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0; };
  // Long division by 10 over the words; each pass yields the lowest digit left, hence the
  // insertion at the front. rem stays below 10, so the quotient fits 32 bits.
  while (!is_zero()) {
    std::uint64_t rem = 0;
    for (auto& w : words) {
      const std::uint64_t cur = rem << 32 | w;
      w = static_cast<std::uint32_t>(cur / 10);
      rem = cur % 10;
    }
    digits.insert(digits.begin(), static_cast<char>('0' + rem));
  }
  if (scale < 0) scale = 0;
  if (scale > 38) scale = 38;
  // Keeps a digit before the point: magnitude 5 at scale 2 becomes "005", then "0.05"; zero, with
  // no digits yet, becomes "0.00".
  if (digits.size() <= static_cast<std::size_t>(scale))
    digits.insert(0, static_cast<std::size_t>(scale) + 1 - digits.size(), '0');
  if (scale > 0) digits.insert(digits.size() - static_cast<std::size_t>(scale), 1, '.');
  const bool negative =
      (p[0] & 0x80) != 0 && !std::all_of(digits.begin(), digits.end(), [](char c) { return c == '0' || c == '.'; });
  return negative ? "-" + digits : digits;
}

std::string DecodeGuid(const unsigned char* p) {
  char buf[40];
  // The first three groups are stored little-endian, so their bytes are printed in reverse; the
  // last eight bytes go in stored order.
  std::snprintf(buf, sizeof buf, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", p[3], p[2],
                p[1], p[0], p[5], p[4], p[7], p[6], p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
  return buf;
}

}  // namespace dbimport::jet
