// Whole headless "/ID" runs of 10,000 and 100,000 orders (against 2,000 and 20,000 clients, half
// of the orders naming an existing client, a quarter a client that an earlier order made) through
// the core with a quiet shell. Every field is filled as the built-in sample fills it, and the last
// 0.5 % of the orders carry a value that does not convert, so the faulty record export has to
// find records at the end of the table.
//
// The yardstick is a bare SQLite writer: the rows of the einbau.dat that the run made, read back
// beforehand, written into a new file with the same tables, indexes and foreign key, synchronous
// FULL, in one transaction. The two sides alternate in pairs; each figure is the median over the
// pairs. Prints the time per order at 10k and 100k, the peak memory, the ratio of the per-order
// times and, last, the ratio of the import to the bare writer at 100k.
//
// Usage: bench_import [pairs]      (5 pairs when not given)
//        bench_import ORDERS CLIENTS   one run of that size, for profiling
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bare_writer.h"
#include "bench_support.h"
#include "convert/conversion_run.h"
#include "old_database.h"
#include "run/import_window.h"

namespace {

using dbimport::bench::BareWrite;
using dbimport::bench::Median;
using dbimport::bench::ReadTarget;
using dbimport::bench::Target;
using dbimport::bench::Seconds;

using dbimport::Value;
namespace fs = std::filesystem;

class QuietShell : public dbimport::RunShell {
 public:
  dbimport::MessageAnswer ShowMessage(const std::string& text, dbimport::MessageButtons buttons,
                                      const std::string&) override {
    ++messages;
    last_message = text;
    return buttons == dbimport::MessageButtons::kYesNo ? dbimport::MessageAnswer::kNo : dbimport::MessageAnswer::kOk;
  }
  void ShowDirectory(const std::string&) override {}
  void ShowFileList(const std::vector<std::string>&) override {}
  void SetText1(const std::string&) override {}
  void SetWindowEnabled(bool) override {}
  void SetButtonEnabled(int, bool) override {}
  void ShowProgressWindow() override {}
  void ShowStep(int, const std::string&, const std::string&) override {}
  void CloseProgressWindow() override {}
  void YieldToWindowSystem() override {}
  bool StartProgram(const std::string&) override { return true; }
  void EndProgram(int) override {}

  int messages = 0;
  std::string last_message;
};

const char* const kTowns[] = {"Hamburg", "Lübeck", "Kiel", "Flensburg", "Neumünster"};
const char* const kTubs[] = {"Acryl 170x75 weiß", "Stahl 160x70 weiß", "Acryl 180x80 bahamabeige"};

// The old database of one size, written once and copied for every run.
void WriteSource(const std::string& path, int orders, int clients) {
  using dbimport::testing::ClientRow;
  using dbimport::testing::OrderRow;
  std::vector<std::vector<Value>> client_rows, order_rows;
  for (int c = 1; c <= clients; ++c) {
    client_rows.push_back(ClientRow(c, "Kunde " + std::to_string(c), kTowns[c % 5], "Strasse " + std::to_string(c),
                                    {{"A_Hausnummer", Value::Text(std::to_string(c % 150 + 1))},
                                     {"A_Telefon", Value::Text("040 " + std::to_string(3000000 + c))},
                                     {"A_Privat", Value::Boolean(c % 3 == 0)}}));
  }
  const int first_faulty = orders - orders / 200;  // the last 0.5 %
  for (int i = 1; i <= orders; ++i) {
    // Half name an old client, a quarter repeat a new client, a quarter make one of their own.
    const int k = i % 4;
    const int old_client = 1 + (i * 7) % clients;
    const std::string n = k < 2 ? std::to_string(old_client) : std::to_string(i / 8);
    const std::string name = k < 2 ? "Kunde " + n : (k == 2 ? "Neu " + n : "Einzel " + std::to_string(i));
    const std::string town = k < 2 ? kTowns[old_client % 5] : kTowns[i % 5];
    const std::string id = std::to_string(i);
    order_rows.push_back(
        OrderRow(i, name, town, "Strasse " + n,
                 {{"M_Mieter", Value::Text("Mieter " + id)},
                  {"M_Wohnort", Value::Text(kTowns[(i / 3) % 5])},
                  {"M_Strasse", Value::Text("Hauptstraße " + std::to_string(i % 200))},
                  {"M_Hausnummer", Value::Text(std::to_string(i % 300 + 1))},
                  {"M_Telefon", Value::Text("040 " + std::to_string(4000000 + i))},
                  {"M_Innen/Aussen", Value::Text(i > first_faulty ? "innen" : (i % 2 ? "1" : "2"))},
                  {"Raruvovorschlag", Value::Text(kTubs[i % 3])},
                  {"Bemerkung", Value::Text("Mieter ab 16 Uhr erreichbar, Fliesen oberhalb beachten (" + id + ")")},
                  {"AustauschAm", Value::Date(35866.0 + i % 1500)},
                  {"AustauschAb", Value::Text(std::to_string(8 + i % 6) + ":00")},
                  {"Schutz", Value::Text(i % 3 ? "1" : "2")},
                  {"AuftragVom", Value::Text("02.03.1998")},
                  {"Telefonisch", Value::Boolean(i % 2 == 0)},
                  {"MessenAm", Value::Text("05.03.1998")},
                  {"Leerwohnung", Value::Boolean(i % 5 == 0)},
                  {"L_Schlüssel", Value::Text("Hausmeister " + std::to_string(i % 40))},
                  {"L_Wohnung", Value::Text(i % 2 ? "EG links" : "1. OG rechts")},
                  {"L_Tel", Value::Text("040 " + std::to_string(5000000 + i % 40))},
                  {"M_Privat", Value::Boolean(i % 7 == 0)},
                  {"A_Hausnummer", Value::Text(std::to_string(i % 150 + 1))},
                  {"A_Telefon", Value::Text("040 " + std::to_string(3000000 + i))}}));
  }
  dbimport::testing::WriteOldDatabase(path, client_rows, order_rows);
}

struct Run {
  double seconds = 0;
  int status = -1;
  int messages = 0;
  long peak_kib = 0;
  std::size_t clients = 0, orders = 0;  // rows written by the bare writer
};

long PeakMemoryKiB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Runs `work` in a child process, so that each run starts from a small process and its peak memory
// is its own; the child hands its Run back through a pipe.
template <typename Work>
Run InChild(Work work) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    Run r = work();
    r.peak_kib = PeakMemoryKiB();
    const ssize_t n = ::write(fds[1], &r, sizeof r);
    ::_exit(n == static_cast<ssize_t>(sizeof r) ? 0 : 1);
  }
  ::close(fds[1]);
  Run r;
  if (pid < 0 || ::read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = Run{};
  ::close(fds[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return r;
}

Run RunImport(const std::string& root, const std::string& source) {
  fs::remove_all(root);
  fs::create_directories(root + "/prog/db");
  fs::create_directories(root + "/quelle");
  fs::copy_file(source, root + "/quelle/raruvo.dat");
  { dbimport::bench::WriteOneSuggestionStore(root + "/settings.reg"); }

  QuietShell shell;
  dbimport::Environment env;
  env.program_dir = root + "/prog";
  env.diskette_dir = root + "/a/";
  env.settings_file = root + "/settings.reg";
  env.support_email = "support@example.org";
  dbimport::ImportWindow w(shell, env);
  w.SchalterID = true;
  dbimport::RunContext& c = w.ctx;
  c.DateiMuster = "*.dat";
  c.QuellDatei = "raruvo.dat";
  c.ZielDatei = "einbau.dat";
  c.TmpDatei = "~tmp.dat";
  c.FehlerLog = "fehler.log";
  c.FehlerDatei = "fehler.dat";
  c.QuellVerz = root + "/quelle/";
  c.DBVerz = root + "/prog/db/";
  w.dir1_path = root + "/quelle";
  w.text1 = "raruvo.dat";

  Run r;
  const auto start = std::chrono::steady_clock::now();
  try {
    dbimport::DBErstellen(w);
  } catch (const dbimport::ProgramEnded& e) {
    r.status = e.status;
  }
  r.seconds = Seconds(start);
  r.messages = shell.messages;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string root =
      (fs::temp_directory_path() / ("dbimport-bench-import-" + std::to_string(::getpid()))).string();
  const std::string sources = root + "-sources";
  fs::create_directories(sources);
  if (argc == 3) {  // one run of the given size, for profiling
    const int orders = std::atoi(argv[1]);
    // The source is written in a child, so that the run's process uses SQLite first through the
    // engine, as dbimport's does (SQLite's start-up settings only take before its first use).
    InChild([&] {
      WriteSource(sources + "/raruvo.dat", orders, std::atoi(argv[2]));
      return Run{};
    });
    const Run r = RunImport(root, sources + "/raruvo.dat");
    std::printf("import %d orders: %.3f s, %.2f us per order (exit %d, %d boxes)\n", orders, r.seconds,
                r.seconds / orders * 1e6, r.status, r.messages);
    fs::remove_all(root);
    fs::remove_all(sources);
    return r.status < 0 ? 1 : 0;
  }
  const int pairs = argc == 2 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string small_source = sources + "/small.dat";
  const std::string large_source = sources + "/large.dat";
  InChild([&] {
    WriteSource(small_source, 10000, 2000);
    WriteSource(large_source, 100000, 20000);
    return Run{};
  });
  const std::string target = sources + "/einbau.dat";
  const std::string bare_file = sources + "/bare.dat";
  std::size_t clients = 0, orders = 0;
  std::vector<double> small_per, large_per, bare, size_ratio, bare_ratio;
  int status = 0;
  int boxes_small = 0, boxes_large = 0, exit_small = 0, exit_large = 0;
  long peak_small = 0, peak_large = 0;
  for (int p = 0; p < pairs; ++p) {
    const Run small = InChild([&] { return RunImport(root, small_source); });
    const Run large = InChild([&] {
      Run r = RunImport(root, large_source);
      fs::copy_file(root + "/prog/db/einbau.dat", target, fs::copy_options::overwrite_existing);
      return r;
    });
    const Run b = InChild([&] {
      const Target rows = ReadTarget(target);
      Run r;
      r.seconds = BareWrite(bare_file, rows, r.clients, r.orders);
      r.status = r.seconds < 0 ? 1 : 0;
      return r;
    });
    // The faulty orders make every run end with the failure message (exit status 1).
    if (small.status < 0 || large.status < 0 || b.status != 0) status = 1;
    boxes_small = small.messages;
    boxes_large = large.messages;
    exit_small = small.status;
    exit_large = large.status;
    peak_small = std::max(peak_small, small.peak_kib);
    peak_large = std::max(peak_large, large.peak_kib);
    clients = b.clients;
    orders = b.orders;
    small_per.push_back(small.seconds / 10000.0);
    large_per.push_back(large.seconds / 100000.0);
    bare.push_back(b.seconds);
    size_ratio.push_back(large_per.back() / small_per.back());
    bare_ratio.push_back(large.seconds / b.seconds);
  }
  fs::remove_all(root);
  fs::remove_all(sources);

  std::printf("pairs: %d (figures are medians)\n", pairs);
  std::printf("import 10000 orders / 2000 clients: %.3f s, %.2f us per order (exit %d, %d boxes)\n",
              Median(small_per) * 10000, Median(small_per) * 1e6, exit_small, boxes_small);
  std::printf("import 100000 orders / 20000 clients: %.3f s, %.2f us per order (exit %d, %d boxes)\n",
              Median(large_per) * 100000, Median(large_per) * 1e6, exit_large, boxes_large);
  std::printf("bare sqlite writer, the same %zu clients and %zu orders: %.3f s\n", clients, orders, Median(bare));
  std::printf("peak memory: import 10k %ld KiB, import 100k %ld KiB\n", peak_small, peak_large);
  std::printf("import per-order time ratio 100k/10k: %.2f\n", Median(size_ratio));
  std::printf("import/bare-sqlite time ratio: %.2f\n", Median(bare_ratio));
  return status;
}
