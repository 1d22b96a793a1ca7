// dbimport: the options are read and checked first, so a bad one is reported even where no
// display exists; then the run goes headless or with windows.
#include <cstdio>
#include <string>
#include <vector>

#include "app/front_end.h"

int main(int argc, char** argv) {
  using namespace dbimport;
  const std::vector<std::string> args(argv + 1, argv + argc);
  StartRequest request;
  if (const auto status = ReadCommandLine(args, request, stdout, stderr)) return *status;
#ifndef DBIMPORT_HAVE_GUI
  if (!request.line.headless) {
    std::fputs("dbimport: this build has no windows; use --headless\n", stderr);
    return kExitUsage;
  }
#endif
  std::FILE* transcript = nullptr;
  if (request.line.transcript) {
    transcript = OpenTranscript(*request.line.transcript, stderr);
    if (transcript == nullptr) return kExitUsage;
  }
#ifdef DBIMPORT_HAVE_GUI
  const int status =
      request.line.headless ? RunHeadless(request, transcript) : RunWithWindows(request, transcript);
#else
  const int status = RunHeadless(request, transcript);
#endif
  if (transcript != nullptr) std::fclose(transcript);
  return status;
}
