// Two figures on Jet 4 files of 100,000 orders and 20,000 clients made with jetwrite; the machine
// is shared and noisy, so each is taken in pairs whose two sides alternate in which goes first,
// and the median of the pairs' ratios is printed.
// 1. A whole headless "/ID" run of dbimport with the file as raruvo.dat (the old generation's
//    tables) against dbcompact of the same file, both as processes (goal: within 2x).
//    Before the ratio, the floor: the part of the run that follows the compaction (the import of
//    ~tmp.dat into einbau.dat and the rest), timed in runs of their own from the moment ~tmp.dat
//    is in place, as a share of dbcompact, and so the lowest ratio that a faster Jet side alone
//    could reach (1 + that share). Beside it, the import benchmark's yardstick: a bare SQLite
//    writer of the rows of the run's einbau.dat, as a share of dbcompact, and that part of the
//    run against it.
// 2. The engine's CompactDatabase of a file against the pipeline a user would otherwise reach
//    for: mdb-schema and mdb-export of both tables as SQL inserts piped into the sqlite3 shell in
//    one transaction. Printed last: "jet/mdb-export-pipeline time ratio: R" (goal: R <= 0.4).
//
// Usage: bench_jet                both figures
//        bench_jet prepare DIR    the run's source and settings in DIR, and the command line of
//                                 one run printed, for profiling (perf record -- that command)
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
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

#include "bare_writer.h"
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

// Starts argv with its output and error to /dev/null; -1 when it cannot.
pid_t Start(const std::vector<std::string>& argv) {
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
  return rc == 0 ? pid : -1;
}

// Waits for a started process; true on exit status 0.
bool Reap(pid_t pid) {
  if (pid < 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs argv with its output and error to /dev/null; true on exit status 0.
bool Spawn(const std::vector<std::string>& argv) { return Reap(Start(argv)); }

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

// The floor: what a run does after its compaction (the import of ~tmp.dat into einbau.dat and
// the rest), which no work on the Jet side can take away. Measured in whole runs on the Jet file,
// apart from the ratio's pairs: the part of a run from the moment its compaction puts ~tmp.dat in
// place (renamed there when it is complete; seen through inotify) to its end. Each round also
// times dbcompact of the file, so that it gives the floor's share of it.
struct Floor {
  std::vector<double> run, compacted_at, compact, seconds, shares;
  std::vector<double> bare;  // the bare SQLite writer of the run's einbau.dat rows
};

// Spawn, and also the time from the start until `dir`/`name` appeared in `dir` (renamed or made
// there); false when the process failed or the file never came.
bool SpawnWatching(const std::vector<std::string>& argv, const std::string& dir, const std::string& name, double& total,
                   double& appeared) {
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return false;
  if (inotify_add_watch(watch, dir.c_str(), IN_MOVED_TO | IN_CREATE) < 0) {
    close(watch);
    return false;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = Start(argv);
  const int exited = pid >= 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
  appeared = -1;
  bool done = exited < 0;
  while (!done) {
    pollfd fds[2] = {{watch, POLLIN, 0}, {exited, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents & POLLIN) {
      alignas(inotify_event) char buf[4096];
      const ssize_t n = read(watch, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (appeared < 0 && e->len > 0 && name == e->name) appeared = Seconds(start);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    done = (fds[1].revents & POLLIN) != 0;
  }
  total = Seconds(start);
  const bool ok = Reap(pid);
  if (exited >= 0) close(exited);
  close(watch);
  return ok && exited >= 0 && appeared >= 0;
}

std::vector<std::string> PrepareRun(const std::string& root, const std::string& mdb);

bool TimeFloor(const std::string& dir, const std::string& mdb, int rounds, Floor& out) {
  for (int i = 0; i < rounds; ++i) {
    const std::string root = dir + "/floor" + std::to_string(i);
    const std::vector<std::string> run_args = PrepareRun(root, mdb);
    std::filesystem::create_directories(root + "/prog/db");  // as a run finds it after the first
    double run = 0, compacted_at = 0, compact = 0;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (i % 2 == 0)) {
        if (!SpawnWatching(run_args, root + "/prog/db", "~tmp.dat", run, compacted_at)) return false;
      } else {
        const auto start = std::chrono::steady_clock::now();
        if (!Spawn({DBCOMPACT_PATH, mdb, root + "/compact.db"})) return false;
        compact = Seconds(start);
      }
    }
    // What writing the target's rows alone takes, as the import benchmark's yardstick does it.
    std::size_t clients = 0, orders = 0;
    const double bare =
        dbimport::bench::BareWrite(root + "/bare.db", dbimport::bench::ReadTarget(root + "/prog/db/einbau.dat"), clients,
                                   orders);
    if (bare < 0 || orders == 0) return false;
    out.bare.push_back(bare);
    out.run.push_back(run);
    out.compacted_at.push_back(compacted_at);
    out.compact.push_back(compact);
    out.seconds.push_back(run - compacted_at);
    out.shares.push_back((run - compacted_at) / compact);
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
              "floor round %zu: /ID run %.3f s, ~tmp.dat in place after %.3f s, the rest %.3f s; dbcompact %.3f s; "
              "bare writer of the target's rows %.3f s\n",
              i + 1, floor.run[i], floor.compacted_at[i], floor.seconds[i], floor.compact[i], floor.bare[i]);
        std::printf(
            "floor: the run after the compaction (median of %zu rounds) %.3f s = %.2f x dbcompact; "
            "lowest reachable run/dbcompact ratio %.2f\n",
            floor.shares.size(), Median(floor.seconds), Median(floor.shares), 1 + Median(floor.shares));
        std::vector<double> bare_shares, rest_to_bare;
        for (std::size_t i = 0; i < floor.bare.size(); ++i) {
          bare_shares.push_back(floor.bare[i] / floor.compact[i]);
          rest_to_bare.push_back(floor.seconds[i] / floor.bare[i]);
        }
        std::printf(
            "bare sqlite writer of the run's target rows (median) %.3f s = %.2f x dbcompact; "
            "the run after the compaction / bare writer: %.2f\n",
            Median(floor.bare), Median(bare_shares), Median(rest_to_bare));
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
