// The start-up both front-ends share. A front-end makes its own shell (the headless printer or the
// selection window); the session builds the rest around it the same way for both: the transcript
// wrapper when a transcript is written, the run window with the drive list, the load handler and
// the first directory. Start-up and every handler end the program under one catch policy,
// RunToProgramEnd.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "app/front_end.h"
#include "app/transcript_shell.h"
#include "run/import_window.h"

namespace dbimport {

// Runs `step` on `w` and catches the program's end: the status when the program ended in it
// (ProgramEnded). Any other exception is a fault: it is reported on standard error as an
// unexpected failure and ends the program with kExitFailure through w's shell. Nullopt when the
// step returned.
std::optional<int> RunToProgramEnd(ImportWindow& w, const std::function<void()>& step);

class RunSession {
 public:
  // `front` and `request` must outlive the session. `transcript` may be null; it is written, not
  // closed.
  RunSession(const StartRequest& request, RunShell& front, std::FILE* transcript);
  RunSession(const RunSession&) = delete;
  RunSession& operator=(const RunSession&) = delete;

  // The run window; its shell is the transcript wrapper, or `front` without a transcript.
  ImportWindow& window() { return window_; }

  // Form_Load with the argument text, then the directory list at --source when one was given.
  // The status when the program ended during start-up; nullopt when the window is to be shown.
  std::optional<int> Start();

  // RunToProgramEnd on the run window.
  std::optional<int> Run(const std::function<void()>& step) { return RunToProgramEnd(window_, step); }

  // Ends the transcript with `status` unless it has its end: for an event loop that stopped
  // without EndProgram.
  void FinishTranscript(int status);

 private:
  const StartRequest& request_;
  std::unique_ptr<TranscriptShell> recorder_;
  ImportWindow window_;
};

}  // namespace dbimport
