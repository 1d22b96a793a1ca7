// Loading the schema of an SQLite file, plain or the engine's own: the tables and their columns,
// indexes and foreign keys as SQLite has them, with what the file's schema reader adds.
#include <cctype>
#include <string>
#include <vector>

#include "base/text.h"
#include "engine/conversion_rules.h"
#include "engine/database_parts.h"
#include "engine/schema_source.h"

namespace dbimport {

using detail::NewField;
using detail::QuoteIdentifier;
using detail::RowidName;
using detail::Statement;
using detail::TableExists;

namespace {

// SQLite's own indexes of `t` (an INTEGER PRIMARY KEY, which is the row id, counts as the primary
// index); `pk_columns` are the columns of the declared primary key. `name` names the database in
// errors.
void ReadSqliteIndexes(sqlite3* db, const std::string& name, TableDefImpl* t, const std::string& table_name,
                       const std::vector<std::string>& pk_columns) {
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

}  // namespace

void DatabaseImpl::LoadSchema() {
  // An engine file has its catalog; any other SQLite file is read as SQLite has it.
  if (TableExists(db, "_dbimport_fields")) {
    LoadSqliteSchema(*detail::EngineSchemaSource(db, name));
  } else {
    LoadSqliteSchema(detail::SqliteSchemaSource());
  }
}

void DatabaseImpl::LoadSqliteSchema(const detail::SchemaSource& source) {
  tables.clear();
  relations.clear();
  currency_scaled = source.CurrencyScaled();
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
        if (!source.DescribeField(table_name, *f)) {
          detail::TypeFromDeclared(declared, f->type, f->size);
          if (f->type == 0) {
            Statement probe(db, "SELECT typeof(" + QuoteIdentifier(f->name) + ") FROM " + QuoteIdentifier(table_name) +
                                    " WHERE " + QuoteIdentifier(f->name) + " IS NOT NULL LIMIT 1");
            const std::string cls = probe.Step() ? probe.ColumnText(0) : "text";
            f->type = cls == "integer" ? kTypeLong
                      : cls == "real"  ? kTypeDouble
                      : cls == "blob"  ? kTypeLongBinary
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
    // Indexes: the reader's, or SQLite's own.
    if (!source.ReadIndexes(db, *t)) ReadSqliteIndexes(db, name, t.get(), table_name, pk_columns);
    // Whatever the catalog says.
    ContinueCounters(*t);
    t->RefreshKeys();
    tables.push_back(t);
  }
  // Relations: the reader's, or the foreign keys.
  if (source.ReadRelations(*this)) return;
  for (const auto& t : tables) {
    Statement fk(db,
                 "SELECT id, \"table\", \"from\", \"to\", on_update, on_delete FROM "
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

}  // namespace dbimport
