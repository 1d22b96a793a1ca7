// The end of a run: the result message, the copy to the diskette, the main application, the end
// of the program with its status, and what the run leaves in the database directory.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "import/import_run.h"
#include "import/order_import.h"
#include "import_test_util.h"
#include "old_database.h"

namespace dbimport::testing {
namespace {

using K = ShellEvent::Kind;

// The events from the closing of the progress window to the end, as short strings.
std::vector<std::string> Tail(ImportFixture& f) {
  std::vector<std::string> out;
  bool on = false;
  for (const ShellEvent& e : f.ImportEvents()) {
    if (e.kind == K::kProgressClosed) on = true;
    if (!on) continue;
    switch (e.kind) {
      case K::kProgressClosed:
        out.emplace_back("close progress");
        break;
      case K::kMessage: {
        int n = 0;
        if (IsTrapBox(e.text, &n))
          out.push_back("box " + std::to_string(n));
        else if (e.text == kSuccess)
          out.emplace_back("success");
        else if (e.text == FailureText() && e.title == "Fehlermeldung" && e.flag)
          out.emplace_back("failure?");
        else
          out.push_back("message " + e.text);
        break;
      }
      case K::kWindowEnabled:
        out.emplace_back(e.flag ? "window on" : "window off");
        break;
      case K::kButtonEnabled:
        out.push_back("button " + std::to_string(e.number) + (e.flag ? " on" : " off"));
        break;
      case K::kStart:
        out.push_back("start " + e.text);
        break;
      case K::kEnd:
        out.push_back("end " + std::to_string(e.number));
        break;
      default:
        out.emplace_back("other");
        break;
    }
  }
  return out;
}

enum class Source { kClean, kFaultyValue, kNoCount };

struct CompletionCase {
  const char* name;
  Source source;
  bool with_id;                         // started with "/ID"
  std::optional<MessageAnswer> answer;  // to the failure message
  bool diskette = true;                 // the diskette directory exists
  bool main_app_starts = true;
  std::vector<std::string> want_after_result;  // between the result message and "window on"
  std::vector<std::string> want_on_diskette;
};

TEST(RunCompletion, ResultMessageDisketteMainApplicationAndEnd) {
  const CompletionCase cases[] = {
      {"success with /ID", Source::kClean, true, std::nullopt, true, true, {}, {}},
      {"success starts the main application", Source::kClean, false, std::nullopt, true, true, {}, {}},
      {"a main application that cannot be started", Source::kClean, false, std::nullopt, true, false, {}, {}},
      {"failure answered Yes with a diskette",
       Source::kFaultyValue,
       false,
       MessageAnswer::kYes,
       true,
       true,
       {},
       {"fehler.dat", "fehler.log"}},
      {"failure answered Yes without a diskette",
       Source::kFaultyValue,
       false,
       MessageAnswer::kYes,
       false,
       true,
       {"box 76"},
       {}},
      {"failure answered Yes without a log: the error database is not tried",
       Source::kNoCount,
       true,
       MessageAnswer::kYes,
       true,
       true,
       {"box 53"},
       {}},
      {"failure answered No", Source::kFaultyValue, false, MessageAnswer::kNo, true, true, {}, {}},
  };
  for (const CompletionCase& c : cases) {
    SCOPED_TRACE(c.name);
    ImportFixture f;
    const Rows clients = {ClientRow(1, "Huber", "Köln", "Hauptstr.")};
    if (c.source == Source::kFaultyValue)
      f.WriteSource(clients, {OrderRow(9, "Huber", "Köln", "Hauptstr.", {{"Schutz", T("hoch")}})});
    else
      f.WriteSource(clients, {OrderRow(9, "Huber", "Köln", "Hauptstr.")});
    if (c.source == Source::kNoCount) f.WriteSettings({std::nullopt, {}});
    f.window().SchalterID = c.with_id;
    if (c.answer) f.shell().AnswerNext(*c.answer);
    f.shell().SetStartResult(c.main_app_starts);
    if (!c.diskette) std::filesystem::remove_all(f.diskette_dir());
    f.window().window_enabled = false;
    f.window().button_enabled = {false, false};

    const int status = f.RunToEnd();
    const bool success = c.source == Source::kClean;
    std::vector<std::string> want = {"close progress", success ? "success" : "failure?"};
    want.insert(want.end(), c.want_after_result.begin(), c.want_after_result.end());
    for (const char* s : {"window on", "button 0 on", "button 1 on"}) want.emplace_back(s);
    if (!c.with_id) want.push_back("start " + f.program_dir() + "/torsel");
    if (!c.with_id && !c.main_app_starts) want.emplace_back("box 53");
    // The status follows the result message; a later failure does not change it.
    want.push_back(std::string("end ") + (success ? "0" : "1"));
    EXPECT_EQ(Tail(f), want);
    EXPECT_EQ(status, success ? kExitSuccess : kExitFailure);
    EXPECT_TRUE(f.window().window_enabled);
    EXPECT_EQ(f.window().button_enabled, (std::array<bool, 2>{true, true}));

    std::vector<std::string> on_diskette;
    if (c.diskette)
      for (const auto& e : std::filesystem::directory_iterator(f.diskette_dir()))
        on_diskette.push_back(e.path().filename().string());
    std::sort(on_diskette.begin(), on_diskette.end());
    EXPECT_EQ(on_diskette, c.want_on_diskette);
    for (const std::string& name : on_diskette)
      EXPECT_EQ(ReadFile(f.diskette_dir() + name), ReadFile(f.DbPath(name))) << name;

    // What the run leaves: the copy is gone, the new database and the error database are there.
    EXPECT_FALSE(Exists(f.DbPath("~tmp.dat")));
    EXPECT_TRUE(Exists(f.TargetPath()));
    EXPECT_TRUE(Exists(f.DbPath("fehler.dat")));
    EXPECT_EQ(f.Setting("Kelbrun", "Datenbank", "Verzeichnis"), f.TargetPath());
  }
}

TEST(RunCompletion, DisketteCopyReplacesFilesOfTheSameName) {
  ImportFixture f;
  f.WriteSource({ClientRow(1, "Huber", "Köln", "Hauptstr.")},
                {OrderRow(9, "Huber", "Köln", "Hauptstr.", {{"Schutz", T("hoch")}})});
  WriteFile(f.diskette_dir() + "fehler.log", "alt");
  WriteFile(f.diskette_dir() + "fehler.dat", "alt");
  f.shell().AnswerNext(MessageAnswer::kYes);
  EXPECT_EQ(f.RunToEnd(), kExitFailure);
  EXPECT_EQ(ReadFile(f.diskette_dir() + "fehler.log"), "Datensatz: 9 ,3421 : Datentypen-Konvertierungsfehler.\r\n");
  EXPECT_EQ(ReadFile(f.diskette_dir() + "fehler.dat"), ReadFile(f.DbPath("fehler.dat")));
}

TEST(RunCompletion, ExportRunsWhenNothingWasFaulty) {
  ImportFixture f;
  f.WriteSource({ClientRow(1, "Huber", "Köln", "Hauptstr.")}, {OrderRow(9, "Huber", "Köln", "Hauptstr.")});
  EXPECT_EQ(f.RunToEnd(), kExitSuccess);
  EXPECT_FALSE(Exists(f.DbPath("fehler.log")));
  EXPECT_TRUE(f.ErrorRecords().empty());
  Database db = OpenDb(f.DbPath("fehler.dat"));
  const TableDef t = db.TableDefs().Item("T_Gesamt");
  EXPECT_EQ(t.Fields().Count(), 26);
  EXPECT_EQ(db.TableDefs().Item("T_Gesamt").Indexes().Item("G_ID").Primary(), true);
  db.Close();
  for (const std::string& s : f.ImportSteps()) EXPECT_EQ(s.rfind("Exportiere", 0), std::string::npos) << s;
  // The old settings are removed without a message: the success message is the only one.
  EXPECT_EQ(f.ImportMessages(), std::vector<std::string>{kSuccess});
  EXPECT_EQ(f.Setting("raruvo", "vorschlag", "Anzahl"), "");
}

// DSGesamtImport as the conversion run calls it, with the files it opens prepared (or not).
int ImportOnly(ImportFixture& f, bool fehler) {
  try {
    DSGesamtImport(f.window(), fehler);
  } catch (const ProgramEnded& e) {
    return e.status;
  }
  ADD_FAILURE() << "the order import returned";
  return -1;
}

TEST(RunCompletion, ImportWithNothingToOpenStillRunsToTheEnd) {
  // As after a conversion that failed early: neither the copy nor the new database is there.
  ImportFixture f;
  f.shell().AnswerNext(MessageAnswer::kYes);
  EXPECT_EQ(ImportOnly(f, true), kExitFailure);
  const std::vector<std::string> messages = f.shell().Messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.back(), "Fehlercode: 53,\r\nFehlertext. Datei nicht gefunden");  // no log to copy
  EXPECT_EQ(messages[messages.size() - 2], FailureText());
  for (const std::string& s : f.shell().Steps()) EXPECT_EQ(s.rfind("Importiere", 0), std::string::npos) << s;
  EXPECT_EQ(f.Setting("Kelbrun", "Datenbank", "Verzeichnis"), f.TargetPath());
  EXPECT_EQ(f.shell().events().back().kind, K::kEnd);
}

TEST(RunCompletion, ClientTableThatCannotBeTestedEndsTheOrderLoop) {
  // The copy opens, the new database does not: the first order finds no client table to test,
  // and the loop ends there instead of running on without one.
  ImportFixture f;
  WriteOldDatabase(f.SourcePath(), {ClientRow(1, "Huber", "Köln", "Hauptstr.")},
                   {OrderRow(1, "Huber", "Köln", "Hauptstr."), OrderRow(2, "Huber", "Köln", "Hauptstr."),
                    OrderRow(3, "Huber", "Köln", "Hauptstr.")});
  DBEngine::Instance().CompactDatabase(f.SourcePath(), f.DbPath("~tmp.dat"));
  EXPECT_EQ(ImportOnly(f, false), kExitFailure);
  std::vector<std::string> import_steps;
  for (const std::string& s : f.shell().Steps())
    if (s.rfind("Importiere", 0) == 0) import_steps.push_back(s);
  EXPECT_EQ(import_steps, std::vector<std::string>{"Importiere Datensätze:0"});
  EXPECT_EQ(f.shell().Messages().back(), FailureText());
  EXPECT_FALSE(Exists(f.DbPath("~tmp.dat")));
}

TEST(RunCompletion, LookupTablesThatCannotBeOpenedWriteNothingIntoTheOrders) {
  // As after a final Close of the conversion that failed: the target has its clients and orders
  // but none of the small tables. Their rows must not land in the table opened before them.
  ImportFixture f;
  f.WriteSource({ClientRow(1, "Huber", "Köln", "Hauptstr.")},
                {OrderRow(1, "Huber", "Köln", "Hauptstr."), OrderRow(2, "Huber", "Köln", "Hauptstr.")});
  ASSERT_EQ(f.RunToEnd(), kExitSuccess);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(f.TargetPath().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "DELETE FROM \"T_Gesamt\"; DROP TABLE \"T_Version\"; DROP TABLE \"T_Uhrzeit\";"
                         " DROP TABLE \"T_Raruvo\";",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  for (const char* name : {"fehler.dat", "fehler.log"}) std::filesystem::remove(f.DbPath(name));
  DBEngine::Instance().CompactDatabase(f.SourcePath(), f.DbPath("~tmp.dat"));
  f.WriteSettings(OneSuggestion());
  f.shell().Clear();

  EXPECT_EQ(ImportOnly(f, false), kExitFailure);
  EXPECT_EQ(f.Orders().size(), 2u) << "only the two orders";
  int opens = 0;
  int unset = 0;
  for (const std::string& m : f.shell().Messages()) {
    int n = 0;
    if (!IsTrapBox(m, &n)) continue;
    opens += n == kErrTableNotFound;
    unset += n == kErrObjectNotSet;
  }
  EXPECT_EQ(opens, 3);
  EXPECT_EQ(unset, 3 * (1 + 3 + 1)) << "AddNew, the value and Update of the version, times and suggestion rows";
}

}  // namespace
}  // namespace dbimport::testing

namespace dbimport::testing {
namespace {

// The main application: the program directory's torsel; an installed copy without one there
// takes the first executable torsel on PATH.
TEST(RunCompletion, MainApplicationOfAnInstalledCopyComesFromPath) {
  TempDir tmp;
  const std::string own = tmp / "own", empty = tmp / "empty", bin1 = tmp / "bin1", bin2 = tmp / "bin2",
                    plain = tmp / "plain";
  for (const std::string& d : {own, empty, bin1, bin2, plain}) std::filesystem::create_directory(d);
  for (const std::string& d : {own, bin2}) {
    WriteFile(d + "/torsel", "#!/bin/sh\n");
    std::filesystem::permissions(d + "/torsel", std::filesystem::perms::owner_all);
  }
  WriteFile(plain + "/torsel", "not executable");
  std::filesystem::permissions(plain + "/torsel", std::filesystem::perms::owner_read);
  std::filesystem::create_directory(bin1 + "/torsel");  // a directory of that name is no program
  const std::string path = plain + ":" + bin1 + ":" + bin2;
  const struct {
    const char* name;
    std::string program_dir;
    bool installed;
    std::string path;
    std::string expected;
  } cases[] = {
      {"own directory first", own, true, path, own + "/torsel"},
      {"installed: from PATH", empty, true, path, bin2 + "/torsel"},
      {"installed, nothing on PATH", empty, true, plain + ":" + bin1, empty + "/torsel"},
      {"installed, empty PATH", empty, true, "", empty + "/torsel"},
      {"writable copy: never PATH", empty, false, path, empty + "/torsel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Environment env;
    env.program_dir = c.program_dir;
    env.installed_copy = c.installed;
    EXPECT_EQ(MainApplicationPath(env, c.path), c.expected);
  }
}

}  // namespace
}  // namespace dbimport::testing
