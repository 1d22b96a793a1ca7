// Recordset::ScanField against the walk it stands in for: the same rows in stored order, the same
// bookmarks and the same values as MoveFirst/MoveNext with Fields().Item(name).GetValue(), over
// every storage class a column of a plain SQLite file can hold, and the walk's errors.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <utility>
#include <vector>

#include "engine/engine.h"
#include "test_files.h"

namespace dbimport {
namespace {

using testing::DefaultWorkspace;
using testing::ErrorOf;
using testing::TempDir;

using Rows = std::vector<std::pair<std::int64_t, Value>>;

void Exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string text = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

// Bookmark and value of `field` of every row, as a walk over the recordset reads them.
Rows Walk(Recordset& rs, const std::string& field) {
  Rows out;
  if (ErrorOf([&] { rs.MoveFirst(); }) == kErrNoCurrentRecord) return out;
  for (; !rs.Eof(); rs.MoveNext()) out.emplace_back(rs.Bookmark(), rs.Fields().Item(field).GetValue());
  return out;
}

Rows Scan(const Recordset& rs, const std::string& field) {
  Rows out;
  rs.ScanField(field, [&](std::int64_t bookmark, const Value& value) { out.emplace_back(bookmark, value); });
  return out;
}

void ExpectSameRows(const Rows& got, const Rows& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].first, want[i].first);
    EXPECT_EQ(got[i].second.kind(), want[i].second.kind());
    EXPECT_EQ(got[i].second, want[i].second);
  }
}

// Rows inserted out of row id order, one deleted, and an ID of every storage class: the stored
// order is the row ids', and each value reads as the column's declared type makes it read.
TEST(ColumnScanTest, GivesTheWalksRowsBookmarksAndValuesForEveryDeclaredType) {
  const char* const declared[] = {"INTEGER",  "TEXT",    "VARCHAR(20)", "DOUBLE",  "CURRENCY",
                                  "DATETIME", "BOOLEAN", "TINYINT",     "DECIMAL", ""};
  for (const char* type : declared) {
    SCOPED_TRACE(type);
    TempDir dir;
    const std::string path = dir.File("quelle.dat");
    Exec(path, std::string("CREATE TABLE T_Gesamt (Name TEXT, ID ") + type + ", Rest TEXT);" +
                   "INSERT INTO T_Gesamt (rowid, Name, ID) VALUES (30, 'a', NULL), (10, 'b', 'abc'), (20, 'c', 12),"
                   " (25, 'd', 3.5), (5, 'e', '0020'), (40, 'f', x'0102'), (35, 'g', '2001-02-03 04:05:06'),"
                   " (15, 'h', 99999999999), (45, 'i', -7), (50, 'j', ''), (55, 'k', 1.5e300);"
                   "DELETE FROM T_Gesamt WHERE rowid = 25;");
    Database db = DefaultWorkspace().OpenDatabase(path);
    Recordset rs = db.OpenRecordset("T_Gesamt");
    const Rows want = Walk(rs, "ID");
    std::vector<std::int64_t> bookmarks;
    for (const auto& [bookmark, value] : want) bookmarks.push_back(bookmark);
    EXPECT_EQ(bookmarks, (std::vector<std::int64_t>{5, 10, 15, 20, 30, 35, 40, 45, 50, 55}));
    ExpectSameRows(Scan(rs, "ID"), want);
    ExpectSameRows(Scan(rs, "id"), want);  // the field found as Item finds it
    ExpectSameRows(Scan(rs, "Name"), Walk(rs, "Name"));
  }
}

// The scan leaves the recordset where it was, the record and the place of a scan half-way.
TEST(ColumnScanTest, LeavesTheRecordsetWhereItWas) {
  TempDir dir;
  Database db = DefaultWorkspace().CreateDatabase(dir.File("neu.dat"), kLangGeneral, kDbVersion30);
  testing::DefineTable(db, "T", {{"ID", kTypeLong}, {"Name", kTypeText, 20}});
  Recordset rs = db.OpenRecordset("T");
  for (int id : {3, 1, 2}) {
    rs.AddNew();
    rs.Fields().Item("ID").SetValue(Value::Long(id));
    rs.Fields().Item("Name").SetValue(Value::Text("n" + std::to_string(id)));
    rs.Update();
  }
  rs.MoveFirst();
  rs.MoveNext();
  const std::int64_t here = rs.Bookmark();
  EXPECT_EQ(Scan(rs, "ID").size(), 3u);
  EXPECT_EQ(rs.Bookmark(), here);
  EXPECT_EQ(rs.Fields().Item("Name").GetValue(), Value::Text("n1"));
  rs.MoveNext();
  EXPECT_EQ(rs.Fields().Item("ID").GetValue(), Value::Long(2));
  // A row begun and not written is neither given nor ended.
  rs.AddNew();
  rs.Fields().Item("ID").SetValue(Value::Long(9));
  EXPECT_EQ(Scan(rs, "ID").size(), 3u);
  rs.Update();
  ExpectSameRows(Scan(rs, "ID"), Walk(rs, "ID"));
  EXPECT_EQ(Scan(rs, "ID").back().second, Value::Long(9));
}

// Rows another database of the process has written to the same file and not yet committed are
// seen, as a move sees them.
TEST(ColumnScanTest, SeesWhatAnotherDatabaseOfTheProcessWroteToTheFile) {
  TempDir dir;
  const std::string path = dir.File("neu.dat");
  {
    Database db = DefaultWorkspace().CreateDatabase(path, kLangGeneral, kDbVersion30);
    testing::DefineTable(db, "T", {{"ID", kTypeLong}});
    db.Close();
  }
  Database reader = DefaultWorkspace().OpenDatabase(path);
  Recordset scan = reader.OpenRecordset("T");
  EXPECT_TRUE(Scan(scan, "ID").empty());
  Database writer = DefaultWorkspace().OpenDatabase(path);
  Recordset add = writer.OpenRecordset("T");
  add.AddNew();
  add.Fields().Item("ID").SetValue(Value::Long(4));
  add.Update();
  const Rows got = Scan(scan, "ID");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second, Value::Long(4));
  ExpectSameRows(got, Walk(scan, "ID"));
}

// A Jet file's rows are read into the database on first need: a scan before any move gives them.
TEST(ColumnScanTest, JetFileRowsAsTheWalkGivesThem) {
  const std::vector<std::string> files = testing::ReadableJetFiles(4);
  if (files.empty()) GTEST_SKIP() << "no readable Jet files in the shared fixture folder";
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    Database db = DefaultWorkspace().OpenDatabase(path);
    std::size_t rows = 0;
    for (int i = 0; i < db.TableDefs().Count(); ++i) {
      const TableDef t = db.TableDefs().Item(i);
      SCOPED_TRACE(t.Name());
      const std::string field = t.Fields().Item(t.Fields().Count() - 1).Name();
      Recordset scan = db.OpenRecordset(t.Name());
      const Rows got = Scan(scan, field);
      Recordset walk = db.OpenRecordset(t.Name());
      ExpectSameRows(got, Walk(walk, field));
      rows += got.size();
    }
    EXPECT_GT(rows, 0u);
  }
}

TEST(ColumnScanTest, ErrorsAreTheWalks) {
  TempDir dir;
  Database db = DefaultWorkspace().CreateDatabase(dir.File("neu.dat"), kLangGeneral, kDbVersion30);
  testing::DefineTable(db, "T", {{"ID", kTypeLong}});
  Recordset rs = db.OpenRecordset("T");
  rs.AddNew();
  rs.Update();
  int calls = 0;
  const auto count = [&](std::int64_t, const Value&) { ++calls; };
  EXPECT_EQ(ErrorOf([&] { rs.ScanField("Name", count); }), kErrItemNotFound);
  EXPECT_EQ(calls, 0);
  Recordset nothing;
  EXPECT_EQ(ErrorOf([&] { nothing.ScanField("ID", count); }), kErrObjectNotSet);
  rs.Close();
  EXPECT_EQ(ErrorOf([&] { rs.ScanField("ID", count); }), kErrObjectInvalid);
  Recordset other = db.OpenRecordset("T");
  db.Close();
  EXPECT_EQ(ErrorOf([&] { other.ScanField("ID", count); }), kErrObjectInvalid);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace dbimport
