#include "engine/database_parts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/text.h"

namespace dbimport::detail {

// The databases of this process per file, so that one can commit the others' transactions
// before it writes.
std::map<FileId, std::set<DatabaseImpl*>>& OpenFiles() {
  static std::map<detail::FileId, std::set<DatabaseImpl*>> files;
  return files;
}

sqlite3* OpenConnection(const std::string& path, bool read_only, bool create) {
  // SQLite's memory statistics take a process-wide mutex on every allocation and free; the engine
  // reads none of them. They can be switched off only before SQLite's first use in the process:
  // where something else used SQLite first, the call is refused and they stay on.
  static const bool statistics_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  static_cast<void>(statistics_off);
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_NOMUTEX | (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
  if (create) flags |= SQLITE_OPEN_CREATE;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(db);
    throw EngineError(rc == SQLITE_NOMEM ? kErrOutOfMemory : kErrCannotOpenFile, path);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 2000);
  return db;
}

void ConfigureConnection(sqlite3* db) {
  // FULL: a committed transaction is on disk when COMMIT returns; the rollback journal (the
  // default) lets a killed process leave a file that opens at its last commit.
  Exec(db, "PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL;");
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool CopyBytes(int from, int to) {
  char buf[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(from, buf, sizeof buf, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buf + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
    }
    at += got;
  }
}

bool CopyFileInto(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const bool ok = out >= 0 && CopyBytes(in, out);
  if (out >= 0) ::close(out);
  ::close(in);
  return ok;
}

void RemovePrivateCopy(const std::string& dir) {
  if (dir.empty()) return;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((dir + "/db" + suffix).c_str());
  ::rmdir(dir.c_str());
}

// A file that is only read must not be written by SQLite: a hot rollback journal beside it would
// be rolled back into it, a WAL checkpointed into it, and a WAL-mode file gets -wal and -shm files
// beside it. Such a file is read from a private copy made together with its journal or WAL, where
// SQLite may do all of that; the original and its directory stay as they were. Returns the copy's
// directory, or "" when the file can be read in place.
std::string PrivateCopyForReading(int fd, const std::string& path, const unsigned char* header) {
  const bool wal_mode = header[18] == 2 || header[19] == 2;
  const bool journal = PathExists(path + "-journal");
  const bool wal = PathExists(path + "-wal");
  if (!wal_mode && !journal && !wal) return "";
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/dbimport-read-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) throw EngineError(kErrCannotOpenFile, path);
  const int out = ::open((dir + "/db").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = out >= 0 && CopyBytes(fd, out);
  if (out >= 0) ok = ::close(out) == 0 && ok;
  if (ok && journal) ok = CopyFileInto(path + "-journal", dir + "/db-journal");
  if (ok && wal) ok = CopyFileInto(path + "-wal", dir + "/db-wal");
  if (!ok) {
    RemovePrivateCopy(dir);
    throw EngineError(kErrCannotOpenFile, path);
  }
  return dir;
}

namespace {

std::int64_t Nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

// Per file, the last state in which it passed the check.
std::map<FileId, FileState>& PassedFiles() {
  static std::map<FileId, FileState> passed;
  return passed;
}

std::uint64_t checks_run = 0;

}  // namespace

std::optional<FileState> StateOf(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (PathExists(path + "-journal") || PathExists(path + "-wal")) return std::nullopt;
  unsigned char counter[4];
  ssize_t got;
  do {
    got = ::pread(fd, counter, sizeof counter, 24);
  } while (got < 0 && errno == EINTR);
  if (got != sizeof counter) return std::nullopt;
  FileState state;
  state.device = st.st_dev;
  state.inode = st.st_ino;
  state.size = static_cast<std::int64_t>(st.st_size);
  state.modified_ns = Nanoseconds(st.st_mtim);
  state.changed_ns = Nanoseconds(st.st_ctim);
  state.change_counter = (std::uint32_t{counter[0]} << 24) | (std::uint32_t{counter[1]} << 16) |
                         (std::uint32_t{counter[2]} << 8) | counter[3];
  return state;
}

std::optional<FileState> SettledStateOf(int fd, const std::string& path) {
  // The kernel stamps a change with its coarse clock (or, where it hands out finer change times,
  // with one later than any it has shown): once that clock reads later than the file's change
  // time, a change after this moment cannot leave the change time as it is.
  for (int waited = 0;; ++waited) {
    std::optional<FileState> state = StateOf(fd, path);
    if (!state) return state;
    timespec now {};
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return std::nullopt;
    if (Nanoseconds(now) > state->changed_ns) return state;
    if (waited == 50) return std::nullopt;
    const timespec pause {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
}

std::optional<FileState> SettledStateAt(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<FileState> state = SettledStateOf(fd, path);
  ::close(fd);
  return state;
}

void RememberWrittenFile(const FileState& closed, const std::string& path) {
  const std::optional<FileState> now = SettledStateAt(path);
  if (!now) return;
  FileState expected = closed;
  expected.changed_ns = now->changed_ns;
  if (*now == expected) RememberPassedCheck(*now);
}

bool PassedCheck(const FileState& state) {
  const auto it = PassedFiles().find(FileId{state.device, state.inode});
  return it != PassedFiles().end() && it->second == state;
}

void RememberPassedCheck(const FileState& state) { PassedFiles()[FileId{state.device, state.inode}] = state; }

std::uint64_t StructureChecksRun() { return checks_run; }

void CountStructureCheck() { ++checks_run; }

bool TableExists(sqlite3* db, std::string_view name) {
  Statement st(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1");
  st.BindText(1, name);
  return st.Step();
}

std::shared_ptr<FieldImpl> NewField(const std::string& name, int type, int size, int attributes) {
  auto f = std::make_shared<FieldImpl>();
  f->SetName(name);
  f->type = type;
  f->size = size;
  f->attributes = attributes;
  return f;
}

std::string JoinQuoted(const std::vector<std::shared_ptr<FieldImpl>>& fields, bool foreign, bool nocase_text,
                       const TableDefImpl* table) {
  std::string out;
  for (const auto& f : fields) {
    if (!out.empty()) out += ", ";
    const std::string& n = foreign ? f->foreign_name : f->name;
    out += QuoteIdentifier(n);
    if (nocase_text && table) {
      const int pos = table->FindField(n);
      if (pos >= 0 && (table->fields[pos]->type == kTypeText || table->fields[pos]->type == kTypeMemo)) {
        out += " COLLATE NOCASE";
      }
    }
  }
  return out;
}

// How SQL names the row id of `table`: the first of its three names that no column shadows, or
// "" when columns shadow all three.
std::string RowidName(const TableDefImpl& table) {
  for (const char* candidate : {"rowid", "_rowid_", "oid"}) {
    if (table.FindField(candidate) < 0) return candidate;
  }
  return "";
}

}  // namespace dbimport::detail
