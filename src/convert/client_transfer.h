// The transfer of the clients: every row of T_Auftraggeber of the source copy (QuellDB) becomes a
// new row of T_Auftraggeber of the target (ZielDB), its key assigned by the target, values copied
// as they are. Runs while T_Auftraggeber is the only table of the target.
#pragma once

#include "run/import_window.h"
#include "run/step_runner.h"

namespace dbimport {

// Opens RSQuelle and RSZiel on the two client tables and copies the rows in stored order, one
// progress step "Importiere Auftraggeber" before each row. Every operation is one step of `run`;
// a failed step goes on with the next one of the same pass. When the number of source rows cannot
// be read, no pass runs. The recordsets stay open (they end when their databases close).
void TransferClients(ImportWindow& w, StepRunner& run);

}  // namespace dbimport
