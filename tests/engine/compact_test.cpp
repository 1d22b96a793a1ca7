// CompactDatabase: every table with its rows in stored order, fields and indexes; values copied as
// they are; the source byte-for-byte unchanged; an existing destination refused.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "child_process.h"
#include "engine/engine.h"
#include "old_database.h"
#include "test_files.h"

namespace dbimport {
namespace {

using testing::DefaultWorkspace;
using testing::ErrorOf;
using testing::ReadFile;

// Compacts small databases and checks the copy, the source and what is left in the directory. The
// copying tests build a source, close it, take its digest, compact it, compare the digest and then
// open the destination. Compact fixes the language and version; the relations test calls the
// engine directly because it needs the summary and a listener, and it inspects the destination
// through plain SQLite as well as through the engine. The last test kills a child process during
// the copy.
class CompactTest : public ::testing::Test {
 protected:
  void Compact(const std::string& from, const std::string& to) {
    DBEngine::Instance().CompactDatabase(from, to, kLangGeneral, kDbVersion30);
  }
  // Sorted because directory_iterator gives no fixed order. A full listing also reveals leftovers
  // under names a test would not think to look for.
  std::vector<std::string> DirectoryEntries() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  testing::TempDir dir_;
};

TEST_F(CompactTest, CopiesTablesFieldsIndexesAndRowsInStoredOrder) {
  const std::string source = dir_.File("quelle.dat");
  {
    Database db = testing::CreateClientOrderDatabase(source);
    Recordset orders = db.OpenRecordset("T_Gesamt");
    orders.AddNew();
    orders.Fields().Item("AustauschAm").SetValue(Value::Date(37249.5));
    orders.Fields().Item("L_Schlüssel").SetValue(Value::Text("beim Hausmeister"));
    orders.Fields().Item("A_ID").SetValue(Value::Long(2));
    orders.Update();
    db.Close();
  }
  const std::string before = testing::FileDigest(source);
  const std::string dest = dir_.File("~tmp.dat");
  Compact(source, dest);
  EXPECT_EQ(testing::FileDigest(source), before);

  Database db = DefaultWorkspace().OpenDatabase(dest);
  ASSERT_EQ(db.TableDefs().Count(), 2);
  TableDef clients = db.TableDefs().Item("T_Auftraggeber");
  ASSERT_EQ(clients.Fields().Count(), 7);
  EXPECT_EQ(clients.Fields().Item(0).Attributes(), kAutoIncrField);
  EXPECT_EQ(clients.Fields().Item("A_Hausnummer").Size(), 7);
  EXPECT_EQ(clients.RecordCount(), 3);
  ASSERT_EQ(clients.Indexes().Count(), 1);
  EXPECT_TRUE(clients.Indexes().Item("A_ID").Primary());
  EXPECT_EQ(db.Relations().Count(), 1);
  Recordset rs = db.OpenRecordset("T_Auftraggeber");
  std::vector<std::string> names;
  // The expected names are not in alphabetical order, so a copy sorted by name would fail.
  for (; !rs.Eof(); rs.MoveNext()) names.push_back(rs.Fields().Item("A_Name").GetValue().AsText());
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "Alpha", "Mitte"}));
  rs.AddNew();
  // Three rows are stored but the next number is 5: a counter rebuilt from the row count would
  // give 4.
  EXPECT_EQ(rs.Fields().Item("A_ID").GetValue(), Value::Long(5));  // the counter came along
  Recordset orders = db.OpenRecordset("T_Gesamt");
  EXPECT_EQ(orders.Fields().Item("AustauschAm").GetValue(), Value::Date(37249.5));
  EXPECT_EQ(orders.Fields().Item("L_Schlüssel").GetValue(), Value::Text("beim Hausmeister"));
  EXPECT_EQ(orders.Fields().Item("A_ID").GetValue(), Value::Long(2));
  orders.AddNew();
  // No client 99 exists, so the refusal shows that the relation arrived enforced and not merely
  // listed.
  orders.Fields().Item("A_ID").SetValue(Value::Long(99));
  EXPECT_EQ(ErrorOf([&] { orders.Update(); }), kErrRelatedRecordRequired);
}

TEST_F(CompactTest, OldPlainFileArrivesWholeWithValuesAsTheyAre) {
  const std::string source = dir_.File("raruvo.dat");
  const std::string long_street(60, 's');
  // The rows hold values an ordinary assignment could refuse, such as an empty text or the
  // 60-character street. A copy that put them through the field conversion could fail on them or
  // alter them.
  testing::WriteOldDatabase(
      source, {testing::ClientRow(1, "Müller", "Berlin", long_street), testing::ClientRow(2, "", "Köln", "Domplatte")},
      {testing::OrderRow(10, "Müller", "Berlin", long_street,
                         {{"AustauschAm", Value::Date(36000.25)},
                          {"Schutz", Value::Text("innen")},
                          {"M_Hausnummer", Value::Text("12345678901")}}),
       testing::OrderRow(11, "X", "Y", "Z", {{"Telefonisch", Value::Boolean(true)}})});
  const std::string before = testing::FileDigest(source);
  const std::string dest = dir_.File("~tmp.dat");
  Compact(source, dest);
  EXPECT_EQ(testing::FileDigest(source), before);
  Database db = DefaultWorkspace().OpenDatabase(dest);
  Recordset clients = db.OpenRecordset("T_Auftraggeber");
  EXPECT_EQ(clients.Fields().Item("A_Strasse").GetValue(), Value::Text(long_street));  // longer than 50
  clients.MoveNext();
  EXPECT_EQ(clients.Fields().Item("A_Mieter").GetValue(), Value::Text(""));  // zero length
  Recordset orders = db.OpenRecordset("T_Gesamt");
  ASSERT_EQ(orders.Fields().Count(), 25);
  EXPECT_EQ(orders.Fields().Item(19).Name(), "ID");  // positions kept
  EXPECT_EQ(orders.Fields().Item("ID").GetValue(), Value::Long(10));
  EXPECT_EQ(orders.Fields().Item("AustauschAm").GetValue(), Value::Date(36000.25));
  EXPECT_EQ(orders.Fields().Item("Schutz").GetValue(), Value::Text("innen"));
  EXPECT_EQ(orders.Fields().Item("M_Hausnummer").GetValue(), Value::Text("12345678901"));
  orders.MoveNext();
  EXPECT_EQ(orders.Fields().Item("Telefonisch").GetValue(), Value::Boolean(true));
  EXPECT_EQ(db.TableDefs().Item("T_Gesamt").Fields().Item("Telefonisch").Type(), kTypeBoolean);
}

TEST_F(CompactTest, RefusalsLeaveNoDestination) {
  const std::string source = dir_.File("quelle.dat");
  {
    Database db = DefaultWorkspace().CreateDatabase(source, kLangGeneral);
    testing::DefineClientTable(db);
    db.Close();
  }
  const std::string dest = dir_.File("ziel.dat");
  testing::WriteFile(dest, "schon da");
  EXPECT_EQ(ErrorOf([&] { Compact(source, dest); }), kErrDatabaseExists);
  EXPECT_EQ(ReadFile(dest), "schon da");
  // Removed so that the following refusals stem from the source or the path and not from a file
  // already at the destination.
  std::remove(dest.c_str());
  // Copying a file onto itself falls under the same rule, since the destination exists, and so the
  // source is not overwritten.
  EXPECT_EQ(ErrorOf([&] { Compact(source, source); }), kErrDatabaseExists);

  EXPECT_EQ(ErrorOf([&] { Compact(dir_.File("fehlt.dat"), dest); }), kErrFileNotFound);
  testing::WriteFile(dir_.File("kaputt.dat"), "keine Datenbank");
  EXPECT_EQ(ErrorOf([&] { Compact(dir_.File("kaputt.dat"), dest); }), kErrUnrecognizedFormat);
  EXPECT_EQ(ErrorOf([&] { Compact(source, dir_.File("fehlt/ziel.dat")); }), kErrInvalidPath);
  {
    Database exclusive = DefaultWorkspace().OpenDatabase(source, true);
    EXPECT_EQ(ErrorOf([&] { Compact(source, dest); }), kErrFileInUse);
  }
  // Names every file left, so neither a destination nor a temporary file may remain from the
  // failed attempts.
  EXPECT_EQ(DirectoryEntries(), (std::vector<std::string>{"kaputt.dat", "quelle.dat"}));
  // A shared holder does not stop the copy.
  Database shared = DefaultWorkspace().OpenDatabase(source);
  Compact(source, dest);
  EXPECT_TRUE(testing::Exists(dest));
}

// Runs `sql` on `path` with plain SQLite, foreign keys off as other tools leave them; returns the
// rows as texts, columns joined by '|'.
std::vector<std::string> PlainSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  const char* tail = sql.c_str();
  // sqlite3_prepare_v2 compiles one statement and moves tail to the text after it, so a script
  // runs statement by statement until its end.
  while (*tail != '\0') {
    EXPECT_EQ(sqlite3_prepare_v2(db, tail, -1, &st, &tail), SQLITE_OK) << sqlite3_errmsg(db);
    if (st == nullptr) break;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        // SQL NULL comes back as a null pointer and gets a marker text of its own, which keeps it
        // apart from an empty text. The columns 11 and 99 become 11|99.
        row += (i ? "|" : "") + std::string(t ? t : "<null>");
      }
      rows.push_back(row);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return rows;
}

// Keeps both kinds of message in the order they arrive, so the test can compare whole sequences; a
// progress call for Kunde with 0 of 2 rows becomes Kunde 0/2.
struct NoticeRecorder : CompactListener {
  void Notice(const std::string& line) override { notices.push_back(line); }
  void Progress(const std::string& table, std::int64_t done, std::int64_t total) override {
    progress.push_back(table + " " + std::to_string(done) + "/" + std::to_string(total));
  }
  std::vector<std::string> notices;
  std::vector<std::string> progress;
};

TEST_F(CompactTest, RelationsTheRowsBreakAreKeptAsNotEnforcedAndTheOthersBecomeForeignKeys) {
  // A file of another tool, which left its foreign keys unchecked: Auftrag has an order of a client
  // that does not exist; the relation over the text key Code cannot be looked up as SQLite
  // compares; Position is consistent.
  const std::string source = dir_.File("fremd.db");
  // Orders 11 and 13 name clients 99 and 98, which do not exist; order 12 has no client, and a
  // NULL key breaks no relation, so two rows count as broken. The w of order 12 differs from the
  // key W in case, which SQLite's default comparison treats as another value. The positions refer
  // to orders 10 and 11 or to none.
  PlainSql(source,
           "CREATE TABLE Kunde (ID INTEGER, Name TEXT);"
           "CREATE UNIQUE INDEX KundeID ON Kunde (ID);"
           "CREATE TABLE Art (Code VARCHAR(5) PRIMARY KEY, Text TEXT);"
           "CREATE TABLE Auftrag (Nr INTEGER, KundeID INTEGER REFERENCES Kunde (ID) ON DELETE CASCADE,"
           " Art VARCHAR(5) REFERENCES Art (Code));"
           "CREATE UNIQUE INDEX AuftragNr ON Auftrag (Nr);"
           "CREATE TABLE Position (AuftragNr INTEGER REFERENCES Auftrag (Nr) ON UPDATE CASCADE, Menge INTEGER);"
           "INSERT INTO Kunde VALUES (1, 'Müller'), (2, 'Schmidt');"
           "INSERT INTO Art VALUES ('W', 'Wanne');"
           "INSERT INTO Auftrag VALUES (10, 2, 'W'), (11, 99, 'W'), (12, NULL, 'w'), (13, 98, NULL);"
           "INSERT INTO Position VALUES (10, 1), (11, 2), (NULL, 3);");
  const std::string before = testing::FileDigest(source);
  const std::string dest = dir_.File("ziel.dat");
  NoticeRecorder recorder;
  const CompactSummary summary =
      DBEngine::Instance().CompactDatabase(source, dest, kLangGeneral, kDbVersion30, {}, &recorder);
  EXPECT_EQ(testing::FileDigest(source), before);
  EXPECT_EQ(summary.tables, 4);
  EXPECT_EQ(summary.rows, 2 + 1 + 4 + 3);
  EXPECT_EQ(summary.relations, 3);
  // The relation over text is turned down for its field's type, the one over numbers for its two
  // unmatched rows. A relation's name joins the referenced table and the referring one: Kunde and
  // Auftrag give KundeAuftrag.
  EXPECT_EQ(recorder.notices,
            (std::vector<std::string>{
                "relation ArtAuftrag kept as not enforced: its field Art.Code is text",
                "relation KundeAuftrag kept as not enforced: 2 rows of Auftrag (KundeID) with no match in Kunde"}));
  EXPECT_EQ(recorder.progress, (std::vector<std::string>{"Kunde 0/2", "Kunde 2/2", "Art 0/1", "Art 1/1", "Auftrag 0/4",
                                                         "Auftrag 4/4", "Position 0/3", "Position 3/3"}));

  // Every relation in the catalog with its fields; only the kept one as a foreign key.
  Database db = DefaultWorkspace().OpenDatabase(dest);
  ASSERT_EQ(db.Relations().Count(), 3);
  // The attributes follow the source's clauses: 2 is set on the two relations not enforced, 4096
  // goes with ON DELETE CASCADE and 256 with ON UPDATE CASCADE. The delete action thus stays
  // recorded on KundeAuftrag although nothing enforces it.
  const struct {
    const char* name;
    int attributes;
  } relations[] = {{"KundeAuftrag", 4096 | 2}, {"ArtAuftrag", 2}, {"AuftragPosition", 256}};
  for (const auto& r : relations) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(db.Relations().Item(r.name).Attributes(), r.attributes);
  }
  EXPECT_EQ(db.Relations().Item("KundeAuftrag").Fields().Item(0).ForeignName(), "KundeID");
  db.Close();
  // Relations that are not enforced are listed by the engine but are not part of the table's SQL,
  // so SQLite reports no foreign key for Auftrag.
  EXPECT_EQ(
      PlainSql(dest,
               "SELECT \"table\", \"from\", \"to\", on_update, on_delete FROM pragma_foreign_key_list('Auftrag')"),
      std::vector<std::string>{});
  EXPECT_EQ(
      PlainSql(dest,
               "SELECT \"table\", \"from\", \"to\", on_update, on_delete FROM pragma_foreign_key_list('Position')"),
      (std::vector<std::string>{"Auftrag|AuftragNr|Nr|CASCADE|NO ACTION"}));
  // The rebuilt table keeps its rows in order and its index.
  EXPECT_EQ(PlainSql(dest, "SELECT rowid, Nr, KundeID FROM Auftrag ORDER BY rowid"),
            (std::vector<std::string>{"1|10|2", "2|11|99", "3|12|<null>", "4|13|98"}));
  EXPECT_EQ(PlainSql(dest, "SELECT count(*) FROM pragma_index_list('Auftrag') WHERE \"unique\""),
            std::vector<std::string>{"1"});
  EXPECT_EQ(PlainSql(dest, "PRAGMA foreign_key_check"), std::vector<std::string>{});
  // The kept relation holds for writes.
  Database again = DefaultWorkspace().OpenDatabase(dest);
  Recordset rs = again.OpenRecordset("Position");
  rs.AddNew();
  // Order 77 does not exist, so a write through the engine must be refused by the relation that
  // was kept.
  rs.Fields().Item("AuftragNr").SetValue(Value::Long(77));
  EXPECT_EQ(ErrorOf([&] { rs.Update(); }), kErrRelatedRecordRequired);
}

TEST_F(CompactTest, KilledCompactionLeavesNoDestination) {
  const std::string source = dir_.File("quelle.dat");
  {
    Database db = DefaultWorkspace().CreateDatabase(source, kLangGeneral);
    testing::DefineOrderTable(db);
    Recordset rs = db.OpenRecordset("T_Gesamt");
    // About 600,000 bytes of text give the copy enough work for a kill to land in the middle of
    // it.
    for (int i = 0; i < 3000; ++i) {
      rs.AddNew();
      rs.Fields().Item("Bemerkung").SetValue(Value::Text(std::string(200, 'b')));
      rs.Update();
    }
    db.Close();
  }
  const std::string before = testing::FileDigest(source);
  for (int round = 0; round < 3; ++round) {
    // A new name for each round: a finished copy from an earlier round would otherwise be refused
    // as an existing destination.
    const std::string dest = dir_.File("ziel" + std::to_string(round) + ".dat");
    {
      testing::ChildProcess child([] { return 0; }, [&] { DBEngine::Instance().CompactDatabase(source, dest); });
      ASSERT_EQ(child.Ready(), 0);
      ::usleep(static_cast<useconds_t>(2000 + round * 20000));
      // The kill comes about 2, 22 and 42 milliseconds after the child was ready, so the rounds
      // can interrupt the copy at different stages.
      child.Kill();
    }
    // Either the complete copy or none at all.
    if (testing::Exists(dest)) {
      // Which rounds get here depends on timing, so none is required to; but a file under the
      // final name must open and hold all 3000 rows.
      EXPECT_EQ(DefaultWorkspace().OpenDatabase(dest).TableDefs().Item("T_Gesamt").RecordCount(), 3000);
    }
  }
  EXPECT_EQ(testing::FileDigest(source), before);
}

}  // namespace
}  // namespace dbimport
