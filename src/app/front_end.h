// What both front-ends share: reading and checking the command line before any window system
// starts, the environment of the run, and the headless run itself.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "run/import_window.h"

namespace dbimport {

struct StartRequest {
  CommandLine line;
  Environment env;
};

// The directory of the running executable (from /proc/self/exe), without a trailing "/" except
// for "/" itself.
std::string ExecutableDirectory();

// `path` made absolute and lexically normal, without a trailing "/" except for "/" itself.
std::string NormalDirectory(const std::string& path);

// The environment the options describe: program directory, diskette, settings store (default
// DefaultSettingsPath()), the support address this build names.
Environment MakeEnvironment(const CommandLine& line);

// Parses and checks `args` (without the program name). For --help and --version prints to `out`
// and returns 0; for a bad option or path prints "dbimport: <message>" to `err` and returns
// kExitUsage. Returns nullopt when the program is to run, with `request` filled.
std::optional<int> ReadCommandLine(const std::vector<std::string>& args, StartRequest& request,
                                   std::FILE* out, std::FILE* err);

// The headless run: start-up, Dir1 set to --source, "&Import" once, and the end with kExitRefused
// when the run returns (it was refused). Prints to `out`; writes the transcript to `transcript`
// when given. Returns the exit status; the transcript's last line is its end event.
int RunHeadless(const StartRequest& request, std::FILE* transcript, std::FILE* out = stdout);

// Opens the transcript file for writing (truncating it). Null with a message on `err` on failure.
std::FILE* OpenTranscript(const std::string& path, std::FILE* err);

// Runs the window front-end (defined by the Qt library). Same contract as RunHeadless.
int RunWithWindows(const StartRequest& request, std::FILE* transcript);

}  // namespace dbimport
