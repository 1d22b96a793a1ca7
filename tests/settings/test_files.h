// Small helpers of the settings tests: a temporary directory and whole-file reads and writes.
#pragma once

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace dbimport::testing_files {

using dbimport::testing::TempDir;

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// UTF-8 to UTF-16LE with a byte-order mark; enough for the test texts (no characters past U+FFFF).
inline std::string Utf16LeWithBom(const std::string& utf8) {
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

// The German letters and the euro sign of the test texts in code page 1252.
inline std::string Cp1252(std::string utf8) {
  const std::pair<std::string, std::string> kMap[] = {
      {"ä", "\xE4"}, {"ö", "\xF6"}, {"ü", "\xFC"}, {"Ä", "\xC4"}, {"Ö", "\xD6"},
      {"Ü", "\xDC"}, {"ß", "\xDF"}, {"€", "\x80"}, {"é", "\xE9"}};
  for (const auto& [from, to] : kMap) {
    for (std::size_t pos; (pos = utf8.find(from)) != std::string::npos;) utf8.replace(pos, from.size(), to);
  }
  return utf8;
}

}  // namespace dbimport::testing_files
