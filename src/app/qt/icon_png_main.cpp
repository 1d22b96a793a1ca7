// dbimport-icon-png DIR: writes the application icon's two images as DIR/32x32/apps/dbimport.png
// and DIR/16x16/apps/dbimport.png, the layout of the hicolor icon theme that the install uses.
// The build runs it; the pictures themselves live in icons/ as XPM, compiled into the program.
#include <QDir>
#include <QImage>
#include <cstdio>

#include "app/qt/icons/icon16.xpm"
#include "app/qt/icons/icon32.xpm"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dbimport-icon-png DIR\n");
    return 64;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  const struct {
    const char* const* xpm;
    const char* size;
  } images[] = {{kIcon32Xpm, "32x32"}, {kIcon16Xpm, "16x16"}};
  for (const auto& image : images) {
    const QString sub = dir + "/" + image.size + "/apps";
    const QString file = sub + "/dbimport.png";
    if (!QDir().mkpath(sub) || !QImage(image.xpm).save(file, "PNG")) {
      std::fprintf(stderr, "dbimport-icon-png: cannot write %s\n", file.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
