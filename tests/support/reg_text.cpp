#include "reg_text.h"

#include <utility>

namespace dbimport::testing {

std::string OldSuggestionKeyLines() {
  return "[HKEY_CURRENT_USER\\Software]\r\n"
         "\r\n"
         "[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings]\r\n"
         "\r\n"
         "[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\raruvo]\r\n"
         "\r\n"
         "[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\raruvo\\vorschlag]\r\n";
}

std::string Utf16LeWithBom(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    unsigned c;
    if (b < 0x80) {
      c = b, i += 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu), i += 2;
    } else {
      c = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
          (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu),
      i += 3;
    }
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

std::string Cp1252(std::string utf8) {
  const std::pair<std::string, std::string> kMap[] = {{"ä", "\xE4"}, {"ö", "\xF6"}, {"ü", "\xFC"},
                                                      {"Ä", "\xC4"}, {"Ö", "\xD6"}, {"Ü", "\xDC"},
                                                      {"ß", "\xDF"}, {"€", "\x80"}, {"é", "\xE9"}};
  for (const auto& [from, to] : kMap) {
    for (std::size_t pos; (pos = utf8.find(from)) != std::string::npos;) utf8.replace(pos, from.size(), to);
  }
  return utf8;
}

}  // namespace dbimport::testing
