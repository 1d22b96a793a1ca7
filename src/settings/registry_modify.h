// The task routine that removes the old generation's settings key with all its subkeys.
#pragma once

namespace dbimport {

class RegistryFile;

// The key the old generation kept its settings under, below HKEY_CURRENT_USER.
inline constexpr const char* kLegacySettingsKey = "Software\\VB and VBA Program Settings\\raruvo";

// Removes kLegacySettingsKey with everything below it from `hive`, in memory, through the registry
// functions (HKEY_CURRENT_USER bound to `hive` for the call; the earlier binding is restored).
// Reports nothing; the outcome is silence whatever happens. Writing the file is the caller's
// (run/run_settings.h puts it together with the new database's path).
void RemoveLegacySettings(RegistryFile& hive);

}  // namespace dbimport
