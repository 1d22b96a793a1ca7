// Name matching of the engine's collections: names compare without regard to case, the letters of
// Latin-1 (the German umlauts among them) included, as the old engine's general sort order did.
// Folding works on UTF-8 bytes and never fails: bytes that are not valid UTF-8 compare as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dbimport::detail {

// `name` with ASCII and Latin-1 capitals (A-Z, À-Þ but ×) turned into their small letters.
std::string FoldName(std::string_view name);

// A hash of FoldName(name), computed without allocating.
std::uint64_t FoldedHash(std::string_view name);

// True when FoldName(name) == folded, computed without allocating.
bool FoldedEquals(std::string_view name, std::string_view folded);

// The number of characters of UTF-8 text; every byte of an invalid sequence counts as one.
std::size_t Utf8Length(std::string_view text);

// True when `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

}  // namespace dbimport::detail
