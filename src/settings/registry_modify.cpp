// The task routine of the legacy settings removal.
#include "settings/registry_modify.h"

#include "settings/reg_api.h"
#include "settings/registry_file.h"
#include "settings/registry_layer.h"

namespace dbimport {
namespace {

// Binds a hive as HKEY_CURRENT_USER for the lifetime of the object.
class CurrentUserBinding {
 public:
  explicit CurrentUserBinding(RegistryFile& hive) : previous_(SetCurrentUserHive(&hive)) {}
  ~CurrentUserBinding() { SetCurrentUserHive(previous_); }
  CurrentUserBinding(const CurrentUserBinding&) = delete;
  CurrentUserBinding& operator=(const CurrentUserBinding&) = delete;

 private:
  RegistryFile* previous_;
};

}  // namespace

void RemoveLegacySettings(RegistryFile& hive) {
  const CurrentUserBinding binding(hive);
  RegAPI::SetRootKey(kHkeyCurrentUser);
  // The outcome is dropped: the caller decides from its own state what to tell the user.
  static_cast<void>(RegAPI::DeleteKeyTree(kLegacySettingsKey));
}

}  // namespace dbimport
