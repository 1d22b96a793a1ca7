// The yardstick of the import benchmarks: a bare SQLite writer of the rows of a finished
// einbau.dat. ReadTarget reads its schema and the rows of its two big tables back; BareWrite writes
// them into a new file with the same tables, indexes and foreign key, synchronous FULL, in one
// transaction, as a small program that only writes those rows would, and returns the seconds
// that took (-1 on a failure).
#ifndef DBIMPORT_BENCH_BARE_WRITER_H_
#define DBIMPORT_BENCH_BARE_WRITER_H_

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"

namespace dbimport::bench {

struct Cell {
  int type = SQLITE_NULL;
  sqlite3_int64 i = 0;
  double d = 0;
  std::string text;
};

struct TableRows {
  std::string name;
  int columns = 0;
  std::vector<Cell> cells;  // row after row
};

// What the writer needs of a finished einbau.dat: its schema (tables in creation order, then
// indexes) and the rows of its two big tables.
struct Target {
  std::vector<std::string> schema;
  std::vector<TableRows> tables;
};

inline bool Check(int rc, sqlite3* db, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
  std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
  return false;
}

inline Target ReadTarget(const std::string& path) {
  Target t;
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT sql FROM sqlite_schema WHERE sql IS NOT NULL AND name IN "
                     "('T_Auftraggeber', 'T_Gesamt') OR tbl_name IN ('T_Auftraggeber', 'T_Gesamt') AND type = "
                     "'index' AND sql IS NOT NULL ORDER BY type = 'index', rowid",
                     -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW)
    t.schema.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  for (const char* table : {"T_Auftraggeber", "T_Gesamt"}) {
    TableRows rows;
    rows.name = table;
    sqlite3_prepare_v2(db, (std::string("SELECT * FROM \"") + table + "\" ORDER BY rowid").c_str(), -1, &st, nullptr);
    rows.columns = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < rows.columns; ++c) {
        Cell cell;
        cell.type = sqlite3_column_type(st, c);
        if (cell.type == SQLITE_INTEGER)
          cell.i = sqlite3_column_int64(st, c);
        else if (cell.type == SQLITE_FLOAT)
          cell.d = sqlite3_column_double(st, c);
        else if (cell.type != SQLITE_NULL)
          cell.text.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                           static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
        rows.cells.push_back(std::move(cell));
      }
    }
    sqlite3_finalize(st);
    t.tables.push_back(std::move(rows));
  }
  sqlite3_close(db);
  return t;
}

inline double BareWrite(const std::string& path, const Target& target, std::size_t& clients, std::size_t& orders) {
  clients = target.tables[0].cells.size() / static_cast<std::size_t>(std::max(1, target.tables[0].columns));
  orders = target.tables[1].cells.size() / static_cast<std::size_t>(std::max(1, target.tables[1].columns));
  ::unlink(path.c_str());
  ::unlink((path + "-journal").c_str());
  const auto start = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  bool ok = Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), db, "open");
  ok = ok &&
       Check(sqlite3_exec(db, "PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL; BEGIN", nullptr, nullptr, nullptr),
             db, "begin");
  for (const std::string& sql : target.schema)
    ok = ok && Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, "schema");
  for (const TableRows& rows : target.tables) {
    std::string sql = "INSERT INTO \"" + rows.name + "\" VALUES (";
    for (int c = 0; c < rows.columns; ++c) sql += c ? ", ?" : "?";
    sqlite3_stmt* st = nullptr;
    ok = ok && Check(sqlite3_prepare_v2(db, (sql + ")").c_str(), -1, &st, nullptr), db, "prepare");
    for (std::size_t r = 0; ok && r < rows.cells.size(); r += static_cast<std::size_t>(rows.columns)) {
      for (int c = 0; c < rows.columns; ++c) {
        const Cell& cell = rows.cells[r + static_cast<std::size_t>(c)];
        switch (cell.type) {
          case SQLITE_INTEGER:
            sqlite3_bind_int64(st, c + 1, cell.i);
            break;
          case SQLITE_FLOAT:
            sqlite3_bind_double(st, c + 1, cell.d);
            break;
          case SQLITE_NULL:
            sqlite3_bind_null(st, c + 1);
            break;
          default:
            sqlite3_bind_text(st, c + 1, cell.text.data(), static_cast<int>(cell.text.size()), SQLITE_STATIC);
            break;
        }
      }
      ok = Check(sqlite3_step(st), db, "insert");
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
  }
  ok = ok && Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
  const double s = Seconds(start);
  ::unlink(path.c_str());
  return ok ? s : -1;
}

}  // namespace dbimport::bench

#endif  // DBIMPORT_BENCH_BARE_WRITER_H_
