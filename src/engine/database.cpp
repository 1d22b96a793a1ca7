// Databases over SQLite: opening (with the checks that tell a database from a damaged or foreign
// file), creating, the catalog of the engine's own metadata, loading the schema, the schema
// operations behind the collections' Append, the write transaction and closing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "base/text.h"
#include "engine/conversion_rules.h"
#include "engine/engine_impl.h"
#include "jet/jet_file.h"
#include "jet/jet_header.h"

namespace dbimport {

using detail::Exec;
using detail::QuoteIdentifier;
using detail::Statement;

namespace {

constexpr const char* kCatalogSql =
    "CREATE TABLE \"_dbimport_database\" (\"key\" TEXT PRIMARY KEY NOT NULL, \"value\" TEXT);"
    "CREATE TABLE \"_dbimport_fields\" (\"table_name\" TEXT NOT NULL, \"position\" INTEGER NOT NULL,"
    " \"name\" TEXT NOT NULL, \"type\" INTEGER NOT NULL, \"size\" INTEGER NOT NULL,"
    " \"attributes\" INTEGER NOT NULL, \"next_key\" INTEGER, PRIMARY KEY (\"table_name\", \"position\"));"
    "CREATE TABLE \"_dbimport_indexes\" (\"table_name\" TEXT NOT NULL, \"name\" TEXT NOT NULL,"
    " \"sql_name\" TEXT NOT NULL, \"is_primary\" INTEGER NOT NULL, \"is_unique\" INTEGER NOT NULL,"
    " PRIMARY KEY (\"table_name\", \"name\"));"
    "CREATE TABLE \"_dbimport_index_fields\" (\"table_name\" TEXT NOT NULL, \"index_name\" TEXT NOT NULL,"
    " \"position\" INTEGER NOT NULL, \"field_name\" TEXT NOT NULL,"
    " PRIMARY KEY (\"table_name\", \"index_name\", \"position\"));"
    "CREATE TABLE \"_dbimport_relations\" (\"name\" TEXT PRIMARY KEY NOT NULL, \"table_name\" TEXT NOT NULL,"
    " \"foreign_table\" TEXT NOT NULL, \"attributes\" INTEGER NOT NULL);"
    "CREATE TABLE \"_dbimport_relation_fields\" (\"relation_name\" TEXT NOT NULL, \"position\" INTEGER NOT NULL,"
    " \"name\" TEXT NOT NULL, \"foreign_name\" TEXT NOT NULL, PRIMARY KEY (\"relation_name\", \"position\"));";

// The catalog row that marks a database as still being built (see Workspace::CreateDatabase).
constexpr const char* kBuildMarkKey = "being_built";

// The databases of this process per file, so that one can commit the others' transactions
// before it writes.
std::map<detail::FileId, std::set<DatabaseImpl*>>& OpenFiles() {
  static std::map<detail::FileId, std::set<DatabaseImpl*>> files;
  return files;
}

bool IsSqliteHeader(const unsigned char* h, std::size_t n) {
  return n >= 16 && std::memcmp(h, "SQLite format 3", 16) == 0;
}

bool IsJetHeader(const unsigned char* h, std::size_t n) { return JetSignatureOf(h, n) != JetFormatName::kNone; }

std::uint32_t BigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Checks the SQLite header against the file's size: 3049 when the file is cut short or the
// header is impossible, 3343 for a format version this SQLite cannot read.
void CheckSqliteHeader(const unsigned char* h, std::size_t n, std::int64_t file_size, const std::string& path) {
  if (n < 100) throw EngineError(kErrCannotOpen, path);
  std::uint32_t page_size = (std::uint32_t{h[16]} << 8) | h[17];
  if (page_size == 1) page_size = 65536;
  if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0) {
    throw EngineError(kErrCannotOpen, path);
  }
  if (h[18] > 2 || h[19] > 2) throw EngineError(kErrUnrecognizedFormat, path);
  if (file_size < page_size || file_size % page_size != 0) throw EngineError(kErrCannotOpen, path);
  const std::uint32_t pages = BigEndian32(h + 28);
  const bool size_valid = pages != 0 && BigEndian32(h + 24) == BigEndian32(h + 92);
  if (size_valid && static_cast<std::int64_t>(pages) * page_size > file_size) {
    throw EngineError(kErrCannotOpen, path);
  }
}

sqlite3* OpenConnection(const std::string& path, bool read_only, bool create) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_NOMUTEX | (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
  if (create) flags |= SQLITE_OPEN_CREATE;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(db);
    throw EngineError(rc == SQLITE_NOMEM ? kErrOutOfMemory : kErrCannotOpenFile, path);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 2000);
  return db;
}

void ConfigureConnection(sqlite3* db) {
  // FULL: a committed transaction is on disk when COMMIT returns; the rollback journal (the
  // default) lets a killed process leave a file that opens at its last commit.
  Exec(db, "PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL;");
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool CopyBytes(int from, int to) {
  char buf[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(from, buf, sizeof buf, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buf + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
    }
    at += got;
  }
}

bool CopyFileInto(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const bool ok = out >= 0 && CopyBytes(in, out);
  if (out >= 0) ::close(out);
  ::close(in);
  return ok;
}

void RemovePrivateCopy(const std::string& dir) {
  if (dir.empty()) return;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((dir + "/db" + suffix).c_str());
  ::rmdir(dir.c_str());
}

// A file that is only read must not be written by SQLite: a hot rollback journal beside it would
// be rolled back into it, a WAL checkpointed into it, and a WAL-mode file gets -wal and -shm files
// beside it. Such a file is read from a private copy made together with its journal or WAL, where
// SQLite may do all of that; the original and its directory stay as they were. Returns the copy's
// directory, or "" when the file can be read in place.
std::string PrivateCopyForReading(int fd, const std::string& path, const unsigned char* header) {
  const bool wal_mode = header[18] == 2 || header[19] == 2;
  const bool journal = PathExists(path + "-journal");
  const bool wal = PathExists(path + "-wal");
  if (!wal_mode && !journal && !wal) return "";
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/dbimport-read-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) throw EngineError(kErrCannotOpenFile, path);
  const int out = ::open((dir + "/db").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = out >= 0 && CopyBytes(fd, out);
  if (out >= 0) ok = ::close(out) == 0 && ok;
  if (ok && journal) ok = CopyFileInto(path + "-journal", dir + "/db-journal");
  if (ok && wal) ok = CopyFileInto(path + "-wal", dir + "/db-wal");
  if (!ok) {
    RemovePrivateCopy(dir);
    throw EngineError(kErrCannotOpenFile, path);
  }
  return dir;
}

bool TableExists(sqlite3* db, std::string_view name) {
  Statement st(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1");
  st.BindText(1, name);
  return st.Step();
}

std::shared_ptr<FieldImpl> NewField(const std::string& name, int type, int size, int attributes) {
  auto f = std::make_shared<FieldImpl>();
  f->SetName(name);
  f->type = type;
  f->size = size;
  f->attributes = attributes;
  return f;
}

std::string JoinQuoted(const std::vector<std::shared_ptr<FieldImpl>>& fields, bool foreign, bool nocase_text,
                       const TableDefImpl* table) {
  std::string out;
  for (const auto& f : fields) {
    if (!out.empty()) out += ", ";
    const std::string& n = foreign ? f->foreign_name : f->name;
    out += QuoteIdentifier(n);
    if (nocase_text && table) {
      const int pos = table->FindField(n);
      if (pos >= 0 && (table->fields[pos]->type == kTypeText || table->fields[pos]->type == kTypeMemo)) {
        out += " COLLATE NOCASE";
      }
    }
  }
  return out;
}

// How SQL names the row id of `table`: the first of its three names that no column shadows, or
// "" when columns shadow all three.
std::string RowidName(const TableDefImpl& table) {
  for (const char* candidate : {"rowid", "_rowid_", "oid"}) {
    if (table.FindField(candidate) < 0) return candidate;
  }
  return "";
}

}  // namespace

void detail::SyncDirectoryOf(const std::string& path) {
  const std::string dir = ParentPath(path);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

void FieldImpl::SetName(std::string n) {
  name = std::move(n);
  folded = FoldName(name);
  hash = FoldedHash(name);
}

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
    if (!t->scan_active) continue;
    sqlite3_reset(t->scan.get());
    t->scan_active = false;
  }
}

void TableDefImpl::FinalizeStatements() {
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
  EndRead();
  SyncPeers();
  const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) detail::ThrowSqlite(db, rc, name);
  in_transaction = true;
  ++txn_serial;
}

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
    if (other->in_transaction) other->Commit();
  }
}

void DatabaseImpl::ContinueCounters(TableDefImpl& table) {
  for (const auto& f : table.fields) {
    if (!f->AutoIncrement()) continue;
    Statement mx(db, "SELECT max(" + QuoteIdentifier(f->name) + ") FROM " + QuoteIdentifier(table.name));
    if (mx.Step() && sqlite3_column_type(mx.get(), 0) == SQLITE_INTEGER)
      f->next_key = std::max<std::int64_t>(f->next_key, sqlite3_column_int64(mx.get(), 0) + 1);
  }
}

void DatabaseImpl::FlushCounters() {
  bool dirty = false;
  for (const auto& t : tables) dirty = dirty || t->counters_dirty;
  if (!dirty || read_only) return;
  if (!TableExists(db, "_dbimport_fields")) return;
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
    FlushCounters();
    Commit();
  } catch (const EngineError& e) {
    failure = e.number();
    if (db) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    in_transaction = false;
  }
  closed = true;
  for (RecordsetImpl* rs : recordsets) rs->valid = false;
  recordsets.clear();
  for (const auto& t : tables) t->FinalizeStatements();
  data_version.Finalize();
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

// --- Catalog ---------------------------------------------------------------------------------

void DatabaseImpl::CreateCatalog(std::string_view locale, int options) {
  Exec(db, kCatalogSql);
  WriteDatabaseCatalog(locale, options);
}

void DatabaseImpl::WriteDatabaseCatalog(std::string_view locale, int options) {
  Statement st(db, "INSERT INTO \"_dbimport_database\" (\"key\", \"value\") VALUES (?1, ?2)");
  const std::pair<const char*, std::string> rows[] = {
      {"engine_format", std::to_string(kEngineFormat)},
      {"format_version", (options & kDbVersion30) ? "3.0" : "4.0"},
      {"locale", std::string(locale)},
      {"options", std::to_string(options)},
  };
  for (const auto& [k, v] : rows) {
    st.BindText(1, k);
    st.BindText(2, v);
    st.Step(name);
    st.Reset();
  }
}

bool DatabaseImpl::HasBuildMark() {
  CheckOpen();
  if (!TableExists(db, "_dbimport_database")) return false;
  Statement st(db, "SELECT 1 FROM \"_dbimport_database\" WHERE \"key\" = ?1");
  st.BindText(1, kBuildMarkKey);
  return st.Step(name);
}

void DatabaseImpl::SetBuildMark(bool on) {
  BeginWrite();
  Statement st(db, on ? "INSERT OR REPLACE INTO \"_dbimport_database\" (\"key\", \"value\") VALUES (?1, '1')"
                      : "DELETE FROM \"_dbimport_database\" WHERE \"key\" = ?1");
  st.BindText(1, kBuildMarkKey);
  st.Step(name);
}

void DatabaseImpl::WriteTableCatalog(const TableDefImpl& table) {
  Statement st(db,
               "INSERT OR REPLACE INTO \"_dbimport_fields\" (\"table_name\", \"position\", \"name\", \"type\", "
               "\"size\", \"attributes\", \"next_key\") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  for (std::size_t i = 0; i < table.fields.size(); ++i) {
    const FieldImpl& f = *table.fields[i];
    st.BindText(1, table.name);
    st.BindInt(2, static_cast<sqlite3_int64>(i));
    st.BindText(3, f.name);
    st.BindInt(4, f.type);
    st.BindInt(5, f.size);
    st.BindInt(6, f.attributes);
    if (f.AutoIncrement()) st.BindInt(7, f.next_key);
    else sqlite3_bind_null(st.get(), 7);
    st.Step(name);
    st.Reset();
  }
}

void DatabaseImpl::WriteIndexCatalog(const TableDefImpl& table, const IndexImpl& index) {
  {
    Statement st(db,
                 "INSERT OR REPLACE INTO \"_dbimport_indexes\" (\"table_name\", \"name\", \"sql_name\", "
                 "\"is_primary\", \"is_unique\") VALUES (?1, ?2, ?3, ?4, ?5)");
    st.BindText(1, table.name);
    st.BindText(2, index.name);
    st.BindText(3, index.sql_name);
    st.BindInt(4, index.primary);
    st.BindInt(5, index.unique);
    st.Step(name);
  }
  Statement st(db,
               "INSERT OR REPLACE INTO \"_dbimport_index_fields\" (\"table_name\", \"index_name\", \"position\", "
               "\"field_name\") VALUES (?1, ?2, ?3, ?4)");
  for (std::size_t i = 0; i < index.fields.size(); ++i) {
    st.BindText(1, table.name);
    st.BindText(2, index.name);
    st.BindInt(3, static_cast<sqlite3_int64>(i));
    st.BindText(4, index.fields[i]->name);
    st.Step(name);
    st.Reset();
  }
}

void DatabaseImpl::WriteRelationCatalog(const RelationImpl& r) {
  {
    Statement st(db,
                 "INSERT OR REPLACE INTO \"_dbimport_relations\" (\"name\", \"table_name\", \"foreign_table\", "
                 "\"attributes\") VALUES (?1, ?2, ?3, ?4)");
    st.BindText(1, r.name);
    st.BindText(2, r.table);
    st.BindText(3, r.foreign_table);
    st.BindInt(4, r.attributes);
    st.Step(name);
  }
  Statement st(db,
               "INSERT OR REPLACE INTO \"_dbimport_relation_fields\" (\"relation_name\", \"position\", \"name\", "
               "\"foreign_name\") VALUES (?1, ?2, ?3, ?4)");
  for (std::size_t i = 0; i < r.fields.size(); ++i) {
    st.BindText(1, r.name);
    st.BindInt(2, static_cast<sqlite3_int64>(i));
    st.BindText(3, r.fields[i]->name);
    st.BindText(4, r.fields[i]->foreign_name);
    st.Step(name);
    st.Reset();
  }
}

// --- Schema in the file ------------------------------------------------------------------------

std::string DatabaseImpl::CreateTableSql(const TableDefImpl& table, std::string_view sql_name,
                                         bool with_relations) const {
  std::string sql = "CREATE TABLE " + QuoteIdentifier(sql_name) + " (";
  for (std::size_t i = 0; i < table.fields.size(); ++i) {
    if (i) sql += ", ";
    sql += QuoteIdentifier(table.fields[i]->name) + " " + detail::DeclaredType(*table.fields[i]);
  }
  if (with_relations) {
    for (const auto& r : relations) {
      if (!r->appended || (r->attributes & kRelationDontEnforce) ||
          !FoldedEquals(r->foreign_table, table.folded)) {
        continue;
      }
      sql += ", FOREIGN KEY (" + JoinQuoted(r->fields, true, false, nullptr) + ") REFERENCES " +
             QuoteIdentifier(r->table) + " (" + JoinQuoted(r->fields, false, false, nullptr) + ")";
      if (r->attributes & kRelationUpdateCascade) sql += " ON UPDATE CASCADE";
      if (r->attributes & kRelationDeleteCascade) sql += " ON DELETE CASCADE";
    }
  }
  return sql + ")";
}

void DatabaseImpl::CreateTableInFile(TableDefImpl& table, bool with_relations) {
  table.rowid = RowidName(table);
  if (table.rowid.empty()) throw EngineError(kErrInvalidName, table.fields.front()->name);
  Exec(db, CreateTableSql(table, table.name, with_relations));
}

void DatabaseImpl::CreateIndexInFile(TableDefImpl& table, IndexImpl& index, bool tolerate_duplicates) {
  if (index.sql_name.empty()) {
    // SQLite index names are global to the file; the engine's are per table.
    std::string base = table.name + "." + index.name;
    std::string candidate = base;
    for (int n = 2;; ++n) {
      Statement st(db, "SELECT 1 FROM sqlite_schema WHERE lower(name) = lower(?1)");
      st.BindText(1, candidate);
      if (!st.Step()) break;
      candidate = base + "#" + std::to_string(n);
    }
    index.sql_name = candidate;
  }
  const std::string columns = JoinQuoted(index.fields, false, true, &table);
  const std::string tail = " INDEX " + QuoteIdentifier(index.sql_name) + " ON " + QuoteIdentifier(table.name) +
                           " (" + columns + ")";
  const int rc = sqlite3_exec(db, ((index.unique || index.primary ? "CREATE UNIQUE" : "CREATE") + tail).c_str(),
                              nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return;
  const int ext = sqlite3_extended_errcode(db);
  if (tolerate_duplicates && (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY)) {
    // Copied data keeps whatever the source held; the index then only orders.
    Exec(db, "CREATE" + tail);
    return;
  }
  detail::ThrowSqlite(db, rc, table.name);
}

namespace {

// Runs `body` inside a savepoint of the open write transaction: all of it or nothing.
template <typename Body>
void Atomically(DatabaseImpl& d, Body&& body) {
  d.BeginWrite();
  Exec(d.db, "SAVEPOINT dbimport_schema");
  try {
    body();
    Exec(d.db, "RELEASE dbimport_schema");
  } catch (...) {
    sqlite3_exec(d.db, "ROLLBACK TO dbimport_schema; RELEASE dbimport_schema", nullptr, nullptr, nullptr);
    throw;
  }
}

void CheckFieldDefinition(const FieldImpl& f) {
  switch (f.type) {
    case kTypeBoolean: case kTypeByte: case kTypeInteger: case kTypeLong: case kTypeCurrency:
    case kTypeSingle: case kTypeDouble: case kTypeDate: case kTypeBinary: case kTypeText:
    case kTypeLongBinary: case kTypeMemo: case kTypeGuid: case kTypeBigInt: case kTypeDecimal:
      break;
    default: throw EngineError(kErrInvalidFieldType, f.name);
  }
  if (f.AutoIncrement() && f.type != kTypeLong) throw EngineError(kErrInvalidFieldType, f.name);
}

}  // namespace

void DatabaseImpl::AppendTable(const std::shared_ptr<TableDefImpl>& table) {
  CheckWritable();
  if (table->appended) throw EngineError(kErrObjectExists, table->name);
  detail::CheckName(table->name);
  if (detail::IsReservedTableName(table->name)) throw EngineError(kErrInvalidName, table->name);
  if (FindTable(table->name)) throw EngineError(kErrTableExists, table->name);
  if (table->fields.empty()) throw EngineError(kErrTooFewFields, table->name);
  for (const auto& f : table->fields) {
    CheckFieldDefinition(*f);
    if (f->type == kTypeText && f->size <= 0) f->size = 255;
    f->currency_scaled = currency_scaled;  // one currency form per file
  }
  Atomically(*this, [&] {
    if (TableExists(db, table->name)) throw EngineError(kErrTableExists, table->name);
    CreateTableInFile(*table, true);
    WriteTableCatalog(*table);
    for (const auto& idx : table->indexes) {
      CreateIndexInFile(*table, *idx, false);
      WriteIndexCatalog(*table, *idx);
    }
  });
  table->appended = true;
  for (const auto& f : table->fields) f->frozen = true;
  for (const auto& idx : table->indexes) idx->appended = true;
  table->db = weak_from_this();
  tables.push_back(table);
  table->RefreshKeys();
}

void DatabaseImpl::AppendField(const std::shared_ptr<TableDefImpl>& table, const std::shared_ptr<FieldImpl>& field) {
  CheckWritable();
  detail::CheckName(field->name);
  CheckFieldDefinition(*field);
  if (table->FindField(field->name) >= 0) throw EngineError(kErrFieldDefinedTwice, field->name);
  if (field->type == kTypeText && field->size <= 0) field->size = 255;
  field->currency_scaled = currency_scaled;
  Atomically(*this, [&] {
    Exec(db, "ALTER TABLE " + QuoteIdentifier(table->name) + " ADD COLUMN " + QuoteIdentifier(field->name) + " " +
                 detail::DeclaredType(*field));
    table->fields.push_back(field);
    try {
      WriteTableCatalog(*table);
    } catch (...) {
      table->fields.pop_back();
      throw;
    }
  });
  field->frozen = true;
  table->FinalizeStatements();
  table->RefreshKeys();
}

void DatabaseImpl::RefuseFoldedDuplicates(const TableDefImpl& table, const IndexImpl& index) {
  std::vector<int> positions;
  bool text = false;
  for (const auto& f : index.fields) {
    positions.push_back(table.FindField(f->name));
    text = text || f->type == kTypeText || f->type == kTypeMemo;
  }
  if (!text) return;
  std::string cols;
  for (std::size_t i = 0; i < table.fields.size(); ++i) cols += (i ? ", " : "") + QuoteIdentifier(table.fields[i]->name);
  Statement read(db, "SELECT " + cols + " FROM " + QuoteIdentifier(table.name));
  std::unordered_set<std::string> keys;
  std::vector<Value> row(table.fields.size());
  while (read.Step(table.name)) {
    for (std::size_t i = 0; i < table.fields.size(); ++i)
      row[i] = detail::ReadStored(read.get(), static_cast<int>(i), *table.fields[i]);
    if (auto key = detail::FoldedKey(table, positions, row); key && !keys.insert(std::move(*key)).second)
      throw EngineError(kErrDuplicateKey);
  }
}

void DatabaseImpl::AppendIndex(const std::shared_ptr<TableDefImpl>& table, const std::shared_ptr<IndexImpl>& index) {
  CheckWritable();
  detail::CheckName(index->name);
  for (const auto& other : table->indexes) {
    if (FoldedEquals(index->name, other->folded)) throw EngineError(kErrIndexExists, index->name);
    if (index->primary && other->primary) throw EngineError(kErrPrimaryKeyExists);
  }
  if (index->fields.empty()) throw EngineError(kErrIndexWithoutFields);
  for (const auto& f : index->fields) {
    const int pos = table->FindField(f->name);
    if (pos < 0) throw EngineError(kErrItemNotFound, f->name);
    f->SetName(table->fields[pos]->name);  // the table's spelling
    f->type = table->fields[pos]->type;
  }
  Atomically(*this, [&] {
    if (index->primary) {
      std::string where;
      for (const auto& f : index->fields) {
        where += (where.empty() ? "" : " OR ") + QuoteIdentifier(f->name) + " IS NULL";
      }
      Statement st(db, "SELECT 1 FROM " + QuoteIdentifier(table->name) + " WHERE " + where + " LIMIT 1");
      if (st.Step()) throw EngineError(kErrNullInIndex);
    }
    if (index->unique || index->primary) RefuseFoldedDuplicates(*table, *index);
    CreateIndexInFile(*table, *index, false);
    WriteIndexCatalog(*table, *index);
  });
  index->appended = true;
  table->indexes.push_back(index);
  table->RefreshKeys();
}

void DatabaseImpl::AppendRelation(const std::shared_ptr<RelationImpl>& r) {
  CheckWritable();
  detail::CheckName(r->name);
  if (r->appended || FindRelation(r->name)) throw EngineError(kErrObjectExists, r->name);
  const auto one = FindTable(r->table);
  const auto many = FindTable(r->foreign_table);
  if (!one) throw EngineError(kErrTableNotFound, r->table);
  if (!many) throw EngineError(kErrTableNotFound, r->foreign_table);
  if (r->fields.empty()) throw EngineError(kErrRelationWithoutFields);
  r->table = one->name;
  r->foreign_table = many->name;
  for (const auto& f : r->fields) {
    if (f->foreign_name.empty()) f->foreign_name = f->name;
    const int p1 = one->FindField(f->name);
    const int p2 = many->FindField(f->foreign_name);
    if (p1 < 0) throw EngineError(kErrItemNotFound, f->name);
    if (p2 < 0) throw EngineError(kErrItemNotFound, f->foreign_name);
    f->SetName(one->fields[p1]->name);
    f->foreign_name = many->fields[p2]->name;
  }
  const bool enforce = (r->attributes & kRelationDontEnforce) == 0;
  if (enforce) {
    // SQLite needs a unique index on exactly the referenced fields of the one side.
    bool found = false;
    for (const auto& idx : one->indexes) {
      if (!(idx->unique || idx->primary) || idx->fields.size() != r->fields.size()) continue;
      bool same = true;
      for (const auto& f : r->fields) {
        bool in = false;
        for (const auto& g : idx->fields) in = in || FoldedEquals(f->name, g->folded);
        same = same && in;
      }
      found = found || same;
    }
    if (!found) throw EngineError(kErrNoUniqueIndex, one->name);
  }
  if (!enforce) {
    Atomically(*this, [&] { WriteRelationCatalog(*r); });
    r->appended = true;
    relations.push_back(r);
    return;
  }
  // SQLite adds a foreign key only by rebuilding the many-side table. Foreign keys can be switched
  // off only outside a transaction, so the pending writes are committed first.
  BeginWrite();
  Commit();
  Exec(db, "PRAGMA foreign_keys = OFF");
  r->appended = true;
  relations.push_back(r);
  many->FinalizeStatements();
  try {
    BeginWrite();
    RebuildTableInFile(*many, false);
    {
      Statement check(db, "SELECT 1 FROM pragma_foreign_key_check(?1) LIMIT 1");
      check.BindText(1, many->name);
      if (check.Step()) throw EngineError(kErrRelatedRecordRequired, one->name);
    }
    WriteRelationCatalog(*r);
    Commit();
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    in_transaction = false;
    relations.pop_back();
    r->appended = false;
    sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    throw;
  }
  Exec(db, "PRAGMA foreign_keys = ON");
}

void DatabaseImpl::RebuildTableInFile(TableDefImpl& table, bool tolerate_duplicates) {
  table.FinalizeStatements();
  const std::string tmp = "_dbimport_rebuild";
  Exec(db, CreateTableSql(table, tmp, true));
  std::string cols;
  for (const auto& f : table.fields) cols += (cols.empty() ? "" : ", ") + QuoteIdentifier(f->name);
  Exec(db, "INSERT INTO " + QuoteIdentifier(tmp) + " (" + table.rowid + ", " + cols + ") SELECT " + table.rowid +
               ", " + cols + " FROM " + QuoteIdentifier(table.name) + " ORDER BY " + table.rowid);
  Exec(db, "DROP TABLE " + QuoteIdentifier(table.name));
  Exec(db, "ALTER TABLE " + QuoteIdentifier(tmp) + " RENAME TO " + QuoteIdentifier(table.name));
  for (const auto& idx : table.indexes) CreateIndexInFile(table, *idx, tolerate_duplicates);
}

// --- Loading the schema ----------------------------------------------------------------------

void DatabaseImpl::LoadSchema() {
  tables.clear();
  relations.clear();
  const bool catalog = TableExists(db, "_dbimport_fields");
  struct CatalogField {
    int type, size, attributes;
    std::int64_t next_key;
  };
  std::map<std::string, std::map<std::string, CatalogField>> catalog_fields;  // table -> folded field
  currency_scaled = false;
  if (catalog && TableExists(db, "_dbimport_database")) {
    // Format 1 (version 1.0) kept currency in ten-thousandths; later formats keep the amount.
    Statement st(db, "SELECT \"value\" FROM \"_dbimport_database\" WHERE \"key\" = 'engine_format'");
    currency_scaled = st.Step(name) && st.ColumnText(0) == "1";
  }
  if (catalog) {
    Statement st(db, "SELECT \"table_name\", \"name\", \"type\", \"size\", \"attributes\", \"next_key\" FROM "
                     "\"_dbimport_fields\"");
    while (st.Step(name)) {
      catalog_fields[st.ColumnText(0)][FoldName(st.ColumnText(1))] = CatalogField{
          sqlite3_column_int(st.get(), 2), sqlite3_column_int(st.get(), 3), sqlite3_column_int(st.get(), 4),
          sqlite3_column_int64(st.get(), 5)};
    }
  }
  Statement list(db,
                 "SELECT name, coalesce(sql, '') FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE "
                 "'sqlite\\_%' ESCAPE '\\' AND name NOT LIKE '\\_dbimport\\_%' ESCAPE '\\' ORDER BY rowid");
  while (list.Step(name)) {
    const std::string table_name = list.ColumnText(0);
    std::string sql = list.ColumnText(1);
    for (char& c : sql) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (sql.rfind("CREATE VIRTUAL", 0) == 0) continue;
    if (sql.find("WITHOUT") != std::string::npos && sql.find("ROWID") != std::string::npos) continue;
    auto t = std::make_shared<TableDefImpl>();
    t->name = table_name;
    t->folded = FoldName(table_name);
    t->db = weak_from_this();
    t->appended = true;
    const auto cat = catalog_fields.find(table_name);
    std::vector<std::string> pk_columns;
    std::string pk_type;
    {
      Statement cols(db, "SELECT name, type, pk FROM pragma_table_info(?1) ORDER BY cid");
      cols.BindText(1, table_name);
      while (cols.Step(name)) {
        auto f = std::make_shared<FieldImpl>();
        f->SetName(cols.ColumnText(0));
        const std::string declared = cols.ColumnText(1);
        if (sqlite3_column_int(cols.get(), 2) > 0) {
          pk_columns.push_back(f->name);
          pk_type = declared;
        }
        bool from_catalog = false;
        if (cat != catalog_fields.end()) {
          const auto it = cat->second.find(f->folded);
          if (it != cat->second.end()) {
            f->type = it->second.type;
            f->size = it->second.size;
            f->attributes = it->second.attributes;
            f->next_key = it->second.next_key > 0 ? it->second.next_key : 1;
            f->currency_scaled = currency_scaled;
            from_catalog = true;
          }
        }
        if (!from_catalog) {
          detail::TypeFromDeclared(declared, f->type, f->size);
          if (f->type == 0) {
            Statement probe(db, "SELECT typeof(" + QuoteIdentifier(f->name) + ") FROM " +
                                    QuoteIdentifier(table_name) + " WHERE " + QuoteIdentifier(f->name) +
                                    " IS NOT NULL LIMIT 1");
            const std::string cls = probe.Step() ? probe.ColumnText(0) : "text";
            f->type = cls == "integer" ? kTypeLong : cls == "real" ? kTypeDouble : cls == "blob" ? kTypeLongBinary
                                                                                              : kTypeText;
            if (f->type == kTypeText) f->size = 255;
          }
        }
        f->frozen = true;
        t->fields.push_back(f);
      }
    }
    t->rowid = RowidName(*t);
    if (t->rowid.empty()) continue;  // every name of the row id shadowed: not readable in stored order
    // Indexes: the catalog's, or SQLite's own for a foreign file.
    bool indexes_from_catalog = false;
    if (catalog) {
      Statement idx(db, "SELECT \"name\", \"sql_name\", \"is_primary\", \"is_unique\" FROM \"_dbimport_indexes\" "
                        "WHERE \"table_name\" = ?1 ORDER BY rowid");
      idx.BindText(1, table_name);
      while (idx.Step(name)) {
        auto ix = std::make_shared<IndexImpl>();
        ix->name = idx.ColumnText(0);
        ix->folded = FoldName(ix->name);
        ix->sql_name = idx.ColumnText(1);
        ix->primary = sqlite3_column_int(idx.get(), 2) != 0;
        ix->unique = sqlite3_column_int(idx.get(), 3) != 0;
        ix->appended = true;
        Statement fields(db, "SELECT \"field_name\" FROM \"_dbimport_index_fields\" WHERE \"table_name\" = ?1 AND "
                             "\"index_name\" = ?2 ORDER BY \"position\"");
        fields.BindText(1, table_name);
        fields.BindText(2, ix->name);
        while (fields.Step(name)) {
          const int pos = t->FindField(fields.ColumnText(0));
          ix->fields.push_back(NewField(fields.ColumnText(0), pos >= 0 ? t->fields[pos]->type : 0, 0, 0));
        }
        t->indexes.push_back(ix);
        indexes_from_catalog = true;
      }
    }
    if (!indexes_from_catalog) {
      Statement idx(db, "SELECT name, \"unique\", origin FROM pragma_index_list(?1) ORDER BY seq DESC");
      idx.BindText(1, table_name);
      while (idx.Step(name)) {
        auto ix = std::make_shared<IndexImpl>();
        ix->sql_name = idx.ColumnText(0);
        ix->unique = sqlite3_column_int(idx.get(), 1) != 0;
        ix->primary = idx.ColumnText(2) == "pk";
        ix->name = ix->primary ? "PrimaryKey" : ix->sql_name;
        ix->folded = FoldName(ix->name);
        ix->appended = true;
        Statement cols(db, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno");
        cols.BindText(1, ix->sql_name);
        bool expression = false;
        while (cols.Step(name)) {
          if (sqlite3_column_type(cols.get(), 0) == SQLITE_NULL) expression = true;
          const int pos = t->FindField(cols.ColumnText(0));
          ix->fields.push_back(NewField(cols.ColumnText(0), pos >= 0 ? t->fields[pos]->type : 0, 0, 0));
        }
        if (!expression && !ix->fields.empty()) t->indexes.push_back(ix);
      }
      // An INTEGER PRIMARY KEY is the row id itself and has no index of its own.
      bool has_primary = false;
      for (const auto& ix : t->indexes) has_primary = has_primary || ix->primary;
      if (!has_primary && pk_columns.size() == 1) {
        auto ix = std::make_shared<IndexImpl>();
        ix->name = "PrimaryKey";
        ix->folded = FoldName(ix->name);
        ix->primary = ix->unique = true;
        ix->appended = true;
        const int pos = t->FindField(pk_columns[0]);
        ix->fields.push_back(NewField(pk_columns[0], pos >= 0 ? t->fields[pos]->type : 0, 0, 0));
        t->indexes.push_back(ix);
      }
    }
    // Whatever the catalog says.
    ContinueCounters(*t);
    t->RefreshKeys();
    tables.push_back(t);
  }
  // Relations: the catalog's, or the foreign keys of a foreign file.
  if (catalog && TableExists(db, "_dbimport_relations")) {
    Statement rel(db, "SELECT \"name\", \"table_name\", \"foreign_table\", \"attributes\" FROM "
                      "\"_dbimport_relations\" ORDER BY rowid");
    while (rel.Step(name)) {
      auto r = std::make_shared<RelationImpl>();
      r->name = rel.ColumnText(0);
      r->folded = FoldName(r->name);
      r->table = rel.ColumnText(1);
      r->foreign_table = rel.ColumnText(2);
      r->attributes = sqlite3_column_int(rel.get(), 3);
      r->appended = true;
      Statement fields(db, "SELECT \"name\", \"foreign_name\" FROM \"_dbimport_relation_fields\" WHERE "
                           "\"relation_name\" = ?1 ORDER BY \"position\"");
      fields.BindText(1, r->name);
      while (fields.Step(name)) {
        auto f = NewField(fields.ColumnText(0), 0, 0, 0);
        f->foreign_name = fields.ColumnText(1);
        r->fields.push_back(f);
      }
      relations.push_back(r);
    }
  } else {
    for (const auto& t : tables) {
      Statement fk(db, "SELECT id, \"table\", \"from\", \"to\", on_update, on_delete FROM "
                       "pragma_foreign_key_list(?1) ORDER BY id, seq");
      fk.BindText(1, t->name);
      std::shared_ptr<RelationImpl> r;
      int current = -1;
      while (fk.Step(name)) {
        const int id = sqlite3_column_int(fk.get(), 0);
        if (!r || id != current) {
          current = id;
          r = std::make_shared<RelationImpl>();
          r->table = fk.ColumnText(1);
          r->foreign_table = t->name;
          r->name = r->table + t->name;
          for (int n = 2; FindRelation(r->name); ++n) r->name = r->table + t->name + std::to_string(n);
          r->folded = FoldName(r->name);
          r->appended = true;
          if (fk.ColumnText(4) == "CASCADE") r->attributes |= kRelationUpdateCascade;
          if (fk.ColumnText(5) == "CASCADE") r->attributes |= kRelationDeleteCascade;
          relations.push_back(r);
        }
        std::string to = fk.ColumnText(3);
        if (to.empty()) {
          // A reference to the parent's primary key names no column.
          if (const auto parent = FindTable(r->table)) {
            for (const auto& ix : parent->indexes) {
              if (ix->primary && r->fields.size() < ix->fields.size()) to = ix->fields[r->fields.size()]->name;
            }
          }
        }
        auto f = NewField(to, 0, 0, 0);
        f->foreign_name = fk.ColumnText(2);
        r->fields.push_back(f);
      }
    }
  }
}

// --- Opening and creating ----------------------------------------------------------------------

namespace {

void Register(DatabaseImpl& d) {
  std::set<DatabaseImpl*>& same_file = OpenFiles()[d.lock.id()];
  same_file.insert(&d);
  d.peers = &same_file;
  d.registered = true;
}

// The value of the key PWD (in any case) of a connect string such as ";PWD=secret"; empty without.
std::string ConnectPassword(std::string_view connect) {
  while (!connect.empty()) {
    const std::size_t end = std::min(connect.find(';'), connect.size());
    std::string_view part = connect.substr(0, end);
    connect.remove_prefix(end == connect.size() ? end : end + 1);
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = part.substr(0, eq);
    while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    if (key.size() == 3 && (key[0] | 0x20) == 'p' && (key[1] | 0x20) == 'w' && (key[2] | 0x20) == 'd')
      return std::string(part.substr(eq + 1));
  }
  return {};
}

// Opens a Jet file as an in-memory database of the engine's own form: its catalog at once (the
// tables, fields and indexes), the rows of a table when they are first needed
// (DatabaseImpl::LoadJetRows), or straight from the reader into a compacted copy.
void LoadJet(DatabaseImpl& d, const std::string& path, std::string_view password) {
  std::shared_ptr<JetFile> jet = JetFile::Open(path, password);
  d.db = OpenConnection(":memory:", false, true);
  ConfigureConnection(d.db);
  Exec(d.db, "PRAGMA foreign_keys = OFF");
  Exec(d.db, "BEGIN");
  d.in_transaction = true;
  d.CreateCatalog(kLangGeneral, jet->Version() == 3 ? kDbVersion30 : 64);
  for (const JetTable& jt : jet->Tables()) {
    auto t = std::make_shared<TableDefImpl>();
    t->name = jt.name;
    t->folded = FoldName(jt.name);
    if (d.FindTable(jt.name) || detail::IsReservedTableName(jt.name)) continue;
    for (std::size_t i = 0; i < jt.columns.size(); ++i) {
      const JetColumn& c = jt.columns[i];
      if (c.type == 0) continue;  // left out of the copy (told when the rows are read)
      auto f = NewField(c.name, c.type, c.size, c.attributes);
      if (t->FindField(c.name) >= 0) continue;
      if (f->AutoIncrement() && f->type != kTypeLong) f->attributes &= ~kAutoIncrField;
      f->frozen = true;
      t->fields.push_back(f);
      t->jet_columns.push_back(i);
    }
    if (t->fields.empty()) continue;
    d.CreateTableInFile(*t, false);
    for (const JetIndex& ji : jt.indexes) {
      auto ix = std::make_shared<IndexImpl>();
      ix->name = ji.name;
      ix->folded = FoldName(ji.name);
      ix->primary = ji.primary;
      ix->unique = ji.unique;
      for (const auto& c : ji.columns) {
        const int pos = t->FindField(c);
        if (pos >= 0) ix->fields.push_back(NewField(t->fields[pos]->name, t->fields[pos]->type, 0, 0));
      }
      if (ix->fields.empty() || ix->fields.size() != ji.columns.size()) continue;
      bool duplicate_name = false;
      for (const auto& other : t->indexes) duplicate_name = duplicate_name || other->folded == ix->folded;
      if (duplicate_name) continue;
      ix->appended = true;
      t->indexes.push_back(ix);
    }
    d.WriteTableCatalog(*t);
    for (const auto& ix : t->indexes) d.WriteIndexCatalog(*t, *ix);
    t->appended = true;
    t->jet_rows_pending = true;
    t->db = d.weak_from_this();
    t->RefreshKeys();
    d.tables.push_back(t);
  }
  // Relations as the file has them; the copy in memory holds no foreign keys (it is read-only),
  // CompactDatabase makes them.
  for (const JetRelation& jr : jet->Relations()) {
    const auto one = d.FindTable(jr.table);
    const auto many = d.FindTable(jr.foreign_table);
    if (!one || !many || jr.columns.empty() || d.FindRelation(jr.name) || jr.name.empty()) continue;
    auto r = std::make_shared<RelationImpl>();
    r->name = jr.name;
    r->folded = FoldName(jr.name);
    r->table = one->name;
    r->foreign_table = many->name;
    r->attributes = jr.attributes;
    r->appended = true;
    bool columns_found = true;
    for (std::size_t k = 0; k < jr.columns.size(); ++k) {
      const int p1 = one->FindField(jr.columns[k]);
      const int p2 = many->FindField(jr.foreign_columns[k]);
      if (p1 < 0 || p2 < 0) {
        columns_found = false;
        break;
      }
      auto f = NewField(one->fields[p1]->name, one->fields[p1]->type, 0, 0);
      f->foreign_name = many->fields[p2]->name;
      r->fields.push_back(f);
    }
    if (!columns_found) continue;
    d.WriteRelationCatalog(*r);
    d.relations.push_back(r);
  }
  Exec(d.db, "COMMIT");
  d.in_transaction = false;
  Exec(d.db, "PRAGMA foreign_keys = ON");
  d.read_only = true;
  d.jet = std::move(jet);
}

}  // namespace

void DatabaseImpl::ForEachJetRow(const TableDefImpl& table, const std::function<void(std::vector<Value>&)>& row,
                                 CompactListener* listener) const {
  const JetTable* source = nullptr;
  for (const JetTable& jt : jet->Tables())
    if (jt.name == table.name) source = &jt;
  if (source == nullptr) throw EngineError(kErrTableNotFound, table.name);
  for (const JetColumn& c : source->columns) {
    if (c.type != 0) continue;
    const std::string line =
        name + ": table \"" + table.name + "\", column \"" + c.name + "\" (" + c.left_out + ") is left out of the copy";
    if (listener != nullptr) listener->Notice(line);
    else CompactListener().Notice(line);
  }
  jet->ReadRows(table.name, row);
}

void DatabaseImpl::LoadJetRows(TableDefImpl& t) {
  if (!t.jet_rows_pending) return;
  EndRead();  // the rows go in under a transaction of their own
  std::string sql = "INSERT INTO " + QuoteIdentifier(t.name) + " VALUES (";
  for (std::size_t i = 0; i < t.fields.size(); ++i) sql += i ? ", ?" : "?";
  Exec(db, "BEGIN");
  try {
    Statement ins(db, sql + ")");
    static const Value kNull;
    ForEachJetRow(t, [&](std::vector<Value>& row) {
      for (std::size_t i = 0; i < t.fields.size(); ++i) {
        // Bound without a copy: the value must be the row's own, not a temporary.
        const Value& v = t.jet_columns[i] < row.size() ? row[t.jet_columns[i]] : kNull;
        detail::BindStored(ins.get(), static_cast<int>(i + 1), v, *t.fields[i]);
      }
      ins.Step(t.name);
      ins.Reset();
    });
    ins.Finalize();
    for (const auto& ix : t.indexes) CreateIndexInFile(t, *ix, true);
    ContinueCounters(t);
    Exec(db, "COMMIT");
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  t.jet_rows_pending = false;
}

std::shared_ptr<DatabaseImpl> OpenDatabaseFile(const std::string& path, bool exclusive, bool read_only,
                                               std::string_view connect) {
  auto d = std::make_shared<DatabaseImpl>();
  d->name = path;
  d->lock = detail::FileLock::Acquire(path, exclusive);
  // The header is read through the lock's descriptor: opening and closing another descriptor
  // would drop the record locks of other connections of this process on the same file.
  unsigned char header[100] = {};
  ssize_t got;
  do {
    got = ::pread(d->lock.fd(), header, sizeof header, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    d->closed = true;
    throw EngineError(kErrCannotOpenFile, path);
  }
  const auto n = static_cast<std::size_t>(got);
  try {
    if (IsSqliteHeader(header, n)) {
      CheckSqliteHeader(header, n, d->lock.size(), path);
      Register(*d);
      d->SyncPeers();
      if (read_only) d->private_copy = PrivateCopyForReading(d->lock.fd(), path, header);
      // The private copy is SQLite's to write (a rollback or replay happens there); the database
      // object stays read-only either way.
      d->db = d->private_copy.empty() ? OpenConnection(path, read_only, false)
                                      : OpenConnection(d->private_copy + "/db", false, false);
      ConfigureConnection(d->db);
      if (sqlite3_db_readonly(d->db, "main") == 1) d->read_only = true;
      d->read_only = d->read_only || read_only;
      {
        // A quick structural check: a damaged file is refused here, not half-way through a run.
        Statement check(d->db, "PRAGMA quick_check(1)");
        if (!check.Step(path) || check.ColumnText(0) != "ok") throw EngineError(kErrCannotOpen, path);
      }
      d->LoadSchema();
    } else if (IsJetHeader(header, n)) {
      // The old engine's own users hold the lock file beside the database while they have it open.
      if (exclusive && JetFile::LockFileHeld(path)) throw EngineError(kErrFileInUse, path);
      LoadJet(*d, path, ConnectPassword(connect));
    } else {
      throw EngineError(kErrUnrecognizedFormat, path);
    }
  } catch (const EngineError& e) {
    const int number = e.number();
    try {
      d->in_transaction = false;
      d->Close();
    } catch (const EngineError&) {
    }
    // A damaged file can surface as any SQLite failure while its schema is read.
    if (number == kErrDiskIo || number == kErrInvalidOperation || number == kErrItemNotFound) {
      throw EngineError(kErrCannotOpen, path);
    }
    // Every 3343 names the file already; the Jet reader's says why (an encrypted file).
    if (number == kErrCannotOpen || number == kErrFileInUse ||
        number == kErrCannotOpenFile || number == kErrFileNotFound || number == kErrInvalidPath ||
        number == kErrOutOfMemory || number == kErrRecordLocked) {
      throw EngineError(number, path);
    }
    throw;
  }
  return d;
}

std::shared_ptr<DatabaseImpl> CreateDatabaseFile(const std::string& path, std::string_view locale, int options,
                                                 bool must_not_exist, bool being_built) {
  if (path.empty() || path.find('\0') != std::string::npos) throw EngineError(kErrInvalidPath, path);
  if (must_not_exist) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) throw EngineError(kErrDatabaseExists, path);
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int err = errno;
      if (err == EEXIST) throw EngineError(kErrDatabaseExists, path);
      if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG) throw EngineError(kErrInvalidPath, path);
      throw EngineError(kErrCannotOpenFile, path);
    }
    ::close(fd);
  }
  auto d = std::make_shared<DatabaseImpl>();
  d->name = path;
  try {
    d->lock = detail::FileLock::Acquire(path, false);
    Register(*d);
    d->db = OpenConnection(path, false, false);
    ConfigureConnection(d->db);
    // The catalog is committed at once, so the file is a complete database from the start.
    d->BeginWrite();
    d->CreateCatalog(locale, options);
    if (being_built) d->SetBuildMark(true);
    d->Commit();
    detail::SyncDirectoryOf(path);
  } catch (const EngineError&) {
    try {
      d->in_transaction = false;
      d->Close();
    } catch (const EngineError&) {
    }
    ::unlink(path.c_str());
    throw;
  }
  return d;
}

}  // namespace dbimport
