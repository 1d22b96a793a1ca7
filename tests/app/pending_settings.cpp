// A stand-in used only while the settings store is a placeholder in this tree (CMake adds this
// file then); the real one replaces it as soon as it is built.
#include "settings/settings_store.h"

namespace dbimport {

std::string DefaultSettingsPath() { return "/nonexistent/dbimport/settings.reg"; }

}  // namespace dbimport
