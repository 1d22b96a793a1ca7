// The faulty record export: the orders in which the order import met a value it could not
// convert, copied as text into the error database DBVerz + FehlerDatei; and, last, the new
// database's path recorded in the settings store for the main application.
#pragma once

#include <cstdint>

#include "run/import_window.h"
#include "run/run_settings.h"

namespace dbimport {

// Exports the source orders with the IDs FehlerIDs[1..DSatz] (one record per entry, in that
// order) from DBVerz + TmpDatei into a new DBVerz + FehlerDatei, then saves Kelbrun/Datenbank/
// Verzeichnis = DBVerz + ZielDatei in `settings`, which writes the removal of the old settings
// noted before with it. Failures are shown under the export's own trap (13 and 3265 silent) and
// never reach the caller. Leaves QuellDB and ZielDB closed.
void DSExport(ImportWindow& w, RunSettings& settings, std::int32_t DSatz);

}  // namespace dbimport
