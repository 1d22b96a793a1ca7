// The objects behind the engine's handles. Internal to src/engine: the handles of engine.h point
// at these, and database.cpp, recordset.cpp and compact.cpp implement them over SQLite.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/date_serial.h"
#include "engine/engine.h"
#include "engine/file_lock.h"
#include "engine/sqlite_statement.h"

namespace dbimport {

namespace detail {
class SchemaSource;
class ScanAhead;
}  // namespace detail

class JetFile;

// Relation attribute bits the engine acts on.
enum RelationAttribute : int {
  kRelationUnique = 1,
  kRelationDontEnforce = 2,
  kRelationUpdateCascade = 256,
  kRelationDeleteCascade = 4096,
};

struct FieldImpl {
  std::string name;
  std::string folded;
  std::uint64_t hash = 0;
  int type = 0;
  int size = 0;
  int attributes = 0;
  std::string foreign_name;
  bool frozen = false;           // a column of a table in the file: the definition is fixed
  bool currency_scaled = false;  // the column holds ten-thousandths (engine files of format 1)
  std::int64_t next_key = 1;     // auto-increment: the next key handed out

  void SetName(std::string n);
  bool AutoIncrement() const { return (attributes & kAutoIncrField) != 0; }
};

struct IndexImpl {
  std::string name;
  std::string folded;
  bool primary = false;
  bool unique = false;
  std::vector<std::shared_ptr<FieldImpl>> fields;
  bool appended = false;
  std::string sql_name;  // the SQLite index; empty for a key SQLite keeps in the table itself
};

struct RelationImpl {
  std::string name;
  std::string folded;
  std::string table;          // one side
  std::string foreign_table;  // many side
  int attributes = 0;
  std::vector<std::shared_ptr<FieldImpl>> fields;  // name: one side; foreign_name: many side
  bool appended = false;
};

struct TableDefImpl {
  std::string name;
  std::string folded;
  std::weak_ptr<DatabaseImpl> db;
  bool appended = false;
  std::vector<std::shared_ptr<FieldImpl>> fields;
  std::vector<std::shared_ptr<IndexImpl>> indexes;

  // State of a table in the file.
  std::string rowid;                    // how SQL names the row id (a column may shadow "rowid")
  std::vector<int> key_positions;       // auto-increment fields
  std::vector<int> required_positions;  // fields of the primary index: never Null
  bool counters_dirty = false;
  // Statements on the database's connection, prepared when first used.
  detail::Statement insert;
  detail::Statement first_row;
  detail::Statement next_row;
  detail::Statement at_row;
  // A scan in stored order kept stepping while nothing is written on the connection and its
  // transaction lasts, so that each MoveNext costs one step, not a search from the row id.
  detail::Statement scan;
  bool scan_active = false;
  const RecordsetImpl* scan_owner = nullptr;
  std::uint64_t scan_stamp = 0;
  std::int64_t scan_rowid = 0;
  std::int64_t scan_rows = 0;  // rows the scan read through `scan` since it last sought
  // A long scan's rows read ahead by a second thread (scan_ahead.h); `scan` is reset meanwhile.
  std::shared_ptr<detail::ScanAhead> ahead;
  std::uint64_t ahead_refused_stamp = ~std::uint64_t{0};  // the change_stamp a read-ahead gave nothing in
  detail::Statement count;
  // RecordCount is asked once per order of a run: the count is kept while no other connection
  // commits to the file (PRAGMA data_version) and follows this connection's own inserts.
  std::int64_t cached_count = -1;
  std::int64_t count_version = -1;
  // A table of a Jet file: the reader's column of each field, and whether its rows are still only
  // in the file (DatabaseImpl::LoadJetRows).
  std::vector<std::size_t> jet_columns;
  bool jet_rows_pending = false;
  std::uint64_t count_serial = 0;  // the transaction the count was last confirmed in
  // The first row as the last MoveFirst read it, kept for the rest of that transaction: no other
  // connection commits meanwhile, and this one only appends rows after it.
  std::uint64_t first_serial = 0;  // 0: not known
  bool first_exists = false;
  std::int64_t first_rowid = 0;
  std::vector<Value> first_values;

  // The unique indexes with a text field: SQLite's NOCASE folds ASCII letters only, so the engine
  // checks the folding of the general sort order beyond ASCII itself (recordset.cpp), against the
  // folded keys of the rows, read once and then kept up to date with this connection's inserts
  // while no other connection commits.
  struct FoldedIndex {
    std::vector<int> positions;
    std::unordered_set<std::string> keys;
  };
  std::vector<FoldedIndex> folded_unique;
  std::int64_t folded_version = -1;  // data_version the keys were read at; -1: not read

  // Position of the field named `name` (any case), or -1.
  int FindField(std::string_view name) const;
  void FinalizeStatements();
  void RefreshKeys();  // recomputes key_positions and required_positions
};

// The form of the engine's own files that this engine writes: 1 kept currency in ten-thousandths,
// 2 keeps the amount (docs/engine-storage.md).
inline constexpr int kEngineFormat = 2;

struct DatabaseImpl : std::enable_shared_from_this<DatabaseImpl> {
  std::string name;
  sqlite3* db = nullptr;
  detail::FileLock lock;
  bool read_only = false;
  bool closed = false;
  bool in_transaction = false;
  // A connection that only reads holds one read transaction across its statements, so that
  // SQLite does not take and drop its file lock for each one. It ends before this connection
  // writes and whenever another database of the process on the same file needs the file.
  bool in_read = false;
  // Counts the transactions begun, read or write: what was read in the current one holds until
  // it ends, since no other connection can commit to the file meanwhile.
  std::uint64_t txn_serial = 0;
  std::uint64_t change_stamp = 0;            // changes with every write and transaction boundary
  bool registered = false;                   // in the list of databases per file
  bool currency_scaled = false;              // a file of format 1: its currency columns hold ten-thousandths
  std::set<DatabaseImpl*>* peers = nullptr;  // the databases of this process on the same file
  std::string private_copy;                  // a read-only file read from a private copy: its directory
  // A failed write (a full disk at the commit, say) made SQLite roll the transaction back: what
  // was written before it is gone, so the database must not be marked as finished.
  bool writes_lost = false;
  // The file carries the mark "being built": its commits are not synced, since a file that still
  // carries the mark counts as damaged whatever else of it reached the disk. The commit that
  // removes the mark is synced as fully as SQLite can (EXTRA) and so takes everything before it
  // to the disk with it.
  bool commits_unsynced = false;
  std::vector<std::shared_ptr<TableDefImpl>> tables;
  std::vector<std::shared_ptr<RelationImpl>> relations;
  std::vector<RecordsetImpl*> recordsets;
  detail::Statement data_version;
  std::shared_ptr<JetFile> jet;  // a Jet file: its reader, while open

  ~DatabaseImpl();
  // The counter SQLite changes whenever another connection commits to the file.
  std::int64_t DataVersion();

  void CheckOpen() const;  // 3420 once closed
  // The "being built" row of the catalog: read, written or removed in the write transaction.
  bool HasBuildMark();
  void SetBuildMark(bool on);
  // Commits without syncing while the mark is on the disk (see commits_unsynced).
  void DeferSyncWhileMarked();
  void CheckWritable();  // 3420, 3027
  // Starts the write transaction unless one is open; commits the transactions of the other
  // databases of this process on the same file first, so that they do not block each other.
  void BeginWrite();
  // Begins the read transaction unless a transaction is open or another database of the process
  // on the same file is writing; EndRead ends it.
  void BeginRead();
  void EndRead();
  // Ends the scans in progress on this connection (before a write or a transaction's end).
  void ResetScans();
  // True while the current transaction (read or write) is the one numbered `serial`.
  bool InTransaction(std::uint64_t serial) const {
    return (in_read || in_transaction) && serial == txn_serial && db != nullptr && sqlite3_get_autocommit(db) == 0;
  }
  void Commit();
  // After a failed statement or commit: notes a transaction SQLite rolled back on its own.
  void NoteRolledBack();
  void Close();
  // Commits the write transactions of the other databases of this process on the same file, so
  // that what they wrote is seen here.
  void SyncPeers();

  std::shared_ptr<TableDefImpl> FindTable(std::string_view name) const;
  std::shared_ptr<RelationImpl> FindRelation(std::string_view name) const;

  // Schema operations behind the collections' Append.
  void AppendTable(const std::shared_ptr<TableDefImpl>& table);
  void AppendField(const std::shared_ptr<TableDefImpl>& table, const std::shared_ptr<FieldImpl>& field);
  void AppendIndex(const std::shared_ptr<TableDefImpl>& table, const std::shared_ptr<IndexImpl>& index);
  // 3022 when two rows of `table` have the same key in `index` with text folded beyond ASCII.
  void RefuseFoldedDuplicates(const TableDefImpl& table, const IndexImpl& index);
  void AppendRelation(const std::shared_ptr<RelationImpl>& relation);

  // A Jet file's rows of `table`, as the reader gives them (the fields at table.jet_columns); each
  // column left out of the copy is named first, to the listener's Notice (standard error without).
  void ForEachJetRow(const TableDefImpl& table, const std::function<void(std::vector<Value>&)>& row,
                     CompactListener* listener = nullptr) const;
  // Reads the rows of a Jet file's table into the database, once, before they are first used.
  void LoadJetRows(TableDefImpl& table);

  // Building blocks shared with compaction and the Jet loader.
  void CreateCatalog(std::string_view locale, int options);
  void WriteDatabaseCatalog(std::string_view locale, int options);  // the rows of _dbimport_database
  void CreateTableInFile(TableDefImpl& table, bool with_relations);
  void CreateIndexInFile(TableDefImpl& table, IndexImpl& index, bool tolerate_duplicates);
  // Makes the table again with the foreign keys of its enforced relations as they are now: rows
  // keep their order and row ids, its indexes are made again. Inside a write transaction with
  // foreign keys off.
  void RebuildTableInFile(TableDefImpl& table, bool tolerate_duplicates);
  void WriteTableCatalog(const TableDefImpl& table);
  void WriteIndexCatalog(const TableDefImpl& table, const IndexImpl& index);
  void WriteRelationCatalog(const RelationImpl& relation);
  // Reads the schema of an SQLite file: an engine file through its catalog, any other as SQLite
  // has it (schema_sqlite.cpp, schema_engine.cpp).
  void LoadSchema();
  void LoadSqliteSchema(const detail::SchemaSource& source);
  // A counter goes on after the highest key: every auto-increment field of `table` hands out next
  // the key after the highest one its rows hold, or its own next key when that is further on.
  void ContinueCounters(TableDefImpl& table);
  void FlushCounters();
  std::string CreateTableSql(const TableDefImpl& table, std::string_view sql_name, bool with_relations) const;
};

struct WorkspaceImpl {
  std::vector<std::weak_ptr<DatabaseImpl>> databases;
};

namespace detail {
// The SELECT of every field and the row id of `t`, with `where` (may be empty); and the scan in
// stored order from the row after row id ?1.
std::string SelectRowSql(const TableDefImpl& t, const std::string& where);
std::string ScanSql(const TableDefImpl& t);
// Throws EngineError `number`: kept out of line, so that the checks of the per-row calls stay small.
[[noreturn]] void FailWith(int number);
}  // namespace detail

struct RecordsetImpl {
  std::shared_ptr<DatabaseImpl> db;
  std::shared_ptr<TableDefImpl> table;
  bool valid = true;
  bool bof = true;
  bool eof = true;
  bool has_current = false;
  std::int64_t current_rowid = 0;
  std::vector<Value> current;
  bool adding = false;
  // The row between AddNew and Update. A slot counts only when `written` holds the number of the
  // row begun last (`row_number`); any other slot reads as the field's starting value (Null, No for
  // Yes/No), so AddNew starts a row without touching the slots, and Update settles the row first.
  std::vector<Value> new_row;
  std::vector<std::uint64_t> written;
  std::uint64_t row_number = 0;
  std::vector<detail::IsoText> date_texts;  // the texts of the dates bound for the insert, per field

  ~RecordsetImpl();
  // 3420 after Close of the recordset or its database.
  void CheckValid() const {
    if (!valid || !db || db->closed) detail::FailWith(kErrObjectInvalid);
  }
  void Fetch(bool first);            // reads the first row, or the row after the current one
  void FetchAt(std::int64_t rowid);  // reads the row with this row id; 3159 when there is none
  bool ContinueScan();               // the row after the current one through the table's scan; false: not here
  void ReadCurrent(sqlite3_stmt* st);
  void LeaveScan();  // stops the read-ahead of the table's scan when this recordset runs it
  void MoveFirst();
  void MoveNext();
  void AddNew();
  void Update();
  const Value& Get(int position) const;
  void Set(int position, const Value& v);
  void Set(int position, Value&& v);
  // The position of the field `name` (any case), or -1; remembered per spelling, since callers
  // name the same fields row after row.
  int FieldPosition(std::string_view name);
  int FieldPosition(const char* name);  // the same for a NUL-terminated name

  struct NameSlot {
    const char* data = nullptr;
    std::size_t size = 0;
    int position = -1;
  };
  // Indexed by the low bits of the spelling's address: the names of one caller's table of field
  // names lie side by side and do not share a slot.
  std::array<NameSlot, 256> names{};
  std::size_t names_for_fields = 0;  // the field count the remembered positions belong to
  NameSlot& SlotFor(const char* data) {
    if (names_for_fields != table->fields.size()) ForgetNames();
    return names[reinterpret_cast<std::uintptr_t>(data) % names.size()];
  }
  void ForgetNames();  // the field count changed: positions are looked up again
  // The slot of field `position` in the new row, after the checks of an assignment (3420, 3020
  // without AddNew, 3164 for an auto-increment field).
  std::size_t WritableSlot(int position) {
    CheckValid();
    if (!adding) detail::FailWith(kErrUpdateWithoutAddNew);
    const auto at = static_cast<std::size_t>(position);
    if (table->fields[at]->AutoIncrement()) detail::FailWith(kErrFieldNotUpdatable);
    if (at >= new_row.size()) GrowNewRow(at + 1);  // a field appended since AddNew
    return at;
  }
  void GrowNewRow(std::size_t size);
  // Makes the new row as long as the table's fields (a field appended meanwhile starts unwritten)
  // and gives every slot not written since AddNew its starting value.
  void SettleNewRow();
};

// Reading and writing values in the engine's storage forms (docs/engine-storage.md).
namespace detail {
// Binds `v` as field `f` stores it. Texts and blobs are bound without copying: `v` must outlive
// the statement's next step. So must `date_text` when given: a date's text is written there and
// bound without a copy (without it, SQLite copies the text).
void BindStored(sqlite3_stmt* st, int index, const Value& v, const FieldImpl& f, IsoText* date_text = nullptr);
Value ReadStored(sqlite3_stmt* st, int column, const FieldImpl& f);
// The same into `into`, the value a row read before left there: a text it keeps as it is stored
// goes into that value's own string (Value::AssignString), without a new allocation per row.
void ReadStored(sqlite3_stmt* st, int column, const FieldImpl& f, Value& into);
// The declared SQL column type of a field, and a field type for a declared type of a foreign file.
std::string DeclaredType(const FieldImpl& f);
void TypeFromDeclared(std::string_view declared, int& type, int& size);
bool IsReservedTableName(std::string_view name);
// True when CompactDatabase copies `source` page by page (compact.cpp).
bool PageCopyFits(const DatabaseImpl& source);
void CheckName(const std::string& name);  // 3125 for empty names, NUL or control bytes
// The key of `row` in a unique index over the fields at `positions`, with text folded as the
// general sort order folds it (ASCII and Latin-1 letters: Öko = öko, É = é); nullopt when a field
// is Null (Nulls do not clash).
std::optional<std::string> FoldedKey(const TableDefImpl& t, const std::vector<int>& positions,
                                     const std::vector<Value>& row);
// Makes a new or renamed entry of the directory holding `path` durable.
void SyncDirectoryOf(const std::string& path);
// Sets a connection to commit without syncing (Durability::kOnceComplete); the rollback journal
// is kept in memory, so a rollback still works within the process.
void CommitWithoutSync(sqlite3* db);
// Syncs the file at `path` to the disk: 3026 when the disk is full, 3043 for any other failure.
void SyncFile(const std::string& path);
}  // namespace detail

// Builds handles from their objects; the handles befriend it.
struct EngineAccess {
  static Field MakeField(std::shared_ptr<FieldImpl> impl);
  static Index MakeIndex(std::shared_ptr<IndexImpl> impl);
  static TableDef MakeTableDef(std::shared_ptr<TableDefImpl> impl);
  static Relation MakeRelation(std::shared_ptr<RelationImpl> impl);
  static Database MakeDatabase(std::shared_ptr<DatabaseImpl> impl);
  static Recordset MakeRecordset(std::unique_ptr<RecordsetImpl> impl);
  static FieldsCollection Fields(std::shared_ptr<void> owner, int owner_kind);
  static IndexesCollection Indexes(std::shared_ptr<TableDefImpl> table);
  static TableDefsCollection TableDefs(std::shared_ptr<DatabaseImpl> db);
  static RelationsCollection Relations(std::shared_ptr<DatabaseImpl> db);
  static Workspace DefaultWorkspace();
  static std::shared_ptr<FieldImpl> ImplOf(const Field& f) { return f.impl_; }
  static std::shared_ptr<IndexImpl> ImplOf(const Index& i) { return i.impl_; }
  static std::shared_ptr<TableDefImpl> ImplOf(const TableDef& t) { return t.impl_; }
  static std::shared_ptr<RelationImpl> ImplOf(const Relation& r) { return r.impl_; }
  static std::shared_ptr<DatabaseImpl> ImplOf(const Database& d) { return d.impl_; }
};

// CompactDatabase; `page_copy` false makes it copy value by value whatever the source (compact.cpp).
CompactSummary CompactDatabaseFile(const std::string& source, const std::string& destination, std::string_view locale,
                                   int options, std::string_view source_connect, CompactListener* listener,
                                   bool page_copy, CopyDurability durability = CopyDurability::kDurable);

// Opening and creating databases (database.cpp). `connect` is the connect string of
// OpenDatabase (";PWD=..." gives a Jet file's database password).
std::shared_ptr<DatabaseImpl> OpenDatabaseFile(const std::string& path, bool exclusive, bool read_only,
                                               std::string_view connect = {});
// When a new file's commits reach the disk. kEachCommit: every commit is synced, as for every
// database a user or program sees. kOnceComplete: no commit is synced; the file is worthless if the
// machine stops before it is complete, and whoever completes it syncs it once (SyncFile) before it
// gets its name. Meant for a compaction's private copy, which nobody opens before that.
enum class Durability { kEachCommit, kOnceComplete };

std::shared_ptr<DatabaseImpl> CreateDatabaseFile(const std::string& path, std::string_view locale, int options,
                                                 bool must_not_exist, bool being_built = false,
                                                 Durability durability = Durability::kEachCommit);

}  // namespace dbimport
