// The front of the Jet reader: the signature test, and the opening of a file whose header passes
// its checks by the isolated reader.
#include "jet/jet_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/error.h"
#include "jet/jet_header.h"
#include "jet/jet_isolated.h"

namespace dbimport {

bool JetFile::HasJetSignature(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[kJetSignatureSize];
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  // A failed read gives -1, which as a size_t would pass the length test and have unset bytes
  // compared; a file shorter than the signature counts as none.
  return n > 0 && JetSignatureOf(head, static_cast<std::size_t>(n)) != JetFormatName::kNone;
}

std::unique_ptr<JetFile> JetFile::Open(const std::string& path, std::string_view password) {
  struct stat st {};
  // c_str() ends at an embedded NUL, so stat would test a different, shorter path.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) {
    if (errno == EACCES) throw EngineError(kErrCannotOpenFile, path);
    throw EngineError(kErrFileNotFound, path);
  }
  // Opening a FIFO could block, and st_size means a length only for regular files.
  if (!S_ISREG(st.st_mode)) throw EngineError(kErrCannotOpenFile, path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EngineError(kErrCannotOpenFile, path);
  // One full page of the largest format: with less, CheckHeader would report every Jet 4 file as
  // damaged.
  std::vector<unsigned char> head(4096);
  const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
  ::close(fd);
  if (n < 0) throw EngineError(kErrCannotOpenFile, path);
  // Throws on a wrong password or partial page (10000 bytes in 4096-byte pages leave 1808), so the
  // isolated reader never starts.
  const jet::HeaderInfo info = jet::CheckHeader(head.data(), static_cast<std::size_t>(n),
                                                static_cast<std::uint64_t>(st.st_size), path, password);
  return jet::OpenIsolated(path, info);
}

}  // namespace dbimport
