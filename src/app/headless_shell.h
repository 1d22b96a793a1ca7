// The front-end without a window: prints what the windows would show to a stream (standard output
// by default) and answers every message box itself: OK, or the configured answer for Yes/No.
// The printed form is for people; the transcript is the machine-readable record. Printed through
// a buffer like the transcript, flushed at every message box and at the end.
#pragma once

#include <cstdio>
#include <string>

#include "app/line_writer.h"
#include "run/run_shell.h"

namespace dbimport {

class HeadlessShell : public RunShell {
 public:
  HeadlessShell(std::string program_title, MessageAnswer yes_no_answer, std::FILE* out = stdout)
      : program_title_(std::move(program_title)), yes_no_answer_(yes_no_answer), out_(out) {}

  MessageAnswer ShowMessage(const std::string& text, MessageButtons buttons, const std::string& title) override;
  void ShowDirectory(const std::string& path) override;
  void ShowFileList(const std::vector<std::string>& names) override;
  void SetText1(const std::string& text) override;
  void SetWindowEnabled(bool) override {}
  void SetButtonEnabled(int, bool) override {}
  void ShowProgressWindow() override;
  void ShowStep(int gauge, const std::string& step_text, const std::string& percent_text) override;
  void CloseProgressWindow() override;
  void YieldToWindowSystem() override { out_.FlushIfDue(); }
  bool StartProgram(const std::string& program) override;
  void EndProgram(int status) override;

 private:
  void Print(const std::string& text);

  std::string program_title_;
  MessageAnswer yes_no_answer_;
  LineWriter out_;
  std::string text1_;
};

}  // namespace dbimport
