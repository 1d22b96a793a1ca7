// The window front-end: the selection window as the run shell, start-up before it is first shown,
// then the event loop until the program ends.
#include <QApplication>

#include <memory>

#include "app/drives.h"
#include "app/front_end.h"
#include "app/qt/import_window_widget.h"
#include "app/selection.h"
#include "app/startup.h"
#include "app/transcript_shell.h"

namespace dbimport {

int RunWithWindows(const StartRequest& request, std::FILE* transcript) {
  // Qt sees no arguments: the command line is ours, and its argument text must not be read as
  // Qt's own options.
  static char name[] = "dbimport";
  static char* argv[] = {name, nullptr};
  static int argc = 1;
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  ImportWindowWidget widget(request.env.title);
  std::unique_ptr<TranscriptShell> recorder;
  RunShell* shell = &widget;
  if (transcript != nullptr) {
    recorder = std::make_unique<TranscriptShell>(widget, transcript, request.env.title);
    shell = recorder.get();
  }
  ImportWindow w(*shell, request.env);
  w.drive1_roots = MountRoots();
  widget.Attach(&w);
  try {
    Form_Load(w, request.line.argument_text);
    if (request.line.source) SetDir1Path(w, NormalDirectory(*request.line.source));
  } catch (const ProgramEnded& e) {
    return e.status;
  }
  widget.ShowCentred();
  const int status = QApplication::exec();
  // Every end goes through EndProgram; should the loop stop otherwise, the transcript still ends.
  if (recorder && !recorder->ended()) recorder->EndProgram(status);
  return status;
}

}  // namespace dbimport
