#include "app/transcript_shell.h"

#include <cstdio>

#include "base/text.h"

namespace dbimport {

namespace {

const char* AnswerName(MessageAnswer a) {
  switch (a) {
    case MessageAnswer::kOk:
      return "ok";
    case MessageAnswer::kYes:
      return "yes";
    case MessageAnswer::kNo:
      return "no";
  }
  return "ok";
}

}  // namespace

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\b':
        out += "\\b";
        ++i;
        continue;
      case '\f':
        out += "\\f";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      ++i;
      continue;
    }
    const std::size_t len = Utf8SequenceLength(s, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  return out + "\"";
}

TranscriptShell::TranscriptShell(RunShell& inner, std::FILE* out, std::string program_title)
    : inner_(inner), out_(out), program_title_(std::move(program_title)) {}

TranscriptShell::~TranscriptShell() { Flush(); }

MessageAnswer TranscriptShell::ShowMessage(const std::string& text, MessageButtons buttons, const std::string& title) {
  // What happened before the box is on disk while the box waits.
  out_.Flush();
  const MessageAnswer answer = inner_.ShowMessage(text, buttons, title);
  WriteLine(std::string("{\"event\":\"message\",\"title\":") + JsonString(title.empty() ? program_title_ : title) +
            ",\"text\":" + JsonString(text) + ",\"buttons\":" +
            (buttons == MessageButtons::kOk ? "\"ok\"" : "\"yes-no\"") + ",\"answer\":\"" + AnswerName(answer) + "\"}");
  Flush();
  return answer;
}

void TranscriptShell::YieldToWindowSystem() {
  inner_.YieldToWindowSystem();
  out_.FlushIfDue();
  if (out_.failed()) ReportFailure();
}

void TranscriptShell::ReportDetail(const std::string& text) {
  inner_.ReportDetail(text);
  WriteLine("{\"event\":\"detail\",\"text\":" + JsonString(text) + "}");
}

void TranscriptShell::ShowProgressWindow() {
  inner_.ShowProgressWindow();
  WriteLine("{\"event\":\"progress-window\",\"visible\":true}");
}

void TranscriptShell::ShowStep(int gauge, const std::string& step_text, const std::string& percent_text) {
  inner_.ShowStep(gauge, step_text, percent_text);
  WriteLine("{\"event\":\"progress\",\"text\":" + JsonString(step_text) + ",\"percent\":" + std::to_string(gauge) +
            "}");
}

void TranscriptShell::CloseProgressWindow() {
  inner_.CloseProgressWindow();
  WriteLine("{\"event\":\"progress-window\",\"visible\":false}");
}

bool TranscriptShell::StartProgram(const std::string& program) {
  const bool started = inner_.StartProgram(program);
  WriteLine("{\"event\":\"launch\",\"program\":" + JsonString(program) +
            ",\"started\":" + (started ? "true" : "false") + "}");
  return started;
}

void TranscriptShell::EndProgram(int status) {
  inner_.EndProgram(status);
  if (ended_) return;
  ended_ = true;
  WriteLine("{\"event\":\"end\",\"status\":" + std::to_string(status) + "}");
  Flush();
}

void TranscriptShell::WriteLine(const std::string& json) {
  out_.Write(json + "\n");
  if (out_.failed()) ReportFailure();
}

void TranscriptShell::Flush() {
  if (!out_.Flush()) ReportFailure();
}

void TranscriptShell::ReportFailure() {
  // Reported once; the run itself goes on.
  if (failure_reported_) return;
  failure_reported_ = true;
  std::fputs("dbimport: the transcript cannot be written any more\n", stderr);
}

}  // namespace dbimport
