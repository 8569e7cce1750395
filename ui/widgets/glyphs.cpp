#include "ui/widgets/glyphs.hpp"

#include <QtGui/QPainter>
#include <QtGui/QPen>
#include <algorithm>
#include <initializer_list>

namespace orvel_ui::widgets {

namespace {

struct Builder {
  QRectF box;
  QPainterPath path;

  QPointF at(qreal u, qreal v) const { return {box.x() + u * box.width(), box.y() + v * box.width()}; }

  void line(std::initializer_list<std::pair<qreal, qreal>> points, bool closed = false) {
    bool first = true;
    for (const auto& [u, v] : points) {
      if (first) {
        path.moveTo(at(u, v));
        first = false;
      } else {
        path.lineTo(at(u, v));
      }
    }
    if (closed) path.closeSubpath();
  }

  void brackets() {
    line({{0.22, 0.16}, {0.40, 0.16}, {0.40, 0.84}, {0.22, 0.84}});
    line({{0.78, 0.16}, {0.60, 0.16}, {0.60, 0.84}, {0.78, 0.84}});
  }

  void dashed_cut(qreal c) {
    for (qreal top : {0.16, 0.34, 0.52, 0.70}) line({{c, top}, {c, top + 0.10}});
  }
};

}  // namespace

QRectF glyph_box(const QRectF& bounds) {
  const qreal inset = 0.14 * bounds.width();
  const qreal side = std::max(0.72 * bounds.width(), 8.0);
  return {bounds.x() + inset, bounds.y() + inset, side, side};
}

std::optional<QPainterPath> glyph_path(Icon icon, const QRectF& bounds) {
  Builder b{glyph_box(bounds), {}};
  switch (icon) {
    case Icon::SplitBefore:
      b.brackets();
      b.dashed_cut(0.06);
      break;
    case Icon::SplitAt:
      b.brackets();  // the gap between the brackets is the cut
      break;
    case Icon::SplitAfter:
      b.brackets();
      b.dashed_cut(0.94);
      break;
    case Icon::ResizeHorizontal:
      b.line({{0.50, 0.10}, {0.50, 0.90}});
      b.line({{0.36, 0.32}, {0.14, 0.50}, {0.36, 0.68}});
      b.line({{0.64, 0.32}, {0.86, 0.50}, {0.64, 0.68}});
      break;
    case Icon::Blur:
      b.line({{0.84, 0.50}, {0.50, 0.84}, {0.16, 0.50}, {0.50, 0.16}}, true);
      b.line({{0.28, 0.50}, {0.72, 0.50}});
      b.line({{0.32, 0.34}, {0.68, 0.34}});
      b.line({{0.32, 0.66}, {0.68, 0.66}});
      break;
    default:
      return std::nullopt;
  }
  return b.path;
}

void paint_glyph(QPainter& painter, const QRectF& bounds, const QColor& colour, Icon icon) {
  const auto path = glyph_path(icon, bounds);
  if (!path) return;
  QPen pen(colour, kGlyphStroke, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setMiterLimit(4);
  pen.setCosmetic(false);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(*path);
  painter.restore();
}

}  // namespace orvel_ui::widgets
