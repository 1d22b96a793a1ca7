// The settings store as one run uses it: read once and kept, the run's two changes written
// together in one replacement, the stores that are refused with error 75 and why.
#include "run/run_settings.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <thread>

#include "child_process.h"
#include "files.h"
#include "temp_dir.h"

namespace dbimport {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Drives a run's settings object against real files in a temporary directory and judges it by the
// values it returns, the store's bytes and inode, and the directory's entries. The usual path is
// to write a store, read one value, call RemoveLegacySettings, which only notes the removal, and
// then SaveSetting, which puts both changes on disk. A fresh SettingsStore on the same path then
// shows what the file holds, since the run's object goes on answering from its first read. The
// sample store below pairs the section the run removes with another program's section that has to
// survive.
const std::string kStore =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\raruvo\\vorschlag]\r\n"
    "\"Anzahl\"=\"1\"\r\n\"1\"=\"Wanne A\"\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\andere\\liste]\r\n"
    "\"Wert\"=\"bleibt\"\r\n";

// A rename puts another inode behind the same path while a write in place keeps the old one, so
// comparing two results tells whether the store was replaced. A path that cannot be examined gives
// 0.
ino_t Inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The description of the error 75 that `f` throws; "" when it throws nothing, the number when it
// throws another one.
std::string Error75(const std::function<void()>& f) {
  try {
    f();
  } catch (const EngineError& e) {
    // Keeping the foreign number in the result makes a comparison with an expected text fail and
    // show it: number 53 would come back as "error 53". Exceptions of other types are not caught
    // and end the test.
    return e.number() == kErrPathFileAccess ? e.description() : "error " + std::to_string(e.number());
  }
  return "";
}

TEST(RunSettings, ReadsOnceAndWritesBothChangesInOneReplacement) {
  TempDir dir;
  const std::string path = dir.File("settings.reg");
  WriteFile(path, kStore);
  RunSettings settings(path);
  // This first read fixes what the object answers from here on.
  EXPECT_EQ(settings.GetSetting("raruvo", "vorschlag", "1"), "Wanne A");
  // Another program changes the store during the run: the run's reads keep what they first read,
  // its write keeps the other program's change.
  SettingsStore(path).SaveSetting("andere", "liste", "Neu", "auch");
  // "Neu" is in the file by now, so the empty answer proves that the file was not read again; a
  // value that is absent reads as "" and is no error.
  EXPECT_EQ(settings.GetSetting("andere", "liste", "Neu"), "");
  // All three names differ in case from the store's spelling, and the value is still found.
  EXPECT_EQ(settings.GetSetting("RARUVO", "Vorschlag", "anzahl"), "1");

  // Taken after the other program's write, which may have replaced the file itself; taken earlier,
  // the comparison below could fail for that reason.
  const ino_t before = Inode(path);
  settings.RemoveLegacySettings();
  EXPECT_EQ(Inode(path), before) << "the removal alone writes nothing";
  EXPECT_EQ(ReadFile(path).find("raruvo") != std::string::npos, true);
  settings.SaveSetting("Kelbrun", "Datenbank", "Verzeichnis", "/opt/app/db/einbau.dat");
  EXPECT_NE(Inode(path), before);

  // A second store object is needed here because `settings` would answer from memory. Key paths
  // given to HasKey start below HKEY_CURRENT_USER, without the root's name.
  const SettingsStore after(path);
  EXPECT_FALSE(after.Read().HasKey("Software\\VB and VBA Program Settings\\raruvo"));
  EXPECT_EQ(after.GetSetting("Kelbrun", "Datenbank", "Verzeichnis"), "/opt/app/db/einbau.dat");
  EXPECT_EQ(after.GetSetting("andere", "liste", "Wert"), "bleibt");
  // This value came into the file after the run's first read, so it would be lost if the write put
  // out the kept copy.
  EXPECT_EQ(after.GetSetting("andere", "liste", "Neu"), "auch");
  // The lock file stays behind after a write, but no temporary file does.
  EXPECT_THAT(dir.Entries(), ::testing::UnorderedElementsAre("settings.reg", "settings.reg.lock"));
}

TEST(RunSettings, TheWriteUsesTheFirstReadOnlyWhileTheFileIsAsItWas) {
  TempDir dir;
  const std::string path = dir.File("settings.reg");
  WriteFile(path, kStore);
  // A store written a while before the run, as in life: a second, the granularity the file's
  // times are trusted with.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  RunSettings first(path);
  RunSettings second(path);
  EXPECT_EQ(first.GetSetting("raruvo", "vorschlag", "1"), "Wanne A");
  // Both objects now hold the original content, before either has written.
  EXPECT_EQ(second.GetSetting("raruvo", "vorschlag", "1"), "Wanne A");
  // Only the first object asks for the removal. The second still remembers the old section and
  // knows nothing of "Verzeichnis", so writing out its own copy would bring the section back and
  // drop the new value; the checks below would show both.
  first.RemoveLegacySettings();
  first.SaveSetting("Kelbrun", "Datenbank", "Verzeichnis", "/eins");  // the file is as it read it
  second.SaveSetting("Kelbrun", "Datenbank", "Zweiter", "/zwei");     // it has changed since
  const SettingsStore after(path);
  EXPECT_FALSE(after.Read().HasKey("Software\\VB and VBA Program Settings\\raruvo"));
  EXPECT_EQ(after.GetSetting("Kelbrun", "Datenbank", "Verzeichnis"), "/eins");
  EXPECT_EQ(after.GetSetting("Kelbrun", "Datenbank", "Zweiter"), "/zwei");
  EXPECT_EQ(after.GetSetting("andere", "liste", "Wert"), "bleibt");
}

TEST(RunSettings, AFailedWriteKeepsTheOldSettingsToo) {
  TempDir dir;
  const std::string path = dir.File("settings.reg");
  WriteFile(path, kStore);
  // A directory in the lock file's place makes the locking fail for whoever runs the test, whereas
  // taking away permission bits would not stop root.
  ASSERT_EQ(::mkdir((path + ".lock").c_str(), 0755), 0);  // the store can be read, not written
  RunSettings settings(path);
  EXPECT_EQ(settings.GetSetting("raruvo", "vorschlag", "Anzahl"), "1");
  settings.RemoveLegacySettings();
  // Only the middle of the message is compared, as the part in brackets is not this test's
  // concern; the table of bad stores compares whole texts.
  EXPECT_THAT(Error75([&] { settings.SaveSetting("Kelbrun", "Datenbank", "Verzeichnis", "/x/db/einbau.dat"); }),
              ::testing::HasSubstr("' kann nicht geschrieben werden ("));
  EXPECT_EQ(ReadFile(path), kStore) << "wholly old: the suggestions stay where they were";
}

TEST(RunSettings, AMissingStoreReadsEmptyAndIsCreatedByTheWrite) {
  TempDir dir;
  // The directory "neu" does not exist either, so the write has to create it along with the file.
  const std::string path = dir.File("neu/settings.reg");
  RunSettings settings(path);
  EXPECT_EQ(settings.GetSetting("raruvo", "vorschlag", "Anzahl"), "");
  settings.RemoveLegacySettings();
  // Neither the read nor the noted removal leaves a trace on disk, not even a lock file.
  EXPECT_THAT(dir.Entries(), ::testing::IsEmpty());
  settings.SaveSetting("Kelbrun", "Datenbank", "Verzeichnis", "/x/db/einbau.dat");
  EXPECT_EQ(SettingsStore(path).GetSetting("Kelbrun", "Datenbank", "Verzeichnis"), "/x/db/einbau.dat");
}

TEST(RunSettings, AReadThatFailedFailsAgainWithTheSameText) {
  TempDir dir;
  const std::string path = dir.File("settings.reg");
  WriteFile(path, "REGEDIT 4\r\n");
  RunSettings settings(path);
  const std::string first = Error75([&] { settings.GetSetting("raruvo", "vorschlag", "Anzahl"); });
  // Besides naming the line, this rules out "" and "error N" as the first result, so the equality
  // below cannot hold merely because nothing was thrown twice.
  EXPECT_THAT(first, ::testing::HasSubstr(": line 1: "));
  WriteFile(path, kStore);  // repaired during the run: the run goes on with what it read
  EXPECT_EQ(Error75([&] { settings.GetSetting("raruvo", "vorschlag", "1"); }), first);
}

TEST(RunSettings, LeftoversOfAnInterruptedWriteGoWithTheNextWrite) {
  TempDir dir;
  const std::string path = dir.File("settings.reg");
  WriteFile(path, kStore);
  // A leftover's name is a dot, the store's file name, two groups of digits and ".tmp".
  const std::vector<std::string> leftovers = {".settings.reg.4711.1.tmp", ".settings.reg.99999.12.tmp"};
  // Each of these misses that pattern in one point: letters for a number, one number only, another
  // store's name, no leading dot, a further suffix.
  const std::vector<std::string> others = {".settings.reg.abc.1.tmp", ".settings.reg.1.tmp", ".other.reg.4711.1.tmp",
                                           "settings.reg.4711.1.tmp", ".settings.reg.4711.1.tmp.bak"};
  for (const auto& name : leftovers) WriteFile(dir.File(name), "halb");
  for (const auto& name : others) WriteFile(dir.File(name), "fremd");
  ASSERT_EQ(::mkdir(dir.File(".settings.reg.5.5.tmp").c_str(), 0755), 0);  // not a file: stays
  RunSettings settings(path);
  // No read comes before this, so a write also works as the first use of the object.
  settings.SaveSetting("Kelbrun", "Datenbank", "Verzeichnis", "/x/db/einbau.dat");
  // The expected set is exact: a leftover that stayed, or a temporary file of this very write,
  // would make it differ.
  std::set<std::string> want(others.begin(), others.end());
  want.insert({"settings.reg", "settings.reg.lock", ".settings.reg.5.5.tmp"});
  EXPECT_EQ(dir.Entries(), want);
}

int Broken() {
  // ADD_FAILURE can be used in a function that returns a value, which the ASSERT macros cannot.
  // The -1 means there is nothing to close, so the case runs on with its failure recorded.
  ADD_FAILURE() << "the bad store could not be made: " << std::strerror(errno);
  return -1;
}

struct BadStore {
  // Not only for the trace: the loop compares it with "in a path through a file" to choose the
  // path, so that label has to change in both places.
  const char* label;
  std::function<int(const std::string& path)> make;  // a descriptor to close after the case, or -1
  bool write;                                        // the failure shows on the write (the read succeeds)
  bool as_ordinary_user;  // root reads every file: the case runs with an ordinary user's rights
  std::string reason;     // in the error's description, after the store's path
};

TEST(RunSettings, BadStoresFailWithError75AndTheirReason) {
  const std::string reading = "Fehler beim Zugriff auf Pfad/Datei: der Einstellungsspeicher '";
  const BadStore kCases[] = {
      {"a FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0644) == 0 ? -1 : Broken(); }, false, false,
       ": is a FIFO (named pipe), not a regular file; a settings store must be a file"},
      {"a device", [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0 ? -1 : Broken(); }, false,
       false, ": is a character device, not a regular file; a settings store must be a file"},
      {"a directory", [](const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0 ? -1 : Broken(); }, false, false,
       ": is a directory, not a regular file; a settings store must be a file"},
      {"unreadable",
       [](const std::string& p) {
         // The content goes in first, because with mode 0 an ordinary owner could not open the
         // file to write it.
         WriteFile(p, kStore);
         return ::chmod(p.c_str(), 0) == 0 ? -1 : Broken();
       },
       false, true, ": cannot be read: Permission denied"},
      {"damaged text",
       [](const std::string& p) {
         WriteFile(p, "Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\A\r\n");
         return -1;
       },
       false, false, ": line 2: unterminated section line (no closing \"]\")"},
      {"binary data",
       [](const std::string& p) {
         // The literal is split because "\x7FE" would be read as one longer hex escape. The length
         // 9 keeps the two NULs at the end, where a plain C string would stop.
         WriteFile(p, std::string("\x7F"
                                  "ELF\x02\x01\x01\0\0",
                                  9));
         return -1;
       },
       false, false, ": line 1: control characters: the file holds binary data, not text"},
      {"huge",
       [](const std::string& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0644);
         // One byte above the limit. When the open failed, ftruncate is not tried.
         const bool made = fd >= 0 && ::ftruncate(fd, kMaxStoreBytes + 1) == 0;  // sparse: costs no disk
         if (fd >= 0) ::close(fd);
         return made ? -1 : Broken();
       },
       false, false, ": is larger than the 268435456 bytes a settings store may hold"},
      {"in a path through a file",
       [](const std::string& p) {
         // Cuts ".../cfg/settings.reg" to ".../cfg" and makes that a regular file, so the store's
         // path leads through something that is no directory.
         WriteFile(p.substr(0, p.rfind('/')), "eine Datei");
         return -1;
       },
       false, false, ": cannot be read: Not a directory"},
      {"lock held beyond the limit",
       [](const std::string& p) {
         WriteFile(p, kStore);
         // An flock lock belongs to the open file description, so this descriptor blocks the
         // store's own one even within the same process. It has to stay open until the check is
         // over, as closing it gives up the lock.
         const int fd = ::open((p + ".lock").c_str(), O_RDWR | O_CREAT, 0644);  // held for the case
         return fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? fd : Broken();
       },
       true, false, ".lock: the store cannot be locked: another process holds the lock for more than 200 ms"},
      {"lock file that is a FIFO",
       [](const std::string& p) {
         // The store itself is good, so the read succeeds and only the write meets the FIFO.
         WriteFile(p, kStore);
         return ::mkfifo((p + ".lock").c_str(), 0644) == 0 ? -1 : Broken();
       },
       true, false, ".lock: is a FIFO (named pipe), not a regular file; a settings store must be a file"},
  };
  for (const BadStore& c : kCases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    // Lets the ordinary user of the "unreadable" case into the directory, so that the refusal
    // comes from the file's own mode.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string path =
        dir.File(std::string(c.label) == "in a path through a file" ? "cfg/settings.reg" : "settings.reg");
    const int held = c.make(path);
    // The path appears twice, first as the store's name and then before the reason. A reason
    // beginning with ".lock" turns the second one into the lock file's path.
    const std::string want = reading + path +
                             (c.write ? "' kann nicht geschrieben werden (" : "' kann nicht gelesen werden (") + path +
                             c.reason + ")";
    // Returns 0 when the store fails as wanted; the text it gave otherwise goes to stderr.
    auto check = [&]() -> int {
      RunSettings settings(path);
      // Set before the write that has to wait for the lock. The 200 also stands in the expected
      // reason, so the two change together.
      settings.store().set_lock_wait(std::chrono::milliseconds(200));
      std::string got;
      if (c.write) {
        if (!Error75([&] { settings.GetSetting("raruvo", "vorschlag", "Anzahl"); }).empty()) return 1;
        settings.RemoveLegacySettings();
        got = Error75([&] { settings.SaveSetting("Kelbrun", "Datenbank", "Verzeichnis", "/x/db/einbau.dat"); });
      } else {
        got = Error75([&] { settings.GetSetting("raruvo", "vorschlag", "Anzahl"); });
        // The export's write then fails too, and leaves what is there as it is.
        if (Error75([&] { settings.SaveSetting("Kelbrun", "Datenbank", "Verzeichnis", "/x"); }).empty()) return 2;
      }
      if (got == want) return 0;
      std::cerr << "got:  " << got << "\nwant: " << want << "\n";
      return 3;
    };
    // The outcome travels as a status number, which is all that RunAsOrdinaryUser is asked to hand
    // back.
    const int status = c.as_ordinary_user ? testing::RunAsOrdinaryUser(check) : check();
    EXPECT_EQ(status, 0) << "1: the read failed; 2: the write succeeded; 3: another text (above)";
    if (held >= 0) ::close(held);
    struct stat st {};
    // lstat does not follow the link to /dev/zero, and the other conditions keep ReadFile from
    // blocking on a FIFO or loading the huge sparse file. A path through a file fails here and is
    // skipped.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 1000) {
      ::chmod(path.c_str(), 0644);
      // Stores that began as good ones must equal the sample; damaged or binary ones only have to
      // be free of the name the failed write would have brought in.
      EXPECT_THAT(ReadFile(path), ::testing::AnyOf(kStore, ::testing::Not(::testing::HasSubstr("Kelbrun"))))
          << "the bad store is left as it was";
    }
  }
}

}  // namespace
}  // namespace dbimport
