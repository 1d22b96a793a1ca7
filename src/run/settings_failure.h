// A failure of the settings store as the run's traps see it: the runtime's path/file access error
// with a German description that names the store and the problem.
#pragma once

#include <string>

#include "base/error.h"
#include "settings/settings_store.h"

namespace dbimport {

inline EngineError SettingsFailure(const SettingsError& e, const std::string& path, bool writing) {
  return EngineError(kErrPathFileAccess,
                     ErrorDescription(kErrPathFileAccess) + ": der Einstellungsspeicher '" + path +
                         (writing ? "' kann nicht geschrieben werden (" : "' kann nicht gelesen werden (") + e.what() +
                         ")",
                     true);
}

}  // namespace dbimport
