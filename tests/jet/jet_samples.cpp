/*
 * Builds sample tables of engine values and turns them into Jet or ACE files for the tests. The
 * rows go into an SQLite database first, each value bound in a form that keeps it exact, and the
 * jetwrite program then converts that database. The same Sample serves as input and as the
 * expected result, so a change to the values changes both sides. Problems along the way are
 * reported as non-fatal test failures, and the path is returned even then.
 */
#include "jet_samples.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "old_database.h"

namespace dbimport::jettest {

namespace {

// 'YYYY-MM-DD HH:MM:SS' of a serial with whole seconds.
std::string SqlDate(double serial) { return FormatSerial(serial); }

// Parameter numbers start at 1. Text and blobs are passed with SQLITE_TRANSIENT, which makes
// SQLite copy them at once, since some of the strings are gone before the statement runs.
void Bind(sqlite3_stmt* st, int i, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      // Nulls must be bound explicitly: sqlite3_reset keeps the bindings, so the value of the
      // previous row would otherwise remain.
      sqlite3_bind_null(st, i);
      break;
    case Value::Kind::kBoolean:
      sqlite3_bind_int(st, i, v.AsBool() ? 1 : 0);
      break;
    case Value::Kind::kCurrency: {
      // As a blob, so that the column's numeric affinity keeps the exact text for jetwrite.
      const std::string text = testing::CurrencyAmountText(v.AsInt());
      sqlite3_bind_blob(st, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      break;
    }
    case Value::Kind::kByte:
    case Value::Kind::kInteger:
    case Value::Kind::kLong:
    case Value::Kind::kBigInt:
      sqlite3_bind_int64(st, i, v.AsInt());
      break;
    case Value::Kind::kSingle:
    case Value::Kind::kDouble:
      sqlite3_bind_double(st, i, v.AsDouble());
      break;
    case Value::Kind::kDate:
      sqlite3_bind_text(st, i, SqlDate(v.AsDouble()).c_str(), -1, SQLITE_TRANSIENT);
      break;
    case Value::Kind::kDecimal:
      // A blob for the same reason as currency: numeric affinity leaves blobs alone but could turn
      // text digits into a floating-point number.
      sqlite3_bind_blob(st, i, v.AsText().data(), static_cast<int>(v.AsText().size()), SQLITE_TRANSIENT);
      break;
    case Value::Kind::kText:
    case Value::Kind::kGuid:
      sqlite3_bind_text(st, i, v.AsText().data(), static_cast<int>(v.AsText().size()), SQLITE_TRANSIENT);
      break;
    case Value::Kind::kBinary:
      sqlite3_bind_blob(st, i, v.AsBinary().data(), static_cast<int>(v.AsBinary().size()), SQLITE_TRANSIENT);
      break;
  }
}

std::string Repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Quotes an SQL identifier, doubling inner quotes, so a\"b becomes \"a\"\"b\". Names such as
// Innen/Aussen would not parse without it.
std::string Quote(const std::string& s) {
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

}  // namespace

std::vector<Sample> StandardSamples(int version) {
  Sample clients{"T_Auftraggeber",
                 {{"A_ID", "INTEGER", kTypeLong},
                  {"A_Mieter", "VARCHAR(50)", kTypeText},
                  {"Innen/Aussen", "VARCHAR(20)", kTypeText},
                  {"L_Schlüssel", "BOOLEAN", kTypeBoolean},
                  {"A_Wohnort", "TEXT", kTypeText}},
                 {}};
  // Version 3 gets characters that fit a single-byte code page. The others get some beyond it, the
  // last needing a surrogate pair in UTF-16.
  const char* towns[] = {"Köln", "Düsseldorf", "Straße 7", "", version == 3 ? "Ærø € „x“" : "Łódź ☃ 𝄞"};
  for (int i = 1; i <= 3000; ++i) {
    // Nulls and empty texts both occur and must stay distinct: row 3 has an empty town, row 11 a
    // null one.
    clients.rows.push_back({Value::Long(i), Value::Text("Mieter Ä" + std::to_string(i)),
                            i % 7 == 0 ? Value::Null() : Value::Text(i % 2 ? "innen" : "außen"),
                            Value::Boolean(i % 3 == 0), i % 11 == 0 ? Value::Null() : Value::Text(towns[i % 5])});
  }
  Sample orders{"T_Gesamt",
                {{"ID", "INTEGER", kTypeLong},
                 {"M_Preis", "CURRENCY", kTypeCurrency},
                 {"M_Termin", "DATETIME", kTypeDate},
                 {"M_Bemerkung", "MEMO", kTypeMemo},
                 {"M_Anzahl", "SMALLINT", kTypeInteger},
                 {"M_Stufe", "TINYINT", kTypeByte},
                 {"M_Faktor", "SINGLE", kTypeSingle},
                 {"M_Flaeche", "DOUBLE", kTypeDouble},
                 {"M_Foto", "BLOB", kTypeLongBinary},
                 {"A_ID", "LONG", kTypeLong}},
                {}};
  // 39 characters repeated 500 times, so 19,500 characters.
  const std::string long_memo = Repeat("Wanne ausgebaut, Fliesen über Öffnung; ", 500);
  std::vector<std::uint8_t> photo(9000);
  for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<std::uint8_t>(i * 7);
  for (int i = 1; i <= 400; ++i) {
    // Five kinds of memo by turns: null, empty, short, growing with the row number (63 characters
    // in row 3, 8,358 in row 398) and very long.
    Value memo = i % 5 == 0   ? Value::Null()
                 : i % 5 == 1 ? Value::Text("")
                 : i % 5 == 2 ? Value::Text("kurz, mit Umlaut ü")
                 : i % 5 == 3 ? Value::Text(Repeat("Fliese über Öffnung; ", static_cast<std::size_t>(i)))
                              : Value::Text(long_memo);
    // Currency counts ten-thousandths, so row 1 holds -0.7655. The time of day is a whole number
    // of seconds, 61 in row 1, because the date text carries no fractions. The last column runs
    // from 2 to 401, all of them existing A_ID values of the first table.
    orders.rows.push_back(
        {Value::Long(i), i % 9 == 0 ? Value::Null() : Value::Currency(static_cast<std::int64_t>(i) * 12345 - 20000),
         i % 8 == 0 ? Value::Null() : Value::Date(36000.0 + i + (i * 61 % 86400) / 86400.0), memo,
         Value::Integer(static_cast<std::int16_t>(i * 31 - 5000)), Value::Byte(static_cast<std::uint8_t>(i % 256)),
         Value::Single(static_cast<float>(i) / 3.0f), Value::Double(i * 1.000001 - 17.25),
         i % 4 == 0   ? Value::Binary(photo)
         : i % 4 == 1 ? Value::Null()
                      : Value::Binary({1, 2, 3}),
         Value::Long(i % 3000 + 1)});
  }
  // Dates before 30.12.1899 keep the time of day forward from midnight.
  orders.rows[0][2] = Value::Date(-1.25);
  return {clients, orders};
}

std::string WriteJet(const TempDir& dir, int version, const std::vector<Sample>& samples, const std::string& name,
                     const std::vector<std::string>& options) {
  const std::string sqlite_path = dir.File(name + ".sqlite");
  // A leftover database of the same name would make CREATE TABLE fail; that there is usually
  // nothing to remove does not matter.
  std::remove(sqlite_path.c_str());
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(sqlite_path.c_str(), &db), SQLITE_OK);
  // One transaction for all rows, since SQLite would otherwise commit each insert separately,
  // which is slow for thousands of them.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (const auto& s : samples) {
    std::string create = "CREATE TABLE " + Quote(s.name) + " (";
    std::string insert = "INSERT INTO " + Quote(s.name) + " VALUES (";
    for (std::size_t c = 0; c < s.columns.size(); ++c) {
      create += (c ? ", " : "") + Quote(s.columns[c].name) + " " + s.columns[c].declared;
      insert += c ? ", ?" : "?";
    }
    EXPECT_EQ(sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << create;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &st, nullptr), SQLITE_OK);
    for (const auto& row : s.rows) {
      // Column 0 goes to parameter 1. A row needs a value for each column, as a missing one would
      // keep the previous row's binding.
      for (std::size_t c = 0; c < row.size(); ++c) Bind(st, static_cast<int>(c + 1), row[c]);
      EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
      // A statement that has been stepped must be reset before new values can be bound to it.
      sqlite3_reset(st);
    }
    // An unfinalized statement would make sqlite3_close fail with SQLITE_BUSY.
    sqlite3_finalize(st);
  }
  // The rows must be committed before jetwrite, a separate process, opens the database.
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::string out = dir.File(name);
  int status = 0;
  // Any version other than 3 or 4 is written as ACE. The extra options go before the two paths,
  // input first and output last.
  std::vector<std::string> argv = {JETWRITE_PATH, version == 3 ? "--jet3" : version == 4 ? "--jet4" : "--ace"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(sqlite_path);
  argv.push_back(out);
  Run(argv, &status);
  EXPECT_EQ(status, 0) << "jetwrite failed";
  return out;
}

}  // namespace dbimport::jettest
