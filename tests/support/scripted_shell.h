// The tests' run shell: records every effect in order and answers every message box from a script
// (or with OK / No when the script is empty). Yields are counted, not performed.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "run/run_shell.h"

namespace dbimport::testing {

struct ShellEvent {
  enum class Kind {
    kMessage,
    kDirectory,
    kFileList,
    kText1,
    kWindowEnabled,
    kButtonEnabled,
    kProgressShown,
    kStep,
    kProgressClosed,
    kStart,
    kEnd,
    kDetail
  };
  Kind kind;
  std::string text{};   // message text, path, Text1, step text, program
  std::string title{};  // message title
  std::string percent_text{};
  int number = 0;     // gauge, button index, status
  bool flag = false;  // enabled state, yes-no box, start result
  std::vector<std::string> names{};
};

class ScriptedShell : public RunShell {
 public:
  // Answers for the Yes/No boxes to come, in order.
  void AnswerNext(MessageAnswer answer) { answers_.push_back(answer); }
  void SetStartResult(bool started) { start_result_ = started; }

  MessageAnswer ShowMessage(const std::string& text, MessageButtons buttons, const std::string& title) override;
  void ReportDetail(const std::string& text) override;
  void ShowDirectory(const std::string& path) override;
  void ShowFileList(const std::vector<std::string>& names) override;
  void SetText1(const std::string& text) override;
  void SetWindowEnabled(bool enabled) override;
  void SetButtonEnabled(int index, bool enabled) override;
  void ShowProgressWindow() override;
  void ShowStep(int gauge, const std::string& step_text, const std::string& percent_text) override;
  void CloseProgressWindow() override;
  void YieldToWindowSystem() override { ++yields_; }
  bool StartProgram(const std::string& program) override;
  void EndProgram(int status) override;

  const std::vector<ShellEvent>& events() const { return events_; }
  long yields() const { return yields_; }
  // The texts of all message boxes, in order.
  std::vector<std::string> Messages() const;
  // The detail lines for support, in order.
  std::vector<std::string> Details() const;
  // The progress steps as "text:percent", in order.
  std::vector<std::string> Steps() const;
  void Clear() {
    events_.clear();
    yields_ = 0;
  }

 private:
  std::vector<ShellEvent> events_;
  std::deque<MessageAnswer> answers_;
  long yields_ = 0;
  bool start_result_ = true;
};

}  // namespace dbimport::testing
