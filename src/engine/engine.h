// The database engine's object model: one engine per process, its default workspace, databases,
// table definitions, fields, indexes, relations and recordsets, with the operation names and the
// behaviour the run relies on. Databases are SQLite 3 files (see docs/engine-storage.md); Jet files
// open read-only and compact into the engine's own format.
//
// Every object here is a handle. A default-constructed handle is "Nothing": every operation on it
// throws EngineError 91. Handles of fields, indexes, relations, table definitions, databases and
// workspaces copy like object references (both copies name the same object). A recordset moves and
// does not copy. Every failure throws EngineError.
//
// Threads: the engine and everything it hands out belong to one thread at a time. Its SQLite
// connections are opened without SQLite's own per-connection mutex (SQLITE_OPEN_NOMUTEX, SQLite's
// multi-thread mode), so two threads must never use one database, or any object of it, at once;
// the core runs on a single thread (the window runs it on the window's own thread and lets the
// event loop run between its steps).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/value.h"

namespace dbimport {

inline constexpr std::string_view kLangGeneral = ";LANGID=0x0409;CP=1252;COUNTRY=0";
inline constexpr int kDbVersion30 = 32;   // format option of CreateDatabase and CompactDatabase
inline constexpr int kUpdateRegular = 1;  // update type of Recordset::Update

struct FieldImpl;
struct IndexImpl;
struct RelationImpl;
struct TableDefImpl;
struct DatabaseImpl;
struct WorkspaceImpl;
struct RecordsetImpl;

// A field of a table definition, an index or a relation.
class Field {
 public:
  Field() = default;
  std::string Name() const;
  int Type() const;
  int Size() const;
  void SetSize(int size);
  int Attributes() const;
  void SetAttributes(int attributes);
  std::string ForeignName() const;
  void SetForeignName(const std::string& name);
  bool IsNothing() const { return impl_ == nullptr; }

 private:
  friend struct EngineAccess;
  std::shared_ptr<FieldImpl> impl_;
};

// The Fields collection of a table definition, index or relation.
class FieldsCollection {
 public:
  FieldsCollection() = default;
  void Append(const Field& field);
  Field Item(std::string_view name) const;  // 3265 when absent; names match without regard to case
  Field Item(int position) const;           // 3265 when out of range
  int Count() const;

 private:
  friend struct EngineAccess;
  std::shared_ptr<void> owner_;  // the table definition, index or relation
  int owner_kind_ = 0;
};

class Index {
 public:
  Index() = default;
  std::string Name() const;
  bool Primary() const;
  void SetPrimary(bool primary);
  bool Unique() const;
  void SetUnique(bool unique);
  Field CreateField(const std::string& name, int type = 0, int size = 0);
  FieldsCollection Fields() const;
  bool IsNothing() const { return impl_ == nullptr; }

 private:
  friend struct EngineAccess;
  std::shared_ptr<IndexImpl> impl_;
};

class IndexesCollection {
 public:
  IndexesCollection() = default;
  // Appending to a table already in the file builds the index on its rows (3022 on duplicates).
  void Append(const Index& index);
  Index Item(std::string_view name) const;
  Index Item(int position) const;
  int Count() const;

 private:
  friend struct EngineAccess;
  std::shared_ptr<TableDefImpl> table_;
};

class TableDef {
 public:
  TableDef() = default;
  std::string Name() const;
  Field CreateField(const std::string& name, int type = 0, int size = 0);
  Index CreateIndex(const std::string& name);
  FieldsCollection Fields() const;
  IndexesCollection Indexes() const;
  std::int32_t RecordCount() const;  // exact row count of an appended table
  bool IsNothing() const { return impl_ == nullptr; }

 private:
  friend struct EngineAccess;
  std::shared_ptr<TableDefImpl> impl_;
};

class TableDefsCollection {
 public:
  TableDefsCollection() = default;
  void Append(const TableDef& table);  // creates the table in the file
  TableDef Item(std::string_view name) const;
  TableDef Item(int position) const;
  int Count() const;

 private:
  friend struct EngineAccess;
  std::shared_ptr<DatabaseImpl> db_;
};

class Relation {
 public:
  Relation() = default;
  std::string Name() const;
  std::string Table() const;
  void SetTable(const std::string& name);
  std::string ForeignTable() const;
  void SetForeignTable(const std::string& name);
  int Attributes() const;
  void SetAttributes(int attributes);
  Field CreateField(const std::string& name, int type = 0, int size = 0);
  FieldsCollection Fields() const;
  bool IsNothing() const { return impl_ == nullptr; }

 private:
  friend struct EngineAccess;
  std::shared_ptr<RelationImpl> impl_;
};

class RelationsCollection {
 public:
  RelationsCollection() = default;
  // Enforces the relation from here on; rows already in the many-side table must satisfy it.
  void Append(const Relation& relation);
  Relation Item(std::string_view name) const;
  Relation Item(int position) const;
  int Count() const;

 private:
  friend struct EngineAccess;
  std::shared_ptr<DatabaseImpl> db_;
};

// One field of the current record of a recordset.
class FieldValue {
 public:
  std::string Name() const;
  int Type() const;
  Value GetValue() const;  // 3021 without a current record
  // The same value without a copy, where the caller only reads it. The reference is valid until
  // the next call that changes the recordset: a move (MoveFirst, MoveNext, SetBookmark), AddNew,
  // Update, an assignment to any of its fields, Close of it or of its database, or its end. Take
  // it, read it, and let it go before any of those; copy the value (GetValue) to keep it longer.
  const Value& ValueRef() const;
  void SetValue(const Value& value);  // only between AddNew and Update; converted to the type
  void SetValue(Value&& value);       // the same, moving a value that needs no conversion

 private:
  friend class RecordsetFields;
  FieldValue(RecordsetImpl* rs, int position) : rs_(rs), position_(position) {}
  RecordsetImpl* rs_;
  int position_;
};

class RecordsetFields {
 public:
  FieldValue Item(std::string_view name) const;  // 3265 when absent
  FieldValue Item(const char* name) const;       // the same for a NUL-terminated name
  FieldValue Item(int position) const;           // 3265 when out of range
  int Count() const;

 private:
  friend class Recordset;
  explicit RecordsetFields(RecordsetImpl* rs) : rs_(rs) {}
  RecordsetImpl* rs_;
};

// A table recordset: the rows of one table in stored order; rows added through it are seen by
// later scans. EOF and BOF are spelled Eof and Bof because EOF is a macro of the C library.
class Recordset {
 public:
  Recordset();
  ~Recordset();
  Recordset(Recordset&&) noexcept;
  Recordset& operator=(Recordset&&) noexcept;
  Recordset(const Recordset&) = delete;
  Recordset& operator=(const Recordset&) = delete;

  void MoveFirst();  // 3021 on an empty table
  void MoveNext();   // 3021 when already past the end
  bool Eof() const;
  bool Bof() const;
  RecordsetFields Fields() const;
  // The current record, to come back to it with SetBookmark; 3021 without a current record.
  std::int64_t Bookmark() const;
  // Makes the record that `bookmark` names the current one; 3159 when the table has no such record.
  void SetBookmark(std::int64_t bookmark);
  // Passes over the table's rows in stored order, giving `row` each one's bookmark and the value
  // of the field `name` as Fields().Item(name).GetValue() would give it there; one statement, as
  // moves see the table, without moving the recordset or ending an AddNew. 3265 (before any row)
  // when there is no such field; a read that fails throws what a move would. `row` must not use
  // the recordset's database.
  void ScanField(std::string_view name,
                 const std::function<void(std::int64_t bookmark, const Value& value)>& row) const;
  // Begins a new row; its auto-increment key is readable at once. A row begun and not written is
  // discarded by the next AddNew; its key is not reused.
  void AddNew();
  void Update(int type = kUpdateRegular, bool force = false);
  void Close();
  bool IsNothing() const;

 private:
  friend struct EngineAccess;
  std::unique_ptr<RecordsetImpl> impl_;
};

class Database;

// The run's `Set variable = db.OpenRecordset(table)`: the variable is emptied before the open, so
// that after a failed open it refers to no earlier recordset and every use of it fails with 91
// instead of writing into another table.
void SetRecordset(Recordset& variable, Database& db, const std::string& table);

class Database {
 public:
  Database() = default;
  std::string Name() const;
  TableDef CreateTableDef(const std::string& name);
  Relation CreateRelation(const std::string& name);
  TableDefsCollection TableDefs() const;
  RelationsCollection Relations() const;
  Recordset OpenRecordset(const std::string& table);
  // Writes everything so far to disk (committed and synced); the database stays open. While the
  // file carries the mark "being built" its commits are not synced: the commit that removes the
  // mark syncs everything.
  void Commit();
  // True while the database carries the mark "being built" that CreateDatabase set.
  bool BeingBuilt() const;
  // Removes that mark; the removal reaches the file with the next Commit or Close, together with
  // everything written before it. When a failed write (a full disk at a commit) has lost what was
  // written since this database was opened, the mark stays.
  void FinishBuild();
  // Writes everything to disk, releases the file and ends the recordsets.
  void Close();
  bool IsNothing() const { return impl_ == nullptr; }

 private:
  friend struct EngineAccess;
  std::shared_ptr<DatabaseImpl> impl_;
};

class Workspace {
 public:
  Workspace() = default;
  // Shared (and writable) or exclusive. Fails for a missing, locked, damaged or foreign file.
  // A Jet file opens read-only whatever is asked; every write to it fails. `connect` is the old
  // engine's connect string: ";PWD=secret" (key in any case) gives the database password of a
  // protected Jet or ACE file, which opens only with it (3031 without it or with a wrong one).
  Database OpenDatabase(const std::string& name, bool exclusive = false, bool read_only = false,
                        std::string_view connect = {});
  // A new, empty, open database; 3204 when the file exists. With `being_built` the file carries
  // the mark "being built" from its first commit until FinishBuild, so that a file whose building
  // never finished (the process was killed, the disk was full) can be told from a finished one.
  Database CreateDatabase(const std::string& name, std::string_view locale, int options = kDbVersion30,
                          bool being_built = false);
  // Closes every database opened or created through this workspace.
  void Close();
  bool IsNothing() const { return impl_ == nullptr; }

 private:
  friend struct EngineAccess;
  std::shared_ptr<WorkspaceImpl> impl_;
};

class WorkspacesCollection {
 public:
  Workspace Item(int index) const;  // item 0 is the default workspace, always the same one

 private:
  friend class DBEngine;
  WorkspacesCollection() = default;
};

// Told what a compaction does, for a tool that shows it (dbcompact).
class CompactListener {
 public:
  virtual ~CompactListener() = default;
  // Before the first row of each table, then every few thousand rows and after its last.
  virtual void Progress(const std::string& table, std::int64_t rows_done, std::int64_t rows_total);
  // One line for people about something the copy keeps otherwise than the source (a relation
  // whose rows break it, kept as not enforced). By default the line goes to standard error.
  virtual void Notice(const std::string& line);
};

// What a compaction copied.
struct CompactSummary {
  int tables = 0;
  std::int64_t rows = 0;
  int relations = 0;
};

// Whether the copy CompactDatabase makes must survive a stop of the machine. kDurable: it is on the
// disk before it gets its name. kScratch: a working copy that only its caller opens and that the
// caller deletes before any later use; nothing of it is synced, so after a stop of the machine the
// file under that name may be incomplete.
enum class CopyDurability { kDurable, kScratch };

// The one engine of the process.
class DBEngine {
 public:
  static DBEngine& Instance();
  WorkspacesCollection Workspaces() const { return {}; }
  // Copies every table of `source` (an engine database or a Jet file) with its rows in stored
  // order, fields, indexes and relations into the new database `destination`. Values are copied
  // as they are. A relation that the copied rows break, or whose one side has no unique index on
  // its fields, is kept as not enforced, with a notice; it never fails the compaction. The
  // source is never written; fails when the destination exists. `source_connect` is the
  // source's connect string, as for OpenDatabase (";PWD=secret"). `listener` (optional) hears
  // the progress and the notices.
  CompactSummary CompactDatabase(const std::string& source, const std::string& destination,
                                 std::string_view locale = kLangGeneral, int options = kDbVersion30,
                                 std::string_view source_connect = {}, CompactListener* listener = nullptr,
                                 CopyDurability durability = CopyDurability::kDurable);
  // True when another program holds `path` open as a database, so that it must not be deleted:
  // the engine's lock (of any process), an SQLite lock on the file or on its -journal, -wal or
  // -shm file, or a Jet lock file beside it that is held. False for a missing file.
  static bool FileInUse(const std::string& path);

 private:
  DBEngine() = default;
};

}  // namespace dbimport
