// Helpers of the conversion run's tests: a program directory with its "db" directory and a source
// directory in a fresh temporary tree, an import window filled the way start-up fills it, a run of
// DBErstellen that catches the end of the program, and small readers of files and of the events of
// the run up to the hand-over to the order import.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "engine/engine.h"
#include "files.h"
#include "run/import_window.h"
#include "scripted_shell.h"
#include "temp_dir.h"

struct sqlite3;

namespace dbimport::testing {

// How DBErstellen came back: returned (a refusal) or ended the program with a status.
struct RunOutcome {
  bool ended = false;
  int status = -1;
};

// The text of the conversion run's trap box for `number` and `description`.
std::string TrapText(int number, const std::string& description);
// True when `text` is a trap box ("Fehlercode: N,\r\nFehlertext. D"); its number in `number`.
bool IsTrapBox(const std::string& text, int* number = nullptr);

class ConversionFixture {
 public:
  // `shell` defaults to a plain ScriptedShell.
  explicit ConversionFixture(std::unique_ptr<ScriptedShell> shell = nullptr);

  ImportWindow& window() { return *window_; }
  ScriptedShell& shell() { return *shell_; }
  RunContext& ctx() { return window_->ctx; }

  std::string program_dir() const { return tree_.path() + "/prog"; }
  std::string source_dir() const { return tree_.path() + "/quelle"; }
  // The source as the run looks for it, and any file of the database directory.
  std::string SourcePath() const { return source_dir() + "/raruvo.dat"; }
  std::string DbPath(const std::string& name) const { return program_dir() + "/db/" + name; }
  std::string TargetPath() const { return DbPath("einbau.dat"); }

  // Calls DBErstellen; an end of the program is caught and its status kept.
  RunOutcome Run();

  // The shell's events up to and including the hand-over step ("Generiere Neue Gesamttabelle"
  // at 100); all events when the run did not get there.
  std::vector<ShellEvent> ConversionEvents() const;
  std::vector<std::string> ConversionMessages() const;
  std::vector<std::string> ConversionSteps() const;

 private:
  TempDir tree_;
  std::unique_ptr<ScriptedShell> shell_;
  std::unique_ptr<ImportWindow> window_;
};

// Opens a database of the engine on the default workspace (shared); the caller closes it.
Database OpenDb(const std::string& path);

// The rows of `table` of the database at `path`, each as the values of `fields`, in stored order.
std::vector<std::vector<Value>> ReadRows(const std::string& path, const std::string& table,
                                         const std::vector<std::string>& fields);

// The names of the tables of the database at `path`, sorted.
std::vector<std::string> TableNames(const std::string& path);

// The five tables of a complete new database, sorted.
inline const std::vector<std::string> kAllTables = {"T_Auftraggeber", "T_Gesamt", "T_Raruvo", "T_Uhrzeit", "T_Version"};

// A child process that holds `path` open until the object dies: with a flock of its own, with the
// engine's exclusive open, or as an SQLite connection inside a read transaction (SQLite's own
// shared lock). Ready() waits until the child holds it.
class FileHolder {
 public:
  enum class How { kFlockExclusive, kFlockShared, kEngineExclusive, kSqliteRead };
  FileHolder(const std::string& path, How how);
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;
  // True once the child reported that it holds the file.
  bool held() const { return held_; }

 private:
  Database db_;              // held in the child only
  int fd_ = -1;              // likewise
  sqlite3* conn_ = nullptr;  // likewise
  ChildProcess child_;
  bool held_ = false;
};

}  // namespace dbimport::testing
