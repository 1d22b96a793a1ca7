#include "app/launch.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace dbimport {

bool StartDetached(const std::string& program) {
  // A close-on-exec pipe tells whether the exec happened: it closes without data on success, and
  // carries errno when the exec failed. The middle process exits at once, so the program is
  // re-parented and never waits as our zombie.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  const char* path = program.c_str();
  char* const argv[] = {const_cast<char*>(path), nullptr};
  // The program gets no terminal of ours: a pipe on our output would otherwise stay open (and
  // whoever reads it waiting) for as long as the program runs.
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    if (null_fd >= 0) ::close(null_fd);
    return false;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::close(fds[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) {
      if (grandchild < 0) {
        const int e = errno;
        [[maybe_unused]] ssize_t n = ::write(fds[1], &e, sizeof e);
      }
      ::_exit(0);
    }
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
    }
    ::execv(path, argv);
    const int e = errno;
    [[maybe_unused]] ssize_t n = ::write(fds[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(fds[1]);
  if (null_fd >= 0) ::close(null_fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(fds[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(fds[0]);
  return n == 0;
}

}  // namespace dbimport
