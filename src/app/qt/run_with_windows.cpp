// The window front-end: the selection window as the run shell, start-up before it is first shown,
// then the event loop until the program ends.
#include <QApplication>

#include "app/front_end.h"
#include "app/qt/import_window_widget.h"
#include "app/run_session.h"

namespace dbimport {

int RunWithWindows(const StartRequest& request, std::FILE* transcript) {
  // Qt sees no arguments: the command line is ours, and its argument text must not be read as
  // Qt's own options.
  static char name[] = "dbimport";
  static char* argv[] = {name, nullptr};
  static int argc = 1;
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  // The installed desktop entry dbimport.desktop gives the window its name and icon on desktops
  // that match windows to entries (Wayland's app id).
  QGuiApplication::setDesktopFileName("dbimport");

  ImportWindowWidget widget(request.env.title);
  RunSession session(request, widget, transcript);
  widget.Attach(&session.window());
  if (const auto status = session.Start()) return *status;
  widget.ShowCentred();
  const int status = QApplication::exec();
  // Every end goes through EndProgram; should the loop stop otherwise, the transcript still ends.
  session.FinishTranscript(status);
  return status;
}

}  // namespace dbimport
