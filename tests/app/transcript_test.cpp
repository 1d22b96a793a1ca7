// The transcript: one valid JSON object per line in the order things happen, texts kept exactly
// (CR LF as \r\n), the end event once and last; and the headless shell's answers.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "app/headless_shell.h"
#include "app/transcript_shell.h"
#include "app_test_util.h"
#include "child_process.h"
#include "scripted_shell.h"
#include "temp_dir.h"

namespace dbimport {
namespace {

using testing::ScriptedShell;

// Rewinding flushes pending output and allows the switch from writing to reading, so the stream
// must be open for both, as tmpfile's is. Bytes are appended by count, which keeps NULs. The
// caller still owns the stream and must close it.
std::string Contents(std::FILE* f) {
  std::string s;
  std::rewind(f);
  char buf[512];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

TEST(JsonString, EscapesWhatJsonRequiresAndKeepsUtf8) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", "\"\""},
      {"Bitte wählen Sie das\r\nalte Datenbankverzeichnis aus!",
       "\"Bitte wählen Sie das\\r\\nalte Datenbankverzeichnis aus!\""},
      {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
      {"\t\b\f\n", "\"\\t\\b\\f\\n\""},
      {std::string("x\0y", 3), "\"x\\u0000y\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
      {"L_Schlüssel €", "\"L_Schlüssel €\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"bad \xFC byte", "\"bad \xEF\xBF\xBD byte\""},                // Latin-1 ü is no UTF-8
      {"\xC3", "\"\xEF\xBF\xBD\""},                                  // cut short
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(JsonString(c.in), c.out);
    // The string is wrapped in an object because the helper parses whole objects, not bare values.
    const auto parsed = testing::ParseFlatJsonObject("{\"k\":" + JsonString(c.in) + "}");
    ASSERT_TRUE(parsed) << "not valid JSON";
  }
  // Parsing must undo the escaping: the text that went in comes back byte for byte.
  EXPECT_EQ((*testing::ParseFlatJsonObject("{\"k\":" + JsonString("ä\r\n\"") + "}"))["k"], "ä\r\n\"");
}

TEST(TranscriptShell, WritesEveryEventAndPassesItOn) {
  ScriptedShell inner;
  // The queued answer is not used up by the OK box. It goes to the first yes-no box; the second
  // finds nothing queued and gets No.
  inner.AnswerNext(MessageAnswer::kYes);
  // The failed start must show up twice: as the return value of StartProgram and as
  // "started":false in the transcript.
  inner.SetStartResult(false);
  std::FILE* f = std::tmpfile();
  TranscriptShell t(inner, f, "DB-Import");

  EXPECT_EQ(t.ShowMessage("Zeile 1\r\nZeile 2", MessageButtons::kOk, ""), MessageAnswer::kOk);
  EXPECT_EQ(t.ShowMessage("Kopieren?", MessageButtons::kYesNo, "Fehlermeldung"), MessageAnswer::kYes);
  EXPECT_EQ(t.ShowMessage("Noch einmal?", MessageButtons::kYesNo, ""), MessageAnswer::kNo);
  // Directory, text field and yield calls are passed on without a line of their own, which is why
  // they are missing from the expected list.
  t.ShowDirectory("/x");
  t.SetText1("raruvo.dat");
  t.ShowProgressWindow();
  t.ShowStep(35, "Konvertiere \"alt\"", "35 %");
  t.YieldToWindowSystem();
  t.CloseProgressWindow();
  t.ReportDetail("the source /q/raruvo.dat cannot be opened exclusively: error 3045: gesperrt");
  EXPECT_FALSE(t.StartProgram("/opt/p/torsel.exe"));
  EXPECT_FALSE(t.ended());
  t.EndProgram(1);
  // The repeated end must add no line, yet it is still handed to the inner shell.
  t.EndProgram(1);
  EXPECT_TRUE(t.ended());

  // An empty title is replaced by the one given to the constructor, while "Fehlermeldung" stays.
  // In these raw strings \r\n is four literal characters, so a text with a line break still takes
  // one line. The label "35 %" is dropped in favour of the number.
  const std::vector<std::string> expected = {
      R"({"event":"message","title":"DB-Import","text":"Zeile 1\r\nZeile 2","buttons":"ok","answer":"ok"})",
      R"({"event":"message","title":"Fehlermeldung","text":"Kopieren?","buttons":"yes-no","answer":"yes"})",
      R"({"event":"message","title":"DB-Import","text":"Noch einmal?","buttons":"yes-no","answer":"no"})",
      R"({"event":"progress-window","visible":true})",
      R"({"event":"progress","text":"Konvertiere \"alt\"","percent":35})",
      R"({"event":"progress-window","visible":false})",
      R"({"event":"detail","text":"the source /q/raruvo.dat cannot be opened exclusively: error 3045: gesperrt"})",
      R"({"event":"launch","program":"/opt/p/torsel.exe","started":false})",
      R"({"event":"end","status":1})",
  };
  const auto lines = testing::Lines(Contents(f));
  EXPECT_EQ(lines, expected);
  for (const auto& line : lines) EXPECT_TRUE(testing::ParseFlatJsonObject(line)) << line;
  std::fclose(f);

  // Everything reached the inner shell, the second end as well.
  EXPECT_EQ(inner.yields(), 1);
  int ends = 0, dirs = 0;
  for (const auto& e : inner.events()) {
    // Each comparison adds 0 or 1, so the sums count the matching events.
    ends += e.kind == testing::ShellEvent::Kind::kEnd;
    dirs += e.kind == testing::ShellEvent::Kind::kDirectory;
  }
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(dirs, 1);
  EXPECT_EQ(inner.Messages().size(), 3u);
  EXPECT_EQ(inner.Details().size(), 1u);
}

TEST(HeadlessShell, AnswersOkOrTheConfiguredAnswerAndPrintsTheBox) {
  // Both settings are run to show that the configured answer reaches only the yes-no box; the OK
  // box returns kOk either way.
  for (MessageAnswer configured : {MessageAnswer::kYes, MessageAnswer::kNo}) {
    std::FILE* f = std::tmpfile();
    HeadlessShell h("DB-Import", configured, f);
    EXPECT_EQ(h.ShowMessage("Daten erfolgreich importiert!", MessageButtons::kOk, ""), MessageAnswer::kOk);
    EXPECT_EQ(h.ShowMessage("Zeile 1\r\nZeile 2", MessageButtons::kYesNo, "Fehlermeldung"), configured);
    h.ShowStep(100, "Fertig", "100 %");
    h.EndProgram(0);
    // Must be read before the close, since a tmpfile is deleted when it is closed.
    const std::string out = Contents(f);
    std::fclose(f);
    EXPECT_NE(out.find("DB-Import"), std::string::npos) << out;
    EXPECT_NE(out.find("Daten erfolgreich importiert!"), std::string::npos);
    EXPECT_NE(out.find("Fehlermeldung"), std::string::npos);
    // Each line of a box gets its own "| " in front, so the text has to be split at CR LF and not
    // merely printed.
    EXPECT_NE(out.find("| Zeile 1\n| Zeile 2\n"), std::string::npos) << "CR LF printed as line breaks";
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_NE(out.find("100 %  Fertig"), std::string::npos);
    EXPECT_NE(out.find(configured == MessageAnswer::kYes ? "-> Ja" : "-> Nein"), std::string::npos);
    EXPECT_NE(out.find("Exit status 0"), std::string::npos);
  }
}

// Opens the file anew by its path, so it sees only what has left the writer's stdio buffer. A file
// that cannot be opened gives an empty string.
std::string FileContents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An inner shell that, when a box is shown, notes what the file held at that moment.
class BoxWatcher : public ScriptedShell {
 public:
  explicit BoxWatcher(std::string path) : path_(std::move(path)) {}
  MessageAnswer ShowMessage(const std::string& text, MessageButtons buttons, const std::string& title) override {
    // The snapshot is taken before the base class records and answers the box, so it shows the
    // file as it is while the user would be looking at the box.
    at_box.push_back(FileContents(path_));
    return ScriptedShell::ShowMessage(text, buttons, title);
  }
  // One snapshot for each box, in the order shown.
  std::vector<std::string> at_box;

 private:
  std::string path_;
};

TEST(TranscriptShell, WhatCameBeforeABoxIsInTheFileWhileTheBoxIsShown) {
  testing::TempDir dir;
  const std::string path = dir / "transcript.jsonl";
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  BoxWatcher inner(path);
  {
    // The inner block ends the shell's life before the stream is closed.
    TranscriptShell t(inner, f, "DB-Import");
    t.ShowProgressWindow();
    t.ShowStep(10, "Erstelle DB", "10 %");
    t.ShowMessage("Fehlercode: 3021,\r\nFehlertext. Kein aktueller Datensatz.", MessageButtons::kOk, "");
    t.ShowStep(20, "Erstelle DB", "20 %");
    t.ShowMessage("Noch einmal?", MessageButtons::kYesNo, "");
    t.EndProgram(0);
    // Two window and step lines, a box, a step, a box and the end make six. The stream is still
    // open here, so the end itself must have flushed them.
    EXPECT_EQ(testing::Lines(FileContents(path)).size(), 6u) << "everything is in the file after the end";
  }
  std::fclose(f);
  ASSERT_EQ(inner.at_box.size(), 2u);
  // Only the window and step lines are there: the box's own line carries the answer, which is not
  // known yet.
  EXPECT_EQ(testing::Lines(inner.at_box[0]).size(), 2u);
  // The two earlier lines plus the first box and the second step.
  EXPECT_EQ(testing::Lines(inner.at_box[1]).size(), 4u);
  EXPECT_EQ(inner.at_box[1].back(), '\n');
}

// A file that cannot take everything (here a file size limit, as a full disk would) ends with
// whole lines: a line is written whole or not at all. Both printed forms, with the limit's
// signal ignored or left to end the process.
TEST(TranscriptShell, FileThatFillsUpEndsWithAWholeLine) {
  using MakeShell = std::function<std::unique_ptr<RunShell>(ScriptedShell&, std::FILE*)>;
  const struct {
    const char* label;
    MakeShell make;
    // With SIGXFSZ ignored, a write past the limit fails and the shell runs on; otherwise the
    // signal's default action ends the process.
    bool ignore_signal;
  } cases[] = {
      {"transcript",
       [](ScriptedShell& inner, std::FILE* f) -> std::unique_ptr<RunShell> {
         return std::make_unique<TranscriptShell>(inner, f, "DB-Import");
       },
       true},
      {"transcript, signal left",
       [](ScriptedShell& inner, std::FILE* f) -> std::unique_ptr<RunShell> {
         return std::make_unique<TranscriptShell>(inner, f, "DB-Import");
       },
       false},
      {"printout",
       [](ScriptedShell&, std::FILE* f) -> std::unique_ptr<RunShell> {
         return std::make_unique<HeadlessShell>("DB-Import", MessageAnswer::kNo, f);
       },
       true},
  };
  // Long and short lines, with boxes among them that flush.
  const auto produce = [](RunShell& shell) {
    shell.ShowProgressWindow();
    for (int i = 0; i < 400; ++i) {
      // The 0 to 36 dots vary the line length, and the percentage wraps after 100, so i = 101
      // shows 0 again.
      shell.ShowStep(i % 101, "Importiere Datensätze" + std::string(static_cast<std::size_t>(i % 37), '.'),
                     std::to_string(i % 101) + " %");
      // Boxes come at i = 59, 119 and so on up to 359, six in all.
      if (i % 60 == 59)
        shell.ShowMessage("Fehlercode: 3421,\r\nFehlertext. " + std::to_string(i), MessageButtons::kOk, "");
    }
    shell.EndProgram(0);
  };
  constexpr rlim_t kLimit = 5000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir dir;
    const std::string full_path = dir / "full.txt";
    const std::string cut_path = dir / "cut.txt";
    {
      std::FILE* f = std::fopen(full_path.c_str(), "w");
      ASSERT_NE(f, nullptr);
      ScriptedShell inner;
      // The temporary shell is destroyed at the end of this statement, before the stream is closed
      // and while the inner shell still exists.
      produce(*c.make(inner, f));
      std::fclose(f);
    }
    const std::string full = FileContents(full_path);
    // Without this margin the limit might never be reached and the case would prove nothing.
    ASSERT_GT(full.size(), 2 * kLimit);
    // The limit and the signal setting apply to a whole process, so they are set in a child to
    // spare the other tests.
    const int child = testing::RunInChild([&] {
      if (c.ignore_signal) ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{kLimit, kLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 77;
      std::FILE* f = std::fopen(cut_path.c_str(), "w");
      if (f == nullptr) return 2;
      ScriptedShell inner;
      produce(*c.make(inner, f));
      std::fclose(f);
      return 0;
    });
    // Other statuses are not compared, because the child may be ended by the signal when it is
    // left alone. The file it leaves behind decides.
    if (child == 77) GTEST_SKIP() << "no file size limit here";
    const std::string cut = FileContents(cut_path);
    // The file may stop short of 5000 bytes, as a line that does not fit whole is left out.
    EXPECT_LE(cut.size(), kLimit);
    EXPECT_GT(cut.size(), 0u);
    ASSERT_FALSE(cut.empty());
    EXPECT_EQ(cut.back(), '\n');
    // Together with the final newline this shows that no line was cut, dropped or reordered before
    // the point where writing stopped.
    EXPECT_EQ(full.compare(0, cut.size(), cut), 0) << "the cut file is the start of the whole one";
  }
}

}  // namespace
}  // namespace dbimport
