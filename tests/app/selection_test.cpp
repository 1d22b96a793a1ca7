// The selection window's handlers and lists: the file list with its pattern and hidden-file rule,
// Text1 and QuellVerz after every change of the directory list, the drives, the buttons.
#include "app/selection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/drives.h"
#include "app_test_util.h"
#include "run/file_ops.h"
#include "scripted_shell.h"

namespace dbimport {
namespace {

using testing::ScriptedShell;
using testing::TempDir;
using K = testing::ShellEvent::Kind;

// A window after start-up's settings, without start-up's prompt.
struct Fixture {
  // Declared before w because members are built in order and w is built on this shell. It records
  // each call as an event, and the tests read the order of the window's work from that list.
  ScriptedShell shell;
  ImportWindow w{shell, Environment{}};
  // Sets by hand what the handlers rely on: the source's name to look for, the pattern of the file
  // list and at least one drive root. Since Form_Load is not run, the event list starts empty.
  Fixture() {
    w.ctx.QuellDatei = "raruvo.dat";
    w.file1_pattern = "*.dat";
    w.drive1_roots = {"/"};
  }
};

// One directory and what the window must make of it. `listed` is in display order, and an empty
// text1 means that the source was not found.
struct DirCase {
  const char* name;
  std::vector<std::string> files;    // made as ordinary files
  std::vector<std::string> subdirs;  // made as directories
  std::vector<std::string> listed;
  const char* text1;
};

// The order ignores case: "b.DAT" comes before "RaRuVo.Dat", though plain byte order would put the
// capital R first. Names that differ only in case stand with the capitals first. ".dat" fits the
// pattern but is hidden by its leading dot.
const DirCase kDirs[] = {
    {"the source as named", {"raruvo.dat"}, {}, {"raruvo.dat"}, "raruvo.dat"},
    {"the source in capitals", {"RARUVO.DAT"}, {}, {"RARUVO.DAT"}, "raruvo.dat"},
    {"mixed case among others",
     {"other.dat", "notes.txt", "RaRuVo.Dat", "b.DAT"},
     {},
     {"b.DAT", "other.dat", "RaRuVo.Dat"},
     "raruvo.dat"},
    {"a hidden source is not listed", {".raruvo.dat", "x.dat"}, {}, {"x.dat"}, ""},
    {"empty directory", {}, {}, {}, ""},
    {"a directory named like the source", {}, {"raruvo.dat"}, {}, ""},
    {"near misses", {"raruvo.dat.bak", "raruvo.da", "raruvo_dat", "raruvo.datx"}, {}, {}, ""},
    {"both spellings", {"raruvo.dat", "RARUVO.DAT"}, {}, {"RARUVO.DAT", "raruvo.dat"}, "raruvo.dat"},
    {"only the pattern counts", {"a.dat", "zz.dat", ".dat"}, {}, {"a.dat", "zz.dat"}, ""},
};

TEST(Dir1Change, FileListAndText1FollowTheDirectory) {
  for (const DirCase& c : kDirs) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& f : c.files) testing::WriteFile(dir / f, "x");
    for (const auto& d : c.subdirs) ASSERT_EQ(::mkdir((dir / d).c_str(), 0755), 0);
    Fixture f;
    // A leftover value, so that an empty Text1 afterwards proves it was cleared and not merely
    // never set.
    f.w.text1 = "stale";
    SetDir1Path(f.w, dir.path());
    EXPECT_EQ(f.w.dir1_path, dir.path());
    EXPECT_EQ(f.w.file1_entries, c.listed);
    EXPECT_EQ(f.w.text1, c.text1);
    EXPECT_EQ(f.w.ctx.QuellVerz, dir.path() + "/");
    // The shell saw the path, then the list, then Text1 cleared, then (maybe) set.
    const auto& ev = f.shell.events();
    // Three events are the least: without a match the clearing is the last one, and its empty text
    // equals c.text1. Each match adds another Text1 event, so two spellings give five in all.
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ(ev[0].kind, K::kDirectory);
    EXPECT_EQ(ev[1].kind, K::kFileList);
    EXPECT_EQ(ev[1].names, c.listed);
    EXPECT_EQ(ev[2].kind, K::kText1);
    EXPECT_EQ(ev[2].text, "");
    EXPECT_EQ(ev.back().text, c.text1);
  }
}

TEST(Dir1Change, EveryMatchSetsText1WithoutStopping) {
  TempDir dir;
  testing::WriteFile(dir / "raruvo.dat", "x");
  testing::WriteFile(dir / "RARUVO.DAT", "x");
  Fixture f;
  SetDir1Path(f.w, dir.path());
  // Two files match, so two events are expected; a search that stopped at the first match would
  // give one. The file system has to keep names apart that differ only in case.
  int sets = 0;
  for (const auto& e : f.shell.events())
    if (e.kind == K::kText1 && e.text == "raruvo.dat") ++sets;
  EXPECT_EQ(sets, 2);
}

TEST(Dir1Change, SourceInCapitalsIsReachedThroughTheRunContext) {
  TempDir dir;
  testing::WriteFile(dir / "RARUVO.DAT", "old data");
  Fixture f;
  SetDir1Path(f.w, dir.path());
  ASSERT_EQ(f.w.text1, "raruvo.dat");
  // The context joins the directory with "raruvo.dat", a name that does not exist here in that
  // spelling. ResolveCaseInsensitive turns it into the name on disk, so Text1 and the context can
  // keep the fixed spelling.
  const std::string resolved = ResolveCaseInsensitive(f.w.ctx.QuellVerz + f.w.ctx.QuellDatei);
  EXPECT_EQ(resolved, dir / "RARUVO.DAT");
  EXPECT_EQ(testing::ReadFile(resolved), "old data");
}

TEST(Dir1Change, LinksCountByWhatTheyPointTo) {
  TempDir dir;
  testing::WriteFile(dir / "target.bin", "x");
  // The link's own name is held against the pattern, but its target decides whether it is a file:
  // "target.bin" would not be listed by name, yet the link to it is. The dangling link and the
  // link to a directory both end in .dat and are still left out.
  ASSERT_EQ(::symlink((dir / "target.bin").c_str(), (dir / "raruvo.dat").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "missing").c_str(), (dir / "dangling.dat").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir / "sub").c_str(), (dir / "folder.dat").c_str()), 0);
  Fixture f;
  SetDir1Path(f.w, dir.path());
  EXPECT_EQ(f.w.file1_entries, std::vector<std::string>{"raruvo.dat"});
  EXPECT_EQ(f.w.text1, "raruvo.dat");
}

TEST(Dir1Change, UnreadableOrMissingDirectoryGivesAnEmptyList) {
  Fixture f;
  TempDir dir;
  // A directory that cannot be read is no error for the caller: the list and Text1 end up empty,
  // while QuellVerz still follows the new path.
  SetDir1Path(f.w, dir / "gone");
  EXPECT_TRUE(f.w.file1_entries.empty());
  EXPECT_EQ(f.w.text1, "");
  EXPECT_EQ(f.w.ctx.QuellVerz, dir / "gone/");
}

TEST(Dir1Change, RootDirectoryGetsASecondSeparator) {
  Fixture f;
  SetDir1Path(f.w, "/");
  // The separator is added without looking at the end of the path, so "/" becomes "//". Only
  // QuellVerz gets it; dir1_path stays as it was set.
  EXPECT_EQ(f.w.ctx.QuellVerz, "//");
  EXPECT_EQ(f.w.dir1_path, "/");
}

TEST(Drive1Change, ReturnsToTheDirectoryLastShownOnTheDrive) {
  TempDir tmp;
  const std::string drive = tmp / "floppy";
  const std::string other = tmp / "work/sub";
  ASSERT_EQ(::mkdir(drive.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((drive + "/daten").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((tmp / "work").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
  testing::WriteFile(drive + "/daten/RARUVO.DAT", "x");
  const std::string fresh = tmp / "fresh";
  ASSERT_EQ(::mkdir(fresh.c_str(), 0755), 0);
  testing::WriteFile(fresh + "/raruvo.dat", "x");

  Fixture f;
  // Ordinary directories serve as drives here. `other` lies under neither of the two temporary
  // roots and so belongs to "/", while daten belongs to `drive`. The two SetDir1Path calls below
  // leave one remembered directory for each of these drives, and none for `fresh`.
  f.w.drive1_roots = {"/", drive, fresh};
  SetDir1Path(f.w, other);
  SetDir1Path(f.w, drive + "/daten");
  EXPECT_EQ(f.w.text1, "raruvo.dat");

  Drive1_Change(f.w, "/");
  EXPECT_EQ(f.w.drive1_drive, "/");
  EXPECT_EQ(f.w.dir1_path, other);
  EXPECT_EQ(f.w.ctx.QuellVerz, other + "/");
  EXPECT_EQ(f.w.text1, "");

  Drive1_Change(f.w, drive);
  EXPECT_EQ(f.w.dir1_path, drive + "/daten");
  EXPECT_EQ(f.w.text1, "raruvo.dat");

  // A drive not shown before opens at its root.
  Drive1_Change(f.w, fresh);
  EXPECT_EQ(f.w.dir1_path, fresh);
  EXPECT_EQ(f.w.ctx.QuellVerz, fresh + "/");
  EXPECT_EQ(f.w.text1, "raruvo.dat");

  // The directory last shown has gone: the drive's root.
  ASSERT_EQ(::unlink((drive + "/daten/RARUVO.DAT").c_str()), 0);
  ASSERT_EQ(::rmdir((drive + "/daten").c_str()), 0);
  Drive1_Change(f.w, drive);
  EXPECT_EQ(f.w.dir1_path, drive);
  EXPECT_EQ(f.w.text1, "");
}

TEST(Command1Click, ImportDisablesBothButtonsAroundTheRun) {
  TempDir dir;
  Fixture f;
  f.w.env.program_dir = dir.path();
  f.w.ctx.DBVerz = dir.path() + "/db/";
  SetDir1Path(f.w, dir.path());  // no source here: the run refuses and returns
  // Drops the events of the setup, so that the first one left is the click's own.
  f.shell.Clear();
  Command1_Click(f.w, 0);
  std::vector<std::pair<int, bool>> buttons;
  for (const auto& e : f.shell.events())
    if (e.kind == K::kButtonEnabled) buttons.emplace_back(e.number, e.flag);
  // Two buttons switched off and two switched on make four. The run may switch buttons in between,
  // so only the first two and the last two are fixed, each pair with index 0 before index 1.
  ASSERT_GE(buttons.size(), 4u);
  EXPECT_EQ(buttons[0], std::make_pair(0, false));
  EXPECT_EQ(buttons[1], std::make_pair(1, false));
  EXPECT_EQ(buttons[buttons.size() - 2], std::make_pair(0, true));
  EXPECT_EQ(buttons.back(), std::make_pair(1, true));
  EXPECT_EQ(f.shell.events().front().kind, K::kButtonEnabled) << "disabled before the run starts";
  EXPECT_EQ(f.shell.events().back().kind, K::kButtonEnabled) << "enabled after the run returned";
  EXPECT_TRUE(f.w.button_enabled[0]);
  EXPECT_TRUE(f.w.button_enabled[1]);
}

TEST(Command1Click, CancelEndsAtOnceAndOtherIndexesDoNothing) {
  TempDir dir;
  testing::WriteFile(dir / "raruvo.dat", "x");
  Fixture f;
  SetDir1Path(f.w, dir.path());
  f.shell.Clear();
  // Ending the program unwinds by throwing ProgramEnded, so the line after the call is reached
  // only if nothing ended. Catching it here lets the status be checked as well.
  try {
    Command1_Click(f.w, 1);
    ADD_FAILURE() << "the program did not end";
  } catch (const ProgramEnded& e) {
    EXPECT_EQ(e.status, kExitRefused);
  }
  ASSERT_EQ(f.shell.events().size(), 1u) << "no question, nothing closed";
  EXPECT_EQ(f.shell.events()[0].kind, K::kEnd);
  EXPECT_EQ(f.shell.events()[0].number, kExitRefused);
  EXPECT_EQ(testing::ReadFile(dir / "raruvo.dat"), "x");

  // One past the last button, one below the first, and the largest value the type holds. The casts
  // give the list a single element type.
  for (std::int16_t index : {std::int16_t{2}, std::int16_t{-1}, std::int16_t{32767}}) {
    SCOPED_TRACE(index);
    f.shell.Clear();
    EXPECT_NO_THROW(Command1_Click(f.w, index));
    EXPECT_TRUE(f.shell.events().empty());
  }
}

struct PatternCase {
  const char* name;
  const char* pattern;
  bool match;
};

TEST(FileList, PatternMatchesWithoutRegardToCase) {
  // The whole name must fit: "*" stands for any run of characters, even an empty one, and "?" for
  // exactly one, so "a" fails against "a?". ".dat" matches here although the file list leaves it
  // out, which means hiding dot files is not the pattern's job.
  const PatternCase cases[] = {
      {"raruvo.dat", "*.dat", true},
      {"RARUVO.DAT", "*.dat", true},
      {"x.Dat", "*.DAT", true},
      {".dat", "*.dat", true},
      {"a.data", "*.dat", false},
      {"adat", "*.dat", false},
      {"a.dat.x", "*.dat", false},
      {"a.b.dat", "*.dat", true},
      {"ab", "a?", true},
      {"a", "a?", false},
      {"abc", "*", true},
      {"", "*", true},
      {"äb.dat", "*.dat", true},
      {"a.dat", "a.dat", true},
      {"b.dat", "a.dat", false},
      {"xyz", "*y*", true},
      {"xz", "*y*", false},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " ~ " + c.pattern);
    EXPECT_EQ(MatchesPattern(c.name, c.pattern), c.match);
  }
}

TEST(DirectoryList, ShowsTheChainThenVisibleSubdirectories) {
  TempDir tmp;
  const std::string shown = tmp / "Daten";
  ASSERT_EQ(::mkdir(shown.c_str(), 0755), 0);
  for (const char* d : {"zeta", "Alpha", ".hidden", "beta"}) ASSERT_EQ(::mkdir((shown + "/" + d).c_str(), 0755), 0);
  testing::WriteFile(shown + "/file.dat", "x");
  const auto entries = DirectoryListEntries(shown);

  std::vector<std::string> chain;
  // Walks up from the directory shown and puts each parent in front, so the root ends up first.
  // ParentDirectory("/") returns "/" again, which is why the loop needs its own stop. For
  // /tmp/x/Daten the chain has four entries with depths 0 to 3, and the subdirectories follow at
  // depth 4.
  for (std::string p = shown;; p = ParentDirectory(p)) {
    chain.insert(chain.begin(), p);
    if (p == "/") break;
  }
  // Three of the four subdirectories count, since ".hidden" is left out; file.dat is no directory
  // and adds nothing.
  ASSERT_EQ(entries.size(), chain.size() + 3);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    SCOPED_TRACE(chain[i]);
    EXPECT_EQ(entries[i].path, chain[i]);
    EXPECT_TRUE(entries[i].open);
    EXPECT_EQ(entries[i].depth, static_cast<int>(i));
  }
  EXPECT_EQ(entries.front().label, "/");
  EXPECT_EQ(entries[chain.size() - 1].label, "Daten");
  const std::vector<std::string> subs = {"Alpha", "beta", "zeta"};
  for (std::size_t i = 0; i < subs.size(); ++i) {
    const auto& e = entries[chain.size() + i];
    EXPECT_EQ(e.label, subs[i]);
    EXPECT_EQ(e.path, shown + "/" + subs[i]);
    EXPECT_FALSE(e.open);
    EXPECT_EQ(e.depth, static_cast<int>(chain.size()));
  }
}

TEST(DirectoryList, PathsJoinAndSplitAtTheRoot) {
  EXPECT_EQ(ParentDirectory("/a/b"), "/a");
  EXPECT_EQ(ParentDirectory("/a"), "/");
  EXPECT_EQ(ParentDirectory("/"), "/");
  EXPECT_EQ(JoinDirectory("/", "a"), "/a");
  EXPECT_EQ(JoinDirectory("/a", "b"), "/a/b");
  const auto root = DirectoryListEntries("/");
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(root[0].path, "/");
  // This reads the real root of the machine, whose contents are unknown, so only the form of the
  // entries is checked: closed, and with one slash before the label.
  for (std::size_t i = 1; i < root.size(); ++i) {
    EXPECT_FALSE(root[i].open);
    EXPECT_EQ(root[i].path, "/" + root[i].label);
  }
}

TEST(Drives, MountTableWithoutPseudoFileSystems) {
  const std::string table =
      "overlay / overlay rw,relatime 0 0\n"
      "proc /proc proc rw 0 0\n"
      "tmpfs /dev tmpfs rw 0 0\n"
      "devpts /dev/pts devpts rw 0 0\n"
      "sysfs /sys sysfs ro 0 0\n"
      "cgroup /sys/fs/cgroup cgroup2 ro 0 0\n"
      "shm /dev/shm tmpfs rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "tmpfs /run/user/1000 tmpfs rw 0 0\n"
      "/dev/sda1 /boot ext4 rw 0 0\n"
      "tmpfs /tmp tmpfs rw 0 0\n"
      "/dev/fd0 /media/floppy0 vfat rw 0 0\n"
      "/dev/sdb1 /mnt/my\\040disk ext4 rw 0 0\n"
      "/dev/sdb2 /mnt/back\\134slash ext4 rw 0 0\n"
      "/dev/sda1 /boot ext4 rw 0 0\n"
      "binfmt_misc /proc/sys/fs/binfmt_misc binfmt_misc rw 0 0\n"
      "systemd-1 /auto autofs rw 0 0\n"
      "malformed\n";
  // The roots come out sorted and without repeats, so /boot appears once. Octal escapes are
  // decoded: \040 is a space and \134 a backslash. The type alone does not decide, since tmpfs is
  // dropped on /dev and /run but kept on /tmp. A line without enough fields is skipped.
  EXPECT_EQ(ParseMountRoots(table),
            (std::vector<std::string>{"/", "/boot", "/media/floppy0", "/mnt/back\\slash", "/mnt/my disk", "/tmp"}));
  // The root is there even for an empty table, so the drive list never lacks an entry.
  EXPECT_EQ(ParseMountRoots(""), std::vector<std::string>{"/"});
  const auto here = MountRoots();
  ASSERT_FALSE(here.empty());
  EXPECT_EQ(here[0], "/");
}

TEST(Drives, PathLiesOnTheLongestRoot) {
  // A root counts only at a component boundary, and the longest one wins. "/media/floppy01/a" also
  // begins with the letters of "/media/floppy0" but belongs to floppy01, while "/media/floppy0x"
  // fits neither and falls back to "/".
  const std::vector<std::string> roots = {"/", "/media/floppy0", "/media/floppy01", "/mnt"};
  const struct {
    const char* path;
    const char* drive;
  } cases[] = {{"/", "/"},
               {"/home/x", "/"},
               {"/media/floppy0", "/media/floppy0"},
               {"/media/floppy0/a/b", "/media/floppy0"},
               {"/media/floppy01/a", "/media/floppy01"},
               {"/media/floppy0x", "/"},
               {"/mnt", "/mnt"},
               {"/mntx", "/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DriveOf(c.path, roots), c.drive);
  }
}

}  // namespace
}  // namespace dbimport
