// Stands in for the Jet reader while it is not part of the build: recognises the signature and
// refuses the file as a format this build cannot read.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "engine/error.h"
#include "engine/jet_file.h"

namespace dbimport {

bool JetFile::HasJetSignature(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char h[19] = {};
  const ssize_t n = ::pread(fd, h, sizeof h, 0);
  ::close(fd);
  return n == 19 && h[0] == 0 && h[1] == 1 && h[2] == 0 && h[3] == 0 && std::memcmp(h + 4, "Standard Jet DB", 15) == 0;
}

std::unique_ptr<JetFile> JetFile::Open(const std::string& path) {
  throw EngineError(kErrUnrecognizedFormat, path);
}

}  // namespace dbimport
