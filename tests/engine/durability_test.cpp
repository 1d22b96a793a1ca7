// After Close or Commit everything is on disk; a process killed while it writes leaves a file that
// opens; the mark "being built" lasts until a finish reaches the file; FileInUse sees every holder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>

#include "child_process.h"
#include "engine/engine.h"
#include "test_files.h"

namespace dbimport {
namespace {

using testing::DefaultWorkspace;

// Gives -1 when the open, the prepare or the step fails, a value no count can have, so a failure
// can't pass for an empty table.
int CountWithPlainSqlite(const std::string& path, const std::string& table) {
  sqlite3* db = nullptr;
  // Read-only without the create flag: a missing file fails here instead of being made anew.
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
  // No Commit comes before this, so Close alone has to bring the 250 rows to the file.
  db.Close();
  // Another process reads the file as it is on disk.
  EXPECT_EQ(testing::RunInChild([&] { return CountWithPlainSqlite(path, "T_Auftraggeber") == 250 ? 0 : 1; }), 0);
  // SQLite keeps a rollback journal beside the file while a write transaction is under way; one
  // left after Close would mean a transaction that hadn't ended.
  EXPECT_FALSE(testing::Exists(path + "-journal"));
}

TEST(DurabilityTest, KilledWriterLeavesAFileThatOpens) {
  testing::TempDir dir;
  const std::string path = dir.File("einbau.dat");
  {
    // This row is written and closed before the child starts, so it has to survive whatever the
    // kill interrupts.
    Database db = DefaultWorkspace().CreateDatabase(path, kLangGeneral);
    testing::DefineClientTable(db);
    Recordset rs = db.OpenRecordset("T_Auftraggeber");
    rs.AddNew();
    rs.Fields().Item("A_Name").SetValue(Value::Text("vorher"));
    rs.Update();
    db.Close();
  }
  {
    // Static, so that the recordset opened by the first callback is still there for the second
    // one. Neither callback calls Commit or Close.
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
    // The kill makes sense only once the child has opened the file and written its first 2000
    // rows; any result but 0 ends the test here.
    ASSERT_EQ(child.Ready(), 0);
    child.Kill();
  }
  Database db = DefaultWorkspace().OpenDatabase(path, true);
  TableDef t = db.TableDefs().Item("T_Auftraggeber");
  // How many of the child's rows survive depends on the moment of the kill, so only the row from
  // before it is certain, and it must still come first.
  EXPECT_GE(t.RecordCount(), 1);
  Recordset rs = db.OpenRecordset("T_Auftraggeber");
  EXPECT_EQ(rs.Fields().Item("A_Name").GetValue(), Value::Text("vorher"));
  // The file must also take new rows after the kill, not just open.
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
          // Counts up on each call, so the tables are named T1, T2 and so on and no name is
          // appended twice.
          static int n = 0;
          TableDef t = created.CreateTableDef(std::string("T").append(std::to_string(++n)));
          t.Fields().Append(t.CreateField("F", kTypeLong));
          created.TableDefs().Append(t);
        });
    ASSERT_EQ(child.Ready(), 0);
    child.Kill();
  }
  // Both outcomes are allowed: no file at all, or one that opens and can list its tables. The
  // number of tables depends on when the kill came, so any count will do.
  if (testing::Exists(path)) {
    Database db = DefaultWorkspace().OpenDatabase(path);
    EXPECT_GE(db.TableDefs().Count(), 0);
  }
}

}  // namespace
}  // namespace dbimport

namespace dbimport {
namespace {

TEST(DurabilityTest, CommitPutsTheRowsOnDiskWhileTheDatabaseStaysOpen) {
  testing::TempDir dir;
  const std::string path = dir.File("einbau.dat");
  Database db = DefaultWorkspace().CreateDatabase(path, kLangGeneral);
  testing::DefineClientTable(db);
  Recordset rs = db.OpenRecordset("T_Auftraggeber");
  for (int i = 0; i < 20; ++i) {
    rs.AddNew();
    rs.Fields().Item("A_Name").SetValue(Value::Text("Kunde " + std::to_string(i)));
    rs.Update();
  }
  // The database stays open past the next check, so the 20 rows that the child counts must come
  // from Commit, and a reader must get at the file while the engine holds it.
  db.Commit();
  // Another process sees them now; a killed process would leave them.
  EXPECT_EQ(testing::RunInChild([&] { return CountWithPlainSqlite(path, "T_Auftraggeber") == 20 ? 0 : 1; }), 0);
  // The same recordset goes on after Commit without being reopened; its row makes 21 once Close
  // has returned.
  rs.AddNew();
  rs.Fields().Item("A_Name").SetValue(Value::Text("danach"));
  rs.Update();
  db.Close();
  EXPECT_EQ(testing::RunInChild([&] { return CountWithPlainSqlite(path, "T_Auftraggeber") == 21 ? 0 : 1; }), 0);
}

TEST(DurabilityTest, TheMarkBeingBuiltLastsUntilFinishBuildReachesTheFile) {
  testing::TempDir dir;
  const std::string path = dir.File("einbau.dat");
  // Opens the file afresh on each call, so the answer comes from what is stored and not from a
  // Database still open, and closes it again before the next step.
  auto marked = [&] {
    Database db = DefaultWorkspace().OpenDatabase(path);
    const bool b = db.BeingBuilt();
    db.Close();
    return b;
  };
  {
    // The last argument asks for the mark. Close without FinishBuild must keep it.
    Database db = DefaultWorkspace().CreateDatabase(path, kLangGeneral, kDbVersion30, true);
    EXPECT_TRUE(db.BeingBuilt());
    db.Close();
  }
  EXPECT_TRUE(marked()) << "committed with the catalog";
  {
    // A finish that is never committed (the process dies) leaves the mark.
    static Database writer;
    // The writer is static and so outlives the callback: FinishBuild has run, but no Commit or
    // Close follows before the kill.
    testing::ChildProcess child([&] {
      writer = DefaultWorkspace().OpenDatabase(path);
      writer.FinishBuild();
      return 0;
    });
    ASSERT_EQ(child.Ready(), 0);
    child.Kill();
  }
  EXPECT_TRUE(marked());
  {
    Database db = DefaultWorkspace().OpenDatabase(path);
    // The open database reports the finish at once; after Close the file must say the same.
    db.FinishBuild();
    EXPECT_FALSE(db.BeingBuilt());
    db.Close();
  }
  EXPECT_FALSE(marked());
  // A database created without it never has it.
  Database plain = DefaultWorkspace().CreateDatabase(dir.File("fehler.dat"), kLangGeneral);
  EXPECT_FALSE(plain.BeingBuilt());
  plain.Close();
}

TEST(DurabilityTest, FileInUseTellsEveryKindOfHolder) {
  testing::TempDir dir;
  const std::string path = dir.File("einbau.dat");
  {
    Database db = DefaultWorkspace().CreateDatabase(path, kLangGeneral);
    testing::DefineClientTable(db);
    db.Close();
  }
  // A file that everyone has closed and a file that doesn't exist both count as not in use.
  EXPECT_FALSE(DBEngine::FileInUse(path));
  EXPECT_FALSE(DBEngine::FileInUse(dir.File("fehlt.dat")));
  // hold takes the file in the child process and returns 0 once it has it. What it opens goes into
  // the statics below, so the hold lasts after the function returns.
  struct Holder {
    const char* name;
    std::function<int()> hold;
  };
  static Database held;
  static sqlite3* reader = nullptr;
  static int fd = -1;
  const Holder kHolders[] = {
      {"engine, shared",
       [&] {
         held = DefaultWorkspace().OpenDatabase(path);
         return 0;
       }},
      {"engine, exclusive",
       [&] {
         held = DefaultWorkspace().OpenDatabase(path, true);
         return 0;
       }},
      {"SQLite read transaction",
       [&] {
         // BEGIN by itself takes no lock in SQLite; the SELECT takes the shared lock, and the open
         // transaction keeps it. SQLITE_OK is 0, so the result of sqlite3_exec fits the rule for
         // hold.
         if (sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
         return sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM sqlite_schema;", nullptr, nullptr, nullptr);
       }},
      {"Jet lock file",
       [&] {
         // The lock file has the database's name with the ending .ldb. Nothing here deletes it,
         // yet the file must count as free after the release, so the lock matters and not the
         // presence of the file.
         fd = ::open(dir.File("einbau.ldb").c_str(), O_RDWR | O_CREAT, 0644);
         return fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 0 : 1;
       }},
  };
  for (const Holder& h : kHolders) {
    SCOPED_TRACE(h.name);
    // Each holder gets its own child, which is released before the next one starts, so a positive
    // answer can only come from the holder named in the trace.
    testing::ChildProcess child(h.hold);
    ASSERT_EQ(child.Ready(), 0);
    EXPECT_TRUE(DBEngine::FileInUse(path));
    child.Release();
    EXPECT_FALSE(DBEngine::FileInUse(path)) << "free once the holder ended";
  }
}

}  // namespace
}  // namespace dbimport
