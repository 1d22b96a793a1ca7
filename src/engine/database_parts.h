// The pieces the database's files share: the databases of this process per file, the SQLite
// connection as the engine opens and configures it, and small questions about a table.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_impl.h"

namespace dbimport::detail {

// The databases of this process per file, so that one can commit the others' transactions
// before it writes.
std::map<FileId, std::set<DatabaseImpl*>>& OpenFiles();

// A connection to `path` with extended result codes and a busy timeout; throws 3051 (or 7 out of
// memory) when SQLite cannot open it.
sqlite3* OpenConnection(const std::string& path, bool read_only, bool create);

// The journal, synchronisation and foreign key settings every connection of the engine has.
void ConfigureConnection(sqlite3* db);

bool TableExists(sqlite3* db, std::string_view name);

std::shared_ptr<FieldImpl> NewField(const std::string& name, int type, int size, int attributes);

// The fields' names quoted and joined by commas, for a key or foreign key clause.
std::string JoinQuoted(const std::vector<std::shared_ptr<FieldImpl>>& fields, bool foreign, bool nocase_text,
                       const TableDefImpl* table = nullptr);

// A name of the row id that no column shadows; empty when every one is taken.
std::string RowidName(const TableDefImpl& table);

// A private copy of the file open as `fd` (whose first bytes are `header`) in a directory of its
// own, for a database that is read while another process may write it; empty when none can be
// made. RemovePrivateCopy removes that directory with the copy.
std::string PrivateCopyForReading(int fd, const std::string& path, const unsigned char* header);
void RemovePrivateCopy(const std::string& dir);

// Opens the Jet or ACE file at `path` as an in-memory database of the engine's form in `d`
// (jet_source.cpp).
void LoadJet(DatabaseImpl& d, const std::string& path, std::string_view password);

}  // namespace dbimport::detail
