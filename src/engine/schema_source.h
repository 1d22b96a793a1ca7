// The schema readers of SQLite files. What SQLite itself says about a file's tables (their
// columns and declared types, indexes, foreign keys) is read the same way for both kinds; a reader
// adds what its kind of file knows beyond that. A plain SQLite file adds nothing
// (SqliteSchemaSource); an engine file has its catalog (EngineSchemaSource, schema_engine.cpp).
// Jet and ACE files have their own reader (jet_source.cpp).
#pragma once

#include <memory>
#include <string>

#include "engine/engine_impl.h"

namespace dbimport::detail {

class SchemaSource {
 public:
  virtual ~SchemaSource() = default;
  // Whether the file's currency columns hold ten-thousandths.
  virtual bool CurrencyScaled() const { return false; }
  // Fills in the type, size, attributes and counter of field `f` of `table`; false to take them
  // from the column's declared type.
  virtual bool DescribeField(const std::string& table, FieldImpl& f) const {
    (void)table, (void)f;
    return false;
  }
  // Appends the indexes of `table`; false to take SQLite's own.
  virtual bool ReadIndexes(sqlite3* db, TableDefImpl& table) const {
    (void)db, (void)table;
    return false;
  }
  // Appends the relations of the database; false to take the foreign keys of its tables.
  virtual bool ReadRelations(DatabaseImpl& d) const {
    (void)d;
    return false;
  }
};

// A plain SQLite file: everything from SQLite.
class SqliteSchemaSource final : public SchemaSource {};

// An engine file: its catalog (_dbimport_fields and the rest) says what SQLite cannot. `name`
// names the database in errors.
std::unique_ptr<SchemaSource> EngineSchemaSource(sqlite3* db, const std::string& name);

}  // namespace dbimport::detail
