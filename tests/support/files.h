// Whole-file reads and writes for the tests, and a short fingerprint of a file's bytes.
#pragma once

#include <string>

namespace dbimport::testing {

// Writes `bytes` to `path` (replacing it); a failure fails the test.
void WriteFile(const std::string& path, const std::string& bytes);

// The bytes of the file at `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// True when something (a link too, even a dangling one) has the name `path`.
bool Exists(const std::string& path);

bool IsDirectory(const std::string& path);

// The size and a hash of a file's bytes, for "unchanged" checks with short output.
std::string FileDigest(const std::string& path);

}  // namespace dbimport::testing
