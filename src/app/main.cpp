// dbimport: the options are read and checked first, so a bad one is reported even where no
// display exists; then the run goes headless or with windows.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/display_check.h"
#include "app/front_end.h"

int main(int argc, char** argv) {
  using namespace dbimport;
  const std::vector<std::string> args(argv + 1, argv + argc);
  StartRequest request;
  if (const auto status = ReadCommandLine(args, request, stdout, stderr)) return *status;
#ifndef DBIMPORT_HAVE_GUI
  if (!request.line.headless) {
    ReportUsageError(stderr, "this build has no windows; use --headless");
    return kExitUsage;
  }
#else
  if (!request.line.headless) {
    // Qt would abort without a display; say what is missing instead.
    if (const std::string missing = MissingDisplay(ProcessEnvironment); !missing.empty()) {
      std::fprintf(stderr, "%s\n", missing.c_str());
      return kExitUsage;
    }
  }
#endif
  std::FILE* transcript = nullptr;
  if (request.line.transcript) {
    transcript = OpenTranscript(*request.line.transcript, stderr);
    if (transcript == nullptr) return kExitUsage;
  }
  std::fputs(SupportAddressWarning(request.env.support_email).c_str(), stderr);
  if (!request.line.headless)
    std::fputs(NoSwitchNote(request.line.argument_text, ::isatty(STDERR_FILENO) == 1).c_str(), stderr);
#ifdef DBIMPORT_HAVE_GUI
  const int status = request.line.headless ? RunHeadless(request, transcript) : RunWithWindows(request, transcript);
#else
  const int status = RunHeadless(request, transcript);
#endif
  if (transcript != nullptr) std::fclose(transcript);
  return status;
}
