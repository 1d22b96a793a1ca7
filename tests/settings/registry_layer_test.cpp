// The registry functions over a hive in memory: the status codes the legacy removal relies on.
#include "settings/registry_layer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "settings/registry_file.h"

namespace dbimport {
namespace {

// With the closing NUL these names need 256 and 255 bytes, one too many for a buffer of 255 and
// exactly enough.
const std::string kLong255(255, 'L');
const std::string kLong254(254, 'M');

// Binds a fresh hive to the registry functions for each test. The binding is global and not part
// of the fixture, so it has to be undone after each test, and every handle a test opens must be
// closed by that test.
class RegistryLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hive_ = RegistryFile::Parse(
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software]\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\A]\r\n\"wert\"=\"1\"\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\A\\zwei]\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\A\\eins]\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\A\\" +
        kLong254 +
        "]\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\A\\" +
        kLong255 +
        "]\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\A]\r\n\r\n");
    // Only the address is handed over: deletions through the functions show up in hive_, and a
    // test may assign a new file to hive_ without binding it again.
    SetCurrentUserHive(&hive_);
  }
  void TearDown() override {
    // The binding is released while hive_ still exists, so no pointer to a destroyed fixture is
    // left for the next test.
    SetCurrentUserHive(nullptr);
    EXPECT_EQ(OpenRegistryHandleCount(), 0u) << "a handle stayed open";
  }

  // The caller has to close the returned handle. If opening fails, the test is marked as failed
  // but goes on with the handle 0.
  RegKey Open(const std::string& path, std::uint32_t access = kKeyEnumerateSubKeys) {
    RegKey key = 0;
    EXPECT_EQ(RegOpenKeyExA(kHkeyCurrentUser, path, 0, access, &key), kErrorSuccess) << path;
    return key;
  }

  RegistryFile hive_;
};

TEST_F(RegistryLayerTest, OpenFindsKeysWithoutRegardToCase) {
  struct Case {
    RegKey root;
    std::string path;
    RegStatus status;
  };
  // A backslash at the start or end leaves an empty key name, which is not found. The last three
  // roots are neither known root keys nor open handles, which is a different error from a missing
  // key.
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
    // Starting from 0 lets the failure branch show that no handle was stored.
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
    // The size counts the closing NUL: "eins" fits into 5 but not into 4.
    std::uint32_t size;
    RegStatus status;
    std::string name;  // the buffer afterwards, up to its NUL
  };
  // The four subkeys have the indexes 0 to 3, so 4 is the first one past the end. A name that does
  // not fit is refused whole, not cut off, and a larger buffer then gets it at the same index.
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
    // The real buffer is larger than any size passed. The marker text, copied with its NUL, must
    // still be readable after each failed call.
    std::string buffer(300, 'x');
    std::memcpy(buffer.data(), "unberührt", sizeof "unberührt");
    EXPECT_EQ(RegEnumKeyA(key, c.index, buffer.data(), c.size), c.status);
    EXPECT_EQ(std::string(buffer.c_str()), c.name);
  }
  EXPECT_EQ(RegCloseKey(key), kErrorSuccess);
  EXPECT_EQ(RegCloseKey(key), kErrorInvalidHandle) << "closed twice";
  EXPECT_EQ(RegEnumKeyA(key, 0, std::string(255, ' ').data(), 255), kErrorInvalidHandle);

  char name[255];
  // A root key can be enumerated directly, without being opened first.
  EXPECT_EQ(RegEnumKeyA(kHkeyCurrentUser, 0, name, sizeof name), kErrorSuccess);
  EXPECT_STREQ(name, "Software");
  EXPECT_EQ(RegEnumKeyA(kHkeyLocalMachine, 0, name, sizeof name), kErrorNoMoreItems);
  // Opening with other rights succeeds; the missing right is noticed only when the handle is used
  // to enumerate.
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
  // The cases share one hive and depend on their order: the last one finds nothing because the one
  // before it deleted the key under another spelling.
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
    const std::string before = hive_.Serialize();
    EXPECT_EQ(RegDeleteKeyA(c.root, c.path), c.status);
    if (c.status != kErrorSuccess) {
      EXPECT_EQ(hive_.Serialize(), before) << "a refused deletion writes nothing";
    }
  }
  const RegistryFile& file = hive_;
  EXPECT_THAT(file.SubKeys("Software\\A"), ::testing::ElementsAre("eins", kLong254, kLong255));
  EXPECT_EQ(file.StringValue("Software\\A", "wert"), "1");
  EXPECT_THAT(hive_.Serialize(), ::testing::Not(::testing::HasSubstr("zwei")));
}

TEST_F(RegistryLayerTest, DeleteRelativeToAHandleAndAHandleOfADeletedKey) {
  const RegKey a = Open("Software\\A");
  EXPECT_EQ(RegDeleteKeyA(a, "eins"), kErrorSuccess);
  RegKey eins = 0;
  EXPECT_EQ(RegOpenKeyExA(a, "eins", 0, 8, &eins), kErrorFileNotFound);
  RegKey zwei = 0;
  // ASSERT stops the test here, since the steps below make sense only with a valid handle.
  ASSERT_EQ(RegOpenKeyExA(a, "zwei", 0, 8, &zwei), kErrorSuccess);
  // An empty path means the key of the handle itself. For the root key the same path is refused
  // with access denied.
  EXPECT_EQ(RegDeleteKeyA(zwei, ""), kErrorSuccess);  // the handle's own key
  char name[255];
  // The handle outlives its key: using it reports the deleted key, not an invalid handle, and it
  // still has to be closed.
  EXPECT_EQ(RegEnumKeyA(zwei, 0, name, sizeof name), kErrorKeyDeleted);
  EXPECT_EQ(RegCloseKey(zwei), kErrorSuccess);
  EXPECT_EQ(RegCloseKey(a), kErrorSuccess);
  EXPECT_THAT(hive_.SubKeys("Software\\A"), ::testing::ElementsAre(kLong254, kLong255));
}

TEST_F(RegistryLayerTest, UnboundHiveIsEmpty) {
  // Without a hive the root key itself stays valid, so the calls report missing keys and no items,
  // not an invalid handle.
  SetCurrentUserHive(nullptr);
  RegKey key = 0;
  EXPECT_EQ(RegOpenKeyExA(kHkeyCurrentUser, "Software", 0, 8, &key), kErrorFileNotFound);
  EXPECT_EQ(RegDeleteKeyA(kHkeyCurrentUser, "Software\\A\\eins"), kErrorFileNotFound);
  char name[255];
  EXPECT_EQ(RegEnumKeyA(kHkeyCurrentUser, 0, name, sizeof name), kErrorNoMoreItems);
}

TEST_F(RegistryLayerTest, TextsAreCodePage1252) {
  std::string u130;
  // In UTF-8 these are 260 bytes, in code page 1252 only 130. The name fits a buffer of 255 only
  // if its size is measured after the conversion.
  for (int i = 0; i < 130; ++i) u130 += "ü";
  hive_ = RegistryFile::Parse(
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Grüße\\" +
      u130 +
      "]\r\n\r\n"
      "[HKEY_CURRENT_USER\\Grüße\\Łódź]\r\n\r\n");
  // The literal is split because E is a hex digit and would otherwise be read as part of the
  // escape before it.
  const RegKey key = Open(
      "GR\xDC\xDF"
      "E");  // "GRÜßE" in code page 1252
  char name[255];
  ASSERT_EQ(RegEnumKeyA(key, 0, name, sizeof name), kErrorSuccess) << "130 characters fit 255";
  EXPECT_EQ(std::string(name), std::string(130, '\xFC'));
  ASSERT_EQ(RegEnumKeyA(key, 1, name, sizeof name), kErrorSuccess);
  // Of the four letters only ó and d exist in the code page; Ł and ź are replaced.
  EXPECT_EQ(std::string(name),
            "?\xF3"
            "d?")
      << "characters the code page lacks come as ?";
  EXPECT_EQ(RegEnumKeyA(key, 0, name, 130), kErrorMoreData);
  EXPECT_EQ(RegEnumKeyA(key, 0, name, 131), kErrorSuccess);
  EXPECT_EQ(RegCloseKey(key), kErrorSuccess);
  EXPECT_EQ(RegDeleteKeyA(kHkeyCurrentUser,
                          "Gr\xFC\xDF"
                          "e\\" +
                              std::string(130, '\xFC')),
            kErrorSuccess);
  // A name with replaced characters does not lead back to its key: the ? is taken literally, so
  // Łódź cannot be deleted this way and remains.
  EXPECT_EQ(RegDeleteKeyA(kHkeyCurrentUser,
                          "Gr\xFC\xDF"
                          "e\\?\xF3"
                          "d?"),
            kErrorFileNotFound);
  EXPECT_THAT(hive_.SubKeys("Grüße"), ::testing::ElementsAre("Łódź"));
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
  // The trace is switched off before the local vector it writes to goes out of scope.
  SetRegistryTrace(nullptr);
  // Each entry gives the function, the path, the index when enumerating, and the status; a name
  // follows only on success. Index 3 is the name of 255 characters, too long for the buffer, hence
  // 234, and 5 is the refusal to delete a key with subkeys.
  EXPECT_THAT(trace, ::testing::ElementsAre("RegOpenKeyExA Software\\A = 0", "RegEnumKeyA Software\\A 0 = 0 zwei",
                                            "RegEnumKeyA Software\\A 3 = 234", "RegCloseKey Software\\A = 0",
                                            "RegDeleteKeyA Software\\A = 5"));
}

}  // namespace
}  // namespace dbimport
