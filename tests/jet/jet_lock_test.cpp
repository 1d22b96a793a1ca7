// The Jet lock file: held when another process holds an flock or fcntl lock on the .ldb beside
// the database; free when it exists unlocked or does not exist; never created.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "child_process.h"
#include "jet/jet_file.h"
#include "test_util.h"

namespace dbimport {
namespace {

enum class LockKind { kFlockExclusive, kFlockShared, kFcntlWrite, kFcntlReadRange };

// A child process that holds a lock of `kind` on `path` until destroyed.
class LockHolder {
 public:
  LockHolder(const std::string& path, LockKind kind)
      : child_([path, kind] {
          // The descriptor stays open, and the lock held, until the child is released.
          const int fd = open(path.c_str(), O_RDWR);
          bool ok = fd >= 0;
          if (ok && kind == LockKind::kFlockExclusive) ok = flock(fd, LOCK_EX) == 0;
          if (ok && kind == LockKind::kFlockShared) ok = flock(fd, LOCK_SH) == 0;
          if (ok && (kind == LockKind::kFcntlWrite || kind == LockKind::kFcntlReadRange)) {
            struct flock l {};
            l.l_type = kind == LockKind::kFcntlWrite ? F_WRLCK : F_RDLCK;
            l.l_whence = SEEK_SET;
            l.l_start = kind == LockKind::kFcntlWrite ? 0 : 0x10000000;  // Jet locks ranges far out
            l.l_len = kind == LockKind::kFcntlWrite ? 0 : 1;
            ok = fcntl(fd, F_SETLK, &l) == 0;
          }
          return ok ? 0 : 1;
        }) {
    EXPECT_EQ(child_.Ready(), 0);
  }

 private:
  testing::ChildProcess child_;
};

TEST(JetLockFile, HeldByAnotherProcess) {
  jettest::TempDir dir;
  const std::string db = dir.File("raruvo.dat");
  const std::string ldb = dir.File("raruvo.ldb");
  jettest::WriteFileBytes(db, {1, 2, 3});
  EXPECT_FALSE(JetFile::LockFileHeld(db)) << "no lock file";
  EXPECT_FALSE(std::filesystem::exists(ldb)) << "the check must not create it";
  jettest::WriteFileBytes(ldb, std::vector<unsigned char>(64, 0));
  EXPECT_FALSE(JetFile::LockFileHeld(db)) << "lock file left behind, nobody holds it";
  struct Case {
    const char* name;
    LockKind kind;
  };
  for (const Case& c : {Case{"flock exclusive", LockKind::kFlockExclusive},
                        Case{"flock shared", LockKind::kFlockShared}, Case{"fcntl write lock", LockKind::kFcntlWrite},
                        Case{"fcntl read lock on a far range", LockKind::kFcntlReadRange}}) {
    SCOPED_TRACE(c.name);
    {
      LockHolder holder(ldb, c.kind);
      EXPECT_TRUE(JetFile::LockFileHeld(db));
    }
    EXPECT_FALSE(JetFile::LockFileHeld(db)) << "released when the holder ends";
  }
}

TEST(JetLockFile, NameBesideTheDatabase) {
  jettest::TempDir dir;
  std::filesystem::create_directory(dir.File("alt.d"));
  jettest::WriteFileBytes(dir.File("alt.d/daten.ldb"), {0});
  LockHolder holder(dir.File("alt.d/daten.ldb"), LockKind::kFlockExclusive);
  EXPECT_TRUE(JetFile::LockFileHeld(dir.File("alt.d/daten.mdb")));
  EXPECT_TRUE(JetFile::LockFileHeld(dir.File("alt.d/daten")));
  EXPECT_FALSE(JetFile::LockFileHeld(dir.File("alt.d/andere.mdb")));
  // The dot of the directory is not the extension of a file without one.
  EXPECT_FALSE(JetFile::LockFileHeld(dir.File("alt.d/x")));
}

}  // namespace
}  // namespace dbimport
