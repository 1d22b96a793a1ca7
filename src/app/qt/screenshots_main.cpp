// dbimport-screenshots DIR: writes import.png (the selection window on a sample directory, the
// focus on "&Import", the disabled Text1 showing "raruvo.dat" readably),
// progress.png (the progress window during a step) and the icon's two images to DIR. Run it on
// the offscreen platform: QT_QPA_PLATFORM=offscreen dbimport-screenshots DIR.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>

#include "app/qt/app_icon.h"
#include "app/qt/import_window_widget.h"
#include "app/qt/progress_window.h"
#include "app/run_session.h"

using namespace dbimport;

namespace {

bool Save(const QPixmap& picture, const QString& path) {
  const bool ok = picture.save(path, "PNG");
  std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "could not write", qPrintable(path), picture.width(), picture.height());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: dbimport-screenshots DIR\n");
    return 64;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(out)) {
    std::fprintf(stderr, "dbimport-screenshots: cannot create %s\n", argv[1]);
    return 1;
  }
  // A program directory with an old database directory beside it.
  QTemporaryDir scratch;
  const std::string program_dir = scratch.path().toStdString();
  const std::string source = program_dir + "/Altdaten";
  QDir().mkpath(QString::fromStdString(source + "/Sicherung"));
  QDir().mkpath(QString::fromStdString(source + "/Export"));
  for (const char* name : {"raruvo.dat", "kunden.dat", "notiz.txt"}) std::ofstream(source + "/" + name) << "x";

  ImportWindowWidget widget("DB-Import");
  widget.SetMessageHook([](const std::string&, MessageButtons, const std::string&) { return MessageAnswer::kOk; });
  StartRequest request;
  request.line.argument_text = "/ID";
  request.line.source = source;
  request.env.program_dir = program_dir;
  RunSession session(request, widget, nullptr);
  widget.Attach(&session.window());
  if (const auto status = session.Start()) return *status;
  widget.ShowCentred();
  // As a keyboard user sees it: the focus frame on "&Import", which Enter presses.
  widget.setAttribute(Qt::WA_KeyboardFocusChange);
  QApplication::processEvents();

  bool ok = Save(widget.grab(), out + "/import.png");
  widget.ShowProgressWindow();
  widget.ShowStep(40, "Generiere T_Auftraggeber", "40 %");
  QApplication::processEvents();
  ok = Save(widget.progressWindow()->grab(), out + "/progress.png") && ok;
  const QIcon icon = ApplicationIcon();
  ok = Save(icon.pixmap(32, 32), out + "/icon32.png") && ok;
  ok = Save(icon.pixmap(16, 16), out + "/icon16.png") && ok;
  return ok ? 0 : 1;
}
