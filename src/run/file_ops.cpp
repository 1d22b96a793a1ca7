#include "run/file_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/error.h"

namespace dbimport {
namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
  // ASCII only: the names the run looks for are plain ASCII.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return s;
}

}  // namespace

std::string ResolveCaseInsensitive(const std::string& path) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec))) return path;
  const std::size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string wanted = Lower(name);
  std::string best;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (Lower(entry) == wanted && (best.empty() || entry < best)) best = entry;
  }
  if (best.empty()) return path;
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + best;
}

void Kill(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw EngineError(kErrFileNotFoundRuntime);
  if (S_ISDIR(st.st_mode) || ::unlink(path.c_str()) != 0) throw EngineError(kErrPathFileAccess);
}

void FileCopy(const std::string& source, const std::string& destination) {
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) throw EngineError(kErrFileNotFoundRuntime);
  const fs::path parent = fs::path(destination).parent_path();
  if (!parent.empty() && !fs::is_directory(parent, ec)) throw EngineError(kErrPathNotFound);
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
  if (ec) throw EngineError(kErrPathFileAccess);
}

void MkDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) throw EngineError(kErrPathFileAccess);
}

}  // namespace dbimport
