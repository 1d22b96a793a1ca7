// Files that are not sound Jet files: an engine error with a clear description, never a crash, a
// hang or a write. Files made with jetwrite, so these run without the reference files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "base/error.h"
#include "engine/engine.h"
#include "jet/jet_file.h"
#include "jet/jet_header.h"
#include "jet_samples.h"
#include "test_util.h"

namespace dbimport {
namespace {

using Bytes = std::vector<unsigned char>;

// Opens `path` and reads every table; returns the error number, or 0 when all went through (then
// `contents` holds every value read).
int OpenAndReadAll(const std::string& path, std::vector<std::vector<Value>>* contents = nullptr) {
  try {
    auto jet = JetFile::Open(path);
    for (const auto& t : jet->Tables())
      jet->ReadRows(t.name, [&](std::vector<Value>& v) {
        if (contents) contents->push_back(v);
      });
    return 0;
  } catch (const EngineError& e) {
    EXPECT_FALSE(e.description().empty());
    if (e.number() != kErrNotValidPassword) {
      EXPECT_NE(e.description().find(path), std::string::npos) << e.description();
    }
    return e.number();
  }
}

void Rc4Header(Bytes& file, std::size_t n) { JetRc4(kJetHeaderKey, &file[kJetHeaderCryptStart], n); }

class JetBadInput : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    jettest::Sample s{"T_Auftraggeber",
                      {{"A_ID", "INTEGER", kTypeLong}, {"A_Mieter", "TEXT", kTypeText}, {"M", "MEMO", kTypeMemo}},
                      {}};
    // Enough rows for several data pages, memos inline, in one long-value row and in chains.
    for (int i = 0; i < 300; ++i)
      s.rows.push_back({Value::Long(i), Value::Text("Mieter " + std::to_string(i)),
                        Value::Text(std::string(i % 50 == 7 ? 9000u : static_cast<std::size_t>(i % 40) * 3, 'x'))});
    good_ = jettest::WriteJet(dir_, GetParam(), {s});
    bytes_ = jettest::ReadFileBytes(good_);
    page_ = GetParam() == 3 ? 2048 : 4096;
    ASSERT_EQ(OpenAndReadAll(good_, &expected_), 0);
  }
  std::string Write(const std::string& name, const Bytes& b) {
    std::string path = dir_.File(name);
    jettest::WriteFileBytes(path, b);
    return path;
  }
  jettest::TempDir dir_;
  std::string good_;
  Bytes bytes_;
  std::size_t page_ = 0;
  std::vector<std::vector<Value>> expected_;
};

TEST_P(JetBadInput, EmptyTruncatedAndForeignFiles) {
  struct Case {
    std::string name;
    Bytes bytes;
    int error;
  };
  Bytes garbage(3 * page_);
  std::mt19937 rng(7);
  for (auto& b : garbage) b = static_cast<unsigned char>(rng());
  const std::vector<Case> cases = {
      {"empty", {}, kErrUnrecognizedFormat},
      {"signature only", Bytes(bytes_.begin(), bytes_.begin() + 20), kErrCannotOpen},
      {"half a page", Bytes(bytes_.begin(), bytes_.begin() + static_cast<long>(page_ / 2)), kErrCannotOpen},
      {"one page", Bytes(bytes_.begin(), bytes_.begin() + static_cast<long>(page_)), kErrCannotOpen},
      {"cut inside the last page", Bytes(bytes_.begin(), bytes_.end() - 100), kErrCannotOpen},
      {"random bytes", garbage, kErrUnrecognizedFormat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OpenAndReadAll(Write("case.mdb", c.bytes)), c.error);
  }
  EXPECT_EQ(OpenAndReadAll(dir_.File("missing.mdb")), kErrFileNotFound);
  EXPECT_EQ(OpenAndReadAll(dir_.path()), kErrCannotOpenFile);
}

// Cut at every page boundary: either refused as damaged, or (when only pages that hold nothing
// were cut) every row read in full. Never fewer rows without an error.
TEST_P(JetBadInput, CutAtEveryPageBoundary) {
  const std::size_t pages = bytes_.size() / page_;
  int refused = 0;
  for (std::size_t k = 1; k < pages; ++k) {
    SCOPED_TRACE("pages kept: " + std::to_string(k));
    std::vector<std::vector<Value>> got;
    const int error =
        OpenAndReadAll(Write("cut.mdb", Bytes(bytes_.begin(), bytes_.begin() + static_cast<long>(k * page_))), &got);
    if (error != 0) {
      EXPECT_TRUE(error == kErrCannotOpen || error == kErrUnrecognizedFormat) << error;
      ++refused;
    } else {
      EXPECT_TRUE(got == expected_);
    }
  }
  EXPECT_GT(refused, static_cast<int>(pages) / 2);
}

// The header followed by garbage, and garbage written over each page in turn (the catalog, the
// table definition, the data, the long values, the usage maps): an error or the intact rows, in
// bounded time.
TEST_P(JetBadInput, GarbagePagesAreRefusedInBoundedTime) {
  std::mt19937 rng(11);
  const std::size_t pages = bytes_.size() / page_;
  Bytes header_only(bytes_.begin(), bytes_.begin() + static_cast<long>(page_));
  header_only.resize(bytes_.size());
  for (std::size_t i = page_; i < header_only.size(); ++i) header_only[i] = static_cast<unsigned char>(rng());
  EXPECT_NE(OpenAndReadAll(Write("garbage.mdb", header_only)), 0);
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t pg = 1; pg < pages; ++pg) {
    SCOPED_TRACE("garbage page " + std::to_string(pg));
    Bytes b = bytes_;
    for (std::size_t i = pg * page_; i < (pg + 1) * page_; ++i) b[i] = static_cast<unsigned char>(rng());
    std::vector<std::vector<Value>> got;
    const int error = OpenAndReadAll(Write("page.mdb", b), &got);
    if (error == 0)
      EXPECT_TRUE(got == expected_);
    else
      EXPECT_TRUE(error == kErrCannotOpen || error == kErrUnrecognizedFormat) << error;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// A database password that libmdb would pass over, and a header that says the file is encrypted
// (ACE: Office's encryption; Jet 3/4: a database key over pages that were never encoded, which
// reads as damage), each set in the clear header: refused, with the reason.
TEST_P(JetBadInput, PasswordAndEncryptionMarksInTheHeader) {
  const std::size_t n = GetParam() == 3 ? 126 : 128;
  struct Case {
    std::string name;
    std::size_t offset;
    unsigned char value;
    int error;
  };
  const int key_error = GetParam() == 3 || GetParam() == 4 ? kErrCannotOpen : kErrUnrecognizedFormat;
  for (const Case& c : {Case{"database key", 0x3e, 0x5a, key_error}, Case{"password", 0x42, 'g', kErrNotValidPassword},
                        Case{"password, last byte", 0x42 + (GetParam() == 3 ? 19u : 39u), 'x', kErrNotValidPassword}}) {
    SCOPED_TRACE(c.name);
    Bytes b = bytes_;
    Rc4Header(b, n);  // to clear text
    b[c.offset] = c.value;
    Rc4Header(b, n);
    try {
      JetFile::Open(Write("locked.mdb", b));
      ADD_FAILURE() << "opened";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.number(), c.error);
      if (c.error == kErrUnrecognizedFormat) {
        EXPECT_NE(e.description().find("verschlüsselt"), std::string::npos);
      }
      if (c.error == kErrNotValidPassword) {
        EXPECT_EQ(e.description(), "Kein gültiges Kennwort.");
      }
    }
  }
}

// Opening reads the catalog and the table definitions, not the rows: a data page wiped out shows
// when the rows are first needed (a count, a scan, a compaction), as the old engine found such
// damage only where it read.
TEST_P(JetBadInput, RowsAreReadWhenFirstNeeded) {
  Bytes b = bytes_;
  std::size_t wiped = 0;
  for (std::size_t pg = 3; pg < b.size() / page_ && wiped == 0; ++pg) {
    const unsigned char* p = b.data() + pg * page_;
    const std::uint32_t owner = p[4] | p[5] << 8 | p[6] << 16 | static_cast<std::uint32_t>(p[7]) << 24;
    if (p[0] == 0x01 && owner > 2 && std::memcmp(p + 4, "LVAL", 4) != 0) wiped = pg;
  }
  ASSERT_NE(wiped, 0u) << "no data page";
  std::fill(b.begin() + static_cast<long>(wiped * page_), b.begin() + static_cast<long>((wiped + 1) * page_), 0);
  const std::string path = Write("wiped.mdb", b);
  Database db = DBEngine::Instance().Workspaces().Item(0).OpenDatabase(path, true);
  EXPECT_EQ(db.TableDefs().Item("T_Auftraggeber").Fields().Count(), 3);
  struct Step {
    std::string name;
    std::function<void()> run;
  };
  const std::vector<Step> steps = {
      {"RecordCount", [&] { db.TableDefs().Item("T_Auftraggeber").RecordCount(); }},
      {"MoveFirst", [&] { db.OpenRecordset("T_Auftraggeber").MoveFirst(); }},
      {"CompactDatabase, once the database is closed",
       [&] {
         db.Close();
         DBEngine::Instance().CompactDatabase(path, dir_.File("copy.db"));
       }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    try {
      s.run();
      ADD_FAILURE() << "no error";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.number(), kErrCannotOpen);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.File("copy.db")));
}

TEST_P(JetBadInput, ReadingNeverWritesTheFile) {
  struct stat before {};
  ASSERT_EQ(stat(good_.c_str(), &before), 0);
  chmod(good_.c_str(), 0444);
  EXPECT_EQ(OpenAndReadAll(good_), 0);
  struct stat after {};
  ASSERT_EQ(stat(good_.c_str(), &after), 0);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_TRUE(jettest::ReadFileBytes(good_) == bytes_);
}

INSTANTIATE_TEST_SUITE_P(Versions, JetBadInput, ::testing::Values(3, 4, 14), [](const auto& info) {
  return (info.param >= 12 ? "Ace" : "Jet") + std::to_string(info.param);
});

}  // namespace
}  // namespace dbimport
