// The transcript: one valid JSON object per line in the order things happen, texts kept exactly
// (CR LF as \r\n), the end event once and last; and the headless shell's answers.
#include "app/transcript_shell.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "app/headless_shell.h"
#include "app_test_util.h"
#include "scripted_shell.h"

namespace dbimport {
namespace {

using testing::ScriptedShell;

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
      {"bad \xFC byte", "\"bad \xEF\xBF\xBD byte\""},       // Latin-1 ü is no UTF-8
      {"\xC3", "\"\xEF\xBF\xBD\""},                         // cut short
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},         // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(JsonString(c.in), c.out);
    const auto parsed = testing::ParseFlatJsonObject("{\"k\":" + JsonString(c.in) + "}");
    ASSERT_TRUE(parsed) << "not valid JSON";
  }
  EXPECT_EQ((*testing::ParseFlatJsonObject("{\"k\":" + JsonString("ä\r\n\"") + "}"))["k"], "ä\r\n\"");
}

TEST(TranscriptShell, WritesEveryEventAndPassesItOn) {
  ScriptedShell inner;
  inner.AnswerNext(MessageAnswer::kYes);
  inner.SetStartResult(false);
  std::FILE* f = std::tmpfile();
  TranscriptShell t(inner, f, "DB-Import");

  EXPECT_EQ(t.ShowMessage("Zeile 1\r\nZeile 2", MessageButtons::kOk, ""), MessageAnswer::kOk);
  EXPECT_EQ(t.ShowMessage("Kopieren?", MessageButtons::kYesNo, "Fehlermeldung"), MessageAnswer::kYes);
  EXPECT_EQ(t.ShowMessage("Noch einmal?", MessageButtons::kYesNo, ""), MessageAnswer::kNo);
  t.ShowDirectory("/x");
  t.SetText1("raruvo.dat");
  t.ShowProgressWindow();
  t.ShowStep(35, "Konvertiere \"alt\"", "35 %");
  t.YieldToWindowSystem();
  t.CloseProgressWindow();
  EXPECT_FALSE(t.StartProgram("/opt/p/torsel.exe"));
  EXPECT_FALSE(t.ended());
  t.EndProgram(1);
  t.EndProgram(1);
  EXPECT_TRUE(t.ended());

  const std::vector<std::string> expected = {
      R"({"event":"message","title":"DB-Import","text":"Zeile 1\r\nZeile 2","buttons":"ok","answer":"ok"})",
      R"({"event":"message","title":"Fehlermeldung","text":"Kopieren?","buttons":"yes-no","answer":"yes"})",
      R"({"event":"message","title":"DB-Import","text":"Noch einmal?","buttons":"yes-no","answer":"no"})",
      R"({"event":"progress-window","visible":true})",
      R"({"event":"progress","text":"Konvertiere \"alt\"","percent":35})",
      R"({"event":"progress-window","visible":false})",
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
    ends += e.kind == testing::ShellEvent::Kind::kEnd;
    dirs += e.kind == testing::ShellEvent::Kind::kDirectory;
  }
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(dirs, 1);
  EXPECT_EQ(inner.Messages().size(), 3u);
}

TEST(HeadlessShell, AnswersOkOrTheConfiguredAnswerAndPrintsTheBox) {
  for (MessageAnswer configured : {MessageAnswer::kYes, MessageAnswer::kNo}) {
    std::FILE* f = std::tmpfile();
    HeadlessShell h("DB-Import", configured, f);
    EXPECT_EQ(h.ShowMessage("Daten erfolgreich importiert!", MessageButtons::kOk, ""), MessageAnswer::kOk);
    EXPECT_EQ(h.ShowMessage("Zeile 1\r\nZeile 2", MessageButtons::kYesNo, "Fehlermeldung"), configured);
    h.ShowStep(100, "Fertig", "100 %");
    h.EndProgram(0);
    const std::string out = Contents(f);
    std::fclose(f);
    EXPECT_NE(out.find("DB-Import"), std::string::npos) << out;
    EXPECT_NE(out.find("Daten erfolgreich importiert!"), std::string::npos);
    EXPECT_NE(out.find("Fehlermeldung"), std::string::npos);
    EXPECT_NE(out.find("| Zeile 1\n| Zeile 2\n"), std::string::npos) << "CR LF printed as line breaks";
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_NE(out.find("100 %  Fertig"), std::string::npos);
    EXPECT_NE(out.find(configured == MessageAnswer::kYes ? "-> Ja" : "-> Nein"), std::string::npos);
    EXPECT_NE(out.find("Exit status 0"), std::string::npos);
  }
}

}  // namespace
}  // namespace dbimport
