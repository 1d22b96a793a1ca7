#include "convert/client_transfer.h"

#include <cstdint>
#include <vector>

#include "import/field_by_name.h"
#include "run/progress.h"

namespace dbimport {
namespace {

constexpr const char* kStepText = "Importiere Auftraggeber";

struct FieldMapping {
  const char* target;
  const char* source;
};
// In the order the fields are written; the old key A_ID is not read.
constexpr FieldMapping kMapping[] = {
    {"A_Name", "A_Mieter"},           {"A_Wohnort", "A_Wohnort"}, {"A_Strasse", "A_Strasse"},
    {"A_Hausnummer", "A_Hausnummer"}, {"A_Telefon", "A_Telefon"}, {"A_Privat", "A_Privat"},
};

std::int32_t SourceClientCount(const RunContext& c) {
  return c.QuellDB.TableDefs().Item("T_Auftraggeber").RecordCount();
}

}  // namespace

void TransferClients(ImportWindow& w, StepRunner& run) {
  RunContext& c = w.ctx;
  run.Run([&] { SetRecordset(c.RSQuelle, c.QuellDB, "T_Auftraggeber"); });
  run.Run([&] { SetRecordset(c.RSZiel, c.ZielDB, "T_Auftraggeber"); });
  run.Run([&] { StatusAnzeigen(w, kStepText, 0); });
  run.Run([&] { c.RSQuelle.MoveFirst(); });

  // Each field found by its name once; the two recordsets stay as set above.
  std::vector<FieldCopy> copies;
  for (const FieldMapping& m : kMapping)
    copies.push_back({FieldByName(c.RSZiel, m.target), FieldByName(c.RSQuelle, m.source)});

  // The bound is read once and fixed; the loop does not ask the source for its end. When it cannot
  // be read there is nothing to read from the source either, so no pass runs.
  std::int32_t n = 0;
  if (!run.Run([&] { n = SourceClientCount(c); })) n = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    run.Run([&] { StatusAnzeigen(w, kStepText, PassPercent(SourceClientCount(c), i)); });
    run.Run([&] { c.RSZiel.AddNew(); });
    for (const FieldCopy& copy : copies) run.Run(copy);
    run.Run([&] { c.RSZiel.Update(kUpdateRegular, false); });
    run.Run([&] { c.RSQuelle.MoveNext(); });
  }
}

}  // namespace dbimport
