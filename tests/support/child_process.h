// Child processes for the tests that need another process: one that holds a database open
// while the test probes it, one that runs a function and reports a number, one to kill.
#pragma once

#include <sys/types.h>

#include <functional>

namespace dbimport::testing {

// Runs `f` in a forked child and returns the number it returned (or -1 when it died).
int RunInChild(const std::function<int()>& f);

// Runs `f` in a forked child with the rights of an ordinary user (when the test runs as root),
// so that file permissions apply; returns its number.
int RunAsOrdinaryUser(const std::function<int()>& f);

// A child that runs `setup`, tells the parent it is ready, then waits until Release() (or runs
// `work` until it is killed). Its end is waited for by the destructor.
class ChildProcess {
 public:
  // `setup` returns 0 when ready; anything else is reported by Ready() as failure.
  ChildProcess(const std::function<int()>& setup, const std::function<void()>& work = nullptr);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits for the child's setup: its result, or -1 when the child died first.
  int Ready();
  // Lets a waiting child end and waits for it.
  void Release();
  // Ends the child with SIGKILL and waits for it.
  void Kill();

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

}  // namespace dbimport::testing
