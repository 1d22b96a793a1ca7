// The working state that the steps of the order import share from its first step to the end of
// the run: the failure flag, the flag that allows removing the old settings, the settings store
// and the one error trap that guards every step of the operation.
#pragma once

#include "run/import_window.h"
#include "run/run_settings.h"
#include "run/step_runner.h"

namespace dbimport {

struct ImportRun {
  // `Fehler` is the conversion run's failure flag, handed over as a copy.
  ImportRun(ImportWindow& window, bool fehler);
  ImportRun(const ImportRun&) = delete;
  ImportRun& operator=(const ImportRun&) = delete;

  ImportWindow& w;
  bool Fehler;
  bool RegLoeschen = false;
  RunSettings settings;  // read once for the run; written once, at the end of the export
  StepRunner runner;     // its policy refers to the members above: keep it last
};

// The tub suggestions and the fixed rows of the small tables; the steps after the orders.
void FillLookupTables(ImportRun& run);

// The end of the run: old settings, export, result message, diskette copy, main application,
// end of the program. Never returns.
[[noreturn]] void CompleteRun(ImportRun& run);

// The main application started at the end: `torsel` in the program directory; for an installed
// copy without one there, the first `torsel` on `path_variable` (a PATH value). Without either,
// the program directory's, whose start then fails as it would have.
std::string MainApplicationPath(const Environment& env, const std::string& path_variable);

// Copies the error log, then the error database, to the diskette directory, replacing files of
// the same name. The first failed copy ends it (throws EngineError).
void KopiereDatei(ImportWindow& w);

}  // namespace dbimport
