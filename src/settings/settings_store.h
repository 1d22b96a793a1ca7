// The per-user settings store: a file in the registry editor's export format holding the keys and
// values of HKEY_CURRENT_USER. The run reads the old tub suggestions from it and records the new
// database's path in it; the registry layer (registry_layer.h) removes keys from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace dbimport {

// The store cannot be read or written: a malformed file (the message names the line), an
// unreadable one, or a failed write. A malformed file is never rewritten.
class SettingsError : public std::runtime_error {
 public:
  explicit SettingsError(const std::string& message, int line = 0) : std::runtime_error(message), line_(line) {}
  int line() const { return line_; }

 private:
  int line_;
};

class RegistryFile;  // settings/registry_file.h

// The largest store file that is read (a whole export of a user's registry is far smaller); a
// larger one is refused rather than read into memory.
inline constexpr long long kMaxStoreBytes = 256LL << 20;

// How long a change waits for another process's lock on the store before it fails.
inline constexpr std::chrono::milliseconds kDefaultLockWait{5000};

// A per-user base directory after the XDG rules: $`variable` when it is an absolute path, else the
// home directory ($HOME, or the password database's entry) followed by "/" `below_home`. Throws
// SettingsError naming `variable` when neither is known.
std::string XdgBaseDirectory(const char* variable, const char* below_home);

// The default place of the store: $XDG_CONFIG_HOME (or ~/.config) + "/dbimport/settings.reg".
// XDG_CONFIG_HOME counts only when it is an absolute path. Throws SettingsError when neither it
// nor a home directory is known.
std::string DefaultSettingsPath();

// The key that holds the values of `section` of `app`:
// "Software\VB and VBA Program Settings\<app>\<section>".
std::string ProgramSettingsKey(const std::string& app, const std::string& section);

// Application and section names must be non-empty and hold no backslash; the key must be
// non-empty. Throws SettingsError.
void CheckSettingNames(const std::string& app, const std::string& section, const std::string& key);

// The state of the store file on disk as a read found it. A file replaced or written since then has
// another stamp (inode, size, modification or change time). A stamp taken less than a second after
// the file's last change is not trusted: a change within the file system's timestamp granularity
// could hide behind it.
struct StoreStamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool trusted = false;  // taken a second or more after the last change (or of a missing file)
};

class SettingsStore {
 public:
  explicit SettingsStore(std::string path);

  const std::string& path() const { return path_; }

  // The value `key` of "Software\VB and VBA Program Settings\<app>\<section>"; "" when missing
  // (also when the file does not exist). Throws SettingsError.
  std::string GetSetting(const std::string& app, const std::string& section, const std::string& key) const;

  // Writes the value, creating the keys it needs; atomic, and safe against a concurrent writer.
  // Throws SettingsError.
  void SaveSetting(const std::string& app, const std::string& section, const std::string& key,
                   const std::string& value);

  // The contents of the file as it is now; an empty store when the file does not exist.
  // Throws SettingsError for an unreadable or malformed file, for a path that is no regular file
  // (a FIFO, a device, a directory: refused without blocking) and for a file larger than
  // kMaxStoreBytes.
  // `stamp`, when given, receives the state of the file that was read.
  RegistryFile Read(StoreStamp* stamp = nullptr) const;

  // One read-modify-write under the store's lock (an exclusive flock on the sibling file
  // <path>.lock, which stays in place), waited for at most lock_wait(): removes the temporary
  // files that an interrupted write left, reads the file, lets `change` edit it, and when `change`
  // returns true replaces the file atomically (a temporary file in the same directory, flushed to
  // disk, renamed over the old one, the directory flushed too). Creates the store's directory.
  // Returns what `change` returned. Throws SettingsError; a malformed file is not written, and a
  // failed write leaves the old file as it was.
  // `known`, when given, is the file as an earlier Read found it with `known_stamp`: it is taken
  // (moved from) instead of reading the file again when the file still has that stamp and the
  // stamp is trusted.
  bool Modify(const std::function<bool(RegistryFile&)>& change, RegistryFile* known = nullptr,
              const StoreStamp* known_stamp = nullptr);

  std::chrono::milliseconds lock_wait() const { return lock_wait_; }
  void set_lock_wait(std::chrono::milliseconds wait) { lock_wait_ = wait; }

 private:
  std::string path_;
  std::chrono::milliseconds lock_wait_ = kDefaultLockWait;
};

}  // namespace dbimport
