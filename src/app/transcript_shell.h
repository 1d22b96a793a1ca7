// A run shell that writes every effect of the run as one JSON object per line and passes it on to
// the shell that shows it. The kinds and their fields:
//   {"event":"message","title":T,"text":X,"buttons":"ok"|"yes-no","answer":"ok"|"yes"|"no"}
//   {"event":"progress","text":X,"percent":N}
//   {"event":"progress-window","visible":true|false}
//   {"event":"launch","program":PATH,"started":true|false}
//   {"event":"detail","text":X}
//   {"event":"end","status":N}
// More kinds may be added; these keep their shape.
#pragma once

#include <cstdio>
#include <string>

#include "app/line_writer.h"
#include "run/run_shell.h"

namespace dbimport {

// `s` as a JSON string literal with its quotes: UTF-8 kept, control characters escaped ("\r\n"
// stays "\r\n"), bytes that are no valid UTF-8 replaced by U+FFFD so every line stays valid JSON.
std::string JsonString(const std::string& s);

class TranscriptShell : public RunShell {
 public:
  // Writes to `out` (not owned) through a buffer, flushed before and after every message box, at
  // the end and at least once a second; `program_title` is the title of boxes without their own.
  TranscriptShell(RunShell& inner, std::FILE* out, std::string program_title);
  ~TranscriptShell() override;

  MessageAnswer ShowMessage(const std::string& text, MessageButtons buttons, const std::string& title) override;
  void ReportDetail(const std::string& text) override;
  void ShowDirectory(const std::string& path) override { inner_.ShowDirectory(path); }
  void ShowFileList(const std::vector<std::string>& names) override { inner_.ShowFileList(names); }
  void SetText1(const std::string& text) override { inner_.SetText1(text); }
  void SetWindowEnabled(bool enabled) override { inner_.SetWindowEnabled(enabled); }
  void SetButtonEnabled(int index, bool enabled) override { inner_.SetButtonEnabled(index, enabled); }
  void ShowProgressWindow() override;
  void ShowStep(int gauge, const std::string& step_text, const std::string& percent_text) override;
  void CloseProgressWindow() override;
  void YieldToWindowSystem() override;
  bool StartProgram(const std::string& program) override;
  // Writes the end event once; later calls pass on without a second one.
  void EndProgram(int status) override;

  bool ended() const { return ended_; }

 private:
  void WriteLine(const std::string& json);
  void Flush();
  void ReportFailure();

  RunShell& inner_;
  LineWriter out_;
  std::string program_title_;
  bool ended_ = false;
  bool failure_reported_ = false;
};

}  // namespace dbimport
