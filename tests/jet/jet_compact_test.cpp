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
      // The copy's rows in the reader's column order; a column left out of the copy is absent.
      TableDef def = db.TableDefs().Item(table.name);
      std::vector<int> position;
      for (const auto& c : table.columns) {
        int found = -1;
        for (int i = 0; i < def.Fields().Count(); ++i)
          if (def.Fields().Item(i).Name() == c.name) found = i;
        EXPECT_EQ(found < 0, c.type == 0) << c.name;
        position.push_back(found);
      }
      std::vector<std::vector<Value>> rows;
      Recordset rs = db.OpenRecordset(table.name);
      if (!printed.empty()) rs.MoveFirst();
      while (!printed.empty() && !rs.Eof()) {
        std::vector<Value> row;
        for (int p : position) row.push_back(p < 0 ? Value::Null() : rs.Fields().Item(p).GetValue());
        rows.push_back(std::move(row));
        rs.MoveNext();
      }
      rs.Close();
      std::vector<std::string> why;
      EXPECT_EQ(jettest::MatchRows(file, table.columns, rows, printed, &why), 0);
      for (const auto& w : why) ADD_FAILURE() << w;
    }
    db.Close();
  }
}

}  // namespace
}  // namespace dbimport
