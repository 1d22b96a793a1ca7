// The display check before the window front-end starts: the platform Qt would pick from the
// environment, and whether that platform finds its display. Environments are tables here; the
// Wayland socket is a file in a directory made by the test.
#include "app/display_check.h"

#include <gtest/gtest.h>

#include <map>

#include "app_test_util.h"

namespace dbimport {
namespace {

using testing::TempDir;

// "missing" has a default so that rows where a window can be shown may leave it out. Besides
// "@RUNTIME@", a value may be "@EMPTY@", which stands for a runtime directory without sockets.
struct DisplayCase {
  const char* name;
  std::map<std::string, std::string> env;  // "@RUNTIME@" stands for the test's runtime directory
  bool shows;                              // a window can be shown
  const char* missing = "";                // a part of the message when it cannot
};

// A non-empty QT_QPA_PLATFORM decides alone, even when the other display is there, and its entries
// separated by ';' are tried in turn. Without it, a Wayland display that is not found still leaves
// xcb as a way out if DISPLAY is set. Platforms such as offscreen need no display at all.
TEST(DisplayCheck, FollowsQtsChoiceOfPlatform) {
  TempDir runtime;
  // Plain files are enough for the cases to pass, so the check may look only at whether the path
  // exists. Testing for a real socket or connecting would break them.
  testing::WriteFile(runtime / "wayland-1", "");  // stands for the compositor's socket
  testing::WriteFile(runtime / "wayland-0", "");
  // Has no wayland-0, so the default name is not found here, unlike in the first directory.
  TempDir empty_runtime;
  const DisplayCase cases[] = {
      {"nothing set", {}, false, "DISPLAY is not set"},
      {"X display", {{"DISPLAY", ":0"}}, true},
      {"DISPLAY set but empty", {{"DISPLAY", ""}}, false, "DISPLAY is not set"},
      {"Wayland display with its socket", {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "@RUNTIME@"}}, true},
      {"Wayland display whose socket is gone, no X",
       {{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", "@RUNTIME@"}},
       false,
       "no Wayland display at"},
      {"Wayland gone, X there: Qt falls back to xcb",
       {{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", "@RUNTIME@"}, {"DISPLAY", ":0"}},
       true},
      {"Wayland session without WAYLAND_DISPLAY uses wayland-0",
       {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_RUNTIME_DIR", "@RUNTIME@"}},
       true},
      {"Wayland session, no socket, no runtime directory", {{"XDG_SESSION_TYPE", "wayland"}}, false, "XDG_RUNTIME_DIR"},
      {"absolute Wayland socket path", {{"WAYLAND_DISPLAY", "@RUNTIME@/wayland-1"}}, true},
      {"socket handed over", {{"WAYLAND_SOCKET", "3"}, {"XDG_SESSION_TYPE", "wayland"}}, true},
      {"offscreen needs no display", {{"QT_QPA_PLATFORM", "offscreen"}}, true},
      {"minimal needs no display", {{"QT_QPA_PLATFORM", "minimal"}}, true},
      {"vnc with its arguments", {{"QT_QPA_PLATFORM", "vnc:size=800x600"}}, true},
      {"platform name in capitals", {{"QT_QPA_PLATFORM", "OFFSCREEN"}}, true},
      {"xcb chosen without DISPLAY", {{"QT_QPA_PLATFORM", "xcb"}}, false, "xcb: DISPLAY is not set"},
      {"xcb chosen although Wayland is there",
       {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "@RUNTIME@"}},
       false,
       "DISPLAY"},
      {"wayland chosen although X is there",
       {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}, {"XDG_RUNTIME_DIR", "@EMPTY@"}},
       false,
       "no Wayland display at"},
      {"wayland-egl counts as wayland",
       {{"QT_QPA_PLATFORM", "wayland-egl"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "@RUNTIME@"}},
       true},
      {"a list falls back to its second entry", {{"QT_QPA_PLATFORM", "wayland;offscreen"}}, true},
      {"a list where every entry lacks its display",
       {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"XDG_RUNTIME_DIR", "@EMPTY@"}},
       false,
       "; xcb: DISPLAY"},
      {"empty QT_QPA_PLATFORM is not set", {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ":1"}}, true},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env;
    // Taken by value, because the markers are replaced in v while the table is const.
    for (auto [k, v] : c.env) {
      // The marker is 9 characters long, so "@RUNTIME@/wayland-1" becomes the directory followed
      // by "/wayland-1".
      if (v.rfind("@RUNTIME@", 0) == 0) v = runtime.path() + v.substr(9);
      if (v == "@EMPTY@") v = empty_runtime.path();
      env[k] = v;
    }
    // Variables come from the table through this lookup, so the display of whoever runs the tests
    // has no influence. An absent name gives nullopt and a name set to nothing gives "", and the
    // table covers both.
    const std::string message = MissingDisplay([&](const std::string& name) -> std::optional<std::string> {
      const auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
    if (c.shows) {
      EXPECT_EQ(message, "");
      continue;
    }
    // For a list, "; xcb: DISPLAY" shows that the message gives the reason for each entry, joined
    // by "; ".
    EXPECT_NE(message.find(c.missing), std::string::npos) << message;
    EXPECT_NE(message.find("--headless"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << message;
  }
}

// The binary itself: windows wanted, no display: one line and status 64 instead of Qt's abort.
TEST(DisplayCheck, BinaryWithoutDisplayExitsWith64) {
#ifndef DBIMPORT_TEST_HAVE_GUI
  // GTEST_SKIP leaves the test at once, so the binary is not started in such a build.
  GTEST_SKIP() << "this build has no windows";
#endif
  TempDir tmp;
  // RunProgram lets these two settings replace inherited ones, so the result is the same on a
  // desktop with a display. The empty DISPLAY counts as not set.
  const testing::ProgramResult run =
      testing::RunProgram(DBIMPORT_TEST_BINARY, {"/I", "--program-dir=" + tmp.path(), "--settings=" + (tmp / "s.reg")},
                          {"QT_QPA_PLATFORM=xcb", "DISPLAY="});
  EXPECT_EQ(run.status, 64) << run.err;
  // Qt's own complaints would add lines, so exactly one line shows that the check came first.
  EXPECT_EQ(testing::Lines(run.err).size(), 1u) << run.err;
  EXPECT_NE(run.err.find("DISPLAY"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--headless"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(testing::Exists(tmp / "db")) << "nothing is written before the window could start";
}

}  // namespace
}  // namespace dbimport
