// CompactDatabase of every Access-written reference file: the engine database it makes holds
// every table, row and value as mdb-export prints them for the Jet file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "engine/conversion_rules.h"
#include "engine/engine.h"
#include "jet/jet_file.h"
#include "jet_samples.h"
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
        row.reserve(position.size());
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

// The relationships mdb-export prints in MSysRelationships between two user tables, each as the
// engine relation and, unless Access does not enforce it, as the foreign key of the many side.
TEST(JetCompact, RelationsOfEveryReferenceFileBecomeForeignKeys) {
  if (jettest::FixtureFiles().empty()) GTEST_SKIP() << "no reference files in " << jettest::FixtureDir();
  jettest::TempDir dir;
  int files_with_relations = 0;
  for (const auto& file : jettest::FixtureFiles()) {
    SCOPED_TRACE(file);
    std::set<std::string> user_tables;
    const auto tables = JetFile::Open(file)->Tables();
    for (const auto& t : tables) user_tables.insert(t.name);
    struct Expected {
      std::string table, foreign_table;
      int grbit = 0;
      std::map<int, std::pair<std::string, std::string>> columns;  // icolumn: one side, many side
    };
    std::map<std::string, Expected> expected;
    auto printed = jettest::MdbExport(file, "MSysRelationships");
    if (printed.empty()) continue;
    const auto& head = printed.front();
    auto column = [&](const char* name) {
      for (std::size_t i = 0; i < head.size(); ++i)
        if (head[i].text == name) return i;
      ADD_FAILURE() << "no column " << name;
      return std::size_t{0};
    };
    const std::size_t name = column("szRelationship"), grbit = column("grbit"), icolumn = column("icolumn"),
                      many = column("szObject"), many_column = column("szColumn"), one = column("szReferencedObject"),
                      one_column = column("szReferencedColumn");
    for (std::size_t row = 1; row < printed.size(); ++row) {
      const auto& line = printed[row];
      if (!user_tables.count(line[many].text) || !user_tables.count(line[one].text)) continue;
      Expected& e = expected[line[name].text];
      e.table = line[one].text;
      e.foreign_table = line[many].text;
      e.grbit = std::stoi(line[grbit].text);
      e.columns[std::stoi(line[icolumn].text)] = {line[one_column].text, line[many_column].text};
    }
    if (expected.empty()) continue;
    ++files_with_relations;

    const std::string target = dir.File("rel" + std::to_string(files_with_relations) + ".db");
    DBEngine::Instance().CompactDatabase(file, target);
    {
      Database db = DBEngine::Instance().Workspaces().Item(0).OpenDatabase(target);
      EXPECT_EQ(db.Relations().Count(), static_cast<int>(expected.size()));
      for (const auto& [rel_name, e] : expected) {
        SCOPED_TRACE(rel_name);
        Relation r = db.Relations().Item(rel_name);
        EXPECT_EQ(r.Table(), e.table);
        EXPECT_EQ(r.ForeignTable(), e.foreign_table);
        EXPECT_EQ(r.Attributes(), e.grbit);
        ASSERT_EQ(r.Fields().Count(), static_cast<int>(e.columns.size()));
        int k = 0;
        for (const auto& [position, names] : e.columns) {
          EXPECT_EQ(r.Fields().Item(k).Name(), names.first);
          EXPECT_EQ(r.Fields().Item(k).ForeignName(), names.second);
          ++k;
        }
      }
      db.Close();
    }
    // The foreign keys as any SQLite tool sees them.
    for (const auto& [rel_name, e] : expected) {
      SCOPED_TRACE(rel_name);
      const std::vector<std::string> keys = jettest::ForeignKeys(target, e.foreign_table);
      for (const auto& [position, names] : e.columns) {
        const std::string key = e.table + "|" + names.second + "|" + names.first + "|" +
                                ((e.grbit & 256) ? "CASCADE" : "NO ACTION") + "|" +
                                ((e.grbit & 4096) ? "CASCADE" : "NO ACTION");
        const bool present = std::find(keys.begin(), keys.end(), key) != keys.end();
        EXPECT_EQ(present, (e.grbit & 2) == 0) << key;
      }
    }
  }
  // jet3-indexTest, jet4-indexTest (and ace-indexTest where ACE files are read) relate Table1 to
  // Table2 and Table3.
  EXPECT_GE(files_with_relations, 2);
}

// A run opens its source exclusively to see that nobody has it (and closes it), then compacts
// it. Nothing the first open read may stand in for the file at the compaction: a file replaced
// or rewritten in between is copied as it is then.
TEST(JetCompact, TheCompactionAfterAnExclusiveOpenReadsTheFileAsItIsThen) {
  auto clients = [](const std::string& name, int count) {
    jettest::Sample s{"T_Auftraggeber", {{"A_ID", "INTEGER", kTypeLong}, {"A_Mieter", "TEXT", kTypeText}}, {}};
    for (int i = 1; i <= count; ++i) s.rows.push_back({Value::Long(i), Value::Text(name + " " + std::to_string(i))});
    return std::vector<jettest::Sample>{s};
  };
  struct Case {
    const char* why;
    std::function<void(const std::string& path, const std::string& other)> change;
  };
  const Case cases[] = {
      {"replaced by a rename",
       [](const std::string& path, const std::string& other) { std::filesystem::rename(other, path); }},
      {"rewritten in place",
       [](const std::string& path, const std::string& other) {
         jettest::WriteFileBytes(path, jettest::ReadFileBytes(other));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    jettest::TempDir dir;
    const std::string path = jettest::WriteJet(dir, 4, clients("Alt", 40), "raruvo.dat");
    const std::string other = jettest::WriteJet(dir, 4, clients("Neu", 25), "other.mdb");
    {
      Workspace ws = DBEngine::Instance().Workspaces().Item(0);
      Database db = ws.OpenDatabase(path, true, true);
      EXPECT_EQ(db.TableDefs().Item("T_Auftraggeber").Fields().Count(), 2);
      ws.Close();
    }
    c.change(path, other);
    const std::string target = dir.File("copy.db");
    DBEngine::Instance().CompactDatabase(path, target);
    Database copy = DBEngine::Instance().Workspaces().Item(0).OpenDatabase(target);
    Recordset rs = copy.OpenRecordset("T_Auftraggeber");
    std::vector<std::string> names;
    for (; !rs.Eof(); rs.MoveNext()) names.push_back(ToText(rs.Fields().Item("A_Mieter").GetValue()));
    rs.Close();
    copy.Close();
    ASSERT_EQ(names.size(), 25u);
    EXPECT_EQ(names.front(), "Neu 1");
    EXPECT_EQ(names.back(), "Neu 25");
  }
}

}  // namespace
}  // namespace dbimport
