// The two checks before a run: exclusive access to the source and an existing target, as the
// booleans -1 and 0, and the file under test released afterwards.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "convert/precondition_checks.h"
#include "convert_test_util.h"
#include "old_database.h"

namespace dbimport::testing {
namespace {

enum class File { kMissing, kDatabase, kDatabaseInCapitals, kEmpty, kText, kDirectory };

void Make(File kind, const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  switch (kind) {
    case File::kMissing: break;
    case File::kDatabase: WriteOldDatabase(path, {ClientRow(1, "Anna", "Aachen", "Ahornweg")}, {}); break;
    case File::kDatabaseInCapitals:
      WriteOldDatabase(dir + "/RARUVO.DAT", {ClientRow(1, "Anna", "Aachen", "Ahornweg")}, {});
      break;
    case File::kEmpty: WriteFile(path, ""); break;
    case File::kText: WriteFile(path, "Dies ist keine Datenbank.\n"); break;
    case File::kDirectory: std::filesystem::create_directory(path); break;
  }
}

// Whether this process can take an exclusive lock on `path` right now: nobody holds it open.
bool Unheld(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return ok;
}

struct Case {
  const char* name;
  File file;
  std::int16_t result;
};

TEST(PreconditionChecks, DBExclusivIsTrueOnlyForADatabaseNobodyHolds) {
  const Case kCases[] = {
      {"database", File::kDatabase, -1},     {"in capitals", File::kDatabaseInCapitals, -1},
      {"missing", File::kMissing, 0},        {"empty file", File::kEmpty, 0},
      {"text file", File::kText, 0},         {"directory", File::kDirectory, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ConversionFixture f;
    Make(c.file, f.source_dir(), "raruvo.dat");
    EXPECT_EQ(DBExclusiv(f.window()), c.result);
    EXPECT_FALSE(f.ctx().WS.IsNothing()) << "WS stays on the default workspace";
    if (c.result == kTrue) {
      const std::string path = c.file == File::kDatabaseInCapitals ? f.source_dir() + "/RARUVO.DAT" : f.SourcePath();
      EXPECT_TRUE(Unheld(path)) << "the check closed what it opened";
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
      FileHolder holder(f.SourcePath(), how);
      ASSERT_TRUE(holder.held());
      EXPECT_EQ(DBExclusiv(f.window()), kFalse);
    }
    EXPECT_EQ(DBExclusiv(f.window()), kTrue) << "free again once the other process let go";
  }
}

TEST(PreconditionChecks, DBVorhandenIsTrueOnlyForATargetThatOpens) {
  const Case kCases[] = {
      {"database", File::kDatabase, -1}, {"missing", File::kMissing, 0},   {"empty file", File::kEmpty, 0},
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

TEST(PreconditionChecks, DBVorhandenLooksForTheExactName) {
  // The target's name is the program's own: a differently cased file is some other file.
  ConversionFixture f;
  Make(File::kDatabase, f.program_dir() + "/db", "EINBAU.DAT");
  EXPECT_EQ(DBVorhanden(f.window()), kFalse);
}

}  // namespace
}  // namespace dbimport::testing
