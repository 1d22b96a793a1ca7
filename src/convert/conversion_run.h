// The conversion run started by "&Import": checks, housekeeping, the compaction of the source,
// the new database with its schema and clients, and the hand-over to the order import.
#pragma once

#include "run/import_window.h"

namespace dbimport {

// Returns only when the run is refused; a complete run ends the program (throws ProgramEnded).
void DBErstellen(ImportWindow& w);

}  // namespace dbimport
