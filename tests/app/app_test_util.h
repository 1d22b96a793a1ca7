// Helpers of the run shell's tests: temporary directories, files, a strict reader for the
// transcript's flat JSON objects, and running the real dbimport binary.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "temp_dir.h"

namespace dbimport::testing {

// One JSON object whose values are strings, numbers or booleans, each kept as its text (strings
// unescaped, numbers and true/false as written). Nullopt when `line` is not exactly such an
// object in strict JSON.
std::optional<std::map<std::string, std::string>> ParseFlatJsonObject(const std::string& line);

// The lines of `text` without their "\n".
std::vector<std::string> Lines(const std::string& text);

struct ProgramResult {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs `program` with `args` and the environment of this process plus `env` ("NAME=value"),
// collecting its standard output and error.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {});

}  // namespace dbimport::testing
