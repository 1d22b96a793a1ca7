// The two checks the conversion run makes before it touches a file: can the source be opened
// exclusively, and does a target database already exist. Each turns every failure into false and
// leaves the file it tested closed.
#pragma once

#include <cstdint>

#include "run/import_window.h"

namespace dbimport {

inline constexpr std::int16_t kTrue = -1;  // booleans of the run: all bits set
inline constexpr std::int16_t kFalse = 0;

// -1 when QuellVerz + QuellDatei (found without regard to case) opens exclusively, else 0. The
// file is opened read-only, so that nothing (no journal rolled back, no WAL replayed) is written
// to it. When it does not open, the engine's error goes to the shell's detail line. Leaves WS on
// the default workspace and QuellDB on the (closed) database it opened. A failure of the cleanup
// after a failed open (closing the workspace) is not caught and reaches the caller.
std::int16_t DBExclusiv(ImportWindow& w);

// -1 when DBVerz + ZielDatei (found without regard to case) opens as a database (shared) that
// does not carry the mark "being built" of an unfinished run, else 0; same contract otherwise.
std::int16_t DBVorhanden(ImportWindow& w);

}  // namespace dbimport
