// The values of a Jet file decoded from their bytes: little-endian numbers, Jet 4 text (UCS-2 or
// its compressed form), Jet 3 text in the file's code page, decimals and replication IDs. Pure
// functions of the bytes, tested without any .mdb file.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/text.h"

namespace dbimport::jet {

inline std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t Get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// iconv_open's failure value is (iconv_t)-1; compared as a number, not made from one.
inline bool IconvFailed(iconv_t cd) { return reinterpret_cast<std::intptr_t>(cd) == -1; }

// Jet 3 text in the file's code page.
class CodePageDecoder {
 public:
  explicit CodePageDecoder(int code_page) : code_page_(code_page) {
    if (code_page_ != 1252) {
      const std::string name = "CP" + std::to_string(code_page_);
      const iconv_t cd = iconv_open("UTF-8", name.c_str());
      if (!IconvFailed(cd)) cd_ = cd;
    }
  }
  ~CodePageDecoder() {
    if (cd_) iconv_close(*cd_);
  }
  CodePageDecoder(const CodePageDecoder&) = delete;
  CodePageDecoder& operator=(const CodePageDecoder&) = delete;

  std::string Decode(const unsigned char* p, std::size_t n) const {
    if (cd_) {
      std::string out(n * 4 + 4, '\0');
      char* in = const_cast<char*>(reinterpret_cast<const char*>(p));
      std::size_t in_left = n;
      char* dst = out.data();
      std::size_t out_left = out.size();
      iconv(*cd_, nullptr, nullptr, nullptr, nullptr);
      if (iconv(*cd_, &in, &in_left, &dst, &out_left) != static_cast<std::size_t>(-1) && in_left == 0) {
        out.resize(out.size() - out_left);
        return out;
      }
    }
    // 1252, and the fallback for a code page iconv does not know or bytes it refuses.
    return DecodeCp1252(std::string_view(reinterpret_cast<const char*>(p), n));
  }

 private:
  int code_page_;
  std::optional<iconv_t> cd_;  // none for 1252, or a code page iconv does not know
};

// Jet 4 text: UCS-2 little endian, or after the marker FF FE the compressed form where a zero
// byte toggles between one byte per character (high byte zero) and two.
std::string DecodeJet4Text(const unsigned char* p, std::size_t n);

// Decimal: a sign byte, then a 128-bit magnitude as four little-endian 32-bit words, the most
// significant word first; `scale` digits of it are decimals.
std::string DecodeNumeric(const unsigned char* p, int scale);

// A replication ID's 16 bytes as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string DecodeGuid(const unsigned char* p);

}  // namespace dbimport::jet
