// The advisory lock every open database holds on its file for the life of the database object:
// flock, shared for a shared open and exclusive for an exclusive one, never waiting. flock locks
// belong to an open file description, so two opens conflict within one process as well as across
// processes.
//
// The file descriptor of the lock stays open until no database of this process has the file open
// any more: closing any descriptor of a file drops every POSIX record lock the process holds on
// it, and SQLite keeps its locks that way.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <string>

namespace dbimport::detail {

struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
  // By device, then inode. Written out: the defaulted form trips clang-tidy 14's nullptr check.
  friend std::strong_ordering operator<=>(const FileId& a, const FileId& b) {
    const std::strong_ordering by_device = a.device <=> b.device;
    return std::is_neq(by_device) ? by_device : a.inode <=> b.inode;
  }
};

// True when a process holds a lock on `path` that a delete must respect: a flock (the engine's
// own lock, of any process or of another descriptor of this one) or a POSIX record lock of another
// process (SQLite's). False for a missing file. Opens and closes a descriptor of `path`: call it
// only where this process holds no record locks on the file.
bool LockedByAnyone(const std::string& path);

// True when `path` names the file `id` now (nobody renamed another file there). Through stat: no
// descriptor is opened, so no record lock of this process is dropped.
bool PathNamesFile(const std::string& path, const FileId& id);

class FileLock {
 public:
  FileLock() = default;
  // Opens `path` (which must be a regular file) and takes the lock. Throws EngineError: 3024
  // missing, 3044 a directory or an impossible path, 3051 no access, 3045 locked by another holder.
  static FileLock Acquire(const std::string& path, bool exclusive);
  ~FileLock() { Release(); }
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool Held() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  FileId id() const { return id_; }
  std::int64_t size() const { return size_; }
  // Drops the lock. Call only after the SQLite connection on the file is closed.
  void Release();

 private:
  int fd_ = -1;
  FileId id_;
  std::int64_t size_ = 0;
};

}  // namespace dbimport::detail
