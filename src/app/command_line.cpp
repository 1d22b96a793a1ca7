/*
 * Turns the program's arguments into a CommandLine in two stages. ParseCommandLine works on the
 * strings alone: it sorts each argument into option or word, stops at the first malformed option,
 * and joins the words into the argument text. CheckCommandLinePaths then takes the parsed line and
 * asks the file system about the paths in it. Both report failure as a message, with an empty
 * string meaning success, so a caller has to test that message before using the line.
 */
#include "app/command_line.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "base/text.h"

namespace dbimport {

namespace {

// These two sets decide which names are accepted and whether a value is required. A new option
// needs an entry here and its own assignment in ParseCommandLine; with the entry alone it would be
// accepted and silently dropped.
const std::set<std::string> kValueOptions = {"source", "program-dir", "settings", "diskette", "answer", "transcript"};
const std::set<std::string> kFlagOptions = {"headless", "help", "version"};

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// Empty when `path` is a directory this process can list; else what is wrong with it.
std::string CheckDirectory(const std::string& option, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "--" + option + ": " + Quoted(path) + " does not exist";
  if (!S_ISDIR(st.st_mode)) return "--" + option + ": " + Quoted(path) + " is not a directory";
  // Opening the directory tests the permission to list it, which stat does not show; the handle is
  // closed again at once.
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return "--" + option + ": " + Quoted(path) + " cannot be read";
  ::closedir(dir);
  return "";
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine out;
  // A reference into the result, so an early return on an error leaves the options read so far in
  // it, with argument_text still empty.
  CommandLine& line = out.line;
  std::set<std::string> seen;
  std::vector<std::string> words;
  bool options_ended = false;
  for (const std::string& arg : args) {
    // A single dash or an empty argument fails the comparison too and counts as a word.
    if (options_ended || arg.compare(0, 2, "--") != 0) {
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    const std::size_t eq = arg.find('=');
    // Skips the two dashes and stops before the first '='. For "--source=/a=b", eq is 8, the name
    // is the 6 characters "source" and the value is "/a=b", since later '=' signs stay in the
    // value.
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const bool has_value = eq != std::string::npos;
    const std::string value = has_value ? arg.substr(eq + 1) : "";
    if (kValueOptions.count(name) == 0 && kFlagOptions.count(name) == 0) {
      out.error = "unknown option " + Quoted(arg);
      return out;
    }
    // Repeating an option is refused even when both values are equal, and this covers flags as
    // well.
    if (!seen.insert(name).second) {
      out.error = "option --" + name + " given more than once";
      return out;
    }
    if (kFlagOptions.count(name) != 0) {
      // Tests for the '=' rather than the value, so "--help=" is refused too.
      if (has_value) {
        out.error = "option --" + name + " takes no value";
        return out;
      }
      if (name == "headless") line.headless = true;
      if (name == "help") line.help = true;
      if (name == "version") line.version = true;
      continue;
    }
    // Catches both "--source" and "--source=". The value must be in the same argument: in
    // "--source DIR", the option fails here before DIR is looked at. An optional that is set
    // therefore never holds an empty string.
    if (value.empty()) {
      out.error = "option --" + name + " needs a value (--" + name + "=...)";
      return out;
    }
    if (name == "source") line.source = value;
    if (name == "program-dir") line.program_dir = value;
    if (name == "settings") line.settings = value;
    if (name == "diskette") line.diskette = value;
    if (name == "transcript") line.transcript = value;
    if (name == "answer") {
      if (value == "yes") {
        line.answer = MessageAnswer::kYes;
      } else if (value == "no") {
        line.answer = MessageAnswer::kNo;
      } else {
        out.error = "option --answer: " + Quoted(value) + " is neither 'yes' nor 'no'";
        return out;
      }
    }
  }
  // Order is kept and options leave no gap: "/I --headless foo" gives "/I foo".
  for (std::size_t i = 0; i < words.size(); ++i) line.argument_text += (i ? " " : "") + words[i];
  // Can only be decided after the loop, because --source may follow --headless. Help and version
  // need no source.
  if (line.headless && !line.source && !line.help && !line.version) {
    out.error = "option --headless needs --source=DIR";
    return out;
  }
  return out;
}

std::string CheckCommandLinePaths(const CommandLine& line) {
  if (line.source) {
    if (std::string e = CheckDirectory("source", *line.source); !e.empty()) return e;
  }
  if (line.program_dir) {
    if (std::string e = CheckDirectory("program-dir", *line.program_dir); !e.empty()) return e;
  }
  if (line.settings) {
    struct stat st {};
    // A path that does not exist passes, so the settings file need not be there beforehand.
    if (::stat(line.settings->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return "--settings: " + Quoted(*line.settings) + " is a directory";
  }
  if (line.transcript) {
    const std::string& path = *line.transcript;
    struct stat st {};
    // An existing file must itself be writable. Otherwise its directory must exist and allow both
    // writing and searching, which creating a new entry requires. Nothing is created by the test.
    if (::stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return "--transcript: " + Quoted(path) + " is a directory";
      if (::access(path.c_str(), W_OK) != 0) return "--transcript: " + Quoted(path) + " cannot be written";
    } else {
      const std::string parent = ParentPath(path);
      struct stat pst {};
      if (::stat(parent.c_str(), &pst) != 0 || !S_ISDIR(pst.st_mode))
        return "--transcript: the directory of " + Quoted(path) + " does not exist";
      if (::access(parent.c_str(), W_OK | X_OK) != 0) return "--transcript: " + Quoted(path) + " cannot be written";
    }
  }
  return "";
}

// Written by hand, not built from the option sets above, so a changed option or default has to be
// changed here as well.
std::string UsageText() {
  return "Usage: dbimport [OPTION]... /I|/ID\n"
         "Converts the old order database raruvo.dat into the new database db/einbau.dat.\n"
         "The program runs only with the switch /I (or /ID: no pauses, main application not started).\n"
         "\n"
         "Options (anywhere on the line; everything else is the argument text):\n"
         "  --headless           no window: message boxes go to standard output and are answered\n"
         "                       (OK, or --answer for Yes/No); the run starts on --source at once\n"
         "  --source=DIR         the directory holding raruvo.dat (required with --headless)\n"
         "  --program-dir=DIR    the program directory (default: the executable's directory, or\n"
         "                       $XDG_DATA_HOME/kelbrun for an installed copy)\n"
         "  --settings=FILE      the settings store (default: $XDG_CONFIG_HOME/dbimport/settings.reg,\n"
         "                       else ~/.config/dbimport/settings.reg)\n"
         "  --diskette=DIR       where the error files are copied on request (default: the first\n"
         "                       removable medium mounted below /media or /run/media, else\n"
         "                       /media/floppy0)\n"
         "  --answer=yes|no      the answer to Yes/No boxes when headless (default no)\n"
         "  --transcript=FILE    write every effect of the run to FILE as JSON lines\n"
         "  --help               show this text and exit\n"
         "  --version            show the version and exit\n"
         "  --                   end of options: all that follows is argument text\n"
         "\n"
         "Exit status: 0 success, 1 completed with failures, 2 refused or cancelled,\n"
         "3 started without the switch, 64 bad option or argument.\n";
}

}  // namespace dbimport
