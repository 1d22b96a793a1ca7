// Small helpers of the engine tests: a temporary directory per test, files with given bytes, a
// file's hash, and the tables of the new database made through the engine.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "files.h"
#include "temp_dir.h"

namespace dbimport::testing {

// The engine error number `f` throws, or 0 when it returns.
int ErrorOf(const std::function<void()>& f);

// Defines a table with (name, type, size, attributes) fields, appends it, and adds a primary
// unique index on `key` unless `key` is empty.
struct FieldSpec {
  std::string name;
  int type;
  int size = 0;
  int attributes = 0;
};
void DefineTable(Database& db, const std::string& name, const std::vector<FieldSpec>& fields,
                 const std::string& key = "");

// The client and order tables of the new database, and its relation.
void DefineClientTable(Database& db);
void DefineOrderTable(Database& db);
void AppendClientOrderRelation(Database& db);
// A new database at `path` with the client and order tables of the new schema and their
// relation, the clients "Zeta", "Alpha" and "Mitte" (private), and key 4 handed out
// and not written. Returns it open.
Database CreateClientOrderDatabase(const std::string& path);

// A new database at `path` with the order table and 400 orders of 300-character remarks (some
// dozens of pages), closed.
void CreateFilledOrderDatabase(const std::string& path);

Workspace DefaultWorkspace();

// A plain SQLite file at `path` (a foreign file to the engine), made by running `sql` on it.
void WritePlainSqliteFile(const std::string& path, const std::string& sql);

// Jet files of the shared fixture folder that the reader accepts, at most `limit`, smallest
// first; none when the folder is absent.
std::vector<std::string> ReadableJetFiles(std::size_t limit);

}  // namespace dbimport::testing
