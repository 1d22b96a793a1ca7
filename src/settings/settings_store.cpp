// The settings store file on disk: reading, the lock around read-modify-write, atomic replacement.
#include "settings/settings_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "base/text.h"
#include "settings/registry_file.h"

namespace dbimport {
namespace {

std::string ErrnoText() { return std::strerror(errno); }

// What a path that is no regular file is, for the message that refuses it.
std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

[[noreturn]] void NotAFile(const std::string& path, mode_t mode) {
  throw SettingsError(path + ": is " + KindOf(mode) + ", not a regular file; a settings store must be a file");
}

[[noreturn]] void TooLarge(const std::string& path) {
  throw SettingsError(path + ": is larger than the " + std::to_string(kMaxStoreBytes) +
                      " bytes a settings store may hold");
}

// Opens a file that must be a regular one without ever blocking: a FIFO or a device is refused
// before it is opened (stat) and again on what was opened (fstat), so a swap in between cannot
// slip through. Returns -1 with errno set when open fails.
int OpenRegular(const std::string& path, int flags, mode_t create_mode = 0) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) NotAFile(path, st.st_mode);
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, create_mode);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const mode_t mode = st.st_mode;
    ::close(fd);
    NotAFile(path, mode);
  }
  return fd;
}

StoreStamp StampOf(const struct stat& st) {
  StoreStamp stamp;
  stamp.exists = true;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::int64_t>(st.st_size);
  stamp.modified_ns = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  stamp.changed_ns = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t now_ns = now.tv_sec * 1000000000LL + now.tv_nsec;
  stamp.trusted = now_ns - std::max(stamp.modified_ns, stamp.changed_ns) >= 1000000000LL;
  return stamp;
}

// Whether the file is still as `stamp` found it.
bool Unchanged(const std::string& path, const StoreStamp& stamp) {
  if (!stamp.trusted) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT && !stamp.exists;
  const StoreStamp now = StampOf(st);
  return stamp.exists && now.device == stamp.device && now.inode == stamp.inode && now.size == stamp.size &&
         now.modified_ns == stamp.modified_ns && now.changed_ns == stamp.changed_ns;
}

// The file's bytes; nullopt when it does not exist. `stamp` receives the state of what was read.
std::optional<std::string> ReadBytes(const std::string& path, StoreStamp* stamp) {
  const int fd = OpenRegular(path, O_RDONLY);
  if (fd < 0) {
    if (errno == ENOENT) {
      if (stamp != nullptr) *stamp = StoreStamp{.trusted = true};
      return std::nullopt;
    }
    throw SettingsError(path + ": cannot be read: " + ErrnoText());
  }
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  if (stamp != nullptr) *stamp = known ? StampOf(st) : StoreStamp{};
  if (known && st.st_size > kMaxStoreBytes) {
    ::close(fd);
    TooLarge(path);
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string reason = ErrnoText();
      ::close(fd);
      throw SettingsError(path + ": cannot be read: " + reason);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > static_cast<std::size_t>(kMaxStoreBytes)) {  // it grew while being read
      ::close(fd);
      TooLarge(path);
    }
  }
  ::close(fd);
  return bytes;
}

void CreateDirectories(const std::string& dir) {
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    const std::string part = dir.substr(0, pos);
    if (part.empty() || ::mkdir(part.c_str(), 0777) == 0 || errno == EEXIST) continue;
    throw SettingsError(part + ": the settings directory cannot be created: " + ErrnoText());
  }
}

// Exclusive flock on a file beside the store, held for the lifetime of the object. A lock file of
// its own, because the store itself is replaced by rename on every write. A holder that keeps it
// longer than `wait` makes the store fail instead of hanging the run.
class StoreLock {
 public:
  StoreLock(const std::string& lock_path, std::chrono::milliseconds wait) {
    fd_ = OpenRegular(lock_path, O_RDWR | O_CREAT, 0666);
    if (fd_ < 0) throw SettingsError(lock_path + ": the lock file cannot be opened: " + ErrnoText());
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(2);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
        const std::string reason = errno == EWOULDBLOCK ? "another process holds the lock for more than " +
                                                              std::to_string(wait.count()) + " ms"
                                                        : ErrnoText();
        ::close(fd_);
        throw SettingsError(lock_path + ": the store cannot be locked: " + reason);
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }
  ~StoreLock() { ::close(fd_); }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  int fd_;
};

// The file a write replaces: the target of a symbolic link, not the link.
std::string ReplacedPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
  }
  return path;
}

// The temporary file of a write: "." + name + "." + pid + "." + counter + ".tmp" beside the file.
std::string TemporaryName(const std::string& base, unsigned counter) {
  return "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(counter) + ".tmp";
}

bool IsTemporaryName(const std::string& name, const std::string& base) {
  const std::string prefix = "." + base + ".";
  if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - 4, 4, ".tmp") != 0) {
    return false;
  }
  const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);  // pid.counter
  const std::size_t dot = middle.find('.');
  auto digits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return dot != std::string::npos && digits(std::string_view(middle).substr(0, dot)) &&
         digits(std::string_view(middle).substr(dot + 1));
}

// Removes the temporary files that an interrupted write of this store left. Called under the
// store's lock: a writer holds it for as long as its temporary file exists, so every such file
// found now belongs to a writer that is gone. Only regular files of this user with exactly that
// name are removed.
void RemoveLeftovers(const std::string& path) {
  const std::string file = ReplacedPath(path);
  const std::string dir = ParentPath(file);
  const std::string base(NamePart(file));
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (!IsTemporaryName(name, base)) continue;
    struct stat st {};
    const std::string leftover = dir + "/" + name;
    if (::lstat(leftover.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
      ::unlink(leftover.c_str());
    }
  }
  ::closedir(listing);
}

// Writes `bytes` to a new file in the directory of `path`, flushes it and renames it over `path`,
// so that a reader or a crash sees either the old file or the new one, never a part.
void WriteAtomically(const std::string& store_path, const std::string& bytes) {
  const std::string path = ReplacedPath(store_path);
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  const std::string dir = ParentPath(path);
  const std::string base(NamePart(path));

  static unsigned counter = 0;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = dir + "/" + TemporaryName(base, ++counter);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt > 100)) {
      throw SettingsError(path + ": cannot be written (temporary file " + temp + ": " + ErrnoText() +
                          "); the store is unchanged");
    }
  }
  auto fail = [&](const std::string& what) {
    const std::string reason = ErrnoText();
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw SettingsError(path + ": cannot be written (" + what + ": " + reason + "); the store is unchanged");
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("writing " + temp);
    done += static_cast<std::size_t>(n);
  }
  if (exists && ::fchmod(fd, st.st_mode & 07777) != 0) fail("setting the mode of " + temp);
  if (::fsync(fd) != 0) fail("flushing " + temp);
  const int closing = fd;
  fd = -1;
  if (::close(closing) != 0) fail("closing " + temp);
  if (::rename(temp.c_str(), path.c_str()) != 0) fail("renaming " + temp);
  // Make the rename itself durable. The new file is in place by now, so a failure here has nothing
  // left to undo and is not reported.
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
}

}  // namespace

void CheckSettingNames(const std::string& app, const std::string& section, const std::string& key) {
  for (const std::string* name : {&app, &section}) {
    if (name->empty() || name->find('\\') != std::string::npos) {
      throw SettingsError("invalid application or section name \"" + *name + "\" (empty, or with a backslash)");
    }
  }
  if (key.empty()) throw SettingsError("an empty settings key name");
}

std::string XdgBaseDirectory(const char* variable, const char* below_home) {
  const char* xdg = std::getenv(variable);
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != '\0') {
    home = env;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  }
  if (home.empty()) throw SettingsError(std::string("neither ") + variable + " nor HOME is set");
  return home + "/" + below_home;
}

std::string DefaultSettingsPath() {
  try {
    return XdgBaseDirectory("XDG_CONFIG_HOME", ".config") + "/dbimport/settings.reg";
  } catch (const SettingsError& e) {
    throw SettingsError(std::string("no place for the settings store: ") + e.what());
  }
}

std::string ProgramSettingsKey(const std::string& app, const std::string& section) {
  return "Software\\VB and VBA Program Settings\\" + app + "\\" + section;
}

SettingsStore::SettingsStore(std::string path) : path_(std::move(path)) {}

RegistryFile SettingsStore::Read(StoreStamp* stamp) const {
  const std::optional<std::string> bytes = ReadBytes(path_, stamp);
  if (!bytes) return RegistryFile();
  try {
    return RegistryFile::Parse(*bytes);
  } catch (const SettingsError& e) {
    throw SettingsError(path_ + ": " + e.what(), e.line());
  }
}

bool SettingsStore::Modify(const std::function<bool(RegistryFile&)>& change, RegistryFile* known,
                           const StoreStamp* known_stamp) {
  CreateDirectories(ParentPath(path_));
  const StoreLock lock(path_ + ".lock", lock_wait_);
  RemoveLeftovers(path_);
  const bool reuse = known != nullptr && known_stamp != nullptr && Unchanged(path_, *known_stamp);
  RegistryFile file = reuse ? std::move(*known) : Read();
  if (!change(file)) return false;
  std::string bytes;
  try {
    bytes = file.Serialize();
  } catch (const SettingsError& e) {
    throw SettingsError(path_ + ": " + e.what() + "; the store is unchanged", 0);
  }
  WriteAtomically(path_, bytes);
  return true;
}

std::string SettingsStore::GetSetting(const std::string& app, const std::string& section,
                                      const std::string& key) const {
  CheckSettingNames(app, section, key);
  return Read().StringValue(ProgramSettingsKey(app, section), key).value_or("");
}

void SettingsStore::SaveSetting(const std::string& app, const std::string& section, const std::string& key,
                                const std::string& value) {
  CheckSettingNames(app, section, key);
  Modify([&](RegistryFile& file) { return file.SetStringValue(ProgramSettingsKey(app, section), key, value); });
}

}  // namespace dbimport
