// Currency in the engine's files: the amount itself, as any SQLite tool shows it, and exactly the
// same ten-thousandths when the engine reads it back, over the whole Currency range. Files of the
// first format (ten-thousandths) still read and write in their own form.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <limits>

#include "engine/engine.h"
#include "test_files.h"

namespace dbimport {
namespace {

using testing::DefaultWorkspace;

using Rows = std::vector<std::vector<std::string>>;

// Runs `sql` on the file with plain SQLite, as any SQLite tool would; returns its rows as texts.
Rows Plain(const std::string& path, const std::string& sql) {
  // If the open or the prepare fails, the expectation records it and st stays null, so the loop is
  // skipped and the result is empty.
  sqlite3* db = nullptr;
  Rows out;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  // A statement that yields no rows, such as the UPDATE, INSERT and CREATE TABLE below, does its
  // whole work in the first step and returns an empty result.
  while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
    auto& row = out.emplace_back();
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      // The byte count is asked for after the text, because it then counts the bytes of that UTF-8
      // form. A blob's bytes come through unchanged, so an amount kept as a blob appears as its
      // digits; an SQL NULL becomes "<null>".
      row.push_back(text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(st, i))) : "<null>");
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// Amounts are given in ten-thousandths, so 35000 means 3.5. ID is the index in the vector and rows
// are added in that order, which lets the tests pair results with amounts by position. An empty
// vector leaves the table without rows.
void CreateWithAmounts(const std::string& path, const std::vector<std::int64_t>& amounts) {
  Database db = DefaultWorkspace().CreateDatabase(path, kLangGeneral);
  testing::DefineTable(db, "Table1", {{"ID", kTypeLong}, {"H", kTypeCurrency}});
  Recordset rs = db.OpenRecordset("Table1");
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    rs.AddNew();
    rs.Fields().Item("ID").SetValue(Value::Long(static_cast<std::int32_t>(i)));
    rs.Fields().Item("H").SetValue(Value::Currency(amounts[i]));
    rs.Update();
  }
  db.Close();
}

// Returns Values instead of integers, so that a caller can also expect Null or Binary where a row
// holds no amount.
std::vector<Value> ReadAmounts(const std::string& path) {
  Database db = DefaultWorkspace().OpenDatabase(path);
  Recordset rs = db.OpenRecordset("Table1");
  std::vector<Value> out;
  for (; !rs.Eof(); rs.MoveNext()) out.push_back(rs.Fields().Item("H").GetValue());
  db.Close();
  return out;
}

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(CurrencyStorage, AmountsAsSqliteShowsThemAndExactlyBackThroughReopenAndCompaction) {
  // The class follows from the amount: whole ones are integers, fractions of up to 15 digits are
  // reals, longer ones are blobs holding the decimal text. 999999999999999 has 15 digits and is a
  // real, 1000000000000001 has 16 and is a blob. In the last case the integer division drops the
  // .5807 of kMax, which leaves a whole amount and so an integer.
  const struct {
    std::int64_t ten_thousandths;
    std::string shown;  // as sqlite3 shows it
    std::string type;
  } cases[] = {
      {35000, "3.5", "real"},
      {0, "0", "integer"},
      {10000, "1", "integer"},
      {-20000, "-2", "integer"},
      {1000, "0.1", "real"},
      {-1, "-0.0001", "real"},
      {123456789012345, "12345678901.2345", "real"},
      {999999999999999, "99999999999.9999", "real"},
      {-999999999999999, "-99999999999.9999", "real"},
      {1000000000000001, "100000000000.0001", "blob"},  // beyond a double's exact 15 digits
      {kMax, "922337203685477.5807", "blob"},
      {kMin, "-922337203685477.5808", "blob"},
      {kMax / 10000 * 10000, "922337203685477", "integer"},
  };
  testing::TempDir dir;
  const std::string path = dir.File("betrag.dat");
  std::vector<std::int64_t> amounts;
  for (const auto& c : cases) amounts.push_back(c.ten_thousandths);
  CreateWithAmounts(path, amounts);

  // typeof is needed because the text alone can't tell a real from a blob. Order by rowid is the
  // order of insertion, so row i belongs to cases[i].
  const auto stored = Plain(path, "SELECT H, typeof(H) FROM Table1 ORDER BY rowid");
  ASSERT_EQ(stored.size(), std::size(cases));
  const std::string compacted = dir.File("kompakt.dat");
  DBEngine::Instance().CompactDatabase(path, compacted);
  const auto back = ReadAmounts(path);
  const auto back_compacted = ReadAmounts(compacted);
  const auto stored_compacted = Plain(compacted, "SELECT H, typeof(H) FROM Table1 ORDER BY rowid");
  // The loop below indexes all these results by the position in cases, so a wrong size has to end
  // the test first.
  ASSERT_EQ(back.size(), std::size(cases));
  ASSERT_EQ(back_compacted.size(), std::size(cases));
  ASSERT_EQ(stored_compacted.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].ten_thousandths);
    EXPECT_EQ(stored[i], (std::vector<std::string>{cases[i].shown, cases[i].type}));
    EXPECT_EQ(back[i], Value::Currency(cases[i].ten_thousandths));
    EXPECT_EQ(back_compacted[i], Value::Currency(cases[i].ten_thousandths));
    // Compares text and class, so compaction may not turn a blob into a rounded real or a whole
    // amount into a real.
    EXPECT_EQ(stored_compacted[i], stored[i]);
  }
  EXPECT_EQ(Plain(path, "SELECT value FROM _dbimport_database WHERE key = 'engine_format'"), Rows{{"2"}});
}

TEST(CurrencyStorage, FirstFormatFileKeepsTenThousandthsAndCompactsToAmounts) {
  testing::TempDir dir;
  const std::string path = dir.File("alt.dat");
  // Only the table is wanted here. A new file gets format 2, so the format is set back by hand and
  // the row goes in through plain SQLite, in the older form.
  CreateWithAmounts(path, {});
  // A file as version 1.0 wrote it: format 1, the amount 3.5 as 35000.
  Plain(path, "UPDATE _dbimport_database SET value = '1' WHERE key = 'engine_format'");
  Plain(path, "INSERT INTO Table1 (ID, H) VALUES (0, 35000)");
  {
    Database db = DefaultWorkspace().OpenDatabase(path);
    Recordset rs = db.OpenRecordset("Table1");
    // The file's format decides the meaning: 35000 is 3.5 here, while in format 2 the same stored
    // integer would be the amount 35000.
    EXPECT_EQ(rs.Fields().Item("H").GetValue(), Value::Currency(35000));
    rs.AddNew();
    rs.Fields().Item("ID").SetValue(Value::Long(1));
    rs.Fields().Item("H").SetValue(Value::Currency(12345));
    rs.Update();
    // A field added to such a file keeps the file's one form.
    TableDef t = db.TableDefs().Item("Table1");
    t.Fields().Append(t.CreateField("Rabatt", kTypeCurrency));
    rs.Close();
    // Opened after the append, so that its fields include Rabatt. H is left unset in this row and
    // must come out as null.
    Recordset again = db.OpenRecordset("Table1");
    again.AddNew();
    again.Fields().Item("ID").SetValue(Value::Long(2));
    again.Fields().Item("Rabatt").SetValue(Value::Currency(5000));
    again.Update();
    db.Close();
  }
  // 1.2345 went in as 12345 and 0.5 as 5000, both still in ten-thousandths. The rows that existed
  // before Rabatt was appended have null in it.
  EXPECT_EQ(Plain(path, "SELECT H, Rabatt FROM Table1 ORDER BY rowid"),
            (Rows{{"35000", "<null>"}, {"12345", "<null>"}, {"<null>", "5000"}}));

  const std::string compacted = dir.File("neu.dat");
  DBEngine::Instance().CompactDatabase(path, compacted);
  // The copy is written in format 2: 35000 becomes 3.5, 12345 becomes 1.2345 and 5000 becomes 0.5,
  // while nulls stay null.
  EXPECT_EQ(Plain(compacted, "SELECT H, Rabatt FROM Table1 ORDER BY rowid"),
            (Rows{{"3.5", "<null>"}, {"1.2345", "<null>"}, {"<null>", "0.5"}}));
  EXPECT_EQ(Plain(compacted, "SELECT value FROM _dbimport_database WHERE key = 'engine_format'"), Rows{{"2"}});
  const std::vector<Value> expected = {Value::Currency(35000), Value::Currency(12345), Value::Null()};
  // Callers get equal Values from both files, whichever form is stored. Reading the source again
  // also shows that compaction left its amounts as they were.
  EXPECT_EQ(ReadAmounts(path), expected);
  EXPECT_EQ(ReadAmounts(compacted), expected);
}

TEST(CurrencyStorage, PlainSqliteFileReadsAmountsInEveryStoredClass) {
  testing::TempDir dir;
  const std::string path = dir.File("fremd.db");
  // By SQLite's rules the declared type MONEY gives the column numeric affinity, so the text '3.5'
  // is converted on insert, while the two blobs are kept byte for byte.
  Plain(path, "CREATE TABLE Table1 (ID INTEGER, H MONEY)");
  Plain(path,
        "INSERT INTO Table1 VALUES (0, 3), (1, 3.25), (2, '3.5'), (3, CAST('922337203685477.5807' AS BLOB)), "
        "(4, X'00ff')");
  // 3 reads as 30000 ten-thousandths and 3.25 as 32500. The blob with decimal text gives kMax to
  // the last digit, and the blob that is no number comes back as its bytes.
  const std::vector<Value> expected = {Value::Currency(30000), Value::Currency(32500), Value::Currency(35000),
                                       Value::Currency(kMax), Value::Binary({0x00, 0xff})};
  EXPECT_EQ(ReadAmounts(path), expected);
}

}  // namespace
}  // namespace dbimport
