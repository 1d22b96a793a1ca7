// After Close everything is on disk; a process killed while it writes leaves a file that opens.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "child_process.h"
#include "engine/engine.h"
#include "test_files.h"

namespace dbimport {
namespace {

using testing::DefaultWorkspace;

int CountWithPlainSqlite(const std::string& path, const std::string& table) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
  sqlite3_stmt* st = nullptr;
  int n = -1;
  if (sqlite3_prepare_v2(db, ("SELECT count(*) FROM \"" + table + "\"").c_str(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    n = sqlite3_column_int(st, 0);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

TEST(DurabilityTest, EverythingIsOnDiskWhenCloseReturns) {
  testing::TempDir dir;
  const std::string path = dir.File("einbau.dat");
  Database db = DefaultWorkspace().CreateDatabase(path, kLangGeneral);
  testing::DefineClientTable(db);
  Recordset rs = db.OpenRecordset("T_Auftraggeber");
  for (int i = 0; i < 250; ++i) {
    rs.AddNew();
    rs.Fields().Item("A_Name").SetValue(Value::Text("Kunde " + std::to_string(i)));
    rs.Update();
  }
  db.Close();
  // Another process reads the file as it is on disk.
  EXPECT_EQ(testing::RunInChild([&] { return CountWithPlainSqlite(path, "T_Auftraggeber") == 250 ? 0 : 1; }), 0);
  EXPECT_FALSE(testing::FileExists(path + "-journal"));
}

TEST(DurabilityTest, KilledWriterLeavesAFileThatOpens) {
  testing::TempDir dir;
  const std::string path = dir.File("einbau.dat");
  {
    Database db = DefaultWorkspace().CreateDatabase(path, kLangGeneral);
    testing::DefineClientTable(db);
    Recordset rs = db.OpenRecordset("T_Auftraggeber");
    rs.AddNew();
    rs.Fields().Item("A_Name").SetValue(Value::Text("vorher"));
    rs.Update();
    db.Close();
  }
  {
    static Database writer;
    static Recordset rs;
    int written = 0;
    testing::ChildProcess child(
        [&] {
          writer = DefaultWorkspace().OpenDatabase(path);
          rs = writer.OpenRecordset("T_Auftraggeber");
          for (int i = 0; i < 2000; ++i) {
            rs.AddNew();
            rs.Fields().Item("A_Name").SetValue(Value::Text(std::string(40, 'w')));
            rs.Update();
          }
          return 0;
        },
        [&] {
          rs.AddNew();
          rs.Fields().Item("A_Name").SetValue(Value::Text("weiter " + std::to_string(++written)));
          rs.Update();
        });
    ASSERT_EQ(child.Ready(), 0);
    child.Kill();
  }
  Database db = DefaultWorkspace().OpenDatabase(path, true);
  TableDef t = db.TableDefs().Item("T_Auftraggeber");
  EXPECT_GE(t.RecordCount(), 1);
  Recordset rs = db.OpenRecordset("T_Auftraggeber");
  EXPECT_EQ(rs.Fields().Item("A_Name").GetValue(), Value::Text("vorher"));
  rs.AddNew();
  rs.Fields().Item("A_Name").SetValue(Value::Text("danach"));
  rs.Update();
  db.Close();
}

TEST(DurabilityTest, KilledCreatorLeavesADatabaseOrNothing) {
  testing::TempDir dir;
  const std::string path = dir.File("neu.dat");
  {
    static Database created;
    testing::ChildProcess child(
        [&] {
          created = DefaultWorkspace().CreateDatabase(path, kLangGeneral);
          return 0;
        },
        [&] {
          static int n = 0;
          TableDef t = created.CreateTableDef(std::string("T").append(std::to_string(++n)));
          t.Fields().Append(t.CreateField("F", kTypeLong));
          created.TableDefs().Append(t);
        });
    ASSERT_EQ(child.Ready(), 0);
    child.Kill();
  }
  if (testing::FileExists(path)) {
    Database db = DefaultWorkspace().OpenDatabase(path);
    EXPECT_GE(db.TableDefs().Count(), 0);
  }
}

}  // namespace
}  // namespace dbimport
