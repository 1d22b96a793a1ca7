#include "import/order_import.h"

namespace dbimport {

// Hands over without importing yet: the run ends here with the result the conversion run had.
void DSGesamtImport(ImportWindow& w, bool Fehler) {
  EndProgram(w, Fehler ? kExitFailure : kExitSuccess);
}

}  // namespace dbimport
