// The structural check at open, made once per file and state: a second open of an unchanged file
// does not read it through again, and a file changed in any way between two opens (by the engine,
// by another program, damaged with its size and modification time put back, replaced, cut short,
// with a hot journal beside it) is checked again and, when damaged, refused as at its first open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "child_process.h"
#include "engine/database_parts.h"
#include "engine/engine.h"
#include "engine/engine_impl.h"
#include "test_files.h"

namespace dbimport {
namespace {

using testing::DefaultWorkspace;
using testing::ErrorOf;
using testing::ReadFile;
using testing::WriteFile;

int PageSize(const std::string& bytes) {
  const int size = (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
  return size == 1 ? 65536 : size;
}

// Sets the modification time of `path` to `st`'s (the change time moves on regardless).
void RestoreModified(const std::string& path, const struct stat& st) {
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Garbage over the last page of the file, in place.
void DamageLastPage(const std::string& path) {
  const std::string bytes = ReadFile(path);
  const int page = PageSize(bytes);
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string garbage(static_cast<std::size_t>(page), '\x5a');
  ASSERT_EQ(::pwrite(fd, garbage.data(), garbage.size(), static_cast<off_t>(bytes.size() - page)),
            static_cast<ssize_t>(garbage.size()));
  ::close(fd);
}

class OpenCheckTest : public ::testing::Test {
 protected:
  // Opens the file, reads every row and closes it: the error number, 0 when all went well, and
  // the number of structural checks the open ran.
  int Open(std::uint64_t& checks, bool exclusive = false, bool read_only = false) {
    const std::uint64_t before = detail::StructureChecksRun();
    const int error = ErrorOf([&] {
      Database db = DefaultWorkspace().OpenDatabase(path_, exclusive, read_only);
      Recordset rs = db.OpenRecordset("T_Gesamt");
      while (!rs.Eof()) rs.MoveNext();
      db.Close();
    });
    checks = detail::StructureChecksRun() - before;
    return error;
  }
  testing::TempDir dir_;
  std::string path_ = dir_.File("daten.dat");
};

TEST_F(OpenCheckTest, AnUnchangedFileIsCheckedOncePerProcess) {
  testing::CreateFilledOrderDatabase(path_);
  std::uint64_t checks = 0;
  ASSERT_EQ(Open(checks), 0);
  EXPECT_EQ(checks, 1U) << "the first open checks the file";
  struct Mode {
    const char* name;
    bool exclusive;
    bool read_only;
  };
  for (const Mode& m : {Mode{"shared", false, false}, Mode{"exclusive", true, false},
                        Mode{"read-only", false, true}, Mode{"exclusive read-only", true, true}}) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(Open(checks, m.exclusive, m.read_only), 0);
    EXPECT_EQ(checks, 0U);
  }
}

TEST_F(OpenCheckTest, AFileChangedBetweenTwoOpensIsCheckedAgain) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> change;
    int error;  // of the open after the change
  };
  const Case cases[] = {
      {"written by another connection of the engine",
       [](const std::string& path) {
         Database db = DefaultWorkspace().OpenDatabase(path);
         Recordset rs = db.OpenRecordset("T_Gesamt");
         rs.AddNew();
         rs.Fields().Item("Bemerkung").SetValue(Value::Text("neu"));
         rs.Update();
         db.Close();
       },
       0},
      {"written by another program",
       [](const std::string& path) {
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(db, "UPDATE T_Gesamt SET Bemerkung = 'anders'", nullptr, nullptr, nullptr),
                   SQLITE_OK);
         sqlite3_close(db);
       },
       0},
      {"a page damaged in place, its size and modification time put back",
       [](const std::string& path) {
         struct stat st {};
         ASSERT_EQ(::stat(path.c_str(), &st), 0);
         DamageLastPage(path);
         RestoreModified(path, st);
       },
       kErrCannotOpen},
      {"replaced by a damaged copy of the same size and modification time",
       [](const std::string& path) {
         struct stat st {};
         ASSERT_EQ(::stat(path.c_str(), &st), 0);
         const std::string copy = path + ".copy";
         WriteFile(copy, ReadFile(path));
         DamageLastPage(copy);
         RestoreModified(copy, st);
         ASSERT_EQ(::rename(copy.c_str(), path.c_str()), 0);
       },
       kErrCannotOpen},
      {"cut short by a page, the header's page count to match, its modification time put back",
       [](const std::string& path) {
         struct stat st {};
         ASSERT_EQ(::stat(path.c_str(), &st), 0);
         std::string bytes = ReadFile(path);
         const int page = PageSize(bytes);
         bytes.resize(bytes.size() - static_cast<std::size_t>(page));
         const auto pages = static_cast<std::uint32_t>(bytes.size() / static_cast<std::size_t>(page));
         for (int i = 0; i < 4; ++i) bytes[28 + i] = static_cast<char>((pages >> (24 - 8 * i)) & 0xFF);
         const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
         ::close(fd);
         RestoreModified(path, st);
       },
       kErrCannotOpen},
      {"a hot journal beside it, left by a writer that died",
       [](const std::string& path) {
         const int rc = testing::RunInChild([&] {
           sqlite3* db = nullptr;
           if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 1;
           // A cache of a few pages, so that the change reaches the file before the end.
           if (sqlite3_exec(db,
                            "PRAGMA cache_size = 2; BEGIN; UPDATE T_Gesamt SET Bemerkung = "
                            "substr(Bemerkung || 'xyz', 1, 200)",
                            nullptr, nullptr, nullptr) != SQLITE_OK)
             return 2;
           return 0;  // ends without COMMIT or close
         });
         ASSERT_EQ(rc, 0);
         struct stat st {};
         ASSERT_EQ(::stat((path + "-journal").c_str(), &st), 0) << "no journal left";
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* suffix : {"", "-journal", ".copy"}) std::remove((path_ + suffix).c_str());
    testing::CreateFilledOrderDatabase(path_);
    std::uint64_t checks = 0;
    ASSERT_EQ(Open(checks), 0);
    ASSERT_EQ(Open(checks), 0);
    ASSERT_EQ(checks, 0U) << "the unchanged file was checked again";
    c.change(path_);
    EXPECT_EQ(Open(checks), c.error);
    EXPECT_EQ(checks, 1U);
    if (c.error == 0) {
      EXPECT_EQ(Open(checks), 0);
      EXPECT_EQ(checks, 0U) << "the file passed in its new state and is remembered so";
    } else {
      EXPECT_EQ(Open(checks), c.error) << "a damaged file is refused at every open";
      EXPECT_EQ(checks, 1U);
    }
  }
}

// A compaction's copy is the engine's own work, committed and closed without error: its first
// open does not read it through, and a change to it after that is checked as any other.
TEST_F(OpenCheckTest, ACompactedCopyOpensWithoutACheckUntilItChanges) {
  testing::CreateFilledOrderDatabase(path_);
  for (const bool page_copy : {true, false}) {
    SCOPED_TRACE(page_copy ? "page copy" : "value copy");
    const std::string copy = dir_.File(page_copy ? "pages.dat" : "values.dat");
    CompactDatabaseFile(path_, copy, kLangGeneral, kDbVersion30, {}, nullptr, page_copy);
    std::uint64_t checks = 0;
    const std::string source = path_;
    path_ = copy;
    EXPECT_EQ(Open(checks), 0);
    EXPECT_EQ(checks, 0U);
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    DamageLastPage(copy);
    RestoreModified(copy, st);
    EXPECT_EQ(Open(checks), kErrCannotOpen);
    EXPECT_EQ(checks, 1U);
    path_ = source;
  }
}

}  // namespace
}  // namespace dbimport
