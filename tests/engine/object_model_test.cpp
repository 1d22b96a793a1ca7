// The object model as the run uses it: databases, table definitions with fields and indexes, the
// relation, recordsets, collections and the lifetime of the objects.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

#include "engine/conversion_rules.h"
#include "engine/engine.h"
#include "old_database.h"
#include "test_files.h"

namespace dbimport {
namespace {

using testing::DefaultWorkspace;
using testing::ErrorOf;
using testing::TempDir;

// Fixture for the tests below. GoogleTest builds a new fixture object for each test, so a test
// starts with its own dir_ and chooses its files by bare name. Create and Open share the default
// name "neu.dat", which makes a plain Open() after Create() a reopening of the same file.
class ObjectModelTest : public ::testing::Test {
 protected:
  // Raises kErrDatabaseExists when the name is taken in dir_, so a test that needs two new files
  // passes a second name, as "zwei.dat" below.
  Database Create(const std::string& name = "neu.dat") {
    return DefaultWorkspace().CreateDatabase(dir_.File(name), kLangGeneral, kDbVersion30);
  }
  // Shared by default, so it also succeeds while another shared handle of the test still holds the
  // file; several tests rely on that to get a second database object on one file.
  Database Open(const std::string& name = "neu.dat", bool exclusive = false) {
    return DefaultWorkspace().OpenDatabase(dir_.File(name), exclusive);
  }
  // Adds a client row and returns its key.
  static std::int32_t AddClient(Recordset& rs, const std::string& name) {
    rs.AddNew();
    // Read between AddNew and Update: the engine hands out the automatic key with AddNew, so it is
    // known before the row is stored.
    const auto key = static_cast<std::int32_t>(rs.Fields().Item("A_ID").GetValue().AsInt());
    rs.Fields().Item("A_Name").SetValue(Value::Text(name));
    rs.Update(kUpdateRegular, false);
    return key;
  }
  // Walks the table from its first record and returns one text per row in scan order. It moves the
  // recordset it is given: afterwards the cursor stands past the last row, so a caller that wants
  // a current record has to move again.
  static std::vector<std::string> Names(Recordset& rs, const std::string& field) {
    std::vector<std::string> out;
    // MoveFirst raises kErrNoCurrentRecord on an empty table; that is the ordinary result "no
    // names" here, not a failure.
    if (ErrorOf([&] { rs.MoveFirst(); }) == kErrNoCurrentRecord) return out;
    for (; !rs.Eof(); rs.MoveNext()) {
      const Value v = rs.Fields().Item(field).GetValue();
      // A Null becomes a visible marker, so a row without a value still takes its place in the
      // compared list.
      out.push_back(v.IsNull() ? "<null>" : v.AsText());
    }
    return out;
  }
  // Member of the fixture, so it outlives the database handles that are locals of a test body;
  // those are destroyed first.
  TempDir dir_;
};

// Two handles fetched separately must stand for one workspace. The proof is indirect: a database
// made through one becomes invalid when the other is closed.
TEST_F(ObjectModelTest, WorkspaceZeroIsAlwaysTheSameAndOthersAreAbsent) {
  Workspace a = DBEngine::Instance().Workspaces().Item(0);
  Workspace b = DBEngine::Instance().Workspaces().Item(0);
  Database db = a.CreateDatabase(dir_.File("x.dat"), kLangGeneral);
  b.Close();  // closes what was created through a, as it is the same workspace
  EXPECT_EQ(ErrorOf([&] { db.TableDefs().Count(); }), kErrObjectInvalid);
  // Index 1 is just past the single workspace and -1 lies before it; both give the ordinary
  // collection error.
  EXPECT_EQ(ErrorOf([] { DBEngine::Instance().Workspaces().Item(1); }), kErrItemNotFound);
  EXPECT_EQ(ErrorOf([] { DBEngine::Instance().Workspaces().Item(-1); }), kErrItemNotFound);
}

// Creation must not overwrite anything. The refusal depends on the file being there, not on its
// being a database: a file holding just "x" is refused too and keeps its content. A missing
// directory has a code of its own.
TEST_F(ObjectModelTest, CreateDatabaseRefusesAnExistingFile) {
  // Closed at once, so the refusal that follows comes from the existing file and not from a handle
  // still holding it.
  Create().Close();
  EXPECT_EQ(ErrorOf([&] { Create(); }), kErrDatabaseExists);
  testing::WriteFile(dir_.File("other.dat"), "x");
  EXPECT_EQ(ErrorOf([&] { Create("other.dat"); }), kErrDatabaseExists);
  EXPECT_EQ(testing::ReadFile(dir_.File("other.dat")), "x");
  EXPECT_EQ(ErrorOf([&] { Create("missing-dir/x.dat"); }), kErrInvalidPath);
}

// Defines two tables, closes, and reads the definitions back from the reopened file. Fields are
// addressed by position on purpose: a lost or reordered column shifts the numbers and fails the
// name checks, which a lookup by name would not notice.
TEST_F(ObjectModelTest, SchemaSurvivesReopenWithFieldOrderTypesSizesAndIndexes) {
  {
    Database db = Create();
    testing::DefineClientTable(db);
    testing::DefineOrderTable(db);
    db.Close();
  }
  Database db = Open();
  ASSERT_EQ(db.TableDefs().Count(), 2);
  TableDef orders = db.TableDefs().Item("T_Gesamt");
  ASSERT_EQ(orders.Fields().Count(), 21);
  EXPECT_EQ(orders.Fields().Item(0).Name(), "G_ID");
  // Compared for equality, so a further attribute bit on the key field would fail the test as
  // well. The yes/no field at position 13 is checked in the same way against kFixedField.
  EXPECT_EQ(orders.Fields().Item(0).Attributes(), kAutoIncrField);
  EXPECT_EQ(orders.Fields().Item(6).Name(), "Innen/Aussen");
  EXPECT_EQ(orders.Fields().Item(6).Type(), kTypeByte);
  EXPECT_EQ(orders.Fields().Item(8).Type(), kTypeMemo);
  EXPECT_EQ(orders.Fields().Item(9).Type(), kTypeDate);
  EXPECT_EQ(orders.Fields().Item(13).Type(), kTypeBoolean);
  EXPECT_EQ(orders.Fields().Item(13).Attributes(), kFixedField);
  EXPECT_EQ(orders.Fields().Item(16).Name(), "L_Schlüssel");
  EXPECT_EQ(orders.Fields().Item(4).Size(), 7);
  EXPECT_EQ(orders.Fields().Item(20).Name(), "A_ID");
  EXPECT_EQ(orders.Fields().Item(20).Type(), kTypeLong);
  ASSERT_EQ(orders.Indexes().Count(), 1);
  Index idx = orders.Indexes().Item("g_id");
  EXPECT_TRUE(idx.Primary());
  EXPECT_TRUE(idx.Unique());
  EXPECT_EQ(idx.Fields().Item(0).Name(), "G_ID");
}

// Lookup by name ignores case but returns the name as it was defined. The umlaut cases need
// folding beyond ASCII: "L_SCHLÜSSEL" must find "L_Schlüssel", while the spelling "L_Schluessel"
// is a different name and stays absent.
TEST_F(ObjectModelTest, CollectionsMatchNamesWithoutCaseUmlautsIncluded) {
  Database db = Create();
  testing::DefineOrderTable(db);
  TableDef t = db.TableDefs().Item("t_gesamt");
  EXPECT_EQ(t.Name(), "T_Gesamt");
  EXPECT_EQ(t.Fields().Item("L_SCHLÜSSEL").Name(), "L_Schlüssel");
  EXPECT_EQ(t.Fields().Item("l_schlüssel").Name(), "L_Schlüssel");
  EXPECT_EQ(t.Fields().Item("leerwohnung").Name(), "LeerWohnung");
  EXPECT_EQ(t.Fields().Item("innen/aussen").Name(), "Innen/Aussen");
  Recordset rs = db.OpenRecordset("T_GESAMT");
  EXPECT_EQ(rs.Fields().Item("L_SCHLÜSSEL").Name(), "L_Schlüssel");
  EXPECT_EQ(rs.Fields().Count(), 21);
  EXPECT_EQ(rs.Fields().Item(20).Name(), "A_ID");
  // Absent items.
  const std::vector<std::function<void()>> absent = {
      [&] { db.TableDefs().Item("T_Nichts"); },
      [&] { db.TableDefs().Item(5); },
      [&] { t.Fields().Item("L_Schluessel"); },
      [&] { t.Fields().Item(21); },
      [&] { t.Fields().Item(-1); },
      [&] { t.Indexes().Item("A_ID"); },
      [&] { db.Relations().Item("x"); },
      [&] { rs.Fields().Item("ID"); },
      [&] { rs.Fields().Item(21); },
  };
  // The trace gives the position in the list, as the lambdas have no other label. With 21 fields
  // the valid positions are 0 to 20, so 21 tests the first one past the end, for the definition
  // and for the recordset.
  for (std::size_t i = 0; i < absent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ErrorOf(absent[i]), kErrItemNotFound);
  }
  // Opening a recordset on an unknown table reports kErrTableNotFound, whereas looking the same
  // name up in TableDefs gives kErrItemNotFound. Callers that tell the two apart depend on this.
  EXPECT_EQ(ErrorOf([&] { db.OpenRecordset("T_Nichts"); }), kErrTableNotFound);
}

// Definitions are built in memory first and checked when they are appended, so the refusals are
// expected from Append and not from the Create calls. A refused definition must leave the database
// as it was.
TEST_F(ObjectModelTest, DefinitionErrors) {
  Database db = Create();
  testing::DefineClientTable(db);
  // The same table name in another case.
  TableDef again = db.CreateTableDef("t_auftraggeber");
  // The field is there so that the clash of names is what gets refused; a table without fields
  // would give kErrTooFewFields.
  again.Fields().Append(again.CreateField("X", kTypeLong));
  EXPECT_EQ(ErrorOf([&] { db.TableDefs().Append(again); }), kErrTableExists);
  // A field twice.
  TableDef t = db.CreateTableDef("T_Neu");
  t.Fields().Append(t.CreateField("Feld", kTypeLong));
  // Refused by the definition's own field collection, before the table itself is offered to the
  // database. The differing type does not matter, the name alone decides.
  EXPECT_EQ(ErrorOf([&] { t.Fields().Append(t.CreateField("FELD", kTypeText)); }), kErrFieldDefinedTwice);
  // A table without fields, and names the engine does not take.
  TableDef empty = db.CreateTableDef("T_Leer");
  EXPECT_EQ(ErrorOf([&] { db.TableDefs().Append(empty); }), kErrTooFewFields);
  // The first name is built with an explicit length of 3, because a std::string made from the bare
  // literal would end at the NUL and become the valid name "a". The others are an empty name, one
  // the engine refuses although it is plain ASCII, one with a control character, and one whose
  // bytes are not valid UTF-8.
  for (const std::string& bad : {std::string("a\0b", 3), std::string(""), std::string("_dbimport_fields"),
                                 std::string("x\x01"), std::string("\xff\xfe")}) {
    // CreateTableDef accepts even these names; the check comes with the Append below.
    TableDef b = db.CreateTableDef(bad);
    b.Fields().Append(b.CreateField("F", kTypeLong));
    EXPECT_EQ(ErrorOf([&] { db.TableDefs().Append(b); }), kErrInvalidName);
  }
  // Just the client table is left, so none of the refused definitions was stored in part.
  EXPECT_EQ(db.TableDefs().Count(), 1);
  // A second primary index, an index twice, an index on a missing field.
  TableDef clients = db.TableDefs().Item("T_Auftraggeber");
  // DefineClientTable has already given the table a primary key. The new index has a fresh name
  // and an existing field, which leaves the second primary flag as the reason for refusal.
  Index second = clients.CreateIndex("A_Name");
  second.SetPrimary(true);
  second.Fields().Append(second.CreateField("A_Name"));
  EXPECT_EQ(ErrorOf([&] { clients.Indexes().Append(second); }), kErrPrimaryKeyExists);
  // Index names clash without regard to case, although this index covers another field than the
  // one already there.
  Index dup = clients.CreateIndex("a_id");
  dup.Fields().Append(dup.CreateField("A_Name"));
  EXPECT_EQ(ErrorOf([&] { clients.Indexes().Append(dup); }), kErrIndexExists);
  Index missing = clients.CreateIndex("X");
  // An index field is just a name until the index is appended; that is when it is looked up in the
  // table and found missing.
  missing.Fields().Append(missing.CreateField("Nichts"));
  EXPECT_EQ(ErrorOf([&] { clients.Indexes().Append(missing); }), kErrItemNotFound);
}

// Table and column names that would break or change an SQL statement if they were pasted in
// unquoted: quotes, brackets, a statement separator, and names SQLite itself gives a meaning. They
// must work for defining, writing, reopening and reading alike.
TEST_F(ObjectModelTest, OddNamesAreQuotedNotInterpreted) {
  Database db = Create();
  const std::vector<std::string> names = {"Innen/Aussen", "L_Schlüssel", "a\"b",  "[x]", "drop table y; --",
                                          "sp ace",       "'quote'",     "rowid", "OID"};
  std::vector<testing::FieldSpec> fields;
  fields.reserve(names.size());
  for (const auto& n : names) fields.push_back({n, kTypeText, 20});
  // The last argument makes the column a"b the key, so the quoting is exercised in the index too.
  testing::DefineTable(db, "T \"seltsam\" [1]", fields, "a\"b");
  Recordset rs = db.OpenRecordset("t \"SELTSAM\" [1]");
  // SQLite lets a declared column named rowid hide its built-in row number. A scan sorted by that
  // name would give "1" before "9"; the expected order is that of writing, "9" first.
  for (const char* row : {"9", "1"}) {  // stored order, not the order of a column named rowid
    rs.AddNew();
    for (const auto& n : names) rs.Fields().Item(n).SetValue(Value::Text(n == "rowid" ? row : "v " + n));
    // The key column needs a different value in the second row. Without this line both rows would
    // hold the same text there and the second Update would fail as a duplicate.
    if (std::string(row) == "1") rs.Fields().Item("a\"b").SetValue(Value::Text("zweite"));
    rs.Update();
  }
  db.Close();
  Database again = Open();
  Recordset r2 = again.OpenRecordset("T \"seltsam\" [1]");
  for (const auto& n : names) {
    SCOPED_TRACE(n);
    // Read without a MoveFirst: a recordset opened on a table with rows already stands on the
    // first one.
    EXPECT_EQ(r2.Fields().Item(n).GetValue(), Value::Text(n == "rowid" ? "9" : "v " + n));
  }
  r2.MoveNext();
  EXPECT_EQ(r2.Fields().Item("rowid").GetValue(), Value::Text("1"));
  r2.MoveNext();
  EXPECT_TRUE(r2.Eof());
}

// The names are stored out of alphabetical order, so a scan that sorted them would be noticed. The
// test then checks that open recordsets and table definitions follow rows added elsewhere instead
// of keeping the state they were opened with.
TEST_F(ObjectModelTest, RecordsetsKeepStoredOrderAndSeeAddedRows) {
  Database db = Create();
  testing::DefineClientTable(db);
  Recordset rs = db.OpenRecordset("T_Auftraggeber");
  // On an empty table both ends are reported at once and there is no current record, so moving to
  // the first row and reading a field raise the same error.
  EXPECT_TRUE(rs.Bof());
  EXPECT_TRUE(rs.Eof());
  EXPECT_EQ(ErrorOf([&] { rs.MoveFirst(); }), kErrNoCurrentRecord);
  EXPECT_EQ(ErrorOf([&] { rs.Fields().Item("A_Name").GetValue(); }), kErrNoCurrentRecord);
  for (const char* n : {"Zeta", "Alpha", "Mitte"}) AddClient(rs, n);
  EXPECT_EQ(Names(rs, "A_Name"), (std::vector<std::string>{"Zeta", "Alpha", "Mitte"}));
  // Past the end.
  EXPECT_TRUE(rs.Eof());
  // Names has left the cursor past the last row. Reaching that position is allowed, a further step
  // from it is an error.
  EXPECT_EQ(ErrorOf([&] { rs.MoveNext(); }), kErrNoCurrentRecord);
  // A second recordset and a row added through it.
  Recordset other = db.OpenRecordset("T_Auftraggeber");
  EXPECT_FALSE(other.Bof());
  EXPECT_EQ(other.Fields().Item("A_Name").GetValue(), Value::Text("Zeta"));
  TableDef t = db.TableDefs().Item("T_Auftraggeber");
  EXPECT_EQ(t.RecordCount(), 3);
  AddClient(other, "Neu");
  // rs was opened before this row existed and is not reopened; going back to the first record is
  // enough to see it.
  EXPECT_EQ(Names(rs, "A_Name"), (std::vector<std::string>{"Zeta", "Alpha", "Mitte", "Neu"}));
  EXPECT_EQ(t.RecordCount(), 4);
  // Rows written through another database object on the same file count too.
  Database second = DefaultWorkspace().OpenDatabase(dir_.File("neu.dat"));
  Recordset third = second.OpenRecordset("T_Auftraggeber");
  AddClient(third, "Dritte");
  // Three rows at first, "Neu" through the second recordset and "Dritte" through the second
  // database make five. The second database is still open here, so the count must not depend on
  // its closing.
  EXPECT_EQ(t.RecordCount(), 5);
  EXPECT_EQ(second.TableDefs().Item("T_Auftraggeber").RecordCount(), 5);
}

// A database that has only read keeps its reads in one transaction; writes through another
// database of the process on the same file, and then through the reader itself, still go
// through at once, and the reader's count, first row and scans follow them.
TEST_F(ObjectModelTest, ReadingDatabaseFollowsWritesOfTheProcessOnTheSameFile) {
  {
    Database db = Create();
    testing::DefineClientTable(db);
    Recordset rs = db.OpenRecordset("T_Auftraggeber");
    AddClient(rs, "Erste");
    db.Close();
  }
  Database reader = Open();
  TableDef t = reader.TableDefs().Item("T_Auftraggeber");
  Recordset scan = reader.OpenRecordset("T_Auftraggeber");
  // These reads matter for what follows: they put the reader into its long read transaction before
  // the writer appears.
  EXPECT_EQ(t.RecordCount(), 1);
  EXPECT_EQ(Names(scan, "A_Name"), std::vector<std::string>{"Erste"});

  Database writer = Open();
  Recordset add = writer.OpenRecordset("T_Auftraggeber");
  AddClient(add, "Zweite");
  // Checked while the writer is still open, so the new row is visible to the reader before the
  // writer's Close commits it.
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(Names(scan, "A_Name"), (std::vector<std::string>{"Erste", "Zweite"}));
  // Close is timed because a commit blocked by the reader would show as a wait and not necessarily
  // as an error. The steady clock keeps changes of the system time out of the measurement.
  const auto start = std::chrono::steady_clock::now();
  writer.Close();  // its commit does not wait for the reader
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(t.RecordCount(), 2);

  reader.Close();
  // A database that has read writes itself.
  Database both = Open();
  Recordset rs = both.OpenRecordset("T_Auftraggeber");
  // The read comes first on purpose, so that the write after it has to start on a database that is
  // already reading.
  EXPECT_EQ(Names(rs, "A_Name"), (std::vector<std::string>{"Erste", "Zweite"}));
  AddClient(rs, "Dritte");
  EXPECT_EQ(both.TableDefs().Item("T_Auftraggeber").RecordCount(), 3);
  both.Close();
  // Opened once more to show that the rows of both writers reached the file in the order of
  // writing.
  Database again = Open();
  EXPECT_EQ(again.TableDefs().Item("T_Auftraggeber").RecordCount(), 3);
  Recordset check = again.OpenRecordset("T_Auftraggeber");
  EXPECT_EQ(Names(check, "A_Name"), (std::vector<std::string>{"Erste", "Zweite", "Dritte"}));
}

// A scan that is half-way when rows are added, through the same database or another one of the
// process on the same file, goes on with the next row and finds the new rows at the end.
TEST_F(ObjectModelTest, ScanHalfWayGoesOnAfterRowsAreAdded) {
  {
    Database db = Create();
    testing::DefineClientTable(db);
    Recordset rs = db.OpenRecordset("T_Auftraggeber");
    for (const char* n : {"a", "b", "c", "d"}) AddClient(rs, n);
    db.Close();
  }
  Database reader = Open();
  Recordset scan = reader.OpenRecordset("T_Auftraggeber");
  std::vector<std::string> seen;
  // Two rows are read before anything is written, which leaves the scan standing on "b".
  scan.MoveFirst();
  seen.push_back(scan.Fields().Item("A_Name").GetValue().AsText());
  scan.MoveNext();
  seen.push_back(scan.Fields().Item("A_Name").GetValue().AsText());
  {
    Database writer = Open();
    Recordset add = writer.OpenRecordset("T_Auftraggeber");
    AddClient(add, "e");
    writer.Close();
  }
  // The loop starts with MoveNext because "b" has been collected already. A scan that restarted
  // after the write would repeat "a" or "b", one that worked on an old snapshot would miss "e";
  // the single comparison below catches both.
  for (scan.MoveNext(); !scan.Eof(); scan.MoveNext()) seen.push_back(scan.Fields().Item("A_Name").GetValue().AsText());
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  reader.Close();
  // Through a second recordset of the same database, while the first is half-way.
  Database both = Open();
  Recordset first = both.OpenRecordset("T_Auftraggeber");
  Recordset other = both.OpenRecordset("T_Auftraggeber");
  // After these two moves the cursor is on "b", and the loop begins with another step. That is why
  // the expected list starts at "c"; "e" is there because the first half stored it and "f" comes
  // from the other recordset.
  first.MoveFirst();
  first.MoveNext();
  AddClient(other, "f");
  seen.clear();
  for (first.MoveNext(); !first.Eof(); first.MoveNext())
    seen.push_back(first.Fields().Item("A_Name").GetValue().AsText());
  EXPECT_EQ(seen, (std::vector<std::string>{"c", "d", "e", "f"}));
}

// MoveFirst and RecordCount asked again and again give what a fresh read gives, also for an
// empty table that gets its first row and after rows stored through another recordset.
TEST_F(ObjectModelTest, RepeatedMoveFirstAndCountFollowTheRowsAdded) {
  Database db = Create();
  testing::DefineClientTable(db);
  Recordset a = db.OpenRecordset("T_Auftraggeber");
  Recordset b = db.OpenRecordset("T_Auftraggeber");
  TableDef t = db.TableDefs().Item("T_Auftraggeber");
  // Asked twice, as the second call could be answered from a remembered result. The empty result
  // and the count of 0 must both give way once b stores the first row.
  EXPECT_EQ(ErrorOf([&] { a.MoveFirst(); }), kErrNoCurrentRecord);
  EXPECT_EQ(ErrorOf([&] { a.MoveFirst(); }), kErrNoCurrentRecord);
  EXPECT_EQ(t.RecordCount(), 0);
  AddClient(b, "Erste");
  a.MoveFirst();
  EXPECT_EQ(a.Fields().Item("A_Name").GetValue(), Value::Text("Erste"));
  AddClient(b, "Zweite");
  // Each round goes back to the first row after having left it, so a remembered first row has to
  // restore the position too: MoveNext must lead to "Zweite" every time.
  for (int k = 0; k < 3; ++k) {
    a.MoveFirst();
    EXPECT_EQ(a.Fields().Item("A_Name").GetValue(), Value::Text("Erste"));
    EXPECT_FALSE(a.Bof());
    a.MoveNext();
    EXPECT_EQ(a.Fields().Item("A_Name").GetValue(), Value::Text("Zweite"));
    EXPECT_EQ(t.RecordCount(), 2);
  }
}

// A bookmark is a plain number that names a record. It is taken from the current record, so an
// empty table has none to give.
TEST_F(ObjectModelTest, BookmarkReturnsToARecordAndTheScanGoesOnFromThere) {
  Database db = Create();
  testing::DefineClientTable(db);
  Recordset rs = db.OpenRecordset("T_Auftraggeber");
  EXPECT_EQ(ErrorOf([&] { rs.Bookmark(); }), kErrNoCurrentRecord);
  for (const char* n : {"Erste", "Zweite", "Dritte"}) AddClient(rs, n);
  rs.MoveFirst();
  rs.MoveNext();
  const std::int64_t second = rs.Bookmark();
  // From the second row to the third and then past the end, so that SetBookmark has to bring the
  // recordset back out of the Eof state.
  rs.MoveNext();
  rs.MoveNext();
  ASSERT_TRUE(rs.Eof());
  rs.SetBookmark(second);
  EXPECT_FALSE(rs.Eof());
  EXPECT_FALSE(rs.Bof());
  EXPECT_EQ(rs.Fields().Item("A_Name").GetValue(), Value::Text("Zweite"));
  rs.MoveNext();
  EXPECT_EQ(rs.Fields().Item("A_Name").GetValue(), Value::Text("Dritte"));
  // A bookmark that names no record leaves the current one as it was.
  EXPECT_EQ(ErrorOf([&] { rs.SetBookmark(second + 1000); }), kErrInvalidBookmark);
  EXPECT_EQ(rs.Fields().Item("A_Name").GetValue(), Value::Text("Dritte"));
}

// Keys are used up by AddNew, not by Update. Traced through the test: 1 is stored, 2 is discarded
// by the next AddNew, 3 is stored, 4 is pending when the database closes, and the first key after
// reopening is 5. Taking the highest stored key plus one would give 4 there, so the counter has to
// be kept in the file apart from the rows.
TEST_F(ObjectModelTest, AddNewGivesTheKeyAtOnceAndDiscardedKeysAreNotReused) {
  {
    Database db = Create();
    testing::DefineClientTable(db);
    Recordset rs = db.OpenRecordset("T_Auftraggeber");
    EXPECT_EQ(AddClient(rs, "a"), 1);
    rs.AddNew();
    EXPECT_EQ(rs.Fields().Item("A_ID").GetValue(), Value::Long(2));
    rs.Fields().Item("A_Name").SetValue(Value::Text("verworfen"));
    // Between AddNew and Update the new row is what the fields read.
    EXPECT_EQ(rs.Fields().Item("A_Name").GetValue(), Value::Text("verworfen"));
    // A field that has not been set in the new row reads as Null, and the values of a discarded
    // row do not carry over into the next one.
    EXPECT_TRUE(rs.Fields().Item("A_Wohnort").GetValue().IsNull());
    rs.AddNew();  // discards key 2
    EXPECT_EQ(rs.Fields().Item("A_ID").GetValue(), Value::Long(3));
    EXPECT_TRUE(rs.Fields().Item("A_Name").GetValue().IsNull());
    rs.Fields().Item("A_Name").SetValue(Value::Text("b"));
    rs.Update();
    rs.AddNew();  // key 4, never written
    // The automatic key cannot be assigned, not even in a row that has just been started.
    EXPECT_EQ(ErrorOf([&] { rs.Fields().Item("A_ID").SetValue(Value::Long(99)); }), kErrFieldNotUpdatable);
    db.Close();
  }
  Database db = Open();
  // Two rows, with the keys 1 and 3: closing drops the unfinished row without storing it.
  EXPECT_EQ(db.TableDefs().Item("T_Auftraggeber").RecordCount(), 2);
  Recordset rs = db.OpenRecordset("T_Auftraggeber");
  EXPECT_EQ(rs.Fields().Item("A_ID").GetValue(), Value::Long(1));
  rs.MoveNext();
  EXPECT_EQ(rs.Fields().Item("A_ID").GetValue(), Value::Long(3));
  EXPECT_EQ(AddClient(rs, "c"), 5);  // 4 was handed out before the close
}

// Shows where a bad value is caught. Length, empty text and conversion are checked when the field
// is set; duplicate and missing keys are checked by Update, when the whole row is known.
TEST_F(ObjectModelTest, UpdateRefusals) {
  Database db = Create();
  testing::DefineClientTable(db);
  testing::DefineTable(db, "T_Raruvo", {{"Raruvovorschlag", kTypeText, 50}}, "Raruvovorschlag");
  Recordset rs = db.OpenRecordset("T_Auftraggeber");
  // Both calls need a row begun by AddNew. Setting a field reports that same error here, even
  // though the table is empty and has no current record either.
  EXPECT_EQ(ErrorOf([&] { rs.Update(kUpdateRegular, false); }), kErrUpdateWithoutAddNew);
  EXPECT_EQ(ErrorOf([&] { rs.Fields().Item("A_Name").SetValue(Value::Text("x")); }), kErrUpdateWithoutAddNew);
  rs.AddNew();
  // One value offered to one field; an error of 0 means that the value is taken.
  struct Case {
    const char* field;
    Value value;
    int error;
  };
  // The cases run in order on the same new row, and a refused value leaves the earlier one in
  // place. What remains for the checks further down is "Ä234567", a true yes/no value and a Null
  // name. Sizes count characters: the umlaut takes two bytes in UTF-8, yet the text still fits a
  // field of seven.
  const Case cases[] = {
      {"A_Hausnummer", Value::Text("12345678"), kErrFieldTooSmall},
      {"A_Hausnummer", Value::Text("1234567"), 0},
      {"A_Hausnummer", Value::Text("Ä234567"), 0},  // seven characters, eight bytes
      {"A_Name", Value::Text(""), kErrZeroLengthText},
      {"A_Name", Value::Text(std::string(51, 'x')), kErrFieldTooSmall},
      {"A_Privat", Value::Text("vielleicht"), kErrConversion},
      {"A_Privat", Value::Text("Ja"), 0},
      {"A_Name", Value::Null(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + ToText(c.value));
    EXPECT_EQ(ErrorOf([&] { rs.Fields().Item(c.field).SetValue(c.value); }), c.error);
  }
  // Repeated outside the table because ErrorOf gives just the number, while here the wording
  // matters: the message must contain the name of the field.
  try {
    rs.Fields().Item("A_Name").SetValue(Value::Text(""));
    ADD_FAILURE() << "a zero-length text was taken";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.description(), "Feld 'A_Name' kann keine Zeichenfolge der Länge Null sein.");
  }
  // The refusals above have not ended the new row, so it can still be stored with the values that
  // were accepted.
  rs.Update();
  rs.MoveFirst();
  EXPECT_EQ(rs.Fields().Item("A_Hausnummer").GetValue(), Value::Text("Ä234567"));
  EXPECT_EQ(rs.Fields().Item("A_Privat").GetValue(), Value::Boolean(true));
  EXPECT_TRUE(rs.Fields().Item("A_Name").GetValue().IsNull());

  Recordset ra = db.OpenRecordset("T_Raruvo");
  ra.AddNew();
  ra.Fields().Item("Raruvovorschlag").SetValue(Value::Text("Wanne A"));
  ra.Update();
  ra.AddNew();
  ra.Fields().Item("Raruvovorschlag").SetValue(Value::Text("Wanne A"));
  // The text itself is a valid value and was accepted by the field. The clash with the stored row
  // shows up when the row is written.
  EXPECT_EQ(ErrorOf([&] { ra.Update(); }), kErrDuplicateKey);
  ra.AddNew();  // the refused row is discarded; a key field cannot stay empty
  EXPECT_EQ(ErrorOf([&] { ra.Update(); }), kErrNullInIndex);
  // A new row is begun after the refusal, and the recordset goes on working. The two stored rows
  // are "Wanne A" and "Wanne B".
  ra.AddNew();
  ra.Fields().Item("Raruvovorschlag").SetValue(Value::Text("Wanne B"));
  ra.Update();
  EXPECT_EQ(db.TableDefs().Item("T_Raruvo").RecordCount(), 2);
}

// An index added later must hold for the rows already there. Over clashing rows the Append is
// refused as a whole, over clean rows it succeeds and binds later writes.
TEST_F(ObjectModelTest, IndexAppendedToATableWithRowsIsBuiltAndRefusesDuplicates) {
  Database db = Create();
  testing::DefineTable(db, "T_Uhrzeit", {{"Uhrzeit", kTypeText, 20}});
  Recordset rs = db.OpenRecordset("T_Uhrzeit");
  for (const char* t : {"08:00 Uhr", "10:00 Uhr", "08:00 Uhr"}) {
    rs.AddNew();
    rs.Fields().Item("Uhrzeit").SetValue(Value::Text(t));
    rs.Update();
  }
  TableDef t = db.TableDefs().Item("T_Uhrzeit");
  Index idx = t.CreateIndex("Uhrzeit");
  idx.SetPrimary(true);
  idx.SetUnique(true);
  idx.Fields().Append(idx.CreateField("Uhrzeit"));
  EXPECT_EQ(ErrorOf([&] { t.Indexes().Append(idx); }), kErrDuplicateKey);
  // The refused index must not stay in the definition's collection either, where it would be
  // listed without existing in the file.
  EXPECT_EQ(t.Indexes().Count(), 0);
  EXPECT_EQ(t.RecordCount(), 3);  // nothing lost by the refusal

  testing::DefineTable(db, "T_Version", {{"Version", kTypeText, 10}});
  Recordset rv = db.OpenRecordset("T_Version");
  rv.AddNew();
  rv.Fields().Item("Version").SetValue(Value::Text("2.0"));
  rv.Update();
  TableDef tv = db.TableDefs().Item("T_Version");
  Index iv = tv.CreateIndex("Version");
  iv.SetPrimary(true);
  iv.SetUnique(true);
  iv.Fields().Append(iv.CreateField("Version"));
  tv.Indexes().Append(iv);
  // rv was opened before the index was appended. The new constraint must apply to it without
  // reopening.
  rv.AddNew();
  rv.Fields().Item("Version").SetValue(Value::Text("2.0"));
  EXPECT_EQ(ErrorOf([&] { rv.Update(); }), kErrDuplicateKey);
}

// The relation is appended to a reopened database whose order table already holds a matching row.
// It must keep that row, refuse orders for unknown clients from then on, and still allow an order
// that names no client.
TEST_F(ObjectModelTest, RelationRefusesUnknownClientsAcceptsNullAndKeepsRows) {
  {
    Database db = Create();
    testing::DefineClientTable(db);
    Recordset clients = db.OpenRecordset("T_Auftraggeber");
    // The first key in a new table is 1, which is why the later order with A_ID 1 is accepted
    // while 42 and 7 are refused.
    const std::int32_t id = AddClient(clients, "Kunde");
    testing::DefineOrderTable(db);
    Recordset orders = db.OpenRecordset("T_Gesamt");
    orders.AddNew();
    orders.Fields().Item("M_Name").SetValue(Value::Text("vorher"));
    orders.Fields().Item("A_ID").SetValue(Value::Long(id));
    orders.Update();
    db.Close();
  }
  Database db = Open();
  testing::AppendClientOrderRelation(db);
  EXPECT_EQ(db.Relations().Count(), 1);
  Relation r = db.Relations().Item("t_auftraggebert_gesamt");
  EXPECT_EQ(r.Table(), "T_Auftraggeber");
  EXPECT_EQ(r.ForeignTable(), "T_Gesamt");
  EXPECT_EQ(r.Attributes(), 0);
  EXPECT_EQ(r.Fields().Item(0).ForeignName(), "A_ID");
  // Adding the relation must not cost rows; the order stored beforehand is still there and is read
  // back below.
  EXPECT_EQ(db.TableDefs().Item("T_Gesamt").RecordCount(), 1);

  Recordset orders = db.OpenRecordset("T_Gesamt");
  EXPECT_EQ(orders.Fields().Item("M_Name").GetValue(), Value::Text("vorher"));
  orders.AddNew();
  orders.Fields().Item("A_ID").SetValue(Value::Long(42));
  EXPECT_EQ(ErrorOf([&] { orders.Update(); }), kErrRelatedRecordRequired);
  orders.AddNew();
  orders.Fields().Item("A_ID").SetValue(Value::Null());
  orders.Update();
  orders.AddNew();
  orders.Fields().Item("A_ID").SetValue(Value::Long(1));
  orders.Update();
  // The earlier order, the one with Null and the one for client 1. The order for client 42 was
  // refused and is not counted.
  EXPECT_EQ(db.TableDefs().Item("T_Gesamt").RecordCount(), 3);
  // Still just the primary index: the relation does not appear as an additional index of the order
  // table.
  EXPECT_EQ(db.TableDefs().Item("T_Gesamt").Indexes().Count(), 1);
  db.Close();
  // Enforced on every later connection too.
  Database again = Open();
  Recordset o2 = again.OpenRecordset("T_Gesamt");
  o2.AddNew();
  o2.Fields().Item("A_ID").SetValue(Value::Long(7));
  EXPECT_EQ(ErrorOf([&] { o2.Update(); }), kErrRelatedRecordRequired);
}

// The client table is empty, so an order for client 5 already breaks the rule. Appending the
// relation must fail without leaving a relation behind and without touching the order.
TEST_F(ObjectModelTest, RelationOverViolatingRowsIsRefusedAndRowsStay) {
  Database db = Create();
  testing::DefineClientTable(db);
  testing::DefineOrderTable(db);
  Recordset orders = db.OpenRecordset("T_Gesamt");
  orders.AddNew();
  orders.Fields().Item("A_ID").SetValue(Value::Long(5));
  orders.Update();
  EXPECT_EQ(ErrorOf([&] { testing::AppendClientOrderRelation(db); }), kErrRelatedRecordRequired);
  EXPECT_EQ(db.Relations().Count(), 0);
  EXPECT_EQ(db.TableDefs().Item("T_Gesamt").RecordCount(), 1);
  orders.AddNew();
  orders.Fields().Item("A_ID").SetValue(Value::Long(6));
  orders.Update();  // still no relation
}

// Two kinds of unusable handle are told apart. One whose database has been closed raises
// kErrObjectInvalid; one that was never assigned raises kErrObjectNotSet, whatever its type and
// whichever of the calls below is made.
TEST_F(ObjectModelTest, CloseEndsRecordsetsAndNothingHandlesRaise91) {
  Database db = Create();
  testing::DefineClientTable(db);
  Recordset rs = db.OpenRecordset("T_Auftraggeber");
  TableDef t = db.TableDefs().Item(0);
  db.Close();
  EXPECT_EQ(ErrorOf([&] { rs.MoveFirst(); }), kErrObjectInvalid);
  EXPECT_EQ(ErrorOf([&] { rs.AddNew(); }), kErrObjectInvalid);
  EXPECT_EQ(ErrorOf([&] { rs.Fields(); }), kErrObjectInvalid);
  EXPECT_EQ(ErrorOf([&] { t.RecordCount(); }), kErrObjectInvalid);
  EXPECT_EQ(ErrorOf([&] { db.OpenRecordset("T_Auftraggeber"); }), kErrObjectInvalid);
  EXPECT_EQ(ErrorOf([&] { db.Close(); }), kErrObjectInvalid);  // closed once already

  // Default-constructed handles refer to no object. Constructing them is allowed, the error comes
  // with the first use.
  Database none;
  Recordset no_rs;
  TableDef no_td;
  Workspace no_ws;
  Field no_field;
  Index no_index;
  Relation no_rel;
  const std::vector<std::function<void()>> nothing = {
      [&] { none.TableDefs(); },     [&] { none.Close(); },
      [&] { no_rs.MoveFirst(); },    [&] { no_rs.Eof(); },
      [&] { no_td.Fields(); },       [&] { no_ws.Close(); },
      [&] { no_field.Name(); },      [&] { no_index.SetPrimary(true); },
      [&] { no_rel.SetTable("x"); }, [&] { no_ws.OpenDatabase("x"); },
  };
  for (std::size_t i = 0; i < nothing.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ErrorOf(nothing[i]), kErrObjectNotSet);
  }
}

TEST_F(ObjectModelTest, RecordsetMovesAndTheDatabaseStaysOpenForIt) {
  Database db = Create();
  testing::DefineClientTable(db);
  Recordset rs;
  {
    Database handle = Open();
    rs = handle.OpenRecordset("T_Auftraggeber");
  }
  // The handle that opened the recordset is gone by now and the recordset itself changes owner.
  // The moved-to object must carry the open database along and still be able to write.
  Recordset moved = std::move(rs);
  AddClient(moved, "x");
  EXPECT_EQ(Names(moved, "A_Name"), std::vector<std::string>{"x"});
}

// Checks that a value takes the kind of its field when it is stored, and that this kind survives
// closing and reopening.
TEST_F(ObjectModelTest, MemoTakesAnySizeAndValuesKeepTheirKinds) {
  Database db = Create();
  testing::DefineOrderTable(db);
  TableDef t = db.CreateTableDef("T_Memo");
  Field memo = t.CreateField("Bemerkung", kTypeMemo);
  // A size on a memo field is accepted but sets no limit: 5000 characters are stored and read back
  // below.
  memo.SetSize(50);
  t.Fields().Append(memo);
  db.TableDefs().Append(t);
  Recordset rm = db.OpenRecordset("T_Memo");
  rm.AddNew();
  rm.Fields().Item("Bemerkung").SetValue(Value::Text(std::string(5000, 'm')));
  rm.Update();
  rm.MoveFirst();
  EXPECT_EQ(rm.Fields().Item("Bemerkung").GetValue().AsText().size(), 5000u);

  Recordset rs = db.OpenRecordset("T_Gesamt");
  rs.AddNew();
  // Each value is given in another kind than the field has. Text "2" becomes a byte, the date text
  // a date, -1 a true yes/no value, and 7.5 is rounded to the long 8. No relation is defined in
  // this test, so the client number 8 needs no matching client.
  rs.Fields().Item("Innen/Aussen").SetValue(Value::Text("2"));
  rs.Fields().Item("AustauschAm").SetValue(Value::Text("24.12.2001 13:45"));
  rs.Fields().Item("Telefonisch").SetValue(Value::Long(-1));
  rs.Fields().Item("A_ID").SetValue(Value::Double(7.5));
  rs.Update();
  db.Close();
  Database again = Open();
  Recordset r2 = again.OpenRecordset("T_Gesamt");
  EXPECT_EQ(r2.Fields().Item("Innen/Aussen").GetValue(), Value::Byte(2));
  // Comparing the text shows the date with its seconds filled in; the next line checks that it is
  // stored as a date and not as text that merely looks the same.
  EXPECT_EQ(ToText(r2.Fields().Item("AustauschAm").GetValue()), "24.12.2001 13:45:00");
  EXPECT_EQ(r2.Fields().Item("AustauschAm").GetValue().kind(), Value::Kind::kDate);
  EXPECT_EQ(r2.Fields().Item("Telefonisch").GetValue(), Value::Boolean(true));
  EXPECT_EQ(r2.Fields().Item("A_ID").GetValue(), Value::Long(8));
  EXPECT_EQ(r2.Fields().Item("G_ID").GetValue(), Value::Long(1));
}

// The file is written by a helper without the engine's object model, so field types and sizes have
// to be derived from the declared columns. This order table has 25 fields, not the 21 of the
// engine's own definition.
TEST_F(ObjectModelTest, PlainSqliteFileOpensWithTypesFromDeclaredColumns) {
  const std::string path = dir_.File("raruvo.dat");
  testing::WriteOldDatabase(
      path, {testing::ClientRow(7, "Müller", "Berlin", "Hauptstr.", {{"A_Privat", Value::Boolean(true)}})},
      {testing::OrderRow(3, "Müller", "Berlin", "Hauptstr.",
                         {{"AustauschAm", Value::Date(37249.5)},
                          {"Telefonisch", Value::Boolean(true)},
                          {"Schutz", Value::Text("2")}})});
  Database db = DefaultWorkspace().OpenDatabase(path);
  ASSERT_EQ(db.TableDefs().Count(), 2);
  EXPECT_EQ(db.TableDefs().Item("T_Gesamt").RecordCount(), 1);
  TableDef orders = db.TableDefs().Item("T_Gesamt");
  EXPECT_EQ(orders.Fields().Count(), 25);
  EXPECT_EQ(orders.Fields().Item("AustauschAm").Type(), kTypeDate);
  EXPECT_EQ(orders.Fields().Item("Telefonisch").Type(), kTypeBoolean);
  EXPECT_EQ(orders.Fields().Item("Bemerkung").Type(), kTypeMemo);
  EXPECT_EQ(orders.Fields().Item("M_Hausnummer").Type(), kTypeText);
  EXPECT_EQ(orders.Fields().Item("M_Hausnummer").Size(), 10);
  EXPECT_EQ(orders.Fields().Item("ID").Type(), kTypeLong);
  Recordset rs = db.OpenRecordset("T_Gesamt");
  EXPECT_EQ(rs.Fields().Item("ID").GetValue(), Value::Long(3));
  EXPECT_EQ(rs.Fields().Item("AustauschAm").GetValue(), Value::Date(37249.5));
  EXPECT_EQ(rs.Fields().Item("Telefonisch").GetValue(), Value::Boolean(true));
  EXPECT_EQ(rs.Fields().Item("Leerwohnung").GetValue(), Value::Boolean(false));
  EXPECT_EQ(rs.Fields().Item("Schutz").GetValue(), Value::Text("2"));
  // Looked up in capitals, so umlaut folding has to work for columns read from such a file as
  // well. The column has no value and reads as Null.
  EXPECT_EQ(rs.Fields().Item("L_SCHLÜSSEL").GetValue(), Value::Null());
  EXPECT_EQ(rs.Fields().Item("M_Mieter").GetValue(), Value::Text("Mieter 3"));
  Recordset rc = db.OpenRecordset("T_Auftraggeber");
  EXPECT_EQ(rc.Fields().Item("A_Mieter").GetValue(), Value::Text("Müller"));
  EXPECT_EQ(rc.Fields().Item("A_Privat").GetValue(), Value::Boolean(true));
}

// A yes/no field has no third state. Null is stored as false, and a field that was not set at all
// counts as false too, even before Update.
TEST_F(ObjectModelTest, YesNoIsNeverNull) {
  Database db = Create();
  testing::DefineTable(db, "T", {{"Nr", kTypeLong}, {"Privat", kTypeBoolean}});
  Recordset rs = db.OpenRecordset("T");
  // A default Value is Null. With the row added after the loop, where the field is left alone, the
  // expected results are false, true, false, false.
  const Value kCases[] = {Value(), Value::Boolean(true), Value::Text("nein")};
  for (const Value& v : kCases) {
    rs.AddNew();
    rs.Fields().Item("Nr").SetValue(Value::Long(1));
    rs.Fields().Item("Privat").SetValue(v);
    rs.Update();
  }
  rs.AddNew();  // never written
  EXPECT_EQ(rs.Fields().Item("Privat").GetValue(), Value::Boolean(false));
  rs.Update();
  db.Close();
  db = Open();
  Recordset back = db.OpenRecordset("T");
  std::vector<Value> stored;
  for (back.MoveFirst(); !back.Eof(); back.MoveNext()) stored.push_back(back.Fields().Item("Privat").GetValue());
  EXPECT_EQ(stored, (std::vector<Value>{Value::Boolean(false), Value::Boolean(true), Value::Boolean(false),
                                        Value::Boolean(false)}));
  db.Close();
}

// SetRecordset must clear the variable when the open fails. If the old recordset stayed in it, the
// AddNew and Update that follow would write to T_Auftraggeber although the caller had asked for
// another table.
TEST_F(ObjectModelTest, AFailedSetRecordsetLeavesTheVariableEmpty) {
  Database db = Create();
  testing::DefineClientTable(db);
  Recordset rs;
  SetRecordset(rs, db, "T_Auftraggeber");
  AddClient(rs, "Huber");
  EXPECT_EQ(ErrorOf([&] { SetRecordset(rs, db, "T_Version"); }), kErrTableNotFound);
  EXPECT_TRUE(rs.IsNothing());
  EXPECT_EQ(ErrorOf([&] { rs.AddNew(); }), kErrObjectNotSet);
  EXPECT_EQ(ErrorOf([&] { rs.Update(); }), kErrObjectNotSet);
  Recordset check = db.OpenRecordset("T_Auftraggeber");
  EXPECT_EQ(Names(check, "A_Name"), std::vector<std::string>{"Huber"}) << "nothing written through the old one";
  db.Close();
}

// Texts that differ only in case are duplicates for a unique index, also outside ASCII. SQLite's
// built-in NOCASE folds just the 26 ASCII letters and would let "Öko" and "öko" stand side by
// side.
TEST_F(ObjectModelTest, UniqueTextIndexFoldsCaseBeyondAsciiAndTheFileStaysPlainSqlite) {
  Database db = Create();
  testing::DefineTable(db, "T_Raruvo", {{"Raruvovorschlag", kTypeText, 50}}, "Raruvovorschlag");
  Recordset rs = db.OpenRecordset("T_Raruvo");
  // Returns the error number, or 0 when the row was stored. Because it begins with AddNew, a row
  // refused by the previous call is discarded and does not disturb the next one.
  auto add = [&](const char* text) {
    return ErrorOf([&] {
      rs.AddNew();
      rs.Fields().Item("Raruvovorschlag").SetValue(Value::Text(text));
      rs.Update();
    });
  };
  struct FoldCase {
    const char* text;
    int error;
  };
  // The order matters, as a row clashes with those accepted before it. "Öko" is stored, so "öko"
  // and "ÖKO" fail, but "Oko" passes: case is folded, the umlaut is not reduced to its base
  // letter.
  const FoldCase kCases[] = {
      {"Öko", 0},
      {"öko", kErrDuplicateKey},
      {"ÖKO", kErrDuplicateKey},
      {"Oko", 0},
      {"Éclair", 0},
      {"éclair", kErrDuplicateKey},
      {"STAHL", 0},
      {"stahl", kErrDuplicateKey},
      {"Wanne ÄÖÜ", 0},
      {"wanne äöü", kErrDuplicateKey},
  };
  for (const FoldCase& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(add(c.text), c.error);
  }
  db.Close();

  // Any SQLite program reads the file and writes to it: there is no collation of the engine's own
  // in the schema. A row it writes is then known to the engine's check.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.File("neu.dat").c_str(), &raw), SQLITE_OK);
  // SQLite raises an error when a statement needs a collation that the connection does not know.
  // This connection has registered none, so the insert into the indexed table succeeds only if the
  // schema does without one.
  EXPECT_EQ(sqlite3_exec(raw, "INSERT INTO T_Raruvo VALUES ('Äpfel'); SELECT count(*) FROM T_Raruvo;", nullptr, nullptr,
                         nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(raw);
  sqlite3_close(raw);
  db = Open();
  rs = db.OpenRecordset("T_Raruvo");
  // "Äpfel" was inserted by the plain connection and not by the engine, yet its lower-case form
  // must be recognised as a duplicate.
  EXPECT_EQ(add("äpfel"), kErrDuplicateKey);
  EXPECT_EQ(add("Birne"), 0);
  db.Close();

  // An index appended over rows that clash only beyond ASCII is refused.
  Database other = Create("zwei.dat");
  testing::DefineTable(other, "T", {{"Name", kTypeText, 50}});
  Recordset t = other.OpenRecordset("T");
  // Without an index both spellings are stored, which sets up the clash for the Append below.
  for (const char* text : {"Öko", "öko"}) {
    t.AddNew();
    t.Fields().Item("Name").SetValue(Value::Text(text));
    t.Update();
  }
  TableDef def = other.TableDefs().Item("T");
  Index idx = def.CreateIndex("Name");
  // Unique but not primary: the folded comparison has to apply to a plain unique index as well.
  idx.SetUnique(true);
  idx.Fields().Append(idx.CreateField("Name"));
  EXPECT_EQ(ErrorOf([&] { def.Indexes().Append(idx); }), kErrDuplicateKey);
  other.Close();
}

}  // namespace
}  // namespace dbimport
