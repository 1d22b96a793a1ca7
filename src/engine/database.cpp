// A database's life over SQLite: the objects of its schema, the read and write transactions, the
// counters, commit and close.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "engine/database_parts.h"
#include "engine/engine_impl.h"
#include "engine/scan_ahead.h"

namespace dbimport {

using detail::OpenFiles;
using detail::QuoteIdentifier;
using detail::RemovePrivateCopy;
using detail::Statement;
using detail::TableExists;

// Runs the transactions of one connection so that several connections of this process can share a
// file without blocking each other. A write enters through BeginWrite, which drops the scans, ends
// this connection's held read and settles its peers before it begins; Commit writes changed key
// counters first, then ends the transaction. in_transaction and in_read mirror SQLite's own state
// and must change with it. Close makes the last flush and commit, then gives up statements,
// connection and file lock in that order.
void detail::SyncDirectoryOf(const std::string& path) {
  const std::string dir = ParentPath(path);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// With neither syncs nor a journal on disk, a crash during a write can leave the file corrupt, so
// this suits only a file that can be built again.
void detail::CommitWithoutSync(sqlite3* db) { Exec(db, "PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY;"); }

void detail::SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EngineError(kErrCannotOpenFile, path);
  const int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (rc != 0) throw err == ENOSPC || err == EDQUOT ? EngineError(kErrDiskFull) : EngineError(kErrDiskIo, path);
}

// Renames must go through here: FindField's second pass compares hash and folded, which would
// otherwise still describe the old name.
void FieldImpl::SetName(std::string n) {
  name = std::move(n);
  folded = FoldName(name);
  hash = FoldedHash(name);
}

// An exact spelling wins over an earlier field that matches only when folded; -1 when neither pass
// finds one.
int TableDefImpl::FindField(std::string_view n) const {
  // Callers mostly spell names as they were defined: try that before folding.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i]->name.size() == n.size() && fields[i]->name == n) return static_cast<int>(i);
  }
  const std::uint64_t h = FoldedHash(n);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i]->hash == h && FoldedEquals(n, fields[i]->folded)) return static_cast<int>(i);
  }
  return -1;
}

void DatabaseImpl::ResetScans() {
  ++change_stamp;
  for (const auto& t : tables) {
    t->ahead.reset();
    if (!t->scan_active) continue;
    // Reset, not finalized: the statement can be run again, but no longer holds a read lock that
    // would outlast COMMIT.
    sqlite3_reset(t->scan.get());
    t->scan_active = false;
  }
}

void TableDefImpl::FinalizeStatements() {
  ahead.reset();
  scan.Finalize();
  scan_active = false;
  insert.Finalize();
  first_row.Finalize();
  next_row.Finalize();
  at_row.Finalize();
  count.Finalize();
  cached_count = -1;
  first_serial = 0;
  first_values.clear();
}

// Positions are indexes into `fields`, so this must run again whenever fields or indexes change.
void TableDefImpl::RefreshKeys() {
  key_positions.clear();
  required_positions.clear();
  folded_unique.clear();
  folded_version = -1;
  for (const auto& idx : indexes) {
    if (!(idx->unique || idx->primary) || !idx->appended) continue;
    FoldedIndex folded;
    bool text = false;
    for (const auto& f : idx->fields) {
      const int pos = FindField(f->name);
      // Leaves `positions` shorter than the index, which the size test below then rejects: with
      // two fields and the second not found, 1 != 2 and the index is skipped.
      if (pos < 0) break;
      folded.positions.push_back(pos);
      text = text || fields[pos]->type == kTypeText || fields[pos]->type == kTypeMemo;
    }
    if (text && folded.positions.size() == idx->fields.size()) folded_unique.push_back(std::move(folded));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i]->AutoIncrement()) key_positions.push_back(static_cast<int>(i));
  }
  for (const auto& idx : indexes) {
    if (!idx->primary || !idx->appended) continue;
    for (const auto& f : idx->fields) {
      const int pos = FindField(f->name);
      if (pos >= 0) required_positions.push_back(pos);
    }
  }
}

// --- Lifecycle -------------------------------------------------------------------------------

DatabaseImpl::~DatabaseImpl() {
  try {
    Close();
  } catch (const EngineError&) {
    // Destruction cannot report; Close has released the file either way.
  }
}

void DatabaseImpl::CheckOpen() const {
  if (closed) throw EngineError(kErrObjectInvalid);
}

void DatabaseImpl::CheckWritable() {
  CheckOpen();
  if (read_only) throw EngineError(kErrReadOnly);
}

void DatabaseImpl::BeginWrite() {
  CheckWritable();
  // A write may change any table: the scans in progress seek again.
  ResetScans();
  if (in_transaction) return;
  // SQLite does not nest transactions, so a held read must end before BEGIN.
  EndRead();
  SyncPeers();
  // IMMEDIATE takes the write lock here, so a lock conflict shows now and not at the first changed
  // row.
  const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) detail::ThrowSqlite(db, rc, name);
  in_transaction = true;
  ++txn_serial;
}

// Best effort: when it returns early or BEGIN fails, in_read stays false and EndRead has nothing
// to do.
void DatabaseImpl::BeginRead() {
  if (closed || db == nullptr || in_transaction || in_read) return;
  if (peers != nullptr && peers->size() > 1) {
    for (const DatabaseImpl* other : *peers) {
      if (other != this && other->in_transaction) return;  // its commit must not wait for this one
    }
  }
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return;  // reads go on without
  in_read = true;
  ++txn_serial;
}

void DatabaseImpl::EndRead() {
  if (!in_read) return;
  ResetScans();
  in_read = false;
  // A read transaction has nothing to commit; should COMMIT fail, ROLLBACK ends it all the same.
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

// The number changes when another connection commits to the file, not through this connection's
// own commits.
std::int64_t DatabaseImpl::DataVersion() {
  if (!data_version) data_version = Statement(db, "PRAGMA data_version");
  data_version.Step(name);
  const std::int64_t v = sqlite3_column_int64(data_version.get(), 0);
  data_version.Reset();
  return v;
}

void DatabaseImpl::SyncPeers() {
  if (peers == nullptr || peers->size() < 2) return;
  bool open = false;
  for (const DatabaseImpl* other : *peers) open = open || (other != this && (other->in_transaction || other->in_read));
  if (!open) return;
  // A held read transaction would keep a peer's commit waiting, this one's included.
  EndRead();
  for (DatabaseImpl* other : *peers) {
    if (other == this) continue;
    other->EndRead();
    // Makes the peer's pending writes permanent early. It cannot recurse back here, since
    // BeginWrite inside the peer's flush returns before SyncPeers while in_transaction is set.
    if (other->in_transaction) other->Commit();
  }
}

void DatabaseImpl::ContinueCounters(TableDefImpl& table) {
  for (const auto& f : table.fields) {
    if (!f->AutoIncrement()) continue;
    Statement mx(db, "SELECT max(" + QuoteIdentifier(f->name) + ") FROM " + QuoteIdentifier(table.name));
    // max() over an empty table is NULL and leaves next_key alone. The counter never moves back:
    // with next_key 5, a maximum of 7 gives 8, a maximum of 3 keeps 5.
    if (mx.Step() && sqlite3_column_type(mx.get(), 0) == SQLITE_INTEGER)
      f->next_key = std::max<std::int64_t>(f->next_key, sqlite3_column_int64(mx.get(), 0) + 1);
  }
}

void DatabaseImpl::FlushCounters() {
  bool dirty = false;
  for (const auto& t : tables) dirty = dirty || t->counters_dirty;
  if (!dirty || read_only) return;
  if (!TableExists(db, "_dbimport_fields")) return;
  // Opens a transaction if none is running and leaves it open; the caller commits.
  BeginWrite();
  Statement st(db, "UPDATE \"_dbimport_fields\" SET \"next_key\" = ?1 WHERE \"table_name\" = ?2 AND \"position\" = ?3");
  for (const auto& t : tables) {
    if (!t->counters_dirty) continue;
    for (int pos : t->key_positions) {
      st.BindInt(1, t->fields[pos]->next_key);
      st.BindText(2, t->name);
      st.BindInt(3, pos);
      st.Step(name);
      st.Reset();
    }
    t->counters_dirty = false;
  }
}

void DatabaseImpl::Commit() {
  if (!in_transaction) return;
  FlushCounters();
  ResetScans();
  const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    // A full disk or an I/O error may have rolled the transaction back already.
    NoteRolledBack();
    detail::ThrowSqlite(db, rc, name);
  }
  in_transaction = false;
}

void DatabaseImpl::NoteRolledBack() {
  // Autocommit is on again only once SQLite has ended the transaction. After a COMMIT that failed
  // on a lock it is still off, so in_transaction stays true and the commit can be tried again.
  if (in_transaction && sqlite3_get_autocommit(db) != 0) {
    in_transaction = false;
    writes_lost = true;
  }
}

void DatabaseImpl::Close() {
  if (closed) return;
  int failure = 0;
  EndRead();
  try {
    // Called directly because Commit returns at once without a transaction, and changed counters
    // alone would be lost.
    FlushCounters();
    Commit();
  } catch (const EngineError& e) {
    // Kept and thrown at the very end, so that a failed commit still releases everything below.
    failure = e.number();
    if (db) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    in_transaction = false;
  }
  // Set only after the flush, as BeginWrite refuses a closed database.
  closed = true;
  for (RecordsetImpl* rs : recordsets) rs->valid = false;
  recordsets.clear();
  for (const auto& t : tables) t->FinalizeStatements();
  data_version.Finalize();
  // sqlite3_close_v2 keeps the connection alive while statements remain, hence the finalizing
  // above.
  if (db) sqlite3_close_v2(db);
  db = nullptr;
  jet.reset();
  RemovePrivateCopy(private_copy);
  private_copy.clear();
  if (registered) {
    auto it = OpenFiles().find(lock.id());
    if (it != OpenFiles().end()) {
      it->second.erase(this);
      if (it->second.empty()) OpenFiles().erase(it);
    }
    registered = false;
    // `peers` points into the OpenFiles entry that may just have been erased.
    peers = nullptr;
  }
  // Only now: the connection's POSIX locks must not be dropped by closing our descriptor.
  lock.Release();
  if (failure != 0) throw EngineError(failure, name);
}

std::shared_ptr<TableDefImpl> DatabaseImpl::FindTable(std::string_view n) const {
  for (const auto& t : tables) {
    if (FoldedEquals(n, t->folded)) return t;
  }
  return nullptr;
}

std::shared_ptr<RelationImpl> DatabaseImpl::FindRelation(std::string_view n) const {
  for (const auto& r : relations) {
    if (FoldedEquals(n, r->folded)) return r;
  }
  return nullptr;
}

}  // namespace dbimport
