// The general registry routines and the removal of the old generation's settings key.
#include "settings/reg_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "settings/registry_file.h"
#include "settings/registry_layer.h"
#include "settings/registry_modify.h"

namespace dbimport {
namespace {

// Runs the registry routines on a hive parsed from text in memory, then checks the trace of
// registry calls and the keys that are left. The root key, the current-user hive and the trace
// target are global state, which the fixture resets around each test. DeleteKeyTree works only
// after a hive is bound and a root key set; RemoveLegacySettings does both itself and puts the
// earlier binding back. Traced results are Windows error codes: 0 is success, 2 not found, 5
// access denied, 234 more data, 259 no more items.
const std::string kPrograms = "Software\\VB and VBA Program Settings";
const std::string kLegacy = kPrograms + "\\raruvo";
// 254 characters and the closing NUL just fill the name buffer; 255 are one too many. The
// different letters tell the two names apart in a failure's text.
const std::string kLong254(254, 'm');
const std::string kLong255(255, 'l');

// A store file with the keys of the new application and the given keys below the legacy key
// ("" is the legacy key itself); every key gets a value.
std::string StoreWith(const std::vector<std::string>& legacy_keys) {
  std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n\r\n"
      "[HKEY_CURRENT_USER\\" +
      kPrograms +
      "]\r\n\r\n"
      "[HKEY_CURRENT_USER\\" +
      kPrograms +
      "\\Kelbrun]\r\n\r\n"
      "[HKEY_CURRENT_USER\\" +
      kPrograms +
      "\\Kelbrun\\Datenbank]\r\n"
      "\"Verzeichnis\"=\"C:\\\\App\\\\db\\\\einbau.dat\"\r\n\r\n";
  // An empty list leaves the legacy key out altogether, while {""} gives it values but no subkeys.
  // "vorschlag" becomes ...\raruvo\vorschlag, and "" adds no backslash.
  for (const std::string& key : legacy_keys) {
    text += "[HKEY_CURRENT_USER\\" + kLegacy + (key.empty() ? "" : "\\" + key) +
            "]\r\n\"Anzahl\"=\"1\"\r\n"
            "\"Farbe\"=dword:00000001\r\n\r\n";
  }
  return text;
}

// The entries of the trace that begin with `function`.
std::vector<std::string> Calls(const std::vector<std::string>& trace, const std::string& function) {
  std::vector<std::string> out;
  // The blank after the name makes this a match of the whole function name: "RegOpenKey" would not
  // pick up "RegOpenKeyExA". The order of the calls is kept.
  std::copy_if(trace.begin(), trace.end(), std::back_inserter(out),
               [&](const std::string& s) { return s.rfind(function + " ", 0) == 0; });
  return out;
}

// Tests reach the hive as a fixture member, so its address stays the same when Write replaces its
// content and a binding made earlier remains usable.
class RegApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegAPI::ResetRootKey();
    SetRegistryTrace(&trace_);
  }
  void TearDown() override {
    // The trace and the hive are members of the fixture, so the global pointers to them have to go
    // before the fixture is destroyed.
    SetRegistryTrace(nullptr);
    SetCurrentUserHive(nullptr);
    RegAPI::ResetRootKey();
    // Checked after every test, so a handle left open is charged to the test that opened it.
    EXPECT_EQ(OpenRegistryHandleCount(), 0u) << "a handle stayed open";
  }
  void Write(const std::vector<std::string>& legacy_keys) { hive_ = RegistryFile::Parse(StoreWith(legacy_keys)); }
  const RegistryFile& Now() const { return hive_; }
  std::string Bytes() const { return hive_.Serialize(); }

  RegistryFile hive_;
  std::vector<std::string> trace_;
};

TEST_F(RegApiTest, SetRootKeyTakesOnlyThePredefinedRootKeys) {
  struct Case {
    std::int32_t value;
    bool taken;
  };
  // The values are signed, so the root keys are negative numbers, with 0x80000000 the lowest. -1
  // is 0xFFFFFFFF and lies above the range, which a mere test for a negative number would let
  // through.
  const Case kCases[] = {
      {static_cast<std::int32_t>(0x80000000u), true},  // HKEY_CLASSES_ROOT
      {static_cast<std::int32_t>(0x80000001u), true},
      {static_cast<std::int32_t>(0x80000006u), true},   // HKEY_DYN_DATA
      {static_cast<std::int32_t>(0x80000007u), false},  // just above the last root key
      {0, false},
      {1, false},
      {INT32_MAX, false},
      {-1, false},
      {static_cast<std::int32_t>(0x7FFFFFFFu), false},
  };
  // Starting from 0 and from a valid key shows that a refused value leaves the earlier key in
  // place and does not clear it.
  for (const std::int32_t start : {0, static_cast<std::int32_t>(0x80000002u)}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::to_string(start) + " then " + std::to_string(c.value));
      // Needed because a refused value changes nothing: without it, the start value 0 would leave
      // the key of the round before.
      RegAPI::ResetRootKey();
      RegAPI::SetRootKey(start);
      EXPECT_EQ(RegAPI::RootKey(), start);
      RegAPI::SetRootKey(c.value);
      EXPECT_EQ(RegAPI::RootKey(), c.taken ? c.value : start);
    }
  }
}

TEST_F(RegApiTest, WithoutRootKeyNothingIsTouched) {
  Write({"", "vorschlag"});
  const std::string before = Bytes();
  // The hive is bound and holds the keys, so the missing root key is the only thing that can stop
  // the deletion.
  SetCurrentUserHive(&hive_);
  // Both values are refused, so the root key stays at the 0 it got in SetUp.
  RegAPI::SetRootKey(0);
  RegAPI::SetRootKey(static_cast<std::int32_t>(0x80000007u));
  ASSERT_EQ(RegAPI::RootKey(), 0);
  for (const std::string& path : {kLegacy, kLegacy + "\\vorschlag", std::string("Software"), std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(RegAPI::DeleteKeyTree(path), RegAPI::kFalse);
  }
  EXPECT_THAT(trace_, ::testing::IsEmpty()) << "no registry call without a root key";
  EXPECT_EQ(Bytes(), before);
}

TEST_F(RegApiTest, IsValidKeyNeedsBothPathsAndARootKey) {
  struct Case {
    const char* path1;
    const char* path2;
    bool root_set;
    std::int16_t result;
  };
  // The same path twice is accepted: the two are tested for being non-empty, not for being
  // different.
  const Case kCases[] = {
      {"a", "b", true, RegAPI::kTrue}, {"a", "a", true, RegAPI::kTrue}, {"", "b", true, RegAPI::kFalse},
      {"a", "", true, RegAPI::kFalse}, {"", "", true, RegAPI::kFalse},  {"a", "b", false, RegAPI::kFalse},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.path1) + "|" + c.path2 + (c.root_set ? " root" : " no root"));
    RegAPI::ResetRootKey();
    if (c.root_set) RegAPI::SetRootKey(kHkeyCurrentUser);
    EXPECT_EQ(RegAPI::IsValidKey(c.path1, c.path2), c.result);
  }
  // True is -1, as in Visual Basic, so results have to be compared with kTrue and not with 1.
  EXPECT_EQ(RegAPI::kTrue, -1);
}

TEST_F(RegApiTest, TrimKeyNameCutsAtTheFirstNul) {
  struct Case {
    std::string in;
    std::string out;
  };
  // With a NUL in the text, everything from the first one on goes and blanks before it stay: "ab
  // \0" gives "ab ". Without a NUL the blanks at the end go, so "abc   " gives "abc". The explicit
  // lengths are needed to get NULs into the strings.
  const Case kCases[] = {
      {"abc", "abc"},
      {"abc   ", "abc"},
      {std::string("abc\0", 4) + std::string(251, ' '), "abc"},
      {std::string("ab \0", 4), "ab "},  // blanks inside the name stay
      {std::string("a\0b\0", 4), "a"},
      {std::string("\0", 1), ""},
      {std::string(255, ' '), ""},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in.size());
    EXPECT_EQ(RegAPI::TrimKeyName(c.in), c.out);
  }
}

TEST_F(RegApiTest, OpenKeyGivesAHandleOrZero) {
  Write({""});
  SetCurrentUserHive(&hive_);
  // 0 stands for every failed open, whether the root key or the key itself is missing.
  EXPECT_EQ(RegAPI::OpenKey(kLegacy, kKeyEnumerateSubKeys), 0) << "no root key yet";
  RegAPI::SetRootKey(kHkeyCurrentUser);
  EXPECT_EQ(RegAPI::OpenKey(kLegacy + "\\fehlt", kKeyEnumerateSubKeys), 0);
  // The path is found although its case differs from the store's.
  const std::int32_t handle = RegAPI::OpenKey("SOFTWARE\\vb and vba program settings\\RARUVO", kKeyEnumerateSubKeys);
  EXPECT_NE(handle, 0);
  EXPECT_EQ(RegCloseKey(handle), kErrorSuccess);
}

TEST_F(RegApiTest, RemoveLegacySettingsWithoutTheKeyChangesNothing) {
  Write({});
  const std::string before = Bytes();
  RemoveLegacySettings(hive_);
  // The failed open ends the work: no enumeration, no deletion, and no handle to close.
  EXPECT_THAT(trace_, ::testing::ElementsAre("RegOpenKeyExA " + kLegacy + " = 2"));
  EXPECT_EQ(Bytes(), before);
  // The root key, unlike the hive binding, stays set after the call.
  EXPECT_EQ(RegAPI::RootKey(), kHkeyCurrentUser);
  EXPECT_EQ(Now().changes(), 0u);
}

TEST_F(RegApiTest, RemoveLegacySettingsDeletesAKeyWithValuesOnly) {
  Write({""});
  RemoveLegacySettings(hive_);
  // The key is closed before it is deleted, and the deletion comes only after the enumeration has
  // found no subkey left.
  EXPECT_THAT(trace_, ::testing::ElementsAre("RegOpenKeyExA " + kLegacy + " = 0", "RegEnumKeyA " + kLegacy + " 0 = 259",
                                             "RegCloseKey " + kLegacy + " = 0", "RegDeleteKeyA " + kLegacy + " = 0"));
  const RegistryFile file = Now();
  EXPECT_FALSE(file.HasKey(kLegacy));
  EXPECT_THAT(file.SubKeys(kPrograms), ::testing::ElementsAre("Kelbrun"));
  EXPECT_EQ(file.StringValue(kPrograms + "\\Kelbrun\\Datenbank", "Verzeichnis"), "C:\\App\\db\\einbau.dat");
}

TEST_F(RegApiTest, RemoveLegacySettingsGoesDepthFirstAndLeavesTheParent) {
  Write({"", "vorschlag", "vorschlag\\alt", "vorschlag\\neu", "fenster", "fenster\\x"});
  RemoveLegacySettings(hive_);
  // A key can be deleted only once its subkeys are gone, so each one follows its children: both
  // keys below "vorschlag" go before it, and the legacy key goes last.
  EXPECT_THAT(
      Calls(trace_, "RegDeleteKeyA"),
      ::testing::ElementsAre(
          "RegDeleteKeyA " + kLegacy + "\\vorschlag\\alt = 0", "RegDeleteKeyA " + kLegacy + "\\vorschlag\\neu = 0",
          "RegDeleteKeyA " + kLegacy + "\\vorschlag = 0", "RegDeleteKeyA " + kLegacy + "\\fenster\\x = 0",
          "RegDeleteKeyA " + kLegacy + "\\fenster = 0", "RegDeleteKeyA " + kLegacy + " = 0"));
  // Deleting a subkey moves the next one up to index 0. Once "vorschlag" is gone, "fenster" stands
  // there; a rising index would skip it.
  for (const std::string& call : Calls(trace_, "RegEnumKeyA")) {
    EXPECT_THAT(call, ::testing::MatchesRegex(".* 0 = .*")) << "always index 0";
  }
  // No open fails in this tree, so the two counts have to match.
  EXPECT_EQ(Calls(trace_, "RegOpenKeyExA").size(), Calls(trace_, "RegCloseKey").size());
  const RegistryFile file = Now();
  EXPECT_FALSE(file.HasKey(kLegacy));
  EXPECT_TRUE(file.HasKey(kPrograms));
  EXPECT_THAT(file.SubKeys(kPrograms), ::testing::ElementsAre("Kelbrun"));
  EXPECT_THAT(Bytes(), ::testing::Not(::testing::HasSubstr("raruvo")));
  EXPECT_EQ(RegAPI::RootKey(), kHkeyCurrentUser);
}

TEST_F(RegApiTest, NamesOfDifferentLengthsAreReadWholeInAnyOrder) {
  std::vector<std::string> names = {"x", "mittellanger Name", kLong254};
  // next_permutation reaches all 6 orders only when it starts from the sorted one.
  std::sort(names.begin(), names.end());
  do {
    SCOPED_TRACE(names[0].substr(0, 10) + "," + names[1].substr(0, 10) + "," + names[2].substr(0, 10));
    // The trace grows across rounds, and the calls of the order before would spoil the comparison.
    trace_.clear();
    std::vector<std::string> keys = {""};
    keys.insert(keys.end(), names.begin(), names.end());
    Write(keys);
    RemoveLegacySettings(hive_);
    std::vector<std::string> expected;
    expected.reserve(names.size());
    // The names have to appear exactly: when "x" follows the 254-character name, remains of the
    // longer one in the buffer would show up here.
    for (const auto& name : names) expected.push_back("RegEnumKeyA " + kLegacy + " 0 = 0 " + name);
    expected.push_back("RegEnumKeyA " + kLegacy + " 0 = 259");
    std::vector<std::string> enums;
    for (const auto& call : Calls(trace_, "RegEnumKeyA")) {
      // The blank after the path leaves out enumerations of the subkeys, whose paths go on with a
      // backslash.
      if (call.rfind("RegEnumKeyA " + kLegacy + " ", 0) == 0) enums.push_back(call);
    }
    EXPECT_EQ(enums, expected);
    EXPECT_FALSE(Now().HasKey(kLegacy));
  } while (std::next_permutation(names.begin(), names.end()));
}

TEST_F(RegApiTest, A255CharacterNameEndsTheEnumerationAndTheParentStays) {
  Write({"", "kurz", kLong255, "danach"});
  SetCurrentUserHive(&hive_);
  RegAPI::SetRootKey(kHkeyCurrentUser);
  EXPECT_EQ(RegAPI::DeleteKeyTree(kLegacy), RegAPI::kFalse);
  // The name that does not fit gives 234, which ends the loop just as 259 does. The deletion is
  // still tried and fails with 5, because subkeys remain.
  EXPECT_THAT(trace_, ::testing::ElementsAre(
                          "RegOpenKeyExA " + kLegacy + " = 0", "RegEnumKeyA " + kLegacy + " 0 = 0 kurz",
                          "RegOpenKeyExA " + kLegacy + "\\kurz = 0", "RegEnumKeyA " + kLegacy + "\\kurz 0 = 259",
                          "RegCloseKey " + kLegacy + "\\kurz = 0", "RegDeleteKeyA " + kLegacy + "\\kurz = 0",
                          "RegEnumKeyA " + kLegacy + " 0 = 234", "RegCloseKey " + kLegacy + " = 0",
                          "RegDeleteKeyA " + kLegacy + " = 5"));
  // "kurz" went before the failure and is not brought back; "danach" was never reached.
  EXPECT_THAT(Now().SubKeys(kLegacy), ::testing::ElementsAre(kLong255, "danach"));
}

TEST_F(RegApiTest, AFailureBelowTravelsUpAndStopsTheSiblings) {
  Write({"", "vorschlag", "vorschlag\\" + kLong255, "zzz"});
  SetCurrentUserHive(&hive_);
  RegAPI::SetRootKey(kHkeyCurrentUser);
  EXPECT_EQ(RegAPI::DeleteKeyTree(kLegacy), RegAPI::kFalse);
  // The failure below ends the loop at each level, but the key itself is still tried, so both
  // deletions are traced with 5.
  EXPECT_THAT(Calls(trace_, "RegDeleteKeyA"), ::testing::ElementsAre("RegDeleteKeyA " + kLegacy + "\\vorschlag = 5",
                                                                     "RegDeleteKeyA " + kLegacy + " = 5"));
  EXPECT_THAT(Calls(trace_, "RegOpenKeyExA"), ::testing::ElementsAre("RegOpenKeyExA " + kLegacy + " = 0",
                                                                     "RegOpenKeyExA " + kLegacy + "\\vorschlag = 0"))
      << "the sibling after the failed subkey is not tried";
  // Not one deletion succeeded, so the store is still the text it was parsed from.
  EXPECT_EQ(Bytes(), StoreWith({"", "vorschlag", "vorschlag\\" + kLong255, "zzz"}));
}

TEST_F(RegApiTest, NameBuffersCountCodePage1252Characters) {
  struct Case {
    std::string name;
    bool removed;  // with the legacy key
  };
  // More bytes than the buffer holds but fewer characters, so a count of UTF-8 bytes would wrongly
  // refuse this name.
  std::string u130;
  for (int i = 0; i < 130; ++i) u130 += "ü";  // 260 bytes of UTF-8, 130 characters
  std::string u254;
  for (int i = 0; i < 254; ++i) u254 += "ä";
  const Case kCases[] = {
      {u130, true},        {u254, true},     // 254 characters and the NUL fill the buffer exactly
      {u254 + "ä", false},                   // 255 do not fit
      {"Größe €", true},   {"Łódź", false},  // given as "?ódz?" by the ANSI call, which then finds no such key
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name.substr(0, 12));
    Write({"", c.name});
    // Shows in each round that RemoveLegacySettings sets the root key itself.
    RegAPI::ResetRootKey();
    RemoveLegacySettings(hive_);
    EXPECT_EQ(Now().HasKey(kLegacy), !c.removed);
    if (!c.removed) {
      EXPECT_THAT(Now().SubKeys(kLegacy), ::testing::ElementsAre(c.name)) << "the name is kept whole";
    }
  }
}

TEST_F(RegApiTest, RemoveLegacySettingsRestoresTheBinding) {
  Write({"", "vorschlag"});
  // The other hive has the legacy key too, so a deletion in the wrong hive would be noticed.
  RegistryFile other = RegistryFile::Parse(StoreWith({""}));
  SetCurrentUserHive(&other);
  RemoveLegacySettings(hive_);
  EXPECT_FALSE(Now().HasKey(kLegacy));
  EXPECT_TRUE(other.HasKey(kLegacy)) << "the other hive is not touched";
  // The call returns the binding it replaces, and it also unbinds `other` before that local goes
  // out of scope.
  EXPECT_EQ(SetCurrentUserHive(nullptr), &other) << "the earlier binding is back";
}

}  // namespace
}  // namespace dbimport
