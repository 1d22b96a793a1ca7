// The settings store file on disk: reading, the lock around read-modify-write, atomic replacement.
#include "settings/settings_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/text.h"
#include "settings/registry_file.h"

namespace dbimport {
namespace {

std::string ErrnoText() { return std::strerror(errno); }

// The file's bytes; nullopt when it does not exist.
std::optional<std::string> ReadBytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw SettingsError(path + ": cannot be read: " + ErrnoText());
  }
  std::string bytes;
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
// its own, because the store itself is replaced by rename on every write.
class StoreLock {
 public:
  explicit StoreLock(const std::string& lock_path) {
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) throw SettingsError(lock_path + ": the lock file cannot be opened: " + ErrnoText());
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const std::string reason = ErrnoText();
      ::close(fd_);
      throw SettingsError(lock_path + ": the store cannot be locked: " + reason);
    }
  }
  ~StoreLock() { ::close(fd_); }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  int fd_;
};

// Writes `bytes` to a new file in the directory of `path`, flushes it and renames it over `path`,
// so that a reader or a crash sees either the old file or the new one, never a part.
void WriteAtomically(std::string path, const std::string& bytes) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Replace the file the link points to, not the link.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) path = resolved;
  }
  const bool exists = ::stat(path.c_str(), &st) == 0;
  const std::string dir = ParentPath(path);
  const std::string base(NamePart(path));

  static unsigned counter = 0;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = dir + "/." + base + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + ".tmp";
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

// The names of an application, a section and a value must be usable as key and value names.
void CheckNames(const std::string& app, const std::string& section, const std::string& key) {
  for (const std::string* name : {&app, &section}) {
    if (name->empty() || name->find('\\') != std::string::npos) {
      throw SettingsError("invalid application or section name \"" + *name +
                          "\" (empty, or with a backslash)");
    }
  }
  if (key.empty()) throw SettingsError("an empty settings key name");
}

}  // namespace

std::string DefaultSettingsPath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/dbimport/settings.reg";
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != '\0') {
    home = env;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  }
  if (home.empty()) throw SettingsError("no place for the settings store: neither XDG_CONFIG_HOME nor HOME is set");
  return home + "/.config/dbimport/settings.reg";
}

std::string ProgramSettingsKey(const std::string& app, const std::string& section) {
  return "Software\\VB and VBA Program Settings\\" + app + "\\" + section;
}

SettingsStore::SettingsStore(std::string path) : path_(std::move(path)) {}

RegistryFile SettingsStore::Read() const {
  const std::optional<std::string> bytes = ReadBytes(path_);
  if (!bytes) return RegistryFile();
  try {
    return RegistryFile::Parse(*bytes);
  } catch (const SettingsError& e) {
    throw SettingsError(path_ + ": " + e.what(), e.line());
  }
}

bool SettingsStore::Modify(const std::function<bool(RegistryFile&)>& change) {
  CreateDirectories(ParentPath(path_));
  const StoreLock lock(path_ + ".lock");
  RegistryFile file = Read();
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
  CheckNames(app, section, key);
  return Read().StringValue(ProgramSettingsKey(app, section), key).value_or("");
}

void SettingsStore::SaveSetting(const std::string& app, const std::string& section, const std::string& key,
                                const std::string& value) {
  CheckNames(app, section, key);
  Modify([&](RegistryFile& file) { return file.SetStringValue(ProgramSettingsKey(app, section), key, value); });
}

}  // namespace dbimport
