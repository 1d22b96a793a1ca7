// The run shell: everything the tool does to the window system goes through this interface. The
// Qt front-end shows real windows, the headless front-end prints and answers, and the tests'
// scripted shell records every effect. The core calls it; it never calls back into the core except
// through the handlers it was built with.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace dbimport {

enum class MessageButtons { kOk, kYesNo };
enum class MessageAnswer { kOk, kYes, kNo };

class RunShell {
 public:
  virtual ~RunShell() = default;

  // A modal message box; `title` empty means the program's title. Returns the button pressed.
  virtual MessageAnswer ShowMessage(const std::string& text, MessageButtons buttons, const std::string& title) = 0;

  // A line for support that no box shows (the reason behind a refusal, say): standard error,
  // and the transcript where one is written.
  virtual void ReportDetail(const std::string& text) { std::fprintf(stderr, "dbimport: %s\n", text.c_str()); }

  // The selection window's state, as the core sets it.
  virtual void ShowDirectory(const std::string& path) = 0;               // Dir1's path
  virtual void ShowFileList(const std::vector<std::string>& names) = 0;  // File1's entries
  virtual void SetText1(const std::string& text) = 0;
  virtual void SetWindowEnabled(bool enabled) = 0;
  virtual void SetButtonEnabled(int index, bool enabled) = 0;  // Command1(index)

  // The progress window.
  virtual void ShowProgressWindow() = 0;
  // One progress step: the gauge's value, then Label1(0), then Label1(1).
  virtual void ShowStep(int gauge, const std::string& step_text, const std::string& percent_text) = 0;
  virtual void CloseProgressWindow() = 0;

  // Lets the window system process what is pending, once.
  virtual void YieldToWindowSystem() = 0;
  // Starts `program` detached, maximised with the focus; true when it started.
  virtual bool StartProgram(const std::string& program) = 0;
  // The program ends with `status`; called once, right before the core unwinds.
  virtual void EndProgram(int status) = 0;
};

}  // namespace dbimport
