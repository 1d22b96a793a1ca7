// The front-end's command line: its own options ("--name" or "--name=value", wherever they stand)
// and the argument text, which is everything else joined by single blanks. The argument text is
// what the start-up's switch test reads; "-I", "/i" and "foo" are argument text, not options.
// A lone "--" ends the options: every argument after it is argument text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run/run_shell.h"

namespace dbimport {

struct CommandLine {
  bool headless = false;
  std::optional<std::string> source;          // --source=DIR
  std::optional<std::string> program_dir;     // --program-dir=DIR
  std::optional<std::string> settings;        // --settings=FILE
  std::optional<std::string> diskette;        // --diskette=DIR, what "a:\" stands for
  MessageAnswer answer = MessageAnswer::kNo;  // --answer=yes|no, for Yes/No boxes when headless
  std::optional<std::string> transcript;      // --transcript=FILE
  bool help = false;
  bool version = false;
  std::string argument_text;
};

struct ParsedCommandLine {
  CommandLine line;
  std::string error;  // empty when the arguments are well-formed; else names the culprit
};

// Splits `args` (without the program name) into options and argument text and checks the options'
// form: unknown names, missing or unexpected values, an option given twice, --headless without
// --source. Touches no file.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// Checks what the options name on disk: --source and --program-dir must be readable directories,
// --transcript a file that can be written, --settings no directory. Returns the message for the
// first failure, empty when all is well. Writes nothing.
std::string CheckCommandLinePaths(const CommandLine& line);

// The text of --help.
std::string UsageText();

}  // namespace dbimport
