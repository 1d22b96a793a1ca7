// CompactDatabase: every table with its rows in stored order, fields and indexes; values copied as
// they are; the source byte-for-byte unchanged; an existing destination refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "child_process.h"
#include "engine/engine.h"
#include "old_database.h"
#include "test_files.h"

namespace dbimport {
namespace {

using testing::DefaultWorkspace;
using testing::ErrorOf;
using testing::ReadBytes;

class CompactTest : public ::testing::Test {
 protected:
  void Compact(const std::string& from, const std::string& to) {
    DBEngine::Instance().CompactDatabase(from, to, kLangGeneral, kDbVersion30);
  }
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
    Database db = DefaultWorkspace().CreateDatabase(source, kLangGeneral);
    testing::DefineClientTable(db);
    testing::DefineOrderTable(db);
    testing::AppendClientOrderRelation(db);
    Recordset clients = db.OpenRecordset("T_Auftraggeber");
    for (const char* n : {"Zeta", "Alpha", "Mitte"}) {
      clients.AddNew();
      clients.Fields().Item("A_Name").SetValue(Value::Text(n));
      clients.Fields().Item("A_Privat").SetValue(Value::Boolean(true));
      clients.Update();
    }
    clients.AddNew();  // key 4 handed out, not written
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
  for (; !rs.Eof(); rs.MoveNext()) names.push_back(rs.Fields().Item("A_Name").GetValue().AsText());
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "Alpha", "Mitte"}));
  rs.AddNew();
  EXPECT_EQ(rs.Fields().Item("A_ID").GetValue(), Value::Long(5));  // the counter came along
  Recordset orders = db.OpenRecordset("T_Gesamt");
  EXPECT_EQ(orders.Fields().Item("AustauschAm").GetValue(), Value::Date(37249.5));
  EXPECT_EQ(orders.Fields().Item("L_Schlüssel").GetValue(), Value::Text("beim Hausmeister"));
  EXPECT_EQ(orders.Fields().Item("A_ID").GetValue(), Value::Long(2));
  orders.AddNew();
  orders.Fields().Item("A_ID").SetValue(Value::Long(99));
  EXPECT_EQ(ErrorOf([&] { orders.Update(); }), kErrRelatedRecordRequired);
}

TEST_F(CompactTest, OldPlainFileArrivesWholeWithValuesAsTheyAre) {
  const std::string source = dir_.File("raruvo.dat");
  const std::string long_street(60, 's');
  testing::WriteOldDatabase(
      source,
      {testing::ClientRow(1, "Müller", "Berlin", long_street), testing::ClientRow(2, "", "Köln", "Domplatte")},
      {testing::OrderRow(10, "Müller", "Berlin", long_street,
                         {{"AustauschAm", Value::Date(36000.25)}, {"Schutz", Value::Text("innen")},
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
  testing::WriteBytes(dest, "schon da");
  EXPECT_EQ(ErrorOf([&] { Compact(source, dest); }), kErrDatabaseExists);
  EXPECT_EQ(ReadBytes(dest), "schon da");
  std::remove(dest.c_str());
  EXPECT_EQ(ErrorOf([&] { Compact(source, source); }), kErrDatabaseExists);

  EXPECT_EQ(ErrorOf([&] { Compact(dir_.File("fehlt.dat"), dest); }), kErrFileNotFound);
  testing::WriteBytes(dir_.File("kaputt.dat"), "keine Datenbank");
  EXPECT_EQ(ErrorOf([&] { Compact(dir_.File("kaputt.dat"), dest); }), kErrUnrecognizedFormat);
  EXPECT_EQ(ErrorOf([&] { Compact(source, dir_.File("fehlt/ziel.dat")); }), kErrInvalidPath);
  {
    Database exclusive = DefaultWorkspace().OpenDatabase(source, true);
    EXPECT_EQ(ErrorOf([&] { Compact(source, dest); }), kErrFileInUse);
  }
  EXPECT_EQ(DirectoryEntries(), (std::vector<std::string>{"kaputt.dat", "quelle.dat"}));
  // A shared holder does not stop the copy.
  Database shared = DefaultWorkspace().OpenDatabase(source);
  Compact(source, dest);
  EXPECT_TRUE(testing::FileExists(dest));
}

TEST_F(CompactTest, KilledCompactionLeavesNoDestination) {
  const std::string source = dir_.File("quelle.dat");
  {
    Database db = DefaultWorkspace().CreateDatabase(source, kLangGeneral);
    testing::DefineOrderTable(db);
    Recordset rs = db.OpenRecordset("T_Gesamt");
    for (int i = 0; i < 3000; ++i) {
      rs.AddNew();
      rs.Fields().Item("Bemerkung").SetValue(Value::Text(std::string(200, 'b')));
      rs.Update();
    }
    db.Close();
  }
  const std::string before = testing::FileDigest(source);
  for (int round = 0; round < 3; ++round) {
    const std::string dest = dir_.File("ziel" + std::to_string(round) + ".dat");
    {
      testing::ChildProcess child([] { return 0; }, [&] { DBEngine::Instance().CompactDatabase(source, dest); });
      ASSERT_EQ(child.Ready(), 0);
      ::usleep(static_cast<useconds_t>(2000 + round * 20000));
      child.Kill();
    }
    // Either the complete copy or none at all.
    if (testing::FileExists(dest)) {
      EXPECT_EQ(DefaultWorkspace().OpenDatabase(dest).TableDefs().Item("T_Gesamt").RecordCount(), 3000);
    }
  }
  EXPECT_EQ(testing::FileDigest(source), before);
}

}  // namespace
}  // namespace dbimport
