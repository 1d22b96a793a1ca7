// The schema operations behind the collections' Append: a table, a field, an index, a relation,
// each in one transaction of its own that leaves the file and the objects as they were on failure.
#include <string>

#include "base/text.h"
#include "engine/database_parts.h"
#include "engine/engine_impl.h"

namespace dbimport {

using detail::Exec;
using detail::QuoteIdentifier;
using detail::Statement;
using detail::TableExists;

namespace {

// Runs `body` inside a savepoint of the open write transaction: all of it or nothing.
template <typename Body>
void Atomically(DatabaseImpl& d, Body&& body) {
  // The change joins the write transaction and is not committed here. The savepoint marks off the
  // body's own work, so a failure undoes that and keeps earlier pending writes.
  d.BeginWrite();
  Exec(d.db, "SAVEPOINT dbimport_schema");
  try {
    body();
    Exec(d.db, "RELEASE dbimport_schema");
  } catch (...) {
    // ROLLBACK TO undoes the work but leaves the savepoint on SQLite's stack, so RELEASE has to
    // follow. The raw call's result is ignored, which lets the exception that started the undo
    // reach the caller.
    sqlite3_exec(d.db, "ROLLBACK TO dbimport_schema; RELEASE dbimport_schema", nullptr, nullptr, nullptr);
    throw;
  }
}

// Refuses a type outside this list, and a counter on a type other than kTypeLong. It runs before
// the file is touched, so a bad field needs no rollback.
void CheckFieldDefinition(const FieldImpl& f) {
  switch (f.type) {
    case kTypeBoolean:
    case kTypeByte:
    case kTypeInteger:
    case kTypeLong:
    case kTypeCurrency:
    case kTypeSingle:
    case kTypeDouble:
    case kTypeDate:
    case kTypeBinary:
    case kTypeText:
    case kTypeLongBinary:
    case kTypeMemo:
    case kTypeGuid:
    case kTypeBigInt:
    case kTypeDecimal:
      break;
    default:
      throw EngineError(kErrInvalidFieldType, f.name);
  }
  if (f.AutoIncrement() && f.type != kTypeLong) throw EngineError(kErrInvalidFieldType, f.name);
}

}  // namespace

// Checks and defaults come first, then the file work; the objects are marked and registered only
// once Atomically has returned. An exception from the file work therefore leaves the table
// unappended and out of `tables`.
void DatabaseImpl::AppendTable(const std::shared_ptr<TableDefImpl>& table) {
  CheckWritable();
  if (table->appended) throw EngineError(kErrObjectExists, table->name);
  detail::CheckName(table->name);
  if (detail::IsReservedTableName(table->name)) throw EngineError(kErrInvalidName, table->name);
  if (FindTable(table->name)) throw EngineError(kErrTableExists, table->name);
  if (table->fields.empty()) throw EngineError(kErrTooFewFields, table->name);
  for (const auto& f : table->fields) {
    CheckFieldDefinition(*f);
    // A text size of 0 or -1 becomes 255, while 50 stays 50. This has to precede the catalog row,
    // which is written from the same field.
    if (f->type == kTypeText && f->size <= 0) f->size = 255;
    f->currency_scaled = currency_scaled;  // one currency form per file
  }
  Atomically(*this, [&] {
    // FindTable above searched the engine's objects; this asks the file itself.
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
  // The back reference is weak because the database owns its tables through shared pointers; a
  // strong one would form a cycle.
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
    // WriteTableCatalog takes its rows from `fields`, so the new field must be listed first. ADD
    // COLUMN puts the column last, as push_back does: after three fields it gets position 3. If
    // the catalog write fails, the field leaves the list as the savepoint removes the column.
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

// Looks for rows whose keys are equal once folded, such as 'Ab' and 'AB', which a binary
// comparison tells apart. The index fields must already be resolved against the table, since their
// positions and types are used unchecked.
void DatabaseImpl::RefuseFoldedDuplicates(const TableDefImpl& table, const IndexImpl& index) {
  std::vector<int> positions;
  bool text = false;
  for (const auto& f : index.fields) {
    positions.push_back(table.FindField(f->name));
    text = text || f->type == kTypeText || f->type == kTypeMemo;
  }
  if (!text) return;
  std::string cols;
  for (std::size_t i = 0; i < table.fields.size(); ++i)
    cols += (i ? ", " : "") + QuoteIdentifier(table.fields[i]->name);
  Statement read(db, "SELECT " + cols + " FROM " + QuoteIdentifier(table.name));
  std::unordered_set<std::string> keys;
  std::vector<Value> row(table.fields.size());
  while (read.Step(table.name)) {
    for (std::size_t i = 0; i < table.fields.size(); ++i)
      row[i] = detail::ReadStored(read.get(), static_cast<int>(i), *table.fields[i]);
    // A row for which FoldedKey gives no key is skipped and cannot clash. For the others, insert
    // reports false when the key was seen before.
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
    // A unique index in SQLite admits repeated Nulls, so a primary key needs its own check. For
    // fields A and B the condition is A IS NULL OR B IS NULL, and one such row is enough to
    // refuse.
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
      // An equal count plus each relation field found in the index makes a match, whatever the
      // order: fields A, B fit an index on B, A but not one on A, B, C.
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
    // Without enforcement the table needs no foreign key, so the catalog entry is the only change
    // to the file.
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
  // The rebuild is given only the table and finds its foreign keys through `relations`, so the
  // relation has to be listed before it runs.
  r->appended = true;
  relations.push_back(r);
  many->FinalizeStatements();
  try {
    BeginWrite();
    RebuildTableInFile(*many, false);
    {
      // With enforcement off the rebuild accepts rows that have no match, so they are looked for
      // here, before the commit.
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

}  // namespace dbimport
