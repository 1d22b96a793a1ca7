// The read-ahead's two sides: the thread that steps its own connection and fills batches of
// decoded rows, and the recordset's side that takes them. They share a queue of at most a few
// batches under one mutex; spent batches go back to the thread, so that their values' strings are
// reused as the recordset's own row reuses them.
#include "engine/scan_ahead.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "engine/engine_impl.h"

namespace dbimport::detail {

namespace {

constexpr std::size_t kBatchRows = 64;
constexpr std::size_t kBatchesAhead = 4;  // at most this many filled batches wait

std::atomic<bool> enabled{true};
std::atomic<std::uint64_t> rows_handed_out{0};

}  // namespace

void SetScanAheadEnabled(bool on) { enabled.store(on); }
std::uint64_t ScanAheadRowsHandedOut() { return rows_handed_out.load(); }

struct ScanAhead::Batch {
  std::vector<std::vector<Value>> rows;
  std::vector<std::int64_t> rowids;
  std::size_t count = 0;
};

struct ScanAhead::Shared {
  // Set before the thread starts; the thread's own from then on.
  std::string path;
  FileId file;
  std::string sql;
  std::vector<FieldImpl> fields;
  std::int64_t after = 0;

  std::mutex mutex;
  std::condition_variable changed;
  // Under the mutex.
  std::deque<std::unique_ptr<Batch>> ready;
  std::vector<std::unique_ptr<Batch>> spare;
  bool finished = false;  // the thread adds no more batches and has closed its connection
  bool taker_waiting = false;
  bool filler_waiting = false;
  // Set under the mutex; the thread also reads it between rows without it.
  std::atomic<bool> stop{false};

  // The path still names the file the database has open.
  bool SameFile() const { return PathNamesFile(path, file); }
  std::unique_ptr<Batch> TakeSpare();
  // Queues `batch` (when it holds rows) and waits for room; false once stopped.
  bool Deliver(std::unique_ptr<Batch> batch);
  void Fill();
};

std::unique_ptr<ScanAhead::Batch> ScanAhead::Shared::TakeSpare() {
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!spare.empty()) {
      std::unique_ptr<Batch> b = std::move(spare.back());
      spare.pop_back();
      b->count = 0;
      return b;
    }
  }
  auto b = std::make_unique<Batch>();
  b->rows.resize(kBatchRows);
  b->rowids.resize(kBatchRows);
  return b;
}

bool ScanAhead::Shared::Deliver(std::unique_ptr<Batch> batch) {
  std::unique_lock<std::mutex> lock(mutex);
  if (batch->count > 0) ready.push_back(std::move(batch));
  if (taker_waiting) changed.notify_all();
  while (ready.size() >= kBatchesAhead && !stop.load()) {
    filler_waiting = true;
    changed.wait(lock);
  }
  filler_waiting = false;
  return !stop.load();
}

void ScanAhead::Shared::Fill() {
  // Read-only and without a busy handler: a file that cannot be read at once is not read ahead.
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  bool reading = SameFile() &&
                 sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK;
  // A scan in order reads each page once: a small cache holds the path to the current leaf, and
  // the memory of the process grows by little more than the rows waiting.
  reading = reading && sqlite3_exec(db, "PRAGMA cache_size = -256; BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) == SQLITE_OK;
  if (reading) sqlite3_bind_int64(st, 1, after);
  bool first = true;
  const int n = static_cast<int>(fields.size());
  try {
    while (reading) {
      std::unique_ptr<Batch> batch = TakeSpare();
      while (batch->count < kBatchRows && !stop.load(std::memory_order_relaxed)) {
        if (sqlite3_step(st) != SQLITE_ROW) {
          // The end, or an error: the recordset's own statement meets it again.
          reading = false;
          break;
        }
        // The file is locked now (by both connections): from here on nobody can swap it.
        if (first && !SameFile()) {
          reading = false;
          break;
        }
        first = false;
        std::vector<Value>& row = batch->rows[batch->count];
        row.resize(fields.size());
        for (int i = 0; i < n; ++i)
          ReadStored(st, i, fields[static_cast<std::size_t>(i)], row[static_cast<std::size_t>(i)]);
        batch->rowids[batch->count] = sqlite3_column_int64(st, n);
        ++batch->count;
      }
      if (!Deliver(std::move(batch))) break;
    }
  } catch (...) {
    // Out of memory while decoding: the rows from here on are the recordset's own to read.
  }
  sqlite3_finalize(st);
  sqlite3_close(db);  // ends its read transaction
  const std::lock_guard<std::mutex> lock(mutex);
  finished = true;
  changed.notify_all();
}

ScanAhead::ScanAhead() : shared_(std::make_unique<Shared>()) {}

ScanAhead::~ScanAhead() {
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stop.store(true);
  }
  shared_->changed.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<ScanAhead> ScanAhead::Start(DatabaseImpl& db, const TableDefImpl& table, std::int64_t after) {
  if (!enabled.load(std::memory_order_relaxed)) return nullptr;
  // Only a read transaction guarantees that nobody commits meanwhile; a write transaction's own
  // changes are not in the file for another connection to see.
  if (!db.in_read || db.in_transaction || !db.InTransaction(db.txn_serial)) return nullptr;
  if (db.jet || !db.private_copy.empty() || !db.lock.Held() || table.rowid.empty()) return nullptr;
  const char* file = sqlite3_db_filename(db.db, "main");
  if (file == nullptr || file[0] == '\0') return nullptr;  // in memory
  // The move that starts it goes on as if nothing had been tried, whatever fails here.
  try {
    // In WAL mode others may commit while this connection reads: the lock argument does not hold.
    Statement mode(db.db, "PRAGMA main.journal_mode");
    if (!mode.Step(db.name) || mode.ColumnText(0) == "wal") return nullptr;
    std::shared_ptr<ScanAhead> ahead(new ScanAhead());
    Shared& s = *ahead->shared_;
    s.path = file;
    s.file = db.lock.id();
    s.sql = ScanSql(table);
    s.fields.reserve(table.fields.size());
    for (const auto& f : table.fields) s.fields.push_back(*f);
    s.after = after;
    ahead->thread_ = std::thread([&s] { s.Fill(); });
    return ahead;
  } catch (const std::exception&) {
    return nullptr;  // an engine error, no memory or no thread
  }
}

bool ScanAhead::Next(std::vector<Value>& row, std::int64_t& rowid) {
  if (ended_) return false;
  Shared& s = *shared_;
  if (!taken_ || next_ == taken_->count) {
    std::unique_lock<std::mutex> lock(s.mutex);
    if (taken_) s.spare.push_back(std::move(taken_));
    while (s.ready.empty() && !s.finished) {
      s.taker_waiting = true;
      s.changed.wait(lock);
    }
    s.taker_waiting = false;
    if (s.ready.empty()) {
      ended_ = true;
      return false;
    }
    taken_ = std::move(s.ready.front());
    s.ready.pop_front();
    next_ = 0;
    if (s.filler_waiting) s.changed.notify_all();
  }
  // The row's vector changes hands whole; the one it replaces goes back to the thread with the
  // batch, and its values' strings are filled again there.
  row.swap(taken_->rows[next_]);
  rowid = taken_->rowids[next_];
  ++next_;
  handed_out_ = true;
  rows_handed_out.fetch_add(1, std::memory_order_relaxed);
  return true;
}

}  // namespace dbimport::detail
