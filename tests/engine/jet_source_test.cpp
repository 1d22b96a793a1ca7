// Jet files as sources: they open read-only with the tables the Jet reader finds, every write is
// refused, and compaction turns them into engine files with the same rows, leaving them unchanged.
// Uses the reference files of the shared fixture folder; skipped when it is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/engine.h"
#include "engine/jet_file.h"
#include "test_files.h"

namespace dbimport {
namespace {

using testing::DefaultWorkspace;
using testing::ErrorOf;

// Jet files of the fixture folder that the reader accepts, at most `limit`, smallest first.
std::vector<std::string> ReadableJetFiles(std::size_t limit) {
  const std::filesystem::path dir = std::filesystem::path(DBIMPORT_SHARED_DIR) / "fixtures" / "jet";
  std::vector<std::pair<std::uintmax_t, std::string>> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.is_regular_file() && JetFile::HasJetSignature(e.path())) files.emplace_back(e.file_size(), e.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const auto& [size, path] : files) {
    if (out.size() >= limit) break;
    try {
      const auto jet = JetFile::Open(path);
      if (!jet->Tables().empty()) out.push_back(path);
    } catch (const EngineError&) {
    }
  }
  return out;
}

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
        int rows = 0;
        jet->ReadRows(t.Name(), [&](std::vector<Value>&) { ++rows; });
        EXPECT_EQ(t.RecordCount(), rows) << t.Name();
        counts.emplace_back(t.Name(), rows);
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
