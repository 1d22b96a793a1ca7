// The two checks before a run: exclusive access to the source and an existing target, as the
// booleans -1 and 0, and the file under test released afterwards.
#include "convert/precondition_checks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "convert_test_util.h"
#include "old_database.h"

namespace dbimport::testing {
namespace {

enum class File { kMissing, kDatabase, kDatabaseInCapitals, kEmpty, kText, kDirectory };

// Puts one kind of file at dir/name. kMissing creates nothing and relies on the fresh tree of the
// fixture being empty at that place.
void Make(File kind, const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  switch (kind) {
    case File::kMissing:
      break;
    case File::kDatabase:
      WriteOldDatabase(path, {ClientRow(1, "Anna", "Aachen", "Ahornweg")}, {});
      break;
    case File::kDatabaseInCapitals:
      // `name` is ignored here: the file is always RARUVO.DAT, so this kind fits the source
      // directory only.
      WriteOldDatabase(dir + "/RARUVO.DAT", {ClientRow(1, "Anna", "Aachen", "Ahornweg")}, {});
      break;
    case File::kEmpty:
      WriteFile(path, "");
      break;
    case File::kText:
      WriteFile(path, "Dies ist keine Datenbank.\n");
      break;
    case File::kDirectory:
      std::filesystem::create_directory(path);
      break;
  }
}

// Whether this process can take an exclusive lock on `path` right now: nobody holds it open.
bool Unheld(const std::string& path) {
  // An flock belongs to the open file description, not to the process, so a lock that the code
  // under test left behind in this same process is found as well. A path that cannot be opened
  // counts as held, which is why callers must pass the file's real spelling.
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return ok;
}

// A set makes two listings comparable whatever order the directory iterator delivers.
std::set<std::string> DirectoryListing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// `result` is the 16-bit boolean that the check must return, -1 for true and 0 for false; `name`
// only labels the trace of a failure.
struct Case {
  const char* name;
  File file;
  std::int16_t result;
};

TEST(PreconditionChecks, DBExclusivIsTrueOnlyForADatabaseNobodyHolds) {
  const Case kCases[] = {
      {"database", File::kDatabase, -1}, {"in capitals", File::kDatabaseInCapitals, -1},
      {"missing", File::kMissing, 0},    {"empty file", File::kEmpty, 0},
      {"text file", File::kText, 0},     {"directory", File::kDirectory, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ConversionFixture f;
    Make(c.file, f.source_dir(), "raruvo.dat");
    EXPECT_EQ(DBExclusiv(f.window()), c.result);
    // Checked for refusals too: WS must be set whichever way DBExclusiv comes back.
    EXPECT_FALSE(f.ctx().WS.IsNothing()) << "WS stays on the default workspace";
    if (c.result == kTrue) {
      // Where the file system tells case, SourcePath() does not exist for the capitals case, and
      // Unheld() would report false merely because its open failed.
      const std::string path = c.file == File::kDatabaseInCapitals ? f.source_dir() + "/RARUVO.DAT" : f.SourcePath();
      EXPECT_TRUE(Unheld(path)) << "the check closed what it opened";
      // QuellDB still refers to an object although the lock on the file is gone.
      EXPECT_FALSE(f.ctx().QuellDB.IsNothing());
    }
  }
}

TEST(PreconditionChecks, DBExclusivIsFalseWhileAnotherProcessHoldsTheSource) {
  const FileHolder::How kHows[] = {FileHolder::How::kFlockExclusive, FileHolder::How::kFlockShared,
                                   FileHolder::How::kEngineExclusive};
  for (FileHolder::How how : kHows) {
    SCOPED_TRACE(static_cast<int>(how));
    ConversionFixture f;
    Make(File::kDatabase, f.source_dir(), "raruvo.dat");
    {
      // The block bounds the holder's life: its end lets the child go, so the second DBExclusiv
      // below meets a free file.
      FileHolder holder(f.SourcePath(), how);
      // Without this a child that failed to get its lock would look like a wrong answer from
      // DBExclusiv.
      ASSERT_TRUE(holder.held());
      EXPECT_EQ(DBExclusiv(f.window()), kFalse);
    }
    EXPECT_EQ(DBExclusiv(f.window()), kTrue) << "free again once the other process let go";
  }
}

// The capitals kind is left out because Make() would write RARUVO.DAT, which is not the target's
// name; the next test covers case for the target.
TEST(PreconditionChecks, DBVorhandenIsTrueOnlyForATargetThatOpens) {
  const Case kCases[] = {
      {"database", File::kDatabase, -1}, {"missing", File::kMissing, 0},     {"empty file", File::kEmpty, 0},
      {"text file", File::kText, 0},     {"directory", File::kDirectory, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ConversionFixture f;
    Make(c.file, f.program_dir() + "/db", "einbau.dat");
    EXPECT_EQ(DBVorhanden(f.window()), c.result);
    if (c.result == kTrue) {
      EXPECT_TRUE(Unheld(f.TargetPath())) << "the check closed what it opened";
    }
  }
}

TEST(PreconditionChecks, DBVorhandenFindsTheTargetWithoutRegardToCase) {
  // The old file system did not tell case: "EINBAU.DAT" is the target.
  ConversionFixture f;
  // The capitals come in through `name` with the plain database kind, so the file is EINBAU.DAT
  // and TargetPath() differs from it in case only.
  Make(File::kDatabase, f.program_dir() + "/db", "EINBAU.DAT");
  EXPECT_EQ(DBVorhanden(f.window()), kTrue);
}

TEST(PreconditionChecks, DBVorhandenCountsATargetStillBeingBuiltAsDamaged) {
  struct MarkCase {
    const char* name;
    bool marked;
    bool finished;
    std::int16_t result;
  };
  // Only the pair marked and not finished makes the target count as absent. A database that never
  // had the mark is accepted just like one whose mark FinishBuild() has cleared.
  const MarkCase kCases[] = {
      {"run never finished", true, false, kFalse},
      {"run finished", true, true, kTrue},
      {"made without the mark (as by version 1.0 or another program)", false, false, kTrue},
  };
  for (const MarkCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ConversionFixture f;
    Database db =
        DBEngine::Instance().Workspaces().Item(0).CreateDatabase(f.TargetPath(), kLangGeneral, kDbVersion30, c.marked);
    EXPECT_EQ(db.BeingBuilt(), c.marked);
    if (c.finished) db.FinishBuild();
    // Closed before the check, so that neither DBVorhanden nor Unheld() can be disturbed by the
    // test's own handle.
    db.Close();
    EXPECT_EQ(DBVorhanden(f.window()), c.result);
    EXPECT_TRUE(Unheld(f.TargetPath())) << "the check closed what it opened";
  }
}

// Each refusal must leave exactly one detail line that holds both the full source path and the
// error number. An empty file and a text file share 3343, while a missing file and a held one have
// numbers of their own.
TEST(PreconditionChecks, DBExclusivGivesTheReasonOfARefusalForSupport) {
  struct ReasonCase {
    const char* name;
    File file;
    bool held;
    const char* number;
  };
  const ReasonCase kCases[] = {
      {"missing", File::kMissing, false, "error 3024: "},
      {"not a database", File::kText, false, "error 3343: "},
      {"empty", File::kEmpty, false, "error 3343: "},
      {"held by another program", File::kDatabase, true, "error 3045: "},
  };
  for (const ReasonCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ConversionFixture f;
    Make(c.file, f.source_dir(), "raruvo.dat");
    // Filled only for the held case. It is declared after the fixture and so destroyed before it,
    // which ends the child before the temporary tree goes away.
    std::optional<FileHolder> holder;
    if (c.held) holder.emplace(f.SourcePath(), FileHolder::How::kFlockExclusive);
    EXPECT_EQ(DBExclusiv(f.window()), kFalse);
    const std::vector<std::string> details = f.shell().Details();
    ASSERT_EQ(details.size(), 1u);
    EXPECT_NE(details[0].find(f.SourcePath()), std::string::npos) << details[0];
    EXPECT_NE(details[0].find(c.number), std::string::npos) << details[0];
  }
  // The counterpart: a successful check leaves no detail line at all.
  ConversionFixture f;
  Make(File::kDatabase, f.source_dir(), "raruvo.dat");
  EXPECT_EQ(DBExclusiv(f.window()), kTrue);
  EXPECT_TRUE(f.shell().Details().empty());
}

TEST(PreconditionChecks, DBExclusivWritesNothingIntoOrBesideTheSource) {
  // A journal left by a killed writer must not be rolled back into the source, a WAL not
  // checkpointed into it, and no -wal or -shm file may appear beside it.
  struct SourceCase {
    const char* name;
    void (*leave)(const std::string&);
  };
  // Each function puts a further file beside the source, in the state that a killed writer would
  // leave.
  const SourceCase kCases[] = {{"hot journal", LeaveHotJournal}, {"WAL with a commit", LeaveWalWithACommit}};
  for (const SourceCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ConversionFixture f;
    Make(File::kDatabase, f.source_dir(), "raruvo.dat");
    c.leave(f.SourcePath());
    // Names and digests are taken before the check runs. The names reveal files that were added or
    // removed, the digests reveal changed contents in the source and in its side files.
    const std::set<std::string> listing = DirectoryListing(f.source_dir());
    std::map<std::string, std::string> digests;
    for (const std::string& name : listing) digests[name] = FileDigest(f.source_dir() + "/" + name);
    // The source and at least one side file must be there; with the source alone the comparison
    // below would prove nothing.
    ASSERT_GE(listing.size(), 2u);

    // The leftovers do not make the source count as held: the check still has to succeed, and
    // without touching them.
    EXPECT_EQ(DBExclusiv(f.window()), kTrue);
    EXPECT_EQ(DirectoryListing(f.source_dir()), listing);
    for (const auto& [name, digest] : digests)
      EXPECT_TRUE(FileDigest(f.source_dir() + "/" + name) == digest) << name << " was changed";
  }
}

}  // namespace
}  // namespace dbimport::testing
