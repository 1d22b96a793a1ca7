// The store on disk: the settings calls, the default place, encodings kept, malformed files left
// alone, atomic replacement and the lock between processes.
#include "settings/settings_store.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <optional>

#include "child_process.h"
#include "files.h"
#include "reg_text.h"
#include "settings/registry_file.h"
#include "temp_dir.h"

namespace dbimport {
namespace {

using testing::Cp1252;
using testing::ReadFile;
using testing::TempDir;
using testing::Utf16LeWithBom;
using testing::WriteFile;

const std::string kHeader500 = "Windows Registry Editor Version 5.00\r\n";

const std::string kSuggestions = "\r\n" + testing::OldSuggestionKeyLines() +
                                 "\"Anzahl\"=\"2\"\r\n"
                                 "\"1\"=\"Stahlwanne Größe 170\"\r\n"
                                 "\"2\"=\"Acryl \\\"weiß\\\"\"\r\n"
                                 "\"Farbe\"=dword:00ff00ff\r\n"
                                 "\"Bild\"=hex:01,02,03,\\\r\n"
                                 "  04,05\r\n"
                                 "\r\n";

TEST(SettingsStoreTest, MissingFileReadsAsEmptyAndIsNotCreatedByReading) {
  TempDir dir;
  const SettingsStore store(dir.File("nirgends/settings.reg"));
  EXPECT_EQ(store.GetSetting("raruvo", "vorschlag", "Anzahl"), "");
  EXPECT_THAT(store.Read().SubKeys(""), ::testing::IsEmpty());
  EXPECT_THAT(dir.Entries(), ::testing::IsEmpty());
}

TEST(SettingsStoreTest, SaveThenGetCreatesDirectoryAndKeepsPathsWhole) {
  TempDir dir;
  const std::string path = dir.File("a/b/dbimport/settings.reg");
  SettingsStore store(path);
  struct Case {
    const char* key;
    const char* value;
  };
  const Case kCases[] = {
      {"Verzeichnis", "C:\\App\\db\\einbau.dat"},
      {"Unix", "/home/anna/Kelbrun/db/einbau.dat"},
      {"Gemischt", "\\\\server\\freigabe/db/\"x\".dat"},
      {"Leer", ""},
      {"Umlaute", "Größe für Bäder"},
  };
  for (const auto& c : kCases) store.SaveSetting("Kelbrun", "Datenbank", c.key, c.value);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(store.GetSetting("Kelbrun", "Datenbank", c.key), c.value);
    EXPECT_EQ(SettingsStore(path).GetSetting("kelbrun", "DATENBANK", c.key), c.value) << "another reader";
  }
  EXPECT_EQ(store.GetSetting("Kelbrun", "Datenbank", "Fehlt"), "");
  EXPECT_EQ(store.GetSetting("Kelbrun", "Andere", "Verzeichnis"), "");
  const std::string bytes = ReadFile(path);
  EXPECT_EQ(bytes.rfind(kHeader500, 0), 0u) << "UTF-8 without BOM, 5.00 header";
  EXPECT_THAT(bytes, ::testing::HasSubstr("\r\n[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings]\r\n"));
  EXPECT_THAT(bytes,
              ::testing::HasSubstr("\r\n[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\Kelbrun]\r\n"));
  EXPECT_THAT(bytes, ::testing::HasSubstr("\"Verzeichnis\"=\"C:\\\\App\\\\db\\\\einbau.dat\"\r\n"));
  store.SaveSetting("Kelbrun", "Datenbank", "Verzeichnis", "D:\\Neu\\db\\einbau.dat");
  EXPECT_EQ(store.GetSetting("Kelbrun", "Datenbank", "Verzeichnis"), "D:\\Neu\\db\\einbau.dat");
  EXPECT_EQ(store.GetSetting("Kelbrun", "Datenbank", "Unix"), "/home/anna/Kelbrun/db/einbau.dat");
}

TEST(SettingsStoreTest, SavingKeepsTheEncodingAndTheUntouchedLines) {
  struct Case {
    const char* label;
    std::function<std::string(const std::string&)> encode;  // UTF-8 file text to the file's bytes
    std::string header;
  };
  const Case kCases[] = {
      {"UTF-16LE", Utf16LeWithBom, kHeader500},
      {"UTF-8", [](const std::string& s) { return s; }, kHeader500},
      {"UTF-8 BOM", [](const std::string& s) { return "\xEF\xBB\xBF" + s; }, kHeader500},
      {"REGEDIT4", Cp1252, "REGEDIT4\r\n"},
  };
  const std::string added =
      "\r\n[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\Kelbrun]\r\n"
      "\r\n[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\Kelbrun\\Datenbank]\r\n"
      "\"Verzeichnis\"=\"C:\\\\Bäder\\\\db\\\\einbau.dat\"\r\n"
      "\r\n";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string path = dir.File("settings.reg");
    WriteFile(path, c.encode(c.header + kSuggestions));
    SettingsStore store(path);
    EXPECT_EQ(store.GetSetting("raruvo", "vorschlag", "2"), "Acryl \"weiß\"");
    store.SaveSetting("Kelbrun", "Datenbank", "Verzeichnis", "C:\\Bäder\\db\\einbau.dat");
    // The new keys go after the last section of their parent's subtree, which ends the file here.
    EXPECT_EQ(ReadFile(path), c.encode(c.header + kSuggestions.substr(0, kSuggestions.size() - 2) + added));
    EXPECT_EQ(store.GetSetting("raruvo", "vorschlag", "1"), "Stahlwanne Größe 170");
    EXPECT_EQ(store.GetSetting("Kelbrun", "Datenbank", "Verzeichnis"), "C:\\Bäder\\db\\einbau.dat");
  }
}

TEST(SettingsStoreTest, MalformedFileFailsReadsAndWritesAndIsNeverRewritten) {
  struct Case {
    const char* label;
    std::string bytes;
    int line;
  };
  const std::string section = "[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\raruvo\\vorschlag]\r\n";
  const Case kCases[] = {
      {"bad header", "REGEDIT 4\r\n", 1},
      {"unterminated section", kHeader500 + "\r\n[HKEY_CURRENT_USER\\Software\r\n", 3},
      {"bad escape", kHeader500 + section + "\"Anzahl\"=\"2\"\r\n\"1\"=\"a\\b\"\r\n", 4},
      {"binary garbage", kHeader500 + section + std::string("\0\0\x07\x08", 4) + "\r\n", 3},
      {"value outside any section", kHeader500 + "\"Anzahl\"=\"2\"\r\n", 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string path = dir.File("settings.reg");
    WriteFile(path, c.bytes);
    SettingsStore store(path);
    try {
      store.GetSetting("raruvo", "vorschlag", "Anzahl");
      ADD_FAILURE() << "read a malformed file";
    } catch (const SettingsError& e) {
      EXPECT_EQ(e.line(), c.line);
      EXPECT_THAT(e.what(), ::testing::HasSubstr(path + ": line " + std::to_string(c.line) + ": "));
    }
    EXPECT_THROW(store.SaveSetting("Kelbrun", "Datenbank", "Verzeichnis", "C:\\App\\db\\einbau.dat"), SettingsError);
    EXPECT_THROW(store.Modify([](RegistryFile&) { return true; }), SettingsError);
    EXPECT_EQ(ReadFile(path), c.bytes);
    EXPECT_THAT(dir.Entries(), ::testing::UnorderedElementsAre("settings.reg", "settings.reg.lock"));
  }
}

TEST(SettingsStoreTest, FailedWriteLeavesTheOldFileWhole) {
  // A file size limit makes the temporary file impossible to write, as a full disk would.
  TempDir dir;
  const std::string path = dir.File("settings.reg");
  const std::string old = kHeader500 + kSuggestions;
  WriteFile(path, old);
  const int code = testing::RunInChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64, 64};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    SettingsStore store(path);
    try {
      store.SaveSetting("Kelbrun", "Datenbank", "Verzeichnis", "C:\\App\\db\\einbau.dat");
    } catch (const SettingsError& e) {
      return std::strstr(e.what(), "the store is unchanged") != nullptr ? 0 : 11;
    }
    return 12;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFile(path), old);
  EXPECT_THAT(dir.Entries(), ::testing::UnorderedElementsAre("settings.reg", "settings.reg.lock"))
      << "no temporary file is left behind";
  EXPECT_EQ(SettingsStore(path).GetSetting("raruvo", "vorschlag", "Anzahl"), "2");
}

TEST(SettingsStoreTest, ReadOnlyDirectoryLeavesTheOldFileWhole) {
  TempDir dir;
  // Root writes into read-only directories: the check runs as an ordinary user in a child, in a
  // directory of its own.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string work = dir.File("work");
  const std::string path = work + "/settings.reg";
  const std::string old = kHeader500 + kSuggestions;
  const int code = dbimport::testing::RunAsOrdinaryUser([&] {
    if (::mkdir(work.c_str(), 0755) != 0) return 1;
    WriteFile(path, old);
    SettingsStore(path).GetSetting("raruvo", "vorschlag", "Anzahl");
    WriteFile(work + "/settings.reg.lock", "");
    if (::chmod(work.c_str(), 0555) != 0) return 2;
    int result = 3;
    try {
      SettingsStore(path).SaveSetting("Kelbrun", "Datenbank", "Verzeichnis", "x");
    } catch (const SettingsError&) {
      result = 0;
    }
    ::chmod(work.c_str(), 0755);
    return result;
  });
  EXPECT_EQ(code, 0) << "1, 2: set-up failed; 3: the write into a read-only directory did not fail";
  EXPECT_EQ(ReadFile(path), old);
}

TEST(SettingsStoreTest, WriteReplacesTheFileKeepsItsModeAndFollowsALink) {
  TempDir dir;
  const std::string real = dir.File("echt/settings.reg");
  const std::string link = dir.File("settings.reg");
  SettingsStore(real).SaveSetting("a", "b", "c", "1");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  struct stat before {};
  ASSERT_EQ(::stat(real.c_str(), &before), 0);

  SettingsStore(link).SaveSetting("a", "b", "c", "1");  // the same value: nothing to write
  struct stat same {};
  ASSERT_EQ(::stat(real.c_str(), &same), 0);
  EXPECT_EQ(same.st_ino, before.st_ino);

  SettingsStore(link).SaveSetting("a", "b", "c", "2");
  struct stat after {};
  ASSERT_EQ(::lstat(link.c_str(), &after), 0);
  EXPECT_TRUE(S_ISLNK(after.st_mode)) << "the link stays a link";
  ASSERT_EQ(::stat(real.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced by rename, not written in place";
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(SettingsStore(real).GetSetting("a", "b", "c"), "2");
}

TEST(SettingsStoreTest, ConcurrentWritersLoseNoChange) {
  TempDir dir;
  const std::string path = dir.File("cfg/settings.reg");
  constexpr int kWriters = 4;
  constexpr int kWrites = 12;
  std::vector<std::unique_ptr<testing::ChildProcess>> writers;
  writers.reserve(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(std::make_unique<testing::ChildProcess>([&path, w] {
      SettingsStore store(path);
      for (int i = 0; i < kWrites; ++i) {
        store.SaveSetting("app", "gemeinsam", "w" + std::to_string(w) + "_" + std::to_string(i), std::to_string(i));
      }
      return 0;
    }));
  }
  for (auto& writer : writers) EXPECT_EQ(writer->Ready(), 0);
  // The last one first: every child holds the pipes of those forked before it.
  while (!writers.empty()) writers.pop_back();
  const SettingsStore store(path);
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kWrites; ++i) {
      const std::string key = "w" + std::to_string(w) + "_" + std::to_string(i);
      EXPECT_EQ(store.GetSetting("app", "gemeinsam", key), std::to_string(i)) << key;
    }
  }
}

TEST(SettingsStoreTest, WriterWaitsForTheLockHolder) {
  TempDir dir;
  const std::string path = dir.File("settings.reg");
  SettingsStore(path).SaveSetting("app", "s", "k", "alt");
  const int fd = ::open((path + ".lock").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  testing::ChildProcess writer([&path, fd] {
    ::close(fd);
    SettingsStore(path).SaveSetting("app", "s", "k", "neu");
    return 0;
  });
  ::usleep(150 * 1000);
  EXPECT_EQ(SettingsStore(path).GetSetting("app", "s", "k"), "alt") << "written while the lock was held";
  ::close(fd);
  EXPECT_EQ(writer.Ready(), 0);
  writer.Release();
  EXPECT_EQ(SettingsStore(path).GetSetting("app", "s", "k"), "neu");
}

TEST(SettingsStoreTest, RefusesNamesThatCannotBeKeysAndTextsTheFileCannotHold) {
  TempDir dir;
  SettingsStore store(dir.File("settings.reg"));
  EXPECT_THROW(store.GetSetting("", "s", "k"), SettingsError);
  EXPECT_THROW(store.GetSetting("a", "", "k"), SettingsError);
  EXPECT_THROW(store.GetSetting("a", "s", ""), SettingsError);
  EXPECT_THROW(store.SaveSetting("a\\b", "s", "k", "v"), SettingsError);
  EXPECT_THROW(store.SaveSetting("a", "s\\t", "k", "v"), SettingsError);
  EXPECT_THROW(store.SaveSetting("a", "s", "k", "zwei\r\nZeilen"), SettingsError);
  EXPECT_THAT(dir.Entries(), ::testing::Not(::testing::Contains("settings.reg")));

  const std::string regedit4 = dir.File("alt.reg");
  const std::string old = Cp1252("REGEDIT4\r\n" + kSuggestions);
  WriteFile(regedit4, old);
  EXPECT_THROW(SettingsStore(regedit4).SaveSetting("a", "s", "k", "Łódź"), SettingsError);
  EXPECT_EQ(ReadFile(regedit4), old);
}

TEST(SettingsStoreTest, DefaultPathFollowsXdgConfigHome) {
  const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* saved_home = std::getenv("HOME");
  const std::optional<std::string> xdg = saved_xdg ? std::optional<std::string>(saved_xdg) : std::nullopt;
  const std::optional<std::string> home = saved_home ? std::optional<std::string>(saved_home) : std::nullopt;
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* expected;
  };
  const Case kCases[] = {
      {"/etc/xdg-test", "/etc/xdg-test/dbimport/settings.reg"},
      {nullptr, "/home/anna/.config/dbimport/settings.reg"},
      {"", "/home/anna/.config/dbimport/settings.reg"},
      {"relativ/pfad", "/home/anna/.config/dbimport/settings.reg"},
  };
  ::setenv("HOME", "/home/anna", 1);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
    if (c.xdg) {
      ::setenv("XDG_CONFIG_HOME", c.xdg, 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(DefaultSettingsPath(), c.expected);
  }
  if (xdg)
    ::setenv("XDG_CONFIG_HOME", xdg->c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
  if (home)
    ::setenv("HOME", home->c_str(), 1);
  else
    ::unsetenv("HOME");
}

}  // namespace
}  // namespace dbimport
