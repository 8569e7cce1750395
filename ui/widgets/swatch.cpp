#include "ui/widgets/swatch.hpp"

#include "ui/theme/palette.hpp"

namespace orvel_ui::widgets {

QColor swatch_ring(const QColor& wanted, const QColor& behind) {
  return theme::standing_out(wanted, behind, kSwatchRingContrast);
}

void paint_swatch(QPainter& p, const QRectF& box, const QColor& fill, const QColor& ring,
                  const QColor& behind, qreal ring_width) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(swatch_ring(ring, behind));
  p.drawEllipse(box);
  p.setBrush(fill);
  p.drawEllipse(box.adjusted(ring_width, ring_width, -ring_width, -ring_width));
  p.restore();
}

}  // namespace orvel_ui::widgets
