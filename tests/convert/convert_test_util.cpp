/*
 * Builds a throwaway program tree, drives DBErstellen on it through a scripted shell, and turns
 * what the run leaves behind into plain values that tests can compare. A test first constructs the
 * fixture, then puts a source file in place, then calls Run(), and only after that reads the
 * shell's events or the target database. The event readers share one cut-off, the hand-over step,
 * so what the order import reports later stays out of the comparisons. The database readers open
 * and close a handle of their own on each call. FileHolder moves its lock into a child process, so
 * that the code under test meets a foreign holder.
 */
#include "convert_test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "convert/conversion_run.h"
#include "settings/settings_store.h"

namespace dbimport::testing {
namespace fs = std::filesystem;

// IsTrapBox() parses this exact layout, so the two must change together: 3024 and "x" give
// "Fehlercode: 3024,\r\nFehlertext. x".
std::string TrapText(int number, const std::string& description) {
  return "Fehlercode: " + std::to_string(number) + ",\r\nFehlertext. " + description;
}

// `number` is written only on a match; on false the caller's variable keeps its old value.
bool IsTrapBox(const std::string& text, int* number) {
  const std::string head = "Fehlercode: ";
  if (text.rfind(head, 0) != 0) return false;
  const std::size_t comma = text.find(",\r\nFehlertext. ");
  // A comma directly after the head means that there are no digits, and std::stoi would throw on
  // the empty string.
  if (comma == std::string::npos || comma == head.size()) return false;
  const std::string digits = text.substr(head.size(), comma - head.size());
  // Digits only: a sign or a blank makes the text no trap box, so "Fehlercode: -5,..." yields
  // false.
  if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
  if (number != nullptr) *number = std::stoi(digits);
  return true;
}

ConversionFixture::ConversionFixture(std::unique_ptr<ScriptedShell> shell)
    : shell_(shell ? std::move(shell) : std::make_unique<ScriptedShell>()) {
  fs::create_directories(program_dir() + "/db");
  fs::create_directories(source_dir());
  fs::create_directories(tree_.path() + "/a");
  Environment env;
  env.program_dir = program_dir();
  env.diskette_dir = tree_.path() + "/a/";
  env.settings_file = tree_.path() + "/settings.reg";
  env.support_email = "support@example.org";
  // The old generation's one tub suggestion, so that the order import after the hand-over finds
  // what it takes over and a clean run ends as a success.
  SettingsStore store(env.settings_file);
  store.SaveSetting("raruvo", "vorschlag", "Anzahl", "1");
  store.SaveSetting("raruvo", "vorschlag", "1", "Wanne A");
  window_ = std::make_unique<ImportWindow>(*shell_, env);
  ImportWindow& w = *window_;
  // As start-up and the selection leave it with the source directory chosen.
  w.SchalterID = true;
  RunContext& c = w.ctx;
  c.DateiMuster = "*.dat";
  c.QuellDatei = "raruvo.dat";
  c.ZielDatei = "einbau.dat";
  c.TmpDatei = "~tmp.dat";
  c.FehlerLog = "fehler.log";
  c.FehlerDatei = "fehler.dat";
  // QuellVerz and DBVerz end in a slash, dir1_path does not; QuellVerz followed by QuellDatei
  // spells the same path as SourcePath().
  c.QuellVerz = source_dir() + "/";
  c.DBVerz = program_dir() + "/db/";
  w.dir1_path = source_dir();
  w.file1_pattern = c.DateiMuster;
  w.text1 = "raruvo.dat";
}

// Only ProgramEnded is caught; another exception goes on to the test. After a plain return the
// outcome keeps its defaults, ended false and status -1.
RunOutcome ConversionFixture::Run() {
  RunOutcome outcome;
  try {
    DBErstellen(*window_);
  } catch (const ProgramEnded& e) {
    outcome.ended = true;
    outcome.status = e.status;
  }
  return outcome;
}

std::vector<ShellEvent> ConversionFixture::ConversionEvents() const {
  std::vector<ShellEvent> out;
  for (const ShellEvent& e : shell_->events()) {
    out.push_back(e);
    // The event is copied before this check, so the hand-over step itself is the last one
    // returned. Text and number must both match: the same step below 100 does not stop the loop.
    if (e.kind == ShellEvent::Kind::kStep && e.text == "Generiere Neue Gesamttabelle" && e.number == 100) break;
  }
  return out;
}

std::vector<std::string> ConversionFixture::ConversionMessages() const {
  std::vector<std::string> out;
  for (const ShellEvent& e : ConversionEvents())
    if (e.kind == ShellEvent::Kind::kMessage) out.push_back(e.text);
  return out;
}

// Each step becomes "text:number", so a run that reached the hand-over ends with "Generiere Neue
// Gesamttabelle:100".
std::vector<std::string> ConversionFixture::ConversionSteps() const {
  std::vector<std::string> out;
  for (const ShellEvent& e : ConversionEvents())
    if (e.kind == ShellEvent::Kind::kStep) out.push_back(e.text + ":" + std::to_string(e.number));
  return out;
}

Database OpenDb(const std::string& path) { return DBEngine::Instance().Workspaces().Item(0).OpenDatabase(path); }

std::vector<std::vector<Value>> ReadRows(const std::string& path, const std::string& table,
                                         const std::vector<std::string>& fields) {
  std::vector<std::vector<Value>> rows;
  Database db = OpenDb(path);
  {
    // The inner block ends the recordset's life before db.Close() is called.
    Recordset rs = db.OpenRecordset(table);
    // Bof and Eof together mean an empty table; there is no first row to move to, and the result
    // stays empty.
    if (!(rs.Bof() && rs.Eof())) {
      rs.MoveFirst();
      while (!rs.Eof()) {
        std::vector<Value> row;
        row.reserve(fields.size());
        for (const std::string& f : fields) row.push_back(rs.Fields().Item(f).GetValue());
        rows.push_back(row);
        rs.MoveNext();
      }
    }
  }
  db.Close();
  return rows;
}

std::vector<std::string> TableNames(const std::string& path) {
  std::vector<std::string> names;
  Database db = OpenDb(path);
  for (int i = 0; i < db.TableDefs().Count(); ++i) names.push_back(db.TableDefs().Item(i).Name());
  db.Close();
  std::sort(names.begin(), names.end());
  return names;
}

// child_ is declared after db_, fd_ and conn_, so these are initialised before the child's
// function can use them, and held_ comes last because it waits for Ready(). The function returns 0
// for "held" and 1 for a failed lock or open.
FileHolder::FileHolder(const std::string& path, How how)
    : child_([this, path, how] {
        // In the child: what it opens stays open in its copy of this object until released.
        if (how == How::kEngineExclusive) {
          db_ = DBEngine::Instance().Workspaces().Item(0).OpenDatabase(path, true);
          return 0;
        }
        // BEGIN alone takes no lock in SQLite; the SELECT behind it is what acquires the shared
        // lock, and the open transaction keeps it.
        if (how == How::kSqliteRead) {
          // The connection stays in its read transaction until the child ends.
          return sqlite3_open_v2(path.c_str(), &conn_, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
                         sqlite3_exec(conn_, "BEGIN; SELECT count(*) FROM sqlite_schema;", nullptr, nullptr, nullptr) ==
                             SQLITE_OK
                     ? 0
                     : 1;
        }
        // LOCK_NB makes a lock that is already taken fail at once, so held() turns false instead
        // of the test hanging. The descriptor is left open because closing it would drop the lock.
        fd_ = ::open(path.c_str(), O_RDONLY);
        return fd_ >= 0 && ::flock(fd_, (how == How::kFlockShared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0 ? 0 : 1;
      }),
      held_(child_.Ready() == 0) {}

}  // namespace dbimport::testing
