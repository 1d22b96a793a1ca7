// The progress window against its layout: size, border and boxes, the controls' places, colours
// and fonts, the percentage label drawn over the bar, placement over the main window.
#include "app/qt/progress_window.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "app/qt/gauge_widget.h"
#include "app/qt/import_window_widget.h"

using namespace dbimport;

class ProgressWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void windowMatchesTheLayout();
  void controlsMatchTheLayout();
  void fontsAndColours();
  void stepsUpdateTheControls();
  void gaugeDrawsABlueBarWithThePercentageOverIt();
  void centredOverTheMainWindowAndNotClosable();
};

void ProgressWindowTest::windowMatchesTheLayout() {
  ProgressWindow p(nullptr);
  QCOMPARE(p.windowTitle(), QString("Zustandsanzeige"));
  QCOMPARE(p.size(), QSize(318, 102));  // 4770 x 1530 twips
  QCOMPARE(p.minimumSize(), p.maximumSize());
  const Qt::WindowFlags flags = p.windowFlags();
  QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
  QVERIFY(flags.testFlag(Qt::WindowTitleHint));
  QVERIFY(!flags.testFlag(Qt::WindowCloseButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowSystemMenuHint));
  QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
  QCOMPARE(p.windowModality(), Qt::NonModal);
  // No icon: the only image is fully transparent.
  const QImage icon = p.windowIcon().pixmap(16, 16).toImage();
  for (int y = 0; y < icon.height(); ++y)
    for (int x = 0; x < icon.width(); ++x) QCOMPARE(qAlpha(icon.pixel(x, y)), 0);
  // Standard dialog background.
  QCOMPARE(p.palette().color(QPalette::Window), QApplication::palette().color(QPalette::Window));
}

void ProgressWindowTest::controlsMatchTheLayout() {
  ProgressWindow p(nullptr);
  QCOMPARE(p.stepLabel()->objectName(), QString("Label1_0"));
  QCOMPARE(p.stepLabel()->geometry(), QRect(8, 8, 297, 21));  // 120,120 4455x310
  QCOMPARE(p.gauge()->objectName(), QString("Gauge1"));
  QCOMPARE(p.gauge()->geometry(), QRect(8, 48, 297, 33));  // 120,720 4455x495
  QCOMPARE(p.percentLabel()->objectName(), QString("Label1_1"));
  QCOMPARE(p.percentLabel()->parentWidget(), p.gauge());
  QCOMPARE(p.percentLabel()->geometry(), QRect(128, 8, 45, 19));  // 1920,120 675x285 in the gauge
  QCOMPARE(p.stepLabel()->text(), QString());
  QCOMPARE(p.percentLabel()->text(), QString());
  QCOMPARE(p.gauge()->value(), 0);
}

void ProgressWindowTest::fontsAndColours() {
  ProgressWindow p(nullptr);
  const QFont step = p.stepLabel()->font();
  QCOMPARE(step.family(), QString("Arial"));
  QCOMPARE(step.pointSizeF(), 11.25);
  QVERIFY(step.bold());
  const QFont percent = p.percentLabel()->font();
  QCOMPARE(percent.family(), QString("Arial"));
  QCOMPARE(percent.pointSizeF(), 12.0);
  QVERIFY(percent.bold());
  // Arial resolves to itself or its metric-compatible stand-in.
  const QString resolved = QFontInfo(step).family();
  QVERIFY2(resolved == "Arial" || resolved == "Liberation Sans", qPrintable(resolved));

  for (auto group : {QPalette::Active, QPalette::Inactive})
    QCOMPARE(p.stepLabel()->palette().color(group, QPalette::WindowText), QColor(255, 0, 0));
  QCOMPARE(p.stepLabel()->frameShape(), QFrame::Box);
  QCOMPARE(p.stepLabel()->lineWidth(), 1);
  QVERIFY(p.stepLabel()->alignment().testFlag(Qt::AlignHCenter));
  QVERIFY(p.percentLabel()->alignment().testFlag(Qt::AlignHCenter));
  QVERIFY(!p.percentLabel()->autoFillBackground());
  QCOMPARE(p.percentLabel()->palette().color(QPalette::WindowText),
           QApplication::palette().color(QPalette::WindowText));
  QCOMPARE(GaugeWidget::barColor(), QColor(0, 0, 255));
}

void ProgressWindowTest::stepsUpdateTheControls() {
  ProgressWindow p(nullptr);
  for (int percent : {0, 35, 100}) {
    const QString text = QString::number(percent) + " %";
    p.ShowStep(percent, "Schritt", text);
    QCOMPARE(p.gauge()->value(), percent);
    QCOMPARE(p.stepLabel()->text(), QString("Schritt"));
    QCOMPARE(p.percentLabel()->text(), text);
    // Automatic size: the width follows the text; the left edge stays.
    QCOMPARE(p.percentLabel()->width(), p.percentLabel()->fontMetrics().horizontalAdvance(text));
    QCOMPARE(p.percentLabel()->x(), 128);
    QCOMPARE(p.percentLabel()->y(), 8);
  }
}

void ProgressWindowTest::gaugeDrawsABlueBarWithThePercentageOverIt() {
  ProgressWindow p(nullptr);
  p.show();
  QVERIFY(QTest::qWaitForWindowExposed(&p));
  const QColor face = p.gauge()->palette().color(QPalette::Button);
  p.ShowStep(50, "Halb", "50 %");
  QImage half = p.gauge()->grab().toImage();
  const int mid_y = half.height() / 2;
  QCOMPARE(half.pixelColor(half.width() / 4, mid_y), QColor(0, 0, 255));
  QCOMPARE(half.pixelColor(half.width() * 3 / 4, mid_y), face);

  p.ShowStep(100, "Voll", "100 %");
  const QImage full = p.gauge()->grab().toImage();
  // Under the percentage label, away from its glyphs, the bar shows through.
  const QRect label = p.percentLabel()->geometry();
  int blue = 0;
  for (int x = label.left(); x <= label.right(); ++x) blue += full.pixelColor(x, label.top()) == QColor(0, 0, 255);
  QVERIFY2(blue > label.width() / 2, qPrintable(QString::number(blue)));
  // And the glyphs are drawn in the standard text colour.
  int text = 0;
  for (int y = label.top(); y <= label.bottom(); ++y)
    for (int x = label.left(); x <= label.right(); ++x)
      text += full.pixelColor(x, y) == p.percentLabel()->palette().color(QPalette::WindowText);
  QVERIFY(text > 0);

  p.ShowStep(0, "Leer", "0 %");
  const QImage empty = p.gauge()->grab().toImage();
  QCOMPARE(empty.pixelColor(empty.width() / 10, mid_y), face);
}

void ProgressWindowTest::centredOverTheMainWindowAndNotClosable() {
  QTemporaryDir prog;
  ImportWindowWidget main_window("DB-Import");
  main_window.ShowCentred();
  QVERIFY(QTest::qWaitForWindowExposed(&main_window));
  main_window.ShowProgressWindow();
  ProgressWindow* p = main_window.progressWindow();
  QVERIFY(p != nullptr);
  QVERIFY(QTest::qWaitForWindowExposed(p));
  const QPoint delta = p->frameGeometry().center() - main_window.frameGeometry().center();
  QVERIFY2(delta.manhattanLength() <= 2, qPrintable(QString("%1,%2").arg(delta.x()).arg(delta.y())));
  QVERIFY(!p->close());
  QVERIFY(p->isVisible());
  // Modeless: the main window's code and events go on.
  QVERIFY(QApplication::activeModalWidget() == nullptr);
  main_window.ShowStep(42, "Zweiundvierzig", "42 %");
  QCOMPARE(p->stepLabel()->text(), QString("Zweiundvierzig"));
  main_window.CloseProgressWindow();
  QVERIFY(!p->isVisible());
}

QTEST_MAIN(ProgressWindowTest)
#include "progress_window_test.moc"
