/*
 * Changes the window's state in the core first and then tells the shell, so the shell is never
 * ahead.
 */
#include "run/import_window.h"

namespace dbimport {

void EndProgram(ImportWindow& w, int status) {
  w.shell.EndProgram(status);
  // Thrown even when the shell's EndProgram returns, which keeps the [[noreturn]] promise.
  throw ProgramEnded{status};
}

void SetWindowEnabled(ImportWindow& w, bool enabled) {
  w.window_enabled = enabled;
  w.shell.SetWindowEnabled(enabled);
}

void SetButtonEnabled(ImportWindow& w, int index, bool enabled) {
  // at() throws for an index other than 0 or 1, before the shell is told.
  w.button_enabled.at(static_cast<std::size_t>(index)) = enabled;
  w.shell.SetButtonEnabled(index, enabled);
}

}  // namespace dbimport
