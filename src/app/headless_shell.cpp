#include "app/headless_shell.h"

#include "app/launch.h"

namespace dbimport {

namespace {

// Message texts break lines with CR LF; a terminal wants LF alone.
std::string WithNewlines(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace

MessageAnswer HeadlessShell::ShowMessage(const std::string& text, MessageButtons buttons, const std::string& title) {
  const MessageAnswer answer = buttons == MessageButtons::kOk ? MessageAnswer::kOk : yes_no_answer_;
  const char* answer_text = answer == MessageAnswer::kOk ? "OK" : answer == MessageAnswer::kYes ? "Ja" : "Nein";
  const char* choices = buttons == MessageButtons::kOk ? "[OK]" : "[Ja] [Nein]";
  std::string box = "+-- " + (title.empty() ? program_title_ : title) + "\n| ";
  for (char c : WithNewlines(text)) box += c == '\n' ? std::string("\n| ") : std::string(1, c);
  box += std::string("\n+-- ") + choices + " -> " + answer_text + "\n";
  Print(box);
  out_.Flush();
  return answer;
}

void HeadlessShell::ShowDirectory(const std::string& path) { Print("Directory: " + path + "\n"); }

void HeadlessShell::ShowFileList(const std::vector<std::string>& names) {
  std::string line = "Files:";
  if (names.empty()) line += " (none)";
  for (const std::string& n : names) line += " " + n;
  Print(line + "\n");
}

void HeadlessShell::SetText1(const std::string& text) {
  // Dir1_Change clears Text1 before it looks; only the value it ends with is worth a line.
  text1_ = text;
  if (!text.empty()) Print("Text1: " + text + "\n");
}

void HeadlessShell::ShowProgressWindow() { Print("-- Zustandsanzeige --\n"); }

void HeadlessShell::ShowStep(int, const std::string& step_text, const std::string& percent_text) {
  std::string pct = percent_text;
  while (pct.size() < 5) pct = " " + pct;
  Print(pct + "  " + step_text + "\n");
}

void HeadlessShell::CloseProgressWindow() { Print("-- Zustandsanzeige closed --\n"); }

bool HeadlessShell::StartProgram(const std::string& program) {
  const bool started = StartDetached(program);
  Print("Starting " + program + (started ? ": started\n" : ": could not be started\n"));
  return started;
}

void HeadlessShell::EndProgram(int status) {
  Print("Exit status " + std::to_string(status) + "\n");
  out_.Flush();
}

void HeadlessShell::Print(const std::string& text) { out_.Write(text); }

}  // namespace dbimport
