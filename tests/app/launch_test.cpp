// Starting the main application: detached, not waited for, and the result says whether the
// program was executed.
#include "app/launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "app_test_util.h"

namespace dbimport {
namespace {

using testing::TempDir;

bool WaitFor(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    if (testing::Exists(path) && !testing::ReadFile(path).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(StartDetached, RunsTheProgramInItsOwnSessionWithoutWaiting) {
  TempDir tmp;
  const std::string program = tmp / "torsel.exe";
  const std::string marker = tmp / "started";
  // Writes its session id, then sleeps, so a start that waited would be seen to take long.
  testing::WriteFile(program, "#!/bin/sh\ncut -d' ' -f6 /proc/$$/stat > '" + marker + ".tmp'\nmv '" + marker +
                                  ".tmp' '" + marker + "'\nsleep 2\n");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(StartDetached(program));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1)) << "the start waited";
  ASSERT_TRUE(WaitFor(marker)) << "the program did not run";
  EXPECT_NE(std::stol(testing::ReadFile(marker)), static_cast<long>(::getsid(0))) << "same session as ours";
  // Not our child: nothing left to reap.
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(StartDetached, ReportsAProgramThatCannotBeExecuted) {
  TempDir tmp;
  testing::WriteFile(tmp / "plain.exe", "not a program");
  ASSERT_EQ(::chmod((tmp / "plain.exe").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir((tmp / "dir.exe").c_str(), 0755), 0);
  for (const std::string& p : {tmp / "missing.exe", tmp / "plain.exe", tmp / "dir.exe"}) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(StartDetached(p));
  }
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "no zombie left behind";
}

}  // namespace
}  // namespace dbimport
