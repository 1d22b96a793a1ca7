#include "export/faulty_record_export.h"

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/kill_point.h"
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
constexpr ErrorColumn kColumns[] = {{"M_Name", kTypeText, 8},
                                    {"M_Wohnort", kTypeText, 12},
                                    {"M_Strasse", kTypeText, 16},
                                    {"M_Hausnummer", kTypeText, 20},
                                    {"M_Telefon", kTypeText, 24},
                                    {"Innen/Aussen", kTypeText, 28},
                                    {"Raruvovorschlag", kTypeText, 32},
                                    {"Bemerkung", kTypeMemo, 36},
                                    {"AustauschAm", kTypeText, 40},
                                    {"AustauschAb", kTypeText, 44},
                                    {"Schutz", kTypeText, 48},
                                    {"AuftragVom", kTypeText, 52},
                                    {"Telefonisch", kTypeText, 56},
                                    {"MessenAm", kTypeText, 60},
                                    {"LeerWohnung", kTypeText, 64},
                                    {"L_Schlüssel", kTypeText, 68},
                                    {"L_Wohnung", kTypeText, 72},
                                    {"L_Tel", kTypeText, 76},
                                    {"M_Privat", kTypeText, 80},
                                    {"A_ID", kTypeText, 80},
                                    {"A_miet", kTypeText, 80},
                                    {"A_wohn", kTypeText, 80},
                                    {"A_strass", kTypeText, 80},
                                    {"A_Haus", kTypeText, 80},
                                    {"A_Tel", kTypeText, -1}};
static_assert(std::size(kColumns) == 25);

// The export's trap: 13 and 3265 stay silent, and nothing marks the run as failed.
TrapPolicy ExportPolicy() { return TrapPolicy{{kErrTypeMismatch, kErrItemNotFound}, {}}; }

// `d` as a Long when it is one exactly.
std::optional<std::int32_t> WholeLong(double d) {
  if (!(d >= -2147483648.0 && d <= 2147483647.0) || std::trunc(d) != d) return std::nullopt;
  return static_cast<std::int32_t>(d);
}

// The whole number a source ID equals, compared numerically: none for Null or a fraction; a
// text ID by its number, unrounded (13 when it is none).
std::optional<std::int32_t> IdNumber(const Value& id) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  switch (id.kind()) {
    case Value::Kind::kNull:
      return std::nullopt;
    case Value::Kind::kByte:
    case Value::Kind::kInteger:
    case Value::Kind::kLong:
    case Value::Kind::kBigInt:
      if (id.AsInt() < kMin || id.AsInt() > kMax) return std::nullopt;
      return static_cast<std::int32_t>(id.AsInt());
    case Value::Kind::kCurrency: {
      const std::int64_t units = id.AsInt() / 10000;
      if (id.AsInt() % 10000 != 0 || units < kMin || units > kMax) return std::nullopt;
      return static_cast<std::int32_t>(units);
    }
    case Value::Kind::kSingle:
    case Value::Kind::kDouble:
      return WholeLong(id.AsDouble());
    default:
      return WholeLong(ToDouble(id));
  }
}

bool SilentInExport(int number) { return number == kErrTypeMismatch || number == kErrItemNotFound; }

enum class Search { kFound, kEnd, kFailed };

// The search of every listed ID as one lookup, built in one pass over the source table: for each
// listed ID the first record in stored order that carries it. It gives the record by record
// search's answer and its messages: an ID that cannot be compared with a reported error (a text
// beyond a Long) is kept in order, and a search reports every such record before its match.
class RecordIndex {
 public:
  // False when the table cannot be passed through cleanly (not open, empty, a failing read); the
  // export then searches record by record, with the messages that brings. Reads only the IDs and
  // the bookmarks; `rs` stays where it is.
  bool Build(Recordset& rs, const std::unordered_set<std::int32_t>& wanted) {
    std::size_t ordinal = 0;
    try {
      rs.ScanField("ID", [&](std::int64_t bookmark, const Value& value) {
        try {
          if (const auto id = IdNumber(value); id && wanted.count(*id))
            first_.try_emplace(*id, Entry{ordinal, bookmark});
        } catch (const EngineError& e) {
          if (!SilentInExport(e.number())) reported_.emplace_back(ordinal, e);
        } catch (const std::exception& e) {
          reported_.emplace_back(ordinal,
                                 EngineError(kErrInternal, ErrorDescription(kErrInternal) + " " + e.what(), true));
        }
        ++ordinal;
      });
    } catch (const EngineError& e) {
      if (e.number() != kErrItemNotFound) return false;
      // No field "ID": each record's read of it fails with the silent 3265, so the lookup stays
      // empty, and a walk tells whether the table can be passed through.
      try {
        for (rs.MoveFirst(); !rs.Eof();) rs.MoveNext();
      } catch (const EngineError&) {
        return false;
      }
      return true;
    }
    return ordinal > 0;
  }

  // Moves `rs` to the record with the ID `wanted`, reporting what the search would on its way.
  Search Find(Recordset& rs, StepRunner& step, std::int32_t wanted) const {
    const auto it = first_.find(wanted);
    const std::size_t stop = it == first_.end() ? std::numeric_limits<std::size_t>::max() : it->second.ordinal;
    for (const auto& [ordinal, error] : reported_) {
      if (ordinal >= stop) break;
      step.Trap(error);
    }
    if (it == first_.end()) return Search::kEnd;
    return step.Run([&] { rs.SetBookmark(it->second.bookmark); }) ? Search::kFound : Search::kFailed;
  }

 private:
  struct Entry {
    std::size_t ordinal;
    std::int64_t bookmark;
  };
  std::unordered_map<std::int32_t, Entry> first_;
  std::vector<std::pair<std::size_t, EngineError>> reported_;
};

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
  for (std::size_t k = 0; k <= std::size(kColumns); ++k) step.Run([&] { c.TabDef.Fields().Append(c.Felder[k]); });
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
    step.Run([&] { found = IdNumber(c.RSQuelle.Fields().Item("ID").GetValue()) == wanted; });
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
  step.Run([&] { SetRecordset(c.RSQuelle, c.QuellDB, "T_Gesamt"); });
  step.Run([&] { SetRecordset(c.RSZiel, c.ZielDB, "T_Gesamt"); });
  step.Run([&] { c.RSQuelle.MoveFirst(); });

  std::unordered_set<std::int32_t> listed;
  for (std::int32_t i = 1; i <= DSatz && i < static_cast<std::int32_t>(c.FehlerIDs.size()); ++i)
    listed.insert(c.FehlerIDs[static_cast<std::size_t>(i)]);
  RecordIndex index;
  const bool indexed = DSatz > 0 && index.Build(c.RSQuelle, listed);

  for (std::int32_t i = 1; i <= DSatz; ++i) {
    step.Run([&] { StatusAnzeigen(w, kExportStepText, PassPercent(DSatz, i)); });
    const std::int32_t wanted = c.FehlerIDs.at(static_cast<std::size_t>(i));
    // An ID that no record carries (it cannot arise from the same table) is reported once and
    // exports nothing, rather than a record made of the previous one's slots.
    const Search found = indexed ? index.Find(c.RSQuelle, step, wanted) : FindRecord(c, step, wanted);
    if (found == Search::kEnd) step.Trap(EngineError(kErrNoCurrentRecord));
    if (found != Search::kFound) continue;
    int count = 0;
    step.Run([&] { count = c.RSQuelle.Fields().Count(); });
    for (int j = 0; j < count; ++j) {
      step.Run([&] {
        if (j >= kSlots) throw EngineError(kErrSubscriptOutOfRange, "Index außerhalb des gültigen Bereichs", true);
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
  step.Run([&] {
    settings.SaveSetting("Kelbrun", "Datenbank", "Verzeichnis", w.ctx.DBVerz + w.ctx.ZielDatei);
    KillPoint(kKillStoreWrite);
  });
}

}  // namespace dbimport
