// What both front-ends share: reading and checking the command line before any window system
// starts, the environment of the run, and the headless run itself.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "run/import_window.h"

#ifndef DBIMPORT_SUPPORT_EMAIL_PLACEHOLDER
#define DBIMPORT_SUPPORT_EMAIL_PLACEHOLDER "support@example.org"
#endif

namespace dbimport {

struct StartRequest {
  CommandLine line;
  Environment env;
};

// The directory of the running executable (from /proc/self/exe), without a trailing "/" except
// for "/" itself.
std::string ExecutableDirectory();

// Whether the executable's directory `exe_dir` is that of an installed copy: one this user cannot
// write, or one below /usr (which holds no data of programs, even where root could write it).
bool IsInstalledLocation(const std::string& exe_dir);

// The program directory of an installed copy: $XDG_DATA_HOME/kelbrun, or ~/.local/share/kelbrun
// when XDG_DATA_HOME is not an absolute path. Throws SettingsError when neither it nor a home
// directory is known.
std::string UserProgramDirectory();

// `path` made absolute and lexically normal, without a trailing "/" except for "/" itself.
std::string NormalDirectory(const std::string& path);

// The environment the options describe: program directory (--program-dir; else the executable's
// directory, or UserProgramDirectory() for an installed copy), diskette, settings store (default
// DefaultSettingsPath()), the support address this build names.
Environment MakeEnvironment(const CommandLine& line);

// A bad command line: "dbimport: <message>" and the line that points to --help, on `err`.
void ReportUsageError(std::FILE* err, const std::string& message);

// Parses and checks `args` (without the program name). For --help and --version prints to `out`
// and returns 0; for a bad option or path prints "dbimport: <message>" to `err` and returns
// kExitUsage. Returns nullopt when the program is to run, with `request` filled.
std::optional<int> ReadCommandLine(const std::vector<std::string>& args, StartRequest& request, std::FILE* out,
                                   std::FILE* err);

// The address this build names in the failure message when none was set when it was built.
inline constexpr const char* kPlaceholderSupportEmail = DBIMPORT_SUPPORT_EMAIL_PLACEHOLDER;

// A warning for standard error when `address` is the placeholder (or empty): the failure message
// would send people to an address that reaches nobody. Empty for a real address.
std::string SupportAddressWarning(const std::string& address);

// For a start with windows but without the switch: the refusal box's text again, for standard
// error, when that is a terminal (a person who typed the command sees why it ends). Empty when
// the switch is there or standard error is no terminal.
std::string NoSwitchNote(const std::string& argument_text, bool stderr_is_terminal);

// Makes the program directory of an installed copy when a run is about to start (the argument text
// has the switch); a failure is reported on `err` and the run goes on, as with the database
// directory.
void MakeProgramDirectory(const StartRequest& request, std::FILE* err);

// The headless run: start-up, Dir1 set to --source, "&Import" once, and the end with kExitRefused
// when the run returns (it was refused). Prints to `out`; writes the transcript to `transcript`
// when given. Returns the exit status; the transcript's last line is its end event.
int RunHeadless(const StartRequest& request, std::FILE* transcript, std::FILE* out = stdout);

// Opens the transcript file for writing (truncating it). Null with a message on `err` on failure.
std::FILE* OpenTranscript(const std::string& path, std::FILE* err);

// Runs the window front-end (defined by the Qt library). Same contract as RunHeadless.
int RunWithWindows(const StartRequest& request, std::FILE* transcript);

}  // namespace dbimport
