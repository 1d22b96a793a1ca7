#include "app/qt/gauge_widget.h"

#include <qdrawutil.h>

#include <QPainter>
#include <QStyle>
#include <algorithm>

namespace dbimport {

GaugeWidget::GaugeWidget(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void GaugeWidget::setValue(int value) {
  value = std::clamp(value, 0, 100);
  if (value == value_) return;
  value_ = value;
  update();
}

void GaugeWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect all = rect();
  p.fillRect(all, palette().color(QPalette::Button));
  const QRect inner = all.adjusted(2, 2, -2, -2);
  const int filled = inner.width() * value_ / 100;
  if (filled > 0) p.fillRect(QRect(inner.left(), inner.top(), filled, inner.height()), barColor());
  qDrawShadePanel(&p, all, palette(), true, 2);
}

}  // namespace dbimport
