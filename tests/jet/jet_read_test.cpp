// Reading the Access-written reference files: every table, row and value as mdb-export prints it,
// the column types and indexes, and the file left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>

#include "base/error.h"
#include "jet/jet_file.h"
#include "test_util.h"

namespace dbimport {
namespace {

using jettest::FixtureDir;
using jettest::FixtureFiles;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

#define SKIP_WITHOUT_FIXTURES() \
  if (FixtureFiles().empty()) GTEST_SKIP() << "no reference files in " << FixtureDir()

// Every value of every table as mdb-export prints it (see Mismatch for the normalisation), rows in
// the same order. Only where a row was moved to another page (the overflow files, and rows 7 to 9
// of ace-extDateTestV2019) does mdb-export
// print it at its new place; there the rows are matched without regard to order, and their stored
// order is checked by StoredOrderOfMovedRows.
TEST(JetCorpus, EveryValueMatchesMdbExport) {
  SKIP_WITHOUT_FIXTURES();
  int compared_values = 0;
  for (const auto& file : FixtureFiles()) {
    SCOPED_TRACE(file);
    auto jet = JetFile::Open(file);
    std::vector<std::string> names;
    for (const auto& t : jet->Tables()) names.push_back(t.name);
    EXPECT_EQ(names, Lines(jettest::Run({"mdb-tables", "-1", file})));
    for (const auto& table : jet->Tables()) {
      SCOPED_TRACE(table.name);
      auto printed = jettest::MdbExport(file, table.name);
      ASSERT_FALSE(printed.empty());
      std::vector<std::string> header;
      for (const auto& f : printed[0]) header.push_back(f.text);
      std::vector<std::string> columns;
      for (const auto& c : table.columns) columns.push_back(c.name);
      EXPECT_EQ(header, columns);
      printed.erase(printed.begin());
      std::vector<std::vector<Value>> rows;
      jet->ReadRows(table.name, [&](std::vector<Value>& values) {
        rows.push_back(values);
        compared_values += static_cast<int>(values.size());
      });
      std::vector<std::string> why;
      EXPECT_EQ(jettest::MatchRows(file, table.columns, rows, printed, &why), 0);
      for (const auto& w : why) ADD_FAILURE() << w;
    }
  }
  EXPECT_GT(compared_values, 1000);
}

// The extended date/time type of Access 2019 (days since 0001-01-01 and 100 ns ticks as text)
// reads as the engine's date serial: the same instant as the plain Date/Time column beside it,
// and dates before 1899 and back to the year 100 as the text column beside it writes them.
TEST(JetCorpus, ExtendedDateTime) {
  SKIP_WITHOUT_FIXTURES();
  auto jet = JetFile::Open(FixtureDir() + "/ace-extDateTestV2019.accdb");
  EXPECT_EQ(jet->Version(), 17);
  const JetTable& t = jet->Tables().at(0);
  ASSERT_EQ(t.columns.at(2).name, "DateExt");
  EXPECT_EQ(t.columns[2].type, kTypeDate);
  EXPECT_EQ(t.columns.at(5).type, 0) << "DateNormalCalc is calculated";
  EXPECT_EQ(t.columns[5].left_out, "calculated field");
  std::map<std::string, std::vector<Value>> rows;
  jet->ReadRows(t.name, [&](std::vector<Value>& v) { rows[v[1].AsText()] = v; });
  ASSERT_EQ(rows.size(), 9u);
  int same_as_plain = 0;
  for (const auto& [name, v] : rows) {
    SCOPED_TRACE(name);
    if (v[3].IsNull() || v[3].AsDouble() < 1) continue;  // mdbtools' test rows 7 to 9 have none
    ASSERT_FALSE(v[2].IsNull());
    EXPECT_NEAR(v[2].AsDouble(), v[3].AsDouble(), 1.0 / 86400);  // the plain one holds whole seconds
    ++same_as_plain;
  }
  EXPECT_EQ(same_as_plain, 5);
  EXPECT_TRUE(rows["row5"][2].IsNull());
  // "6/14/2021 10:45:12.3456789 PM": to the microsecond.
  EXPECT_NEAR(rows["row6"][2].AsDouble(), 44361 + (22 * 3600 + 45 * 60 + 12.3456789) / 86400, 1e-10);
  // "6/14/1765 12:45:00 PM": 49,141 days before 1899-12-30, the time of day counted upwards.
  EXPECT_DOUBLE_EQ(rows["row7"][2].AsDouble(), -49141 - (12 * 3600 + 45 * 60) / 86400.0);
  // "6/14/100 12:45:00.1234567 PM"
  EXPECT_NEAR(rows["row8"][2].AsDouble(), -657270 - (12 * 3600 + 45 * 60 + 0.1234567) / 86400.0, 1e-9);
}

// A row moved to another page when it grew is read at its place in the table, as Access lists it.
TEST(JetCorpus, StoredOrderOfMovedRows) {
  SKIP_WITHOUT_FIXTURES();
  for (const std::string name : {"jet3-overflowTestV1997.mdb", "jet4-overflowTestV2000.mdb"}) {
    SCOPED_TRACE(name);
    auto jet = JetFile::Open(FixtureDir() + "/" + name);
    std::vector<std::string> order;
    jet->ReadRows("Table1", [&](std::vector<Value>& values) {
      // Each row names itself in its non-null texts ("row3col9").
      for (const auto& v : values)
        if (!v.IsNull()) {
          order.push_back(v.AsText().substr(0, 4));
          break;
        }
    });
    std::vector<std::string> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(order, sorted);
    EXPECT_GE(order.size(), 3u);
  }
}

TEST(JetCorpus, ColumnTypesSizesAndIndexes) {
  SKIP_WITHOUT_FIXTURES();
  struct Expected {
    std::string name;
    int type;
    int size;
    int attributes;
  };
  const std::vector<Expected> table1 = {{"A", kTypeText, 50, 0},
                                        {"B", kTypeText, 100, 0},
                                        {"C", kTypeByte, 0, kFixedField},
                                        {"D", kTypeInteger, 0, kFixedField},
                                        {"E", kTypeLong, 0, kFixedField},
                                        {"F", kTypeDouble, 0, kFixedField},
                                        {"G", kTypeDate, 0, kFixedField},
                                        {"H", kTypeCurrency, 0, kFixedField},
                                        {"I", kTypeBoolean, 0, kFixedField}};
  for (const std::string name : {"jet3-testV1997.mdb", "jet4-testV2000.mdb"}) {
    SCOPED_TRACE(name);
    auto jet = JetFile::Open(FixtureDir() + "/" + name);
    EXPECT_EQ(jet->Version(), name[3] == '3' ? 3 : 4);
    const JetTable& t = jet->Tables().at(0);
    ASSERT_EQ(t.columns.size(), table1.size());
    for (std::size_t i = 0; i < table1.size(); ++i) {
      SCOPED_TRACE(table1[i].name);
      EXPECT_EQ(t.columns[i].name, table1[i].name);
      EXPECT_EQ(t.columns[i].type, table1[i].type);
      EXPECT_EQ(t.columns[i].size, table1[i].size);
      EXPECT_EQ(t.columns[i].attributes, table1[i].attributes);
    }
    bool found_primary = false;
    for (const auto& idx : t.indexes) {
      if (idx.name != "PrimaryKey") continue;
      found_primary = true;
      EXPECT_TRUE(idx.primary);
      EXPECT_TRUE(idx.unique);
      EXPECT_EQ(idx.columns, std::vector<std::string>{"A"});
    }
    EXPECT_TRUE(found_primary);
    const JetTable& t4 = jet->Tables().at(3);
    EXPECT_EQ(t4.columns.at(1).type, kTypeGuid);
  }
  auto numeric = JetFile::Open(FixtureDir() + "/jet4-fixedNumericTestV2000.mdb");
  const JetTable& t = numeric->Tables().at(0);
  EXPECT_EQ(t.columns.at(0).type, kTypeMemo);
  EXPECT_EQ(t.columns.at(1).type, kTypeDecimal);
  std::vector<Value> first;
  numeric->ReadRows(t.name, [&](std::vector<Value>& v) {
    if (first.empty()) first = v;
  });
  ASSERT_EQ(first.size(), 7u);
  EXPECT_EQ(first[0], Value::Text("some data"));
  EXPECT_EQ(first[5], Value::Decimal("-1"));
}

TEST(JetCorpus, ExactCurrencyDoubleAndDate) {
  SKIP_WITHOUT_FIXTURES();
  auto jet = JetFile::Open(FixtureDir() + "/jet4-testV2000.mdb");
  std::vector<std::vector<Value>> rows;
  jet->ReadRows("Table1", [&](std::vector<Value>& v) { rows.push_back(v); });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][5], Value::Double(444.555));
  EXPECT_EQ(rows[0][7], Value::Currency(35000));
  EXPECT_EQ(rows[0][6], Value::Date(27293.0));  // 21.09.1974
  EXPECT_EQ(rows[0][8], Value::Boolean(true));
  EXPECT_EQ(rows[1][8], Value::Boolean(false));
}

TEST(JetCorpus, UnknownTableIsRefused) {
  SKIP_WITHOUT_FIXTURES();
  auto jet = JetFile::Open(FixtureDir() + "/jet3-testV1997.mdb");
  try {
    jet->ReadRows("NoSuchTable", [](std::vector<Value>&) {});
    FAIL() << "no error";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.number(), kErrTableNotFound);
  }
}

TEST(JetCorpus, ReadingLeavesTheFileUnchanged) {
  SKIP_WITHOUT_FIXTURES();
  for (const auto& file : FixtureFiles()) {
    SCOPED_TRACE(file);
    const auto before = jettest::ReadFileBytes(file);
    {
      auto jet = JetFile::Open(file);
      for (const auto& t : jet->Tables()) jet->ReadRows(t.name, [](std::vector<Value>&) {});
    }
    EXPECT_TRUE(jettest::ReadFileBytes(file) == before);
  }
}

}  // namespace
}  // namespace dbimport
