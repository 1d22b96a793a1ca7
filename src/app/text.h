// Small text helpers of the run shell.
#pragma once

#include <string>

namespace dbimport {

// ASCII letters to upper case, every other byte unchanged (the switch and the file names the run
// compares are plain ASCII; UTF-8 sequences pass through untouched).
std::string UpperAscii(std::string s);

}  // namespace dbimport
