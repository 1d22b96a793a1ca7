// The advisory lock of every open: an exclusive open fails while any other holder exists, a
// shared open fails while an exclusive holder exists, in this process or another; the lock goes
// with the database object.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "child_process.h"
#include "engine/engine.h"
#include "test_files.h"

namespace dbimport {
namespace {

using testing::ChildProcess;
using testing::DefaultWorkspace;
using testing::ErrorOf;

class LockingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Database db = DefaultWorkspace().CreateDatabase(path_, kLangGeneral);
    testing::DefineClientTable(db);
    db.Close();
  }
  int OpenError(bool exclusive) {
    return ErrorOf([&] { DefaultWorkspace().OpenDatabase(path_, exclusive).Close(); });
  }
  testing::TempDir dir_;
  std::string path_ = dir_.File("raruvo.dat");
};

TEST_F(LockingTest, WithinOneProcess) {
  {
    Database shared = DefaultWorkspace().OpenDatabase(path_);
    EXPECT_EQ(OpenError(true), kErrFileInUse);
    EXPECT_EQ(OpenError(false), 0);
  }
  {
    Database exclusive = DefaultWorkspace().OpenDatabase(path_, true);
    EXPECT_EQ(OpenError(false), kErrFileInUse);
    EXPECT_EQ(OpenError(true), kErrFileInUse);
    exclusive.Close();
    EXPECT_EQ(OpenError(true), 0);
  }
  // A created database holds its lock too.
  Database created = DefaultWorkspace().CreateDatabase(dir_.File("neu.dat"), kLangGeneral);
  EXPECT_EQ(ErrorOf([&] { DefaultWorkspace().OpenDatabase(dir_.File("neu.dat"), true); }), kErrFileInUse);
}

TEST_F(LockingTest, AcrossProcesses) {
  const std::string path = path_;
  {
    ChildProcess holder([&] {
      static Database held;  // kept until the child ends
      held = DefaultWorkspace().OpenDatabase(path, true);
      return 0;
    });
    ASSERT_EQ(holder.Ready(), 0);
    EXPECT_EQ(OpenError(false), kErrFileInUse);
    EXPECT_EQ(OpenError(true), kErrFileInUse);
    holder.Release();
    EXPECT_EQ(OpenError(true), 0);
  }
  {
    ChildProcess holder([&] {
      static Database held;
      held = DefaultWorkspace().OpenDatabase(path, false);
      return 0;
    });
    ASSERT_EQ(holder.Ready(), 0);
    EXPECT_EQ(OpenError(true), kErrFileInUse);
    EXPECT_EQ(OpenError(false), 0);
    holder.Kill();  // a killed holder's lock goes with it
    EXPECT_EQ(OpenError(true), 0);
  }
  // The other way round: this process holds, a child probes.
  Database mine = DefaultWorkspace().OpenDatabase(path_, true);
  EXPECT_EQ(testing::RunInChild([&] { return OpenError(false) == kErrFileInUse ? 0 : 1; }), 0);
}

TEST_F(LockingTest, RefusedOpensKeepTheWritersSqliteLocks) {
  // Closing a descriptor of a file drops every POSIX record lock the process holds on it; a
  // refused open must not take away the lock SQLite holds for an open write transaction.
  Database writer = DefaultWorkspace().OpenDatabase(path_);
  Recordset rs = writer.OpenRecordset("T_Auftraggeber");
  rs.AddNew();
  rs.Fields().Item("A_Name").SetValue(Value::Text("offen"));
  rs.Update();  // the write transaction is open now
  for (int i = 0; i < 3; ++i) EXPECT_EQ(OpenError(true), kErrFileInUse);
  // Another process asks the kernel whether SQLite's reserved-lock byte is still held. (A forked
  // child's own SQLite would answer from the state it inherited, so the test asks fcntl.)
  const std::string path = path_;
  const int held = testing::RunInChild([&] {
    const int fd = ::open(path.c_str(), O_RDWR);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0x40000001;  // SQLite's RESERVED_BYTE
    probe.l_len = 1;
    const int rc = ::fcntl(fd, F_GETLK, &probe);
    return rc == 0 && probe.l_type != F_UNLCK ? 1 : 0;
  });
  EXPECT_EQ(held, 1);
  writer.Close();
  EXPECT_EQ(DefaultWorkspace().OpenDatabase(path_).TableDefs().Item(0).RecordCount(), 1);
}

TEST_F(LockingTest, DroppingTheLastHandleReleasesTheFile) {
  { Database db = DefaultWorkspace().OpenDatabase(path_, true); }
  EXPECT_EQ(OpenError(true), 0);
  Recordset rs;
  {
    Database db = DefaultWorkspace().OpenDatabase(path_, true);
    rs = db.OpenRecordset("T_Auftraggeber");
  }
  EXPECT_EQ(OpenError(false), kErrFileInUse);  // the recordset keeps its database open
  rs.Close();
  EXPECT_EQ(OpenError(true), 0);
  EXPECT_EQ(ErrorOf([&] { rs.MoveFirst(); }), kErrObjectInvalid);
}

}  // namespace
}  // namespace dbimport
