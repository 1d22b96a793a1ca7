// The settings store at the size of a user's whole registry export (regedit /e: UTF-16LE, every
// kind of value, keys several levels deep, some keys implied only by the keys below them). For
// 5,000 and for 50,000 sections it times what one run does with the store: the first read (parse),
// the reads of the old suggestions, and the one write with the removal of the old settings and the
// new database's path; then the time per section of both sizes and their ratio, which stays near 1
// when the cost grows linearly with the file. Usage: bench_settings [directory]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "base/text.h"
#include "run/run_settings.h"
#include "settings/registry_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A registry export with `sections` sections below HKEY_CURRENT_USER\Software, and the old
// generation's suggestions among them; every fifth vendor key is left implied.
std::string MakeExport(int sections) {
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n\r\n";
  text +=
      "[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings]\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\raruvo]\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\raruvo\\vorschlag]\r\n"
      "\"Anzahl\"=\"3\"\r\n\"1\"=\"Acryl 170x75 weiß\"\r\n\"2\"=\"Stahl 160x70\"\r\n\"3\"=\"Dusche\"\r\n\r\n";
  int made = 4;
  for (int vendor = 0; made < sections; ++vendor) {
    const std::string v = "HKEY_CURRENT_USER\\Software\\Hersteller " + std::to_string(vendor);
    if (vendor % 5 != 0) {
      text += "[" + v + "]\r\n\"Pfad\"=\"C:\\\\Programme\\\\Hersteller " + std::to_string(vendor) + "\"\r\n\r\n";
      ++made;
    }
    for (int product = 0; product < 10 && made < sections; ++product) {
      const std::string p = v + "\\Produkt " + std::to_string(product);
      text += "[" + p + "]\r\n\"Version\"=dword:0000000" + std::to_string(product) + "\r\n\r\n";
      ++made;
      for (int key = 0; key < 9 && made < sections; ++key) {
        text += "[" + p + "\\Einstellungen\\Fenster " + std::to_string(key) + "]\r\n" + "\"Größe\"=\"" +
                std::to_string(key * 100) + "x600\"\r\n" +
                "\"Liste\"=hex(7):41,00,42,00,00,00,43,00,44,00,00,00,00,00,45,00,46,00,00,00,\\\r\n"
                "  00,00\r\n@=\"Standard\"\r\n\r\n";
        ++made;
      }
    }
  }
  return "\xFF\xFE" + dbimport::EncodeUtf16Le(text);
}

struct Figures {
  int sections = 0;
  std::size_t bytes = 0;
  double parse_ms = 1e300;  // the best of the repetitions
  double run_ms = 1e300;    // the store's whole part in one run, on disk
};

Figures Measure(int sections, const std::string& dir) {
  Figures f;
  f.sections = sections;
  const std::string bytes = MakeExport(sections);
  f.bytes = bytes.size();
  const std::string path = dir + "/settings.reg";
  for (int rep = 0; rep < 3; ++rep) {
    const auto t0 = Clock::now();
    const dbimport::RegistryFile file = dbimport::RegistryFile::Parse(bytes);
    f.parse_ms = std::min(f.parse_ms, Ms(Clock::now() - t0));
    if (file.SubKeys("Software").empty()) std::abort();

    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    // As in life the store was written well before the run: its state is then trusted at the
    // write, and what the first read parsed is used again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const auto t1 = Clock::now();
    dbimport::RunSettings settings(path);
    const int count = std::stoi(settings.GetSetting("raruvo", "vorschlag", "Anzahl"));
    for (int i = 1; i <= count; ++i) {
      if (settings.GetSetting("raruvo", "vorschlag", "Anzahl").empty()) std::abort();
      if (settings.GetSetting("raruvo", "vorschlag", std::to_string(i)).empty()) std::abort();
    }
    settings.RemoveLegacySettings();
    settings.SaveSetting("Kelbrun", "Datenbank", "Verzeichnis", "C:\\App\\db\\einbau.dat");
    f.run_ms = std::min(f.run_ms, Ms(Clock::now() - t1));
  }
  // The run did what it should: the old settings gone, the path there, the rest kept.
  const dbimport::RegistryFile after = dbimport::SettingsStore(path).Read();
  if (after.HasKey("Software\\VB and VBA Program Settings\\raruvo") ||
      after.StringValue("Software\\VB and VBA Program Settings\\Kelbrun\\Datenbank", "Verzeichnis") !=
          "C:\\App\\db\\einbau.dat" ||
      !after.HasKey("Software\\Hersteller 0\\Produkt 0")) {
    std::fprintf(stderr, "bench_settings: the run's changes are not in the store\n");
    std::exit(1);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  if (argc > 1) {
    dir = argv[1];
  } else {
    char pattern[] = "/tmp/bench-settings-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    dir = pattern;
  }
  std::printf("settings store, a regedit /e export in UTF-16LE (build type %s)\n", DBIMPORT_BUILD_TYPE);
  std::printf("%9s %11s %10s %10s %16s %16s\n", "sections", "bytes", "parse ms", "run ms", "parse us/section",
              "run us/section");
  const Figures small = Measure(5000, dir);
  const Figures large = Measure(50000, dir);
  for (const Figures& f : {small, large}) {
    std::printf("%9d %11zu %10.1f %10.1f %16.2f %16.2f\n", f.sections, f.bytes, f.parse_ms, f.run_ms,
                1000.0 * f.parse_ms / f.sections, 1000.0 * f.run_ms / f.sections);
  }
  const double parse_ratio = (large.parse_ms / large.sections) / (small.parse_ms / small.sections);
  const double run_ratio = (large.run_ms / large.sections) / (small.run_ms / small.sections);
  std::printf(
      "time per section, 50,000 against 5,000 sections: parse %.2f, run %.2f "
      "(1 is linear; a cost quadratic in sections gives 10)\n",
      parse_ratio, run_ratio);
  std::printf("the store's part of a run with 50,000 sections: %.0f ms (goal: well under 1000 ms)\n", large.run_ms);
  std::remove((dir + "/settings.reg").c_str());
  std::remove((dir + "/settings.reg.lock").c_str());
  if (argc <= 1) ::rmdir(dir.c_str());
  return 0;
}
