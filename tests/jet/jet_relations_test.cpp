// Relations of Jet files: jetwrite writes indexes and MSysRelationships rows (read back by
// mdbtools), the reader gives them, and CompactDatabase makes foreign keys of them, keeping one
// the rows break as not enforced with a notice.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "engine/engine.h"
#include "jet/jet_file.h"
#include "test_util.h"

namespace dbimport {
namespace {

// Kunde and Lager have primary keys, Art a unique index; Auftrag refers to all three. Lager 7
// and Kunde 99 do not exist. Relations with their grbit: cascading deletes, cascading updates,
// enforced but broken by the rows, and not enforced by Access (so the broken rows are allowed).
constexpr const char* kInput =
    "CREATE TABLE Kunde (ID INTEGER PRIMARY KEY, Name TEXT(50));"
    "CREATE TABLE Art (Nr LONG, Text TEXT(20)); CREATE UNIQUE INDEX ArtNr ON Art (Nr);"
    "CREATE TABLE Lager (ID LONG PRIMARY KEY);"
    "CREATE TABLE Auftrag (Nr LONG, KundeID LONG, ArtNr LONG, LagerID LONG, AltKunde LONG);"
    "CREATE INDEX AuftragKunde ON Auftrag (KundeID, ArtNr);"
    "CREATE TABLE MSysRelationships (szRelationship TEXT(64), grbit LONG, ccolumn LONG, icolumn LONG,"
    " szObject TEXT(64), szColumn TEXT(64), szReferencedObject TEXT(64), szReferencedColumn TEXT(64));"
    "INSERT INTO Kunde VALUES (1, 'Müller'), (2, 'Schmidt');"
    "INSERT INTO Art VALUES (10, 'Wanne'), (20, 'Dusche');"
    "INSERT INTO Lager VALUES (1);"
    "INSERT INTO Auftrag VALUES (100, 1, 10, 1, 1), (101, 2, 20, 7, 99), (102, NULL, NULL, NULL, NULL);"
    "INSERT INTO MSysRelationships VALUES"
    " ('KundeAuftrag', 4096, 1, 0, 'Auftrag', 'KundeID', 'Kunde', 'ID'),"
    " ('ArtAuftrag', 256, 1, 0, 'Auftrag', 'ArtNr', 'Art', 'Nr'),"
    " ('LagerAuftrag', 0, 1, 0, 'Auftrag', 'LagerID', 'Lager', 'ID'),"
    " ('AltKundeAuftrag', 2, 1, 0, 'Auftrag', 'AltKunde', 'Kunde', 'ID');";

std::string WriteInput(const jettest::TempDir& dir, int version) {
  const std::string sqlite_path = dir.File("eingabe.sqlite");
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(sqlite_path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, kInput, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
  const std::string out = dir.File(version == 14 ? "rel.accdb" : "rel.mdb");
  int status = -1;
  jettest::Run({JETWRITE_PATH, version == 3 ? "--jet3" : version == 4 ? "--jet4" : "--ace", sqlite_path, out}, &status);
  EXPECT_EQ(status, 0);
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

class JetRelations : public ::testing::TestWithParam<int> {};

TEST_P(JetRelations, WriterIndexesAndRelationshipsReadBackByMdbTools) {
  jettest::TempDir dir;
  const std::string mdb = WriteInput(dir, GetParam());
  // mdb-schema prints the indexes from the table definitions and the foreign keys from
  // MSysRelationships.
  const auto schema = Lines(jettest::Run({"mdb-schema", mdb, "postgres"}));
  for (const char* expected : {
           "ALTER TABLE \"kunde\" ADD CONSTRAINT \"kunde_pkey\" PRIMARY KEY (\"id\");",
           "ALTER TABLE \"lager\" ADD CONSTRAINT \"lager_pkey\" PRIMARY KEY (\"id\");",
           "CREATE UNIQUE INDEX \"art_artnr_idx\" ON \"art\" (\"nr\");",
           "CREATE INDEX \"auftrag_auftragkunde_idx\" ON \"auftrag\" (\"kundeid\", \"artnr\");",
           "ALTER TABLE \"Auftrag\" ADD CONSTRAINT \"auftrag_kundeid_fk\" FOREIGN KEY (\"kundeid\") REFERENCES "
           "\"Kunde\"(\"id\") ON DELETE CASCADE DEFERRABLE INITIALLY IMMEDIATE;",
       }) {
    EXPECT_NE(std::find(schema.begin(), schema.end(), expected), schema.end()) << expected;
  }
  // MSysRelationships is a system table: not among the user tables, its rows as written.
  EXPECT_EQ(jettest::Run({"mdb-tables", "-1", mdb}), "Kunde\nArt\nLager\nAuftrag\n");
  const auto rows = jettest::MdbExport(mdb, "MSysRelationships");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1][0].text, "KundeAuftrag");
  EXPECT_EQ(rows[4][1].text, "2");

  const auto jet = JetFile::Open(mdb);
  ASSERT_EQ(jet->Tables().size(), 4u);
  const auto& art = jet->Tables()[1];
  ASSERT_EQ(art.indexes.size(), 1u);
  EXPECT_EQ(art.indexes[0].name, "ArtNr");
  EXPECT_TRUE(art.indexes[0].unique);
  EXPECT_FALSE(art.indexes[0].primary);
  ASSERT_EQ(jet->Relations().size(), 4u);
  const JetRelation& r = jet->Relations()[0];
  EXPECT_EQ(r.name, "KundeAuftrag");
  EXPECT_EQ(r.table, "Kunde");
  EXPECT_EQ(r.foreign_table, "Auftrag");
  EXPECT_EQ(r.attributes, 4096);
  EXPECT_EQ(r.columns, std::vector<std::string>{"ID"});
  EXPECT_EQ(r.foreign_columns, std::vector<std::string>{"KundeID"});
}

struct Notices : CompactListener {
  void Notice(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

TEST_P(JetRelations, CompactionMakesForeignKeysAndKeepsABrokenOneNotEnforced) {
  jettest::TempDir dir;
  const std::string mdb = WriteInput(dir, GetParam());
  const std::string target = dir.File("ziel.db");
  Notices notices;
  const CompactSummary summary =
      DBEngine::Instance().CompactDatabase(mdb, target, kLangGeneral, kDbVersion30, {}, &notices);
  EXPECT_EQ(summary.relations, 4);
  EXPECT_EQ(notices.lines,
            std::vector<std::string>{"relation LagerAuftrag kept as not enforced: 1 row of Auftrag (LagerID) with no "
                                     "match in Lager"});
  const struct {
    const char* name;
    int attributes;
    const char* foreign_key;  // as pragma_foreign_key_list shows it, or "" for none
  } cases[] = {
      {"KundeAuftrag", 4096, "Kunde|KundeID|ID|NO ACTION|CASCADE"},
      {"ArtAuftrag", 256, "Art|ArtNr|Nr|CASCADE|NO ACTION"},
      {"LagerAuftrag", 2, ""},
      {"AltKundeAuftrag", 2, ""},
  };
  const std::vector<std::string> keys = jettest::ForeignKeys(target, "Auftrag");
  EXPECT_EQ(keys.size(), 2u);
  Database db = DBEngine::Instance().Workspaces().Item(0).OpenDatabase(target);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db.Relations().Item(c.name).Attributes(), c.attributes);
    EXPECT_EQ(db.Relations().Item(c.name).ForeignTable(), "Auftrag");
    if (*c.foreign_key) {
      EXPECT_NE(std::find(keys.begin(), keys.end(), c.foreign_key), keys.end());
    }
  }
  EXPECT_EQ(db.TableDefs().Item("Auftrag").RecordCount(), 3);
  // The kept keys hold for new rows; the relation kept as not enforced does not.
  Recordset rs = db.OpenRecordset("Auftrag");
  rs.AddNew();
  rs.Fields().Item("LagerID").SetValue(Value::Long(55));
  rs.Update();
  rs.AddNew();
  rs.Fields().Item("KundeID").SetValue(Value::Long(55));
  int refused = 0;
  try {
    rs.Update();
  } catch (const EngineError& e) {
    refused = e.number();
  }
  EXPECT_EQ(refused, kErrRelatedRecordRequired);
  db.Close();
}

INSTANTIATE_TEST_SUITE_P(Versions, JetRelations, ::testing::Values(3, 4, 14),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 14 ? std::string("Ace") : "Jet" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace dbimport
