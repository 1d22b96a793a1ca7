// The lookup tables: the version, the three times of day and the old tub suggestions; whether the
// old settings are removed, and what the user is told.
#include <gtest/gtest.h>

#include "import_test_util.h"
#include "old_database.h"

namespace dbimport::testing {
namespace {

// The two outcomes are judged apart: a case can lose the old key and still fail (a gap in the
// middle), or keep it and still succeed (a count of 0).
struct SuggestionCase {
  const char* name;
  OldSuggestions settings;
  std::vector<std::string> want_rows;
  std::vector<int> want_boxes;  // trap boxes, by number, before the result
  bool want_removed;            // the old settings key is gone afterwards
  bool want_success;
};

TEST(Suggestions, FillTheTableAndDecideOnTheOldSettings) {
  // Read together, the cases pin two rules. One refused value makes the whole run fail, but the
  // removal follows the last value tried: with 1 and 3 present and 2 missing, 3 goes in last and
  // the key is removed, while with 2 missing at the end it stays. A count of 0 or -2 tries
  // nothing, so the key stays and the run succeeds; a missing, empty or non-numeric count also
  // adds no row but fails the run without a trap box. "1,6" is taken as 2, so both values arrive.
  const SuggestionCase cases[] = {
      {"three distinct",
       {"3", {{1, "Wanne A"}, {2, "Wanne B"}, {3, "Dusche"}}},
       {"Wanne A", "Wanne B", "Dusche"},
       {},
       true,
       true},
      {"the third repeats the first",
       {"3", {{1, "Wanne A"}, {2, "Wanne B"}, {3, "Wanne A"}}},
       {"Wanne A", "Wanne B"},
       {3022},
       false,
       false},
      {"a gap: the missing value is refused, the next one allows the removal again",
       {"3", {{1, "Wanne A"}, {3, "Dusche"}}},
       {"Wanne A", "Dusche"},
       {3315, 3058},
       true,
       false},
      {"a gap at the end keeps the old settings", {"2", {{1, "Wanne A"}}}, {"Wanne A"}, {3315, 3058}, false, false},
      {"a count of 0", {"0", {{1, "Wanne A"}}}, {}, {}, false, true},
      {"a negative count", {"-2", {{1, "Wanne A"}}}, {}, {}, false, true},
      {"no count", {std::nullopt, {{1, "Wanne A"}}}, {}, {}, false, false},
      {"an empty count", {"", {{1, "Wanne A"}}}, {}, {}, false, false},
      {"a count that is no number", {"drei", {{1, "Wanne A"}, {2, "Wanne B"}, {3, "Dusche"}}}, {}, {}, false, false},
      {"a German decimal count rounds",
       {"1,6", {{1, "Wanne A"}, {2, "Wanne B"}}},
       {"Wanne A", "Wanne B"},
       {},
       true,
       true},
      {"a suggestion longer than its field",
       {"2", {{1, std::string(51, 'x')}, {2, "Wanne B"}}},
       {"Wanne B"},
       {3163, 3058},
       true,
       false},
  };
  for (const SuggestionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own fixture, source and settings, because a run rewrites the settings
    // store and may remove the key the next case relies on.
    ImportFixture f;
    f.WriteSource({ClientRow(1, "Huber", "Köln", "Hauptstr.")}, {OrderRow(1, "Huber", "Köln", "Hauptstr.")});
    f.WriteSettings(c.settings);
    const int status = f.RunToEnd();

    EXPECT_EQ(Texts(f.Table("T_Raruvo", "Raruvovorschlag"), 0), c.want_rows);
    EXPECT_EQ(Texts(f.Table("T_Version", "Version"), 0), std::vector<std::string>{"2.0"});
    EXPECT_EQ(Texts(f.Table("T_Uhrzeit", "Uhrzeit"), 0),
              (std::vector<std::string>{"08:00 Uhr", "10:00 Uhr", "12:00 Uhr"}));

    std::vector<std::string> messages = f.ImportMessages();
    std::vector<int> boxes;
    // Only the leading trap boxes are peeled off; the loop stops at the first other message. A
    // trap box that came later would stay in the list and break the exact comparison with
    // want_rest below.
    while (!messages.empty()) {
      int n = 0;
      if (!IsTrapBox(messages.front(), &n)) break;
      boxes.push_back(n);
      messages.erase(messages.begin());
    }
    // A refused value leaves the key empty, and its Update is refused in turn (3058).
    EXPECT_EQ(boxes, c.want_boxes);
    std::vector<std::string> want_rest;
    // The notice about the kept settings comes before the result and does not imply failure: a
    // count of 0 expects it followed by the success message.
    if (!c.want_removed) want_rest.emplace_back(kSettingsKept);
    want_rest.push_back(c.want_success ? kSuccess : FailureText());
    EXPECT_EQ(messages, want_rest);
    EXPECT_EQ(status, c.want_success ? kExitSuccess : kExitFailure);

    // "Anzahl" alone cannot show a removal, since it reads empty in the cases without a count.
    // Every case stores a value "1", so that one tells a kept key from a removed one.
    const bool removed =
        f.Setting("raruvo", "vorschlag", "1").empty() && f.Setting("raruvo", "vorschlag", "Anzahl").empty();
    EXPECT_EQ(removed, c.want_removed);
    EXPECT_EQ(f.Setting("andere", "liste", "Wert"), "bleibt");
    // The new path is expected in failing cases too, so recording it does not depend on the
    // suggestions.
    EXPECT_EQ(f.Setting("Kelbrun", "Datenbank", "Verzeichnis"), f.TargetPath());
  }
}

TEST(Suggestions, NoStoreAtAllCountsAsFailedWithoutABoxOfItsOwn) {
  ImportFixture f;
  f.WriteSource({ClientRow(1, "Huber", "Köln", "Hauptstr.")}, {OrderRow(1, "Huber", "Köln", "Hauptstr.")});
  // The store has to be gone before RunToEnd, which is where the suggestions are read.
  std::remove(f.window().env.settings_file.c_str());
  EXPECT_EQ(f.RunToEnd(), kExitFailure);
  EXPECT_TRUE(f.Table("T_Raruvo", "Raruvovorschlag").empty());
  const std::vector<std::string> want = {kSettingsKept, FailureText()};
  EXPECT_EQ(f.ImportMessages(), want);
  // The export still records the new database's path, in a new store.
  EXPECT_EQ(f.Setting("Kelbrun", "Datenbank", "Verzeichnis"), f.TargetPath());
}

TEST(Suggestions, MalformedStoreIsReportedAndLeftAsItWas) {
  ImportFixture f;
  f.WriteSource({ClientRow(1, "Huber", "Köln", "Hauptstr.")}, {OrderRow(1, "Huber", "Köln", "Hauptstr.")});
  // The signature line is intact, but the section line lacks its closing bracket, so the store
  // exists and yet cannot be parsed.
  const std::string bad = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\r\n";
  WriteFile(f.window().env.settings_file, bad);
  EXPECT_EQ(f.RunToEnd(), kExitFailure);
  EXPECT_TRUE(f.Table("T_Raruvo", "Raruvovorschlag").empty());
  const std::vector<std::string> messages = f.ImportMessages();
  // The count cannot be read, then the export cannot record the path; the store is not rewritten.
  ASSERT_EQ(messages.size(), 4u);
  // The trap boxes sit at 0 and 2, with the kept-settings notice between them and the failure text
  // last; both must carry error 75 and name the store's path.
  for (int k : {0, 2}) {
    int n = 0;
    EXPECT_TRUE(IsTrapBox(messages[static_cast<std::size_t>(k)], &n));
    EXPECT_EQ(n, 75);
    EXPECT_NE(messages[static_cast<std::size_t>(k)].find(f.window().env.settings_file), std::string::npos);
  }
  EXPECT_EQ(messages[1], kSettingsKept);
  EXPECT_EQ(messages[3], FailureText());
  // Comparing the raw bytes also catches a rewrite that would only repair or reformat the text.
  EXPECT_EQ(ReadFile(f.window().env.settings_file), bad);
}

}  // namespace
}  // namespace dbimport::testing
