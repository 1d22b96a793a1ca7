// The new database a complete run leaves: exactly five tables with their fields in order, one
// primary unique index each, the relation, and what that schema refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert_test_util.h"
#include "old_database.h"

namespace dbimport::testing {
namespace {

// One field as the finished database must report it. Type 10 is the text type and the only one
// whose size is compared; the 0 given as size for other types is not checked.
struct ExpectedField {
  const char* name;
  int type;
  int size;        // Text fields only
  int attributes;  // the bits the run sets: 16 auto-increment, 1 fixed
};
// `index` serves twice, as the name of the table's index and as the name of the single field in
// it. The order of `fields` is the order expected in the database.
struct ExpectedTable {
  const char* name;
  std::vector<ExpectedField> fields;
  const char* index;
};

// Built on the first call and kept until the program ends, so the returned reference stays valid
// for each caller. A_ID appears twice with different attributes: 16 in T_Auftraggeber, where the
// engine counts it up, and 0 in T_Gesamt, where it holds the number of an existing client.
const std::vector<ExpectedTable>& Expected() {
  static const std::vector<ExpectedTable> tables = {
      {"T_Auftraggeber",
       {{"A_ID", 4, 0, 16},
        {"A_Name", 10, 50, 0},
        {"A_Wohnort", 10, 50, 0},
        {"A_Strasse", 10, 50, 0},
        {"A_Hausnummer", 10, 7, 0},
        {"A_Telefon", 10, 50, 0},
        {"A_Privat", 1, 0, 1}},
       "A_ID"},
      {"T_Gesamt",
       {{"G_ID", 4, 0, 16},        {"M_Name", 10, 50, 0},          {"M_Wohnort", 10, 50, 0},
        {"M_Strasse", 10, 50, 0},  {"M_Hausnummer", 10, 7, 0},     {"M_Telefon", 10, 50, 0},
        {"Innen/Aussen", 2, 0, 0}, {"Raruvovorschlag", 10, 50, 0}, {"Bemerkung", 12, 0, 0},
        {"AustauschAm", 8, 0, 0},  {"AustauschAb", 10, 50, 0},     {"Schutz", 2, 0, 0},
        {"AuftragVom", 10, 50, 0}, {"Telefonisch", 1, 0, 1},       {"MessenAm", 10, 50, 0},
        {"LeerWohnung", 1, 0, 1},  {"L_Schlüssel", 10, 50, 0},     {"L_Wohnung", 10, 50, 0},
        {"L_Tel", 10, 50, 0},      {"M_Privat", 1, 0, 1},          {"A_ID", 4, 0, 0}},
       "G_ID"},
      {"T_Uhrzeit", {{"Uhrzeit", 10, 20, 0}}, "Uhrzeit"},
      {"T_Version", {{"Version", 10, 10, 0}}, "Version"},
      {"T_Raruvo", {{"Raruvovorschlag", 10, 50, 0}}, "Raruvovorschlag"},
  };
  return tables;
}

// One complete run over a source with two clients, shared by the tests of this file.
class TargetSchema : public ::testing::Test {
 protected:
  // Runs once before the first test. The source must be written before Run(), which reads it. A
  // refusal would come back with ended false, and a message box before the hand-over would mean
  // that the conversion did not go through smoothly; both stop the setup here.
  static void SetUpTestSuite() {
    fixture_ = new ConversionFixture();
    WriteOldDatabase(fixture_->SourcePath(),
                     {ClientRow(1, "Anna", "Aachen", "Ahornweg"), ClientRow(2, "Bernd", "Bonn", "Birkenweg")}, {});
    const RunOutcome outcome = fixture_->Run();
    ASSERT_TRUE(outcome.ended);
    ASSERT_TRUE(fixture_->ConversionMessages().empty());
  }
  static void TearDownTestSuite() {
    delete fixture_;
    // Reset so that the null check in SetUp() stays meaningful if the suite is set up again.
    fixture_ = nullptr;
  }
  void SetUp() override {
    // Stops the test before the null pointer is used when there is no fixture.
    ASSERT_NE(fixture_, nullptr);
    // Each test gets its own handle but they all work on one file, so rows added by one test are
    // still there for the next.
    db_ = OpenDb(fixture_->TargetPath());
  }
  void TearDown() override {
    // TearDown() also runs after a failed SetUp(), when db_ may never have been opened.
    if (!db_.IsNothing()) db_.Close();
  }

  // Adds one row to `table` with `values`; returns the error number, 0 when it was written.
  int AddRow(const std::string& table, const std::vector<std::pair<std::string, Value>>& values) {
    // The whole sequence is inside the try because a value may be refused when it is set or only
    // when Update() writes the row. The recordset is gone on both ways out, so a refused row
    // leaves no edit pending for the next call.
    try {
      Recordset rs = db_.OpenRecordset(table);
      rs.AddNew();
      for (const auto& [name, value] : values) rs.Fields().Item(name).SetValue(value);
      rs.Update();
      return 0;
    } catch (const EngineError& e) {
      return e.number();
    }
  }

  // Static because one conversion serves the whole suite; a member per test would repeat the run
  // each time.
  static ConversionFixture* fixture_;
  Database db_;
};
ConversionFixture* TargetSchema::fixture_ = nullptr;

TEST_F(TargetSchema, HasExactlyTheFiveTablesWithTheirFieldsInOrder) {
  // The count and the lookups by name work together: five tables in all, and each of the five
  // expected names found, leaves no room for another. The order of the tables is not checked.
  ASSERT_EQ(db_.TableDefs().Count(), 5);
  for (const ExpectedTable& t : Expected()) {
    SCOPED_TRACE(t.name);
    TableDef def = db_.TableDefs().Item(t.name);
    EXPECT_EQ(def.Name(), t.name);
    ASSERT_EQ(def.Fields().Count(), static_cast<int>(t.fields.size()));
    for (std::size_t k = 0; k < t.fields.size(); ++k) {
      const ExpectedField& e = t.fields[k];
      SCOPED_TRACE(e.name);
      // Fetched by position, not by name, so two swapped fields fail the name comparison.
      Field field = def.Fields().Item(static_cast<int>(k));
      EXPECT_EQ(field.Name(), e.name);
      EXPECT_EQ(field.Type(), e.type);
      if (e.type == 10) {
        EXPECT_EQ(field.Size(), e.size);
      }
      // Masked to the two bits named in the table, so other bits that the engine reports do not
      // matter: with the mask 16 + 1, a value of 18 still compares as 16.
      EXPECT_EQ(field.Attributes() & (kAutoIncrField | kFixedField), e.attributes);
    }
  }
}

TEST_F(TargetSchema, EachTableHasOnePrimaryUniqueIndexOnItsKey) {
  for (const ExpectedTable& t : Expected()) {
    SCOPED_TRACE(t.name);
    TableDef def = db_.TableDefs().Item(t.name);
    // Asserted before Item(0) is fetched; a second index, even a harmless one, fails the test.
    ASSERT_EQ(def.Indexes().Count(), 1);
    Index idx = def.Indexes().Item(0);
    EXPECT_EQ(idx.Name(), t.index);
    EXPECT_TRUE(idx.Primary());
    EXPECT_TRUE(idx.Unique());
    ASSERT_EQ(idx.Fields().Count(), 1);
    EXPECT_EQ(idx.Fields().Item(0).Name(), t.index);
  }
}

// T_Auftraggeber is the side that owns the key and T_Gesamt the side that refers to it. That the
// relation is enforced with attributes 0 shows in RefusesWhatTheSchemaDoesNotAllow, where an order
// naming client 999 is turned away.
TEST_F(TargetSchema, RelationLinksOrdersToClients) {
  ASSERT_EQ(db_.Relations().Count(), 1);
  Relation r = db_.Relations().Item(0);
  EXPECT_EQ(r.Name(), "T_AuftraggeberT_Gesamt");
  EXPECT_EQ(r.Table(), "T_Auftraggeber");
  EXPECT_EQ(r.ForeignTable(), "T_Gesamt");
  EXPECT_EQ(r.Attributes(), 0);
  ASSERT_EQ(r.Fields().Count(), 1);
  EXPECT_EQ(r.Fields().Item(0).Name(), "A_ID");
  EXPECT_EQ(r.Fields().Item(0).ForeignName(), "A_ID");
}

TEST_F(TargetSchema, FieldNamesWithSlashAndUmlautTakeValues) {
  ASSERT_EQ(AddRow("T_Gesamt", {{"M_Name", Value::Text("Slash")},
                                {"Innen/Aussen", Value::Byte(2)},
                                {"L_Schlüssel", Value::Text("beim Hausmeister")}}),
            0);
  // The row is searched by its M_Name because the table may also hold orders that other tests of
  // the suite added. The flag keeps a missing row from passing unnoticed, as the loop would then
  // compare nothing.
  bool found = false;
  for (const auto& row : ReadRows(fixture_->TargetPath(), "T_Gesamt", {"M_Name", "Innen/Aussen", "L_Schlüssel"})) {
    if (row[0] == Value::Text("Slash")) {
      found = true;
      EXPECT_EQ(row[1], Value::Byte(2));
      EXPECT_EQ(row[2], Value::Text("beim Hausmeister"));
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(TargetSchema, RefusesWhatTheSchemaDoesNotAllow) {
  struct Case {
    const char* name;
    std::string table;
    std::vector<std::pair<std::string, Value>> values;
    bool accepted;
  };
  // The order matters: each "again" case is refused only because the case before it stored the
  // same key. The length cases sit at the limits, 7 against 8 characters for a house number and 51
  // against a limit of 50 for a name. The order naming a client needs A_ID 1 to exist from the
  // shared run.
  const std::vector<Case> kCases = {
      {"7-character client house number",
       "T_Auftraggeber",
       {{"A_Name", Value::Text("Sieben")}, {"A_Hausnummer", Value::Text("1234567")}},
       true},
      {"8-character client house number",
       "T_Auftraggeber",
       {{"A_Name", Value::Text("Acht")}, {"A_Hausnummer", Value::Text("12345678")}},
       false},
      {"8-character tenant house number",
       "T_Gesamt",
       {{"M_Name", Value::Text("Acht")}, {"M_Hausnummer", Value::Text("12a-14bc")}},
       false},
      {"51-character name", "T_Auftraggeber", {{"A_Name", Value::Text(std::string(51, 'x'))}}, false},
      {"empty text", "T_Auftraggeber", {{"A_Name", Value::Text("")}}, false},
      {"empty memo", "T_Gesamt", {{"Bemerkung", Value::Text("")}}, false},
      {"order naming no client", "T_Gesamt", {{"M_Name", Value::Text("Waise")}, {"A_ID", Value::Long(999)}}, false},
      {"order naming a client", "T_Gesamt", {{"M_Name", Value::Text("Kunde")}, {"A_ID", Value::Long(1)}}, true},
      {"order without a client", "T_Gesamt", {{"M_Name", Value::Text("Ohne")}}, true},
      {"first time slot", "T_Uhrzeit", {{"Uhrzeit", Value::Text("zz 08:00")}}, true},
      {"same time slot again", "T_Uhrzeit", {{"Uhrzeit", Value::Text("zz 08:00")}}, false},
      {"first version", "T_Version", {{"Version", Value::Text("zz 1")}}, true},
      {"same version again", "T_Version", {{"Version", Value::Text("zz 1")}}, false},
      {"first suggestion", "T_Raruvo", {{"Raruvovorschlag", Value::Text("zz Wanne")}}, true},
      {"same suggestion again", "T_Raruvo", {{"Raruvovorschlag", Value::Text("zz Wanne")}}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int number = AddRow(c.table, c.values);
    if (c.accepted) {
      EXPECT_EQ(number, 0);
    } else {
      // Any error number will do; the case only demands that the row was not written.
      EXPECT_NE(number, 0) << "refused";
    }
  }
  // The refused rows are not there: only the accepted clients beside the two transferred ones.
  std::vector<std::string> names;
  // A null name becomes "<null>", so a client row stored without a name would show up in the
  // comparison.
  for (const auto& row : ReadRows(fixture_->TargetPath(), "T_Auftraggeber", {"A_Name"}))
    names.push_back(row[0].IsNull() ? "<null>" : row[0].AsText());
  // "Acht", the 51-character name and the empty one must be missing, and "Sieben" follows the two
  // transferred clients in stored order. The list is exact, so another test that adds clients to
  // the shared database would break it.
  EXPECT_EQ(names, (std::vector<std::string>{"Anna", "Bernd", "Sieben"}));
}

}  // namespace
}  // namespace dbimport::testing
