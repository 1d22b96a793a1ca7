// The selection window against its layout: size, every control's place, colours, captions and
// access keys, tab order and focus, the lists, placement; and the window's own behaviour around a
// run: both buttons (and during the checks the window) disabled, usable again after a refusal.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/qt/import_window_widget.h"
#include "app/qt/progress_window.h"
#include "app/selection.h"
#include "app/startup.h"
#include "engine/engine.h"

using namespace dbimport;

namespace {

// One message box, as the hook in Harness saw it. The three flags are read while the box is up, so
// a test can check them after the click has returned and the window has gone back to its usual
// state. import_enabled is command1(0) and cancel_enabled is command1(1); the hook fills the
// fields by position, so their order here must match its braces.
struct Box {
  std::string text;
  std::string title;
  bool window_enabled;
  bool import_enabled;
  bool cancel_enabled;
};

// The window with its core state, started up on `program_dir`; boxes are answered by a hook that
// records them together with the enabled states at the moment they are shown.
struct Harness {
  // The order matters: the widget is the shell the ImportWindow is built on, so it comes first,
  // and it can be attached only once the window exists. program_dir is set before env is handed
  // over, and the drive roots before Attach. Nothing is loaded yet; that is left to Start, so a
  // test can look at the window in its unloaded state.
  explicit Harness(const QString& program_dir, std::vector<std::string> roots = {"/"}) {
    widget = std::make_unique<ImportWindowWidget>("DB-Import");
    env.program_dir = program_dir.toStdString();
    window = std::make_unique<ImportWindow>(*widget, env);
    window->drive1_roots = std::move(roots);
    widget->Attach(window.get());
    // The hook answers at once, so no modal box stops the test. It holds `this`, which means a
    // Harness has to stay where it was built and must not be moved.
    widget->SetMessageHook([this](const std::string& text, MessageButtons, const std::string& title) {
      boxes.push_back(
          {text, title, widget->isEnabled(), widget->command1(0)->isEnabled(), widget->command1(1)->isEnabled()});
      return MessageAnswer::kOk;
    });
  }
  // Runs the start-up with the switch "/ID" and then, if a source is given, moves the directory
  // list there, as a user would. Without a source the list stays on the program directory.
  // Start-up can put up a box of its own, so tests that count boxes clear them after this call.
  void Start(const QString& source = {}) {
    Form_Load(*window, "/ID");
    if (!source.isEmpty()) SetDir1Path(*window, source.toStdString());
  }
  // The row order is kept, so comparing the result also checks the sorting. Blanks around a label,
  // such as an indent, are dropped.
  QStringList Items(QListWidget* list) const {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text().trimmed();
    return out;
  }

  Environment env;
  // The widget is declared before the window because members are destroyed in reverse order: the
  // window, which refers to the widget as its shell, has to go first.
  std::unique_ptr<ImportWindowWidget> widget;
  std::unique_ptr<ImportWindow> window;
  std::vector<Box> boxes;
};

// Makes a file that matters only by its name. One byte is no database, so the tests that press
// "&Import" with a source create a real one through the engine instead.
void Touch(const QString& path) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write("x");
}

}  // namespace

// Qt Test runs the private slots in the order declared and calls a slot ending in _data first, to
// fill the table for its namesake. Each test builds its own temporary directories and Harness, so
// no window state passes from one to the next.
class SelectionWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void windowMatchesTheLayout();
  void controlGeometry_data();
  void controlGeometry();
  void captionsAndAccessKeys();
  void tabOrderAndInitialFocus();
  void textBoxIsDisabledAndShowsTheSource();
  void enterPressesTheFocusedButton_data();
  void enterPressesTheFocusedButton();
  void disabledTextBoxIsReadable();
  void fileListPatternAndHiddenFiles();
  void directoryListOpensSubdirectories();
  void driveListReturnsToTheLastDirectory();
  void centredOnTheScreen();
  void buttonsDisabledDuringARefusedRun();
  void windowDisabledWhileTheChecksRun();
  void closeBoxEndsTheProgram();
  void closeBoxDuringARunDoesNothing();
};

void SelectionWindowTest::windowMatchesTheLayout() {
  QTemporaryDir prog;
  Harness h(prog.path());
  ImportWindowWidget& w = *h.widget;
  QCOMPARE(w.windowTitle(), QString("DB-Import"));
  QCOMPARE(w.size(), QSize(269, 264));  // 4035 x 3960 twips
  // Equal minimum and maximum sizes are what keep the user from resizing the window.
  QCOMPARE(w.minimumSize(), w.maximumSize());
  QCOMPARE(w.palette().color(QPalette::Window), QColor(255, 0, 0));
  QVERIFY(w.autoFillBackground());
  const Qt::WindowFlags flags = w.windowFlags();
  QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
  // With this hint Qt takes the title bar buttons from the flags as given instead of adding its
  // default set, so the missing minimize and maximize hints below count.
  QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
  QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));

  // The icon: both images, 16 colours at most.
  const QList<QSize> sizes = w.windowIcon().availableSizes();
  QVERIFY(sizes.contains(QSize(32, 32)));
  QVERIFY(sizes.contains(QSize(16, 16)));
  // QIcon does not scale an image up, so the size check fails if the 32 pixel image is missing.
  // Fully transparent pixels are left out of the colour count, and the lower bound of 4 rejects an
  // image that is blank or nearly flat.
  for (int side : {16, 32}) {
    const QImage image = w.windowIcon().pixmap(side, side).toImage();
    QCOMPARE(image.size(), QSize(side, side));
    QSet<QRgb> colours;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x)
        if (qAlpha(image.pixel(x, y)) != 0) colours.insert(image.pixel(x, y));
    QVERIFY2(colours.size() <= 16, qPrintable(QString::number(colours.size())));
    QVERIFY(colours.size() >= 4);
  }
}

// The row label is the control's name in the layout, while the "name" column is the object name
// that findChild looks up, so index 1 of Command1 becomes "Command1_1". The right edges line up:
// 16 + 233 = 249 for the wide controls and 144 + 105 = 249 for Command1(0).
void SelectionWindowTest::controlGeometry_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("rect");
  // Twips / 15: left, top, width, height.
  QTest::newRow("Drive1") << "Drive1" << QRect(16, 16, 233, 21);
  QTest::newRow("Dir1") << "Dir1" << QRect(16, 40, 233, 96);
  QTest::newRow("File1") << "File1" << QRect(16, 144, 233, 45);
  QTest::newRow("Text1") << "Text1" << QRect(16, 192, 233, 19);
  QTest::newRow("Command1(1)") << "Command1_1" << QRect(16, 216, 113, 33);
  QTest::newRow("Command1(0)") << "Command1_0" << QRect(144, 216, 105, 33);
}

void SelectionWindowTest::controlGeometry() {
  QFETCH(QString, name);
  QFETCH(QRect, rect);
  QTemporaryDir prog;
  Harness h(prog.path());
  h.widget->show();
  auto* control = h.widget->findChild<QWidget*>(name);
  QVERIFY(control != nullptr);
  // geometry() is relative to the parent, so the rectangles can be compared only while each
  // control is a direct child of the window.
  QCOMPARE(control->parentWidget(), h.widget.get());
  QCOMPARE(control->geometry(), rect);
}

void SelectionWindowTest::captionsAndAccessKeys() {
  QTemporaryDir prog;
  Harness h(prog.path());
  h.Start(prog.path());  // no source here
  ImportWindowWidget& w = *h.widget;
  QCOMPARE(w.command1(0)->text(), QString("&Import"));
  QCOMPARE(w.command1(1)->text(), QString("&Abbruch"));
  for (int i : {0, 1}) {
    QVERIFY(!w.command1(i)->autoDefault());
    QVERIFY(!w.command1(i)->isDefault());
  }
  w.ShowCentred();
  QVERIFY(QTest::qWaitForWindowActive(&w));

  // The access keys the captions mark.
  QCOMPARE(w.command1(0)->shortcut(), QKeySequence(Qt::ALT | Qt::Key_I));
  // QPushButton makes its shortcut from the letter after the ampersand, so changing a caption
  // changes the key. The two letters must differ, because Qt does not click a button on an
  // ambiguous shortcut.
  QCOMPARE(w.command1(1)->shortcut(), QKeySequence(Qt::ALT | Qt::Key_A));

  // Space presses the focused button, which runs the import; it refuses here.
  h.boxes.clear();
  QCOMPARE(QApplication::focusWidget(), w.command1(0));
  // The key is handled before keyClick returns, including the run, its box and the refusal, so the
  // results can be read straight away.
  QTest::keyClick(w.command1(0), Qt::Key_Space);
  QCOMPARE(h.boxes.size(), std::size_t{1});
  QCOMPARE(QString::fromStdString(h.boxes[0].text), QString("Sie haben keine Datenbank ausgewählt!"));
  QCOMPARE(QString::fromStdString(h.boxes[0].title), QString("DB-Import"));
  // endedStatus() is empty as long as the program has not ended. A refusal has to leave it empty,
  // so that the user can choose another directory and try again.
  QVERIFY(!w.endedStatus());
  // "&Abbruch" ends the program at once.
  QTest::mouseClick(w.command1(1), Qt::LeftButton);
  QCOMPARE(w.endedStatus(), std::optional<int>(kExitRefused));
}

void SelectionWindowTest::tabOrderAndInitialFocus() {
  QTemporaryDir prog;
  QDir(prog.path()).mkdir("sub");
  Touch(prog.path() + "/raruvo.dat");
  Harness h(prog.path());
  h.Start();
  ImportWindowWidget& w = *h.widget;
  w.ShowCentred();
  QVERIFY(QTest::qWaitForWindowActive(&w));
  QCOMPARE(QApplication::focusWidget(), w.command1(0));

  // The chain holds all six in the order of the layout's tab indexes.
  const QList<QWidget*> ours = {w.command1(0), w.dir1(), w.file1(), w.drive1(), w.text1(), w.command1(1)};
  QList<QWidget*> chain;
  // The focus chain may also hold inner widgets of the lists and the combo box, so only the six
  // controls are collected. p moves on in the body; the loop stops when all six are found or after
  // one full lap, so a missing control gives a short list and not an endless loop. Text1 appears
  // although it is disabled, since nextInFocusChain() does not skip disabled widgets.
  for (QWidget* p = w.command1(0); chain.size() < ours.size();) {
    if (ours.contains(p) && !chain.contains(p)) chain << p;
    p = p->nextInFocusChain();
    if (p == w.command1(0)) break;
  }
  QCOMPARE(chain, ours);

  // Tab moves through them; the disabled text box is passed over.
  const QList<QWidget*> tabbing = {w.dir1(), w.file1(), w.drive1(), w.command1(1), w.command1(0)};
  // Focus starts on command1(0), so five presses make a full lap and end there again. Each key
  // goes to the widget that has the focus at that moment.
  for (QWidget* expected : tabbing) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), expected);
  }
}

void SelectionWindowTest::textBoxIsDisabledAndShowsTheSource() {
  QTemporaryDir prog;
  QTemporaryDir source;
  Touch(source.path() + "/RARUVO.DAT");
  Harness h(prog.path());
  QVERIFY(!h.widget->text1()->isEnabled());
  QCOMPARE(h.widget->text1()->text(), QString());
  h.Start(source.path());
  // Text1 shows the name the program looks for, not the spelling on disk: the file is RARUVO.DAT,
  // the text is "raruvo.dat".
  QCOMPARE(h.widget->text1()->text(), QString("raruvo.dat"));
  QVERIFY(!h.widget->text1()->isEnabled());
  // Moving to a directory without the source has to empty the text again, otherwise it would still
  // name a file from the directory before.
  SetDir1Path(*h.window, prog.path().toStdString());
  QCOMPARE(h.widget->text1()->text(), QString());
}

void SelectionWindowTest::enterPressesTheFocusedButton_data() {
  // Keys and modifiers travel as plain ints and are cast back in the test; "button" is the index
  // into command1. Keypad Enter has its own key code and carries KeypadModifier, so it needs rows
  // apart from Return.
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<int>("button");
  QTest::newRow("Return on Import") << int(Qt::Key_Return) << int(Qt::NoModifier) << 0;
  QTest::newRow("keypad Enter on Import") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 0;
  QTest::newRow("Space on Import") << int(Qt::Key_Space) << int(Qt::NoModifier) << 0;
  QTest::newRow("Return on Abbruch") << int(Qt::Key_Return) << int(Qt::NoModifier) << 1;
  QTest::newRow("keypad Enter on Abbruch") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 1;
}

// Enter and keypad Enter press the focused button as Space does; neither button is the default,
// so it is always the focused one that is pressed.
void SelectionWindowTest::enterPressesTheFocusedButton() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(int, button);
  QTemporaryDir prog;
  Harness h(prog.path());
  h.Start(prog.path());  // no source here: "&Import" refuses with its box
  ImportWindowWidget& w = *h.widget;
  w.ShowCentred();
  QVERIFY(QTest::qWaitForWindowActive(&w));
  for (int i : {0, 1}) QVERIFY(!w.command1(i)->isDefault() && !w.command1(i)->autoDefault());
  w.command1(button)->setFocus(Qt::TabFocusReason);
  QCOMPARE(QApplication::focusWidget(), w.command1(button));
  QSignalSpy pressed(w.command1(button), &QPushButton::clicked);
  // With indexes 0 and 1, 1 - button is the other button. Its spy would catch a key that went to a
  // default button instead of the focused one.
  QSignalSpy other(w.command1(1 - button), &QPushButton::clicked);
  h.boxes.clear();
  QTest::keyClick(w.command1(button), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  QCOMPARE(pressed.count(), 1);
  QCOMPARE(other.count(), 0);
  if (button == 0) {
    QCOMPARE(h.boxes.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(h.boxes[0].text), QString("Sie haben keine Datenbank ausgewählt!"));
    QVERIFY(!w.endedStatus());
  } else {
    QCOMPARE(w.endedStatus(), std::optional<int>(kExitRefused));
  }
}

namespace {

// The relative luminance of an sRGB colour: each channel, from 0 to 1, is made linear and then
// weighted by how bright the eye sees it. Black gives 0 and white gives 0.2126 + 0.7152 + 0.0722 =
// 1.
double Luminance(const QColor& c) {
  const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The brighter colour goes on top, so the arguments may come in either order and the ratio is at
// least 1. The added 0.05 keeps black from dividing by zero: white on black is 1.05 / 0.05 = 21,
// and two equal colours give 1.
double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// The disabled Text1 stays disabled, and its text stands at least 4.5:1 against its background:
// by the palette it is drawn with, and in the picture of the box as drawn.
void SelectionWindowTest::disabledTextBoxIsReadable() {
  QTemporaryDir prog;
  QTemporaryDir source;
  Touch(source.path() + "/raruvo.dat");
  Harness h(prog.path());
  h.Start(source.path());
  ImportWindowWidget& w = *h.widget;
  w.ShowCentred();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  QLineEdit* text1 = w.text1();
  QVERIFY(!text1->isEnabled());
  QCOMPARE(text1->text(), QString("raruvo.dat"));
  const QPalette& p = text1->palette();
  const double by_palette =
      Contrast(p.color(QPalette::Disabled, QPalette::Text), p.color(QPalette::Disabled, QPalette::Base));
  QVERIFY2(by_palette >= 4.5, qPrintable(QString("palette contrast %1:1").arg(by_palette)));

  // The drawn box: its background right of the text, its text's darkest (or, on a dark
  // background, lightest) pixel.
  const QImage image = text1->grab().toImage();
  // The text is short and starts at the left, so a pixel near the right edge at half height shows
  // plain background. For the 233 by 19 box drawn at scale 1 that is x = 227, y = 9.
  const QColor background = image.pixelColor(image.width() - 6, image.height() / 2);
  double best = 1;
  // Starts from 1, the lowest possible ratio, and keeps the strongest contrast found. The
  // strongest counts because smoothed glyph edges blend into the background and would pull an
  // average down. Two pixels are left out at the top, bottom and left so that the frame is not
  // taken for text.
  for (int y = 2; y < image.height() - 2; ++y)
    for (int x = 2; x < image.width() / 2; ++x) best = std::max(best, Contrast(image.pixelColor(x, y), background));
  QVERIFY2(best >= 4.5, qPrintable(QString("drawn contrast %1:1").arg(best)));
}

void SelectionWindowTest::fileListPatternAndHiddenFiles() {
  QTemporaryDir prog;
  QTemporaryDir source;
  // Each name tries one rule: a leading dot hides a file, "a.DAT" matches in spite of its case,
  // "notiz.txt" has another ending, and "raruvo.dat.bak" shows that the pattern must reach the end
  // of the name. The directory "ordner.dat" fits the pattern but is no file.
  for (const char* name : {"raruvo.dat", ".versteckt.dat", "a.DAT", "notiz.txt", "raruvo.dat.bak"})
    Touch(source.path() + "/" + name);
  QDir(source.path()).mkdir("ordner.dat");
  Harness h(prog.path());
  h.Start(source.path());
  QCOMPARE(h.Items(h.widget->file1()), QStringList({"a.DAT", "raruvo.dat"}));
  QCOMPARE(h.widget->text1()->text(), QString("raruvo.dat"));

  QFile::rename(source.path() + "/raruvo.dat", source.path() + "/.raruvo.dat");
  // The path is the same as before, yet setting it has to read the directory again; otherwise the
  // renamed file would stay listed and Text1 would stay filled.
  SetDir1Path(*h.window, source.path().toStdString());
  QCOMPARE(h.Items(h.widget->file1()), QStringList({"a.DAT"}));
  QCOMPARE(h.widget->text1()->text(), QString());
}

void SelectionWindowTest::directoryListOpensSubdirectories() {
  QTemporaryDir prog;
  QDir(prog.path()).mkpath("alt/daten");
  QDir(prog.path()).mkdir(".hidden");
  Touch(prog.path() + "/alt/daten/raruvo.dat");
  Harness h(prog.path());
  h.Start();
  QListWidget* dir1 = h.widget->dir1();
  h.widget->ShowCentred();
  QVERIFY(QTest::qWaitForWindowExposed(h.widget.get()));
  QVERIFY(!h.Items(dir1).contains(".hidden"));
  const QString prog_name = QDir(prog.path()).dirName();
  QCOMPARE(dir1->currentItem()->text().trimmed(), prog_name);

  // Opens a row by its label and checks on the way that the first click leaves dir1_path alone.
  // The match is on the end of the text, so an indent before the label does not matter.
  auto open = [&](const QString& label) {
    const QString before = QString::fromStdString(h.window->dir1_path);
    const QList<QListWidgetItem*> found = dir1->findItems(label, Qt::MatchEndsWith);
    QVERIFY2(!found.isEmpty(), qPrintable(label));
    // visualItemRect gives viewport coordinates, so a row outside the visible part has to be
    // scrolled in before its centre can be clicked. For the same reason the clicks go to the
    // viewport and not to the list itself.
    dir1->scrollToItem(found.first());
    const QPoint at = dir1->visualItemRect(found.first()).center();
    // A single click only selects; the double click opens.
    QTest::mouseClick(dir1->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(QString::fromStdString(h.window->dir1_path), before);
    QTest::mouseDClick(dir1->viewport(), Qt::LeftButton, {}, at);
  };
  open("alt");
  QCOMPARE(QString::fromStdString(h.window->dir1_path), prog.path() + "/alt");
  open("daten");
  QCOMPARE(QString::fromStdString(h.window->dir1_path), prog.path() + "/alt/daten");
  QCOMPARE(h.Items(h.widget->file1()), QStringList({"raruvo.dat"}));
  QCOMPARE(h.widget->text1()->text(), QString("raruvo.dat"));
  QCOMPARE(QString::fromStdString(h.window->ctx.QuellVerz), prog.path() + "/alt/daten/");
  // Back up through the chain.
  open(prog_name);
  // The list holds the whole chain from the root to the open directory, so one double click on an
  // ancestor goes up two levels at once, from alt/daten to the program directory.
  QCOMPARE(QString::fromStdString(h.window->dir1_path), prog.path());
  QCOMPARE(h.widget->text1()->text(), QString());
}

void SelectionWindowTest::driveListReturnsToTheLastDirectory() {
  QTemporaryDir prog;
  QTemporaryDir drive;
  QDir(drive.path()).mkdir("daten");
  Touch(drive.path() + "/daten/raruvo.dat");
  Harness h(prog.path(), {"/", drive.path().toStdString()});
  h.Start();
  QComboBox* drive1 = h.widget->drive1();
  QCOMPARE(drive1->count(), 2);
  QCOMPARE(drive1->itemText(1), drive.path());
  // The current directory lies on "/" (the temporary directory is no drive of its own here).
  QCOMPARE(drive1->currentIndex(), 0);

  drive1->setCurrentIndex(1);
  QCOMPARE(QString::fromStdString(h.window->dir1_path), drive.path());
  // This makes daten the directory last shown on the second drive. Choosing that drive for the
  // first time above opened its root; choosing it again below must come back to daten.
  SetDir1Path(*h.window, (drive.path() + "/daten").toStdString());
  QCOMPARE(h.widget->text1()->text(), QString("raruvo.dat"));
  drive1->setCurrentIndex(0);
  QCOMPARE(QString::fromStdString(h.window->dir1_path), prog.path());  // last shown on "/"
  drive1->setCurrentIndex(1);
  QCOMPARE(QString::fromStdString(h.window->dir1_path), drive.path() + "/daten");
  QCOMPARE(h.widget->text1()->text(), QString("raruvo.dat"));
}

void SelectionWindowTest::centredOnTheScreen() {
  QTemporaryDir prog;
  Harness h(prog.path());
  h.Start();
  h.widget->ShowCentred();
  QVERIFY(QTest::qWaitForWindowExposed(h.widget.get()));
  const QPoint screen = QGuiApplication::primaryScreen()->availableGeometry().center();
  // The frame is measured, title bar and borders included. The tolerance of 2 leaves one pixel on
  // each axis for the rounding of centres.
  const QPoint mine = h.widget->frameGeometry().center();
  QVERIFY2((screen - mine).manhattanLength() <= 2,
           qPrintable(QString("%1,%2 vs %3,%4").arg(mine.x()).arg(mine.y()).arg(screen.x()).arg(screen.y())));
}

void SelectionWindowTest::buttonsDisabledDuringARefusedRun() {
  QTemporaryDir prog;
  Harness h(prog.path());
  h.Start(prog.path());
  h.widget->ShowCentred();
  h.boxes.clear();
  QTest::mouseClick(h.widget->command1(0), Qt::LeftButton);
  QCOMPARE(h.boxes.size(), std::size_t{1});
  const Box& b = h.boxes[0];
  QCOMPARE(QString::fromStdString(b.text), QString("Sie haben keine Datenbank ausgewählt!"));
  // The buttons are already off when the box appears, so a second click cannot start another run
  // or end the program while the first is still waiting for its answer.
  QVERIFY(!b.import_enabled);
  QVERIFY(!b.cancel_enabled);
  QVERIFY(b.window_enabled);  // nothing selected: the window was never disabled
  QVERIFY(h.widget->isEnabled());
  QVERIFY(h.widget->command1(0)->isEnabled());
  QVERIFY(h.widget->command1(1)->isEnabled());
  QVERIFY(!h.widget->endedStatus());
}

void SelectionWindowTest::windowDisabledWhileTheChecksRun() {
  // A source database and an existing target: the run disables the window for its checks and
  // refuses with "Die Datenbank ist schon vorhanden".
  QTemporaryDir prog;
  QTemporaryDir source;
  QDir(prog.path()).mkdir("db");
  Workspace ws = DBEngine::Instance().Workspaces().Item(0);
  // Both databases are closed at once, so that the run finds finished files which nobody else
  // holds open.
  ws.CreateDatabase((source.path() + "/RARUVO.DAT").toStdString(), kLangGeneral).Close();
  ws.CreateDatabase((prog.path() + "/db/einbau.dat").toStdString(), kLangGeneral).Close();
  // The source's bytes from before the run, compared at the end to show that a refused run leaves
  // it untouched. If the file cannot be read here the array is empty, and the comparison then
  // fails.
  const QByteArray before = [&] {
    QFile f(source.path() + "/RARUVO.DAT");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  Harness h(prog.path());
  h.Start(source.path());
  QCOMPARE(h.widget->text1()->text(), QString("raruvo.dat"));
  h.widget->ShowCentred();
  h.boxes.clear();
  QTest::mouseClick(h.widget->command1(0), Qt::LeftButton);
  QCOMPARE(h.boxes.size(), std::size_t{1});
  const Box& b = h.boxes[0];
  QCOMPARE(QString::fromStdString(b.text), QString("Die Datenbank ist schon vorhanden"));
  QVERIFY(!b.window_enabled);
  QVERIFY(!b.import_enabled);
  QVERIFY(!b.cancel_enabled);
  QVERIFY(h.widget->isEnabled());
  QVERIFY(h.widget->command1(0)->isEnabled());
  QVERIFY(h.widget->command1(1)->isEnabled());
  // The progress window may never have been made, or may exist but be hidden; either is right for
  // a run that stopped at its checks.
  QVERIFY(h.widget->progressWindow() == nullptr || !h.widget->progressWindow()->isVisible());
  QFile f(source.path() + "/RARUVO.DAT");
  QVERIFY(f.open(QIODevice::ReadOnly));
  QCOMPARE(f.readAll(), before);
}

void SelectionWindowTest::closeBoxEndsTheProgram() {
  QTemporaryDir prog;
  Harness h(prog.path());
  h.Start();
  h.widget->ShowCentred();
  QVERIFY(QTest::qWaitForWindowExposed(h.widget.get()));
  h.widget->close();
  // The close box counts as giving up: it ends with the same status as "&Abbruch".
  QCOMPARE(h.widget->endedStatus(), std::optional<int>(kExitRefused));
  QVERIFY(!h.widget->isVisible());
}

void SelectionWindowTest::closeBoxDuringARunDoesNothing() {
  // The run gets past its checks (a database that opens, no target yet) and shows its progress;
  // the close box, clicked while the disabled window yields, does nothing: the run goes on to its
  // end (a failed one: the source has no tables) and ends the program with that status.
  QTemporaryDir prog;
  QTemporaryDir source;
  DBEngine::Instance()
      .Workspaces()
      .Item(0)
      .CreateDatabase((source.path() + "/raruvo.dat").toStdString(), kLangGeneral)
      .Close();
  Harness h(prog.path());
  // Keeps the run's settings file inside the temporary directory. It is set on the window's own
  // env, since the window has already been built.
  h.window->env.settings_file = (prog.path() + "/settings.reg").toStdString();
  h.Start(source.path());
  h.widget->ShowCentred();
  QVERIFY(QTest::qWaitForWindowExposed(h.widget.get()));
  h.boxes.clear();
  bool closed_during_run = false;
  // A zero timer fires the next time events are processed. It is queued before the click, so that
  // happens inside the run, when the window yields. closed_during_run records that the window was
  // disabled at that moment, which shows the close really came in the middle of the run.
  QTimer::singleShot(0, h.widget.get(), [&] {
    closed_during_run = !h.widget->isEnabled();
    h.widget->close();
    QVERIFY(!h.widget->endedStatus());
  });
  QTest::mouseClick(h.widget->command1(0), Qt::LeftButton);
  QVERIFY(closed_during_run);
  QCOMPARE(h.widget->endedStatus(), std::optional<int>(kExitFailure));
  bool result_shown = false;
  // find(...) == 0 asks for a box that begins with this text; whatever follows it is left open.
  for (const Box& b : h.boxes) result_shown = result_shown || b.text.find("Fehler beim Datenimport!") == 0;
  QVERIFY(result_shown);
  // The target is there although the import failed, so the run did get beyond its checks and had
  // begun its work.
  QVERIFY(QFile::exists(prog.path() + "/db/einbau.dat"));
}

QTEST_MAIN(SelectionWindowTest)
#include "selection_window_test.moc"
