// The start-up both front-ends share: the one catch of the program's end, and the session that
// builds the transcript wrapper, the run window and the start-up around a front-end's shell.
#include "app/run_session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "app/startup.h"
#include "app_test_util.h"
#include "base/error.h"
#include "scripted_shell.h"

namespace dbimport {
namespace {

using testing::ScriptedShell;
using testing::TempDir;
using K = testing::ShellEvent::Kind;

// Everything written to `f` so far.
std::string Contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  return text;
}

TEST(RunToProgramEnd, EveryEndOfAStepGivesItsStatusOnce) {
  struct Case {
    const char* what;
    std::function<void(ImportWindow&)> step;
    std::optional<int> status;
    std::vector<int> ends_told;  // the statuses the shell was told, in order
    bool reports_failure;        // "unexpected failure" on standard error
  };
  const Case cases[] = {
      {"a step that returns", [](ImportWindow&) {}, std::nullopt, {}, false},
      {"EndProgram", [](ImportWindow& w) { EndProgram(w, kExitRefused); }, kExitRefused, {kExitRefused}, false},
      {"EndProgram with 0", [](ImportWindow& w) { EndProgram(w, 0); }, 0, {0}, false},
      // An unwinding that the shell already knows of is not told again.
      {"ProgramEnded alone", [](ImportWindow&) { throw ProgramEnded{kExitNoSwitch}; }, kExitNoSwitch, {}, false},
      {"an engine error nobody caught",
       [](ImportWindow&) { throw EngineError(kErrCannotOpen, "x.dat"); },
       kExitFailure,
       {kExitFailure},
       true},
      {"any other exception",
       [](ImportWindow&) { throw std::runtime_error("kaputt"); },
       kExitFailure,
       {kExitFailure},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedShell shell;
    ImportWindow w(shell, Environment{});
    ::testing::internal::CaptureStderr();
    const std::optional<int> status = RunToProgramEnd(w, [&] { c.step(w); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status);
    std::vector<int> ends;
    for (const auto& e : shell.events())
      if (e.kind == K::kEnd) ends.push_back(e.number);
    EXPECT_EQ(ends, c.ends_told);
    EXPECT_EQ(err.find("dbimport: unexpected failure: ") == 0, c.reports_failure) << err;
  }
}

TEST(RunSession, StartsTheRunWindowThroughTheTranscript) {
  TempDir prog;
  TempDir source;
  StartRequest request;
  request.line.argument_text = "/ID";
  request.line.source = source.path();
  request.env.program_dir = prog.path();
  ScriptedShell front;
  std::FILE* transcript = std::tmpfile();
  ASSERT_NE(transcript, nullptr);
  {
    RunSession session(request, front, transcript);
    EXPECT_FALSE(session.window().drive1_roots.empty());
    EXPECT_EQ(session.Start(), std::nullopt);
    EXPECT_TRUE(session.window().SchalterID);
    EXPECT_EQ(session.window().dir1_path, source.path());
    EXPECT_EQ(front.Messages(), std::vector<std::string>{kChooseDirectoryMessage});
    // An event loop that stopped without EndProgram: the transcript gets its end, once.
    session.FinishTranscript(kExitRefused);
    session.FinishTranscript(kExitFailure);
  }
  const std::vector<std::string> lines = testing::Lines(Contents(transcript));
  std::fclose(transcript);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ((*testing::ParseFlatJsonObject(lines[0]))["event"], "message");
  EXPECT_EQ(lines[1], "{\"event\":\"end\",\"status\":2}");
}

TEST(RunSession, AStartWithoutTheSwitchEndsInStartUp) {
  TempDir prog;
  StartRequest request;
  request.line.argument_text = "foo";
  request.env.program_dir = prog.path();
  ScriptedShell front;
  RunSession session(request, front, nullptr);  // no transcript: the run talks to the front itself
  EXPECT_EQ(&session.window().shell, &front);
  EXPECT_EQ(session.Start(), kExitNoSwitch);
  EXPECT_EQ(front.Messages(), std::vector<std::string>{kNoSwitchMessage});
  ASSERT_FALSE(front.events().empty());
  EXPECT_EQ(front.events().back().kind, K::kEnd);
  EXPECT_EQ(front.events().back().number, kExitNoSwitch);
}

}  // namespace
}  // namespace dbimport
