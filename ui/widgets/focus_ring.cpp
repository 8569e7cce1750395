#include "ui/widgets/focus_ring.hpp"

#include <QtGui/QPainter>
#include <QtWidgets/QScrollArea>
#include <algorithm>

namespace orvel_ui::widgets {

void paint_focus_ring(QPainter& painter, const QRectF& bounds, const QColor& colour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour, 2));
  painter.setBrush(Qt::NoBrush);
  const QRectF r = bounds.adjusted(1, 1, -1, -1);
  const qreal radius = std::min<qreal>(r.height() / 2, 8);
  painter.drawRoundedRect(r, radius, radius);
  painter.restore();
}

void bring_into_sight(QWidget* control, int margin) {
  for (QWidget* w = control->parentWidget(); w != nullptr; w = w->parentWidget()) {
    if (auto* area = qobject_cast<QScrollArea*>(w)) {
      area->ensureWidgetVisible(control, 0, margin);
      return;
    }
  }
}

}  // namespace orvel_ui::widgets
