// Start-up of the main window: the switch test on the argument text, the run context's names, the
// prompt to choose the old database directory, and the database directory.
#pragma once

#include <string>

#include "run/import_window.h"

namespace dbimport {

inline constexpr const char* kNoSwitchMessage = "Dieses Programm kann nicht direkt aufgerufen werden!";
inline constexpr const char* kChooseDirectoryMessage = "Bitte wählen Sie das\r\nalte Datenbankverzeichnis aus!";

// The switch test: the upper-cased argument text begins with "/I" ("/ID" passes too).
bool HasSwitch(const std::string& argument_text);

// The load handler, run once before the window is first shown. `argument_text` is the command line
// after the program name. Without the switch "/I" (any case) it shows the refusal and ends the
// program with kExitNoSwitch (throws ProgramEnded); "/ID" also sets SchalterID. Otherwise it fills
// the run context, shows the prompt, points Dir1 at the program directory and creates the database
// directory.
void Form_Load(ImportWindow& w, const std::string& argument_text);

// Creates the program directory's "db" (one level); every failure is ignored: an existing
// directory, or a file in its way, is found out by the run's own file operations later.
void VerzErstellen(ImportWindow& w);

}  // namespace dbimport
