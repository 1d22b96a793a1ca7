// The error log's line: its exact bytes in code page 1252, one open-append-close per line, and
// failures that lose the line and nothing else.
#include "import/error_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "import_test_util.h"

namespace dbimport::testing {
namespace {

TEST(ErrorLog, Utf8BecomesCodePage1252WithQuestionMarksForTheRest) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"Datentypen-Konvertierungsfehler.", "Datentypen-Konvertierungsfehler."},
      {"Größe",
       "Gr\xF6\xDF"
       "e"},
      {"€ – „x“ Š", "\x80 \x96 \x84x\x93 \x8A"},
      {"日本", "??"},
      {"a\xFF"
       "b",
       "a?b"},        // a byte that starts no UTF-8 sequence
      {"\xC3", "?"},  // a sequence cut short
      {"\xE2\x82", "??"},
      {"\xC0\xAF", "??"},           // an overlong form
      {"\xF0\x9F\x98\x80!", "?!"},  // outside the BMP
      {"\xC2\x81", "?"},            // a C1 control, which code page 1252 does not hold
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Utf8ToCp1252(c.in), c.out);
  }
}

TEST(ErrorLog, AppendsOneLinePerCallCreatingTheFileFirst) {
  ImportFixture f;
  ImportWindow& w = f.window();
  const std::string log = f.DbPath("fehler.log");
  ASSERT_FALSE(Exists(log));
  FehlerProtokoll(w, 5, 3421, "Datentypen-Konvertierungsfehler.");
  EXPECT_EQ(ReadFile(log), "Datensatz: 5 ,3421 : Datentypen-Konvertierungsfehler.\r\n");
  FehlerProtokoll(w, -17, 13, "Typen unverträglich");
  FehlerProtokoll(w, 2147483647, -2147483647 - 1, "");
  EXPECT_EQ(ReadFile(log),
            "Datensatz: 5 ,3421 : Datentypen-Konvertierungsfehler.\r\n"
            "Datensatz: -17 ,13 : Typen unvertr\xE4glich\r\n"
            "Datensatz: 2147483647 ,-2147483648 : \r\n");
}

TEST(ErrorLog, FailuresAreIgnored) {
  ImportFixture f;
  ImportWindow& w = f.window();
  w.ctx.DBVerz = f.program_dir() + "/fehlt/";  // a directory that does not exist
  EXPECT_NO_THROW(FehlerProtokoll(w, 1, 3421, "x"));
  EXPECT_FALSE(Exists(w.ctx.DBVerz));
}

}  // namespace
}  // namespace dbimport::testing
