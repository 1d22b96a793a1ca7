#include "run/run_settings.h"

#include "run/settings_failure.h"
#include "settings/registry_modify.h"

namespace dbimport {

RunSettings::RunSettings(std::string path) : store_(std::move(path)) {}

std::string RunSettings::GetSetting(const std::string& app, const std::string& section, const std::string& key) {
  try {
    CheckSettingNames(app, section, key);
  } catch (const SettingsError& e) {
    throw SettingsFailure(e, path(), false);
  }
  if (!read_ && !read_error_) {
    try {
      read_ = store_.Read(&read_stamp_);
    } catch (const SettingsError& e) {
      read_error_ = SettingsFailure(e, path(), false);
    }
  }
  if (read_error_) throw *read_error_;
  return read_->StringValue(ProgramSettingsKey(app, section), key).value_or("");
}

void RunSettings::RemoveLegacySettings() { remove_legacy_ = true; }

void RunSettings::SaveSetting(const std::string& app, const std::string& section, const std::string& key,
                              const std::string& value) {
  try {
    CheckSettingNames(app, section, key);
    store_.Modify(
        [&](RegistryFile& file) {
          const std::size_t before = file.changes();
          if (remove_legacy_) dbimport::RemoveLegacySettings(file);
          file.SetStringValue(ProgramSettingsKey(app, section), key, value);
          return file.changes() != before;
        },
        read_ ? &*read_ : nullptr, &read_stamp_);
  } catch (const SettingsError& e) {
    read_.reset();  // it may have been handed to the write; a later read reads the file again
    throw SettingsFailure(e, path(), true);
  }
  remove_legacy_ = false;
  read_.reset();  // handed to the write; a later read reads the file again
  read_error_.reset();
}

}  // namespace dbimport
