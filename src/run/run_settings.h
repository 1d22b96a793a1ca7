// The settings store as one run uses it. The run reads the old tub suggestions at the first value
// it asks for and keeps what it read; its two changes, the removal of the old generation's key
// (step 75 of the run's end) and the new database's path (the last step of the faulty record
// export), reach the file together in one atomic replacement, written after the target and the
// error database are closed: the store is then either wholly as before or wholly as after the run.
// Failures are the runtime's path/file access error (75) with a German description.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "settings/registry_file.h"
#include "settings/settings_store.h"

namespace dbimport {

class RunSettings {
 public:
  explicit RunSettings(std::string path);

  const std::string& path() const { return store_.path(); }
  SettingsStore& store() { return store_; }

  // GetSetting on the store as the run first read it. The file is read and parsed at the first
  // call; when that fails, every call fails with the same error. Throws EngineError (75).
  std::string GetSetting(const std::string& app, const std::string& section, const std::string& key);

  // Notes the removal of "Software\VB and VBA Program Settings\raruvo" with everything below it;
  // the file changes with the next SaveSetting. Reports nothing, now or then.
  void RemoveLegacySettings();

  // Writes the value together with the noted removal: one read-modify-write of the file as it is
  // now, under the store's lock, the removal first. When the file has not changed since the first
  // read, what that read parsed is used, so that a run parses the store once. Throws EngineError (75) when the store
  // cannot be read or written; the file then stays as it was, the old settings included.
  void SaveSetting(const std::string& app, const std::string& section, const std::string& key,
                   const std::string& value);

 private:
  SettingsStore store_;
  std::optional<RegistryFile> read_;  // the file as the first read found it
  StoreStamp read_stamp_;
  std::optional<EngineError> read_error_;  // or why it could not be read
  bool remove_legacy_ = false;
};

}  // namespace dbimport
