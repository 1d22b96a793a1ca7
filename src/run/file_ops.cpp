/*
 * Wraps the platform's file calls so that failures come out as the old runtime's error numbers,
 * and finds names without regard to case. Kill and RemoveLeftover ask DBEngine::FileInUse before
 * they delete, because unlink succeeds here on a file that is still open. The searches swallow
 * directory errors and return what they have found; Kill, FileCopy and MkDir throw.
 */
#include "run/file_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/error.h"
#include "base/text.h"
#include "engine/engine.h"

namespace dbimport {
namespace fs = std::filesystem;

std::string ResolveCaseInsensitive(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing and is returned as
  // it is.
  if (fs::exists(fs::symlink_status(path, ec))) return path;
  // The names the run looks for are plain ASCII, so ASCII folding is enough.
  const std::string_view dir = DirectoryPart(path);
  const std::string wanted = UpperAscii(std::string(NamePart(path)));
  std::string best;
  for (fs::directory_iterator it(dir.empty() ? "." : std::string(dir), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    // The smallest name in byte order wins, whatever order the directory lists: of "DATA.MDB" and
    // "Data.mdb" it is "DATA.MDB".
    if (UpperAscii(entry) == wanted && (best.empty() || entry < best)) best = entry;
  }
  if (best.empty()) return path;
  return std::string(dir) + best;
}

std::string FindOnPath(const std::string& name, const std::string& path_variable) {
  if (path_variable.empty()) return "";
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = path_variable.find(':', start);
    const fs::path dir = path_variable.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = ((dir.empty() ? fs::path(".") : dir) / name).string();
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string::npos) return "";
    start = colon + 1;
  }
}

void Kill(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself, as unlink does: a symbolic link is removed and its target
  // stays.
  if (::lstat(path.c_str(), &st) != 0) throw EngineError(kErrFileNotFoundRuntime);
  // On the old platform a file that is open cannot be deleted; here the holder's lock tells.
  if (S_ISDIR(st.st_mode) || DBEngine::FileInUse(path) || ::unlink(path.c_str()) != 0)
    throw EngineError(kErrPathFileAccess);
}

bool RemoveLeftover(const std::string& named) {
  const std::string path = ResolveCaseInsensitive(named);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && ::access(path.c_str(), R_OK) != 0) return false;
  if (DBEngine::FileInUse(path)) return false;
  // The side files are named after the resolved path, in the case found on disk. They go first, so
  // a stop in between cannot leave a journal without its database.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const std::string side = path + suffix;
    if (::lstat(side.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(side.c_str());
  }
  try {
    Kill(path);
  } catch (const EngineError&) {
    return false;
  }
  return true;
}

std::vector<std::string> CompactionLeftovers(const std::string& dir, const std::string& name) {
  // For the name "data.db" the prefix is "DATA.DB.~COMPACT-", which matches an entry
  // "Data.db.~compact-17".
  const std::string prefix = UpperAscii(name + ".~compact-");
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (UpperAscii(entry).compare(0, prefix.size(), prefix) == 0) found.push_back(dir + entry);
  }
  std::sort(found.begin(), found.end());
  return found;
}

void FileCopy(const std::string& source, const std::string& destination) {
  std::error_code ec;
  // The source is checked first, so when both the source and the destination directory are
  // missing, the error is 53.
  if (!fs::is_regular_file(source, ec)) throw EngineError(kErrFileNotFoundRuntime);
  const fs::path parent = fs::path(destination).parent_path();
  // A bare file name has an empty parent and means the current directory, which needs no check.
  if (!parent.empty() && !fs::is_directory(parent, ec)) throw EngineError(kErrPathNotFound);
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
  if (ec) throw EngineError(kErrPathFileAccess);
}

void MkDir(const std::string& path) {
  // The process's umask still takes its bits away from 0777.
  if (::mkdir(path.c_str(), 0777) != 0) throw EngineError(kErrPathFileAccess);
}

}  // namespace dbimport
