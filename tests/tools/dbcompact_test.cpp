// dbcompact as people run it: the real binary, its command lines with their exit status and
// output, DEST never half-written (also when the compaction is killed), the progress line on a
// terminal only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "engine/engine.h"
#include "temp_dir.h"

extern char** environ;

namespace dbimport {
namespace {

using testing::TempDir;

struct Result {
  int status = -1;  // the exit status, or 128 + the signal
  std::string out, err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts dbcompact in `cwd` with standard output and error to files.
pid_t Spawn(const std::vector<std::string>& args, const std::string& cwd, const std::string& out,
            const std::string& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(DBCOMPACT_PATH));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, DBCOMPACT_PATH, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class DbcompactTest : public ::testing::Test {
 protected:
  Result Run(const std::vector<std::string>& args) {
    Result r;
    r.status = Wait(Spawn(args, dir_.path(), dir_ / "stdout", dir_ / "stderr"));
    r.out = ReadFile(dir_ / "stdout");
    r.err = ReadFile(dir_ / "stderr");
    return r;
  }
  // An engine database with a client table of `clients` rows and an order table related to it.
  std::string MakeSource(const std::string& name, int clients) {
    std::string path = dir_ / name;
    Database db = DBEngine::Instance().Workspaces().Item(0).CreateDatabase(path, kLangGeneral);
    TableDef t = db.CreateTableDef("T_Kunde");
    t.Fields().Append(t.CreateField("ID", kTypeLong));
    t.Fields().Append(t.CreateField("Name", kTypeMemo));
    db.TableDefs().Append(t);
    Index ix = t.CreateIndex("ID");
    ix.SetPrimary(true);
    ix.SetUnique(true);
    ix.Fields().Append(ix.CreateField("ID"));
    t.Indexes().Append(ix);
    TableDef o = db.CreateTableDef("T_Auftrag");
    o.Fields().Append(o.CreateField("Nr", kTypeLong));
    o.Fields().Append(o.CreateField("ID", kTypeLong));
    db.TableDefs().Append(o);
    Relation rel = db.CreateRelation("T_KundeT_Auftrag");
    rel.SetTable("T_Kunde");
    rel.SetForeignTable("T_Auftrag");
    Field f = rel.CreateField("ID");
    f.SetForeignName("ID");
    rel.Fields().Append(f);
    db.Relations().Append(rel);
    Recordset rs = db.OpenRecordset("T_Kunde");
    for (int i = 1; i <= clients; ++i) {
      rs.AddNew();
      rs.Fields().Item("ID").SetValue(Value::Long(i));
      rs.Fields().Item("Name").SetValue(Value::Text(std::string(300, 'k')));
      rs.Update();
    }
    Recordset orders = db.OpenRecordset("T_Auftrag");
    orders.AddNew();
    orders.Fields().Item("Nr").SetValue(Value::Long(1));
    orders.Fields().Item("ID").SetValue(Value::Long(1));
    orders.Update();
    db.Close();
    return path;
  }
  // The entries of the test directory that dbcompact's private directories would leave.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    for (const auto& name : dir_.Entries())
      if (name.rfind(".dbcompact-", 0) == 0) out.push_back(name);
    return out;
  }
  TempDir dir_;
};

TEST_F(DbcompactTest, CommandLinesWithTheirStatusAndOutput) {
  const std::string source = MakeSource("quelle.dat", 2);
  const std::string taken = dir_ / "vorhanden.db";
  { std::ofstream(taken) << "schon da"; }
  // A file of another tool whose rows break its foreign key.
  const std::string broken = dir_ / "fremd.db";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(broken.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE K (ID INTEGER PRIMARY KEY); CREATE TABLE A (KID INTEGER REFERENCES K (ID));"
                           "INSERT INTO A VALUES (5);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string summary = "^dbcompact: 2 tables, 3 rows, 1 relation in [0-9]+\\.[0-9]{2} seconds\n$";
  const std::string try_help = "\nTry 'dbcompact --help'.\n$";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;  // regular expressions
  } cases[] = {
      {{"--help"},
       0,
       "^Usage: dbcompact \\[OPTION\\]\\.\\.\\. SOURCE DEST\n(.|\n)*--password=PW(.|\n)*--force"
       "(.|\n)*--quiet(.|\n)*--version(.|\n)*",
       "^$"},
      {{"--version"}, 0, "^dbcompact [0-9]+\\.[0-9]+\\.[0-9]+\n$", "^$"},
      {{}, 64, "^$", "^dbcompact: missing SOURCE and DEST" + try_help},
      {{source}, 64, "^$", "^dbcompact: missing DEST" + try_help},
      {{source, dir_ / "a.db", dir_ / "b.db"}, 64, "^$", "^dbcompact: too many operands.*" + try_help},
      {{"--bogus", source, dir_ / "a.db"}, 64, "^$", "^dbcompact: unknown option '--bogus'" + try_help},
      {{"-f", source, dir_ / "a.db"}, 64, "^$", "^dbcompact: unknown option '-f'" + try_help},
      {{"--password", source, dir_ / "a.db"}, 64, "^$", "^dbcompact: unknown option '--password'" + try_help},
      {{"--quiet=1", source, dir_ / "a.db"}, 64, "^$", "^dbcompact: unknown option '--quiet'" + try_help},
      {{"--force", source, source}, 64, "^$", "^dbcompact: SOURCE and DEST are the same file" + try_help},
      {{source, dir_ / "neu.db"}, 0, summary, "^$"},
      {{source, taken}, 1, "^$", "^3204: .+\n$"},
      {{"--force", source, taken}, 0, summary, "^$"},
      {{"--quiet", source, dir_ / "still.db"}, 0, "^$", "^$"},
      {{"--", source, "--strich.db"}, 0, summary, "^$"},
      {{dir_ / "fehlt.dat", dir_ / "nichts.db"}, 1, "^$", "^3024: .*fehlt\\.dat.*\n$"},
      {{source, dir_ / "fehlt/ziel.db"}, 1, "^$", "^3044: .+\n$"},
      {{broken, dir_ / "gebrochen.db"},
       0,
       "^dbcompact: 2 tables, 1 row, 1 relation in .*\n$",
       "^dbcompact: relation KA kept as not enforced: 1 row of A \\(KID\\) with no match in K\n$"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += " " + a;
    SCOPED_TRACE("dbcompact" + line);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(c.out))) << "stdout: " << r.out;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(c.err))) << "stderr: " << r.err;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
  // What the successful lines wrote is the whole copy; the refused line left the file alone.
  for (const char* name : {"neu.db", "vorhanden.db", "still.db", "--strich.db"}) {
    SCOPED_TRACE(name);
    Database db = DBEngine::Instance().Workspaces().Item(0).OpenDatabase(dir_ / name);
    EXPECT_EQ(db.TableDefs().Item("T_Kunde").RecordCount(), 2);
    EXPECT_EQ(db.Relations().Count(), 1);
  }
  EXPECT_FALSE(std::ifstream(dir_ / "nichts.db").good());
}

TEST_F(DbcompactTest, PasswordReachesTheSource) {
  // A password-protected Jet 4 file of the test writer.
  const std::string plain = dir_ / "plain.sqlite";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(plain.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE T (ID INTEGER, Name TEXT); INSERT INTO T VALUES (1, 'eins');", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string protected_file = dir_ / "geschuetzt.mdb";
  {
    const char* argv[] = {JETWRITE_PATH, "--jet4", "--password=Geheim", plain.c_str(), protected_file.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, JETWRITE_PATH, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    ASSERT_EQ(Wait(pid), 0);
  }
  const struct {
    std::vector<std::string> options;
    int status;
    std::string err;
  } cases[] = {
      {{}, 1, "^3031: Kein gültiges Kennwort\\.\n$"},
      {{"--password=geheim"}, 1, "^3031: Kein gültiges Kennwort\\.\n$"},  // passwords tell case apart
      {{"--password=Ge;heim"}, 64, "^dbcompact: a password with ';' cannot be given\nTry 'dbcompact --help'\\.\n$"},
      {{"--password=Geheim"}, 0, "^$"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "no password" : c.options.front());
    std::vector<std::string> args = c.options;
    const std::string dest = dir_ / ("ziel" + std::to_string(++n) + ".db");
    args.push_back(protected_file);
    args.push_back(dest);
    const Result r = Run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(std::regex_search(r.err, std::regex(c.err))) << "stderr: " << r.err;
    EXPECT_EQ(std::ifstream(dest).good(), c.status == 0);
  }
}

TEST_F(DbcompactTest, KilledCompactionLeavesDestAsItWasAndNoPartialCopy) {
  const std::string source = MakeSource("gross.dat", 20000);
  const std::string dest = dir_ / "ziel.db";
  { std::ofstream(dest) << "die alte Fassung"; }
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    // Stopped while it copies, at a row of the copy: a copy of a few milliseconds leaves no
    // moment to aim a signal from outside at.
    ::setenv("DBIMPORT_KILL_AT", sig == SIGTERM ? "compact:5000:TERM" : "compact:5000:INT", 1);
    const pid_t pid = Spawn({"--force", source, dest}, dir_.path(), dir_ / "stdout", dir_ / "stderr");
    ::unsetenv("DBIMPORT_KILL_AT");
    EXPECT_EQ(Wait(pid), 128 + sig);
    EXPECT_EQ(ReadFile(dest), "die alte Fassung");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

// The copy is written without a sync per commit, as nobody opens it before it has its name: it
// must then reach the disk whole before that name is given, whichever way it was copied.
TEST_F(DbcompactTest, TheCopyReachesTheDiskBeforeItGetsItsName) {
  const std::string plain = dir_ / "plain.dat";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(plain.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE T_Kunde (ID INTEGER, Name MEMO, Ort VARCHAR(50));"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                           " INSERT INTO T_Kunde SELECT i, 'Kunde ' || i, 'Kiel' FROM n;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const struct {
    const char* what;
    std::string source;
  } cases[] = {{"an engine file, copied page by page", MakeSource("engine.dat", 3000)},
               {"a plain SQLite file, copied record by record", plain}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dest = dir_ / "ziel.db";
    std::filesystem::remove(dest);
    const std::string log = dir_ / "sync.log";
    std::filesystem::remove(log);
    ::setenv("DBIMPORT_SYNC_LOG", log.c_str(), 1);
    ::setenv("LD_PRELOAD", DBIMPORT_TEST_SYNC_SHIM, 1);
    const Result r = Run({"--quiet", c.source, dest});
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("DBIMPORT_SYNC_LOG");
    ASSERT_EQ(r.status, 0) << r.err;

    // The copy is made under a name of its own ("….~compact-…") and linked to its first real name.
    std::vector<std::string> lines;
    {
      std::istringstream in(ReadFile(log));
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    const std::regex linked(R"(link (\S+\.~compact-\S+) (\S+) = 0)");
    std::smatch m;
    std::size_t link_at = lines.size();
    std::string copy;
    for (std::size_t i = 0; i < lines.size() && link_at == lines.size(); ++i) {
      if (std::regex_match(lines[i], m, linked)) {
        link_at = i;
        copy = m[1];
      }
    }
    ASSERT_LT(link_at, lines.size()) << "the copy was never linked into place:\n" << ReadFile(log);
    const auto synced = std::find(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(link_at),
                                  "fsync " + copy + " = 0");
    EXPECT_NE(synced, lines.begin() + static_cast<std::ptrdiff_t>(link_at))
        << "the copy got its name before it was on the disk:\n"
        << ReadFile(log);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(dest.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM T_Kunde", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 3000);
    sqlite3_finalize(st);
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
}

TEST_F(DbcompactTest, ProgressLineOnATerminalOnly) {
  const std::string source = MakeSource("quelle.dat", 9000);
  // On a pseudo-terminal: the progress line per table, rewritten in place, then the summary.
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl(DBCOMPACT_PATH, DBCOMPACT_PATH, source.c_str(), (dir_ / "tty.db").c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string shown;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) break;
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    shown.append(buf, static_cast<std::size_t>(n));
  }
  ::close(master);
  EXPECT_EQ(Wait(pid), 0);
  EXPECT_NE(shown.find("\r\033[KT_Kunde: 0 of 9000 rows (0%)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\033[KT_Kunde: 9000 of 9000 rows (100%)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\033[KT_Auftrag: 1 of 1 rows (100%)"), std::string::npos) << shown;
  EXPECT_TRUE(std::regex_search(shown, std::regex("\r\033\\[Kdbcompact: 2 tables, 9001 rows, 1 relation in ")))
      << shown;
  // Not on a terminal (a file): no progress, no control characters; --quiet: nothing at all.
  const Result file = Run({source, dir_ / "datei.db"});
  EXPECT_EQ(file.err, "");
  EXPECT_EQ(file.out.find('\r'), std::string::npos);
}

TEST_F(DbcompactTest, EveryReferenceFileConverts) {
  const std::string fixtures = std::string(DBIMPORT_SHARED_DIR) + "/fixtures/jet";
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(fixtures, ec))
    if (entry.path().extension() == ".mdb" || entry.path().extension() == ".accdb") files.push_back(entry.path());
  if (files.empty()) GTEST_SKIP() << "no reference files in " << fixtures;
  std::sort(files.begin(), files.end());
  int n = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    const std::string dest = dir_ / ("ziel" + std::to_string(++n) + ".db");
    const Result r = Run({"--quiet", file, dest});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // Only notices (columns left out, relations kept as not enforced), each on a line of its own.
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("dbcompact: ", 0), 0u) << line;
    Database source = DBEngine::Instance().Workspaces().Item(0).OpenDatabase(file);
    Database copy = DBEngine::Instance().Workspaces().Item(0).OpenDatabase(dest);
    EXPECT_EQ(copy.TableDefs().Count(), source.TableDefs().Count());
    EXPECT_EQ(copy.Relations().Count(), source.Relations().Count());
  }
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace dbimport
