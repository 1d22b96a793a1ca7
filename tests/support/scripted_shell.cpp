#include "scripted_shell.h"

namespace dbimport::testing {

using K = ShellEvent::Kind;

MessageAnswer ScriptedShell::ShowMessage(const std::string& text, MessageButtons buttons, const std::string& title) {
  MessageAnswer answer = MessageAnswer::kOk;
  if (buttons == MessageButtons::kYesNo) {
    answer = MessageAnswer::kNo;
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
  }
  ShellEvent e{K::kMessage, text, title};
  e.flag = buttons == MessageButtons::kYesNo;
  e.number = static_cast<int>(answer);
  events_.push_back(e);
  return answer;
}

void ScriptedShell::ShowDirectory(const std::string& path) { events_.push_back({K::kDirectory, path}); }

void ScriptedShell::ShowFileList(const std::vector<std::string>& names) {
  ShellEvent e{K::kFileList};
  e.names = names;
  events_.push_back(e);
}

void ScriptedShell::SetText1(const std::string& text) { events_.push_back({K::kText1, text}); }

void ScriptedShell::SetWindowEnabled(bool enabled) {
  ShellEvent e{K::kWindowEnabled};
  e.flag = enabled;
  events_.push_back(e);
}

void ScriptedShell::SetButtonEnabled(int index, bool enabled) {
  ShellEvent e{K::kButtonEnabled};
  e.number = index;
  e.flag = enabled;
  events_.push_back(e);
}

void ScriptedShell::ShowProgressWindow() { events_.push_back({K::kProgressShown}); }

void ScriptedShell::ShowStep(int gauge, const std::string& step_text, const std::string& percent_text) {
  ShellEvent e{K::kStep, step_text};
  e.number = gauge;
  e.percent_text = percent_text;
  events_.push_back(e);
}

void ScriptedShell::CloseProgressWindow() { events_.push_back({K::kProgressClosed}); }

bool ScriptedShell::StartProgram(const std::string& program) {
  ShellEvent e{K::kStart, program};
  e.flag = start_result_;
  events_.push_back(e);
  return start_result_;
}

void ScriptedShell::ReportDetail(const std::string& text) { events_.push_back({K::kDetail, text}); }

std::vector<std::string> ScriptedShell::Details() const {
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (e.kind == K::kDetail) out.push_back(e.text);
  return out;
}

void ScriptedShell::EndProgram(int status) {
  ShellEvent e{K::kEnd};
  e.number = status;
  events_.push_back(e);
}

std::vector<std::string> ScriptedShell::Messages() const {
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (e.kind == K::kMessage) out.push_back(e.text);
  return out;
}

std::vector<std::string> ScriptedShell::Steps() const {
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (e.kind == K::kStep) out.push_back(e.text + ":" + std::to_string(e.number));
  return out;
}

}  // namespace dbimport::testing
