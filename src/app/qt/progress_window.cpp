#include "app/qt/progress_window.h"

#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "app/qt/twips.h"

namespace dbimport {

namespace {

QFont ArialBold(double points) {
  QFont f("Arial");
  f.setPointSizeF(points);
  f.setBold(true);
  return f;
}

}  // namespace

ProgressWindow::ProgressWindow(QWidget* owner)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint),
      owner_(owner) {
  setObjectName("DSImport");
  setWindowTitle("Zustandsanzeige");
  setWindowModality(Qt::NonModal);
  // No icon of its own.
  QPixmap none(16, 16);
  none.fill(Qt::transparent);
  setWindowIcon(QIcon(none));
  setFixedSize(Px(4770), Px(1530));

  label0_ = new QLabel(this);
  label0_->setObjectName("Label1_0");
  label0_->setGeometry(TwipRect(120, 120, 4455, 310));
  label0_->setFont(ArialBold(11.25));
  label0_->setAlignment(Qt::AlignCenter);
  label0_->setFrameStyle(QFrame::Box | QFrame::Plain);
  label0_->setLineWidth(1);
  QPalette red = label0_->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    red.setColor(group, QPalette::WindowText, QColor(255, 0, 0));
  label0_->setPalette(red);

  gauge_ = new GaugeWidget(this);
  gauge_->setObjectName("Gauge1");
  gauge_->setGeometry(TwipRect(120, 720, 4455, 495));

  label1_ = new QLabel(gauge_);
  label1_->setObjectName("Label1_1");
  label1_->setGeometry(TwipRect(1920, 120, 675, 285));
  label1_->setFont(ArialBold(12));
  label1_->setAlignment(Qt::AlignCenter);
  label1_->setAutoFillBackground(false);
  label1_->setAttribute(Qt::WA_TranslucentBackground);
}

void ProgressWindow::ShowStep(int gauge, const QString& step_text, const QString& percent_text) {
  gauge_->setValue(gauge);
  label0_->setText(step_text);
  label1_->setText(percent_text);
  // Automatic size: the width follows the text, the left edge and the height stay.
  const int width = label1_->fontMetrics().horizontalAdvance(percent_text);
  label1_->resize(width, label1_->height());
}

void ProgressWindow::ShowOverOwner() {
  if (owner_ != nullptr) {
    if (owner_->windowHandle() != nullptr) {
      winId();
      windowHandle()->setTransientParent(owner_->windowHandle());
    }
    const QRect over = owner_->frameGeometry();
    QRect mine = frameGeometry();
    mine.moveCenter(over.center());
    move(mine.topLeft());
  }
  show();
  raise();
}

void ProgressWindow::closeEvent(QCloseEvent* event) { event->ignore(); }

}  // namespace dbimport
