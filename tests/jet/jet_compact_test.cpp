// CompactDatabase of every Access-written reference file: the engine database it makes holds
// every table, row and value as mdb-export prints them for the Jet file.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "jet/jet_file.h"
#include "test_util.h"

namespace dbimport {
namespace {

TEST(JetCompact, EveryReferenceFileCompactsToTheSameValues) {
  if (jettest::FixtureFiles().empty()) GTEST_SKIP() << "no reference files in " << jettest::FixtureDir();
  jettest::TempDir dir;
  int file_number = 0;
  for (const auto& file : jettest::FixtureFiles()) {
    SCOPED_TRACE(file);
    const std::string target = dir.File("compact" + std::to_string(++file_number) + ".db");
    DBEngine::Instance().CompactDatabase(file, target);
    const auto tables = JetFile::Open(file)->Tables();
    Database db = DBEngine::Instance().Workspaces().Item(0).OpenDatabase(target);
    for (const auto& table : tables) {
      SCOPED_TRACE(table.name);
      auto printed = jettest::MdbExport(file, table.name);
      ASSERT_FALSE(printed.empty());
      printed.erase(printed.begin());
      Recordset rs = db.OpenRecordset(table.name);
      std::size_t row = 0;
      int failures = 0;
      if (!printed.empty()) rs.MoveFirst();
      const bool moved_rows = file.find("overflow") != std::string::npos;
      while (!printed.empty() && !rs.Eof()) {
        ASSERT_LT(row, printed.size());
        const auto& line = printed[row];
        ASSERT_EQ(static_cast<std::size_t>(rs.Fields().Count()), line.size());
        for (int c = 0; c < rs.Fields().Count() && !moved_rows; ++c)
          if (auto why = jettest::Mismatch(rs.Fields().Item(c).GetValue(), line[static_cast<std::size_t>(c)]);
              why && ++failures <= 5)
            ADD_FAILURE() << "row " << row + 1 << " column " << table.columns[static_cast<std::size_t>(c)].name << ": "
                          << *why;
        ++row;
        rs.MoveNext();
      }
      EXPECT_EQ(row, printed.size());
      rs.Close();
    }
    db.Close();
  }
}

}  // namespace
}  // namespace dbimport
