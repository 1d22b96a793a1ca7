// The order import: every order of the old database into the new one, linked to its client, with
// the fault list and the error log; then the lookup tables and the end of the run.
#pragma once

#include "run/import_window.h"

namespace dbimport {

// Never returns: the run ends the program (throws ProgramEnded). `Fehler` tells whether the
// conversion run before it had failures.
[[noreturn]] void DSGesamtImport(ImportWindow& w, bool Fehler);

}  // namespace dbimport
