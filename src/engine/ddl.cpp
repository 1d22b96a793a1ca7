// The schema in the file: the SQL that makes a table and its indexes, and the rebuild of a table
// with the foreign keys of its relations.
#include <string>

#include "base/text.h"
#include "engine/database_parts.h"
#include "engine/engine_impl.h"

namespace dbimport {

using detail::Exec;
using detail::JoinQuoted;
using detail::QuoteIdentifier;
using detail::RowidName;
using detail::Statement;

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
      // Only the many side carries the clause. The match uses the table's own name, not
      // `sql_name`, so a rebuild under a temporary name still gets its keys.
      if (!r->appended || (r->attributes & kRelationDontEnforce) || !FoldedEquals(r->foreign_table, table.folded)) {
        continue;
      }
      // The first list takes the foreign names, which are columns of this table; the second takes
      // the names in the referenced table.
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
  // An empty name means columns shadow all three row id names, so the table has fields and front()
  // exists.
  if (table.rowid.empty()) throw EngineError(kErrInvalidName, table.fields.front()->name);
  Exec(db, CreateTableSql(table, table.name, with_relations));
}

void DatabaseImpl::CreateIndexInFile(TableDefImpl& table, IndexImpl& index, bool tolerate_duplicates) {
  // A name once chosen is kept, so a rebuild creates the index under the same one.
  if (index.sql_name.empty()) {
    // SQLite index names are global to the file; the engine's are per table.
    std::string base = table.name + "." + index.name;
    std::string candidate = base;
    for (int n = 2;; ++n) {
      // SQLite compares names without regard to case and keeps tables and indexes in one
      // namespace, hence the search over every entry. A second clash on "T.Key" tries "T.Key#2",
      // then "T.Key#3".
      Statement st(db, "SELECT 1 FROM sqlite_schema WHERE lower(name) = lower(?1)");
      st.BindText(1, candidate);
      if (!st.Step()) break;
      candidate = base + "#" + std::to_string(n);
    }
    index.sql_name = candidate;
  }
  // Text and memo columns get COLLATE NOCASE, so a unique index takes 'abc' and 'ABC' as
  // duplicates.
  const std::string columns = JoinQuoted(index.fields, false, true, &table);
  const std::string tail =
      " INDEX " + QuoteIdentifier(index.sql_name) + " ON " + QuoteIdentifier(table.name) + " (" + columns + ")";
  const int rc = sqlite3_exec(db, ((index.unique || index.primary ? "CREATE UNIQUE" : "CREATE") + tail).c_str(),
                              nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return;
  // The extended code tells duplicate rows from other failures, which are thrown even when
  // duplicates are tolerated.
  const int ext = sqlite3_extended_errcode(db);
  if (tolerate_duplicates && (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY)) {
    // Copied data keeps whatever the source held; the index then only orders.
    Exec(db, "CREATE" + tail);
    return;
  }
  detail::ThrowSqlite(db, rc, table.name);
}

// SQLite cannot add a foreign key to an existing table, so the table is made anew with its current
// relations and the rows are moved over. `table.rowid` must already be set.
void DatabaseImpl::RebuildTableInFile(TableDefImpl& table, bool tolerate_duplicates) {
  // A statement still reading the table would make the DROP below fail as locked.
  table.FinalizeStatements();
  const std::string tmp = "_dbimport_rebuild";
  Exec(db, CreateTableSql(table, tmp, true));
  std::string cols;
  for (const auto& f : table.fields) cols += (cols.empty() ? "" : ", ") + QuoteIdentifier(f->name);
  // Copying the row id explicitly keeps each row's number, gaps included; otherwise SQLite would
  // number the rows afresh.
  Exec(db, "INSERT INTO " + QuoteIdentifier(tmp) + " (" + table.rowid + ", " + cols + ") SELECT " + table.rowid + ", " +
               cols + " FROM " + QuoteIdentifier(table.name) + " ORDER BY " + table.rowid);
  // The drop frees the table's name for the rename, and its index names for the loop below, since
  // SQLite drops a table's indexes with it.
  Exec(db, "DROP TABLE " + QuoteIdentifier(table.name));
  Exec(db, "ALTER TABLE " + QuoteIdentifier(tmp) + " RENAME TO " + QuoteIdentifier(table.name));
  for (const auto& idx : table.indexes) CreateIndexInFile(table, *idx, tolerate_duplicates);
}

}  // namespace dbimport
