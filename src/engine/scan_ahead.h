// A read-ahead for a long forward scan of a table: a second thread with a read-only connection of
// its own steps the scan's SELECT and decodes the rows, and the recordset's thread only takes the
// finished rows. It is an accelerator and nothing else: it hands out only rows that the
// recordset's own statement would read next, and whenever it cannot (it did not start, it met an
// error or the end of the table, it was stopped), the recordset's own statement reads on from the
// last row handed out, so that errors, the end and every row after come from there as without it.
//
// Why the second connection sees the same rows: it is started only while the database's
// connection holds a read transaction on a file in rollback-journal mode. That connection holds
// SQLite's SHARED lock on the file throughout, so nobody can commit to the file, and a connection
// opened meanwhile reads exactly the content the first one reads. Anything that ends the read
// transaction or writes (ResetScans, EndRead, BeginWrite, Close, a change of the table) stops the
// read-ahead first, and stopping joins the thread, which then has closed its connection.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "base/value.h"

namespace dbimport {

struct DatabaseImpl;
struct TableDefImpl;

namespace detail {

class ScanAhead {
 public:
  // How many rows a scan reads through its own statement before a read-ahead is worth its start.
  static constexpr std::int64_t kRowsBeforeStart = 64;

  // A read-ahead of `table` (a table of `db`, in the file) from the row after row id `after`;
  // null when it does not fit: the database holds no read transaction, is a Jet file or in
  // memory, is read from a private copy, is in WAL mode, or no thread can be started. Takes
  // copies of what the rows are decoded with; the thread uses nothing of `db` or `table`.
  static std::shared_ptr<ScanAhead> Start(DatabaseImpl& db, const TableDefImpl& table, std::int64_t after);

  // Stops the thread and waits for it.
  ~ScanAhead();
  ScanAhead(const ScanAhead&) = delete;
  ScanAhead& operator=(const ScanAhead&) = delete;

  // The next row: its values into `row` (as many as the fields the read-ahead was started with;
  // the vector is exchanged, so references into it end, as they do at any move of a recordset)
  // and its row id into `rowid`. Waits for the thread where it has not read that far yet. False when the
  // read-ahead gives no more rows (whatever the reason); nothing is changed then, and it gives
  // none from there on.
  bool Next(std::vector<Value>& row, std::int64_t& rowid);

  // Whether it has handed out a row yet.
  bool HandedOut() const { return handed_out_; }

 private:
  struct Batch;
  struct Shared;  // what the two threads share
  ScanAhead();
  std::unique_ptr<Shared> shared_;
  std::thread thread_;
  // The recordset's thread alone: the batch being handed out, its next row.
  std::unique_ptr<Batch> taken_;
  std::size_t next_ = 0;
  bool ended_ = false;
  bool handed_out_ = false;
};

// Switches read-aheads on or off for the whole process (on by default; tests compare both).
void SetScanAheadEnabled(bool on);
// How many rows read-aheads have handed out in this process.
std::uint64_t ScanAheadRowsHandedOut();

}  // namespace detail
}  // namespace dbimport
