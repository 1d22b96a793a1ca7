// The catalog: the engine's own metadata beside the tables (types, sizes, attributes and counters of
// fields, indexes, relations, the format), written with every schema change.
#include <string>

#include "base/text.h"
#include "engine/database_parts.h"
#include "engine/engine_impl.h"

namespace dbimport {

using detail::Exec;
using detail::Statement;
using detail::TableExists;

namespace {

// The primary keys let the INSERT OR REPLACE writers below find the row to replace, for example
// (table_name, position) for a field. No statement has IF NOT EXISTS, so running this on a file
// that already has the catalog fails.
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

}  // namespace

// --- Catalog ---------------------------------------------------------------------------------

void DatabaseImpl::CreateCatalog(std::string_view locale, int options) {
  Exec(db, kCatalogSql);
  WriteDatabaseCatalog(locale, options);
}

void DatabaseImpl::WriteDatabaseCatalog(std::string_view locale, int options) {
  // A plain INSERT, so none of these keys may be present yet: a caller that writes them anew
  // deletes the old rows first, as CopyPages does.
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
    // SQLite refuses new bindings on a stepped statement until it is reset.
    st.Reset();
  }
}

// Only the row's presence counts, not its value. A file without the catalog table, such as a
// foreign SQLite file, has no mark.
bool DatabaseImpl::HasBuildMark() {
  CheckOpen();
  if (!TableExists(db, "_dbimport_database")) return false;
  Statement st(db, "SELECT 1 FROM \"_dbimport_database\" WHERE \"key\" = ?1");
  st.BindText(1, kBuildMarkKey);
  return st.Step(name);
}

// Commits no longer wait for the disk, so a machine that stops may leave a damaged file, and the
// mark is what shows that the build never ended. The flag makes SetBuildMark restore syncing
// before the mark goes.
void DatabaseImpl::DeferSyncWhileMarked() {
  Exec(db, "PRAGMA synchronous = OFF");
  commits_unsynced = true;
}

// Either way the change stays in the open write transaction and holds only after the caller's next
// Commit. Setting a mark twice leaves one row, and removing an absent one changes nothing.
void DatabaseImpl::SetBuildMark(bool on) {
  if (!on && commits_unsynced) {
    // What was written so far is committed as before, under the mark (SQLite changes its safety
    // level only between transactions). The commit that removes the mark then syncs its journal
    // before it writes a page, the file (with every unsynced commit before it) before it ends,
    // and the directory once the journal is gone: a machine that stops before the end leaves
    // the mark, rolled back into the file if need be.
    Commit();
    Exec(db, "PRAGMA synchronous = EXTRA");
    commits_unsynced = false;
  }
  BeginWrite();
  Statement st(db, on ? "INSERT OR REPLACE INTO \"_dbimport_database\" (\"key\", \"value\") VALUES (?1, '1')"
                      : "DELETE FROM \"_dbimport_database\" WHERE \"key\" = ?1");
  st.BindText(1, kBuildMarkKey);
  st.Step(name);
}

// Writes one row per field at its index in `fields`, replacing what stood at that position. It
// deletes nothing, so rows beyond the current last field stay.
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
    // Bindings survive Reset, so a field that is no counter must bind Null explicitly. Otherwise a
    // text field after a counter whose next_key is 8 would be stored with 8 too.
    if (f.AutoIncrement())
      st.BindInt(7, f.next_key);
    else
      sqlite3_bind_null(st.get(), 7);
    st.Step(name);
    st.Reset();
  }
}

// Writes the index's own row, then a row per field whose position keeps the key order. The row
// records sql_name, the index's name in the file, so callers create the index there before they
// call this.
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

// Serves enforced and unenforced relations alike; the stored attributes carry the bit that tells
// them apart. Callers hold a write transaction open, so the relation's row and its field rows are
// committed together.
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
  // Each row pairs a field of the one side with its partner on the many side: for Id matched to
  // CustomerId, position 0 holds both names.
  for (std::size_t i = 0; i < r.fields.size(); ++i) {
    st.BindText(1, r.name);
    st.BindInt(2, static_cast<sqlite3_int64>(i));
    st.BindText(3, r.fields[i]->name);
    st.BindText(4, r.fields[i]->foreign_name);
    st.Step(name);
    st.Reset();
  }
}

}  // namespace dbimport
