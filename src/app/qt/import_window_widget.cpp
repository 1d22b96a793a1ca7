#include "app/qt/import_window_widget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <filesystem>

#include "app/drives.h"
#include "app/launch.h"
#include "app/qt/app_icon.h"
#include "app/qt/progress_window.h"
#include "app/qt/twips.h"
#include "app/run_session.h"
#include "app/selection.h"

namespace dbimport {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Relative luminance and contrast ratio as WCAG 2 defines them (sRGB).
double Luminance(const QColor& c) {
  const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A grey that keeps the box looking disabled, where it stands at least 4.5:1 against the
// background; else black or white, whichever stands out more.
QColor ReadableOn(const QColor& background) {
  for (const QColor& grey : {QColor(0x59, 0x59, 0x59), QColor(0xc8, 0xc8, 0xc8)})
    if (Contrast(grey, background) >= 4.5) return grey;
  return Contrast(Qt::black, background) >= Contrast(Qt::white, background) ? QColor(Qt::black) : QColor(Qt::white);
}

// Message texts break lines with CR LF; the box wants LF.
QString BoxText(const std::string& text) {
  QString t = Q(text);
  t.replace("\r\n", "\n");
  return t;
}

constexpr int kPathRole = Qt::UserRole;

}  // namespace

ImportWindowWidget::ImportWindowWidget(std::string program_title)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      program_title_(std::move(program_title)) {
  setObjectName("import");
  setWindowTitle("DB-Import");
  setWindowIcon(ApplicationIcon());
  setFixedSize(Px(4035), Px(3960));
  QPalette red = palette();
  red.setColor(QPalette::Window, QColor(255, 0, 0));
  setPalette(red);
  setAutoFillBackground(true);
  // The old dialog font; on this platform its metric-compatible stand-in.
  QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "Arial", "DejaVu Sans"});
  QFont font("MS Sans Serif");
  font.setPointSizeF(8.25);
  setFont(font);

  drive1_ = new QComboBox(this);
  drive1_->setObjectName("Drive1");
  drive1_->setGeometry(TwipRect(240, 240, 3495, 315));

  dir1_ = new QListWidget(this);
  dir1_->setObjectName("Dir1");
  dir1_->setGeometry(TwipRect(240, 600, 3495, 1440));
  dir1_->setSelectionMode(QAbstractItemView::SingleSelection);

  file1_ = new QListWidget(this);
  file1_->setObjectName("File1");
  file1_->setGeometry(TwipRect(240, 2160, 3495, 675));
  file1_->setSelectionMode(QAbstractItemView::SingleSelection);

  text1_ = new QLineEdit(this);
  text1_->setObjectName("Text1");
  text1_->setGeometry(TwipRect(240, 2880, 3495, 285));
  text1_->setEnabled(false);
  // Disabled, yet readable: the style's grey on grey is about 1.4:1; the text gets a colour
  // that stands at least 4.5:1 against the box's disabled background.
  QPalette text1_palette = text1_->palette();
  text1_palette.setColor(QPalette::Disabled, QPalette::Text,
                         ReadableOn(text1_palette.color(QPalette::Disabled, QPalette::Base)));
  text1_->setPalette(text1_palette);

  command1_[1] = new QPushButton("&Abbruch", this);
  command1_[1]->setObjectName("Command1_1");
  command1_[1]->setGeometry(TwipRect(240, 3240, 1695, 495));
  command1_[0] = new QPushButton("&Import", this);
  command1_[0]->setObjectName("Command1_0");
  command1_[0]->setGeometry(TwipRect(2160, 3240, 1575, 495));
  for (QPushButton* b : command1_) {
    b->setAutoDefault(false);
    b->setDefault(false);
    // Enter presses the focused button, as on the old platform (and as Space does).
    b->installEventFilter(this);
  }

  // Tab order: Command1(0), Dir1, File1, Drive1, Text1, Command1(1).
  QWidget::setTabOrder(command1_[0], dir1_);
  QWidget::setTabOrder(dir1_, file1_);
  QWidget::setTabOrder(file1_, drive1_);
  QWidget::setTabOrder(drive1_, text1_);
  QWidget::setTabOrder(text1_, command1_[1]);

  for (int index : {0, 1}) {
    connect(command1_[static_cast<std::size_t>(index)], &QPushButton::clicked, this, [this, index] {
      RunHandler([this, index] { Command1_Click(*window_, static_cast<std::int16_t>(index)); });
    });
  }
  connect(drive1_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index < 0) return;
    const std::string drive = drive1_->itemData(index, kPathRole).toString().toStdString();
    RunHandler([this, drive] { Drive1_Change(*window_, drive); });
  });
  connect(dir1_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    const std::string path = item->data(kPathRole).toString().toStdString();
    if (path == window_->dir1_path) return;  // opening the directory shown changes nothing
    RunHandler([this, path] { SetDir1Path(*window_, path); });
  });
}

ImportWindowWidget::~ImportWindowWidget() { delete progress_; }

void ImportWindowWidget::Attach(ImportWindow* window) {
  window_ = window;
  const QSignalBlocker quiet(drive1_);
  drive1_->clear();
  for (const std::string& root : window->drive1_roots) drive1_->addItem(Q(root), Q(root));
  // The drive list shows the drive of the current directory, which is that drive's directory.
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  if (!ec && !cwd.empty()) {
    const std::string drive = DriveOf(cwd, window->drive1_roots);
    window->drive1_drive = drive;
    window->drive_dirs[drive] = cwd;
    drive1_->setCurrentIndex(drive1_->findData(Q(drive), kPathRole));
  }
}

void ImportWindowWidget::ShowCentred() {
  command1_[0]->setFocus(Qt::OtherFocusReason);
  // Placed once before showing and once after, when the frame the window system adds is known.
  for (int pass = 0; pass < 2; ++pass) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
    if (pass == 0) show();
  }
  activateWindow();
  raise();
}

MessageAnswer ImportWindowWidget::ShowMessage(const std::string& text, MessageButtons buttons,
                                              const std::string& title) {
  const std::string shown_title = title.empty() ? program_title_ : title;
  MessageAnswer answer;
  if (hook_) {
    answer = hook_(text, buttons, shown_title);
  } else {
    QMessageBox box(QMessageBox::NoIcon, Q(shown_title), BoxText(text), QMessageBox::NoButton,
                    isVisible() ? this : nullptr);
    if (buttons == MessageButtons::kOk) {
      box.addButton("OK", QMessageBox::AcceptRole);
      box.exec();
      answer = MessageAnswer::kOk;
    } else {
      QPushButton* yes = box.addButton("&Ja", QMessageBox::YesRole);
      box.addButton("&Nein", QMessageBox::NoRole);
      box.setDefaultButton(yes);
      box.exec();
      answer = box.clickedButton() == yes ? MessageAnswer::kYes : MessageAnswer::kNo;
    }
  }
  UnwindIfEnded();
  return answer;
}

void ImportWindowWidget::ShowDirectory(const std::string& path) {
  dir1_->clear();
  QListWidgetItem* current = nullptr;
  const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
  for (const DirectoryEntry& e : DirectoryListEntries(path)) {
    auto* item =
        new QListWidgetItem(e.open ? open : closed, QString(static_cast<qsizetype>(e.depth) * 2, ' ') + Q(e.label));
    item->setData(kPathRole, Q(e.path));
    dir1_->addItem(item);
    if (e.open) current = item;
  }
  if (current != nullptr) dir1_->setCurrentItem(current);
}

void ImportWindowWidget::ShowFileList(const std::vector<std::string>& names) {
  file1_->clear();
  for (const std::string& n : names) file1_->addItem(Q(n));
}

void ImportWindowWidget::SetText1(const std::string& text) { text1_->setText(Q(text)); }

void ImportWindowWidget::SetWindowEnabled(bool enabled) { setEnabled(enabled); }

void ImportWindowWidget::SetButtonEnabled(int index, bool enabled) {
  command1_.at(static_cast<std::size_t>(index))->setEnabled(enabled);
}

void ImportWindowWidget::ShowProgressWindow() {
  if (progress_ == nullptr) progress_ = new ProgressWindow(this);
  progress_->ShowOverOwner();
}

void ImportWindowWidget::ShowStep(int gauge, const std::string& step_text, const std::string& percent_text) {
  if (progress_ == nullptr) progress_ = new ProgressWindow(this);
  progress_->ShowStep(gauge, Q(step_text), Q(percent_text));
}

void ImportWindowWidget::CloseProgressWindow() {
  if (progress_ != nullptr) progress_->hide();
}

void ImportWindowWidget::YieldToWindowSystem() {
  QCoreApplication::processEvents();
  UnwindIfEnded();
}

bool ImportWindowWidget::StartProgram(const std::string& program) { return StartDetached(program); }

void ImportWindowWidget::EndProgram(int status) {
  if (!ended_) ended_ = status;
}

bool ImportWindowWidget::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* button = qobject_cast<QPushButton*>(watched);
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (button != nullptr && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
      // A held key repeats; one press is one click.
      if (!key->isAutoRepeat() && button->isEnabled()) button->click();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ImportWindowWidget::closeEvent(QCloseEvent* event) {
  // The program decides when it ends; the close box asks it to, except while the window is
  // disabled (during a run), when the old window system did not pass the close box (or Alt+F4)
  // on at all: a run is ended only in order, by the run itself.
  event->ignore();
  if (window_ == nullptr || ended_ || !isEnabled()) return;
  RunHandler([this] { dbimport::EndProgram(*window_, kExitRefused); });
}

void ImportWindowWidget::RunHandler(const std::function<void()>& handler) {
  if (window_ == nullptr || ended_) return;
  ++depth_;
  if (const auto status = RunToProgramEnd(*window_, handler); status && !ended_) ended_ = *status;
  --depth_;
  if (ended_ && depth_ == 0) {
    if (progress_ != nullptr) progress_->hide();
    hide();
    QCoreApplication::exit(*ended_);
  }
}

void ImportWindowWidget::UnwindIfEnded() {
  // Only a run inside a handler can be unwound; outside one the event loop is ending already.
  if (ended_ && depth_ > 0) {
    throw ProgramEnded{*ended_};
  }
}

}  // namespace dbimport
