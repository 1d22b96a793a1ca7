// `.reg` text for the tests: the key lines down to the old generation's suggestions as the
// registry editor writes them, and the two other encodings a settings file may be in.
#pragma once

#include <string>

namespace dbimport::testing {

// The keys from HKEY_CURRENT_USER\Software down to the old suggestions' key
// (...\VB and VBA Program Settings\raruvo\vorschlag), a blank line between two, as an export
// lists them: "[HKEY_CURRENT_USER\Software]\r\n\r\n[...]\r\n ... \\vorschlag]\r\n".
std::string OldSuggestionKeyLines();

// UTF-8 to UTF-16LE with a byte-order mark; enough for the test texts (no characters past U+FFFF).
std::string Utf16LeWithBom(const std::string& utf8);

// The German letters and the euro sign of the test texts in code page 1252.
std::string Cp1252(std::string utf8);

}  // namespace dbimport::testing
