// Starting the main application: a separate process in its own session, not waited for.
#pragma once

#include <string>

namespace dbimport {

// Starts `program` (no arguments) detached from this process, in a session of its own with its
// standard streams on /dev/null; it outlives this process and is never a zombie of it. True when the program was
// executed; false when it could not be (missing, not executable, no process).
bool StartDetached(const std::string& program);

}  // namespace dbimport
