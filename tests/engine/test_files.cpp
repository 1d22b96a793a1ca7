/*
 * Builds the inputs of the engine tests: SQLite files written from raw SQL without the engine, Jet
 * fixtures picked from a shared folder, and tables, relations and rows made through the engine
 * itself. DefineTable does the common work, and the client and order tables are just field lists
 * handed to it. The relation names both tables, so the database builder defines them first, then
 * the relation, then the rows. Engine errors pass through to the test, except where ErrorOf turns
 * one into its number and where the fixture search skips the file.
 */
#include "test_files.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "jet/jet_file.h"

namespace dbimport::testing {

void WritePlainSqliteFile(const std::string& path, const std::string& sql) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open(path.c_str(), &raw);
  char* error = nullptr;
  const int ran = opened == SQLITE_OK ? sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error) : opened;
  // Copied before sqlite3_free releases the buffer; the pointer is still null when the open failed
  // and nothing ran.
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  // SQLite can hand out a handle even when the open fails, so it is closed in both cases. The
  // asserts come last because a failing one returns at once and would skip the cleanup.
  sqlite3_close(raw);
  ASSERT_EQ(opened, SQLITE_OK) << path;
  ASSERT_EQ(ran, SQLITE_OK) << message;
}

// Only EngineError becomes a number; other exceptions go on to the test.
int ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EngineError& e) {
    return e.number();
  }
  return 0;
}

Workspace DefaultWorkspace() { return DBEngine::Instance().Workspaces().Item(0); }

std::vector<std::string> ReadableJetFiles(std::size_t limit) {
  const std::filesystem::path dir = std::filesystem::path(DBIMPORT_SHARED_DIR) / "fixtures" / "jet";
  std::vector<std::pair<std::uintmax_t, std::string>> files;
  std::error_code ec;
  // With the error code passed in, a missing folder gives an empty range instead of an exception.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.is_regular_file() && JetFile::HasJetSignature(e.path())) files.emplace_back(e.file_size(), e.path());
  }
  // Pairs compare by size and then by path, so the order does not depend on how the directory
  // lists its entries.
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const auto& [size, path] : files) {
    // The limit counts accepted files: one that fails to open or has no tables uses up no place.
    if (out.size() >= limit) break;
    try {
      const auto jet = JetFile::Open(path);
      if (!jet->Tables().empty()) out.push_back(path);
    } catch (const EngineError&) {
    }
  }
  return out;
}

void DefineTable(Database& db, const std::string& name, const std::vector<FieldSpec>& fields, const std::string& key) {
  TableDef t = db.CreateTableDef(name);
  for (const auto& field : fields) {
    Field f = t.CreateField(field.name, field.type);
    // Zero means not given, and the field keeps what CreateField set.
    if (field.size) f.SetSize(field.size);
    if (field.attributes) f.SetAttributes(field.attributes);
    t.Fields().Append(f);
  }
  db.TableDefs().Append(t);
  if (!key.empty()) {
    // The index takes the name of its single key field and is appended once the table is in the
    // database.
    Index idx = t.CreateIndex(key);
    idx.SetPrimary(true);
    idx.SetUnique(true);
    idx.Fields().Append(idx.CreateField(key));
    t.Indexes().Append(idx);
  }
}

void DefineClientTable(Database& db) {
  DefineTable(db, "T_Auftraggeber",
              {{"A_ID", kTypeLong, 0, kAutoIncrField},
               {"A_Name", kTypeText, 50},
               {"A_Wohnort", kTypeText, 50},
               {"A_Strasse", kTypeText, 50},
               {"A_Hausnummer", kTypeText, 7},
               {"A_Telefon", kTypeText, 50},
               {"A_Privat", kTypeBoolean, 0, kFixedField}},
              "A_ID");
}

void DefineOrderTable(Database& db) {
  DefineTable(db, "T_Gesamt",
              {{"G_ID", kTypeLong, 0, kAutoIncrField},
               {"M_Name", kTypeText, 50},
               {"M_Wohnort", kTypeText, 50},
               {"M_Strasse", kTypeText, 50},
               {"M_Hausnummer", kTypeText, 7},
               {"M_Telefon", kTypeText, 50},
               {"Innen/Aussen", kTypeByte},
               {"Raruvovorschlag", kTypeText, 50},
               {"Bemerkung", kTypeMemo},
               {"AustauschAm", kTypeDate},
               {"AustauschAb", kTypeText, 50},
               {"Schutz", kTypeByte},
               {"AuftragVom", kTypeText, 50},
               {"Telefonisch", kTypeBoolean, 0, kFixedField},
               {"MessenAm", kTypeText, 50},
               {"LeerWohnung", kTypeBoolean, 0, kFixedField},
               {"L_Schlüssel", kTypeText, 50},
               {"L_Wohnung", kTypeText, 50},
               {"L_Tel", kTypeText, 50},
               {"M_Privat", kTypeBoolean, 0, kFixedField},
               {"A_ID", kTypeLong}},
              "G_ID");
}

void AppendClientOrderRelation(Database& db) {
  Relation r = db.CreateRelation("T_AuftraggeberT_Gesamt");
  r.SetTable("T_Auftraggeber");
  r.SetForeignTable("T_Gesamt");
  Field f = r.CreateField("A_ID");
  f.SetForeignName("A_ID");
  r.Fields().Append(f);
  db.Relations().Append(r);
}

void CreateFilledOrderDatabase(const std::string& path) {
  Database db = DefaultWorkspace().CreateDatabase(path, kLangGeneral);
  DefineOrderTable(db);
  Recordset rs = db.OpenRecordset("T_Gesamt");
  for (int i = 0; i < 400; ++i) {
    rs.AddNew();
    // The fill letter repeats after 26 rows: rows 0 and 26 both hold 'a'.
    rs.Fields().Item("Bemerkung").SetValue(Value::Text(std::string(300, static_cast<char>('a' + i % 26))));
    rs.Update();
  }
  db.Close();
}

Database CreateClientOrderDatabase(const std::string& path) {
  Database db = DefaultWorkspace().CreateDatabase(path, kLangGeneral);
  DefineClientTable(db);
  DefineOrderTable(db);
  AppendClientOrderRelation(db);
  Recordset clients = db.OpenRecordset("T_Auftraggeber");
  // The names are not in alphabetical order, so key order and name order differ.
  for (const char* n : {"Zeta", "Alpha", "Mitte"}) {
    clients.AddNew();
    clients.Fields().Item("A_Name").SetValue(Value::Text(n));
    clients.Fields().Item("A_Privat").SetValue(Value::Boolean(true));
    clients.Update();
  }
  clients.AddNew();  // key 4 handed out, not written
  return db;
}

}  // namespace dbimport::testing
