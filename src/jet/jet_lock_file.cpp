// The lock file beside a Jet database, which the old engine's users hold while they have it open.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/text.h"
#include "jet/jet_file.h"

namespace dbimport {

bool JetFile::LockFileHeld(const std::string& path) {
  // The lock file has the database's base name and the extension .ldb.
  const std::string ldb = WithoutExtension(path) + ".ldb";
  const int fd = ::open(ldb.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  bool held = false;
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  query.l_start = 0;
  query.l_len = 0;  // the whole file, as far as it may grow
  if (::fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK) held = true;
  if (!held) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      held = errno == EWOULDBLOCK;
    } else {
      ::flock(fd, LOCK_UN);
    }
  }
  ::close(fd);
  return held;
}

}  // namespace dbimport
