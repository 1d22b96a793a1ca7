// The task routine of the legacy settings removal.
#include "settings/registry_modify.h"

#include "settings/reg_api.h"
#include "settings/registry_layer.h"
#include "settings/settings_store.h"

namespace dbimport {
namespace {

// Binds a store as HKEY_CURRENT_USER for the lifetime of the object.
class CurrentUserBinding {
 public:
  explicit CurrentUserBinding(SettingsStore& store) : previous_(SetCurrentUserStore(&store)) {}
  ~CurrentUserBinding() { SetCurrentUserStore(previous_); }
  CurrentUserBinding(const CurrentUserBinding&) = delete;
  CurrentUserBinding& operator=(const CurrentUserBinding&) = delete;

 private:
  SettingsStore* previous_;
};

}  // namespace

void RemoveLegacySettings(SettingsStore& store) {
  const CurrentUserBinding binding(store);
  RegAPI::SetRootKey(kHkeyCurrentUser);
  // The outcome is dropped: the caller decides from its own state what to tell the user.
  static_cast<void>(RegAPI::DeleteKeyTree("Software\\VB and VBA Program Settings\\raruvo"));
}

}  // namespace dbimport
