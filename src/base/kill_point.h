// Fault injection for the tests that kill a run at a chosen moment. A kill point is a named place
// in the program; with the environment variable DBIMPORT_KILL_AT set to "name:n" the n-th pass of
// the point `name` ends the process at once with SIGKILL, as a power cut or `kill -9` would.
// "name:n:TERM" (or INT, HUP) sends that signal instead, as a user or the system asking the program
// to stop at that moment. Without the variable a kill point does nothing: the first pass reads
// the variable (one getenv), and every later pass tests one flag inline.
#pragma once

#include <atomic>

namespace dbimport {

// Names of the kill points (see docs/conversion-run.md, "Interrupted runs").
inline constexpr const char* kKillStep = "step";               // after every guarded step of the run
inline constexpr const char* kKillOrder = "order";             // after each order the import stored
inline constexpr const char* kKillCompactRow = "compact";      // after each row the compaction copied
inline constexpr const char* kKillStoreWrite = "store-write";  // after each write of the settings store

namespace detail {
// Set at the first pass of any kill point when none is armed; read by every pass after it.
inline std::atomic<bool> kill_points_unarmed{false};
void PassKillPoint(const char* name);  // the first pass, and every pass while one is armed
}  // namespace detail

inline void KillPoint(const char* name) {
  if (!detail::kill_points_unarmed.load(std::memory_order_relaxed)) detail::PassKillPoint(name);
}

}  // namespace dbimport
