// Opening and creating databases: the look at a file that tells an engine file, a plain SQLite file
// and a Jet or ACE file apart (and a database from a damaged or foreign file), and hands it to its
// schema reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/text.h"
#include "engine/database_parts.h"
#include "engine/engine_impl.h"
#include "jet/jet_file.h"
#include "jet/jet_header.h"

namespace dbimport {

using detail::ConfigureConnection;
using detail::LoadJet;
using detail::OpenConnection;
using detail::OpenFiles;
using detail::PrivateCopyForReading;
using detail::Statement;

namespace {

bool IsSqliteHeader(const unsigned char* h, std::size_t n) {
  return n >= 16 && std::memcmp(h, "SQLite format 3", 16) == 0;
}

bool IsJetHeader(const unsigned char* h, std::size_t n) { return JetSignatureOf(h, n) != JetFormatName::kNone; }

std::uint32_t BigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Checks the SQLite header against the file's size: 3049 when the file is cut short or the
// header is impossible, 3343 for a format version this SQLite cannot read.
void CheckSqliteHeader(const unsigned char* h, std::size_t n, std::int64_t file_size, const std::string& path) {
  if (n < 100) throw EngineError(kErrCannotOpen, path);
  std::uint32_t page_size = (std::uint32_t{h[16]} << 8) | h[17];
  if (page_size == 1) page_size = 65536;
  if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0) {
    throw EngineError(kErrCannotOpen, path);
  }
  if (h[18] > 2 || h[19] > 2) throw EngineError(kErrUnrecognizedFormat, path);
  if (file_size < page_size || file_size % page_size != 0) throw EngineError(kErrCannotOpen, path);
  const std::uint32_t pages = BigEndian32(h + 28);
  const bool size_valid = pages != 0 && BigEndian32(h + 24) == BigEndian32(h + 92);
  if (size_valid && static_cast<std::int64_t>(pages) * page_size > file_size) {
    throw EngineError(kErrCannotOpen, path);
  }
}

void Register(DatabaseImpl& d) {
  std::set<DatabaseImpl*>& same_file = OpenFiles()[d.lock.id()];
  same_file.insert(&d);
  d.peers = &same_file;
  d.registered = true;
}

// The value of the key PWD (in any case) of a connect string such as ";PWD=secret"; empty without.
std::string ConnectPassword(std::string_view connect) {
  while (!connect.empty()) {
    const std::size_t end = std::min(connect.find(';'), connect.size());
    std::string_view part = connect.substr(0, end);
    connect.remove_prefix(end == connect.size() ? end : end + 1);
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = part.substr(0, eq);
    while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    if (key.size() == 3 && (key[0] | 0x20) == 'p' && (key[1] | 0x20) == 'w' && (key[2] | 0x20) == 'd')
      return std::string(part.substr(eq + 1));
  }
  return {};
}

// A quick structural check: a damaged file is refused here, not half-way through a run. A file
// that passed it in this process and has not changed since is not read through again. Only a
// file read in place in rollback-journal mode is remembered: the check of a private copy or of a
// WAL-mode file says nothing about the file's own bytes. The file's state is taken before the
// check, once a change after it would show, and must be the same after it: the check then read
// exactly the content of that state, whoever may have written the file around it.
void CheckStructure(DatabaseImpl& d, const unsigned char* header, const std::string& path) {
  const bool in_place = d.private_copy.empty() && header[18] == 1 && header[19] == 1;
  std::optional<detail::FileState> before;
  if (in_place) {
    before = detail::StateOf(d.lock.fd(), path);
    if (before && detail::PassedCheck(*before)) return;
    before = detail::SettledStateOf(d.lock.fd(), path);
  }
  detail::CountStructureCheck();
  Statement check(d.db, "PRAGMA quick_check(1)");
  if (!check.Step(path) || check.ColumnText(0) != "ok") throw EngineError(kErrCannotOpen, path);
  if (before && detail::StateOf(d.lock.fd(), path) == before) detail::RememberPassedCheck(*before);
}

}  // namespace

std::shared_ptr<DatabaseImpl> OpenDatabaseFile(const std::string& path, bool exclusive, bool read_only,
                                               std::string_view connect) {
  auto d = std::make_shared<DatabaseImpl>();
  d->name = path;
  d->lock = detail::FileLock::Acquire(path, exclusive);
  // The header is read through the lock's descriptor: opening and closing another descriptor
  // would drop the record locks of other connections of this process on the same file.
  unsigned char header[100] = {};
  ssize_t got;
  do {
    got = ::pread(d->lock.fd(), header, sizeof header, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    d->closed = true;
    throw EngineError(kErrCannotOpenFile, path);
  }
  const auto n = static_cast<std::size_t>(got);
  try {
    if (IsSqliteHeader(header, n)) {
      CheckSqliteHeader(header, n, d->lock.size(), path);
      Register(*d);
      d->SyncPeers();
      if (read_only) d->private_copy = PrivateCopyForReading(d->lock.fd(), path, header);
      // The private copy is SQLite's to write (a rollback or replay happens there); the database
      // object stays read-only either way.
      d->db = d->private_copy.empty() ? OpenConnection(path, read_only, false)
                                      : OpenConnection(d->private_copy + "/db", false, false);
      ConfigureConnection(d->db);
      if (sqlite3_db_readonly(d->db, "main") == 1) d->read_only = true;
      d->read_only = d->read_only || read_only;
      CheckStructure(*d, header, path);
      d->LoadSchema();
      if (!d->read_only && d->HasBuildMark()) d->DeferSyncWhileMarked();
    } else if (IsJetHeader(header, n)) {
      // The old engine's own users hold the lock file beside the database while they have it open.
      if (exclusive && JetFile::LockFileHeld(path)) throw EngineError(kErrFileInUse, path);
      LoadJet(*d, path, ConnectPassword(connect));
    } else {
      throw EngineError(kErrUnrecognizedFormat, path);
    }
  } catch (const EngineError& e) {
    const int number = e.number();
    try {
      d->in_transaction = false;
      d->Close();
    } catch (const EngineError&) {
    }
    // A damaged file can surface as any SQLite failure while its schema is read.
    if (number == kErrDiskIo || number == kErrInvalidOperation || number == kErrItemNotFound) {
      throw EngineError(kErrCannotOpen, path);
    }
    // Every 3343 names the file already; the Jet reader's says why (an encrypted file).
    if (number == kErrCannotOpen || number == kErrFileInUse || number == kErrCannotOpenFile ||
        number == kErrFileNotFound || number == kErrInvalidPath || number == kErrOutOfMemory ||
        number == kErrRecordLocked) {
      throw EngineError(number, path);
    }
    throw;
  }
  return d;
}

std::shared_ptr<DatabaseImpl> CreateDatabaseFile(const std::string& path, std::string_view locale, int options,
                                                 bool must_not_exist, bool being_built, Durability durability) {
  if (path.empty() || path.find('\0') != std::string::npos) throw EngineError(kErrInvalidPath, path);
  if (must_not_exist) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) throw EngineError(kErrDatabaseExists, path);
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int err = errno;
      if (err == EEXIST) throw EngineError(kErrDatabaseExists, path);
      if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG) throw EngineError(kErrInvalidPath, path);
      throw EngineError(kErrCannotOpenFile, path);
    }
    ::close(fd);
  }
  auto d = std::make_shared<DatabaseImpl>();
  d->name = path;
  try {
    d->lock = detail::FileLock::Acquire(path, false);
    Register(*d);
    d->db = OpenConnection(path, false, false);
    ConfigureConnection(d->db);
    if (durability == Durability::kOnceComplete) detail::CommitWithoutSync(d->db);
    // The catalog is committed at once, so the file is a complete database from the start.
    d->BeginWrite();
    d->CreateCatalog(locale, options);
    if (being_built) d->SetBuildMark(true);
    d->Commit();
    if (durability == Durability::kEachCommit) detail::SyncDirectoryOf(path);
    // The mark is on the disk now: what follows it need not be synced commit by commit.
    if (being_built) d->DeferSyncWhileMarked();
  } catch (const EngineError&) {
    try {
      d->in_transaction = false;
      d->Close();
    } catch (const EngineError&) {
    }
    ::unlink(path.c_str());
    throw;
  }
  return d;
}

}  // namespace dbimport
