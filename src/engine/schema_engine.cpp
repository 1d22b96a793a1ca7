// The schema reader of an engine file: its catalog gives each field the type, size, attributes and
// counter it was made with, the indexes with the names they were given, and the relations with
// their attributes; what the catalog does not hold (a table or index made by another program) is
// read from SQLite as for a plain SQLite file.
#include <map>
#include <string>
#include <utility>

#include "base/text.h"
#include "engine/database_parts.h"
#include "engine/schema_source.h"

namespace dbimport::detail {
namespace {

class EngineCatalog final : public SchemaSource {
 public:
  // `name` names the database in errors.
  EngineCatalog(sqlite3* db, std::string name) : db_(db), name_(std::move(name)) {
    if (TableExists(db, "_dbimport_database")) {
      // Format 1 (version 1.0) kept currency in ten-thousandths; later formats keep the amount.
      Statement st(db, "SELECT \"value\" FROM \"_dbimport_database\" WHERE \"key\" = 'engine_format'");
      currency_scaled_ = st.Step(name_) && st.ColumnText(0) == "1";
    }
    Statement st(db,
                 "SELECT \"table_name\", \"name\", \"type\", \"size\", \"attributes\", \"next_key\" FROM "
                 "\"_dbimport_fields\"");
    while (st.Step(name_)) {
      fields_[st.ColumnText(0)][FoldName(st.ColumnText(1))] =
          CatalogField{sqlite3_column_int(st.get(), 2), sqlite3_column_int(st.get(), 3),
                       sqlite3_column_int(st.get(), 4), sqlite3_column_int64(st.get(), 5)};
    }
  }

  bool CurrencyScaled() const override { return currency_scaled_; }

  bool DescribeField(const std::string& table, FieldImpl& f) const override {
    const auto cat = fields_.find(table);
    if (cat == fields_.end()) return false;
    const auto it = cat->second.find(f.folded);
    if (it == cat->second.end()) return false;
    f.type = it->second.type;
    f.size = it->second.size;
    f.attributes = it->second.attributes;
    f.next_key = it->second.next_key > 0 ? it->second.next_key : 1;
    f.currency_scaled = currency_scaled_;
    return true;
  }

  bool ReadIndexes(sqlite3* db, TableDefImpl& table) const override {
    bool any = false;
    Statement idx(db,
                  "SELECT \"name\", \"sql_name\", \"is_primary\", \"is_unique\" FROM \"_dbimport_indexes\" "
                  "WHERE \"table_name\" = ?1 ORDER BY rowid");
    idx.BindText(1, table.name);
    while (idx.Step(name_)) {
      auto ix = std::make_shared<IndexImpl>();
      ix->name = idx.ColumnText(0);
      ix->folded = FoldName(ix->name);
      ix->sql_name = idx.ColumnText(1);
      ix->primary = sqlite3_column_int(idx.get(), 2) != 0;
      ix->unique = sqlite3_column_int(idx.get(), 3) != 0;
      ix->appended = true;
      Statement fields(db,
                       "SELECT \"field_name\" FROM \"_dbimport_index_fields\" WHERE \"table_name\" = ?1 AND "
                       "\"index_name\" = ?2 ORDER BY \"position\"");
      fields.BindText(1, table.name);
      fields.BindText(2, ix->name);
      while (fields.Step(name_)) {
        const int pos = table.FindField(fields.ColumnText(0));
        ix->fields.push_back(NewField(fields.ColumnText(0), pos >= 0 ? table.fields[pos]->type : 0, 0, 0));
      }
      table.indexes.push_back(ix);
      any = true;
    }
    return any;
  }

  bool ReadRelations(DatabaseImpl& d) const override {
    if (!TableExists(db_, "_dbimport_relations")) return false;
    sqlite3* db = db_;
    Statement rel(db,
                  "SELECT \"name\", \"table_name\", \"foreign_table\", \"attributes\" FROM "
                  "\"_dbimport_relations\" ORDER BY rowid");
    while (rel.Step(name_)) {
      auto r = std::make_shared<RelationImpl>();
      r->name = rel.ColumnText(0);
      r->folded = FoldName(r->name);
      r->table = rel.ColumnText(1);
      r->foreign_table = rel.ColumnText(2);
      r->attributes = sqlite3_column_int(rel.get(), 3);
      r->appended = true;
      Statement fields(db,
                       "SELECT \"name\", \"foreign_name\" FROM \"_dbimport_relation_fields\" WHERE "
                       "\"relation_name\" = ?1 ORDER BY \"position\"");
      fields.BindText(1, r->name);
      while (fields.Step(name_)) {
        auto f = NewField(fields.ColumnText(0), 0, 0, 0);
        f->foreign_name = fields.ColumnText(1);
        r->fields.push_back(f);
      }
      d.relations.push_back(r);
    }
    return true;
  }

 private:
  struct CatalogField {
    int type, size, attributes;
    std::int64_t next_key;
  };
  sqlite3* db_;
  std::string name_;
  bool currency_scaled_ = false;
  std::map<std::string, std::map<std::string, CatalogField>> fields_;  // table -> folded field name
};

}  // namespace

std::unique_ptr<SchemaSource> EngineSchemaSource(sqlite3* db, const std::string& name) {
  return std::make_unique<EngineCatalog>(db, name);
}

}  // namespace dbimport::detail
