// Text in the encodings this system meets, and paths. Inside, every text is UTF-8; the files it
// reads and writes also hold UTF-16LE (Jet 4 text, Unicode settings files) and Windows-1252 (Jet 3
// text, REGEDIT4 settings files, the error log). Nothing here fails on bad bytes unless told to:
// what becomes of them is part of each function's contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dbimport {

// ---- UTF-8 -----------------------------------------------------------------------------------
// Well-formed means the shortest form of a code point up to U+10FFFF that is no surrogate.

// The length of the well-formed UTF-8 sequence at text[at], or 0 when the bytes there are none.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

// The code point at text[at], with `at` moved past it; nullopt, `at` unchanged, when the bytes
// there are no well-formed sequence.
std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& at);

// Appends code point `c` (at most U+10FFFF) as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// True when `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// The offset of the first byte of `text` that starts no well-formed sequence, or npos.
std::size_t InvalidUtf8At(std::string_view text);

// The number of characters of UTF-8 text; every byte of an ill-formed sequence counts as one.
std::size_t Utf8Length(std::string_view text);

// ---- UTF-16LE --------------------------------------------------------------------------------

// What a surrogate without its partner becomes when UTF-16 is decoded.
enum class LoneSurrogate {
  kReplace,  // U+FFFD, and decoding goes on (Jet text: a damaged value still reads)
  kStop,     // decoding stops there (a settings file with one holds binary data, not text)
};

struct Utf16Decoded {
  enum class Stop { kNone, kLoneSurrogate, kOddByte };
  std::string text;         // UTF-8 of every whole unit before the stop
  Stop stop = Stop::kNone;  // kOddByte: a last byte without its partner, left out
};

// UTF-16LE `bytes` as UTF-8.
Utf16Decoded DecodeUtf16Le(std::string_view bytes, LoneSurrogate lone);

// UTF-8 `text` as UTF-16LE, without a byte order mark; a byte that starts no well-formed
// sequence becomes U+FFFD.
std::string EncodeUtf16Le(std::string_view text);

// ---- Windows-1252 ----------------------------------------------------------------------------
// One table. The code page leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D unassigned; decoding maps them
// to the C1 controls of the same number (U+0081 ...), as the platform's own conversion does, so
// every byte survives a round trip through UTF-8.

// Windows-1252 `bytes` as UTF-8. Never fails.
std::string DecodeCp1252(std::string_view bytes);

// Whether encoding takes the C1 controls U+0081, U+008D, U+008F, U+0090, U+009D back to the five
// unassigned bytes.
enum class Cp1252Unassigned {
  kRoundTrip,   // back to their bytes (a settings file read as 1252 is written as it was read)
  kUnmappable,  // like any other character the code page lacks (the error log)
};

struct Cp1252Encoded {
  std::string bytes;                                // the encoded text, up to the stop
  std::size_t stopped_at = std::string_view::npos;  // offset in the UTF-8 text, or npos
};

// UTF-8 `text` as Windows-1252. A character the code page cannot hold, and a byte that starts no
// well-formed sequence, becomes `replacement` (one byte for each such character or byte); without
// a replacement, encoding stops there and `stopped_at` tells where.
Cp1252Encoded EncodeCp1252(std::string_view text, Cp1252Unassigned unassigned, std::optional<char> replacement);

// ---- Case folding ----------------------------------------------------------------------------
// Two rules, because the two stores they serve compared names differently:
// - Engine names (tables, fields, indexes, relations) fold ASCII and Latin-1 capitals (A-Z, À-Þ
//   but ×), as the old engine's general sort order did; it knew no other letters.
// - Settings store names fold every capital of code page 1252 (Latin-1's and Š Œ Ž Ÿ), since the
//   registry compares key and value names over the whole code page its REGEDIT4 files are in.
// Both work on UTF-8 and never fail: bytes that are not valid UTF-8 stay as they are.

// An engine name with ASCII and Latin-1 capitals turned into their small letters.
std::string FoldName(std::string_view name);

// A hash of FoldName(name), computed without allocating.
std::uint64_t FoldedHash(std::string_view name);

// True when FoldName(name) == folded, computed without allocating.
bool FoldedEquals(std::string_view name, std::string_view folded);

// A settings store name with the capitals of code page 1252 turned into their small letters.
std::string FoldSettingsName(std::string_view name);

// ASCII letters to upper case, every other byte unchanged: the switch and the file names the
// run looks for are plain ASCII, so a UTF-8 sequence in them is never touched.
std::string UpperAscii(std::string s);

// ---- Paths -----------------------------------------------------------------------------------
// By hand rather than std::filesystem: the old program concatenated paths literally ("/" + "/db/"
// gives "//db/"), and these keep that byte for byte.

// The directory part of `path`, up to and with its last "/"; empty when there is no "/".
std::string_view DirectoryPart(std::string_view path);

// The name after the last "/" (all of `path` when there is none).
std::string_view NamePart(std::string_view path);

// The directory holding `path`: "." when it has no "/", "/" when its only "/" is the first byte,
// otherwise everything before the last "/".
std::string ParentPath(std::string_view path);

// `dir` with a "/" at its end unless it has one ("" gives "/").
std::string WithTrailingSlash(std::string_view dir);

// `name` in `dir`: WithTrailingSlash(dir) + name.
std::string JoinPath(std::string_view dir, std::string_view name);

// `path` without the extension of its last name (from its last "." on, when that "." is in the
// last name).
std::string WithoutExtension(std::string_view path);

}  // namespace dbimport
