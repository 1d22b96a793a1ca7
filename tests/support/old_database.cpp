#include "old_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>

#include "engine/date_serial.h"

namespace dbimport::testing {

namespace {

std::string Quote(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void Bind(sqlite3_stmt* st, int index, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      sqlite3_bind_null(st, index);
      break;
    case Value::Kind::kBoolean:
      sqlite3_bind_int(st, index, v.AsBool() ? 1 : 0);
      break;
    case Value::Kind::kByte:
    case Value::Kind::kInteger:
    case Value::Kind::kLong:
    case Value::Kind::kBigInt:
      sqlite3_bind_int64(st, index, v.AsInt());
      break;
    case Value::Kind::kCurrency: {
      // The amount, as the engine keeps it in an old database: its exact decimal text as a blob,
      // which the column's numeric affinity leaves alone.
      const std::string text = CurrencyAmountText(v.AsInt());
      sqlite3_bind_blob(st, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      break;
    }
    case Value::Kind::kSingle:
    case Value::Kind::kDouble:
      sqlite3_bind_double(st, index, v.AsDouble());
      break;
    case Value::Kind::kDate: {
      // The stored form the engine reads back: 'YYYY-MM-DD HH:MM:SS'.
      const std::string text = detail::IsoTextFromSerial(v.AsDouble());
      sqlite3_bind_text(st, index, text.c_str(), -1, SQLITE_TRANSIENT);
      break;
    }
    case Value::Kind::kText:
    case Value::Kind::kGuid:
    case Value::Kind::kDecimal:
      sqlite3_bind_text(st, index, v.AsText().data(), static_cast<int>(v.AsText().size()), SQLITE_TRANSIENT);
      break;
    case Value::Kind::kBinary:
      sqlite3_bind_blob(st, index, v.AsBinary().data(), static_cast<int>(v.AsBinary().size()), SQLITE_TRANSIENT);
      break;
  }
}

}  // namespace

std::string CurrencyAmountText(std::int64_t ten_thousandths) {
  const std::int64_t c = ten_thousandths;
  const unsigned long long units =
      c < 0 ? 0ull - static_cast<unsigned long long>(c) : static_cast<unsigned long long>(c);
  char text[32];
  std::snprintf(text, sizeof text, "%s%llu.%04llu", c < 0 ? "-" : "", units / 10000, units % 10000);
  return text;
}

std::vector<OldColumn> OldClientColumns() {
  return {{"A_ID", "INTEGER"},          {"A_Mieter", "VARCHAR(50)"},     {"A_Wohnort", "VARCHAR(50)"},
          {"A_Strasse", "VARCHAR(50)"}, {"A_Hausnummer", "VARCHAR(10)"}, {"A_Telefon", "VARCHAR(50)"},
          {"A_Privat", "BOOLEAN"}};
}

std::vector<OldColumn> OldOrderColumns() {
  return {{"M_Mieter", "VARCHAR(50)"},
          {"M_Wohnort", "VARCHAR(50)"},
          {"M_Strasse", "VARCHAR(50)"},
          {"M_Hausnummer", "VARCHAR(10)"},
          {"M_Telefon", "VARCHAR(50)"},
          {"M_Innen/Aussen", "VARCHAR(20)"},
          {"Raruvovorschlag", "VARCHAR(50)"},
          {"Bemerkung", "MEMO"},
          {"AustauschAm", "DATETIME"},
          {"AustauschAb", "VARCHAR(50)"},
          {"Schutz", "VARCHAR(20)"},
          {"AuftragVom", "VARCHAR(50)"},
          {"Telefonisch", "BOOLEAN"},
          {"MessenAm", "VARCHAR(50)"},
          {"Leerwohnung", "BOOLEAN"},
          {"L_Schlüssel", "VARCHAR(50)"},
          {"L_Wohnung", "VARCHAR(50)"},
          {"L_Tel", "VARCHAR(50)"},
          {"M_Privat", "BOOLEAN"},
          {"ID", "INTEGER"},
          {"A_Mieter", "VARCHAR(50)"},
          {"A_Wohnort", "VARCHAR(50)"},
          {"A_Strasse", "VARCHAR(50)"},
          {"A_Hausnummer", "VARCHAR(10)"},
          {"A_Telefon", "VARCHAR(50)"}};
}

std::vector<Value> Row(const std::vector<OldColumn>& columns, const std::map<std::string, Value>& values) {
  std::vector<Value> row(columns.size());
  std::size_t used = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto it = values.find(columns[i].name);
    if (it != values.end()) {
      row[i] = it->second;
      ++used;
    }
  }
  EXPECT_EQ(used, values.size()) << "a value names a column the table does not have";
  return row;
}

std::vector<Value> ClientRow(int id, const std::string& name, const std::string& town, const std::string& street,
                             const std::map<std::string, Value>& more) {
  std::map<std::string, Value> values = {{"A_ID", Value::Long(id)},
                                         {"A_Mieter", Value::Text(name)},
                                         {"A_Wohnort", Value::Text(town)},
                                         {"A_Strasse", Value::Text(street)},
                                         {"A_Privat", Value::Boolean(false)}};
  for (const auto& [k, v] : more) values[k] = v;
  return Row(OldClientColumns(), values);
}

std::vector<Value> OrderRow(int id, const std::string& client, const std::string& town, const std::string& street,
                            const std::map<std::string, Value>& more) {
  std::map<std::string, Value> values = {{"ID", Value::Long(id)},
                                         {"M_Mieter", Value::Text("Mieter " + std::to_string(id))},
                                         {"A_Mieter", Value::Text(client)},
                                         {"A_Wohnort", Value::Text(town)},
                                         {"A_Strasse", Value::Text(street)},
                                         {"Telefonisch", Value::Boolean(false)},
                                         {"Leerwohnung", Value::Boolean(false)},
                                         {"M_Privat", Value::Boolean(false)}};
  for (const auto& [k, v] : more) values[k] = v;
  return Row(OldOrderColumns(), values);
}

void WriteOldDatabase(const std::string& path, const std::vector<OldTable>& tables) {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK) << path;
  auto exec = [&](const std::string& sql) {
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << "\n" << sql;
    sqlite3_free(err);
  };
  exec("BEGIN");
  for (const auto& t : tables) {
    std::string create = "CREATE TABLE " + Quote(t.name) + " (";
    std::string insert = "INSERT INTO " + Quote(t.name) + " VALUES (";
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
      create += (i ? ", " : "") + Quote(t.columns[i].name) + " " + t.columns[i].declared_type;
      insert += i ? ", ?" : "?";
    }
    exec(create + ")");
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &st, nullptr), SQLITE_OK);
    for (const auto& row : t.rows) {
      EXPECT_EQ(row.size(), t.columns.size());
      for (std::size_t i = 0; i < row.size(); ++i) Bind(st, static_cast<int>(i) + 1, row[i]);
      EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
  }
  exec("COMMIT");
  sqlite3_close(db);
}

void WriteOldDatabase(const std::string& path, const std::vector<std::vector<Value>>& clients,
                      const std::vector<std::vector<Value>>& orders) {
  WriteOldDatabase(path, {{"T_Auftraggeber", OldClientColumns(), clients}, {"T_Gesamt", OldOrderColumns(), orders}});
}

namespace {

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << "\n" << sql;
  sqlite3_free(err);
}

void CopyBytes(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  EXPECT_TRUE(in && out) << from << " -> " << to;
}

}  // namespace

void LeaveHotJournal(const std::string& path) {
  // The writer works on a copy; its files are taken, mid-transaction, as the files at `path`.
  const std::string work = path + ".writer";
  CopyBytes(path, work);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(work.c_str(), &db), SQLITE_OK);
  // A tiny page cache makes SQLite write changed pages into the file before the commit.
  Exec(db,
       "PRAGMA cache_size = 2; BEGIN; UPDATE \"T_Auftraggeber\" SET \"A_Mieter\" = 'Halb ' || \"A_Mieter\";"
       "CREATE TABLE \"Ballast\" (\"x\" TEXT);"
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
       " INSERT INTO \"Ballast\" SELECT printf('%.500c', 'x') FROM n;");
  CopyBytes(work, path);
  CopyBytes(work + "-journal", path + "-journal");
  Exec(db, "ROLLBACK");
  sqlite3_close(db);
  std::remove(work.c_str());
}

void LeaveWalWithACommit(const std::string& path) {
  const std::string work = path + ".writer";
  CopyBytes(path, work);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(work.c_str(), &db), SQLITE_OK);
  Exec(db,
       "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
       "UPDATE \"T_Auftraggeber\" SET \"A_Telefon\" = 'aus dem WAL';");
  CopyBytes(work, path);
  CopyBytes(work + "-wal", path + "-wal");
  sqlite3_close(db);
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((work + suffix).c_str());
}

}  // namespace dbimport::testing
