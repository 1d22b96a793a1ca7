// The progress window "Zustandsanzeige": the step text, the gauge and the percentage drawn over
// the bar. Modeless, without control box; the user cannot close it. It has no logic: the run
// shell's progress calls set its controls.
#pragma once

#include <QLabel>
#include <QWidget>

#include "app/qt/gauge_widget.h"

namespace dbimport {

class ProgressWindow : public QWidget {
  Q_OBJECT

 public:
  // `owner`: the window it is centred over and kept above.
  explicit ProgressWindow(QWidget* owner);

  // The gauge's value, then Label1(0), then Label1(1), whose width follows its text.
  void ShowStep(int gauge, const QString& step_text, const QString& percent_text);
  // Shows the window centred over its owner.
  void ShowOverOwner();

  QLabel* stepLabel() const { return label0_; }
  GaugeWidget* gauge() const { return gauge_; }
  QLabel* percentLabel() const { return label1_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* owner_;
  QLabel* label0_;
  GaugeWidget* gauge_;
  QLabel* label1_;
};

}  // namespace dbimport
