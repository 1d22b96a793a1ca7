// The command line: options taken out wherever they stand, the argument text joined from the rest,
// the checks of the paths the options name, and what --help and --version print.
#include "app/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/front_end.h"
#include "app/startup.h"
#include "app_test_util.h"
#include "child_process.h"

namespace dbimport {
namespace {

using testing::TempDir;

// One row of the table below. When an error is expected, the text column is not compared.
struct ParseCase {
  std::vector<std::string> args;
  std::string text;   // expected argument text
  std::string error;  // a part of the expected error; empty: no error
};

TEST(CommandLine, ArgumentTextIsWhatIsNotAnOption) {
  // A single dash does not make an option, so "-I" and "-x" stay in the text. Two dashes do, and
  // an unknown name is then an error, with case counting. A bare "--" vanishes and ends the
  // options: "--source=x" after it is plain text. An empty argument still gets its joining space,
  // hence " /I".
  const ParseCase cases[] = {
      {{}, "", ""},
      {{"/I"}, "/I", ""},
      {{"/i", "foo", "bar"}, "/i foo bar", ""},
      {{"--headless", "/I", "--source=/x"}, "/I", ""},
      {{"/I", "--answer=yes", "foo", "--headless", "--source=/x"}, "/I foo", ""},
      {{"-I"}, "-I", ""},
      {{"-", "-x", "/ID"}, "- -x /ID", ""},
      {{"/I", "--", "--source=x", "-y"}, "/I --source=x -y", ""},
      {{"", "/I"}, " /I", ""},
      {{"--source=a b", "/I"}, "/I", ""},
      {{"--bogus"}, "", "unknown option '--bogus'"},
      {{"/I", "---x"}, "", "unknown option '---x'"},
      {{"--Headless"}, "", "unknown option '--Headless'"},
      {{"--source"}, "", "--source needs a value"},
      {{"--source="}, "", "--source needs a value"},
      {{"--transcript"}, "", "--transcript needs a value"},
      {{"--answer=maybe"}, "", "'maybe' is neither"},
      {{"--answer=YES"}, "", "'YES' is neither"},
      {{"--headless=1", "--source=/x"}, "", "--headless takes no value"},
      {{"--version=2"}, "", "--version takes no value"},
      {{"--headless", "/I"}, "", "--headless needs --source"},
      {{"--source=a", "--source=b"}, "", "--source given more than once"},
  };
  for (const ParseCase& c : cases) {
    std::string joined;
    // Brackets keep empty arguments and inner spaces visible in a failure: {"", "/I"} is shown as
    // [][/I].
    for (const auto& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    const ParsedCommandLine p = ParseCommandLine(c.args);
    if (c.error.empty()) {
      EXPECT_EQ(p.error, "");
      EXPECT_EQ(p.line.argument_text, c.text);
    } else {
      // Only a part is compared, so the wording around it may change without breaking the table.
      EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
    }
  }
}

// Covers the values a bare start gets, then all value options at once. The second part places /ID
// between options and --headless before --source, so the rule that --headless needs --source can
// be applied only after the whole line is read.
TEST(CommandLine, OptionValuesAndDefaults) {
  const CommandLine d = ParseCommandLine({"/I"}).line;
  EXPECT_FALSE(d.headless);
  EXPECT_FALSE(d.source);
  EXPECT_FALSE(d.program_dir);
  EXPECT_FALSE(d.settings);
  EXPECT_FALSE(d.transcript);
  EXPECT_FALSE(d.diskette) << "chosen when the copy is made";
  EXPECT_EQ(d.answer, MessageAnswer::kNo);
  EXPECT_FALSE(d.help);
  EXPECT_FALSE(d.version);

  const ParsedCommandLine p =
      ParseCommandLine({"--program-dir=/opt/p", "--settings=/s.reg", "/ID", "--diskette=/mnt/a", "--answer=yes",
                        "--transcript=/t.jsonl", "--headless", "--source=/src=x"});
  // Must stop the test on failure, since the optionals below are dereferenced without a further
  // check.
  ASSERT_EQ(p.error, "");
  EXPECT_TRUE(p.line.headless);
  // Only the first '=' separates name and value; the second belongs to the path.
  EXPECT_EQ(*p.line.source, "/src=x");
  EXPECT_EQ(*p.line.program_dir, "/opt/p");
  EXPECT_EQ(*p.line.settings, "/s.reg");
  EXPECT_EQ(*p.line.diskette, "/mnt/a");
  EXPECT_EQ(p.line.answer, MessageAnswer::kYes);
  EXPECT_EQ(*p.line.transcript, "/t.jsonl");
  EXPECT_EQ(p.line.argument_text, "/ID");

  EXPECT_EQ(ParseCommandLine({"--answer=no"}).line.answer, MessageAnswer::kNo);
  // --help and --version lift the demand for --source that --headless makes on its own.
  EXPECT_TRUE(ParseCommandLine({"--headless", "--help"}).line.help) << "help needs no source";
  EXPECT_EQ(ParseCommandLine({"--headless", "--version"}).error, "");
}

// Three kinds of path are set up: an existing file, an existing directory and names that do not
// exist. Directory options need an existing directory. The settings file may be new. The
// transcript may be new or existing, but the directory holding it must be there.
TEST(CommandLine, PathsAreCheckedWithoutWritingAnything) {
  TempDir tmp;
  testing::WriteFile(tmp / "file", "x");
  ASSERT_EQ(::mkdir((tmp / "dir").c_str(), 0755), 0);
  struct PathCase {
    std::vector<std::string> args;
    std::string error;
  };
  const PathCase cases[] = {
      {{"--source=" + tmp.path()}, ""},
      {{"--source=" + (tmp / "none")}, "--source: '" + (tmp / "none") + "' does not exist"},
      {{"--source=" + (tmp / "file")}, "--source: '" + (tmp / "file") + "' is not a directory"},
      {{"--program-dir=" + (tmp / "none")}, "--program-dir: '" + (tmp / "none") + "' does not exist"},
      {{"--program-dir=" + (tmp / "file")}, "--program-dir: '" + (tmp / "file") + "' is not a directory"},
      {{"--settings=" + (tmp / "dir")}, "--settings: '" + (tmp / "dir") + "' is a directory"},
      {{"--settings=" + (tmp / "new.reg")}, ""},
      {{"--transcript=" + (tmp / "t.jsonl")}, ""},
      {{"--transcript=" + (tmp / "file")}, ""},
      {{"--transcript=" + (tmp / "dir")}, "--transcript: '" + (tmp / "dir") + "' is a directory"},
      {{"--transcript=" + (tmp / "none/t.jsonl")},
       "--transcript: the directory of '" + (tmp / "none/t.jsonl") + "' does not exist"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const ParsedCommandLine p = ParseCommandLine(c.args);
    // Parsing accepts all these lines; only the separate path check may object. An error here
    // would mean the two steps have been mixed.
    ASSERT_EQ(p.error, "");
    // The full message is compared, so the option name, the quoted path and the reason are all
    // fixed by the table.
    EXPECT_EQ(CheckCommandLinePaths(p.line), c.error);
  }
  EXPECT_FALSE(testing::Exists(tmp / "t.jsonl")) << "checking must not create the transcript";
  EXPECT_FALSE(testing::Exists(tmp / "new.reg"));
  // The existing file was also named as a transcript, so unchanged content shows that the check
  // did not truncate it.
  EXPECT_EQ(testing::ReadFile(tmp / "file"), "x");
}

TEST(CommandLine, UnreadableDirectoryAndUnwritableTranscript) {
  TempDir tmp;
  // Permissions do not bind root: the checks run as an ordinary user in a child.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0);
  const std::string work = tmp / "work";
  // The child's result comes back as a number, so each step returns its own code instead of using
  // test assertions. The text at the final EXPECT_EQ explains the codes and must be kept in step
  // with them.
  const int code = testing::RunAsOrdinaryUser([&] {
    // Mode 0 makes "locked" unreadable even for its owner, and 0555 lets "ro" be entered and
    // listed but takes no new files.
    if (::mkdir(work.c_str(), 0755) != 0 || ::mkdir((work + "/locked").c_str(), 0) != 0 ||
        ::mkdir((work + "/ro").c_str(), 0555) != 0)
      return 1;
    testing::WriteFile(work + "/ro.jsonl", "keep");
    // Write protection comes after the write, as an ordinary user could not fill a file that is
    // already 0444.
    if (::chmod((work + "/ro.jsonl").c_str(), 0444) != 0) return 1;
    if (CheckCommandLinePaths(ParseCommandLine({"--source=" + work + "/locked"}).line) !=
        "--source: '" + work + "/locked' cannot be read")
      return 2;
    if (CheckCommandLinePaths(ParseCommandLine({"--transcript=" + work + "/ro/t"}).line) !=
        "--transcript: '" + work + "/ro/t' cannot be written")
      return 3;
    if (CheckCommandLinePaths(ParseCommandLine({"--transcript=" + work + "/ro.jsonl"}).line) !=
        "--transcript: '" + work + "/ro.jsonl' cannot be written")
      return 4;
    // The text written above must survive: trying out write access by opening with truncation
    // would empty a file the user can write.
    return testing::ReadFile(work + "/ro.jsonl") == "keep" ? 0 : 5;
  });
  EXPECT_EQ(code, 0) << "1: set-up; 2: unreadable source; 3: transcript in a read-only directory; "
                        "4: read-only transcript; 5: the transcript was touched";
}

// ReadCommandLine's printed results, captured through temporary files.
struct Printed {
  // Empty when the program should go on and run; otherwise the status to exit with.
  std::optional<int> status;
  std::string out, err;
  StartRequest request;
};

// Runs ReadCommandLine with two temporary streams in place of standard output and error, then
// copies what was printed into strings. The request is filled by the same call, so a test can
// check the printed text and the resulting settings together.
Printed Read(const std::vector<std::string>& args) {
  Printed p;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  p.status = ReadCommandLine(args, p.request, out, err);
  for (auto [f, s] : {std::pair{out, &p.out}, std::pair{err, &p.err}}) {
    // The position stands at the end after printing. Going back is also what C requires between
    // writing to a stream and reading from it.
    std::rewind(f);
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s->append(buf, n);
    // Closing a tmpfile stream also removes its file.
    std::fclose(f);
  }
  return p;
}

TEST(CommandLine, BadOptionsExitWithUsageStatusAndAMessage) {
  TempDir tmp;
  // Unknown option and bad answer fail in parsing, the two paths in the path check. Both kinds
  // must end alike: usage status, nothing on standard output, and a message with the program's
  // prefix.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--nope", "/I"},
                                             {"--source=" + (tmp / "missing"), "/I"},
                                             {"--answer=vielleicht"},
                                             {"--transcript=" + (tmp / "x/y.jsonl")}}) {
    SCOPED_TRACE(args[0]);
    const Printed p = Read(args);
    ASSERT_TRUE(p.status);
    EXPECT_EQ(*p.status, kExitUsage);
    EXPECT_EQ(p.out, "");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(p.err.rfind("dbimport: ", 0), 0u) << p.err;
    // Cuts the value off: "--answer=vielleicht" gives "--answer". Without '=' find returns npos
    // and the whole argument, "--nope", is kept.
    const std::string named = args[0].substr(0, args[0].find('='));
    EXPECT_NE(p.err.find(named), std::string::npos) << "the message names the option: " << p.err;
  }
}

TEST(CommandLine, HelpVersionAndTheEnvironment) {
  // The /I beside it must not start a run: help wins and gives status 0.
  const Printed help = Read({"--help", "/I"});
  ASSERT_TRUE(help.status);
  EXPECT_EQ(*help.status, 0);
  for (const char* option : {"--headless", "--source=DIR", "--program-dir=DIR", "--settings=FILE", "--diskette=DIR",
                             "--answer=yes|no", "--transcript=FILE", "--help", "--version"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;

  const Printed version = Read({"--version"});
  ASSERT_TRUE(version.status);
  EXPECT_EQ(*version.status, 0);
  // The macro must expand to a string literal, because the three pieces are joined at compile
  // time.
  EXPECT_EQ(version.out, "dbimport " DBIMPORT_TEST_VERSION "\n");

  TempDir tmp;
  const Printed run =
      Read({"/I", "--program-dir=" + tmp.path() + "/./", "--diskette=/mnt/disk", "--settings=" + (tmp / "s.reg")});
  // No status means the run goes on, so from here the request is what counts.
  EXPECT_FALSE(run.status);
  // The "/./" added above must be gone: the program directory is stored normalised and without a
  // trailing separator.
  EXPECT_EQ(run.request.env.program_dir, tmp.path());
  // The diskette directory goes the other way and gains a trailing separator. Code that joins
  // paths has to respect this difference between the two.
  EXPECT_EQ(run.request.env.diskette_dir, "/mnt/disk/");
  EXPECT_EQ(run.request.env.settings_file, tmp / "s.reg");
  EXPECT_EQ(run.request.line.argument_text, "/I");

  const Printed defaults = Read({"/I"});
  EXPECT_EQ(defaults.request.env.program_dir, ExecutableDirectory());
  EXPECT_EQ(defaults.request.env.diskette_dir, "") << "the medium is chosen when the copy is made";
  EXPECT_FALSE(defaults.request.env.settings_file.empty());
}

TEST(CommandLine, NormalDirectoryKeepsTheRootAndDropsTrailingSeparators) {
  EXPECT_EQ(NormalDirectory("/"), "/");
  EXPECT_EQ(NormalDirectory("//"), "/");
  EXPECT_EQ(NormalDirectory("/a/b/"), "/a/b");
  // The "." drops out and "b/.." cancels itself, which leaves /a/c.
  EXPECT_EQ(NormalDirectory("/a/./b/../c"), "/a/c");
  // A relative path becomes absolute. The check of the last character assumes the test does not
  // run in the root directory, whose name is just "/".
  const std::string here = NormalDirectory(".");
  EXPECT_EQ(here.front(), '/');
  EXPECT_NE(here.back(), '/');
}

}  // namespace
}  // namespace dbimport

namespace dbimport {
namespace {

TEST(CommandLine, PlaceholderSupportAddressIsWarnedAbout) {
  // An empty address is treated like the placeholder; any other address in the table passes
  // silently.
  const struct {
    std::string address;
    bool warned;
  } cases[] = {{kPlaceholderSupportEmail, true}, {"", true}, {"hilfe@quendris.de", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const std::string warning = SupportAddressWarning(c.address);
    if (!c.warned) {
      EXPECT_EQ(warning, "");
      continue;
    }
    EXPECT_EQ(warning.rfind("dbimport: warning: ", 0), 0u) << warning;
    // The warning has to name the setting that cures it.
    EXPECT_NE(warning.find("DBIMPORT_SUPPORT_EMAIL"), std::string::npos) << warning;
    EXPECT_EQ(testing::Lines(warning).size(), 1u);
  }
}

TEST(CommandLine, StartWithoutTheSwitchIsExplainedOnATerminal) {
  // A note needs both a terminal and a text without the switch. "-I" counts as without it, "/id"
  // in lower case as with it, and words after the switch change nothing. The same empty text is
  // noted on a terminal and passed over in silence elsewhere.
  const struct {
    const char* text;
    bool terminal;
    bool noted;
  } cases[] = {
      {"", true, true},    {"-I", true, true},   {"foo", true, true},     {"", false, false},
      {"/I", true, false}, {"/id", true, false}, {"/I foo", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.terminal ? " on a terminal" : " not on a terminal"));
    const std::string note = NoSwitchNote(c.text, c.terminal);
    if (!c.noted) {
      EXPECT_EQ(note, "");
      continue;
    }
    EXPECT_NE(note.find(kNoSwitchMessage), std::string::npos) << note;
    EXPECT_NE(note.find("/I"), std::string::npos) << note;
  }
}

// dbimport-make-sample's own command line: --help and --version like dbimport's, and an option it
// does not know is an error, never a directory name.
TEST(CommandLine, MakeSampleTakesHelpAndVersion) {
  TempDir tmp;
  const testing::ProgramResult help = testing::RunProgram(DBIMPORT_TEST_MAKE_SAMPLE, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: dbimport-make-sample DIR\n", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
  // The relative name works because the child inherits this process's working directory, where a
  // directory of that name would have appeared.
  EXPECT_FALSE(testing::Exists("--help")) << "no directory named after the option";
  const testing::ProgramResult version = testing::RunProgram(DBIMPORT_TEST_MAKE_SAMPLE, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "dbimport-make-sample " DBIMPORT_TEST_VERSION "\n");
  // An unknown option is named in quotes, while no directory and two directories are both answered
  // with a message that mentions DIR.
  const struct {
    std::vector<std::string> args;
    const char* named;
  } bad[] = {
      {{"--frobnicate"}, "'--frobnicate'"},
      {{}, "DIR"},
      {{tmp / "a", tmp / "b"}, "DIR"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.named);
    const testing::ProgramResult run = testing::RunProgram(DBIMPORT_TEST_MAKE_SAMPLE, c.args);
    EXPECT_EQ(run.status, 64);
    EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Try 'dbimport-make-sample --help'.\n"), std::string::npos) << run.err;
    // With two directories the first must not be filled before the second is noticed.
    EXPECT_FALSE(testing::Exists(tmp / "a"));
  }
  // The "--" must be consumed and not counted as a directory; otherwise this would be two
  // arguments and be refused like the pair above.
  const testing::ProgramResult made = testing::RunProgram(DBIMPORT_TEST_MAKE_SAMPLE, {"--", tmp / "--x"});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(testing::Exists(tmp / "--x/raruvo.dat"));
  EXPECT_TRUE(testing::Exists(tmp / "--x/settings.reg"));
}

}  // namespace
}  // namespace dbimport

namespace dbimport {
namespace {

// The program directory of a copy that cannot keep its data beside itself: a directory this user
// cannot write, or anything below /usr (root could write there, but no program keeps data there).
TEST(ProgramDirectory, InstalledCopiesKeepTheirDataPerUser) {
  // These hold for root as well, so the answer for /usr cannot rest on write permission alone.
  EXPECT_TRUE(IsInstalledLocation("/usr/bin"));
  EXPECT_TRUE(IsInstalledLocation("/usr/local/bin"));
  EXPECT_TRUE(IsInstalledLocation("/usr"));
  TempDir tmp;
  EXPECT_FALSE(IsInstalledLocation(tmp.path())) << "a writable directory keeps today's rule";
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0);
  const std::string work = tmp / "work";
  // Needs an ordinary user, since root could write to "ro" despite its mode.
  const int code = testing::RunAsOrdinaryUser([&] {
    if (::mkdir(work.c_str(), 0755) != 0 || ::mkdir((work + "/ro").c_str(), 0555) != 0) return 1;
    if (IsInstalledLocation(work)) return 2;
    if (!IsInstalledLocation(work + "/ro")) return 3;
    return 0;
  });
  EXPECT_EQ(code, 0) << "1: set-up; 2: own directory taken as installed; 3: read-only directory not";

  const char* saved_xdg = std::getenv("XDG_DATA_HOME");
  const char* saved_home = std::getenv("HOME");
  // Copied into strings at once, because setenv and unsetenv may invalidate the pointers from
  // getenv. nullopt remembers "unset", which is not the same as empty when the values are put
  // back.
  const std::optional<std::string> xdg = saved_xdg ? std::optional<std::string>(saved_xdg) : std::nullopt;
  const std::optional<std::string> home = saved_home ? std::optional<std::string>(saved_home) : std::nullopt;
  // Only an absolute XDG_DATA_HOME is used. Unset, empty and relative values all lead to
  // .local/share below HOME.
  const struct {
    const char* xdg;  // nullptr: unset
    const char* expected;
  } cases[] = {
      {"/srv/daten", "/srv/daten/kelbrun"},
      {nullptr, "/home/anna/.local/share/kelbrun"},
      {"", "/home/anna/.local/share/kelbrun"},
      {"relativ", "/home/anna/.local/share/kelbrun"},
  };
  ::setenv("HOME", "/home/anna", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
    if (c.xdg)
      ::setenv("XDG_DATA_HOME", c.xdg, 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    // EXPECT rather than ASSERT: a failure must not leave the test before the environment is
    // restored below.
    EXPECT_EQ(UserProgramDirectory(), c.expected);
  }
  // Later tests in this process, and the programs they start, see the same environment.
  if (xdg)
    ::setenv("XDG_DATA_HOME", xdg->c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
  if (home)
    ::setenv("HOME", home->c_str(), 1);
  else
    ::unsetenv("HOME");
}

// The program directory of an installed copy is made when a run starts, not for a start that is
// refused; --program-dir is never made.
TEST(ProgramDirectory, MadeOnlyWhenARunStarts) {
  TempDir tmp;
  // Two levels deep, so the missing parent "share" has to be made as well.
  const std::string dir = tmp / "share/kelbrun";
  // Made only for an installed copy started with the switch. An empty text is a start that will be
  // refused, and a copy that is not installed gets nothing made.
  const struct {
    const char* text;
    bool installed;
    bool made;
  } cases[] = {{"/I", true, true}, {"/id", true, true}, {"", true, false}, {"/I", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.installed ? " installed" : " own directory"));
    StartRequest request;
    request.line.argument_text = c.text;
    request.env.program_dir = dir;
    request.env.installed_copy = c.installed;
    MakeProgramDirectory(request, stderr);
    EXPECT_EQ(testing::IsDirectory(dir), c.made);
    // Each case must begin without the directory: left over from "/id", it would make the next
    // case, which expects none, fail.
    std::filesystem::remove_all(tmp / "share");
  }
}

}  // namespace
}  // namespace dbimport
