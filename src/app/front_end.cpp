#include "app/front_end.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/headless_shell.h"
#include "app/run_session.h"
#include "app/selection.h"
#include "app/startup.h"
#include "base/text.h"
#include "settings/settings_store.h"

#ifndef DBIMPORT_VERSION
#define DBIMPORT_VERSION "0"
#endif
#ifndef DBIMPORT_SUPPORT_EMAIL
#define DBIMPORT_SUPPORT_EMAIL DBIMPORT_SUPPORT_EMAIL_PLACEHOLDER
#endif

namespace dbimport {
namespace fs = std::filesystem;

std::string ExecutableDirectory() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return NormalDirectory(".");
  return NormalDirectory(exe.parent_path().string());
}

std::string NormalDirectory(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) p = path;
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "/" : s;
}

bool IsInstalledLocation(const std::string& exe_dir) {
  if (exe_dir == "/usr" || exe_dir.rfind("/usr/", 0) == 0) return true;
  return ::access(exe_dir.c_str(), W_OK) != 0;
}

std::string UserProgramDirectory() { return XdgBaseDirectory("XDG_DATA_HOME", ".local/share") + "/kelbrun"; }

Environment MakeEnvironment(const CommandLine& line) {
  Environment env;
  if (line.program_dir) {
    env.program_dir = NormalDirectory(*line.program_dir);
  } else {
    env.program_dir = ExecutableDirectory();
    if (IsInstalledLocation(env.program_dir)) {
      env.program_dir = UserProgramDirectory();
      env.installed_copy = true;
    }
  }
  // Without --diskette the medium is chosen when the copy is made (see KopiereDatei).
  if (line.diskette) env.diskette_dir = WithTrailingSlash(*line.diskette);
  env.settings_file = line.settings ? *line.settings : DefaultSettingsPath();
  env.support_email = DBIMPORT_SUPPORT_EMAIL;
  return env;
}

void ReportUsageError(std::FILE* err, const std::string& message) {
  std::fprintf(err, "dbimport: %s\nTry 'dbimport --help'.\n", message.c_str());
}

std::optional<int> ReadCommandLine(const std::vector<std::string>& args, StartRequest& request, std::FILE* out,
                                   std::FILE* err) {
  ParsedCommandLine parsed = ParseCommandLine(args);
  if (!parsed.error.empty()) {
    ReportUsageError(err, parsed.error);
    return kExitUsage;
  }
  if (parsed.line.help) {
    std::fputs(UsageText().c_str(), out);
    return 0;
  }
  if (parsed.line.version) {
    std::fprintf(out, "dbimport %s\n", DBIMPORT_VERSION);
    return 0;
  }
  if (const std::string e = CheckCommandLinePaths(parsed.line); !e.empty()) {
    ReportUsageError(err, e);
    return kExitUsage;
  }
  request.line = parsed.line;
  try {
    request.env = MakeEnvironment(parsed.line);
  } catch (const SettingsError& e) {
    // No default place for the store or the program directory (no HOME): the user has to name it.
    ReportUsageError(err, std::string(e.what()) + "; give --settings=FILE and --program-dir=DIR");
    return kExitUsage;
  }
  return std::nullopt;
}

std::string SupportAddressWarning(const std::string& address) {
  if (!address.empty() && address != kPlaceholderSupportEmail) return "";
  return "dbimport: warning: this build names the placeholder support address '" + address +
         "' in its failure message; set DBIMPORT_SUPPORT_EMAIL when building\n";
}

std::string NoSwitchNote(const std::string& argument_text, bool stderr_is_terminal) {
  if (!stderr_is_terminal || HasSwitch(argument_text)) return "";
  return std::string("dbimport: ") + kNoSwitchMessage +
         "\ndbimport: it runs only with the switch /I or /ID, as the installer starts it; "
         "see 'dbimport --help'\n";
}

std::FILE* OpenTranscript(const std::string& path, std::FILE* err) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) ReportUsageError(err, "--transcript: '" + path + "' cannot be written: " + std::strerror(errno));
  return f;
}

void MakeProgramDirectory(const StartRequest& request, std::FILE* err) {
  if (!request.env.installed_copy || !HasSwitch(request.line.argument_text)) return;
  std::error_code ec;
  fs::create_directories(request.env.program_dir, ec);
  if (ec)
    std::fprintf(err, "dbimport: cannot create the program directory '%s': %s\n", request.env.program_dir.c_str(),
                 ec.message().c_str());
}

int RunHeadless(const StartRequest& request, std::FILE* transcript, std::FILE* out) {
  HeadlessShell headless(request.env.title, request.line.answer, out);
  RunSession session(request, headless, transcript);
  if (const auto status = session.Start()) return *status;
  ImportWindow& w = session.window();
  // "&Import" once; a run that returns was refused. EndProgram always ends the step.
  return session
      .Run([&w] {
        Command1_Click(w, 0);
        EndProgram(w, kExitRefused);
      })
      .value_or(kExitRefused);
}

}  // namespace dbimport
