// The task routine that removes the old generation's settings key with all its subkeys.
#pragma once

namespace dbimport {

class SettingsStore;

// Removes "Software\VB and VBA Program Settings\raruvo" of HKEY_CURRENT_USER from `store`, with
// everything below it. Reports nothing; the outcome is silence whatever happens.
void RemoveLegacySettings(SettingsStore& store);

}  // namespace dbimport
