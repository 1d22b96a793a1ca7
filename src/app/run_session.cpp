#include "app/run_session.h"

#include <exception>

#include "app/drives.h"
#include "app/selection.h"
#include "app/startup.h"

namespace dbimport {

std::optional<int> RunToProgramEnd(ImportWindow& w, const std::function<void()>& step) {
  try {
    step();
    return std::nullopt;
  } catch (const ProgramEnded& e) {
    return e.status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dbimport: unexpected failure: %s\n", e.what());
    w.shell.EndProgram(kExitFailure);
    return kExitFailure;
  }
}

namespace {

std::unique_ptr<TranscriptShell> MakeRecorder(RunShell& front, std::FILE* transcript, const std::string& title) {
  if (transcript == nullptr) return nullptr;
  return std::make_unique<TranscriptShell>(front, transcript, title);
}

}  // namespace

RunSession::RunSession(const StartRequest& request, RunShell& front, std::FILE* transcript)
    : request_(request),
      recorder_(MakeRecorder(front, transcript, request.env.title)),
      window_(recorder_ ? static_cast<RunShell&>(*recorder_) : front, request.env) {
  window_.drive1_roots = MountRoots();
}

std::optional<int> RunSession::Start() {
  MakeProgramDirectory(request_, stderr);
  return Run([this] {
    Form_Load(window_, request_.line.argument_text);
    if (request_.line.source) SetDir1Path(window_, NormalDirectory(*request_.line.source));
  });
}

void RunSession::FinishTranscript(int status) {
  if (recorder_ && !recorder_->ended()) recorder_->EndProgram(status);
}

}  // namespace dbimport
