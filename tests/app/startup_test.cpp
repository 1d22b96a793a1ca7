// Start-up: the switch test on the argument text, the run context it fixes, the prompt, the
// directory list at the program directory and the database directory.
#include "app/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/selection.h"
#include "app_test_util.h"
#include "child_process.h"
#include "scripted_shell.h"

namespace dbimport {
namespace {

using testing::ScriptedShell;
using testing::TempDir;
using K = testing::ShellEvent::Kind;

// Points the program directory and the settings file at the given directory, so each test works in
// its own temporary one. Nothing is normalised here: "/" gives the settings file "//settings.reg".
Environment EnvFor(const std::string& program_dir) {
  Environment env;
  env.program_dir = program_dir;
  env.diskette_dir = "/media/floppy0/";
  env.settings_file = program_dir + "/settings.reg";
  return env;
}

// For a refused text schalter_id is never compared, so its value matters only in rows with
// accepted set.
struct SwitchCase {
  const char* text;
  bool accepted;
  bool schalter_id;
};

// The rows pin a prefix rule: the text must start with "/I" in either case, and only a D or d
// directly after it sets SchalterID. So "/IDX" gives true, while "/I /D" gives false because its
// third character is a blank. " /I" is refused, as leading blanks are not trimmed.
const SwitchCase kSwitches[] = {
    {"", false, false},     {"I", false, false},   {"-I", false, false},
    {"/", false, false},    {" /I", false, false}, {"/ I", false, false},
    {"\\I", false, false},  {"ID", false, false},  {"/i", true, false},
    {"/I", true, false},    {"/id", true, true},   {"/ID", true, true},
    {"/iD", true, true},    {"/IX", true, false},  {"/I foo", true, false},
    {"/I /D", true, false}, {"/IDX", true, true},  {"/ID weitere Wörter", true, true},
    {"/Ie", true, false},
};

TEST(FormLoad, SwitchDecidesWhetherTheProgramRuns) {
  for (const SwitchCase& c : kSwitches) {
    SCOPED_TRACE(std::string("argument text '") + c.text + "'");
    // A fresh directory and shell for each row keep the event count and the check for "db" free of
    // what earlier rows left.
    TempDir prog;
    ScriptedShell shell;
    ImportWindow w(shell, EnvFor(prog.path()));
    if (!c.accepted) {
      try {
        Form_Load(w, c.text);
        // This failure is not fatal, so the checks after the try block still run and show how far
        // start-up got.
        ADD_FAILURE() << "start-up went on without the switch";
      } catch (const ProgramEnded& e) {
        EXPECT_EQ(e.status, kExitNoSwitch);
      }
      // The refusal and the end, nothing else: no window state, no database directory.
      ASSERT_EQ(shell.events().size(), 2u);
      // The size check before this is fatal, which is what makes indexing events 0 and 1 valid.
      EXPECT_EQ(shell.events()[0].kind, K::kMessage);
      EXPECT_EQ(shell.events()[0].text, "Dieses Programm kann nicht direkt aufgerufen werden!");
      EXPECT_EQ(shell.events()[0].title, "");
      EXPECT_FALSE(shell.events()[0].flag) << "OK box expected";
      EXPECT_EQ(shell.events()[1].kind, K::kEnd);
      EXPECT_EQ(shell.events()[1].number, kExitNoSwitch);
      EXPECT_FALSE(testing::Exists(prog / "db"));
      // A source file name still empty shows that the refusal comes before the run context is
      // filled.
      EXPECT_TRUE(w.ctx.QuellDatei.empty());
      continue;
    }
    ASSERT_NO_THROW(Form_Load(w, c.text));
    EXPECT_EQ(w.SchalterID, c.schalter_id);
    // Comparing the whole list also catches a second box, not just a wrong text.
    EXPECT_EQ(shell.Messages(), std::vector<std::string>{"Bitte wählen Sie das\r\nalte Datenbankverzeichnis aus!"});
    EXPECT_TRUE(testing::IsDirectory(prog / "db"));
  }
}

TEST(FormLoad, FillsTheRunContextAndPointsTheListsAtTheProgramDirectory) {
  TempDir prog;
  testing::WriteFile(prog / "raruvo.dat", "x");
  // This name sorts before raruvo.dat, so the later check on text1 cannot pass by simply taking
  // the first list entry.
  testing::WriteFile(prog / "other.dat", "x");
  ScriptedShell shell;
  ImportWindow w(shell, EnvFor(prog.path()));
  // The run context starts empty.
  EXPECT_TRUE(w.ctx.QuellDatei.empty());
  EXPECT_TRUE(w.ctx.DBVerz.empty());
  Form_Load(w, "/I");

  const RunContext& c = w.ctx;
  EXPECT_EQ(c.QuellDatei, "raruvo.dat");
  EXPECT_EQ(c.QuellVerz, prog.path() + "/");
  EXPECT_EQ(c.FehlerDatei, "fehler.dat");
  EXPECT_EQ(c.DBVerz, prog.path() + "/db/");
  EXPECT_EQ(c.ZielDatei, "einbau.dat");
  EXPECT_EQ(c.TmpDatei, "~tmp.dat");
  EXPECT_EQ(c.FehlerLog, "fehler.log");
  EXPECT_EQ(c.DateiMuster, "*.dat");
  EXPECT_EQ(c.FehlerAnzahl, 0);
  for (std::int32_t id : c.FehlerIDs) EXPECT_EQ(id, 0);
  EXPECT_TRUE(c.WS.IsNothing());
  EXPECT_TRUE(c.WS2.IsNothing());
  EXPECT_TRUE(c.ZielDB.IsNothing());
  EXPECT_TRUE(c.QuellDB.IsNothing());
  EXPECT_TRUE(c.TabDef.IsNothing());
  for (const Field& f : c.Felder) EXPECT_TRUE(f.IsNothing());
  EXPECT_TRUE(c.RSZiel.IsNothing());
  EXPECT_TRUE(c.RSQuelle.IsNothing());
  EXPECT_TRUE(c.RSAuftraggeber.IsNothing());
  EXPECT_TRUE(c.Idx.IsNothing());
  EXPECT_TRUE(c.Beziehung.IsNothing());
  EXPECT_TRUE(c.Feld.IsNothing());
  EXPECT_FALSE(w.SchalterID);

  EXPECT_EQ(w.file1_pattern, "*.dat");
  // The directory list gets the path without the trailing slash that QuellVerz carries.
  EXPECT_EQ(w.dir1_path, prog.path());
  EXPECT_EQ(w.text1, "raruvo.dat");
  EXPECT_EQ(w.file1_entries, (std::vector<std::string>{"other.dat", "raruvo.dat"}));

  // The prompt comes first; the directory list moves only after it was confirmed.
  const auto& ev = shell.events();
  // Guards the fixed indices 0 to 2. What lies between the third event and the last is left open.
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev[0].kind, K::kMessage);
  EXPECT_EQ(ev[0].text, kChooseDirectoryMessage);
  EXPECT_EQ(ev[0].title, "");
  EXPECT_FALSE(ev[0].flag);
  EXPECT_EQ(ev[1].kind, K::kDirectory);
  EXPECT_EQ(ev[1].text, prog.path());
  EXPECT_EQ(ev[2].kind, K::kFileList);
  EXPECT_EQ(ev.back().kind, K::kText1);
  EXPECT_EQ(ev.back().text, "raruvo.dat");
  // Start-up writes nothing but the database directory.
  EXPECT_TRUE(testing::IsDirectory(prog / "db"));
  EXPECT_EQ(testing::ReadFile(prog / "raruvo.dat"), "x");
}

TEST(FormLoad, ExistingDatabaseDirectoryIsKept) {
  TempDir prog;
  ASSERT_EQ(::mkdir((prog / "db").c_str(), 0755), 0);
  // The content would be lost if start-up emptied or recreated the directory.
  testing::WriteFile(prog / "db/einbau.dat", "old");
  ScriptedShell shell;
  ImportWindow w(shell, EnvFor(prog.path()));
  ASSERT_NO_THROW(Form_Load(w, "/I"));
  EXPECT_EQ(shell.Messages().size(), 1u) << "nothing reported beyond the prompt";
  EXPECT_EQ(testing::ReadFile(prog / "db/einbau.dat"), "old");
  EXPECT_EQ(w.ctx.DBVerz, prog.path() + "/db/");
}

TEST(FormLoad, DatabaseDirectoryBlockedByAFileIsNotReported) {
  TempDir prog;
  // A plain file takes the name, so the directory cannot be made.
  testing::WriteFile(prog / "db", "in the way");
  ScriptedShell shell;
  ImportWindow w(shell, EnvFor(prog.path()));
  ASSERT_NO_THROW(Form_Load(w, "/ID"));
  EXPECT_EQ(shell.Messages().size(), 1u);
  EXPECT_EQ(testing::ReadFile(prog / "db"), "in the way");
  // The path is set even though no directory stands there.
  EXPECT_EQ(w.ctx.DBVerz, prog.path() + "/db/");
  EXPECT_EQ(w.ctx.FehlerDatei, "fehler.dat") << "start-up ran to its end";
}

// A program in the root directory: the separators are appended all the same. Run in a child
// process that sees a temporary directory as "/" (as root), or the real "/" where "db" cannot be
// made (as another user), so nothing outside the test's directory is written.
TEST(FormLoad, ProgramInTheRootDirectoryDoublesTheSeparator) {
  // Created in the parent, so the directory is still reachable by its normal path after the child
  // has changed its own root.
  TempDir root;
  const bool as_root = ::geteuid() == 0;
  if (!as_root && ::access("/", W_OK) == 0) GTEST_SKIP() << "'/' is writable for this user";
  const int status = testing::RunInChild([&] {
    // chroot alone leaves the working directory outside the new root, hence the chdir. If either
    // fails, 77 tells the parent to skip; another user skips both calls.
    if (as_root && (::chroot(root.path().c_str()) != 0 || ::chdir("/") != 0)) return 77;
    ScriptedShell shell;
    ImportWindow w(shell, EnvFor("/"));
    try {
      Form_Load(w, "/I");
    } catch (...) {
      return 1;
    }
    // "/" plus the appended "/" gives "//", and "db/" after it gives "//db/". The result travels
    // as an exit status, because expectations failing in the child would not count in the parent.
    const bool ok =
        w.ctx.DBVerz == "//db/" && w.ctx.QuellVerz == "//" && w.dir1_path == "/" && shell.Messages().size() == 1;
    return ok ? 0 : 2;
  });
  ASSERT_NE(status, -1) << "the child did not exit";
  if (status == 77) GTEST_SKIP() << "no chroot here";
  EXPECT_EQ(status, 0) << "DBVerz \"//db/\", QuellVerz \"//\", one message expected";
  // Only the root case can have made the directory; the child's "/db" is root / "db" seen from
  // here.
  if (as_root) {
    EXPECT_TRUE(testing::IsDirectory(root / "db"));
  }
}

}  // namespace
}  // namespace dbimport
