// The faulty record export on its own: the error database's table, the positional copy as text,
// the progress steps, the search for every listed ID, the export's quiet trap, and the settings
// value written last in every case.
#include "export/faulty_record_export.h"

#include <gtest/gtest.h>

#include "convert_test_util.h"
#include "engine/conversion_rules.h"
#include "old_database.h"
#include "settings/settings_store.h"

namespace dbimport::testing {
namespace {

using Rows = std::vector<std::vector<Value>>;

Value T(const std::string& s) { return Value::Text(s); }

// The error table's fields in stored order. The index is also the position in a record read back:
// 1 is the tenant's name, 8 the only memo, 20 the ID of the source order.
const std::vector<std::string> kErrorColumns = {"G_ID",         "M_Name",      "M_Wohnort",    "M_Strasse",
                                                "M_Hausnummer", "M_Telefon",   "Innen/Aussen", "Raruvovorschlag",
                                                "Bemerkung",    "AustauschAm", "AustauschAb",  "Schutz",
                                                "AuftragVom",   "Telefonisch", "MessenAm",     "LeerWohnung",
                                                "L_Schlüssel",  "L_Wohnung",   "L_Tel",        "M_Privat",
                                                "A_ID",         "A_miet",      "A_wohn",       "A_strass",
                                                "A_Haus",       "A_Tel"};

// Runs the export against files in a test directory. A test calls WriteCopy, then Export, and then
// reads the outcome from the error database, the shell's messages and steps, and the settings
// file. Leaving out WriteCopy is itself a case: the export then finds no source.
class ExportFixture : public ConversionFixture {
 public:
  // The temporary copy made from an old database with `tables`.
  void WriteCopy(const std::vector<OldTable>& tables) {
    WriteOldDatabase(SourcePath(), tables);
    // The export reads this compacted copy, not the database at the source path.
    DBEngine::Instance().CompactDatabase(SourcePath(), DbPath("~tmp.dat"));
  }
  void WriteCopy(const Rows& orders) { WriteCopy({{"T_Gesamt", OldOrderColumns(), orders}}); }

  void Export(const std::vector<std::int32_t>& ids) {
    // Cleared first, so that no entry of an earlier call stays. Entries count from 1: {30, 10}
    // fills slots 1 and 2, and the number of entries is passed separately.
    ctx().FehlerIDs = {};
    for (std::size_t i = 0; i < ids.size(); ++i) ctx().FehlerIDs[i + 1] = ids[i];
    RunSettings settings(window().env.settings_file);
    DSExport(window(), settings, static_cast<std::int32_t>(ids.size()));
  }

  Rows Records() { return ReadRows(DbPath("fehler.dat"), "T_Gesamt", kErrorColumns); }
  // The texts of one record's columns 1 to 25.
  static std::vector<std::string> Texts(const std::vector<Value>& record) {
    // Starts at 1 because column 0 is the key that the error table hands out itself. Null gets a
    // visible mark, so it cannot be mistaken for an empty text.
    std::vector<std::string> out;
    for (std::size_t k = 1; k < record.size(); ++k) out.push_back(record[k].IsNull() ? "<null>" : ToText(record[k]));
    return out;
  }
  std::string SavedPath() {
    return SettingsStore(window().env.settings_file).GetSetting("Kelbrun", "Datenbank", "Verzeichnis");
  }
  std::vector<int> Boxes() {
    std::vector<int> out;
    for (const std::string& m : shell().Messages()) {
      int n = 0;
      // A message that is not a trap box counts as -1, so an unexpected one breaks the comparison
      // instead of going unnoticed.
      out.push_back(IsTrapBox(m, &n) ? n : -1);
    }
    return out;
  }
};

// The progress that defining the error table shows before the first record is exported: 27 steps
// in all, whatever the list of IDs holds.
std::vector<std::string> DefinitionSteps() {
  std::vector<std::string> want;
  // Twenty steps, from 4 to 80.
  for (int p = 4; p <= 80; p += 4) want.push_back("Generiere Neue Gesamttabelle:" + std::to_string(p));
  // The display then stays at 80 for five more steps; the repeats are events of their own and must
  // be counted.
  for (int k = 0; k < 5; ++k) want.emplace_back("Generiere Neue Gesamttabelle:80");
  want.emplace_back("Generiere Neue Gesamttabelle:86");
  want.emplace_back("Generiere Neue Gesamttabelle:90");
  return want;
}

// Three orders with the IDs 10, 20 and 30. Tests recognise them by the tenant names "Mieter 10" to
// "Mieter 30", and each sets one further column to a text.
Rows ThreeOrders() {
  return {OrderRow(10, "Huber", "Köln", "Hauptstr.", {{"Schutz", T("hoch")}}),
          OrderRow(20, "Meier", "Bonn", "Am Markt", {{"M_Innen/Aussen", T("innen")}}),
          OrderRow(30, "Kurz", "Ulm", "Gasse", {{"AustauschAm", T("bald")}})};
}

TEST(FaultyRecordExport, NothingFaultyGivesTheEmptyTableTheDefinitionStepsAndThePath) {
  ExportFixture f;
  f.WriteCopy(ThreeOrders());
  f.Export({});
  EXPECT_TRUE(f.Records().empty());
  // The whole list is compared, so this also shows that no export step follows when nothing is
  // listed.
  EXPECT_EQ(f.shell().Steps(), DefinitionSteps());
  EXPECT_TRUE(f.shell().Messages().empty());
  EXPECT_EQ(f.SavedPath(), f.TargetPath());

  Database db = OpenDb(f.DbPath("fehler.dat"));
  ASSERT_EQ(db.TableDefs().Count(), 1);
  const TableDef t = db.TableDefs().Item("T_Gesamt");
  ASSERT_EQ(t.Fields().Count(), 26);
  for (int k = 0; k < 26; ++k) {
    SCOPED_TRACE(kErrorColumns[static_cast<std::size_t>(k)]);
    const Field fd = t.Fields().Item(k);
    EXPECT_EQ(fd.Name(), kErrorColumns[static_cast<std::size_t>(k)]);
    // Beside the key and the memo at position 8, the other 24 columns are texts of 50 characters,
    // also those with names of dates or yes/no fields, because the export stores values as text.
    const int want_type = k == 0 ? kTypeLong : k == 8 ? kTypeMemo : kTypeText;
    EXPECT_EQ(fd.Type(), want_type);
    if (k == 0) {
      // Only the one bit is tested; the field may carry other attributes too.
      EXPECT_EQ(fd.Attributes() & kAutoIncrField, kAutoIncrField);
    }
    if (want_type == kTypeText) {
      EXPECT_EQ(fd.Size(), 50);
    }
  }
  ASSERT_EQ(t.Indexes().Count(), 1);
  const Index idx = t.Indexes().Item("G_ID");
  EXPECT_TRUE(idx.Primary());
  EXPECT_TRUE(idx.Unique());
  EXPECT_EQ(idx.Fields().Item(0).Name(), "G_ID");
  EXPECT_EQ(db.Relations().Count(), 0);
  db.Close();
}

TEST(FaultyRecordExport, EachListedIdExportsTheRecordThatCarriesItInListOrder) {
  ExportFixture f;
  f.WriteCopy(ThreeOrders());
  // Neither sorted nor free of repeats: the export must follow the list, not the stored order, and
  // must find 10 again after it has gone past it.
  f.Export({30, 10, 20, 10});
  const Rows records = f.Records();
  ASSERT_EQ(records.size(), 4u);
  std::vector<std::string> ids, names;
  for (const auto& r : records) {
    // Source column j lands in error column j + 1, since column 0 is the new key; the order's ID
    // therefore stands at 20 and the tenant's name at 1.
    ids.push_back(ToText(r[20]));
    names.push_back(ToText(r[1]));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"30", "10", "20", "10"}));
  EXPECT_EQ(names, (std::vector<std::string>{"Mieter 30", "Mieter 10", "Mieter 20", "Mieter 10"}));
  EXPECT_NE(records[1][0], records[3][0]);  // the same order twice, with two keys
  std::vector<std::string> want = DefinitionSteps();
  for (int p : {25, 50, 75, 100}) want.push_back("Exportiere Fehlerhafte Datensätze:" + std::to_string(p));
  EXPECT_EQ(f.shell().Steps(), want);
  EXPECT_TRUE(f.shell().Messages().empty());
}

// The percentage is rounded to the nearest whole number, and a half goes to the even neighbour:
// with eight entries 12.5 shows as 12, 37.5 as 38, 62.5 as 62 and 87.5 as 88. With three entries
// 33.3 shows as 33 and 66.7 as 67.
TEST(FaultyRecordExport, PercentagesOfThreeAndEightEntries) {
  struct Case {
    int entries;
    std::vector<int> want;
  };
  for (const Case& c : {Case{3, {33, 67, 100}}, Case{8, {12, 25, 38, 50, 62, 75, 88, 100}}}) {
    SCOPED_TRACE(c.entries);
    ExportFixture f;
    f.WriteCopy(ThreeOrders());
    // The same ID fills the whole list, and still each entry counts as a step and stores a record
    // of its own.
    f.Export(std::vector<std::int32_t>(static_cast<std::size_t>(c.entries), 20));
    std::vector<int> got;
    for (const ShellEvent& e : f.shell().events()) {
      // The definition steps carry another text and are left out here.
      if (e.kind == ShellEvent::Kind::kStep && e.text == "Exportiere Fehlerhafte Datensätze") got.push_back(e.number);
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(f.Records().size(), static_cast<std::size_t>(c.entries));
  }
}

TEST(FaultyRecordExport, EveryValueAsItsTextAndFehltForNullAndEmpty) {
  ExportFixture f;
  // The empty text is the client's town, which comes out near the end of the list below; the 60
  // characters go to the memo, which is not bound to the 50 of the text columns.
  f.WriteCopy({OrderRow(7, "Huber", "", "Hauptstr.",
                        {{"M_Hausnummer", Value::Long(0)},
                         {"Bemerkung", T(std::string(60, 'b'))},
                         {"AustauschAm", Value::Date(36526.5)},
                         {"Telefonisch", Value::Boolean(true)},
                         {"A_Telefon", T("0221")}})});
  f.Export({7});
  const Rows records = f.Records();
  ASSERT_EQ(records.size(), 1u);
  // Entry k is error column k + 1. Only Null and the empty text turn into FEHLT: the number 0
  // stays "0" and a false yes/no value is "Falsch". The date 36526.5 is noon of 1 January 2000, as
  // day 36526 is that date and .5 half a day.
  const std::vector<std::string> want = {"Mieter 7",
                                         "FEHLT",
                                         "FEHLT",
                                         "0",
                                         "FEHLT",
                                         "FEHLT",
                                         "FEHLT",
                                         std::string(60, 'b'),
                                         "01.01.2000 12:00:00",
                                         "FEHLT",
                                         "FEHLT",
                                         "FEHLT",
                                         "Wahr",
                                         "FEHLT",
                                         "Falsch",
                                         "FEHLT",
                                         "FEHLT",
                                         "FEHLT",
                                         "Falsch",
                                         "7",
                                         "Huber",
                                         "FEHLT",
                                         "Hauptstr.",
                                         "FEHLT",
                                         "0221"};
  EXPECT_EQ(ExportFixture::Texts(records[0]), want);
  EXPECT_TRUE(f.shell().Messages().empty());
}

TEST(FaultyRecordExport, CopyGoesByPositionAndStopsAtSourceColumn24) {
  // 27 columns with their own names: names do not matter, positions do. Column 5 holds a number,
  // which is written with the decimal comma.
  std::vector<OldColumn> columns;
  columns.reserve(27);
  // The ID sits at position 3 here; the search finds it by its name, while the copy treats it like
  // its neighbours.
  for (int j = 0; j < 27; ++j)
    columns.push_back({j == 3 ? "ID" : "S" + std::to_string(j), j == 3 ? "INTEGER" : j == 5 ? "REAL" : "TEXT"});
  std::vector<Value> row;
  row.reserve(27);
  for (int j = 0; j < 27; ++j)
    row.push_back(j == 3 ? Value::Long(5) : j == 5 ? Value::Double(2.5) : T("v" + std::to_string(j)));
  ExportFixture f;
  f.WriteCopy({{"T_Gesamt", columns, {row}}});
  f.Export({5});
  const Rows records = f.Records();
  ASSERT_EQ(records.size(), 1u);
  std::vector<std::string> want;
  want.reserve(25);
  // Source columns 0 to 24 fill error columns 1 to 25; "v25" and "v26" have no place and must not
  // appear.
  for (int j = 0; j < 25; ++j) want.push_back(j == 3 ? "5" : j == 5 ? "2,5" : "v" + std::to_string(j));
  EXPECT_EQ(ExportFixture::Texts(records[0]), want);
}

TEST(FaultyRecordExport, RefusedValuesAndMissingColumnsAreReportedAndTheRecordIsStored) {
  struct Case {
    const char* name;
    int columns;                           // of the source table, ID first
    std::string long_value;                // for source column 1
    std::vector<int> want_boxes;           // in order
    std::vector<std::string> want_prefix;  // texts of the first columns of the stored record
  };
  // How the boxes come about: 51 characters do not fit into 50, so that one column stays Null and
  // the copy goes on with "v2". With 23 source columns, positions 23 and 24 are missing, which
  // gives two refusals of the empty text. With 33 columns, positions 31 and 32 lie past slot 30,
  // which gives error 9 twice.
  const Case cases[] = {
      {"a text longer than its column", 25, std::string(51, 'x'), {3163}, {"1", "<null>", "v2"}},
      {"fewer columns: the columns past them get the empty text", 23, "v1", {3315, 3315}, {"1", "v1", "v2"}},
      {"more than 31 columns: the slots past 30 cannot be filled", 33, "v1", {9, 9}, {"1", "v1", "v2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<OldColumn> columns;
    std::vector<Value> row;
    for (int j = 0; j < c.columns; ++j) {
      columns.push_back({j == 0 ? "ID" : "S" + std::to_string(j), j == 0 ? "INTEGER" : "TEXT"});
      row.push_back(j == 0 ? Value::Long(1) : j == 1 ? T(c.long_value) : T("v" + std::to_string(j)));
    }
    ExportFixture f;
    f.WriteCopy({{"T_Gesamt", columns, {row}}});
    f.Export({1});
    EXPECT_EQ(f.Boxes(), c.want_boxes);
    const Rows records = f.Records();
    ASSERT_EQ(records.size(), 1u);
    const std::vector<std::string> texts = ExportFixture::Texts(records[0]);
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 3), c.want_prefix);
    // The boxes do not stop the run: the path is still written at the end.
    EXPECT_EQ(f.SavedPath(), f.TargetPath());
  }
}

TEST(FaultyRecordExport, IdsCompareByTheirNumberWhateverTheColumnType) {
  struct Case {
    const char* declared;    // the source's ID column
    std::vector<Value> ids;  // of records r0, r1, ... in stored order
    std::vector<std::int32_t> listed;
    std::vector<std::string> want;  // the records exported: name and the ID's text
  };
  // The search takes the first match in stored order. In the text case 20 stops at r3 with "0020",
  // so r4 with "20" is not exported, and the ID is written as it was stored, zeros included.
  const Case cases[] = {
      // 20,0001 rounds to 20 but is not 20; 20 in ten-thousandths is 200000.
      {"CURRENCY",
       {Value::Currency(200001), Value::Currency(200000), Value::Currency(-30000)},
       {20, -3},
       {"r1 20", "r2 -3"}},
      // 20,4 rounds to 20 but is not 20.
      {"DOUBLE", {Value::Double(20.4), Value::Double(20), Value::Double(-3)}, {20, -3}, {"r1 20", "r2 -3"}},
      // Text by its number under the regional settings: "20,4" is not 20, "0020" is, "1.000" is
      // 1000; a text that is no number never matches, nor does Null.
      {"VARCHAR(20)",
       {Value::Null(), T("zwanzig"), T("20,4"), T("0020"), T("20"), T("1.000")},
       {20, 1000},
       {"r3 0020", "r5 1.000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared);
    // 25 columns, the name first and the ID second, so that every error column gets a value.
    std::vector<OldColumn> columns = {{"S0", "VARCHAR(20)"}, {"ID", c.declared}};
    for (int j = 2; j < 25; ++j) columns.push_back({"S" + std::to_string(j), "VARCHAR(20)"});
    Rows rows;
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      rows.push_back({T("r" + std::to_string(i)), c.ids[i]});
      // The row has two values so far; the rest are filled up to 25 with "v".
      rows.back().resize(25, T("v"));
    }
    ExportFixture f;
    f.WriteCopy({{"T_Gesamt", columns, rows}});
    f.Export(c.listed);
    std::vector<std::string> got;
    // The name is source column 0 and the ID source column 1, hence 1 and 2 in the error table.
    for (const auto& r : f.Records()) got.push_back(ToText(r[1]) + " " + ToText(r[2]));
    EXPECT_EQ(got, c.want);
    // Passing over "zwanzig" or Null must not raise a box either.
    EXPECT_EQ(f.shell().Messages(), std::vector<std::string>{});
  }
}

TEST(FaultyRecordExport, IdThatNoRecordCarriesIsReportedOnceAndExportsNothing) {
  ExportFixture f;
  f.WriteCopy(ThreeOrders());
  f.Export({20, 99, 30});
  EXPECT_EQ(f.Boxes(), std::vector<int>{3021});
  const Rows records = f.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0][20], T("20"));
  EXPECT_EQ(records[1][20], T("30"));
}

// The search compares IDs as numbers and stops at the first record in stored order that carries
// the listed one, whatever the ID column's type; an ID that is no number is passed over.
TEST(FaultyRecordExport, SearchFindsTheFirstRecordWhoseIdEqualsTheListedNumber) {
  struct Case {
    const char* label;
    const char* declared;
    std::vector<Value> ids;  // of the records "r1", "r2", ... in stored order
    std::vector<std::int32_t> listed;
    std::vector<std::string> want_records;
    std::vector<int> want_boxes;
  };
  // Expected matches traced: 10.5 equals neither 10 nor 11, so 10 finds r3 and 11 is missing. With
  // duplicates, 9 finds r2, and 4 then finds r1, which lies before it, so a search does not go on
  // from where the last one ended. The text "99999999999" is too large for a 32-bit ID and is
  // passed over without a box. 2 does not match "20", as whole numbers are compared and not
  // leading digits.
  const Case cases[] = {
      {"double",
       "DOUBLE",
       {Value(), Value::Double(10.5), Value::Double(10), Value::Double(20), Value::Double(10)},
       {10, 20, 11},
       {"r3", "r4"},
       {3021}},
      {"integer, duplicates",
       "INTEGER",
       {Value::Long(4), Value::Long(9), Value::Long(4), Value::Long(9)},
       {9, 4, 9},
       {"r2", "r1", "r2"},
       {}},
      {"currency", "CURRENCY", {Value::Double(5.5), Value::Long(20), Value::Long(20)}, {20, 5}, {"r2"}, {3021}},
      {"numeric text",
       "TEXT",
       {T("abc"), T("99999999999"), T("7"), T("007"), T("8")},
       {7, 7, 8},
       {"r3", "r3", "r5"},
       {}},
      {"text with a fraction", "TEXT", {T("20,4"), T("20"), T("21")}, {20, 2}, {"r2"}, {3021}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ExportFixture f;
    std::vector<OldColumn> columns = OldOrderColumns();
    // Only the declared type changes; the column keeps its position, so the tenant's name still
    // lands in error column 1.
    for (OldColumn& col : columns)
      if (col.name == "ID") col.declared_type = c.declared;
    Rows rows;
    // Names count from 1 here: the record at index 0 is "r1".
    for (std::size_t r = 0; r < c.ids.size(); ++r)
      rows.push_back(Row(columns, {{"M_Mieter", T("r" + std::to_string(r + 1))}, {"ID", c.ids[r]}}));
    f.WriteCopy({{"T_Gesamt", columns, rows}});
    f.Export(c.listed);
    std::vector<std::string> names;
    for (const auto& record : f.Records()) names.push_back(ToText(record[1]));
    EXPECT_EQ(names, c.want_records);
    EXPECT_EQ(f.Boxes(), c.want_boxes);
  }
}

// A source without records is searched record by record, each search's failed MoveFirst
// reported before its missing ID; in a source without an "ID" column every listed ID is missing,
// as one that no record carries is.
TEST(FaultyRecordExport, EmptySourceAndSourceWithoutIdReportEveryListedIdAsMissing) {
  std::vector<OldColumn> columns;
  columns.reserve(25);
  for (int j = 0; j < 25; ++j) columns.push_back({"S" + std::to_string(j), "TEXT"});
  // No value is Null or empty, and there are exactly 25 columns, so the copy itself would give no
  // box; what is reported comes from the search.
  const Rows rows(3, std::vector<Value>(25, T("v")));
  std::vector<OldColumn> with_id = columns;
  with_id[3] = {"ID", "INTEGER"};
  Rows rows_with_id = rows;
  // The IDs are 1 to 3, so the listed 98 and 99 match none of them.
  for (std::size_t r = 0; r < rows.size(); ++r) rows_with_id[r][3] = Value::Long(static_cast<std::int32_t>(r + 1));

  ExportFixture empty;
  empty.WriteCopy({{"T_Gesamt", OldOrderColumns(), {}}});
  empty.Export({1, 2});
  // A failed MoveFirst and a missing ID have the same number, so this list fixes how many boxes
  // appear but not which came first.
  EXPECT_EQ(empty.Boxes(), (std::vector<int>{3021, 3021, 3021, 3021, 3021}));
  EXPECT_TRUE(empty.Records().empty());

  ExportFixture no_id;
  no_id.WriteCopy({{"T_Gesamt", columns, rows}});
  no_id.Export({1, 2});
  ExportFixture not_carried;
  not_carried.WriteCopy({{"T_Gesamt", with_id, rows_with_id}});
  not_carried.Export({98, 99});
  // Both sources must behave alike: one box for each listed ID, and no record.
  for (ExportFixture* f : {&no_id, &not_carried}) {
    EXPECT_EQ(f->Boxes(), (std::vector<int>{3021, 3021}));
    EXPECT_TRUE(f->Records().empty());
  }
}

// Faulty orders at the end of a long table are found as they are at its start.
TEST(FaultyRecordExport, ListedIdsAtTheEndOfALongTable) {
  ExportFixture f;
  Rows rows;
  for (int id = 1; id <= 3000; ++id) rows.push_back(OrderRow(id, "Kunde", "Ort", "Weg"));
  f.WriteCopy(rows);
  std::vector<std::int32_t> listed;
  for (int id = 2901; id <= 3000; ++id) listed.push_back(id);
  // The list runs from 2901 to 2999 and then jumps to 1, so the last search has to find the very
  // first record after the one before it ended close to the end.
  listed.back() = 1;
  f.Export(listed);
  const Rows records = f.Records();
  ASSERT_EQ(records.size(), listed.size());
  // List and records are compared place by place, which checks the order as well as the content.
  for (std::size_t k = 0; k < listed.size(); ++k) EXPECT_EQ(records[k][1], T("Mieter " + std::to_string(listed[k])));
  EXPECT_TRUE(f.shell().Messages().empty());
}

TEST(FaultyRecordExport, MissingCopyEndsTheSearchAndStillWritesThePath) {
  // Without WriteCopy the source cannot be opened, but the error database is still created, as
  // reading its empty table below shows.
  ExportFixture f;  // no ~tmp.dat
  f.Export({1, 2});
  const std::vector<int> boxes = f.Boxes();
  // Just the presence of a box is required here, not its number or how many there are.
  ASSERT_FALSE(boxes.empty());
  EXPECT_TRUE(f.Records().empty());
  EXPECT_EQ(f.SavedPath(), f.TargetPath());
  int steps = 0;
  // Counts the steps whose text begins with "Exportiere"; the comparison adds 1 or 0. Two are
  // expected, so progress moves on for both listed IDs although nothing can be read.
  for (const std::string& s : f.shell().Steps()) steps += s.rfind("Exportiere", 0) == 0;
  EXPECT_EQ(steps, 2);
}

TEST(FaultyRecordExport, ExistingErrorDatabaseIsReportedAndEveryLaterStepStillEnds) {
  ExportFixture f;
  f.WriteCopy(ThreeOrders());
  // Put in place before the export, so that creating the error database meets an existing file.
  WriteFile(f.DbPath("fehler.dat"), "kein Datenbankinhalt");
  f.Export({10});
  const std::vector<int> boxes = f.Boxes();
  ASSERT_FALSE(boxes.empty());
  // Only the first box is fixed; later steps may report errors of their own because the file is no
  // database.
  EXPECT_EQ(boxes.front(), 3204);  // the file exists
  // The existing file must be left exactly as it was, neither replaced nor emptied.
  EXPECT_EQ(ReadFile(f.DbPath("fehler.dat")), "kein Datenbankinhalt");
  EXPECT_EQ(f.SavedPath(), f.TargetPath());
}

TEST(FaultyRecordExport, UnwritableSettingsStoreIsReportedAsAFileAccessError) {
  ExportFixture f;
  f.WriteCopy(ThreeOrders());
  const std::string bad = "kein Registry-Export\r\n";
  // Written before Export, which opens its settings on this file.
  WriteFile(f.window().env.settings_file, bad);
  // With an empty list and a good source the rest of the run reports nothing, so the single
  // message below comes from the settings.
  f.Export({});
  const std::vector<std::string> messages = f.shell().Messages();
  ASSERT_EQ(messages.size(), 1u);
  int n = 0;
  EXPECT_TRUE(IsTrapBox(messages[0], &n));
  EXPECT_EQ(n, 75);
  // The message has to name the file concerned.
  EXPECT_NE(messages[0].find(f.window().env.settings_file), std::string::npos);
  // Content that cannot be read as settings is kept byte for byte and not overwritten with a new
  // store.
  EXPECT_EQ(ReadFile(f.window().env.settings_file), bad);
}

}  // namespace
}  // namespace dbimport::testing
