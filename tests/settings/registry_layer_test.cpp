// The registry functions over the store: the status codes the legacy removal relies on.
#include "settings/registry_layer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "settings/registry_file.h"
#include "settings/settings_store.h"
#include "test_files.h"

namespace dbimport {
namespace {

using testing_files::ReadBytes;
using testing_files::TempDir;
using testing_files::WriteBytes;

const std::string kLong255(255, 'L');
const std::string kLong254(254, 'M');

class RegistryLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBytes(path_, "Windows Registry Editor Version 5.00\r\n\r\n"
                      "[HKEY_CURRENT_USER\\Software]\r\n\r\n"
                      "[HKEY_CURRENT_USER\\Software\\A]\r\n\"wert\"=\"1\"\r\n\r\n"
                      "[HKEY_CURRENT_USER\\Software\\A\\zwei]\r\n\r\n"
                      "[HKEY_CURRENT_USER\\Software\\A\\eins]\r\n\r\n"
                      "[HKEY_CURRENT_USER\\Software\\A\\" + kLong254 + "]\r\n\r\n"
                      "[HKEY_CURRENT_USER\\Software\\A\\" + kLong255 + "]\r\n\r\n"
                      "[HKEY_LOCAL_MACHINE\\Software\\A]\r\n\r\n");
    SetCurrentUserStore(&store_);
  }
  void TearDown() override {
    SetCurrentUserStore(nullptr);
    EXPECT_EQ(OpenRegistryHandleCount(), 0u) << "a handle stayed open";
  }

  RegKey Open(const std::string& path, std::uint32_t access = kKeyEnumerateSubKeys) {
    RegKey key = 0;
    EXPECT_EQ(RegOpenKeyExA(kHkeyCurrentUser, path, 0, access, &key), kErrorSuccess) << path;
    return key;
  }

  TempDir dir_;
  std::string path_ = dir_.File("settings.reg");
  SettingsStore store_{path_};
};

TEST_F(RegistryLayerTest, OpenFindsKeysWithoutRegardToCase) {
  struct Case {
    RegKey root;
    std::string path;
    RegStatus status;
  };
  const Case kCases[] = {
      {kHkeyCurrentUser, "Software\\A", kErrorSuccess},
      {kHkeyCurrentUser, "SOFTWARE\\a\\EINS", kErrorSuccess},
      {kHkeyCurrentUser, "", kErrorSuccess},
      {kHkeyCurrentUser, "Software\\A\\" + kLong255, kErrorSuccess},
      {kHkeyCurrentUser, "Software\\B", kErrorFileNotFound},
      {kHkeyCurrentUser, "\\Software", kErrorFileNotFound},
      {kHkeyCurrentUser, "Software\\", kErrorFileNotFound},
      {kHkeyLocalMachine, "Software\\A", kErrorFileNotFound},  // the other roots are empty hives
      {kHkeyClassesRoot, "", kErrorSuccess},
      {kHkeyDynData, "Software", kErrorFileNotFound},
      {static_cast<RegKey>(0x80000007u), "Software", kErrorInvalidHandle},
      {0, "Software", kErrorInvalidHandle},
      {12345, "Software", kErrorInvalidHandle},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.root) + " " + c.path.substr(0, 30));
    RegKey key = 0;
    EXPECT_EQ(RegOpenKeyExA(c.root, c.path, 0, kKeyEnumerateSubKeys, &key), c.status);
    if (c.status == kErrorSuccess) {
      EXPECT_GT(key, 0);
      EXPECT_EQ(RegCloseKey(key), kErrorSuccess);
    } else {
      EXPECT_EQ(key, 0) << "no handle on failure";
    }
  }
  EXPECT_EQ(RegOpenKeyExA(kHkeyCurrentUser, "Software", 0, 8, nullptr), kErrorInvalidParameter);
}

TEST_F(RegistryLayerTest, EnumeratesInFileOrderAndRefusesNamesThatDoNotFit) {
  const RegKey key = Open("software\\a");
  struct Case {
    std::uint32_t index;
    std::uint32_t size;
    RegStatus status;
    std::string name;  // the buffer afterwards, up to its NUL
  };
  const Case kCases[] = {
      {0, 255, kErrorSuccess, "zwei"},
      {1, 255, kErrorSuccess, "eins"},
      {2, 255, kErrorSuccess, kLong254},  // 254 characters and the NUL fill the buffer exactly
      {3, 255, kErrorMoreData, "unberührt"},
      {3, 256, kErrorSuccess, kLong255},
      {1, 5, kErrorSuccess, "eins"},
      {1, 4, kErrorMoreData, "unberührt"},
      {4, 255, kErrorNoMoreItems, "unberührt"},
      {400, 255, kErrorNoMoreItems, "unberührt"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.index) + "/" + std::to_string(c.size));
    std::string buffer(300, 'x');
    std::memcpy(buffer.data(), "unberührt", sizeof "unberührt");
    EXPECT_EQ(RegEnumKeyA(key, c.index, buffer.data(), c.size), c.status);
    EXPECT_EQ(std::string(buffer.c_str()), c.name);
  }
  EXPECT_EQ(RegCloseKey(key), kErrorSuccess);
  EXPECT_EQ(RegCloseKey(key), kErrorInvalidHandle) << "closed twice";
  EXPECT_EQ(RegEnumKeyA(key, 0, std::string(255, ' ').data(), 255), kErrorInvalidHandle);

  char name[255];
  EXPECT_EQ(RegEnumKeyA(kHkeyCurrentUser, 0, name, sizeof name), kErrorSuccess);
  EXPECT_STREQ(name, "Software");
  EXPECT_EQ(RegEnumKeyA(kHkeyLocalMachine, 0, name, sizeof name), kErrorNoMoreItems);
  const RegKey no_right = Open("Software\\A", 0x0001);
  EXPECT_EQ(RegEnumKeyA(no_right, 0, name, sizeof name), kErrorAccessDenied);
  EXPECT_EQ(RegCloseKey(no_right), kErrorSuccess);
}

TEST_F(RegistryLayerTest, DeletesOnlyKeysWithoutSubkeys) {
  struct Case {
    RegKey root;
    std::string path;
    RegStatus status;
  };
  const Case kCases[] = {
      {kHkeyCurrentUser, "Software\\A", kErrorAccessDenied},  // still has subkeys
      {kHkeyCurrentUser, "Software\\A\\drei", kErrorFileNotFound},
      {kHkeyCurrentUser, "", kErrorAccessDenied},
      {kHkeyLocalMachine, "Software\\A", kErrorFileNotFound},
      {77, "Software\\A", kErrorInvalidHandle},
      {kHkeyCurrentUser, "software\\a\\ZWEI", kErrorSuccess},
      {kHkeyCurrentUser, "Software\\A\\zwei", kErrorFileNotFound},  // already gone
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const std::string before = ReadBytes(path_);
    EXPECT_EQ(RegDeleteKeyA(c.root, c.path), c.status);
    if (c.status != kErrorSuccess) {
      EXPECT_EQ(ReadBytes(path_), before) << "a refused deletion writes nothing";
    }
  }
  const RegistryFile file = store_.Read();
  EXPECT_THAT(file.SubKeys("Software\\A"), ::testing::ElementsAre("eins", kLong254, kLong255));
  EXPECT_EQ(file.StringValue("Software\\A", "wert"), "1");
  EXPECT_THAT(ReadBytes(path_), ::testing::Not(::testing::HasSubstr("zwei")));
}

TEST_F(RegistryLayerTest, DeleteRelativeToAHandleAndAHandleOfADeletedKey) {
  const RegKey a = Open("Software\\A");
  EXPECT_EQ(RegDeleteKeyA(a, "eins"), kErrorSuccess);
  RegKey eins = 0;
  EXPECT_EQ(RegOpenKeyExA(a, "eins", 0, 8, &eins), kErrorFileNotFound);
  RegKey zwei = 0;
  ASSERT_EQ(RegOpenKeyExA(a, "zwei", 0, 8, &zwei), kErrorSuccess);
  EXPECT_EQ(RegDeleteKeyA(zwei, ""), kErrorSuccess);  // the handle's own key
  char name[255];
  EXPECT_EQ(RegEnumKeyA(zwei, 0, name, sizeof name), kErrorKeyDeleted);
  EXPECT_EQ(RegCloseKey(zwei), kErrorSuccess);
  EXPECT_EQ(RegCloseKey(a), kErrorSuccess);
  EXPECT_THAT(store_.Read().SubKeys("Software\\A"), ::testing::ElementsAre(kLong254, kLong255));
}

TEST_F(RegistryLayerTest, UnboundOrDamagedStoreGivesFailureCodes) {
  SetCurrentUserStore(nullptr);
  RegKey key = 0;
  EXPECT_EQ(RegOpenKeyExA(kHkeyCurrentUser, "Software", 0, 8, &key), kErrorFileNotFound);
  EXPECT_EQ(RegDeleteKeyA(kHkeyCurrentUser, "Software\\A\\eins"), kErrorFileNotFound);

  const RegKey open_before = [this] {
    SetCurrentUserStore(&store_);
    return Open("Software\\A");
  }();
  const std::string damaged = "Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\Software\r\n";
  WriteBytes(path_, damaged);
  EXPECT_EQ(RegOpenKeyExA(kHkeyCurrentUser, "Software", 0, 8, &key), kErrorBadDb);
  char name[255];
  EXPECT_EQ(RegEnumKeyA(open_before, 0, name, sizeof name), kErrorBadDb);
  EXPECT_EQ(RegDeleteKeyA(kHkeyCurrentUser, "Software\\A\\eins"), kErrorBadDb);
  EXPECT_EQ(RegCloseKey(open_before), kErrorSuccess);
  EXPECT_EQ(ReadBytes(path_), damaged);
}

TEST_F(RegistryLayerTest, TraceRecordsEachCallWithItsResult) {
  std::vector<std::string> trace;
  SetRegistryTrace(&trace);
  const RegKey key = Open("Software\\A");
  char name[255];
  RegEnumKeyA(key, 0, name, sizeof name);
  RegEnumKeyA(key, 3, name, sizeof name);
  RegCloseKey(key);
  RegDeleteKeyA(kHkeyCurrentUser, "Software\\A");
  SetRegistryTrace(nullptr);
  EXPECT_THAT(trace, ::testing::ElementsAre("RegOpenKeyExA Software\\A = 0", "RegEnumKeyA Software\\A 0 = 0 zwei",
                                          "RegEnumKeyA Software\\A 3 = 234", "RegCloseKey Software\\A = 0",
                                          "RegDeleteKeyA Software\\A = 5"));
}

}  // namespace
}  // namespace dbimport
