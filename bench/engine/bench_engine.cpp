// Writes 100,000 rows shaped like the order table through the engine (AddNew, assignment by name,
// Update) and the same rows through a bare prepared-statement SQLite insert loop in one
// transaction, and prints both rates and their ratio. The two sides alternate in pairs (five by
// default); the figures are the medians over the pairs. Usage: bench_engine [rows] [directory]
// [pairs]
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/engine.h"

namespace {

using dbimport::bench::Median;
using dbimport::bench::Seconds;

using dbimport::Value;

// One column list drives both sides: EngineRun turns it into fields and assigns by name, while
// SqliteRun builds its CREATE and INSERT text from it. MakeRow supplies the same values to both,
// so the cost of building them falls on each side alike. In a pair, main times SqliteRun first and
// EngineRun second, each on its own file, and the files are deleted before the next pair starts.
// Each time runs from before the database is created until after it is closed, so making the table
// and the final writes count too.
struct Column {
  const char* name;
  int type;
  int size;
  const char* declared;
};

// The order is binding: a column's position here is its index in MakeRow's row and, plus one, its
// SQLite parameter number. G_ID has to stay first, because both insert loops begin at 1 to skip
// it.
const Column kColumns[] = {
    {"G_ID", dbimport::kTypeLong, 0, "INTEGER"},
    {"M_Name", dbimport::kTypeText, 50, "VARCHAR(50)"},
    {"M_Wohnort", dbimport::kTypeText, 50, "VARCHAR(50)"},
    {"M_Strasse", dbimport::kTypeText, 50, "VARCHAR(50)"},
    {"M_Hausnummer", dbimport::kTypeText, 7, "VARCHAR(7)"},
    {"M_Telefon", dbimport::kTypeText, 50, "VARCHAR(50)"},
    {"Innen/Aussen", dbimport::kTypeByte, 0, "TINYINT"},
    {"Raruvovorschlag", dbimport::kTypeText, 50, "VARCHAR(50)"},
    {"Bemerkung", dbimport::kTypeMemo, 0, "LONGTEXT"},
    {"AustauschAm", dbimport::kTypeDate, 0, "DATETIME"},
    {"AustauschAb", dbimport::kTypeText, 50, "VARCHAR(50)"},
    {"Schutz", dbimport::kTypeByte, 0, "TINYINT"},
    {"AuftragVom", dbimport::kTypeText, 50, "VARCHAR(50)"},
    {"Telefonisch", dbimport::kTypeBoolean, 0, "BOOLEAN"},
    {"MessenAm", dbimport::kTypeText, 50, "VARCHAR(50)"},
    {"LeerWohnung", dbimport::kTypeBoolean, 0, "BOOLEAN"},
    {"L_Schlüssel", dbimport::kTypeText, 50, "VARCHAR(50)"},
    {"L_Wohnung", dbimport::kTypeText, 50, "VARCHAR(50)"},
    {"L_Tel", dbimport::kTypeText, 50, "VARCHAR(50)"},
    {"M_Privat", dbimport::kTypeBoolean, 0, "BOOLEAN"},
    {"A_ID", dbimport::kTypeLong, 0, "INTEGER"},
};
constexpr int kColumnCount = sizeof kColumns / sizeof kColumns[0];

// The values of row i, columns 1..20 (G_ID is the engine's key), as the import hands them over.
void MakeRow(int i, std::vector<Value>& row) {
  const std::string n = std::to_string(i);
  // The vector must already hold kColumnCount elements; row[0] is left untouched.
  row[1] = Value::Text("Mieter " + n);
  row[2] = Value::Text("Berlin");
  row[3] = Value::Text("Hauptstraße " + std::to_string(i % 200));
  row[4] = Value::Text(std::to_string(i % 300) + "a");
  row[5] = Value::Text("030 " + n);
  row[6] = Value::Byte(static_cast<std::uint8_t>(i % 2));
  row[7] = Value::Text("Wanne " + std::to_string(i % 12));
  row[8] = Value::Text("Bemerkung zum Auftrag " + n + ": Austausch der Wanne im Bad, Mieter vorher anrufen.");
  // Whole day serials from 36000 to 38999, without a time of day, which is why IsoDate can print a
  // fixed midnight.
  row[9] = Value::Date(36000.0 + i % 3000);
  row[10] = Value::Text("08:00 Uhr");
  row[11] = Value::Byte(static_cast<std::uint8_t>(i % 3));
  row[12] = Value::Text("01.02.2001");
  row[13] = Value::Boolean(i % 2 == 0);
  row[14] = Value::Text("05.02.2001");
  row[15] = Value::Boolean(i % 5 == 0);
  row[16] = Value::Text("beim Hausmeister");
  row[17] = Value::Text("links");
  row[18] = Value::Text("030 999");
  row[19] = Value::Boolean(i % 7 == 0);
  row[20] = Value::Long(i % 1000 + 1);
}

double EngineRun(const std::string& path, int rows) {
  using namespace dbimport;
  const auto start = std::chrono::steady_clock::now();
  Database db = DBEngine::Instance().Workspaces().Item(0).CreateDatabase(path, kLangGeneral, kDbVersion30);
  TableDef t = db.CreateTableDef("T_Gesamt");
  for (const Column& c : kColumns) {
    Field f = t.CreateField(c.name, c.type);
    // Only text fields take their size from the list; the 0 of the other types is never passed on.
    if (c.type == kTypeText) f.SetSize(c.size);
    if (std::string(c.name) == "G_ID") f.SetAttributes(kAutoIncrField);
    if (c.type == kTypeBoolean) f.SetAttributes(kFixedField);
    t.Fields().Append(f);
  }
  db.TableDefs().Append(t);
  Index idx = t.CreateIndex("G_ID");
  idx.SetPrimary(true);
  idx.SetUnique(true);
  idx.Fields().Append(idx.CreateField("G_ID"));
  t.Indexes().Append(idx);

  Recordset rs = db.OpenRecordset("T_Gesamt");
  std::vector<Value> row(kColumnCount);
  for (int i = 0; i < rows; ++i) {
    // The moves below leave the row's values unspecified, so it must be refilled before each
    // record; MakeRow assigns every element from 1 on.
    MakeRow(i, row);
    rs.AddNew();
    // Moved in, as the import hands over the values it has just read.
    for (int c = 1; c < kColumnCount; ++c) rs.Fields().Item(kColumns[c].name).SetValue(std::move(row[c]));
    rs.Update(kUpdateRegular, false);
  }
  rs.Close();
  db.Close();
  return Seconds(start);
}

// Quotes an SQL identifier, doubling any quote inside it: a"b becomes "a""b". A name such as
// Innen/Aussen would not parse unquoted.
std::string Quote(const char* name) {
  std::string out = "\"";
  for (const char* p = name; *p; ++p) {
    if (*p == '"') out += '"';
    out += *p;
  }
  return out + "\"";
}

// ISO text of a day serial, the same storage form the engine uses for dates.
std::string IsoDate(double serial) {
  // Serial 25569 is 1970-01-01, and 719468 moves the origin on to 1 March of year 0, so that a
  // leap day falls at the end of a year. Serial 36000 gives 729899.
  long long days = static_cast<long long>(serial) - 25569 + 719468;
  // An era is 400 years, or 146097 days. The adjustment for negative days makes the division round
  // down, keeping doe within 0 to 146096. For 729899 the era is 4 and doe is 145511.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days before dividing by 365: (145511 - 99 + 3 - 0) / 365 gives year 398 of
  // the era, and doy is then 145.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. Day 145 gives mp 4, hence d 24 and m 7.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the year that began the March before, so they add one. The
  // example ends as 1998-07-24 00:00:00.
  const long long y = static_cast<long long>(yoe) + era * 400 + (m <= 2);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u 00:00:00", y, m, d);
  return buf;
}

double SqliteRun(const std::string& path, int rows) {
  const auto start = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Set ahead of BEGIN, because SQLite ignores a change of foreign_keys inside a transaction.
  sqlite3_exec(db, "PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr);
  std::string create = "CREATE TABLE \"T_Gesamt\" (";
  std::string insert = "INSERT INTO \"T_Gesamt\" (";
  std::string params;
  for (int c = 0; c < kColumnCount; ++c) {
    const char* sep = c ? ", " : "";
    create.append(sep).append(Quote(kColumns[c].name)).append(" ").append(kColumns[c].declared);
    insert.append(sep).append(Quote(kColumns[c].name));
    params += c ? ", ?" : "?";
  }
  sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr);
  // Created before the rows, so its upkeep is part of every insert.
  sqlite3_exec(db, "CREATE UNIQUE INDEX \"G_ID\" ON \"T_Gesamt\" (\"G_ID\")", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, (insert + ") VALUES (" + params + ")").c_str(), -1, &st, nullptr);
  std::vector<Value> row(kColumnCount);
  for (int i = 0; i < rows; ++i) {
    MakeRow(i, row);
    // The key is bound by hand, counting from 1, since the declared column does not number itself.
    sqlite3_bind_int64(st, 1, i + 1);
    for (int c = 1; c < kColumnCount; ++c) {
      const Value& v = row[c];
      switch (v.kind()) {
        case Value::Kind::kText:
          // SQLITE_STATIC makes no copy, so the text must stay unchanged until the step; row is
          // refilled only after the step and reset.
          sqlite3_bind_text(st, c + 1, v.AsText().data(), static_cast<int>(v.AsText().size()), SQLITE_STATIC);
          break;
        case Value::Kind::kBoolean:
          sqlite3_bind_int(st, c + 1, v.AsBool() ? 1 : 0);
          break;
        case Value::Kind::kDate: {
          const std::string iso = IsoDate(v.AsDouble());
          // iso is gone at the end of this case, before the step, so SQLite has to take its own
          // copy.
          sqlite3_bind_text(st, c + 1, iso.data(), static_cast<int>(iso.size()), SQLITE_TRANSIENT);
          break;
        }
        default:
          // Takes the byte and long columns.
          sqlite3_bind_int64(st, c + 1, v.AsInt());
          break;
      }
    }
    if (sqlite3_step(st) != SQLITE_DONE) std::fprintf(stderr, "insert failed: %s\n", sqlite3_errmsg(db));
    sqlite3_reset(st);
  }
  // sqlite3_close refuses to close a connection that still has an unfinalized statement.
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  std::string dir = argc > 2 ? argv[2] : "";
  if (dir.empty()) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/bench-engine-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    dir = tmpl;
  }
  const std::string engine_file = dir + "/engine.dat";
  const std::string sqlite_file = dir + "/sqlite.dat";
  ::unlink(engine_file.c_str());
  ::unlink(sqlite_file.c_str());
  // At least one pair, as Median needs a value.
  const int pairs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  try {
    std::vector<double> sqlite_times, engine_times, ratios;
    for (int p = 0; p < pairs; ++p) {
      const double sqlite_s = SqliteRun(sqlite_file, rows);
      const double engine_s = EngineRun(engine_file, rows);
      ::unlink(engine_file.c_str());
      ::unlink(sqlite_file.c_str());
      sqlite_times.push_back(sqlite_s);
      engine_times.push_back(engine_s);
      // The row count cancels out: 2 s for SQLite against 4 s for the engine gives 0.5, the engine
      // at half the rate.
      ratios.push_back(sqlite_s / engine_s);  // the ratio of the rates
    }
    const double sqlite_s = Median(sqlite_times);
    const double engine_s = Median(engine_times);
    std::printf("build: %s\n", DBIMPORT_BUILD_TYPE[0] ? DBIMPORT_BUILD_TYPE : "(no build type)");
    std::printf("rows: %d, pairs: %d (figures are medians)\n", rows, pairs);
    std::printf("sqlite: %.3f s, %.0f rows/s\n", sqlite_s, rows / sqlite_s);
    std::printf("engine: %.3f s, %.0f rows/s\n", engine_s, rows / engine_s);
    // The median of the pairs' own ratios, which can differ from the quotient of the two medians
    // printed above.
    std::printf("engine/sqlite rate ratio: %.2f\n", Median(ratios));
  } catch (const dbimport::EngineError& e) {
    std::fprintf(stderr, "engine error %d: %s\n", e.number(), e.description().c_str());
    return 1;
  }
  ::unlink(engine_file.c_str());
  ::unlink(sqlite_file.c_str());
  // rmdir removes only an empty directory, so the files go first; a directory named on the command
  // line stays.
  if (argc <= 2) ::rmdir(dir.c_str());
  return 0;
}
