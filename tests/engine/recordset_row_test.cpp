// The row a recordset writes between AddNew and Update: what a new row starts with, what a refused
// row leaves behind, values taken without copies, rows read over the row before, field look-up by
// a caller's name text, and a table that gains a field while a recordset on it is open.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "test_files.h"

namespace dbimport {
namespace {

using testing::DefaultWorkspace;
using testing::ErrorOf;
using testing::TempDir;

class RecordsetRowTest : public ::testing::Test {
 protected:
  Database Create() { return DefaultWorkspace().CreateDatabase(dir_.File("neu.dat"), kLangGeneral, kDbVersion30); }
  Database Open() { return DefaultWorkspace().OpenDatabase(dir_.File("neu.dat")); }
  // Every stored row of `table`, field by field.
  static std::vector<std::vector<Value>> Rows(Database& db, const std::string& table) {
    std::vector<std::vector<Value>> rows;
    Recordset rs = db.OpenRecordset(table);
    if (ErrorOf([&] { rs.MoveFirst(); }) != 0) return rows;
    for (; !rs.Eof(); rs.MoveNext()) {
      std::vector<Value> row;
      for (int i = 0; i < rs.Fields().Count(); ++i) row.push_back(rs.Fields().Item(i).GetValue());
      rows.push_back(std::move(row));
    }
    return rows;
  }
  TempDir dir_;
};

// Each row writes some fields and leaves others; a field written in one row and not in the next
// is Null in the next, Yes/No is No.
TEST_F(RecordsetRowTest, FieldsNotWrittenInARowStartEmptyWhateverTheRowBeforeHeld) {
  Database db = Create();
  testing::DefineTable(db, "T",
                       {{"Nr", kTypeLong, 0, kAutoIncrField},
                        {"Name", kTypeText, 50},
                        {"Privat", kTypeBoolean, 0, kFixedField},
                        {"Am", kTypeDate},
                        {"Menge", kTypeByte},
                        {"Text", kTypeMemo}},
                       "Nr");
  Recordset rs = db.OpenRecordset("T");
  struct Row {
    std::vector<std::pair<const char*, Value>> set;
    std::vector<Value> stored;
  };
  const std::string long_text(400, 'L');
  const Row rows[] = {
      {{{"Name", Value::Text("Erste")},
        {"Privat", Value::Boolean(true)},
        {"Am", Value::Date(36526)},
        {"Menge", Value::Byte(3)},
        {"Text", Value::Text(long_text)}},
       {Value::Long(1), Value::Text("Erste"), Value::Boolean(true), Value::Date(36526), Value::Byte(3),
        Value::Text(long_text)}},
      {{{"Menge", Value::Byte(4)}}, {Value::Long(2), Value(), Value::Boolean(false), Value(), Value::Byte(4), Value()}},
      {{{"Privat", Value::Text("ja")}, {"Name", Value::Text("Dritte")}},
       {Value::Long(3), Value::Text("Dritte"), Value::Boolean(true), Value(), Value(), Value()}},
      {{}, {Value::Long(4), Value(), Value::Boolean(false), Value(), Value(), Value()}},
      // Written twice in one row: the second value counts.
      {{{"Name", Value::Text("vorher")}, {"Name", Value::Text("nachher")}, {"Menge", Value::Text("7")}},
       {Value::Long(5), Value::Text("nachher"), Value::Boolean(false), Value(), Value::Byte(7), Value()}},
  };
  for (const Row& row : rows) {
    rs.AddNew();
    for (const auto& [field, value] : row.set) {
      Value moved = value;
      rs.Fields().Item(field).SetValue(std::move(moved));
    }
    // Before the Update the fields read what the row will store.
    for (int i = 0; i < rs.Fields().Count(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(rs.Fields().Item(i).GetValue(), row.stored[static_cast<std::size_t>(i)]);
    }
    rs.Update();
  }
  db.Close();
  db = Open();
  std::vector<std::vector<Value>> expected;
  for (const Row& row : rows) expected.push_back(row.stored);
  EXPECT_EQ(Rows(db, "T"), expected);
}

// A refused Update keeps the row as it was written, so that it can be mended and written; the
// next AddNew starts empty. The refusals come in their order: a key left Null before a duplicate.
TEST_F(RecordsetRowTest, ARefusedRowKeepsItsValuesUntilTheNextAddNew) {
  Database db = Create();
  testing::DefineTable(db, "T", {{"Code", kTypeText, 10}, {"Name", kTypeText, 50}, {"Privat", kTypeBoolean}}, "Code");
  Recordset rs = db.OpenRecordset("T");
  rs.AddNew();
  rs.Fields().Item("Code").SetValue(Value::Text("A"));
  rs.Fields().Item("Name").SetValue(Value::Text("Anna"));
  rs.Update();

  rs.AddNew();
  rs.Fields().Item("Name").SetValue(Value::Text("Berta"));
  rs.Fields().Item("Privat").SetValue(Value::Boolean(true));
  EXPECT_EQ(ErrorOf([&] { rs.Update(); }), kErrNullInIndex);
  rs.Fields().Item("Code").SetValue(Value::Text("a"));  // the same key folded
  EXPECT_EQ(ErrorOf([&] { rs.Update(); }), kErrDuplicateKey);
  EXPECT_EQ(rs.Fields().Item("Name").GetValue(), Value::Text("Berta"));
  // A refused assignment leaves the value before it.
  EXPECT_EQ(ErrorOf([&] { rs.Fields().Item("Name").SetValue(Value::Text(std::string(51, 'x'))); }), kErrFieldTooSmall);
  EXPECT_EQ(ErrorOf([&] { rs.Fields().Item("Name").SetValue(Value::Text("")); }), kErrZeroLengthText);
  EXPECT_EQ(rs.Fields().Item("Name").GetValue(), Value::Text("Berta"));
  rs.Fields().Item("Code").SetValue(Value::Text("B"));
  rs.Update();

  rs.AddNew();
  rs.Fields().Item("Code").SetValue(Value::Text("A"));
  EXPECT_EQ(ErrorOf([&] { rs.Update(); }), kErrDuplicateKey);
  rs.AddNew();  // the refused row is gone, nothing of it carries over
  EXPECT_TRUE(rs.Fields().Item("Code").GetValue().IsNull());
  EXPECT_EQ(rs.Fields().Item("Privat").GetValue(), Value::Boolean(false));
  rs.Fields().Item("Code").SetValue(Value::Text("C"));
  rs.Update();
  EXPECT_EQ(Rows(db, "T"), (std::vector<std::vector<Value>>{
                               {Value::Text("A"), Value::Text("Anna"), Value::Boolean(false)},
                               {Value::Text("B"), Value::Text("Berta"), Value::Boolean(true)},
                               {Value::Text("C"), Value(), Value::Boolean(false)},
                           }));
}

// Texts are bound to the statement without copies: what is stored is the row's own value, even
// when the caller's value is gone or reused before the Update, for short and long texts alike.
TEST_F(RecordsetRowTest, TextsStoredAreTheRowsOwnWhateverTheCallerDoesWithItsValues) {
  Database db = Create();
  testing::DefineTable(db, "T", {{"Kurz", kTypeText, 50}, {"Lang", kTypeMemo}, {"Am", kTypeDate}});
  Recordset rs = db.OpenRecordset("T");
  std::vector<std::vector<Value>> expected;
  for (int i = 0; i < 50; ++i) {
    const std::string n = std::to_string(i);
    rs.AddNew();
    {
      Value shortText = Value::Text("k" + n);
      rs.Fields().Item("Kurz").SetValue(shortText);  // copied in; the caller's value goes away
      Value longText = Value::Text(std::string(100 + i, static_cast<char>('a' + i % 26)) + n);
      rs.Fields().Item("Lang").SetValue(std::move(longText));
      longText = Value::Text("überschrieben " + n);  // the moved-from value reused
    }
    if (i % 3 != 0) rs.Fields().Item("Am").SetValue(Value::Date(36526 + i));
    rs.Update();
    expected.push_back({Value::Text("k" + n), Value::Text(std::string(100 + i, static_cast<char>('a' + i % 26)) + n),
                        i % 3 != 0 ? Value::Date(36526 + i) : Value()});
  }
  EXPECT_EQ(Rows(db, "T"), expected);
}

// Dates are stored as their ISO text, written for each date field of the row in a place of its
// own that lives until the row is written: two dates of one row keep their own texts.
TEST_F(RecordsetRowTest, EachDateOfARowIsStoredAsItsOwnText) {
  Database db = Create();
  testing::DefineTable(db, "T", {{"Von", kTypeDate}, {"Name", kTypeText, 50}, {"Bis", kTypeDate}});
  Recordset rs = db.OpenRecordset("T");
  struct Case {
    double von, bis;
    const char* von_text;
    const char* bis_text;
  };
  const Case cases[] = {
      {36526, 36526.5, "2000-01-01 00:00:00", "2000-01-01 12:00:00"},
      {36526 + 1.5 / 86400, -1.25, "2000-01-01 00:00:01.500", "1899-12-29 06:00:00"},
      {-657434, 2958465, "0100-01-01 00:00:00", "9999-12-31 00:00:00"},
      {0, 0, "1899-12-30 00:00:00", nullptr},  // Bis left empty
  };
  for (const Case& c : cases) {
    rs.AddNew();
    rs.Fields().Item("Von").SetValue(Value::Date(c.von));
    rs.Fields().Item("Name").SetValue(Value::Text("zwischen"));
    if (c.bis_text != nullptr) rs.Fields().Item("Bis").SetValue(Value::Date(c.bis));
    rs.Update();
  }
  db.Close();
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(dir_.File("neu.dat").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT Von, Bis FROM T ORDER BY rowid", -1, &st, nullptr), SQLITE_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.von_text);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_type(st, 0), SQLITE_TEXT);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), c.von_text);
    if (c.bis_text != nullptr)
      EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), c.bis_text);
    else
      EXPECT_EQ(sqlite3_column_type(st, 1), SQLITE_NULL);
  }
  sqlite3_finalize(st);
  sqlite3_close(raw);
}

// A foreign file's texts are read by the type of their column: a date or Yes/No text that reads
// as one becomes one, an amount or decimal its number, anything else stays the text it is; a
// number that a text column's affinity made of a text reads as that text again.
TEST_F(RecordsetRowTest, StoredTextsReadAsTheirColumnsTypeOrAsText) {
  const std::string path = dir_.File("fremd.dat");
  ASSERT_NO_FATAL_FAILURE(testing::WritePlainSqliteFile(
      path,
      "CREATE TABLE T (Am DATETIME, Privat BOOLEAN, Betrag CURRENCY, Genau DECIMAL TEXT,"
      " Kennung GUID TEXT, Name VARCHAR(20), Nummer STRING);"
      "INSERT INTO T VALUES ('2001-12-24 12:00:00', 'ja', 'zwölf', '-12.3400',"
      " '{12345678-ABCD-EF01-2345-6789ABCDEF01}', 'Müller', '12.5');"
      "INSERT INTO T VALUES ('24.12.2001', 'vielleicht', '', 'etwa', 'keine', '', '42');"
      "INSERT INTO T VALUES ('kein Datum mit einem langen Text', 'Falsch', 'x', '1e2', '', 'x', 'x');"));
  Database db = DefaultWorkspace().OpenDatabase(path, false, true);
  EXPECT_EQ(Rows(db, "T"),
            (std::vector<std::vector<Value>>{
                {Value::Date(37249.5), Value::Boolean(true), Value::Text("zwölf"), Value::Decimal("-12.34"),
                 Value::Guid("{12345678-ABCD-EF01-2345-6789ABCDEF01}"), Value::Text("Müller"), Value::Text("12.5")},
                {Value::Date(37249), Value::Text("vielleicht"), Value::Text(""), Value::Text("etwa"),
                 Value::Guid("keine"), Value::Text(""), Value::Text("42")},
                {Value::Text("kein Datum mit einem langen Text"), Value::Boolean(false), Value::Text("x"),
                 Value::Text("1e2"), Value::Guid(""), Value::Text("x"), Value::Text("x")},
            }));
}

// A row read after another goes into the values the one before left: a text kept in a value
// that held a longer text, a Null, a number or a blob before, and the other way round. Each row
// reads as a recordset that never read a row before reads it, and a value taken before a move
// keeps what it was.
TEST_F(RecordsetRowTest, ARowReadOverTheRowBeforeReadsAsItsOwn) {
  const std::string path = dir_.File("fremd.dat");
  ASSERT_NO_FATAL_FAILURE(
      testing::WritePlainSqliteFile(path,
                                    "CREATE TABLE T (Name VARCHAR(60), Kennung GUID TEXT, Am DATETIME, Betrag CURRENCY,"
                                    " Rest BLOB);"
                                    "INSERT INTO T VALUES ('ein langer Name, länger als jeder Puffer im Wert',"
                                    " '{12345678-ABCD-EF01-2345-6789ABCDEF01}', 'kein Datum, ein langer Text',"
                                    " 'zwölf Euro und ein langer Text dazu', 'ein Text in einer Spalte ohne Typ');"
                                    "INSERT INTO T VALUES ('kurz', 'k', '2001-12-24 12:00:00', 12.5, 7);"
                                    "INSERT INTO T VALUES (NULL, NULL, NULL, NULL, NULL);"
                                    "INSERT INTO T VALUES ('', '', 'x', 'x', '');"
                                    "INSERT INTO T VALUES (X'4142', 7, 36526, 3, 2.5);"
                                    "INSERT INTO T VALUES ('wieder ein langer Name nach einem Blob und einer Zahl',"
                                    " '{FEDCBA98-ABCD-EF01-2345-6789ABCDEF01}', 'wieder kein Datum', '1.5', X'00');"
                                    "INSERT INTO T VALUES ('ab', 'cd', 'ef', 'gh', 'ij');"));
  Database db = DefaultWorkspace().OpenDatabase(path, false, true);
  Recordset rs = db.OpenRecordset("T");
  const int fields = rs.Fields().Count();
  std::vector<std::vector<Value>> read, fresh;
  Value first_name;
  rs.MoveFirst();
  for (; !rs.Eof(); rs.MoveNext()) {
    std::vector<Value> row;
    row.reserve(static_cast<std::size_t>(fields));
    for (int i = 0; i < fields; ++i) {
      const Value& ref = rs.Fields().Item(i).ValueRef();
      EXPECT_EQ(ref, rs.Fields().Item(i).GetValue());
      row.push_back(ref);
    }
    if (read.empty()) first_name = rs.Fields().Item("Name").GetValue();
    read.push_back(std::move(row));
    // The same row read by a recordset that has read nothing before.
    Recordset once = db.OpenRecordset("T");
    once.SetBookmark(rs.Bookmark());
    std::vector<Value> own;
    own.reserve(static_cast<std::size_t>(fields));
    for (int i = 0; i < fields; ++i) own.push_back(once.Fields().Item(i).GetValue());
    fresh.push_back(std::move(own));
  }
  EXPECT_EQ(read, fresh);
  EXPECT_EQ(first_name, Value::Text("ein langer Name, länger als jeder Puffer im Wert"));
  ASSERT_EQ(read.size(), 7u);
  const std::vector<std::vector<Value>> expected{
      {Value::Text("ein langer Name, länger als jeder Puffer im Wert"),
       Value::Guid("{12345678-ABCD-EF01-2345-6789ABCDEF01}"), Value::Text("kein Datum, ein langer Text"),
       Value::Text("zwölf Euro und ein langer Text dazu"), Value::Text("ein Text in einer Spalte ohne Typ")},
      {Value::Text("kurz"), Value::Guid("k"), Value::Date(37249.5), read[1][3], read[1][4]},
      {Value(), Value(), Value(), Value(), Value()},
      {Value::Text(""), Value::Guid(""), Value::Text("x"), Value::Text("x"), Value::Text("")},
      {Value::Binary({0x41, 0x42}), Value::Guid("7"), Value::Date(36526), read[4][3], read[4][4]},
      {Value::Text("wieder ein langer Name nach einem Blob und einer Zahl"),
       Value::Guid("{FEDCBA98-ABCD-EF01-2345-6789ABCDEF01}"), Value::Text("wieder kein Datum"), read[5][3],
       Value::Binary({0x00})},
      {Value::Text("ab"), Value::Guid("cd"), Value::Text("ef"), Value::Text("gh"), Value::Text("ij")},
  };
  EXPECT_EQ(read, expected);
  // The numbers read as numbers, not as the texts the values held before.
  for (const auto& [row, field] : {std::pair{1, 3}, {1, 4}, {4, 3}, {4, 4}, {5, 3}}) {
    SCOPED_TRACE(std::to_string(row) + "," + std::to_string(field));
    EXPECT_TRUE(read[static_cast<std::size_t>(row)][static_cast<std::size_t>(field)].IsNumeric());
  }
}

// An assignment from another field's value where it is held: from a row read of another
// recordset, from the row being written (also into a field appended since AddNew, which makes
// the row longer), into slots that held longer texts, Nulls or numbers in the row before.
TEST_F(RecordsetRowTest, AValueAssignedFromWhereAnotherFieldHoldsIt) {
  Database db = Create();
  testing::DefineTable(db, "T", {{"Nr", kTypeLong, 0, kAutoIncrField}, {"Name", kTypeText, 60}, {"Ort", kTypeText, 60}},
                       "Nr");
  Recordset rs = db.OpenRecordset("T");
  const std::string long_name = "ein Name, der länger ist als jeder Puffer in einem Wert";
  rs.AddNew();
  rs.Fields().Item("Name").SetValue(Value::Text(long_name));
  rs.Fields().Item("Ort").SetValue(rs.Fields().Item("Name").ValueRef());  // from the row being written
  rs.Update();
  rs.AddNew();
  rs.Fields().Item("Name").SetValue(Value::Text("kurz"));  // a slot that held a longer text
  rs.Fields().Item("Ort").SetValue(Value::Long(42));       // converted: a number into a text field
  rs.Update();

  // A field appended since AddNew: the assignment makes the new row longer, and the value it
  // takes lies in that row.
  Recordset reader = db.OpenRecordset("T");
  reader.MoveFirst();
  rs.AddNew();
  rs.Fields().Item("Name").SetValue(reader.Fields().Item("Name").ValueRef());  // from another recordset's row
  TableDef t = db.TableDefs().Item("T");
  Field extra = t.CreateField("Zusatz", kTypeMemo);
  t.Fields().Append(extra);
  rs.Fields().Item("Zusatz").SetValue(rs.Fields().Item("Name").ValueRef());
  rs.Update();
  rs.AddNew();
  rs.Fields().Item("Zusatz").SetValue(Value::Text("z"));
  rs.Update();
  db.Close();
  db = Open();
  EXPECT_EQ(Rows(db, "T"), (std::vector<std::vector<Value>>{
                               {Value::Long(1), Value::Text(long_name), Value::Text(long_name), Value()},
                               {Value::Long(2), Value::Text("kurz"), Value::Text("42"), Value()},
                               {Value::Long(3), Value::Text(long_name), Value(), Value::Text(long_name)},
                               {Value::Long(4), Value(), Value(), Value::Text("z")},
                           }));
}

// Names are remembered by the address of the caller's text; a text changed in place names
// whatever it names now.
TEST_F(RecordsetRowTest, ANameTextChangedAtTheSameAddressNamesItsNewField) {
  Database db = Create();
  testing::DefineTable(db, "T", {{"Name", kTypeText, 50}, {"Ort", kTypeText, 50}, {"Ortsteil", kTypeText, 50}});
  Recordset rs = db.OpenRecordset("T");
  rs.AddNew();
  char name[16];
  struct Step {
    const char* text;
    const char* field;  // nullptr: 3265
  };
  const Step steps[] = {
      {"Name", "Name"}, {"Ort", "Ort"},         {"Ortsteil", "Ortsteil"}, {"ORT", "Ort"},   {"ortsteil", "Ortsteil"},
      {"Ort", "Ort"},   {"Ortsteile", nullptr}, {"Nam", nullptr},         {"Name", "Name"}, {"", nullptr},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text);
    std::strcpy(name, s.text);
    const char* as_pointer = name;
    const std::string_view as_view(name, std::strlen(name));
    if (s.field == nullptr) {
      EXPECT_EQ(ErrorOf([&] { rs.Fields().Item(as_pointer); }), kErrItemNotFound);
      EXPECT_EQ(ErrorOf([&] { rs.Fields().Item(as_view); }), kErrItemNotFound);
    } else {
      EXPECT_EQ(rs.Fields().Item(as_pointer).Name(), s.field);
      EXPECT_EQ(rs.Fields().Item(as_view).Name(), s.field);
    }
  }
  // A view of a part of a text: only the part counts.
  std::strcpy(name, "Ortsteil");
  EXPECT_EQ(rs.Fields().Item(std::string_view(name, 3)).Name(), "Ort");
  EXPECT_EQ(rs.Fields().Item(static_cast<const char*>(name)).Name(), "Ortsteil");
  EXPECT_EQ(rs.Fields().Item(std::string_view(name, 3)).Name(), "Ort");
}

// A field appended while a recordset is open: the recordset finds it, the row being written gets
// it, and a row read before it was there reads it as Null.
TEST_F(RecordsetRowTest, ARecordsetWhoseTableGainsAFieldWritesAndReadsIt) {
  Database db = Create();
  testing::DefineTable(db, "T", {{"Nr", kTypeLong, 0, kAutoIncrField}, {"Name", kTypeText, 50}}, "Nr");
  Recordset rs = db.OpenRecordset("T");
  rs.AddNew();
  rs.Fields().Item("Name").SetValue(Value::Text("vorher"));
  rs.Update();
  rs.MoveFirst();
  EXPECT_EQ(ErrorOf([&] { rs.Fields().Item("Privat"); }), kErrItemNotFound);

  TableDef t = db.TableDefs().Item("T");
  Field privat = t.CreateField("Privat", kTypeBoolean);
  t.Fields().Append(privat);
  Field menge = t.CreateField("Menge", kTypeLong);
  t.Fields().Append(menge);
  EXPECT_TRUE(rs.Fields().Item("Menge").GetValue().IsNull());  // the row read before

  rs.AddNew();
  rs.Fields().Item("Name").SetValue(Value::Text("nachher"));
  rs.Fields().Item("Menge").SetValue(Value::Long(5));
  rs.Update();
  rs.AddNew();
  rs.Fields().Item("Name").SetValue(Value::Text("ohne"));
  // Begun before the next field comes: the row takes it too.
  Field ort = t.CreateField("Ort", kTypeText);
  t.Fields().Append(ort);
  EXPECT_TRUE(rs.Fields().Item("Ort").GetValue().IsNull());
  rs.Fields().Item("Ort").SetValue(Value::Text("Berlin"));
  rs.Update();
  rs.AddNew();
  rs.Update();
  db.Close();
  db = Open();
  EXPECT_EQ(Rows(db, "T"),
            (std::vector<std::vector<Value>>{
                {Value::Long(1), Value::Text("vorher"), Value(), Value(), Value()},
                {Value::Long(2), Value::Text("nachher"), Value::Boolean(false), Value::Long(5), Value()},
                {Value::Long(3), Value::Text("ohne"), Value::Boolean(false), Value(), Value::Text("Berlin")},
                {Value::Long(4), Value(), Value::Boolean(false), Value(), Value()},
            }));
}

}  // namespace
}  // namespace dbimport
