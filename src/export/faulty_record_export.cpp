#include "export/faulty_record_export.h"

#include <array>
#include <string>

#include "engine/conversion_rules.h"
#include "run/progress.h"
#include "run/step_runner.h"

namespace dbimport {

namespace {

constexpr const char* kDefineStepText = "Generiere Neue Gesamttabelle";
constexpr const char* kExportStepText = "Exportiere Fehlerhafte Datensätze";
constexpr const char* kMissing = "FEHLT";
constexpr int kTextSize = 50;
constexpr int kSlots = 31;
constexpr int kErrSubscriptOutOfRange = 9;  // runtime: an array index out of its bounds

struct ErrorColumn {
  const char* name;
  int type;
  int percent;  // progress shown after the column is defined; -1: none
};

// Positions 1 to 25 of the error table; position 0 is G_ID.
constexpr ErrorColumn kColumns[] = {
    {"M_Name", kTypeText, 8},          {"M_Wohnort", kTypeText, 12},   {"M_Strasse", kTypeText, 16},
    {"M_Hausnummer", kTypeText, 20},   {"M_Telefon", kTypeText, 24},   {"Innen/Aussen", kTypeText, 28},
    {"Raruvovorschlag", kTypeText, 32}, {"Bemerkung", kTypeMemo, 36},  {"AustauschAm", kTypeText, 40},
    {"AustauschAb", kTypeText, 44},    {"Schutz", kTypeText, 48},      {"AuftragVom", kTypeText, 52},
    {"Telefonisch", kTypeText, 56},    {"MessenAm", kTypeText, 60},    {"LeerWohnung", kTypeText, 64},
    {"L_Schlüssel", kTypeText, 68},    {"L_Wohnung", kTypeText, 72},   {"L_Tel", kTypeText, 76},
    {"M_Privat", kTypeText, 80},       {"A_ID", kTypeText, 80},        {"A_miet", kTypeText, 80},
    {"A_wohn", kTypeText, 80},         {"A_strass", kTypeText, 80},    {"A_Haus", kTypeText, 80},
    {"A_Tel", kTypeText, -1}};
static_assert(std::size(kColumns) == 25);

// The export's trap: 13 and 3265 stay silent, and nothing marks the run as failed.
TrapPolicy ExportPolicy() { return TrapPolicy{{kErrTypeMismatch, kErrItemNotFound}, {}}; }

// Numeric equality of a source ID and a listed one; Null never matches. A text ID is compared by
// its number, unrounded (13 when it is none).
bool IdEquals(const Value& id, std::int32_t wanted) {
  switch (id.kind()) {
    case Value::Kind::kNull: return false;
    case Value::Kind::kByte:
    case Value::Kind::kInteger:
    case Value::Kind::kLong:
    case Value::Kind::kBigInt: return id.AsInt() == wanted;
    case Value::Kind::kCurrency: return id.AsInt() == static_cast<std::int64_t>(wanted) * 10000;
    case Value::Kind::kSingle:
    case Value::Kind::kDouble: return id.AsDouble() == static_cast<double>(wanted);
    default: return ToDouble(id) == static_cast<double>(wanted);
  }
}

void DefineErrorDatabase(ImportWindow& w, StepRunner& step) {
  RunContext& c = w.ctx;
  step.Run([&] { c.WS2 = DBEngine::Instance().Workspaces().Item(0); });
  step.Run([&] { c.ZielDB = c.WS2.CreateDatabase(c.DBVerz + c.FehlerDatei, kLangGeneral, kDbVersion30); });
  step.Run([&] { c.TabDef = c.ZielDB.CreateTableDef("T_Gesamt"); });
  step.Run([&] { c.Felder[0] = c.TabDef.CreateField("G_ID", kTypeLong); });
  step.Run([&] { c.Felder[0].SetAttributes(kAutoIncrField); });
  step.Run([&] { StatusAnzeigen(w, kDefineStepText, 4); });
  for (std::size_t k = 1; k <= std::size(kColumns); ++k) {
    const ErrorColumn& col = kColumns[k - 1];
    step.Run([&] { c.Felder[k] = c.TabDef.CreateField(col.name, col.type); });
    step.Run([&] { c.Felder[k].SetSize(kTextSize); });
    if (col.percent >= 0) step.Run([&] { StatusAnzeigen(w, kDefineStepText, col.percent); });
  }
  for (std::size_t k = 0; k <= std::size(kColumns); ++k)
    step.Run([&] { c.TabDef.Fields().Append(c.Felder[k]); });
  step.Run([&] { StatusAnzeigen(w, kDefineStepText, 86); });
  step.Run([&] { c.ZielDB.TableDefs().Append(c.TabDef); });
  step.Run([&] { c.Idx = c.TabDef.CreateIndex("G_ID"); });
  step.Run([&] { c.Idx.SetPrimary(true); });
  step.Run([&] { c.Idx.SetUnique(true); });
  step.Run([&] { StatusAnzeigen(w, kDefineStepText, 90); });
  step.Run([&] { c.Feld = c.Idx.CreateField("G_ID"); });
  step.Run([&] { c.Idx.Fields().Append(c.Feld); });
  step.Run([&] { c.TabDef.Indexes().Append(c.Idx); });
  step.Run([&] { c.ZielDB.Close(); });
}

enum class Search { kFound, kEnd, kFailed };

// Moves RSQuelle from its first record to the one with the ID `wanted`. A failed end-of-table
// test or move ends the search as kFailed (already reported), so that it ends on a source that
// did not open.
Search FindRecord(RunContext& c, StepRunner& step, std::int32_t wanted) {
  step.Run([&] { c.RSQuelle.MoveFirst(); });
  for (;;) {
    bool at_end = true;
    if (!step.Run([&] { at_end = c.RSQuelle.Eof(); })) return Search::kFailed;
    if (at_end) return Search::kEnd;
    bool found = false;
    step.Run([&] { found = IdEquals(c.RSQuelle.Fields().Item("ID").GetValue(), wanted); });
    if (found) return Search::kFound;
    if (!step.Run([&] { c.RSQuelle.MoveNext(); })) return Search::kFailed;
  }
}

void CopyFaultyRecords(ImportWindow& w, StepRunner& step, std::int32_t DSatz) {
  RunContext& c = w.ctx;
  std::array<std::string, kSlots> Werte{};
  step.Run([&] { c.WS = DBEngine::Instance().Workspaces().Item(0); });
  step.Run([&] { c.QuellDB = c.WS.OpenDatabase(c.DBVerz + c.TmpDatei); });
  step.Run([&] { c.WS2 = DBEngine::Instance().Workspaces().Item(0); });
  step.Run([&] { c.ZielDB = c.WS2.OpenDatabase(c.DBVerz + c.FehlerDatei); });
  step.Run([&] { c.RSQuelle = c.QuellDB.OpenRecordset("T_Gesamt"); });
  step.Run([&] { c.RSZiel = c.ZielDB.OpenRecordset("T_Gesamt"); });
  step.Run([&] { c.RSQuelle.MoveFirst(); });

  for (std::int32_t i = 1; i <= DSatz; ++i) {
    step.Run([&] { StatusAnzeigen(w, kExportStepText, PassPercent(DSatz, i)); });
    const std::int32_t wanted = c.FehlerIDs.at(static_cast<std::size_t>(i));
    // An ID that no record carries (it cannot arise from the same table) is reported once and
    // exports nothing, rather than a record made of the previous one's slots.
    const Search found = FindRecord(c, step, wanted);
    if (found == Search::kEnd) step.Trap(EngineError(kErrNoCurrentRecord));
    if (found != Search::kFound) continue;
    int count = 0;
    step.Run([&] { count = c.RSQuelle.Fields().Count(); });
    for (int j = 0; j < count; ++j) {
      step.Run([&] {
        if (j >= kSlots)
          throw EngineError(kErrSubscriptOutOfRange, "Index außerhalb des gültigen Bereichs", true);
        Werte[static_cast<std::size_t>(j)] = ToText(c.RSQuelle.Fields().Item(j).GetValue());
      });
      if (j < kSlots && Werte[static_cast<std::size_t>(j)].empty()) Werte[static_cast<std::size_t>(j)] = kMissing;
    }
    step.Run([&] { c.RSZiel.AddNew(); });
    for (int k = 1; k <= static_cast<int>(std::size(kColumns)); ++k)
      step.Run([&] { c.RSZiel.Fields().Item(k).SetValue(Value::Text(Werte[static_cast<std::size_t>(k - 1)])); });
    step.Run([&] { c.RSZiel.Update(kUpdateRegular, false); });
  }
  step.Run([&] { c.ZielDB.Close(); });
  step.Run([&] { c.QuellDB.Close(); });
}

}  // namespace

void DSExport(ImportWindow& w, RunSettings& settings, std::int32_t DSatz) {
  StepRunner step(w.shell, ExportPolicy());
  DefineErrorDatabase(w, step);
  CopyFaultyRecords(w, step, DSatz);
  // The new database's path, for the main application: written whatever happened before, and
  // with it the removal of the old settings that the end of the run noted.
  step.Run([&] { settings.SaveSetting("Kelbrun", "Datenbank", "Verzeichnis", w.ctx.DBVerz + w.ctx.ZielDatei); });
}

}  // namespace dbimport
