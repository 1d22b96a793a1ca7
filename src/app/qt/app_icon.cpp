#include "app/qt/app_icon.h"

#include <QPixmap>

#include "app/qt/icons/icon16.xpm"
#include "app/qt/icons/icon32.xpm"

namespace dbimport {

QIcon ApplicationIcon() {
  QIcon icon;
  icon.addPixmap(QPixmap(kIcon32Xpm));
  icon.addPixmap(QPixmap(kIcon16Xpm));
  return icon;
}

}  // namespace dbimport
