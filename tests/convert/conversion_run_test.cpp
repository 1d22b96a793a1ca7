// The conversion run through the scripted shell: its progress steps, the pacing, the refusals and
// the enabled state of the windows on every way out, the housekeeping, and runs whose source
// cannot be converted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/selection.h"
#include "child_process.h"
#include "convert_test_util.h"
#include "old_database.h"
#include "run/file_ops.h"
#include "run/progress.h"

namespace dbimport::testing {
namespace {

using K = ShellEvent::Kind;

// The same text answers a source that is missing, is no database or is held by another process, so
// a test that sees it cannot tell these causes apart.
const char* const kSourceInUse =
    "Jemand hat die Datenbak schon geöffnet\r\nIch kann die Datenbank nicht importieren!!!";

// Three clients and one order of the first, so that the order import after the hand-over has
// nothing to fail on and the program's end tells how the conversion run went.
void WriteThreeClients(const std::string& path) {
  // The old keys 7, 3, 9 are deliberately unsorted. Tests that expect Anna in the first target row
  // thereby also check that the stored order is kept and not the order of the keys.
  WriteOldDatabase(path,
                   {ClientRow(7, "Anna", "Aachen", "Ahornweg"), ClientRow(3, "Bernd", "Bonn", "Birkenweg"),
                    ClientRow(9, "Carla", "Celle", "Cedernweg")},
                   {OrderRow(1, "Anna", "Aachen", "Ahornweg")});
}

// Only the kind is compared; an event counts whatever its flag, number or text.
bool HasEvent(const std::vector<ShellEvent>& events, K kind) {
  return std::any_of(events.begin(), events.end(), [&](const ShellEvent& e) { return e.kind == kind; });
}

TEST(ConversionRun, CompleteRunShowsEveryProgressStepInOrder) {
  ConversionFixture f;
  WriteThreeClients(f.SourcePath());
  // The digest is taken before the run, so that the comparison at the end covers everything the
  // run did, the hand-over included.
  const std::string before = FileDigest(f.SourcePath());

  const RunOutcome outcome = f.Run();
  ASSERT_TRUE(outcome.ended) << "a complete run ends the program";
  EXPECT_EQ(outcome.status, kExitSuccess) << "the order import was told the run had no failure";

  struct StepGroup {
    const char* text;
    std::vector<int> percents;
  };
  // The groups follow the order of the run, so a text may occur twice: the last step of the
  // Gesamttabelle comes only after those for the Uhrzeit and the Version tables. The client import
  // starts with two zeros, one before the move to the first client and one for the first client
  // itself.
  const StepGroup kExpected[] = {
      {"Erstelle DB", {0, 100}},
      {"Generiere T_Auftraggeber", {0, 10, 20, 30, 40, 50, 60, 70, 90, 100}},
      {"Importiere Auftraggeber", {0, 0, 33, 67}},
      {"Generiere Neue Gesamttabelle",
       {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 80, 86, 90, 94}},
      {"Generiere Neue Uhrzeittabelle", {100}},
      {"Generiere Neue Versionstabelle", {100}},
      {"Generiere Neue Gesamttabelle", {100}},
  };
  // Each group is unrolled into entries such as "Erstelle DB:0", the form in which the fixture
  // reports its steps, so one comparison checks texts, percentages and order together.
  std::vector<std::string> expected;
  for (const StepGroup& g : kExpected)
    for (int p : g.percents) expected.push_back(std::string(g.text) + ":" + std::to_string(p));
  EXPECT_EQ(f.ConversionSteps(), expected);
  EXPECT_TRUE(f.ConversionMessages().empty());

  // The gauge and both labels of every step; the progress window shown once, before the first.
  const std::vector<ShellEvent> events = f.ConversionEvents();
  int shown = 0;
  bool step_before_window = false;
  for (const ShellEvent& e : events) {
    if (e.kind == K::kProgressShown) ++shown;
    if (e.kind == K::kStep) {
      // A step that arrives while the count is still zero came before the progress window. The
      // flag keeps that fact, since the final count alone would not show it.
      if (shown == 0) step_before_window = true;
      EXPECT_EQ(e.percent_text, std::to_string(e.number) + " %");
    }
  }
  EXPECT_EQ(shown, 1);
  EXPECT_FALSE(step_before_window);
  EXPECT_EQ(FileDigest(f.SourcePath()), before) << "the source is only read";
}

// A shell that notes how many yields came between one event and the next.
class YieldCountingShell : public ScriptedShell {
 public:
  // The yield count is noted before the step is passed on, so the difference between two marks is
  // the pause that follows the earlier step. The call to the base class must stay: the events from
  // which the fixture lists the steps are recorded there.
  void ShowStep(int gauge, const std::string& text, const std::string& percent) override {
    marks_.push_back(yields());
    ScriptedShell::ShowStep(gauge, text, percent);
  }
  const std::vector<long>& marks() const { return marks_; }

 private:
  std::vector<long> marks_;
};

TEST(ConversionRun, EachProgressStepYieldsSixTimes501OrOnceWithID) {
  for (bool id : {false, true}) {
    SCOPED_TRACE(id ? "/ID" : "/I");
    auto owned = std::make_unique<YieldCountingShell>();
    // Moving the pointer into the fixture hands over ownership but does not move the shell, so
    // this reference stays valid as long as the fixture lives. It has to be taken before the move.
    YieldCountingShell& shell = *owned;
    ConversionFixture f(std::move(owned));
    f.window().SchalterID = id;
    WriteThreeClients(f.SourcePath());
    f.Run();
    const std::size_t steps = f.ConversionSteps().size();
    ASSERT_GT(steps, 2u);
    // The shell may have seen more steps than the conversion run has, because it also serves what
    // follows the hand-over. Only the leading marks are compared, and there must be enough of them
    // for the indexes below.
    ASSERT_GE(shell.marks().size(), steps);
    // Between one step of the conversion run and the next there is only the pause of the first.
    for (std::size_t k = 0; k + 1 < steps; ++k) {
      SCOPED_TRACE(f.ConversionSteps()[k]);
      // Without the switch a step pauses for six rounds of 501 yields, 3006 in all; with it, for a
      // single yield. The last step is left out of the loop because no later step of the
      // conversion run closes its pause.
      EXPECT_EQ(shell.marks()[k + 1] - shell.marks()[k], id ? 1 : 6 * 501);
    }
  }
}

TEST(Pacing, StatusAnzeigenAndWartenCountYieldsNotTime) {
  struct Case {
    bool id;
    int runden;
    long yields;
  };
  // The count is (rounds + 1) * 501, so 0 gives 501 and 5 gives 3006, while the switch reduces any
  // number of rounds to one yield. 255 is the largest value of the 8-bit parameter: a loop that
  // counts up to it inclusively in a counter of the same width would wrap and never end.
  const Case kCases[] = {{false, 0, 501}, {false, 5, 3006}, {true, 0, 1}, {true, 5, 1}, {false, 255, 256L * 501}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.runden) + (c.id ? " /ID" : ""));
    ConversionFixture f;
    f.window().SchalterID = c.id;
    Warten(f.window(), static_cast<std::uint8_t>(c.runden));
    EXPECT_EQ(f.shell().yields(), c.yields);
  }
  // Whatever the percentage, showing a step gives exactly one event and then the pause of five
  // rounds, 3006 yields. The percentage reaches the shell twice, as the number for the gauge and
  // as text with a space before the sign.
  for (int percent : {0, 35, 100}) {
    SCOPED_TRACE(percent);
    ConversionFixture f;
    f.window().SchalterID = false;
    StatusAnzeigen(f.window(), "Erstelle DB", percent);
    ASSERT_EQ(f.shell().events().size(), 1u);
    const ShellEvent& e = f.shell().events()[0];
    EXPECT_EQ(e.kind, K::kStep);
    EXPECT_EQ(e.number, percent);
    EXPECT_EQ(e.text, "Erstelle DB");
    EXPECT_EQ(e.percent_text, std::to_string(percent) + " %");
    EXPECT_EQ(f.shell().yields(), 3006);
  }
}

// The ways the run refuses, each with the files it must leave alone.
TEST(ConversionRun, RefusalsTouchNoFileAndLeaveTheWindowsUsable) {
  enum class Setup { kNothingSelected, kSourceMissing, kNoDatabase, kTargetExists };
  struct Case {
    const char* name;
    Setup setup;
    const char* message;
  };
  const Case kCases[] = {
      {"nothing selected", Setup::kNothingSelected, "Sie haben keine Datenbank ausgewählt!"},
      {"source listed but gone", Setup::kSourceMissing, kSourceInUse},
      {"source is no database", Setup::kNoDatabase, kSourceInUse},
      {"valid target exists", Setup::kTargetExists, "Die Datenbank ist schon vorhanden"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ConversionFixture f;
    // Each setup leaves just one reason to refuse. Where the source is not itself the obstacle, a
    // valid one is written, so the message can only come from the missing selection or from the
    // existing target.
    if (c.setup == Setup::kNoDatabase) {
      WriteFile(f.SourcePath(), "Kundenliste 1994\nkeine Datenbank\n");
    } else if (c.setup != Setup::kSourceMissing) {
      WriteThreeClients(f.SourcePath());
    }
    if (c.setup == Setup::kNothingSelected) f.window().text1.clear();
    if (c.setup == Setup::kTargetExists) {
      // The target is closed again at once, so the run meets a valid database that nobody holds; a
      // target that cannot be opened would be replaced instead.
      DBEngine::Instance().Workspaces().Item(0).CreateDatabase(f.TargetPath(), kLangGeneral).Close();
    }
    // These are files that a run clears away once its checks have passed. Finding them unchanged
    // shows that the refusal came before the housekeeping.
    const std::vector<std::string> leftovers = {"~tmp.dat", "fehler.log", "fehler.dat"};
    for (const std::string& name : leftovers) WriteFile(f.DbPath(name), "vom letzten Lauf " + name);
    std::vector<std::string> digests;
    digests.reserve(leftovers.size());
    for (const std::string& name : leftovers) digests.push_back(FileDigest(f.DbPath(name)));
    // The comparison covers existence as well as content: a source or target that appears or
    // vanishes during the run changes the value just as an edit would.
    const std::string source_digest = Exists(f.SourcePath()) ? FileDigest(f.SourcePath()) : "";
    const std::string target_digest = Exists(f.TargetPath()) ? FileDigest(f.TargetPath()) : "";
    // The caller has disabled both buttons.
    SetButtonEnabled(f.window(), 0, false);
    SetButtonEnabled(f.window(), 1, false);
    // Whatever the setup recorded is dropped, so the switches and messages collected below come
    // from the run alone. This must follow the disabling of the buttons.
    f.shell().Clear();

    const RunOutcome outcome = f.Run();

    EXPECT_FALSE(outcome.ended) << "a refusal returns to the caller";
    EXPECT_EQ(f.shell().Messages(), std::vector<std::string>{c.message});
    for (std::size_t i = 0; i < leftovers.size(); ++i) {
      ASSERT_TRUE(Exists(f.DbPath(leftovers[i]))) << leftovers[i];
      EXPECT_EQ(FileDigest(f.DbPath(leftovers[i])), digests[i]) << leftovers[i];
    }
    EXPECT_EQ(Exists(f.SourcePath()) ? FileDigest(f.SourcePath()) : "", source_digest);
    EXPECT_EQ(Exists(f.TargetPath()) ? FileDigest(f.TargetPath()) : "", target_digest);
    EXPECT_FALSE(HasEvent(f.shell().events(), K::kProgressShown));
    EXPECT_FALSE(HasEvent(f.shell().events(), K::kStep));

    // The enabled states: the main window usable again; the buttons enabled by the run only when
    // nothing was selected (otherwise the caller does it).
    EXPECT_TRUE(f.window().window_enabled);
    // The switches are compared as a sequence, such as "window off", "window on", because the
    // final state alone would hide one that was thrown back and forth.
    std::vector<std::string> switches;
    for (const ShellEvent& e : f.shell().events()) {
      if (e.kind == K::kWindowEnabled) switches.push_back(std::string("window ") + (e.flag ? "on" : "off"));
      if (e.kind == K::kButtonEnabled)
        switches.push_back("button " + std::to_string(e.number) + (e.flag ? " on" : " off"));
    }
    // Without a selection the run never disables the window, but it does enable both buttons. In
    // the other cases it restores only the window and leaves the buttons disabled, as the caller
    // handed them over; the caller has to enable them.
    if (c.setup == Setup::kNothingSelected) {
      EXPECT_EQ(switches, (std::vector<std::string>{"button 0 on", "button 1 on"}));
      EXPECT_TRUE(f.window().button_enabled[0]);
      EXPECT_TRUE(f.window().button_enabled[1]);
    } else {
      EXPECT_EQ(switches, (std::vector<std::string>{"window off", "window on"}));
      EXPECT_FALSE(f.window().button_enabled[0]);
      EXPECT_FALSE(f.window().button_enabled[1]);
    }
  }
}

TEST(ConversionRun, SourceHeldByAnotherProcessIsRefused) {
  // Even a shared lock is enough for a refusal, so the run needs the source for itself and not
  // merely readable.
  const FileHolder::How kHows[] = {FileHolder::How::kFlockExclusive, FileHolder::How::kFlockShared,
                                   FileHolder::How::kEngineExclusive};
  for (FileHolder::How how : kHows) {
    SCOPED_TRACE(static_cast<int>(how));
    ConversionFixture f;
    WriteThreeClients(f.SourcePath());
    WriteFile(f.DbPath("fehler.log"), "alt");
    const std::string digest = FileDigest(f.SourcePath());
    // The outcome is declared outside the inner block so that the holder lives only for the run.
    // The source is read for its digest after the holder has gone.
    RunOutcome outcome;
    {
      FileHolder holder(f.SourcePath(), how);
      ASSERT_TRUE(holder.held());
      outcome = f.Run();
    }
    EXPECT_FALSE(outcome.ended);
    EXPECT_EQ(f.shell().Messages(), std::vector<std::string>{kSourceInUse});
    EXPECT_FALSE(HasEvent(f.shell().events(), K::kProgressShown));
    EXPECT_TRUE(Exists(f.DbPath("fehler.log"))) << "nothing deleted";
    EXPECT_FALSE(Exists(f.TargetPath()));
    EXPECT_TRUE(f.window().window_enabled);
    EXPECT_EQ(FileDigest(f.SourcePath()), digest);
  }
}

// Through the "&Import" button: the run and its caller together leave everything usable after a
// refusal, and keep both buttons disabled while a run goes on to the hand-over.
TEST(ConversionRun, ImportButtonLeavesWindowAndButtonsUsableAfterARefusal) {
  enum class Setup { kNothingSelected, kNoDatabase, kTargetExists, kComplete };
  const std::pair<const char*, Setup> kCases[] = {{"nothing selected", Setup::kNothingSelected},
                                                  {"no database", Setup::kNoDatabase},
                                                  {"target exists", Setup::kTargetExists},
                                                  {"complete run", Setup::kComplete}};
  for (const auto& [name, setup] : kCases) {
    SCOPED_TRACE(name);
    ConversionFixture f;
    if (setup == Setup::kNoDatabase) {
      WriteFile(f.SourcePath(), "keine Datenbank");
    } else {
      WriteThreeClients(f.SourcePath());
    }
    if (setup == Setup::kNothingSelected) f.window().text1.clear();
    if (setup == Setup::kTargetExists)
      DBEngine::Instance().Workspaces().Item(0).CreateDatabase(f.TargetPath(), kLangGeneral).Close();
    bool ended = false;
    try {
      // The click handler is called directly and not through the fixture's run, so the exception
      // that marks the end of the program has to be caught here. It is expected in the complete
      // case only.
      Command1_Click(f.window(), 0);
    } catch (const ProgramEnded&) {
      ended = true;
    }
    EXPECT_EQ(ended, setup == Setup::kComplete);
    // After a refusal the handler has returned, so both buttons must be on, including in the cases
    // where the run itself leaves them off. This is the caller's half of the arrangement.
    if (setup != Setup::kComplete) {
      EXPECT_TRUE(f.window().window_enabled);
      EXPECT_TRUE(f.window().button_enabled[0]);
      EXPECT_TRUE(f.window().button_enabled[1]);
      continue;
    }
    // Up to the hand-over no switch turns anything on again.
    for (const ShellEvent& e : f.ConversionEvents()) {
      // A complete run never returns to the caller, so an enabling switch before the hand-over
      // would let the user start a second import during the first.
      if (e.kind == K::kWindowEnabled || e.kind == K::kButtonEnabled) {
        EXPECT_FALSE(e.flag);
      }
    }
  }
}

TEST(ConversionRun, MainWindowStaysDisabledUntilTheHandOver) {
  ConversionFixture f;
  WriteThreeClients(f.SourcePath());
  ASSERT_TRUE(f.Run().ended);
  std::vector<bool> window_switches;
  for (const ShellEvent& e : f.ConversionEvents())
    if (e.kind == K::kWindowEnabled) window_switches.push_back(e.flag);
  // Exactly one switch is allowed, the one that disables. A window enabled again, or disabled
  // twice, would lengthen the list.
  EXPECT_EQ(window_switches, std::vector<bool>{false});
  // Disabled before anything was shown.
  const std::vector<ShellEvent> events = f.ConversionEvents();
  // Calling front() on an empty vector is undefined, so the test must stop here if nothing was
  // recorded.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().kind, K::kWindowEnabled);
}

TEST(ConversionRun, LeftoversOfAnEarlierRunAreDeletedBeforeTheCompaction) {
  ConversionFixture f;
  WriteThreeClients(f.SourcePath());
  // A stale copy would make the compaction fail: its destination must not exist.
  WriteOldDatabase(f.DbPath("~tmp.dat"), {ClientRow(1, "Alt", "Altstadt", "Altweg")}, {});
  WriteFile(f.DbPath("fehler.log"), "vom letzten Lauf\n");
  WriteFile(f.DbPath("fehler.dat"), "vom letzten Lauf\n");

  ASSERT_TRUE(f.Run().ended);
  EXPECT_TRUE(f.ConversionMessages().empty());
  const auto names = ReadRows(f.TargetPath(), "T_Auftraggeber", {"A_Name"});
  // The stale copy holds the single client Alt. Three rows beginning with Anna show that the data
  // came from the source and not from the copy left behind.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0][0], Value::Text("Anna"));
  // The order import may write new error files; the old contents are gone either way.
  for (const char* name : {"fehler.log", "fehler.dat"}) {
    // Both outcomes are accepted: the file is gone, or it was written anew. Only the survival of
    // the old text is a failure.
    if (Exists(f.DbPath(name))) {
      EXPECT_NE(ReadFile(f.DbPath(name)), "vom letzten Lauf\n") << name;
    }
  }
}

// The counterpart of the test before: with nothing to clear away, a file that is absent must not
// be reported as a failed deletion.
TEST(ConversionRun, MissingLeftoversCauseNoMessage) {
  ConversionFixture f;
  WriteThreeClients(f.SourcePath());
  ASSERT_TRUE(f.Run().ended);
  EXPECT_TRUE(f.ConversionMessages().empty());
  EXPECT_EQ(TableNames(f.TargetPath()), kAllTables);
}

TEST(ConversionRun, DamagedTargetIsReplaced) {
  // A valid target makes the run refuse, whereas these contents cannot be opened as a database.
  // Such a file is removed without a message and the full schema is built in its place.
  const char* const kContents[] = {"", "kaputt", "SQLite format 3\0 und dann nichts mehr"};
  for (const char* content : kContents) {
    SCOPED_TRACE(content);
    ConversionFixture f;
    WriteThreeClients(f.SourcePath());
    WriteFile(f.TargetPath(), content);
    ASSERT_TRUE(f.Run().ended);
    EXPECT_TRUE(f.ConversionMessages().empty());
    EXPECT_EQ(TableNames(f.TargetPath()), kAllTables);
    EXPECT_EQ(ReadRows(f.TargetPath(), "T_Auftraggeber", {"A_Name"}).size(), 3u);
  }
}

TEST(ConversionRun, SourceNamedInCapitalsIsFound) {
  ConversionFixture f;
  // Only the name in capitals is written. On a file system that distinguishes case this is a
  // different file from SourcePath(), so the run has to find it by a search that ignores case.
  const std::string upper = f.source_dir() + "/RARUVO.DAT";
  WriteThreeClients(upper);
  const std::string digest = FileDigest(upper);
  ASSERT_TRUE(f.Run().ended);
  EXPECT_TRUE(f.ConversionMessages().empty());
  EXPECT_EQ(ReadRows(f.TargetPath(), "T_Auftraggeber", {"A_Name"}).size(), 3u);
  EXPECT_EQ(FileDigest(upper), digest);
  EXPECT_FALSE(Exists(f.SourcePath())) << "no lower-case copy appears beside the source";
}

}  // namespace
}  // namespace dbimport::testing

namespace dbimport::testing {
namespace {

TEST(ConversionRun, HousekeepingPassesOverFilesAnotherProgramHolds) {
  // A file that another program holds cannot be deleted, as on the old platform: it is passed
  // over, stays as it was, and the run goes on with it in place.
  struct HeldCase {
    const char* name;
    const char* file;
    FileHolder::How how;
    int first_failure;  // the number of the first trap box, 0 for none
  };
  // The two error files may stay in place without disturbing anything, hence no box. The target
  // and the converted copy have to be created anew, so a held file blocks their names and the
  // first step that needs the name reports 3204.
  const HeldCase kCases[] = {
      {"error log under a flock", "fehler.log", FileHolder::How::kFlockExclusive, 0},
      {"error database in an SQLite read", "fehler.dat", FileHolder::How::kSqliteRead, 0},
      {"target open in the engine", "einbau.dat", FileHolder::How::kEngineExclusive, 3204},
      {"converted copy under a shared flock", "~tmp.dat", FileHolder::How::kFlockShared, 3204},
  };
  for (const HeldCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ConversionFixture f;
    WriteThreeClients(f.SourcePath());
    const std::string held = f.DbPath(c.file);
    // The log is plain text, but the holders that work through the engine or through SQLite need a
    // real database to open, so the other files are written as such.
    if (std::string(c.file) == "fehler.log") {
      WriteFile(held, "vom letzten Lauf\n");
    } else {
      WriteOldDatabase(held, {ClientRow(1, "Alt", "Altstadt", "Altweg")}, {});
    }
    const std::string digest = FileDigest(held);
    RunOutcome outcome;
    {
      // The holder is confined to this block. The file must be held during the whole run, and its
      // digest is compared only after the release.
      FileHolder holder(held, c.how);
      ASSERT_TRUE(holder.held());
      outcome = f.Run();
      EXPECT_TRUE(Exists(held));
    }
    EXPECT_TRUE(outcome.ended);
    EXPECT_TRUE(FileDigest(held) == digest) << "the held file was changed";
    std::vector<std::string> boxes = f.ConversionMessages();
    int number = 0;
    if (c.first_failure == 0) {
      // The text after the stream operator is evaluated only when the expectation fails, so
      // front() is not called on an empty list.
      EXPECT_TRUE(boxes.empty()) << boxes.front();
    } else {
      ASSERT_FALSE(boxes.empty());
      EXPECT_TRUE(IsTrapBox(boxes.front(), &number));
      // Only the first box is fixed, because a blocked target or copy makes later steps fail in
      // turn and those boxes follow from the first.
      EXPECT_EQ(number, c.first_failure);
    }
  }
}

TEST(ConversionRun, HousekeepingFindsLeftoversInAnyCaseWithTheirJournalsAndCompactionFiles) {
  ConversionFixture f;
  WriteThreeClients(f.SourcePath());
  // A damaged target in capitals, its journal, and what an interrupted compaction left.
  WriteFile(f.DbPath("EINBAU.DAT"), "kaputt");
  WriteFile(f.DbPath("EINBAU.DAT-journal"), "alt");
  // This journal has no lower-case database beside it, yet it must go: SQLite would take a file of
  // this name for the journal of the new einbau.dat. The suffix after "~compact-" varies in the
  // files below, so they can only be found by the beginning of their names.
  WriteFile(f.DbPath("einbau.dat-journal"), "alt");
  WriteFile(f.DbPath("~tmp.dat.~compact-Ab12Cd"), "halb");
  WriteFile(f.DbPath("~tmp.dat.~compact-Ab12Cd-journal"), "halb");
  WriteFile(f.DbPath("~TMP.DAT.~compact-xyz"), "halb");
  // An unrelated file in the same directory shows that the search does not reach too far; it must
  // keep its content.
  WriteFile(f.DbPath("anderes.dat"), "fremd");
  ASSERT_TRUE(f.Run().ended);
  EXPECT_TRUE(f.ConversionMessages().empty());
  for (const char* gone : {"EINBAU.DAT", "EINBAU.DAT-journal", "einbau.dat-journal", "~tmp.dat.~compact-Ab12Cd",
                           "~tmp.dat.~compact-Ab12Cd-journal", "~TMP.DAT.~compact-xyz"}) {
    EXPECT_FALSE(Exists(f.DbPath(gone))) << gone;
  }
  EXPECT_EQ(ReadFile(f.DbPath("anderes.dat")), "fremd");
  EXPECT_EQ(ReadRows(f.TargetPath(), "T_Auftraggeber", {"A_Name"}).size(), 3u);
}

TEST(ConversionRun, HousekeepingLeavesAFileThisUserCannotRead) {
  ConversionFixture f;
  const std::string log = f.DbPath("fehler.log");
  WriteFile(log, "geheim\n");
  // The file can be written but not read by its owner. On POSIX, deleting depends on the directory
  // and not on the file, so a plain unlink would succeed here; keeping the file takes a deliberate
  // check that it can be read.
  ASSERT_EQ(::chmod(log.c_str(), 0200), 0);
  // Permission bits do not stop root. The log is therefore given to another user, and the
  // directory is opened to everyone so that the directory cannot be what prevents the deletion.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(f.DbPath("").c_str(), 0777), 0);
    ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0);
  }
  // The result 0 stands for a RemoveLeftover that returned false, in other words a file passed
  // over.
  EXPECT_EQ(RunAsOrdinaryUser([&] { return RemoveLeftover(log) ? 1 : 0; }), 0);
  EXPECT_TRUE(Exists(log));
  // With the read permission back, the same call has to succeed, which shows that the permission
  // alone made the difference.
  ASSERT_EQ(::chmod(log.c_str(), 0600), 0);
  EXPECT_TRUE(RemoveLeftover(log)) << "readable, it goes";
  EXPECT_FALSE(Exists(log));
}

TEST(ConversionRun, SourceWithAJournalOrWalIsReadAsCommittedAndLeftAsItWas) {
  struct SourceCase {
    const char* name;
    // Each function puts the finished source into the state that an interrupted or still
    // uncheckpointed SQLite writer leaves behind.
    void (*leave)(const std::string&);
    const char* client;     // the first client's name as committed
    const char* telephone;  // its telephone as committed
  };
  // The two cases fail in opposite ways if the side files are ignored: with the hot journal,
  // changes that were never committed would show up, and with the WAL, the committed telephone
  // would be missing. A null telephone here means that the target field must be null.
  const SourceCase kCases[] = {{"hot journal", LeaveHotJournal, "Anna", nullptr},
                               {"WAL with a commit", LeaveWalWithACommit, "Anna", "aus dem WAL"}};
  for (const SourceCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ConversionFixture f;
    WriteThreeClients(f.SourcePath());
    c.leave(f.SourcePath());
    // The digests are taken by file name after the side files exist. The later comparison thus
    // notices a changed file and also one added or removed, such as a journal that SQLite rolls
    // back and deletes when it opens the database in place.
    std::map<std::string, std::string> before;
    for (const auto& e : std::filesystem::directory_iterator(f.source_dir()))
      before[e.path().filename().string()] = FileDigest(e.path().string());

    ASSERT_TRUE(f.Run().ended);
    EXPECT_TRUE(f.ConversionMessages().empty());
    const auto clients = ReadRows(f.TargetPath(), "T_Auftraggeber", {"A_Name", "A_Telefon"});
    ASSERT_EQ(clients.size(), 3u);
    EXPECT_EQ(clients[0][0], Value::Text(c.client));
    EXPECT_EQ(clients[0][1], c.telephone ? Value::Text(c.telephone) : Value());

    std::map<std::string, std::string> after;
    for (const auto& e : std::filesystem::directory_iterator(f.source_dir()))
      after[e.path().filename().string()] = FileDigest(e.path().string());
    EXPECT_TRUE(after == before) << "the source directory changed";
  }
}

}  // namespace
}  // namespace dbimport::testing
