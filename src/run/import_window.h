// The main window `import` as the core sees it: its run context, the state of its controls, the
// environment of this platform, and the shell that shows it. Every operation of the run is a free
// function on an ImportWindow (the window's name is a keyword-like token in C++20, so the type
// carries the word Window).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "run/run_shell.h"

namespace dbimport {

// Exit statuses of the program.
enum ExitStatus : int {
  kExitSuccess = 0,   // a complete run that reported success
  kExitFailure = 1,   // a complete run that reported failure
  kExitRefused = 2,   // refused or cancelled
  kExitNoSwitch = 3,  // started without the switch
  kExitUsage = 64,    // bad option or argument
};

// Where this platform keeps what the old one had fixed.
struct Environment {
  std::string program_dir;  // the executable's directory, no trailing "/" except for "/"
  // An installed copy (its own directory is no place for data): program_dir is the per-user data
  // directory of the new application, and the main application is looked for on PATH as well.
  bool installed_copy = false;
  std::string diskette_dir;         // stands for "a:\"; ends in "/"; empty: DefaultDiskette() at the copy
  std::string settings_file;        // the per-user settings store
  std::string support_email;        // named in the failure message
  std::string title = "DB-Import";  // the program's title, shown by boxes without their own
};

// The variables of the main window that all its operations share, with their names.
struct RunContext {
  std::string QuellDatei;
  std::string QuellVerz;
  std::string FehlerDatei;
  std::string DBVerz;
  std::string ZielDatei;
  std::string TmpDatei;
  std::string FehlerLog;
  std::string DateiMuster;
  std::array<std::int32_t, 101> FehlerIDs{};
  std::int32_t FehlerAnzahl = 0;
  Workspace WS2;
  Workspace WS;
  Database ZielDB;
  Database QuellDB;
  TableDef TabDef;
  std::array<Field, 31> Felder{};
  Recordset RSZiel;
  Recordset RSQuelle;
  Recordset RSAuftraggeber;
  Index Idx;
  Relation Beziehung;
  Field Feld;
};

struct ImportWindow {
  explicit ImportWindow(RunShell& s, Environment e) : shell(s), env(std::move(e)) {}

  RunShell& shell;
  Environment env;
  RunContext ctx;
  bool SchalterID = false;  // process-wide in the old program; one window per process here

  // The controls' state as the core keeps it (the shell shows it).
  std::string dir1_path;
  std::vector<std::string> file1_entries;
  std::string text1;
  std::string file1_pattern;
  // Drive1: the drives (mount roots) it lists, the one selected, and the directory last shown on
  // each drive, which is where choosing that drive again leads.
  std::vector<std::string> drive1_roots;
  std::string drive1_drive;
  std::map<std::string, std::string> drive_dirs;
  bool window_enabled = true;
  std::array<bool, 2> button_enabled{true, true};

  // The run created the target and has not finished it yet (it still carries the mark "being
  // built"): what a cancelled run removes.
  bool target_unfinished = false;

  // The status the program ends with after a complete run: set by the result message.
  int exit_status = kExitSuccess;
};

// Thrown by EndProgram to unwind from wherever the run ends the program; front-ends catch it at
// the handler boundary and exit with `status`.
struct ProgramEnded {
  int status;
};

// Tells the shell and unwinds: the old program ended at once from inside the run.
[[noreturn]] void EndProgram(ImportWindow& w, int status);

// Control setters that keep the core's state and the shell in step.
void SetWindowEnabled(ImportWindow& w, bool enabled);
void SetButtonEnabled(ImportWindow& w, int index, bool enabled);

}  // namespace dbimport
