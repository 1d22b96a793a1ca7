// Long forward scans read ahead by a second thread: a recordset gives with the read-ahead exactly
// what it gives without it, move for move. Each case runs twice on identical files, once with the
// read-ahead switched off, and compares everything the recordsets showed: values of every storage
// form, bookmarks, the end, errors, counts; with moves elsewhere, other recordsets taking the scan,
// fields and rows added, writes of other connections, closing in the middle, and a damaged page.
#include "engine/scan_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "test_files.h"

namespace dbimport {
namespace {

using testing::DefaultWorkspace;
using testing::ErrorOf;
using testing::TempDir;

constexpr int kRows = 1500;

// Switches the read-ahead for as long as it lives.
class AheadSwitch {
 public:
  explicit AheadSwitch(bool on) { detail::SetScanAheadEnabled(on); }
  ~AheadSwitch() { detail::SetScanAheadEnabled(true); }
  AheadSwitch(const AheadSwitch&) = delete;
  AheadSwitch& operator=(const AheadSwitch&) = delete;
};

// What a recordset showed after one call.
struct Seen {
  std::string call;
  int error = 0;
  bool eof = false;
  std::int64_t bookmark = -1;  // -1: no current record
  std::vector<Value> values;
  friend bool operator==(const Seen&, const Seen&) = default;
};

std::string Describe(const Seen& s) {
  std::ostringstream out;
  out << s.call << ": error " << s.error << ", eof " << s.eof << ", bookmark " << s.bookmark << ", values";
  for (const Value& v : s.values) {
    out << " [" << static_cast<int>(v.kind()) << "]";
    if (v.kind() == Value::Kind::kText || v.kind() == Value::Kind::kGuid || v.kind() == Value::Kind::kDecimal)
      out << v.AsText().substr(0, 40);
  }
  return out.str();
}

// Both walks alike, call for call; the first difference is named.
void ExpectSameWalks(const std::vector<Seen>& plain, const std::vector<Seen>& ahead) {
  for (std::size_t i = 0; i < plain.size() && i < ahead.size(); ++i) {
    if (!(plain[i] == ahead[i])) {
      ADD_FAILURE() << "call " << i << " differs\n without: " << Describe(plain[i])
                    << "\n with:    " << Describe(ahead[i]);
      return;
    }
  }
  EXPECT_EQ(plain.size(), ahead.size());
}

// A database and two recordsets on its table, noting what every call shows.
class Session {
 public:
  Session(const std::string& path, const std::string& table, bool read_only)
      : path_(path), table_(table), db(DefaultWorkspace().OpenDatabase(path, false, read_only)) {
    a = db.OpenRecordset(table);
    b = db.OpenRecordset(table);
  }
  void Note(Recordset& rs, const std::string& call, int error) {
    Seen s{call, error, false, -1, {}};
    ErrorOf([&] { s.eof = rs.Eof(); });  // 3420 once closed: noted as the move's error already
    if (ErrorOf([&] { s.bookmark = rs.Bookmark(); }) == 0) {
      for (int i = 0; i < rs.Fields().Count(); ++i) s.values.push_back(rs.Fields().Item(i).GetValue());
    }
    seen.push_back(std::move(s));
  }
  void First(Recordset& rs) {
    Note(rs, "MoveFirst", ErrorOf([&] { rs.MoveFirst(); }));
  }
  // `n` moves on, or to one move past the end when `n` is 0.
  void Next(Recordset& rs, int n = 0) {
    for (int i = 0; n == 0 || i < n; ++i) {
      bool was_eof = false;
      ErrorOf([&] { was_eof = rs.Eof(); });
      Note(rs, "MoveNext", ErrorOf([&] { rs.MoveNext(); }));
      if (n == 0 && (was_eof || seen.back().error != 0)) return;
    }
  }
  void Keep(Recordset& rs) { kept.push_back(rs.Bookmark()); }
  void Back(Recordset& rs, std::size_t which) {
    Note(rs, "SetBookmark", ErrorOf([&] { rs.SetBookmark(kept.at(which)); }));
  }
  void Count() {
    std::int32_t n = -1;
    const int error = ErrorOf([&] { n = db.TableDefs().Item(table_).RecordCount(); });
    seen.push_back(Seen{"RecordCount " + std::to_string(n), error, false, -1, {}});
  }
  void Add(Recordset& rs, const std::string& name) {
    const int error = ErrorOf([&] {
      rs.AddNew();
      rs.Fields().Item("Name").SetValue(Value::Text(name));
      rs.Update();
    });
    seen.push_back(Seen{"AddNew " + name, error, false, -1, {}});
  }
  const std::string& path() const { return path_; }

  std::string path_;
  std::string table_;
  Database db;
  Recordset a;
  Recordset b;
  std::vector<Seen> seen;
  std::vector<std::int64_t> kept;
};

// An engine file with a table of every field type: a key, Nulls in every other field in turn,
// long texts (over several pages) now and then, dates with times, amounts, bytes.
void MakeEngineFile(const std::string& path) {
  Database db = DefaultWorkspace().CreateDatabase(path, kLangGeneral, kDbVersion30);
  testing::DefineTable(db, "T",
                       {{"Nr", kTypeLong, 0, kAutoIncrField},
                        {"Name", kTypeText, 60},
                        {"Notiz", kTypeMemo},
                        {"Am", kTypeDate},
                        {"Betrag", kTypeCurrency},
                        {"Menge", kTypeByte},
                        {"Anzahl", kTypeInteger},
                        {"Gross", kTypeBigInt},
                        {"Wert", kTypeSingle},
                        {"Genau", kTypeDouble},
                        {"Privat", kTypeBoolean, 0, kFixedField},
                        {"Kennung", kTypeGuid},
                        {"Dezimal", kTypeDecimal},
                        {"Bild", kTypeLongBinary},
                        {"Roh", kTypeBinary, 20}},
                       "Nr");
  Recordset rs = db.OpenRecordset("T");
  for (int i = 0; i < kRows; ++i) {
    rs.AddNew();
    auto set = [&](int field, Value v) {
      if (i % 13 != field) rs.Fields().Item(field).SetValue(std::move(v));
    };
    set(1, Value::Text("Kunde Nr. " + std::to_string(i) + " Müller"));
    set(2, Value::Text(i % 97 == 5 ? std::string(6000 + i, static_cast<char>('a' + i % 26))
                                   : "kurz " + std::to_string(i)));
    set(3, Value::Date(36526.0 + i + (i % 24) / 24.0));
    set(4, Value::Currency(std::int64_t{i} * 12345 - 500000));
    set(5, Value::Byte(static_cast<std::uint8_t>(i % 256)));
    set(6, Value::Integer(static_cast<std::int16_t>(i * 37 % 30000 - 15000)));
    set(7, Value::BigInt(std::int64_t{i} * 1000000000007));
    set(8, Value::Single(static_cast<float>(i) * 0.25f));
    set(9, Value::Double(i / 7.0));
    set(10, Value::Boolean(i % 3 == 0));
    char guid[40];
    std::snprintf(guid, sizeof guid, "{%08X-ABCD-EF01-2345-6789ABCDEF01}", static_cast<unsigned>(i));
    set(11, Value::Guid(guid));
    set(12, Value::Decimal(std::to_string(i) + ".25"));
    if (i % 13 != 0)
      rs.Fields().Item(13).SetValue(Value::Binary(std::vector<std::uint8_t>(static_cast<std::size_t>(i % 50), 0xAB)));
    rs.Fields().Item(14).SetValue(Value::Binary({static_cast<std::uint8_t>(i), 0, 7}));
    rs.Update();
  }
  db.Close();
}

// A plain SQLite file whose table has a column named rowid, values of every storage class in
// every column, long texts, and gaps in the row ids.
void MakePlainFile(const std::string& path) {
  testing::WritePlainSqliteFile(
      path,
      "CREATE TABLE T (rowid TEXT, Name VARCHAR(60), Am DATETIME, Betrag CURRENCY, Rest BLOB, Kennung GUID TEXT,"
      " Ja BOOLEAN);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
          std::to_string(kRows) +
          ")"
          " INSERT INTO T SELECT 'r' || i,"
          " CASE i % 5 WHEN 0 THEN NULL WHEN 1 THEN i WHEN 2 THEN printf('%.*c', 3000 + i, 'x') ELSE 'Name ' || i END,"
          " CASE i % 4 WHEN 0 THEN 36526 + i WHEN 1 THEN date('2000-01-01', '+' || i || ' days') WHEN 2 THEN"
          " 'kein Datum' ELSE NULL END,"
          " CASE i % 3 WHEN 0 THEN i * 1.5 WHEN 1 THEN 'x' || i ELSE i END,"
          " CASE i % 4 WHEN 0 THEN zeroblob(i % 9) WHEN 1 THEN 2.5 WHEN 2 THEN 'Text' ELSE NULL END,"
          " CASE i % 2 WHEN 0 THEN printf('{%08X-ABCD-EF01-2345-6789ABCDEF01}', i) ELSE i END,"
          " CASE i % 3 WHEN 0 THEN 'ja' WHEN 1 THEN 1 ELSE 0 END FROM n;"
          "DELETE FROM T WHERE _rowid_ % 7 = 3;");
}

struct FileKind {
  const char* name;
  std::function<void(const std::string&)> make;
  bool writable;  // the scripts that write run on it
};

struct Script {
  const char* name;
  bool writes;
  std::function<void(Session&)> run;
};

const FileKind kFiles[] = {
    {"engine file, every field type", MakeEngineFile, true},
    {"plain SQLite file, mixed storage classes, a column named rowid, gaps", MakePlainFile, false},
};

const Script kScripts[] = {
    {"one walk to one move past the end", false,
     [](Session& s) {
       s.First(s.a);
       s.Next(s.a);
     }},
    {"back to a bookmark and on, first row again", false,
     [](Session& s) {
       s.First(s.a);
       s.Next(s.a, 100);
       s.Keep(s.a);
       s.Next(s.a, 300);
       s.Back(s.a, 0);
       s.Next(s.a, 300);
       s.First(s.a);
       s.Next(s.a);
     }},
    {"two recordsets take the scan in turn", false,
     [](Session& s) {
       s.First(s.a);
       s.Next(s.a, 200);
       s.First(s.b);
       s.Next(s.b, 300);
       s.Next(s.a, 300);
       s.Next(s.b);
       s.Next(s.a);
     }},
    {"counts between the moves", false,
     [](Session& s) {
       s.First(s.a);
       s.Next(s.a, 150);
       s.Count();
       s.Next(s.a, 150);
       s.Count();
       s.Next(s.a);
       s.Count();
     }},
    {"a row added through the other recordset, a commit, on to the end", true,
     [](Session& s) {
       s.First(s.a);
       s.Next(s.a, 200);
       s.Add(s.b, "neu");
       s.Next(s.a, 100);
       s.db.Commit();
       s.Next(s.a, 300);
       s.Add(s.b, "noch einer");
       s.db.Commit();
       s.Next(s.a);
     }},
    {"a field appended in the middle of the scan", true,
     [](Session& s) {
       s.First(s.a);
       s.Next(s.a, 200);
       TableDef t = s.db.TableDefs().Item("T");
       Field f = t.CreateField("Neu", kTypeLong);
       t.Fields().Append(f);
       s.Next(s.a, 100);
       s.db.Commit();
       s.Next(s.a);
     }},
    {"a row written by another database of the process on the same file", true,
     [](Session& s) {
       s.First(s.a);
       s.Next(s.a, 200);
       {
         Database other = DefaultWorkspace().OpenDatabase(s.path());
         Recordset rs = other.OpenRecordset("T");
         s.Add(rs, "von nebenan");
         s.Next(s.a, 100);
         other.Close();
       }
       s.Next(s.a);
     }},
};

class ScanAheadTest : public ::testing::Test {
 protected:
  // Runs `script` on a fresh copy of `original`, with the read-ahead on or off; what it saw, and
  // how many rows the read-ahead handed out meanwhile.
  std::pair<std::vector<Seen>, std::uint64_t> RunOn(const std::string& original, const Script& script, bool ahead,
                                                    bool read_only) {
    const std::string path = dir_.File(ahead ? "with.dat" : "without.dat");
    testing::WriteFile(path, testing::ReadFile(original));
    AheadSwitch on(ahead);
    const std::uint64_t before = detail::ScanAheadRowsHandedOut();
    std::vector<Seen> seen;
    {
      Session s(path, "T", read_only);
      script.run(s);
      seen = std::move(s.seen);
    }
    return {std::move(seen), detail::ScanAheadRowsHandedOut() - before};
  }
  TempDir dir_;
};

TEST_F(ScanAheadTest, EveryScriptSeesWithTheReadAheadWhatItSeesWithout) {
  for (const FileKind& file : kFiles) {
    const std::string original = dir_.File("original.dat");
    file.make(original);
    for (const Script& script : kScripts) {
      if (script.writes && !file.writable) continue;
      SCOPED_TRACE(std::string(file.name) + ": " + script.name);
      const auto [plain, not_handed] = RunOn(original, script, false, !file.writable);
      const auto [ahead, handed] = RunOn(original, script, true, !file.writable);
      EXPECT_EQ(not_handed, 0u);
      // The read-ahead did the reading here, or the comparison shows nothing.
      EXPECT_GT(handed, 500u);
      ASSERT_GT(plain.size(), 700u);
      ExpectSameWalks(plain, ahead);
    }
    ::unlink(original.c_str());
  }
}

// The rows that the walks read are the rows written, each value as the plain path reads it from
// a recordset that has read nothing before (so the comparison above compares real rows).
TEST_F(ScanAheadTest, TheRowsReadAheadAreTheRowsOfTheTable) {
  const std::string path = dir_.File("t.dat");
  MakeEngineFile(path);
  Database db = DefaultWorkspace().OpenDatabase(path, false, true);
  Recordset rs = db.OpenRecordset("T");
  Recordset single = db.OpenRecordset("T");
  const std::uint64_t before = detail::ScanAheadRowsHandedOut();
  int rows = 0;
  for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext(), ++rows) {
    SCOPED_TRACE(rows);
    single.SetBookmark(rs.Bookmark());
    for (int i = 0; i < rs.Fields().Count(); ++i)
      ASSERT_EQ(rs.Fields().Item(i).GetValue(), single.Fields().Item(i).GetValue());
    ASSERT_EQ(rs.Fields().Item("Nr").GetValue(), Value::Long(rows + 1));
  }
  EXPECT_EQ(rows, kRows);
  EXPECT_GT(detail::ScanAheadRowsHandedOut() - before, 1000u);
}

// A writer on its own SQLite connection, in the middle of a long scan: its commit waits for the
// scan's read transaction as without the read-ahead, and goes through once the database is
// closed: the read-ahead's own connection holds the file no longer than the database does.
TEST_F(ScanAheadTest, AnotherConnectionsCommitWaitsForTheScanAndNoLonger) {
  const std::string original = dir_.File("original.dat");
  MakeEngineFile(original);
  struct Outcome {
    int commit_during = 0;
    int commit_after = 0;
    std::vector<Seen> seen;
  };
  auto run = [&](bool ahead) {
    const std::string path = dir_.File(ahead ? "with.dat" : "without.dat");
    testing::WriteFile(path, testing::ReadFile(original));
    AheadSwitch on(ahead);
    Outcome out;
    sqlite3* writer = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    {
      Session s(path, "T", false);
      s.First(s.a);
      s.Next(s.a, 300);
      EXPECT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE; INSERT INTO T (Nr, Name) VALUES (9999, 'fremd');", nullptr,
                             nullptr, nullptr),
                SQLITE_OK);
      out.commit_during = sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
      s.Next(s.a, 300);
      s.db.Close();
      out.commit_after = sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
      out.seen = std::move(s.seen);
    }
    sqlite3_close(writer);
    return out;
  };
  const Outcome plain = run(false);
  const Outcome ahead = run(true);
  EXPECT_EQ(ahead.commit_during, plain.commit_during);
  EXPECT_EQ(ahead.commit_during, SQLITE_BUSY);
  EXPECT_EQ(plain.commit_after, SQLITE_OK);
  EXPECT_EQ(ahead.commit_after, SQLITE_OK);
  ExpectSameWalks(plain.seen, ahead.seen);
}

// Closing in the middle of a long scan: the recordset (the database reads on), the database, or
// both handles dropped. What follows is the same as without the read-ahead, and once the
// database is gone another connection writes the file at once.
TEST_F(ScanAheadTest, ClosingInTheMiddleOfAScan) {
  const std::string original = dir_.File("original.dat");
  MakeEngineFile(original);
  enum class Close { kRecordset, kDatabase, kDropBoth };
  struct Case {
    const char* name;
    Close close;
  };
  const Case cases[] = {{"recordset closed", Close::kRecordset},
                        {"database closed", Close::kDatabase},
                        {"both handles dropped", Close::kDropBoth}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&](bool ahead) {
      const std::string path = dir_.File(ahead ? "with.dat" : "without.dat");
      testing::WriteFile(path, testing::ReadFile(original));
      AheadSwitch on(ahead);
      std::vector<Seen> seen;
      int write = 0;
      {
        std::optional<Session> s(std::in_place, path, "T", false);
        s->First(s->a);
        s->Next(s->a, 300);
        s->First(s->b);
        s->Next(s->b, 10);
        switch (c.close) {
          case Close::kRecordset:
            s->a.Close();
            s->Next(s->a, 2);  // 3420
            s->Next(s->b, 300);
            break;
          case Close::kDatabase:
            s->db.Close();
            s->Next(s->a, 2);
            break;
          case Close::kDropBoth:
            seen = std::move(s->seen);
            s.reset();
            break;
        }
        if (s) seen = std::move(s->seen);
        sqlite3* writer = nullptr;
        sqlite3_open_v2(path.c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr);
        write = sqlite3_exec(writer, "INSERT INTO T (Nr, Name) VALUES (9999, 'fremd')", nullptr, nullptr, nullptr);
        sqlite3_close(writer);
      }
      return std::pair{seen, write};
    };
    const auto [plain, plain_write] = run(false);
    const auto [ahead, ahead_write] = run(true);
    ExpectSameWalks(plain, ahead);
    EXPECT_EQ(ahead_write, plain_write);
    if (c.close != Close::kRecordset) {
      EXPECT_EQ(ahead_write, SQLITE_OK);
    }
  }
}

// A page of the table damaged while the scan runs, beyond what anyone has read: the error comes
// at the same row, with the same number, and so does every move after it.
TEST_F(ScanAheadTest, ADamagedPageFailsAtTheSameRow) {
  const std::string original = dir_.File("original.dat");
  // Larger than a connection's page cache, so that the check at open leaves the first part of
  // the table on the disk only.
  testing::WritePlainSqliteFile(original,
                                "PRAGMA page_size = 4096; CREATE TABLE D (Nr INTEGER, Text VARCHAR(255));"
                                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)"
                                " INSERT INTO D SELECT i, printf('%04d %.*c', i % 10000, 380, 'y') FROM n;");
  const std::string bytes = testing::ReadFile(original);
  const std::size_t pages = bytes.size() / 4096;
  // A leaf page of the table (type 13) at about a third of the file.
  std::size_t page = pages / 3;
  while (page < pages && bytes[page * 4096] != 13) ++page;
  ASSERT_LT(page, pages);
  auto run = [&](bool ahead) {
    const std::string path = dir_.File(ahead ? "with.dat" : "without.dat");
    testing::WriteFile(path, bytes);
    AheadSwitch on(ahead);
    // Open before the database and closed after it: closing a descriptor of the file would drop
    // the process's SQLite locks on it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    std::vector<Seen> seen;
    {
      Session s(path, "D", true);
      s.First(s.a);
      s.Next(s.a, 100);
      const std::string damage(4096, '\xEE');
      EXPECT_EQ(::pwrite(fd, damage.data(), damage.size(), static_cast<off_t>(page * 4096)), 4096);
      for (int i = 0; i < 20000 && (s.seen.back().error == 0 && !s.a.Eof()); ++i) s.Next(s.a, 1);
      s.Next(s.a, 3);
      seen = std::move(s.seen);
    }
    ::close(fd);
    return seen;
  };
  const std::uint64_t before = detail::ScanAheadRowsHandedOut();
  const std::vector<Seen> plain = run(false);
  const std::uint64_t between = detail::ScanAheadRowsHandedOut();
  const std::vector<Seen> ahead = run(true);
  EXPECT_EQ(between, before);
  EXPECT_GT(detail::ScanAheadRowsHandedOut() - between, 1000u);
  ASSERT_GE(plain.size(), 4u);
  // The damage was met, well before the end.
  EXPECT_NE(plain[plain.size() - 4].error, 0);
  EXPECT_LT(plain.size(), 15000u);
  ExpectSameWalks(plain, ahead);
}

}  // namespace
}  // namespace dbimport
