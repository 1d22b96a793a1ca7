// Jet files as sources: they open read-only with the tables the Jet reader finds, every write is
// refused, and compaction turns them into engine files with the same rows, leaving them unchanged.
// Uses the reference files of the shared fixture folder; skipped when it is absent.
#include <gtest/gtest.h>

#include "engine/conversion_rules.h"
#include "engine/engine.h"
#include "jet/jet_file.h"
#include "test_files.h"

namespace dbimport {
namespace {

using testing::DefaultWorkspace;
using testing::ErrorOf;
using testing::ReadableJetFiles;

TEST(JetSourceTest, OpensReadOnlyAndCompactsWithTheSameRows) {
  const std::vector<std::string> files = ReadableJetFiles(6);
  if (files.empty()) GTEST_SKIP() << "no readable Jet files in the shared fixture folder";
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const std::string before = testing::FileDigest(path);
    std::vector<std::pair<std::string, int>> counts;
    {
      Database db = DefaultWorkspace().OpenDatabase(path);
      const auto jet = JetFile::Open(path);
      EXPECT_LE(db.TableDefs().Count(), static_cast<int>(jet->Tables().size()));
      for (int i = 0; i < db.TableDefs().Count(); ++i) {
        TableDef t = db.TableDefs().Item(i);
        // Every value as the reader gave it, in stored order (compared as standard text, which
        // shows dates to the second).
        std::vector<std::vector<std::string>> expected;
        jet->ReadRows(t.Name(), [&](std::vector<Value>& row) {
          std::vector<std::string> texts;
          texts.reserve(row.size());
          for (const Value& v : row) texts.push_back(ToText(v));
          expected.push_back(std::move(texts));
        });
        const int rows = static_cast<int>(expected.size());
        EXPECT_EQ(t.RecordCount(), rows) << t.Name();
        counts.emplace_back(t.Name(), rows);
        Recordset rs = db.OpenRecordset(t.Name());
        int mismatches = 0;
        for (std::size_t r = 0; r < expected.size() && !rs.Eof() && mismatches < 5; ++r, rs.MoveNext()) {
          for (int c = 0; c < rs.Fields().Count() && static_cast<std::size_t>(c) < expected[r].size(); ++c) {
            const std::string got = ToText(rs.Fields().Item(c).GetValue());
            if (got != expected[r][static_cast<std::size_t>(c)] && ++mismatches <= 5) {
              ADD_FAILURE() << t.Name() << " row " << r << " column " << c << ": " << got << " vs "
                            << expected[r][static_cast<std::size_t>(c)];
            }
          }
        }
      }
      ASSERT_GT(db.TableDefs().Count(), 0);
      Recordset rs = db.OpenRecordset(db.TableDefs().Item(0).Name());
      EXPECT_EQ(ErrorOf([&] { rs.AddNew(); }), kErrReadOnly);
      TableDef extra = db.CreateTableDef("T_Neu");
      extra.Fields().Append(extra.CreateField("F", kTypeLong));
      EXPECT_EQ(ErrorOf([&] { db.TableDefs().Append(extra); }), kErrReadOnly);
      // The exclusive holder of a Jet file keeps others out like any other.
      EXPECT_EQ(ErrorOf([&] { DefaultWorkspace().OpenDatabase(path, true); }), kErrFileInUse);
    }
    testing::TempDir dir;
    const std::string dest = dir.File("~tmp.dat");
    DBEngine::Instance().CompactDatabase(path, dest, kLangGeneral, kDbVersion30);
    EXPECT_EQ(testing::FileDigest(path), before);
    Database copy = DefaultWorkspace().OpenDatabase(dest);
    ASSERT_EQ(copy.TableDefs().Count(), static_cast<int>(counts.size()));
    for (const auto& [name, rows] : counts) EXPECT_EQ(copy.TableDefs().Item(name).RecordCount(), rows) << name;
    Recordset rs = copy.OpenRecordset(counts.front().first);
    rs.AddNew();  // the copy is the engine's own, writable
  }
}

}  // namespace
}  // namespace dbimport
