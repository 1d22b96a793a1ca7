// The settings store reaches the disk in order: a whole run of the dbimport binary, with a small
// preloaded library noting every flush, rename and unlink, replaces the store exactly once, and the
// new file is flushed before the rename that puts it in place, the directory after it; the target
// is wholly on the disk before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include "files.h"
#include "old_database.h"
#include "settings/registry_file.h"
#include "settings/settings_store.h"
#include "temp_dir.h"

namespace dbimport {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The position of the first line that matches `pattern` at or after `from`; npos when none.
std::size_t Find(const std::vector<std::string>& lines, const std::string& pattern, std::size_t from = 0) {
  const std::regex re(pattern);
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (std::regex_match(lines[i], re)) return i;
  }
  return std::string::npos;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

std::string RegexEscaped(const std::string& s) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(s, special, R"(\$&)");
}

// A whole headless run of the dbimport binary on `source_file` as the old database, the program
// and the store in `dir`; the lines the preloaded library noted.
std::vector<std::string> LoggedRun(const TempDir& dir, const std::string& source_file) {
  const std::string source = dir.File("Altdaten");
  ::mkdir(source.c_str(), 0755);
  WriteFile(source + "/raruvo.dat", ReadFile(source_file));
  const std::string store = dir.File("settings.reg");
  WriteFile(store, ReadFile(DBIMPORT_TEST_SAMPLE_DIR "/settings.reg"));
  const std::string log = dir.File("sync.log");
  const std::string command = "DBIMPORT_SYNC_LOG=" + Quoted(log) + " LD_PRELOAD=" + Quoted(DBIMPORT_TEST_SYNC_SHIM) +
                              " " + Quoted(DBIMPORT_TEST_BINARY) + " --headless /ID --answer=no" +
                              " --source=" + Quoted(source) + " --program-dir=" + Quoted(dir.path()) +
                              " --settings=" + Quoted(store) + " --diskette=" + Quoted(dir.path()) + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "not a complete run: " << status;
  return Lines(ReadFile(log));
}

TEST(StoreFlush, AWholeRunReplacesTheStoreOnceFlushedBeforeTheRename) {
  TempDir dir;
  const std::string store = dir.File("settings.reg");
  const std::vector<std::string> lines = LoggedRun(dir, DBIMPORT_TEST_SAMPLE_DIR "/raruvo.dat");
  ASSERT_FALSE(::testing::Test::HasFailure());
  const std::string d = RegexEscaped(dir.path());
  const std::string temp = d + R"(/\.settings\.reg\.[0-9]+\.[0-9]+\.tmp)";
  const std::string onto_store = "rename " + temp + " " + RegexEscaped(store) + " = 0";
  const std::size_t rename = Find(lines, onto_store);
  ASSERT_NE(rename, std::string::npos) << "the store was never replaced";
  EXPECT_EQ(Find(lines, onto_store, rename + 1), std::string::npos) << "replaced more than once in one run";

  const std::string renamed = lines[rename].substr(7, lines[rename].find(' ', 7) - 7);
  const std::size_t flush = Find(lines, "fsync " + RegexEscaped(renamed) + " = 0");
  EXPECT_LT(flush, rename) << "the new store was not flushed before it replaced the old one";
  EXPECT_NE(Find(lines, "fsync " + d + " = 0", rename + 1), std::string::npos)
      << "the directory was not flushed after the rename";

  // The target is on the disk before the old settings go: the commit that finished it synced the
  // file, and the directory once that commit's journal was gone, all before the store's rename.
  const std::string target = d + "/db/einbau\\.dat";
  std::size_t journal_gone = std::string::npos;
  for (std::size_t i = Find(lines, "unlink " + target + "-journal = 0"); i < rename;
       i = Find(lines, "unlink " + target + "-journal = 0", i + 1))
    journal_gone = i;
  ASSERT_NE(journal_gone, std::string::npos) << "no commit of the target before the store's rename";
  std::size_t commit_began = 0;
  for (std::size_t i = 0; i < journal_gone; ++i) {
    if (std::regex_match(lines[i], std::regex("unlink " + target + "-journal = 0"))) commit_began = i + 1;
  }
  const std::size_t file_synced = Find(lines, "fsync " + target + " = 0", commit_began);
  EXPECT_LT(file_synced, journal_gone) << "the finishing commit did not sync the target";
  EXPECT_LT(Find(lines, "fsync " + d + "/db = 0", journal_gone + 1), rename)
      << "the finishing commit's journal was removed but the directory not synced before the store's rename";

  const RegistryFile after = SettingsStore(store).Read();
  EXPECT_FALSE(after.HasKey("Software\\VB and VBA Program Settings\\raruvo"));
  EXPECT_EQ(after.StringValue("Software\\VB and VBA Program Settings\\Kelbrun\\Datenbank", "Verzeichnis"),
            dir.File("db/einbau.dat"));
}

// The converted copy of the source is the run's own working file, deleted before every run makes
// it again: none of its writes waits for the disk, whichever way the compaction copies the source.
TEST(StoreFlush, TheRunsConvertedCopyIsNeverFlushed) {
  TempDir made;
  const std::string plain = made.File("plain.dat");
  testing::WriteOldDatabase(plain, {testing::ClientRow(1, "Huber", "Kiel", "Hafenstr.")},
                            {testing::OrderRow(7, "Huber", "Kiel", "Hafenstr.")});
  const struct {
    const char* what;
    std::string source;
  } cases[] = {{"the sample, an engine file (copied page by page)", DBIMPORT_TEST_SAMPLE_DIR "/raruvo.dat"},
               {"a plain SQLite file (copied record by record)", plain}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::vector<std::string> lines = LoggedRun(dir, c.source);
    const std::string copy = RegexEscaped(dir.path()) + R"(/db/~tmp\.dat)";
    ASSERT_NE(Find(lines, "link " + copy + R"(\.~compact-\S+ )" + copy + " = 0"), std::string::npos)
        << "the copy was not made under a name of its own";
    ASSERT_NE(Find(lines, "unlink " + copy + " = 0"), std::string::npos) << "the run did not delete its copy";
    const std::size_t synced = Find(lines, "fsync " + copy + R"((\.~compact-\S+)?(-journal)? = 0)");
    EXPECT_EQ(synced, std::string::npos) << lines[synced == std::string::npos ? 0 : synced];
  }
}

}  // namespace
}  // namespace dbimport
