// Old databases for the tests, written as plain SQLite files with declared column types (the way
// any SQLite tool makes them): the standard T_Auftraggeber and T_Gesamt of the old generation, or
// any tables a test needs. Values are given as engine values and stored in the forms the engine
// reads back (dates as 'YYYY-MM-DD HH:MM:SS' text, Yes/No as 0/1, currency as the amount).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/value.h"

namespace dbimport::testing {

// A currency value's exact amount as decimal text with four places ("-12.3400").
std::string CurrencyAmountText(std::int64_t ten_thousandths);

struct OldColumn {
  std::string name;
  std::string declared_type;  // e.g. "INTEGER", "TEXT", "VARCHAR(50)", "BOOLEAN", "DATETIME"
};

struct OldTable {
  std::string name;
  std::vector<OldColumn> columns;
  std::vector<std::vector<Value>> rows;  // values in column order
};

// The old client table's columns: A_ID, A_Mieter, A_Wohnort, A_Strasse, A_Hausnummer, A_Telefon,
// A_Privat.
std::vector<OldColumn> OldClientColumns();
// The old order table's columns in their stored order (the faulty record export copies by
// position): M_Mieter ... M_Privat, ID, A_Mieter ... A_Telefon (25 columns).
std::vector<OldColumn> OldOrderColumns();

// A row for `columns` with Null everywhere except the named values.
std::vector<Value> Row(const std::vector<OldColumn>& columns, const std::map<std::string, Value>& values);

// A client row of OldClientColumns(); `id` goes to A_ID.
std::vector<Value> ClientRow(int id, const std::string& name, const std::string& town, const std::string& street,
                             const std::map<std::string, Value>& more = {});
// An order row of OldOrderColumns() with its ID, its client fields and the tenant's name; `more`
// sets or overrides any column by name.
std::vector<Value> OrderRow(int id, const std::string& client, const std::string& town, const std::string& street,
                            const std::map<std::string, Value>& more = {});

// Writes a new SQLite file holding `tables`; aborts the test on a failure (gtest ADD_FAILURE).
void WriteOldDatabase(const std::string& path, const std::vector<OldTable>& tables);

// The usual old database: T_Auftraggeber with `clients`, T_Gesamt with `orders`.
void WriteOldDatabase(const std::string& path, const std::vector<std::vector<Value>>& clients,
                      const std::vector<std::vector<Value>>& orders);

// Turns the finished database at `path` into what a writer killed in the middle of a transaction
// leaves: the file holds half-written pages in which every A_Mieter of T_Auftraggeber begins with
// "Halb ", and the hot rollback journal lies beside it as `path`-journal. Read as SQLite reads it
// (the journal rolled back) it holds what it held before.
void LeaveHotJournal(const std::string& path);

// Turns the database at `path` into a WAL-mode file whose last commit is only in `path`-wal, as a
// writer leaves it while it runs: that commit sets A_Telefon of every client to "aus dem WAL".
void LeaveWalWithACommit(const std::string& path);

}  // namespace dbimport::testing
