// Whole headless runs of the dbimport binary that are killed, asked to stop, or run out of disk
// at chosen moments (the program's kill points, DBIMPORT_KILL_AT), and the run after them. What
// must hold whatever happened: the source's directory byte for byte as it was, the settings store
// either as it was or wholly as a complete run leaves it, the tub suggestions either still in the
// store or in a finished target, and the next run doing its work without anyone touching a file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app_test_util.h"
#include "engine/engine.h"
#include "old_database.h"
#include "settings/settings_store.h"

namespace dbimport {
namespace {

using testing::TempDir;

constexpr const char* kTargetExists = "Die Datenbank ist schon vorhanden";

const std::string kStoreText =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\raruvo\\vorschlag]\r\n"
    "\"Anzahl\"=\"3\"\r\n\"1\"=\"Wanne A\"\r\n\"2\"=\"Wanne B\"\r\n\"3\"=\"Wanne C\"\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\andere\\liste]\r\n\"Wert\"=\"bleibt\"\r\n";

enum class Target { kAbsent, kUnfinished, kFinished };

// The names in `dir`, sorted.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A program directory, an old database with `orders` orders (each with a client of its own when
// `distinct_clients`, all of one client otherwise) and a settings store with three suggestions.
class Office {
 public:
  explicit Office(int orders, bool distinct_clients = false) : orders_(orders) {
    for (const std::string& dir : {prog(), prog() + "/db", source_dir(), tmp_ / "diskette"})
      EXPECT_EQ(::mkdir(dir.c_str(), 0755), 0) << dir;
    std::vector<std::vector<Value>> rows;
    for (int i = 1; i <= orders; ++i) {
      const std::string client = distinct_clients ? "Kunde " + std::to_string(i) : "Huber";
      rows.push_back(
          testing::OrderRow(i, client, "Köln", "Hauptstr.", {{"Bemerkung", Value::Text(std::string(120, 'b'))}}));
    }
    testing::WriteOldDatabase(source_dir() + "/raruvo.dat", {testing::ClientRow(1, "Huber", "Köln", "Hauptstr.")},
                              rows);
    testing::WriteFile(settings(), kStoreText);
    source_before_ = SourceDigests();
  }

  std::string prog() const { return tmp_ / "prog"; }
  std::string source_dir() const { return tmp_ / "alt"; }
  std::string settings() const { return tmp_ / "settings.reg"; }
  std::string target() const { return prog() + "/db/einbau.dat"; }
  std::string transcript() const { return tmp_ / "transcript.jsonl"; }
  int orders() const { return orders_; }

  // One headless "/ID" run; `env` may arm a kill point; `file_blocks` limits the size of every
  // file the run writes (in blocks of 512 bytes), as a full disk would stop it.
  testing::ProgramResult Run(const std::vector<std::string>& env = {}, long file_blocks = 0) const {
    const std::vector<std::string> args = {"--headless",
                                           "/ID",
                                           "--source=" + source_dir(),
                                           "--program-dir=" + prog(),
                                           "--settings=" + settings(),
                                           "--diskette=" + (tmp_ / "diskette"),
                                           "--answer=no",
                                           "--transcript=" + transcript()};
    if (file_blocks == 0) return testing::RunProgram(DBIMPORT_TEST_BINARY, args, env);
    // The shell ignores SIGXFSZ (so a write past the limit fails instead of killing the program,
    // and the program inherits that), sets the limit and becomes the program.
    std::vector<std::string> sh = {
        "-c", "trap '' XFSZ; ulimit -f " + std::to_string(file_blocks) + "; exec \"$0\" \"$@\"", DBIMPORT_TEST_BINARY};
    sh.insert(sh.end(), args.begin(), args.end());
    return testing::RunProgram("/bin/sh", sh, env);
  }

  std::map<std::string, std::string> SourceDigests() const {
    std::map<std::string, std::string> out;
    for (const std::string& name : Entries(source_dir())) out[name] = testing::ReadFile(source_dir() + "/" + name);
    return out;
  }
  bool SourceUnchanged() const { return SourceDigests() == source_before_; }

  Target TargetState() const {
    if (!testing::Exists(target())) return Target::kAbsent;
    try {
      Database db = DBEngine::Instance().Workspaces().Item(0).OpenDatabase(target(), false, true);
      const bool unfinished = db.BeingBuilt();
      db.Close();
      return unfinished ? Target::kUnfinished : Target::kFinished;
    } catch (const EngineError&) {
      return Target::kUnfinished;  // damaged: the next run replaces it as well
    }
  }

  // The rows of `table` in the target.
  int TargetRows(const std::string& table) const {
    Database db = DBEngine::Instance().Workspaces().Item(0).OpenDatabase(target(), false, true);
    const int n = db.TableDefs().Item(table).RecordCount();
    db.Close();
    return n;
  }

  bool StoreIsOld() const { return testing::ReadFile(settings()) == kStoreText; }
  // As a complete run leaves it: the old key gone, the new database's path written, the rest kept.
  bool StoreIsNew() const {
    SettingsStore store(settings());
    return store.GetSetting("raruvo", "vorschlag", "Anzahl").empty() &&
           store.GetSetting("raruvo", "vorschlag", "1").empty() &&
           store.GetSetting("Kelbrun", "Datenbank", "Verzeichnis") == target() &&
           store.GetSetting("andere", "liste", "Wert") == "bleibt";
  }
  bool StoreHasSuggestions() const {
    SettingsStore store(settings());
    return store.GetSetting("raruvo", "vorschlag", "Anzahl") == "3" &&
           store.GetSetting("raruvo", "vorschlag", "3") == "Wanne C";
  }

  std::vector<std::string> DbEntries() const { return Entries(prog() + "/db"); }

  std::vector<std::map<std::string, std::string>> Transcript() const {
    std::vector<std::map<std::string, std::string>> out;
    for (const std::string& line : testing::Lines(testing::ReadFile(transcript()))) {
      const auto e = testing::ParseFlatJsonObject(line);
      EXPECT_TRUE(e) << "not a whole JSON line: " << line;
      if (e) out.push_back(*e);
    }
    return out;
  }

 private:
  TempDir tmp_;
  int orders_;
  std::map<std::string, std::string> source_before_;
};

// The run after an interruption, started as the user would start it again.
void ExpectTheNextRunDoesItsWork(const Office& office, Target before) {
  const testing::ProgramResult next = office.Run();
  if (before == Target::kFinished) {
    // The first run finished the target: the work is done, and the check says so.
    EXPECT_EQ(next.status, 2) << next.out << next.err;
    EXPECT_NE(next.out.find(kTargetExists), std::string::npos) << next.out;
  } else {
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_TRUE(office.StoreIsNew());
  }
  EXPECT_EQ(office.TargetState(), Target::kFinished);
  EXPECT_EQ(office.TargetRows("T_Gesamt"), office.orders());
  EXPECT_EQ(office.TargetRows("T_Raruvo"), 3);
  if (before == Target::kFinished) {
    // A refused run touches no file: a converted copy the killed run had not deleted yet stays,
    // and blocks nothing.
    for (const std::string& name : office.DbEntries())
      EXPECT_TRUE(name == "einbau.dat" || name == "fehler.dat" || name == "~tmp.dat") << name;
  } else {
    EXPECT_EQ(office.DbEntries(), (std::vector<std::string>{"einbau.dat", "fehler.dat"}))
        << "nothing of the interrupted run is left";
  }
  EXPECT_TRUE(office.SourceUnchanged());
}

TEST(InterruptedRun, KilledAtAnyMomentLosesNothingAndTheNextRunWorks) {
  struct KillCase {
    const char* name;
    const char* point;
  };
  const KillCase kCases[] = {
      {"compaction, first row", "compact:1"},    {"compaction, a later row", "compact:20"},
      {"defining the schema", "step:12"},        {"order loop, first order", "order:1"},
      {"order loop, a later order", "order:25"}, {"after the settings store was written", "store-write:1"},
  };
  for (const KillCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Office office(30);
    const testing::ProgramResult killed = office.Run({std::string("DBIMPORT_KILL_AT=") + c.point});
    ASSERT_EQ(killed.status, -1) << "the kill point was not reached: " << killed.out << killed.err;

    EXPECT_TRUE(office.SourceUnchanged());
    const bool store_old = office.StoreIsOld();
    const bool store_new = office.StoreIsNew();
    EXPECT_TRUE(store_old || store_new) << testing::ReadFile(office.settings());
    const Target state = office.TargetState();
    // The suggestions are somewhere: still in the store, or in a target that was finished.
    if (!office.StoreHasSuggestions()) {
      ASSERT_EQ(state, Target::kFinished);
      EXPECT_EQ(office.TargetRows("T_Raruvo"), 3);
    }
    ExpectTheNextRunDoesItsWork(office, state);
  }
}

TEST(InterruptedRun, TermIntAndHupEndTheRunInOrder) {
  struct SignalCase {
    const char* name;
    const char* point;
  };
  const SignalCase kCases[] = {
      {"SIGINT in the compaction", "compact:5:INT"},
      {"SIGHUP while the schema is defined", "step:12:HUP"},
      {"SIGTERM in the order loop", "order:10:TERM"},
  };
  for (const SignalCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Office office(30);
    const testing::ProgramResult stopped = office.Run({std::string("DBIMPORT_KILL_AT=") + c.point});
    EXPECT_EQ(stopped.status, 2) << stopped.out << stopped.err;
    const auto events = office.Transcript();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (std::map<std::string, std::string>{{"event", "end"}, {"status", "2"}}));
    EXPECT_TRUE(office.StoreIsOld()) << "the settings are untouched";
    EXPECT_EQ(office.TargetState(), Target::kAbsent);
    EXPECT_FALSE(testing::Exists(office.prog() + "/db/~tmp.dat"));
    EXPECT_TRUE(office.SourceUnchanged());
    ExpectTheNextRunDoesItsWork(office, Target::kAbsent);
  }
}

TEST(InterruptedRun, FullDiskAtTheFinalCommitKeepsTheOldSettings) {
  // Every file may grow to a limit that the converted copy stays under and the finished target
  // does not: the target's last commit meets the full disk.
  const int kOrders = 400;
  std::int64_t copy_size = 0;
  std::int64_t target_size = 0;
  {
    Office measure(kOrders, true);
    TempDir scratch;
    DBEngine::Instance().CompactDatabase(measure.source_dir() + "/raruvo.dat", scratch / "copy.dat");
    struct stat st {};
    if (::stat((scratch / "copy.dat").c_str(), &st) == 0) copy_size = st.st_size;
    ASSERT_EQ(measure.Run().status, 0);
    if (::stat(measure.target().c_str(), &st) == 0) target_size = st.st_size;
  }
  if (target_size < copy_size + 16384) {
    GTEST_SKIP() << "the target (" << target_size << " bytes) is not enough larger than the copy (" << copy_size
                 << " bytes) to fill the disk between them";
  }
  const long blocks = static_cast<long>((copy_size + target_size) / 2 / 512);

  Office office(kOrders, true);
  const testing::ProgramResult full = office.Run({}, blocks);
  EXPECT_EQ(full.status, 1) << "the run reports its failure: " << full.out << full.err;
  EXPECT_NE(full.out.find("Fehlercode: "), std::string::npos) << full.out;
  EXPECT_TRUE(office.StoreHasSuggestions()) << testing::ReadFile(office.settings());
  EXPECT_NE(office.TargetState(), Target::kFinished) << "a target that lost its orders is not finished";
  EXPECT_TRUE(office.SourceUnchanged());
  ExpectTheNextRunDoesItsWork(office, office.TargetState());
}

}  // namespace
}  // namespace dbimport
