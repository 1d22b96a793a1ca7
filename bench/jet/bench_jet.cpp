// Makes a Jet 4 file of 100,000 orders and 20,000 clients with jetwrite, then times in one run
// the engine's CompactDatabase of it and the pipeline a user would otherwise reach for: mdb-schema
// and mdb-export of both tables as SQL inserts piped into the sqlite3 shell in one transaction.
// Prints both times and, last, "jet/mdb-export-pipeline time ratio: R" (goal: R <= 1.0).
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/engine.h"

namespace {

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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
    if (i % 4) sqlite3_bind_text(st, 4, "0211 654321", -1, SQLITE_STATIC);
    else sqlite3_bind_null(st, 4);
    sqlite3_bind_text(st, 5, date, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 6, "Acryl 170x75", -1, SQLITE_STATIC);
    const std::string price = std::to_string(i % 1000) + ".50";
    sqlite3_bind_text(st, 7, price.c_str(), -1, SQLITE_TRANSIENT);
    if (i % 10 == 0) sqlite3_bind_text(st, 8, "Fliesen über der Wanne erneuern, Silikonfuge, Ablauf prüfen.", -1, SQLITE_STATIC);
    else sqlite3_bind_null(st, 8);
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

}  // namespace

int main() {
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
    auto start = std::chrono::steady_clock::now();
    try {
      dbimport::DBEngine::Instance().CompactDatabase(mdb, dir + "/compact.db");
    } catch (const dbimport::EngineError& e) {
      std::fprintf(stderr, "bench_jet: %d: %s\n", e.number(), e.description().c_str());
      status = 1;
    }
    const double compact = Seconds(start);
    start = std::chrono::steady_clock::now();
    const std::string pipeline = "( echo 'BEGIN;'; mdb-schema '" + mdb + "' sqlite; mdb-export -I sqlite '" + mdb +
                                 "' T_Auftraggeber; mdb-export -I sqlite '" + mdb +
                                 "' T_Gesamt; echo 'COMMIT;' ) | sqlite3 '" + dir + "/pipeline.db'";
    if (std::system(pipeline.c_str()) != 0) status = 1;
    const double piped = Seconds(start);
    std::printf("CompactDatabase: %.3f s\n", compact);
    std::printf("mdb-export | sqlite3: %.3f s\n", piped);
    std::printf("jet/mdb-export-pipeline time ratio: %.3f\n", compact / piped);
  }
  std::error_code ec;
  if (!std::getenv("BENCH_JET_KEEP")) std::filesystem::remove_all(dir, ec);
  return status;
}
