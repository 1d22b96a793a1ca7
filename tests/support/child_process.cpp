#include "child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

namespace dbimport::testing {

namespace {

int Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int RunInChild(const std::function<int()>& f) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child never returns into the test: an escaping exception would run the rest of the
    // test (and its clean-up) a second time.
    int result = 255;
    try {
      result = f() & 0xFF;
    } catch (...) {
    }
    ::_exit(result);
  }
  return Wait(pid);
}

int RunAsOrdinaryUser(const std::function<int()>& f) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    std::int32_t n = -2;
    try {
      n = f();
    } catch (...) {
    }
    (void)!::write(fds[1], &n, sizeof n);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::int32_t n = -1;
  if (::read(fds[0], &n, sizeof n) != sizeof n) n = -1;
  ::close(fds[0]);
  Wait(pid);
  return n;
}

ChildProcess::ChildProcess(const std::function<int()>& setup, const std::function<void()>& work) {
  int down[2];
  int up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(down[1]);
    ::close(up[0]);
    std::int32_t result = -2;
    try {
      result = setup();
    } catch (...) {
    }
    (void)!::write(up[1], &result, sizeof result);
    try {
      if (work) {
        for (;;) work();
      }
    } catch (...) {
      // The work ended with an error; wait to be released or killed like an idle child.
    }
    char c;
    (void)!::read(down[0], &c, 1);
    ::_exit(0);
  }
  ::close(down[0]);
  ::close(up[1]);
  to_child_ = down[1];
  from_child_ = up[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) Release();
  if (from_child_ >= 0) ::close(from_child_);
}

int ChildProcess::Ready() {
  std::int32_t result = -1;
  if (::read(from_child_, &result, sizeof result) != sizeof result) return -1;
  return result;
}

void ChildProcess::Release() {
  if (pid_ <= 0) return;
  ::close(to_child_);
  to_child_ = -1;
  Wait(pid_);
  pid_ = -1;
}

void ChildProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  Wait(pid_);
  pid_ = -1;
  ::close(to_child_);
  to_child_ = -1;
}

}  // namespace dbimport::testing
