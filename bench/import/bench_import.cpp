// Whole headless "/ID" runs of 10,000 and 100,000 orders (against 2,000 and 20,000 clients, half
// of the orders naming an existing client, a quarter a client that an earlier order made) through
// the core with a quiet shell. Prints the time per order of each and, last, the ratio of the two:
// a client search or any other work that grows with the tables shows as a ratio well above 1.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/conversion_run.h"
#include "old_database.h"
#include "run/import_window.h"

namespace {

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

struct Result {
  double seconds;
  int status;
  int messages;
};

Result RunImport(const std::string& root, int orders, int clients) {
  fs::remove_all(root);
  fs::create_directories(root + "/prog/db");
  fs::create_directories(root + "/quelle");
  std::vector<std::vector<Value>> client_rows, order_rows;
  for (int c = 1; c <= clients; ++c)
    client_rows.push_back(dbimport::testing::ClientRow(c, "Kunde " + std::to_string(c), "Ort", "Strasse " + std::to_string(c)));
  for (int i = 1; i <= orders; ++i) {
    // Half name an old client, a quarter repeat a new client, a quarter make one of their own.
    const int k = i % 4;
    const std::string n = k < 2 ? std::to_string(1 + (i * 7) % clients) : std::to_string(i / 8);
    const std::string name = k < 2 ? "Kunde " + n : (k == 2 ? "Neu " + n : "Einzel " + std::to_string(i));
    order_rows.push_back(dbimport::testing::OrderRow(i, name, "Ort", "Strasse " + n));
  }
  dbimport::testing::WriteOldDatabase(root + "/quelle/raruvo.dat", client_rows, order_rows);
  {
    FILE* f = std::fopen((root + "/settings.reg").c_str(), "wb");
    std::fputs("Windows Registry Editor Version 5.00\r\n\r\n"
               "[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\raruvo\\vorschlag]\r\n"
               "\"Anzahl\"=\"1\"\r\n\"1\"=\"Wanne\"\r\n", f);
    std::fclose(f);
  }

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

  int status = -1;
  const auto start = std::chrono::steady_clock::now();
  try {
    dbimport::DBErstellen(w);
  } catch (const dbimport::ProgramEnded& e) {
    status = e.status;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {seconds, status, shell.messages};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string root = (fs::temp_directory_path() / ("dbimport-bench-import-" + std::to_string(::getpid()))).string();
  if (argc == 3) {  // one run of the given size, for profiling
    const int orders = std::atoi(argv[1]);
    const Result r = RunImport(root, orders, std::atoi(argv[2]));
    std::printf("import %d orders: %.3f s, %.2f us per order (exit %d, %d boxes)\n", orders, r.seconds,
                r.seconds / orders * 1e6, r.status, r.messages);
    fs::remove_all(root);
    return r.status == 0 ? 0 : 1;
  }
  const Result small = RunImport(root, 10000, 2000);
  const double small_per = small.seconds / 10000.0;
  std::printf("import 10000 orders / 2000 clients: %.3f s, %.2f us per order (exit %d, %d boxes)\n", small.seconds,
              small_per * 1e6, small.status, small.messages);
  const Result large = RunImport(root, 100000, 20000);
  const double large_per = large.seconds / 100000.0;
  std::printf("import 100000 orders / 20000 clients: %.3f s, %.2f us per order (exit %d, %d boxes)\n", large.seconds,
              large_per * 1e6, large.status, large.messages);
  fs::remove_all(root);
  std::printf("import per-order time ratio 100k/10k: %.2f\n", large_per / small_per);
  return small.status == 0 && large.status == 0 ? 0 : 1;
}
