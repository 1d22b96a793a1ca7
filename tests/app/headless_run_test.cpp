// The dbimport binary run headless on temporary directories: exit statuses, what it prints, and a
// transcript of valid JSON lines that ends with the end event.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>

#include "app/front_end.h"
#include "app_test_util.h"

namespace dbimport {
namespace {

using testing::TempDir;
using Event = std::map<std::string, std::string>;

struct BinaryRun {
  testing::ProgramResult result;
  std::vector<Event> events;
};

// Runs the binary with a private settings home; reads and checks the transcript when asked for.
BinaryRun RunDbimport(const TempDir& tmp, const std::vector<std::string>& args, bool with_transcript = true) {
  std::vector<std::string> all = args;
  const std::string transcript = tmp / "transcript.jsonl";
  if (with_transcript) all.push_back("--transcript=" + transcript);
  BinaryRun run;
  run.result =
      testing::RunProgram(DBIMPORT_TEST_BINARY, all, {"XDG_CONFIG_HOME=" + (tmp / "config"), "HOME=" + tmp.path()});
  if (!with_transcript) return run;
  for (const std::string& line : testing::Lines(testing::ReadFile(transcript))) {
    const auto event = testing::ParseFlatJsonObject(line);
    EXPECT_TRUE(event) << "not a JSON object: " << line;
    if (event) run.events.push_back(*event);
  }
  return run;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<std::string> MessageTexts(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (e.at("event") == "message") out.push_back(e.at("text"));
  return out;
}

TEST(HeadlessRun, WithoutTheSwitchEndsWithStatus3) {
  TempDir tmp;
  const BinaryRun run = RunDbimport(tmp, {"--headless", "--source=" + tmp.path(), "--program-dir=" + tmp.path(), "-I"});
  EXPECT_EQ(run.result.status, 3) << run.result.err;
  EXPECT_NE(run.result.out.find("Dieses Programm kann nicht direkt aufgerufen werden!"), std::string::npos)
      << run.result.out;
  ASSERT_EQ(run.events.size(), 2u);
  EXPECT_EQ(run.events[0], (Event{{"event", "message"},
                                  {"title", "DB-Import"},
                                  {"text", "Dieses Programm kann nicht direkt aufgerufen werden!"},
                                  {"buttons", "ok"},
                                  {"answer", "ok"}}));
  EXPECT_EQ(run.events[1], (Event{{"event", "end"}, {"status", "3"}}));
  EXPECT_FALSE(testing::Exists(tmp / "db")) << "a refused start writes nothing";
}

TEST(HeadlessRun, NoSourceDatabaseIsRefusedWithStatus2) {
  TempDir tmp;
  const std::string source = tmp / "quelle";
  ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
  testing::WriteFile(source + "/andere.dat", "x");
  const BinaryRun run = RunDbimport(tmp, {"/i", "--headless", "--source=" + source, "--program-dir=" + tmp.path()});
  EXPECT_EQ(run.result.status, 2) << run.result.err;
  EXPECT_EQ(MessageTexts(run.events),
            (std::vector<std::string>{"Bitte wählen Sie das\r\nalte Datenbankverzeichnis aus!",
                                      "Sie haben keine Datenbank ausgewählt!"}));
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.events.back(), (Event{{"event", "end"}, {"status", "2"}}));
  for (const auto& e : run.events) EXPECT_NE(e.at("event"), "progress-window") << "no progress window";
  EXPECT_TRUE(testing::IsDirectory(tmp / "db")) << "start-up made the database directory";
  EXPECT_NE(run.result.out.find("Directory: " + source), std::string::npos) << run.result.out;
  EXPECT_NE(run.result.out.find("andere.dat"), std::string::npos);
  EXPECT_EQ(testing::ReadFile(source + "/andere.dat"), "x");
}

TEST(HeadlessRun, ASourceThatDoesNotOpenIsRefusedWithItsReasonForSupport) {
  // The box cannot tell why; standard error and the transcript's detail line can.
  TempDir tmp;
  const std::string source = tmp / "quelle";
  ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
  testing::WriteFile(source + "/raruvo.dat", "Kundenliste 1994\n");
  const BinaryRun run = RunDbimport(tmp, {"/ID", "--headless", "--source=" + source, "--program-dir=" + tmp.path(),
                                          "--settings=" + (tmp / "settings.reg")});
  EXPECT_EQ(run.result.status, 2) << run.result.err;
  const std::vector<std::string> messages = MessageTexts(run.events);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "Jemand hat die Datenbak schon geöffnet\r\nIch kann die Datenbank nicht importieren!!!");
  std::vector<std::string> details;
  for (const auto& e : run.events)
    if (e.at("event") == "detail") details.push_back(e.at("text"));
  ASSERT_EQ(details.size(), 1u);
  EXPECT_NE(details[0].find(source + "/raruvo.dat"), std::string::npos) << details[0];
  EXPECT_NE(details[0].find("error 3343: "), std::string::npos) << details[0];
  EXPECT_NE(run.result.err.find(details[0]), std::string::npos) << run.result.err;
}

TEST(HeadlessRun, BadOptionsExitWith64AndWriteNothing) {
  TempDir tmp;
  testing::WriteFile(tmp / "file", "x");
  const struct {
    std::vector<std::string> args;
    const char* named;
  } cases[] = {
      {{"/I", "--headless", "--source=" + tmp.path(), "--frobnicate"}, "--frobnicate"},
      {{"/I", "--headless", "--source=" + (tmp / "nowhere")}, "--source"},
      {{"/I", "--headless", "--source=" + (tmp / "file")}, "--source"},
      {{"/I", "--headless"}, "--source"},
      {{"/I", "--headless", "--source=" + tmp.path(), "--answer=ja"}, "--answer"},
      {{"/I", "--source=" + (tmp / "nowhere")}, "--source"},  // also with windows: checked first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    std::vector<std::string> args = c.args;
    args.push_back("--program-dir=" + tmp.path());
    const BinaryRun run = RunDbimport(tmp, args);
    EXPECT_EQ(run.result.status, 64);
    EXPECT_NE(run.result.err.find(c.named), std::string::npos) << run.result.err;
    EXPECT_EQ(testing::Lines(run.result.err).back(), "Try 'dbimport --help'.") << run.result.err;
    EXPECT_EQ(run.result.out, "");
    EXPECT_FALSE(testing::Exists(tmp / "transcript.jsonl"));
    EXPECT_FALSE(testing::Exists(tmp / "db"));
  }
  const BinaryRun unwritable = RunDbimport(
      tmp, {"/I", "--headless", "--source=" + tmp.path(), "--transcript=" + (tmp / "no/such/dir.jsonl")}, false);
  EXPECT_EQ(unwritable.result.status, 64);
  EXPECT_NE(unwritable.result.err.find("--transcript"), std::string::npos) << unwritable.result.err;
  EXPECT_EQ(testing::Lines(unwritable.result.err).back(), "Try 'dbimport --help'.") << unwritable.result.err;
  EXPECT_FALSE(testing::Exists(tmp / "db"));
}

// The built-in sample converted to its end: it holds one faulty value, so the run reports failure
// (status 1) and asks whether to copy the error files; the main application is started after the
// result message unless the switch is "/ID".
TEST(HeadlessRun, CompleteRunEndsWithTheResultAndStartsTheMainApplication) {
  const struct {
    const char* name;
    const char* switch_text;
    bool make_program;
    std::optional<bool> started;  // nullopt: no start attempted
  } cases[] = {
      {"/ID starts nothing", "/ID", true, std::nullopt},
      {"/I starts the main application", "/I", true, true},
      {"/I without the main application", "/I", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string source = tmp / "Altdaten";
    ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
    testing::WriteFile(source + "/raruvo.dat", testing::ReadFile(DBIMPORT_TEST_SAMPLE_DIR "/raruvo.dat"));
    testing::WriteFile(tmp / "settings.reg", testing::ReadFile(DBIMPORT_TEST_SAMPLE_DIR "/settings.reg"));
    const std::string marker = tmp / "started";
    if (c.make_program) {
      testing::WriteFile(tmp / "torsel", "#!/bin/sh\necho started > '" + marker + "'\n");
      ASSERT_EQ(::chmod((tmp / "torsel").c_str(), 0755), 0);
    }
    const std::string original = testing::ReadFile(source + "/raruvo.dat");
    const BinaryRun run = RunDbimport(
        tmp, {c.switch_text, "--headless", "--source=" + source, "--program-dir=" + tmp.path(),
              "--settings=" + (tmp / "settings.reg"), "--diskette=" + (tmp / "keine-diskette"), "--answer=no"});
    EXPECT_EQ(run.result.status, 1) << run.result.err;
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.events.back(), (Event{{"event", "end"}, {"status", "1"}}));
    // The failure message names the build's support address; a placeholder is warned about once.
    const std::size_t warnings = Count(run.result.err, "placeholder support address");
    EXPECT_EQ(warnings, std::string(DBIMPORT_TEST_SUPPORT_EMAIL) == kPlaceholderSupportEmail ? 1u : 0u)
        << run.result.err;

    int progress = 0, windows_shown = 0, windows_closed = 0;
    std::optional<std::size_t> result_at, launch_at;
    for (std::size_t i = 0; i < run.events.size(); ++i) {
      const Event& e = run.events[i];
      if (e.at("event") == "progress") {
        ++progress;
        const int percent = std::stoi(e.at("percent"));
        EXPECT_TRUE(percent >= 0 && percent <= 100) << percent;
      }
      if (e.at("event") == "progress-window") (e.at("visible") == "true" ? windows_shown : windows_closed)++;
      if (e.at("event") == "message" && e.at("text").rfind("Fehler beim Datenimport!", 0) == 0) {
        result_at = i;
        EXPECT_EQ(e.at("title"), "Fehlermeldung");
        EXPECT_EQ(e.at("buttons"), "yes-no");
        EXPECT_EQ(e.at("answer"), "no");
      }
      if (e.at("event") == "launch") {
        launch_at = i;
        EXPECT_EQ(e.at("program"), tmp / "torsel");
        EXPECT_EQ(e.at("started"), c.started && *c.started ? "true" : "false");
      }
    }
    EXPECT_GT(progress, 10);
    EXPECT_EQ(windows_shown, 1);
    EXPECT_EQ(windows_closed, 1);
    ASSERT_TRUE(result_at);
    EXPECT_EQ(launch_at.has_value(), c.started.has_value());
    if (launch_at) {
      EXPECT_GT(*launch_at, *result_at) << "started only after the result was answered";
    }
    if (c.started == std::optional<bool>(false)) {
      // The failed start shows the trap's box after the launch, and the status stays 1.
      ASSERT_TRUE(launch_at);
      ASSERT_GT(run.events.size(), *launch_at + 2);
      EXPECT_EQ(run.events[*launch_at + 1].at("event"), "message");
      EXPECT_EQ(run.events[*launch_at + 1].at("text").rfind("Fehlercode: ", 0), 0u);
    }
    if (c.started == std::optional<bool>(true)) {
      bool seen = false;
      for (int i = 0; i < 500 && !seen; ++i) {
        seen = testing::Exists(marker);
        if (!seen) ::usleep(10000);
      }
      EXPECT_TRUE(seen) << "the main application did not run";
    }
    EXPECT_TRUE(testing::Exists(tmp / "db/einbau.dat"));
    EXPECT_EQ(testing::ReadFile(source + "/raruvo.dat"), original) << "the source is never changed";
  }
}

TEST(HeadlessRun, HelpAndVersion) {
  TempDir tmp;
  const BinaryRun version = RunDbimport(tmp, {"--version"}, false);
  EXPECT_EQ(version.result.status, 0);
  EXPECT_EQ(version.result.out, "dbimport " DBIMPORT_TEST_VERSION "\n");
  const BinaryRun help = RunDbimport(tmp, {"--help"}, false);
  EXPECT_EQ(help.result.status, 0);
  EXPECT_NE(help.result.out.find("--transcript=FILE"), std::string::npos);
  EXPECT_EQ(help.result.err, "");
}

}  // namespace
}  // namespace dbimport

namespace dbimport {
namespace {

// "Ja" to the diskette copy where the diskette is missing: the trap's box as the old program
// showed it, and standard error names the path that was tried.
TEST(HeadlessRun, FailedDisketteCopyNamesThePathOnStandardError) {
  testing::TempDir tmp;
  const std::string source = tmp / "Altdaten";
  ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
  testing::WriteFile(source + "/raruvo.dat", testing::ReadFile(DBIMPORT_TEST_SAMPLE_DIR "/raruvo.dat"));
  testing::WriteFile(tmp / "settings.reg", testing::ReadFile(DBIMPORT_TEST_SAMPLE_DIR "/settings.reg"));
  const std::string diskette = tmp / "keine-diskette";
  const BinaryRun run =
      RunDbimport(tmp, {"/ID", "--headless", "--source=" + source, "--program-dir=" + tmp.path(),
                        "--settings=" + (tmp / "settings.reg"), "--diskette=" + diskette, "--answer=yes"});
  EXPECT_EQ(run.result.status, 1) << run.result.err;
  const std::vector<std::string> texts = MessageTexts(run.events);
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts.back(), "Fehlercode: 76,\r\nFehlertext. Pfad nicht gefunden") << "the box as specified";
  EXPECT_NE(run.result.err.find(diskette + "/fehler.log"), std::string::npos) << run.result.err;
  EXPECT_EQ(run.result.err.find(diskette + "/fehler.dat"), std::string::npos)
      << "the second copy is not tried: " << run.result.err;
}

}  // namespace
}  // namespace dbimport
