// Files that are not databases, damaged, truncated, empty, directories, without rights, and odd
// names and values: a clear engine error or a correct result, never a crash or a changed file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "child_process.h"
#include "engine/conversion_rules.h"
#include "engine/engine.h"
#include "test_files.h"

namespace dbimport {
namespace {

using testing::DefaultWorkspace;
using testing::ErrorOf;
using testing::ReadFile;
using testing::WriteFile;

// Hands the engine paths and files it cannot use or may not write, and checks the error number
// together with the bytes on disk. ValidDatabase supplies the bytes of a good file, which the
// tests cut or overwrite; OpenBytes writes such bytes out, reads them through the engine and
// compares the file afterwards. The tests on rights and read-only opening keep one file in place
// instead and compare its digest before and after.
class BadInputTest : public ::testing::Test {
 protected:
  // A valid database with some rows, as bytes.
  std::string ValidDatabase() {
    const std::string path = dir_.File("valid.dat");
    testing::CreateFilledOrderDatabase(path);
    std::string bytes = ReadFile(path);
    std::remove(path.c_str());
    return bytes;
  }
  // Opens `bytes` as a file: the error number (0 when it opened and every row read), and the
  // file must be unchanged afterwards.
  int OpenBytes(const std::string& bytes) {
    const std::string path = dir_.File("bad.dat");
    WriteFile(path, bytes);
    // The tables are walked to their end because SQLite loads pages on demand: a damaged data page
    // may show up only when its rows are read. The Database lives inside the lambda, so it is
    // destroyed before the file is compared even when an error cuts the walk short.
    const int error = ErrorOf([&] {
      Database db = DefaultWorkspace().OpenDatabase(path);
      for (int i = 0; i < db.TableDefs().Count(); ++i) {
        Recordset rs = db.OpenRecordset(db.TableDefs().Item(i).Name());
        while (!rs.Eof()) rs.MoveNext();
      }
      db.Close();
    });
    EXPECT_TRUE(ReadFile(path) == bytes) << "the file was changed";
    return error;
  }
  testing::TempDir dir_;
};

TEST_F(BadInputTest, MissingEmptyDirectoryAndForeignFiles) {
  EXPECT_EQ(ErrorOf([&] { DefaultWorkspace().OpenDatabase(dir_.File("fehlt.dat")); }), kErrFileNotFound);
  EXPECT_EQ(ErrorOf([&] { DefaultWorkspace().OpenDatabase(dir_.path()); }), kErrInvalidPath);
  EXPECT_EQ(ErrorOf([&] { DefaultWorkspace().OpenDatabase(dir_.File("fehlt/x.dat")); }), kErrFileNotFound);
  EXPECT_EQ(ErrorOf([&] { DefaultWorkspace().OpenDatabase(std::string("a\0b", 3)); }), kErrInvalidPath);
  EXPECT_EQ(ErrorOf([&] { DefaultWorkspace().OpenDatabase(""); }), kErrInvalidPath);
  EXPECT_EQ(OpenBytes(""), kErrUnrecognizedFormat);
  EXPECT_EQ(OpenBytes("Hallo, ich bin eine Textdatei.\n"), kErrUnrecognizedFormat);
  // These 16 bytes, closing NUL included, are SQLite's header string, so the file passes as the
  // right format and fails later: the expected error changes from unrecognized format to cannot
  // open.
  EXPECT_EQ(OpenBytes(std::string("SQLite format 3\0", 16)), kErrCannotOpen);
}

TEST_F(BadInputTest, RandomBytesAreRefused) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 40; ++round) {
    std::string bytes(static_cast<std::size_t>(rng() % 9000), '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    // Odd rounds begin with the SQLite header, so garbage behind a plausible start is tried as
    // well. A shorter string is replaced whole: 5 random bytes become the 16 of the header.
    if (round % 2 == 1) bytes.replace(0, std::min<std::size_t>(16, bytes.size()), std::string("SQLite format 3\0", 16));
    SCOPED_TRACE(round);
    const int error = OpenBytes(bytes);
    EXPECT_TRUE(error == kErrUnrecognizedFormat || error == kErrCannotOpen) << error;
  }
}

TEST_F(BadInputTest, TruncatedAndDamagedDatabasesAreRefused) {
  const std::string valid = ValidDatabase();
  // The untouched bytes must open first, otherwise the refusals below would prove nothing.
  ASSERT_EQ(OpenBytes(valid), 0);
  // The cuts fall inside SQLite's 100-byte header, right after it, after one and two blocks of
  // 4096 bytes, at the half, and one block and one byte before the end.
  for (std::size_t cut : {std::size_t{50}, std::size_t{100}, std::size_t{4096}, std::size_t{8192}, valid.size() / 2,
                          valid.size() - 4096, valid.size() - 1}) {
    SCOPED_TRACE(cut);
    const int error = OpenBytes(valid.substr(0, cut));
    EXPECT_TRUE(error == kErrCannotOpen || error == kErrUnrecognizedFormat) << error;
  }
  // Overwritten pages in the middle.
  std::mt19937 rng(7);
  for (int round = 0; round < 10; ++round) {
    std::string damaged = valid;
    // Picks a page after the first, which holds the file header: with 10 pages, rng() % 9 gives 0
    // to 8 and the page is 1 to 9. The file needs at least two pages, or the modulus would be
    // zero.
    const std::size_t page = 1 + rng() % (damaged.size() / 4096 - 1);
    for (std::size_t i = 0; i < 4096; ++i) damaged[page * 4096 + i] = static_cast<char>(rng());
    SCOPED_TRACE(page);
    const int error = OpenBytes(damaged);
    EXPECT_TRUE(error == kErrCannotOpen || error == 0) << error;  // 0 only if the page was free
  }
}

TEST_F(BadInputTest, FilesWithoutRights) {
  const std::string path = dir_.File("rechte.dat");
  {
    Database db = DefaultWorkspace().CreateDatabase(path, kLangGeneral);
    testing::DefineClientTable(db);
    db.Close();
  }
  ::chmod(dir_.path().c_str(), 0755);
  const std::string before = testing::FileDigest(path);
  ::chmod(path.c_str(), 0000);
  // Permission bits do not hold root back, so the open goes through RunAsOrdinaryUser. The
  // directory got mode 0755 earlier so that the file's own mode is what stops the open.
  EXPECT_EQ(testing::RunAsOrdinaryUser([&] { return ErrorOf([&] { DefaultWorkspace().OpenDatabase(path); }); }),
            kErrCannotOpenFile);
  ::chmod(path.c_str(), 0444);
  // A read-only file opens, and every write is refused.
  EXPECT_EQ(testing::RunAsOrdinaryUser([&] {
              Database db = DefaultWorkspace().OpenDatabase(path);
              Recordset rs = db.OpenRecordset("T_Auftraggeber");
              const int add = ErrorOf([&] { rs.AddNew(); });
              // Building the definition is outside ErrorOf and has to succeed on a read-only
              // database; the refusal is expected at the append to TableDefs.
              TableDef t = db.CreateTableDef("T_Neu");
              t.Fields().Append(t.CreateField("F", kTypeLong));
              const int append = ErrorOf([&] { db.TableDefs().Append(t); });
              // One number carries both results out: 0 when both writes were refused, otherwise
              // 1000 plus the error of AddNew, so 1000 itself means that AddNew went through.
              return add == kErrReadOnly && append == kErrReadOnly ? 0 : 1000 + add;
            }),
            0);
  ::chmod(path.c_str(), 0644);
  EXPECT_EQ(testing::FileDigest(path), before);
}

TEST_F(BadInputTest, ReadOnlyOpenRefusesWrites) {
  const std::string path = dir_.File("ro.dat");
  {
    Database db = DefaultWorkspace().CreateDatabase(path, kLangGeneral);
    testing::DefineClientTable(db);
    db.Close();
  }
  const std::string before = testing::FileDigest(path);
  Database db = DefaultWorkspace().OpenDatabase(path, false, true);
  Recordset rs = db.OpenRecordset("T_Auftraggeber");
  EXPECT_EQ(ErrorOf([&] { rs.AddNew(); }), kErrReadOnly);
  // A refused AddNew leaves no row begun, so Update complains about the missing AddNew and not
  // about the read-only database.
  EXPECT_EQ(ErrorOf([&] { rs.Update(); }), kErrUpdateWithoutAddNew);
  Index idx = db.TableDefs().Item(0).CreateIndex("A_Name");
  idx.Fields().Append(idx.CreateField("A_Name"));
  EXPECT_EQ(ErrorOf([&] { db.TableDefs().Item(0).Indexes().Append(idx); }), kErrReadOnly);
  db.Close();
  EXPECT_EQ(testing::FileDigest(path), before);
}

TEST_F(BadInputTest, InvalidUtf8ValuesAreStoredAsTheyAre) {
  const std::string path = dir_.File("utf.dat");
  const std::string odd = std::string("\xff\xfe\xc3(\x80 \0 x\0", 10);
  {
    Database db = DefaultWorkspace().CreateDatabase(path, kLangGeneral);
    testing::DefineTable(db, "T", {{"Text", kTypeText, 9}, {"Memo", kTypeMemo}});
    Recordset rs = db.OpenRecordset("T");
    rs.AddNew();
    rs.Fields().Item("Memo").SetValue(Value::Text(odd));
    // Ten bytes, none of them a well-formed character but the blanks, the NUL and the x: ten
    // characters, one more than the field takes.
    EXPECT_EQ(ErrorOf([&] { rs.Fields().Item("Text").SetValue(Value::Text(odd)); }), kErrFieldTooSmall);
    rs.Update();
    db.Close();
  }
  Database db = DefaultWorkspace().OpenDatabase(path);
  Recordset rs = db.OpenRecordset("T");
  EXPECT_EQ(rs.Fields().Item("Memo").GetValue(), Value::Text(odd));
  EXPECT_EQ(ErrorOf([&] { rs.Fields().Item("\xff"); }), kErrItemNotFound);
}

TEST_F(BadInputTest, NumbersInADateColumnThatAreNoDateReadAsNumbers) {
  // A foreign file's date column holding 1e308, -1e308 and infinity: read as the numbers they are,
  // copied by the compaction as they are, and refused (3421) where a date must be stored.
  const std::string path = dir_.File("fremd.dat");
  // A fatal assertion inside a helper leaves just that helper; the macro ends the test too. SQLite
  // reads 1e999 as infinity because it exceeds the range of a double.
  ASSERT_NO_FATAL_FAILURE(testing::WritePlainSqliteFile(
      path,
      "CREATE TABLE T (Nr INTEGER, Am DATETIME);"
      "INSERT INTO T VALUES (1, 1e308), (2, -1e308), (3, 1e999), (4, 9223372036854775807),"
      " (5, '2001-12-24 12:00:00');"));
  DBEngine::Instance().CompactDatabase(path, dir_.File("kopie.dat"));
  for (const char* name : {"fremd.dat", "kopie.dat"}) {
    SCOPED_TRACE(name);
    Database db = DefaultWorkspace().OpenDatabase(dir_.File(name), false, true);
    Recordset rs = db.OpenRecordset("T");
    std::vector<Value> read;
    for (; !rs.Eof(); rs.MoveNext()) read.push_back(rs.Fields().Item("Am").GetValue());
    ASSERT_EQ(read.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_NE(read[i].kind(), Value::Kind::kDate) << i;
      EXPECT_EQ(ErrorOf([&] { ConvertForField(read[i], kTypeDate, 0); }), kErrConversion) << i;
      EXPECT_FALSE(ToText(read[i]).empty());
    }
    // The text date is the one value read as a date: day 37249 is 24.12.2001 and .5 is noon.
    EXPECT_EQ(read[4], Value::Date(37249.5));
    db.Close();
  }
}

}  // namespace
}  // namespace dbimport
