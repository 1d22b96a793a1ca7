// The gauge of the progress window: a bar from the left, pure blue on the button-face colour, for
// a value from 0 to 100.
#pragma once

#include <QColor>
#include <QWidget>

namespace dbimport {

class GaugeWidget : public QWidget {
  Q_OBJECT

 public:
  explicit GaugeWidget(QWidget* parent = nullptr);

  int value() const { return value_; }
  // Values outside 0..100 are shown as the nearest end.
  void setValue(int value);
  static QColor barColor() { return QColor(0, 0, 255); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int value_ = 0;
};

}  // namespace dbimport
