// The order import from its first step to the end of the order loop, and the one error trap that
// guards every step of the operation up to the end of the run. The numbers at the right count the
// operation's steps (the lookup tables go on from 53, the end of the run from 75): each is one
// guarded step, and after a failure the operation goes on with the next number.
#include "import/order_import.h"

#include <array>
#include <optional>
#include <tuple>
#include <vector>

#include "base/kill_point.h"
#include "engine/conversion_rules.h"
#include "import/client_index.h"
#include "import/error_log.h"
#include "import/field_by_name.h"
#include "import/import_run.h"
#include "run/progress.h"

namespace dbimport {

namespace {

constexpr const char* kImportStepText = "Importiere Datensätze";

struct FieldMapping {
  const char* target;
  const char* source;
};

// A client made from an order, in the order of writing.
constexpr FieldMapping kClientFields[] = {{"A_Name", "A_Mieter"},     {"A_Wohnort", "A_Wohnort"},
                                          {"A_Strasse", "A_Strasse"}, {"A_Hausnummer", "A_Hausnummer"},
                                          {"A_Telefon", "A_Telefon"}, {"A_Privat", "M_Privat"}};

// The order, in the order of writing; its A_ID follows as the last assignment.
constexpr FieldMapping kOrderFields[] = {{"M_Name", "M_Mieter"},
                                         {"M_Wohnort", "M_Wohnort"},
                                         {"M_Strasse", "M_Strasse"},
                                         {"M_Hausnummer", "M_Hausnummer"},
                                         {"M_Telefon", "M_Telefon"},
                                         {"Innen/Aussen", "M_Innen/Aussen"},
                                         {"Raruvovorschlag", "Raruvovorschlag"},
                                         {"Bemerkung", "Bemerkung"},
                                         {"AustauschAm", "AustauschAm"},
                                         {"AustauschAb", "AustauschAb"},
                                         {"Schutz", "Schutz"},
                                         {"AuftragVom", "AuftragVom"},
                                         {"Telefonisch", "Telefonisch"},
                                         {"MessenAm", "MessenAm"},
                                         {"Leerwohnung", "Leerwohnung"},
                                         {"L_Schlüssel", "L_Schlüssel"},
                                         {"L_Wohnung", "L_Wohnung"},
                                         {"L_Tel", "L_Tel"},
                                         {"M_Privat", "M_Privat"}};

constexpr std::int32_t kMaxListed = static_cast<std::int32_t>(std::tuple_size_v<decltype(RunContext::FehlerIDs)>) - 1;

Value Read(const Recordset& rs, const char* field) { return rs.Fields().Item(field).GetValue(); }

EngineError AsEngineError(const std::exception& e) {
  if (const auto* engine = dynamic_cast<const EngineError*>(&e)) return *engine;
  return EngineError(kErrInternal, ErrorDescription(kErrInternal) + " " + e.what(), true);
}

// A conversion error: listed with the ID of the current source order (the list holds 100; later
// errors are logged only) and logged. When the ID itself cannot be read, that failure is shown
// once and the error is neither listed nor logged, since it names no order.
void ListConversionError(ImportRun& run, const EngineError& e) {
  RunContext& c = run.w.ctx;
  std::int32_t id = 0;
  try {
    id = ToLong(Read(c.RSQuelle, "ID"));
  } catch (const std::exception& inner) {
    run.w.shell.ShowMessage(TrapMessageText(AsEngineError(inner)), MessageButtons::kOk, "");
    return;
  }
  if (c.FehlerAnzahl < kMaxListed) {
    ++c.FehlerAnzahl;
    c.FehlerIDs[static_cast<std::size_t>(c.FehlerAnzahl)] = id;
  }
  FehlerProtokoll(run.w, id, e.number(), e.description());
}

TrapPolicy OrderImportPolicy(ImportRun& run) {
  return TrapPolicy{{kErrConversion, kErrItemNotFound, kErrTypeMismatch}, [&run](const EngineError& e) {
                      if (e.number() == kErrConversion) ListConversionError(run, e);
                      run.Fehler = true;
                      run.RegLoeschen = false;
                    }};
}

// Steps 9 to 51: the loop over the orders of RSQuelle, with the client search of each; the
// recordsets as steps 6 to 8 left them.
void ImportOrders(ImportRun& run, bool clients_open) {
  RunContext& c = run.w.ctx;
  StepRunner& step = run.runner;
  bool Gefunden = false;
  std::int32_t AuftraggeberID = 0;

  // The client search of every order, as one lookup: the clients already in the table, in stored
  // order; the clients the orders create are added as their Update succeeds.
  ClientIndex clients;
  if (clients_open) step.Run([&] { clients.Build(c.RSAuftraggeber); });

  // The fields the loop uses, each found by its name once: the three recordsets stay as steps 6
  // to 8 set them until the loop ends (the steps after it set RSQuelle and RSZiel again).
  const FieldByName quelle_name(c.RSQuelle, "A_Mieter"), quelle_town(c.RSQuelle, "A_Wohnort"),
      quelle_street(c.RSQuelle, "A_Strasse");
  const FieldByName client_id(c.RSAuftraggeber, "A_ID"), client_name(c.RSAuftraggeber, "A_Name"),
      client_town(c.RSAuftraggeber, "A_Wohnort"), client_street(c.RSAuftraggeber, "A_Strasse");
  const FieldByName order_client(c.RSZiel, "A_ID");
  const auto copies = [](const Recordset& to, const Recordset& from, const auto& mapping) {
    std::vector<FieldCopy> out;
    for (const FieldMapping& m : mapping) out.push_back({FieldByName(to, m.target), FieldByName(from, m.source)});
    return out;
  };
  const std::vector<FieldCopy> client_copies = copies(c.RSAuftraggeber, c.RSQuelle, kClientFields);
  const std::vector<FieldCopy> order_copies = copies(c.RSZiel, c.RSQuelle, kOrderFields);

  step.Run([&] { c.RSQuelle.MoveFirst(); });  // 9
  std::int32_t n = 0;
  // Without a count there is no loop to run.
  const bool counted = step.Run([&] { n = c.QuellDB.TableDefs().Item("T_Gesamt").RecordCount(); });  // 10
  for (std::int32_t i = 0; counted && i < n; ++i) {
    step.Run([&] {  // 11
      const std::int32_t n_again = c.QuellDB.TableDefs().Item("T_Gesamt").RecordCount();
      StatusAnzeigen(run.w, kImportStepText, PassPercent(n_again, i));
    });
    step.Run([&] { c.RSAuftraggeber.MoveFirst(); });  // 12
    bool at_client = false;
    // A client table that cannot even be tested leaves nothing to link orders to: the loop ends.
    if (!step.Run([&] { at_client = !c.RSAuftraggeber.Eof() && !c.RSAuftraggeber.Bof(); })) break;  // 13
    if (at_client) {
      std::optional<std::int32_t> match;
      const bool compared = step.Run([&] {  // 14
        // Read where the source row holds them: nothing moves the source until the search ends.
        const Value& name = quelle_name.Ref();
        const Value& town = quelle_town.Ref();
        const Value& street = quelle_street.Ref();
        match = clients.Find(name, town, street);
      });
      if (!compared) {
        // A scan would fail on its first client, where the move above left the table: that one
        // counts as found.
        Gefunden = true;                                              // 15
        step.Run([&] { AuftraggeberID = ToLong(client_id.Ref()); });  // 16
      } else if (match) {
        Gefunden = true;          // 15
        AuftraggeberID = *match;  // 16
      }
    }

    if (!Gefunden) {                                                // 18
      step.Run([&] { c.RSAuftraggeber.AddNew(); });                 // 19
      for (const FieldCopy& copy : client_copies) step.Run(copy);   // 20-25
      step.Run([&] { AuftraggeberID = ToLong(client_id.Ref()); });  // 26
      // The values as the new row holds them, for the later orders' search.
      std::optional<Value> name, town, street;
      try {
        name = client_name.Get();
        town = client_town.Get();
        street = client_street.Get();
      } catch (const EngineError&) {
        street.reset();  // no row begun: there is nothing for Update to store either
      }
      const bool stored = step.Run([&] { c.RSAuftraggeber.Update(); });  // 27
      if (stored && street) clients.Add(*name, *town, *street, AuftraggeberID);
    }

    step.Run([&] { c.RSZiel.AddNew(); });                                     // 28
    for (const FieldCopy& copy : order_copies) step.Run(copy);                // 29-47
    step.Run([&] { order_client().SetValue(Value::Long(AuftraggeberID)); });  // 48
    step.Run([&] { c.RSZiel.Update(); });                                     // 49
    KillPoint(kKillOrder);
    Gefunden = false;                          // 50
    step.Run([&] { c.RSQuelle.MoveNext(); });  // 51
  }
}

}  // namespace

ImportRun::ImportRun(ImportWindow& window, bool fehler)
    : w(window), Fehler(fehler), settings(window.env.settings_file), runner(window.shell, OrderImportPolicy(*this)) {}

void DSGesamtImport(ImportWindow& w, bool Fehler) {
  ImportRun run(w, Fehler);
  RunContext& c = w.ctx;
  StepRunner& step = run.runner;

  step.Run([&] { run.RegLoeschen = false; });                                                               // 1
  step.Run([&] { c.WS = DBEngine::Instance().Workspaces().Item(0); });                                      // 2
  step.Run([&] { c.QuellDB = c.WS.OpenDatabase(c.DBVerz + c.TmpDatei); });                                  // 3
  step.Run([&] { c.WS2 = DBEngine::Instance().Workspaces().Item(0); });                                     // 4
  step.Run([&] { c.ZielDB = c.WS2.OpenDatabase(c.DBVerz + c.ZielDatei); });                                 // 5
  const bool clients_open = step.Run([&] { SetRecordset(c.RSAuftraggeber, c.ZielDB, "T_Auftraggeber"); });  // 6
  step.Run([&] { SetRecordset(c.RSQuelle, c.QuellDB, "T_Gesamt"); });                                       // 7
  step.Run([&] { SetRecordset(c.RSZiel, c.ZielDB, "T_Gesamt"); });                                          // 8

  ImportOrders(run, clients_open);       // 9-51
  step.Run([&] { c.QuellDB.Close(); });  // 52

  FillLookupTables(run);
  CompleteRun(run);
}

}  // namespace dbimport
