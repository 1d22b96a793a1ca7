#include "base/text.h"

#include <algorithm>
#include <array>

namespace dbimport {

// ---- UTF-8 -----------------------------------------------------------------------------------

std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return 1;
  std::size_t len;
  char32_t min;
  char32_t cp;
  if ((c & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  if (at + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto d = static_cast<unsigned char>(text[at + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& at) {
  const std::size_t len = Utf8SequenceLength(text, at);
  if (len == 0) return std::nullopt;
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = static_cast<unsigned char>(text[at]) & kLeadMask[len];
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  at += len;
  return cp;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::size_t InvalidUtf8At(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t len = Utf8SequenceLength(text, at);
    if (len == 0) return at;
    at += len;
  }
  return std::string_view::npos;
}

bool IsValidUtf8(std::string_view text) { return InvalidUtf8At(text) == std::string_view::npos; }

std::size_t Utf8Length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    const std::size_t len = Utf8SequenceLength(text, at);
    at += len == 0 ? 1 : len;
  }
  return count;
}

// ---- UTF-16LE --------------------------------------------------------------------------------

Utf16Decoded DecodeUtf16Le(std::string_view bytes, LoneSurrogate lone) {
  Utf16Decoded out;
  out.text.reserve(bytes.size() / 2);
  auto unit = [&](std::size_t at) {
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[at]) |
                                 (static_cast<unsigned char>(bytes[at + 1]) << 8));
  };
  std::size_t i = 0;
  while (i + 1 < bytes.size()) {
    char32_t c = unit(i);
    i += 2;
    if (c < 0x80) {  // a run of ASCII, appended in pieces rather than byte by byte
      char run[256];
      std::size_t n = 0;
      run[n++] = static_cast<char>(c);
      while (n < sizeof run && i + 1 < bytes.size() && bytes[i + 1] == '\0' &&
             static_cast<unsigned char>(bytes[i]) < 0x80) {
        run[n++] = bytes[i];
        i += 2;
      }
      out.text.append(run, n);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < bytes.size() && unit(i) >= 0xDC00 && unit(i) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i) - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if (lone == LoneSurrogate::kStop) {
        out.stop = Utf16Decoded::Stop::kLoneSurrogate;
        return out;
      }
      c = 0xFFFD;
    }
    AppendUtf8(out.text, c);
  }
  if (i != bytes.size()) out.stop = Utf16Decoded::Stop::kOddByte;
  return out;
}

std::string EncodeUtf16Le(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  auto put = [&out](char32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  };
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {  // a run of ASCII, without the decoder
      std::size_t end = at;
      while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
      const std::size_t old = out.size();
      out.resize(old + 2 * (end - at));
      char* to = out.data() + old;
      for (; at < end; ++at) {
        *to++ = text[at];
        *to++ = '\0';
      }
      continue;
    }
    const std::size_t before = at;
    const char32_t c = NextUtf8(text, at).value_or(0xFFFD);
    if (at == before) ++at;
    if (c >= 0x10000) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

// ---- Windows-1252 ----------------------------------------------------------------------------

namespace {

// 0x80 to 0x9F; the rest of the code page is Latin-1. The unassigned bytes hold their C1 control.
constexpr std::array<char32_t, 32> kCp1252High = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool IsUnassignedCp1252(char32_t c) { return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D; }

// The byte for `c`, or nullopt when the code page has none.
std::optional<char> Cp1252Byte(char32_t c, Cp1252Unassigned unassigned) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  if (unassigned == Cp1252Unassigned::kUnmappable && IsUnassignedCp1252(c)) return std::nullopt;
  const auto* hit = std::find(kCp1252High.begin(), kCp1252High.end(), c);
  if (hit == kCp1252High.end()) return std::nullopt;
  return static_cast<char>(0x80 + (hit - kCp1252High.begin()));
}

}  // namespace

std::string DecodeCp1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char32_t{b});
  }
  return out;
}

Cp1252Encoded EncodeCp1252(std::string_view text, Cp1252Unassigned unassigned, std::optional<char> replacement) {
  Cp1252Encoded out;
  out.bytes.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t before = at;
    const std::optional<char32_t> c = NextUtf8(text, at);
    const std::optional<char> byte = c ? Cp1252Byte(*c, unassigned) : std::nullopt;
    if (!c) at = before + 1;
    if (byte) {
      out.bytes += *byte;
    } else if (replacement) {
      out.bytes += *replacement;
    } else {
      out.stopped_at = before;
      return out;
    }
  }
  return out;
}

// ---- Case folding ----------------------------------------------------------------------------

namespace {

// Calls `out` with each byte of the engine's folded form of `name`. Latin-1 capitals are the
// two-byte sequences C3 80..C3 9E (C3 97 is the multiplication sign); their small letters are
// C3 A0..C3 BE. The byte after a C3 is always taken with it, whatever it is.
template <typename Out>
void FoldEngineBytes(std::string_view name, Out&& out) {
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

char32_t FoldSettingsChar(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  switch (c) {
    case 0x0152:
    case 0x0160:
    case 0x017D:
      return c + 1;  // Œ Š Ž
    case 0x0178:
      return 0xFF;  // Ÿ
    default:
      return c;
  }
}

}  // namespace

std::string FoldName(std::string_view name) {
  std::string folded;
  folded.reserve(name.size());
  FoldEngineBytes(name, [&](unsigned char c) { folded.push_back(static_cast<char>(c)); });
  return folded;
}

std::uint64_t FoldedHash(std::string_view name) {
  std::uint64_t h = 1469598103934665603ULL;  // FNV-1a
  FoldEngineBytes(name, [&](unsigned char c) {
    h ^= c;
    h *= 1099511628211ULL;
  });
  return h;
}

bool FoldedEquals(std::string_view name, std::string_view folded) {
  std::size_t pos = 0;
  bool equal = true;
  FoldEngineBytes(name, [&](unsigned char c) {
    if (!equal) return;
    if (pos >= folded.size() || static_cast<unsigned char>(folded[pos]) != c) equal = false;
    ++pos;
  });
  return equal && pos == folded.size();
}

std::string FoldSettingsName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    const auto byte = static_cast<unsigned char>(name[at]);
    if (byte < 0x80) {  // ASCII, the common case, folded here
      out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
      ++at;
      continue;
    }
    const std::size_t before = at;
    const auto c = NextUtf8(name, at);
    if (!c) {
      out += name[before];
      at = before + 1;
      continue;
    }
    AppendUtf8(out, FoldSettingsChar(*c));
  }
  return out;
}

std::string UpperAscii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
  return s;
}

// ---- Paths -----------------------------------------------------------------------------------

std::string_view DirectoryPart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

std::string_view NamePart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string ParentPath(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string WithTrailingSlash(std::string_view dir) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out = WithTrailingSlash(dir);
  out += name;
  return out;
}

std::string WithoutExtension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) path = path.substr(0, dot);
  return std::string(path);
}

}  // namespace dbimport
