// The pieces the database's files share: the databases of this process per file, the SQLite
// connection as the engine opens and configures it, and small questions about a table.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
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

// The structural check at open is made once per file and state: what a file looked like when it
// passed, so that opening it again unchanged in the same process costs a stat, not a read of every
// page. The state holds whatever a change to the file moves: the file itself (device and inode),
// its size, its modification and change times to the nanosecond, and SQLite's file change counter.
// The change time is the kernel's and cannot be set back, so a file changed in any way, even with
// its size and modification time restored, has another state.
struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::uint32_t change_counter = 0;
  friend bool operator==(const FileState&, const FileState&) = default;
};

// The state of the rollback-journal SQLite file open as `fd` at `path`; none while a journal or
// WAL lies beside it (its content is then not the file's alone) or when it cannot be read.
std::optional<FileState> StateOf(int fd, const std::string& path);

// The same, once the clock the kernel stamps files with has moved past the file's change time
// (a few milliseconds at most after a change), so that any change from then on gives the file
// another change time; none when the clock does not get there soon (a change time in the future).
std::optional<FileState> SettledStateOf(int fd, const std::string& path);

// SettledStateOf for the file at `path`, opened for the moment: call it only where no connection
// of this process has the file open (closing the descriptor would drop their record locks).
std::optional<FileState> SettledStateAt(const std::string& path);

// Whether a file in `state` passed the structural check in this process, and the record of one
// that did: call it only with a state taken before the check and found again after it.
bool PassedCheck(const FileState& state);
void RememberPassedCheck(const FileState& state);

// Records as passed the file at `path` that the engine wrote whole itself, every transaction of it
// committed and its connection closed without error, and that was in the settled state `closed`
// after that close; provided nothing but a link or unlink of a name of it has touched it since
// (the same file, size, modification time and change counter: a link moves only the change time).
void RememberWrittenFile(const FileState& closed, const std::string& path);

// How many structural checks this process has run.
std::uint64_t StructureChecksRun();
void CountStructureCheck();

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
