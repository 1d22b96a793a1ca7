#include "engine/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "base/error.h"

namespace dbimport::detail {

namespace {

// Per file: how many locks of this process are held, and the descriptors of released locks that
// wait for the last holder before they may be closed.
struct FileEntry {
  int holders = 0;
  std::vector<int> parked;
};

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}

std::map<FileId, FileEntry>& Registry() {
  static std::map<FileId, FileEntry> r;
  return r;
}

void Unregister(const FileId& id, int fd) {
  std::lock_guard<std::mutex> guard(RegistryMutex());
  auto& registry = Registry();
  auto it = registry.find(id);
  if (it == registry.end()) {
    ::close(fd);
    return;
  }
  FileEntry& e = it->second;
  if (--e.holders > 0) {
    e.parked.push_back(fd);
    return;
  }
  ::close(fd);
  for (int p : e.parked) ::close(p);
  registry.erase(it);
}

}  // namespace

bool PathNamesFile(const std::string& path, const FileId& id) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_dev == id.device && st.st_ino == id.inode;
}

bool LockedByAnyone(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  bool held = false;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    held = errno == EWOULDBLOCK;
  } else {
    ::flock(fd, LOCK_UN);
  }
  if (!held) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;  // the whole file, SQLite's lock bytes included
    held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  }
  ::close(fd);
  return held;
}

FileLock FileLock::Acquire(const std::string& path, bool exclusive) {
  if (path.empty() || path.find('\0') != std::string::npos) throw EngineError(kErrInvalidPath, path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) throw EngineError(kErrFileNotFound, path);
    if (err == ENOTDIR || err == ENAMETOOLONG || err == ELOOP || err == EISDIR) {
      throw EngineError(kErrInvalidPath, path);
    }
    throw EngineError(kErrCannotOpenFile, path);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    throw EngineError(kErrCannotOpenFile, path);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw EngineError(kErrInvalidPath, path);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EngineError(kErrCannotOpenFile, path);
  }
  // A plain blocking descriptor from here on (O_NONBLOCK only kept FIFOs from hanging the open).
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FileLock lock;
  lock.fd_ = fd;
  lock.id_ = FileId{st.st_dev, st.st_ino};
  lock.size_ = static_cast<std::int64_t>(st.st_size);
  {
    std::lock_guard<std::mutex> guard(RegistryMutex());
    ++Registry()[lock.id_].holders;
  }
  int rc;
  do {
    rc = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    lock.Release();
    if (err == EWOULDBLOCK) throw EngineError(kErrFileInUse, path);
    throw EngineError(kErrCannotOpenFile, path);
  }
  return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_), id_(other.id_), size_(other.size_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    id_ = other.id_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

void FileLock::Release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  Unregister(id_, fd_);
  fd_ = -1;
}

}  // namespace dbimport::detail
