// The test writer jetwrite: what it writes, mdbtools (mdb-ver, mdb-tables, mdb-schema, mdb-export)
// and the engine's reader read back exactly, in Jet 3, Jet 4 and ACE.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdint>

#include "base/error.h"
#include "engine/engine.h"
#include "jet/jet_file.h"
#include "jet_samples.h"
#include "test_util.h"

namespace dbimport {
namespace {

using jettest::Sample;

// The reader gives every value of `samples` exactly (empty texts apart from nulls), and mdb-export
// prints the same rows in the same order: the second proves the writer.
void ExpectReadBack(const std::string& mdb, int version, const std::vector<Sample>& samples) {
  auto jet = JetFile::Open(mdb);
  EXPECT_EQ(jet->Version(), version);
  ASSERT_EQ(jet->Tables().size(), samples.size());
  for (std::size_t t = 0; t < samples.size(); ++t) {
    const Sample& s = samples[t];
    SCOPED_TRACE(s.name);
    const JetTable& table = jet->Tables()[t];
    EXPECT_EQ(table.name, s.name);
    ASSERT_EQ(table.columns.size(), s.columns.size());
    for (std::size_t c = 0; c < s.columns.size(); ++c) {
      EXPECT_EQ(table.columns[c].name, s.columns[c].name);
      EXPECT_EQ(table.columns[c].type, s.columns[c].type);
    }
    std::vector<std::vector<Value>> rows;
    jet->ReadRows(s.name, [&](std::vector<Value>& v) { rows.push_back(v); });
    ASSERT_EQ(rows.size(), s.rows.size());
    int failures = 0;
    for (std::size_t r = 0; r < rows.size(); ++r)
      if (rows[r] != s.rows[r] && ++failures <= 3) {
        for (std::size_t c = 0; c < rows[r].size(); ++c)
          EXPECT_EQ(rows[r][c], s.rows[r][c]) << "row " << r << " column " << s.columns[c].name;
      }
    EXPECT_EQ(failures, 0);
    const auto printed = jettest::MdbExport(mdb, s.name);
    ASSERT_EQ(printed.size(), s.rows.size() + 1);
    failures = 0;
    for (std::size_t r = 0; r < s.rows.size(); ++r)
      for (std::size_t c = 0; c < s.columns.size(); ++c)
        if (auto why = jettest::Mismatch(s.rows[r][c], printed[r + 1].at(c)); why && ++failures <= 5)
          ADD_FAILURE() << "row " << r << " column " << s.columns[c].name << ": " << *why;
  }
}

class JetWriteTest : public ::testing::TestWithParam<int> {};

TEST_P(JetWriteTest, MdbToolsAndTheReaderReadBackWhatWasWritten) {
  const int version = GetParam();
  jettest::TempDir dir;
  const std::vector<Sample> samples = jettest::StandardSamples(version);
  const std::string mdb = jettest::WriteJet(dir, version, samples);

  EXPECT_EQ(jettest::Run({"mdb-ver", mdb}), version == 3 ? "JET3\n" : version == 4 ? "JET4\n" : "ACE14\n");
  EXPECT_EQ(jettest::Run({"mdb-tables", "-1", mdb}), "T_Auftraggeber\nT_Gesamt\n");
  const std::string schema = jettest::Run({"mdb-schema", mdb});
  for (const std::string decl :
       {"[A_ID]\t\t\tLong Integer", "[A_Mieter]\t\t\tText (50)", "[Innen/Aussen]\t\t\tText (20)",
        "[L_Schlüssel]\t\t\tBoolean NOT NULL", "[M_Preis]\t\t\tCurrency", "[M_Termin]\t\t\tDateTime",
        "[M_Bemerkung]\t\t\tMemo/Hyperlink (255)", "[M_Anzahl]\t\t\tInteger", "[M_Stufe]\t\t\tByte",
        "[M_Faktor]\t\t\tSingle", "[M_Flaeche]\t\t\tDouble", "[M_Foto]\t\t\tOLE (255)"})
    EXPECT_NE(schema.find(decl), std::string::npos) << decl << "\n" << schema;

  ExpectReadBack(mdb, version, samples);
}

// The stored forms the reader decodes by hand, from bytes of known values: a replication ID's
// byte order, both halves of a currency, a decimal's words and scale, and Jet 4 text compressed
// with switches between one- and two-byte characters. Text and Decimal columns exist in Jet 4 only.
TEST_P(JetWriteTest, StoredFormsDecodeToTheirValues) {
  const int version = GetParam();
  struct Row {
    const char* guid;
    std::int64_t currency;  // ten-thousandths
    const char* text;       // UTF-8
    const char* decimal;    // DECIMAL(18,4)
    const char* wide;       // DECIMAL(28,0)
  };
  const Row rows[] = {
      // Every group of the ID in the wrong order reads differently; -0,0001 is all ones in both
      // halves; compressed runs around two-byte characters; 123,4567 needs the scale.
      {"{12345678-9ABC-DEF0-0123-456789ABCDEF}", -1, "Łódź, Köln ☃ 𝄞", "123.4567", "1234567890123456789012345678"},
      // 2^32 ten-thousandths: low half zero, high half one; a decimal of one unit below zero.
      {"{FEDCBA98-7654-3210-FEDC-BA9876543210}", 4294967296, "außen", "-0.0001", "-4294967296"},
      // Below -2^32; a character whose low byte is zero keeps the text in UCS-2; 2^64 is the
      // third word of a decimal.
      {"{00000000-0000-0000-0000-000000000001}", -4294967297, "ĀĀ Ā", "99999999999999.9999", "18446744073709551616"},
      // The ends of the currency range; zero with its scale; nulls.
      {nullptr, 9223372036854775807, "€", "0.0000", nullptr},
      {nullptr, -9223372036854775807, nullptr, nullptr, "-9999999999999999999999999999"},
  };
  Sample s{"T_Formen", {{"ID", "INTEGER", kTypeLong}, {"G", "GUID", kTypeGuid}, {"P", "CURRENCY", kTypeCurrency}}, {}};
  if (version == 4) {
    s.columns.push_back({"T", "VARCHAR(50)", kTypeText});
    s.columns.push_back({"D", "DECIMAL(18,4)", kTypeDecimal});
    s.columns.push_back({"E", "DECIMAL(28,0)", kTypeDecimal});
  }
  auto text_or_null = [](const char* t, Value (*make)(std::string)) { return t ? make(t) : Value::Null(); };
  for (const Row& r : rows) {
    std::vector<Value> v = {Value::Long(static_cast<std::int32_t>(s.rows.size() + 1)),
                            text_or_null(r.guid, Value::Guid), Value::Currency(r.currency)};
    if (version == 4) {
      v.push_back(text_or_null(r.text, Value::Text));
      v.push_back(text_or_null(r.decimal, Value::Decimal));
      v.push_back(text_or_null(r.wide, Value::Decimal));
    }
    s.rows.push_back(std::move(v));
  }
  jettest::TempDir dir;
  const std::string mdb = jettest::WriteJet(dir, version, {s});
  const std::string schema = jettest::Run({"mdb-schema", mdb});
  std::vector<std::string> decls = {"[G]\t\t\tReplication ID"};
  if (version == 4) decls.insert(decls.end(), {"[D]\t\t\tNumeric (18, 4)", "[E]\t\t\tNumeric (28, 0)"});
  for (const auto& decl : decls) EXPECT_NE(schema.find(decl), std::string::npos) << decl << "\n" << schema;
  ExpectReadBack(mdb, version, {s});
}

TEST_P(JetWriteTest, EmptyTablesAndNoTables) {
  jettest::TempDir dir;
  Sample empty{"Leer", {{"A", "INTEGER", kTypeLong}, {"B", "TEXT", kTypeText}}, {}};
  const std::string one = jettest::WriteJet(dir, GetParam(), {empty}, "one.mdb");
  EXPECT_EQ(jettest::Run({"mdb-tables", "-1", one}), "Leer\n");
  auto jet = JetFile::Open(one);
  int rows = 0;
  jet->ReadRows("Leer", [&](std::vector<Value>&) { ++rows; });
  EXPECT_EQ(rows, 0);
  const std::string none = jettest::WriteJet(dir, GetParam(), {}, "none.mdb");
  EXPECT_TRUE(JetFile::Open(none)->Tables().empty());
}

// ACE 16's large number: a signed 64-bit integer, read exactly over its whole range, in the
// opened database and in a compacted copy. (mdbtools does not know the type.)
TEST(JetWriteAce, LargeNumbersReadExactly) {
  jettest::TempDir dir;
  const std::vector<std::int64_t> numbers = {INT64_MIN, -1, 0, 1, (std::int64_t{1} << 53) + 1, INT64_MAX};
  Sample s{"Zahlen", {{"N", "INTEGER", kTypeLong}, {"Gross", "BIGINT", kTypeBigInt}}, {}};
  for (std::size_t i = 0; i < numbers.size(); ++i)
    s.rows.push_back({Value::Long(static_cast<std::int32_t>(i)), Value::BigInt(numbers[i])});
  s.rows.push_back({Value::Long(99), Value::Null()});
  const std::string mdb = jettest::WriteJet(dir, 14, {s}, "gross.accdb");
  auto jet = JetFile::Open(mdb);
  ASSERT_EQ(jet->Tables().size(), 1u);
  EXPECT_EQ(jet->Tables()[0].columns.at(1).type, kTypeBigInt);
  std::vector<std::vector<Value>> rows;
  jet->ReadRows("Zahlen", [&](std::vector<Value>& v) { rows.push_back(v); });
  EXPECT_TRUE(rows == s.rows);
  const std::string copy = dir.File("gross.db");
  DBEngine::Instance().CompactDatabase(mdb, copy);
  Database db = DBEngine::Instance().Workspaces().Item(0).OpenDatabase(copy);
  Recordset rs = db.OpenRecordset("Zahlen");
  std::vector<Value> copied;
  for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) copied.push_back(rs.Fields().Item("Gross").GetValue());
  rs.Close();
  db.Close();
  ASSERT_EQ(copied.size(), s.rows.size());
  for (std::size_t i = 0; i < copied.size(); ++i) EXPECT_EQ(copied[i], s.rows[i][1]) << i;
}

INSTANTIATE_TEST_SUITE_P(Versions, JetWriteTest, ::testing::Values(3, 4, 14), [](const auto& info) {
  return (info.param >= 12 ? "Ace" : "Jet") + std::to_string(info.param);
});

}  // namespace
}  // namespace dbimport
