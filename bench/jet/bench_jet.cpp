// Two figures on Jet 4 files of 100,000 orders and 20,000 clients made with jetwrite; the machine
// is shared and noisy, so each is taken in pairs whose two sides alternate in which goes first,
// and the median of the pairs' ratios is printed.
// 1. A whole headless "/ID" run of dbimport with the file as raruvo.dat (the old generation's
//    tables) against dbcompact of the same file, both as processes (goal: within 2x).
//    Before the ratio, the floor: the part of the run that follows the compaction (the import of
//    ~tmp.dat into einbau.dat and the rest), as a share of dbcompact, and so the lowest ratio
//    that a faster Jet side alone could reach (1 + that share).
// 2. The engine's CompactDatabase of a file against the pipeline a user would otherwise reach
//    for: mdb-schema and mdb-export of both tables as SQL inserts piped into the sqlite3 shell in
//    one transaction. Printed last: "jet/mdb-export-pipeline time ratio: R" (goal: R <= 0.4).
//
// Usage: bench_jet                both figures
//        bench_jet prepare DIR    the run's source and settings in DIR, and the command line of
//                                 one run printed, for profiling (perf record -- that command)
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/engine.h"
#include "old_database.h"

extern char** environ;

namespace {

using dbimport::bench::Median;
using dbimport::bench::Seconds;

bool MakeSource(const std::string& path, int clients, int orders) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  const char* sql =
      "BEGIN;"
      "CREATE TABLE T_Auftraggeber (A_ID INTEGER, A_Mieter VARCHAR(50), A_Wohnort VARCHAR(50),"
      " A_Strasse VARCHAR(50), A_Hausnummer VARCHAR(10), A_Telefon VARCHAR(30), A_Privat BOOLEAN);"
      "CREATE TABLE T_Gesamt (M_Mieter VARCHAR(50), M_Strasse VARCHAR(50), M_Hausnummer VARCHAR(10),"
      " M_Telefon VARCHAR(30), M_Termin DATETIME, M_Wanne VARCHAR(50), M_Preis CURRENCY,"
      " M_Bemerkung MEMO, M_Erledigt BOOLEAN, ID INTEGER, A_Mieter VARCHAR(50), A_Wohnort VARCHAR(50),"
      " A_Strasse VARCHAR(50), A_Telefon VARCHAR(30));";
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO T_Auftraggeber VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &st, nullptr);
  for (int i = 1; i <= clients; ++i) {
    const std::string name = "Wohnbau Müller " + std::to_string(i);
    sqlite3_bind_int(st, 1, i);
    sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, i % 2 ? "Köln" : "Düsseldorf", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 4, "Hauptstraße", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 5, std::to_string(i % 200).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 6, "0221 123456", -1, SQLITE_STATIC);
    sqlite3_bind_int(st, 7, i % 3 == 0);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_prepare_v2(db, "INSERT INTO T_Gesamt VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &st, nullptr);
  for (int i = 1; i <= orders; ++i) {
    const std::string tenant = "Mieter Öztürk " + std::to_string(i);
    char date[32];
    std::snprintf(date, sizeof date, "20%02d-%02d-%02d %02d:%02d:00", i % 30, i % 12 + 1, i % 28 + 1, i % 24, i % 60);
    sqlite3_bind_text(st, 1, tenant.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, "Am Ring", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, std::to_string(i % 90).c_str(), -1, SQLITE_TRANSIENT);
    if (i % 4)
      sqlite3_bind_text(st, 4, "0211 654321", -1, SQLITE_STATIC);
    else
      sqlite3_bind_null(st, 4);
    sqlite3_bind_text(st, 5, date, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 6, "Acryl 170x75", -1, SQLITE_STATIC);
    const std::string price = std::to_string(i % 1000) + ".50";
    sqlite3_bind_text(st, 7, price.c_str(), -1, SQLITE_TRANSIENT);
    if (i % 10 == 0)
      sqlite3_bind_text(st, 8, "Fliesen über der Wanne erneuern, Silikonfuge, Ablauf prüfen.", -1, SQLITE_STATIC);
    else
      sqlite3_bind_null(st, 8);
    sqlite3_bind_int(st, 9, i % 2);
    sqlite3_bind_int(st, 10, i);
    sqlite3_bind_text(st, 11, "Wohnbau Müller", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 12, "Köln", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 13, "Hauptstraße", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 14, "0221 123456", -1, SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// Runs argv with its output and error to /dev/null; true on exit status 0.
bool Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size());
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The old generation's raruvo.dat (half the orders name an old client, a quarter repeat a new
// one, a quarter make one of their own), as a Jet 4 file.
bool MakeRunSource(const std::string& dir, int clients, int orders, const std::string& mdb) {
  using dbimport::Value;
  std::vector<std::vector<Value>> client_rows, order_rows;
  for (int c = 1; c <= clients; ++c)
    client_rows.push_back(
        dbimport::testing::ClientRow(c, "Kunde " + std::to_string(c), "Ort", "Strasse " + std::to_string(c)));
  for (int i = 1; i <= orders; ++i) {
    const int k = i % 4;
    const std::string n = k < 2 ? std::to_string(1 + (i * 7) % clients) : std::to_string(i / 8);
    const std::string name = k < 2 ? "Kunde " + n : (k == 2 ? "Neu " + n : "Einzel " + std::to_string(i));
    order_rows.push_back(dbimport::testing::OrderRow(i, name, "Ort", "Strasse " + n));
  }
  const std::string sqlite_path = dir + "/run-source.sqlite";
  dbimport::testing::WriteOldDatabase(sqlite_path, client_rows, order_rows);
  return Spawn({JETWRITE_PATH, "--jet4", sqlite_path, mdb});
}

struct Pairs {
  std::vector<double> first, second, ratios;
};

// `pairs` pairs of the two timed sides, alternating which one goes first; `prepare(i)` makes a
// pair's files ready beforehand (untimed). False when a side failed.
bool TimePairs(int pairs, const std::function<void(int)>& prepare, const std::function<bool(int)>& a,
               const std::function<bool(int)>& b, Pairs& out) {
  for (int i = 0; i < pairs; ++i) {
    prepare(i);
    double ta = 0;
    double tb = 0;
    for (int side = 0; side < 2; ++side) {
      const bool run_a = (side == 0) == (i % 2 == 0);
      const auto start = std::chrono::steady_clock::now();
      if (!(run_a ? a(i) : b(i))) return false;
      (run_a ? ta : tb) = Seconds(start);
    }
    out.first.push_back(ta);
    out.second.push_back(tb);
    out.ratios.push_back(ta / tb);
  }
  return true;
}

// The floor: what a run does after its compaction, which no work on the Jet side can take away.
// Measured as a whole run whose raruvo.dat is already the compacted file (dbcompact's output of the
// Jet file), less dbcompact of that file (process start and the copy into ~tmp.dat) and less the
// run's check of that source (an exclusive open, which reads an SQLite file through where a Jet
// file's takes a few milliseconds), in rounds that also time dbcompact of the Jet file, so that
// each round gives the floor's share of it.
struct Floor {
  std::vector<double> run, recompact, check, compact, seconds, shares;
};

// The run's check of its source, in this process: an exclusive read-only open and the close.
double TimeCheck(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  dbimport::Workspace ws = dbimport::DBEngine::Instance().Workspaces().Item(0);
  dbimport::Database db = ws.OpenDatabase(path, true, true);
  ws.Close();
  return Seconds(start);
}

std::vector<std::string> PrepareRun(const std::string& root, const std::string& mdb);

bool TimeFloor(const std::string& dir, const std::string& mdb, int rounds, Floor& out) {
  const std::string compacted = dir + "/floor-source.db";
  if (!Spawn({DBCOMPACT_PATH, mdb, compacted})) return false;
  for (int i = 0; i < rounds; ++i) {
    const std::string root = dir + "/floor" + std::to_string(i);
    const std::vector<std::string> run_args = PrepareRun(root, compacted);
    const std::vector<std::vector<std::string>> sides = {
        run_args, {DBCOMPACT_PATH, compacted, root + "/recompact.db"}, {DBCOMPACT_PATH, mdb, root + "/compact.db"}};
    double t[3] = {};
    for (int k = 0; k < 3; ++k) {
      const int side = (i + k) % 3;  // each side goes first in turn
      const auto start = std::chrono::steady_clock::now();
      if (!Spawn(sides[static_cast<std::size_t>(side)])) return false;
      t[side] = Seconds(start);
    }
    double check = 0;
    try {
      check = TimeCheck(compacted);
    } catch (const dbimport::EngineError& e) {
      std::fprintf(stderr, "bench_jet: %d: %s\n", e.number(), e.description().c_str());
      return false;
    }
    out.run.push_back(t[0]);
    out.recompact.push_back(t[1]);
    out.check.push_back(check);
    out.compact.push_back(t[2]);
    out.seconds.push_back(t[0] - t[1] - check);
    out.shares.push_back((t[0] - t[1] - check) / t[2]);
  }
  return true;
}

// Makes `root`/quelle/raruvo.dat (from the Jet file `mdb`), `root`/prog and the settings store;
// the run's arguments.
std::vector<std::string> PrepareRun(const std::string& root, const std::string& mdb) {
  namespace fs = std::filesystem;
  fs::create_directories(root + "/prog");
  fs::create_directories(root + "/quelle");
  fs::copy_file(mdb, root + "/quelle/raruvo.dat", fs::copy_options::overwrite_existing);
  dbimport::bench::WriteOneSuggestionStore(root + "/settings.reg");
  return {DBIMPORT_PATH,
          "/ID",
          "--headless",
          "--source=" + root + "/quelle",
          "--program-dir=" + root + "/prog",
          "--settings=" + root + "/settings.reg",
          "--diskette=" + root + "/a",
          "--answer=no"};
}

int Prepare(const std::string& root) {
  namespace fs = std::filesystem;
  fs::create_directories(root);
  const std::string mdb = root + "/raruvo.mdb";
  if (!MakeRunSource(root, 20000, 100000, mdb)) {
    std::fprintf(stderr, "bench_jet: cannot make the run's source\n");
    return 1;
  }
  for (const auto& a : PrepareRun(root + "/run", mdb)) std::printf("'%s' ", a.c_str());
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "prepare") return Prepare(argv[2]);
  std::string dir_template = (std::filesystem::temp_directory_path() / "bench_jet-XXXXXX").string();
  if (mkdtemp(dir_template.data()) == nullptr) return 1;
  const std::string dir = dir_template;
  const std::string source = dir + "/source.sqlite";
  const std::string mdb = dir + "/raruvo.mdb";
  int status = 0;
  if (!MakeSource(source, 20000, 100000)) {
    std::fprintf(stderr, "bench_jet: cannot make the source\n");
    status = 1;
  } else if (std::system(("'" + std::string(JETWRITE_PATH) + "' --jet4 '" + source + "' '" + mdb + "'").c_str()) != 0) {
    std::fprintf(stderr, "bench_jet: jetwrite failed\n");
    status = 1;
  } else {
    std::printf("Jet 4 file: %ju bytes, 20000 clients, 100000 orders\n",
                static_cast<std::uintmax_t>(std::filesystem::file_size(mdb)));
    namespace fs = std::filesystem;
    // 1. The whole run against dbcompact.
    const std::string run_mdb = dir + "/raruvo-run.mdb";
    Pairs run;
    if (!MakeRunSource(dir, 20000, 100000, run_mdb)) {
      std::fprintf(stderr, "bench_jet: cannot make the run's source\n");
      status = 1;
    } else {
      std::printf("raruvo.dat (Jet 4): %ju bytes, 20000 clients, 100000 orders\n",
                  static_cast<std::uintmax_t>(fs::file_size(run_mdb)));
      auto root = [&](int i) { return dir + "/run" + std::to_string(i); };
      std::vector<std::string> run_args;
      const bool ok = TimePairs(
          5, [&](int i) { run_args = PrepareRun(root(i), run_mdb); }, [&](int) { return Spawn(run_args); },
          [&](int i) {
            return Spawn({DBCOMPACT_PATH, run_mdb, root(i) + "/compact.db"});
          },
          run);
      Floor floor;
      if (!ok) {
        std::fprintf(stderr, "bench_jet: the run or dbcompact failed\n");
        status = 1;
      } else if (!TimeFloor(dir, run_mdb, 5, floor)) {
        std::fprintf(stderr, "bench_jet: the floor's run or dbcompact failed\n");
        status = 1;
      } else {
        for (std::size_t i = 0; i < run.ratios.size(); ++i)
          std::printf("pair %zu: /ID run %.3f s, dbcompact %.3f s, ratio %.2f\n", i + 1, run.first[i], run.second[i],
                      run.ratios[i]);
        std::printf("/ID run: median %.3f s; dbcompact: median %.3f s\n", Median(run.first), Median(run.second));
        for (std::size_t i = 0; i < floor.shares.size(); ++i)
          std::printf(
              "floor round %zu: /ID run from the compacted file %.3f s, its dbcompact %.3f s, its check %.3f s, "
              "dbcompact %.3f s\n",
              i + 1, floor.run[i], floor.recompact[i], floor.check[i], floor.compact[i]);
        std::printf(
            "floor: the run after the compaction (median of %zu rounds) %.3f s = %.2f x dbcompact; "
            "lowest reachable run/dbcompact ratio %.2f\n",
            floor.shares.size(), Median(floor.seconds), Median(floor.shares), 1 + Median(floor.shares));
        std::printf("run/dbcompact time ratio (median of %zu pairs): %.2f\n", run.ratios.size(), Median(run.ratios));
      }
    }
    // 2. CompactDatabase against the mdb-export pipeline.
    Pairs compact;
    const bool ok = TimePairs(
        3, [](int) {},
        [&](int i) {
          try {
            dbimport::DBEngine::Instance().CompactDatabase(mdb, dir + "/compact" + std::to_string(i) + ".db");
            return true;
          } catch (const dbimport::EngineError& e) {
            std::fprintf(stderr, "bench_jet: %d: %s\n", e.number(), e.description().c_str());
            return false;
          }
        },
        [&](int i) {
          const std::string pipeline = "( echo 'BEGIN;'; mdb-schema '" + mdb + "' sqlite; mdb-export -I sqlite '" +
                                       mdb + "' T_Auftraggeber; mdb-export -I sqlite '" + mdb +
                                       "' T_Gesamt; echo 'COMMIT;' ) | sqlite3 '" + dir + "/pipeline" +
                                       std::to_string(i) + ".db'";
          return std::system(pipeline.c_str()) == 0;
        },
        compact);
    if (!ok) {
      status = 1;
    } else {
      std::printf("CompactDatabase: median %.3f s\n", Median(compact.first));
      std::printf("mdb-export | sqlite3: median %.3f s\n", Median(compact.second));
      std::printf("jet/mdb-export-pipeline time ratio: %.3f\n", Median(compact.ratios));
    }
  }
  std::error_code ec;
  if (!std::getenv("BENCH_JET_KEEP")) std::filesystem::remove_all(dir, ec);
  return status;
}
