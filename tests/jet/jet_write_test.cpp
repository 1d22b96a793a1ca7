// The test writer jetwrite: what it writes, mdbtools (mdb-ver, mdb-tables, mdb-schema, mdb-export)
// and the engine's reader read back exactly, in Jet 3 and Jet 4.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>

#include "base/error.h"
#include "jet/jet_file.h"
#include "jet_samples.h"
#include "test_util.h"

namespace dbimport {
namespace {

using jettest::Sample;

class JetWriteTest : public ::testing::TestWithParam<int> {};

TEST_P(JetWriteTest, MdbToolsAndTheReaderReadBackWhatWasWritten) {
  const int version = GetParam();
  jettest::TempDir dir;
  const std::vector<Sample> samples = jettest::StandardSamples(version);
  const std::string mdb = jettest::WriteJet(dir, version, samples);

  EXPECT_EQ(jettest::Run({"mdb-ver", mdb}), version == 3 ? "JET3\n" : "JET4\n");
  EXPECT_EQ(jettest::Run({"mdb-tables", "-1", mdb}), "T_Auftraggeber\nT_Gesamt\n");
  const std::string schema = jettest::Run({"mdb-schema", mdb});
  for (const std::string decl : {"[A_ID]\t\t\tLong Integer", "[A_Mieter]\t\t\tText (50)",
                                 "[Innen/Aussen]\t\t\tText (20)", "[L_Schlüssel]\t\t\tBoolean NOT NULL",
                                 "[M_Preis]\t\t\tCurrency", "[M_Termin]\t\t\tDateTime",
                                 "[M_Bemerkung]\t\t\tMemo/Hyperlink (255)", "[M_Anzahl]\t\t\tInteger",
                                 "[M_Stufe]\t\t\tByte", "[M_Faktor]\t\t\tSingle", "[M_Flaeche]\t\t\tDouble",
                                 "[M_Foto]\t\t\tOLE (255)"})
    EXPECT_NE(schema.find(decl), std::string::npos) << decl << "\n" << schema;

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
    // The reader: every value exactly, empty texts apart from nulls.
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
    // mdb-export: the same rows in the same order.
    const auto printed = jettest::MdbExport(mdb, s.name);
    ASSERT_EQ(printed.size(), s.rows.size() + 1);
    failures = 0;
    for (std::size_t r = 0; r < s.rows.size(); ++r)
      for (std::size_t c = 0; c < s.columns.size(); ++c)
        if (auto why = jettest::Mismatch(s.rows[r][c], printed[r + 1].at(c)); why && ++failures <= 5)
          ADD_FAILURE() << "row " << r << " column " << s.columns[c].name << ": " << *why;
  }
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

INSTANTIATE_TEST_SUITE_P(Versions, JetWriteTest, ::testing::Values(3, 4),
                         [](const auto& info) { return "Jet" + std::to_string(info.param); });

}  // namespace
}  // namespace dbimport
