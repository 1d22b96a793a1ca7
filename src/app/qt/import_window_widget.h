// The selection window (the main window "import" of the run; the class name says it is that
// window because "import" itself cannot name a C++ class). It shows what the core's handlers set
// and passes the user's choices to them, and it is the run shell of the window front-end: message
// boxes, the progress window, yielding, starting the main application and ending the program.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "run/import_window.h"
#include "run/run_shell.h"

namespace dbimport {

class ProgressWindow;

class ImportWindowWidget : public QWidget, public RunShell {
  Q_OBJECT

 public:
  // Answers a message box in place of the real modal box (tests); gets the title shown.
  using MessageHook =
      std::function<MessageAnswer(const std::string& text, MessageButtons buttons, const std::string& title)>;

  explicit ImportWindowWidget(std::string program_title);
  ~ImportWindowWidget() override;

  // The core state whose handlers the controls run; fills the drive list from its roots and
  // selects the drive of the current directory. Call once, before start-up.
  void Attach(ImportWindow* window);
  void SetMessageHook(MessageHook hook) { hook_ = std::move(hook); }
  // Shows the window in the centre of the screen with the focus on "&Import".
  void ShowCentred();
  // The status the program ends with once EndProgram was called.
  std::optional<int> endedStatus() const { return ended_; }

  QComboBox* drive1() const { return drive1_; }
  QListWidget* dir1() const { return dir1_; }
  QListWidget* file1() const { return file1_; }
  QLineEdit* text1() const { return text1_; }
  QPushButton* command1(int index) const { return command1_.at(static_cast<std::size_t>(index)); }
  ProgressWindow* progressWindow() const { return progress_; }

  // RunShell
  MessageAnswer ShowMessage(const std::string& text, MessageButtons buttons, const std::string& title) override;
  void ShowDirectory(const std::string& path) override;
  void ShowFileList(const std::vector<std::string>& names) override;
  void SetText1(const std::string& text) override;
  void SetWindowEnabled(bool enabled) override;
  void SetButtonEnabled(int index, bool enabled) override;
  void ShowProgressWindow() override;
  void ShowStep(int gauge, const std::string& step_text, const std::string& percent_text) override;
  void CloseProgressWindow() override;
  void YieldToWindowSystem() override;
  bool StartProgram(const std::string& program) override;
  void EndProgram(int status) override;

 protected:
  // Enter and keypad Enter on a focused button press it.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Runs a handler of the core. The program ended inside it: at the outermost handler the event
  // loop is told to exit; inside a nested one (reached while the run yields) the end is passed on
  // to the run, which unwinds at its next yield or message box.
  void RunHandler(const std::function<void()>& handler);
  // Unwinds the run when a nested handler ended the program.
  void UnwindIfEnded();

  std::string program_title_;
  ImportWindow* window_ = nullptr;
  MessageHook hook_;
  QComboBox* drive1_;
  QListWidget* dir1_;
  QListWidget* file1_;
  QLineEdit* text1_;
  std::array<QPushButton*, 2> command1_{};
  ProgressWindow* progress_ = nullptr;
  int depth_ = 0;
  std::optional<int> ended_;
};

}  // namespace dbimport
