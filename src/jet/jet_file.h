// Reading a Jet database file (Jet 3 or Jet 4) through libmdb: its user tables, their columns
// mapped to the engine's field types, and their rows in stored order as engine values. The file is
// only ever read. The engine uses this to open a Jet file and to compact it into its own format.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

namespace dbimport {

struct JetColumn {
  std::string name;
  int type = 0;          // FieldType; 0 when the column is left out of the copy (see left_out)
  int size = 0;          // characters for Text, bytes for binary; 0 otherwise
  int attributes = 0;    // kFixedField, kAutoIncrField
  std::string left_out;  // why a column of type 0 is not copied ("attachment or multi-value field")
};

struct JetIndex {
  std::string name;
  std::vector<std::string> columns;
  bool primary = false;
  bool unique = false;
};

struct JetTable {
  std::string name;
  std::int64_t rows = 0;  // as its table definition counts them
  std::vector<JetColumn> columns;
  std::vector<JetIndex> indexes;
};

// A relationship between two user tables (MSysRelationships): `table` is the one side (the
// referenced table), `foreign_table` the many side; `attributes` is the row's grbit, which has the
// engine's relation attribute bits (2 not enforced, 256 cascading updates, 4096 cascading
// deletes, ...).
struct JetRelation {
  std::string name;
  std::string table;
  std::string foreign_table;
  int attributes = 0;
  std::vector<std::string> columns;          // of `table`, in key order
  std::vector<std::string> foreign_columns;  // of `foreign_table`, the same order
};

class JetFile {
 public:
  // True when the first bytes of the file carry the Jet signature (the engine then reads it here).
  static bool HasJetSignature(const std::string& path);

  // Opens and validates the file; `password` is the database password of a protected file.
  // Throws EngineError: 3024 missing, 3051 unreadable, 3343 not a Jet file or an encrypted one,
  // 3049 damaged.
  static std::unique_ptr<JetFile> Open(const std::string& path, std::string_view password = {});

  // True when the Jet lock file beside `path` (same base name, extension .ldb: raruvo.dat has
  // raruvo.ldb) exists and another process holds a lock on it (flock, or an fcntl lock on any
  // range). The engine calls this on an exclusive open of a Jet file and then fails as for a file
  // in use. The lock file is only opened for reading, never created.
  static bool LockFileHeld(const std::string& path);

  virtual ~JetFile() = default;
  virtual int Version() const = 0;                          // 3 or 4
  virtual const std::vector<JetTable>& Tables() const = 0;  // user tables, in catalog order
  // The relationships whose two tables are both in Tables(), in the order of MSysRelationships.
  virtual const std::vector<JetRelation>& Relations() const = 0;
  // Calls `row` for every row of `table` in stored order, values in column order.
  // Throws EngineError 3078 for an unknown table, 3049 when the data pages are damaged.
  virtual void ReadRows(const std::string& table, const std::function<void(std::vector<Value>&)>& row) const = 0;
};

}  // namespace dbimport
