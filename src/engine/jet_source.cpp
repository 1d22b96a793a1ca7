// A Jet file as a database of the engine: its catalog read at once into memory, the rows of a table
// when they are first needed.
#include <string>

#include "base/text.h"
#include "engine/database_parts.h"
#include "engine/engine_impl.h"
#include "jet/jet_file.h"

namespace dbimport {

using detail::ConfigureConnection;
using detail::Exec;
using detail::LoadJet;
using detail::NewField;
using detail::OpenConnection;
using detail::QuoteIdentifier;
using detail::Statement;

namespace detail {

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

}  // namespace detail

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
    if (listener != nullptr)
      listener->Notice(line);
    else
      CompactListener().Notice(line);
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

}  // namespace dbimport
