#include "ui/windows/shot_controls/glyphs.hpp"

#include <QtCore/QString>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPen>
#include <QtGui/QPolygonF>
#include <algorithm>

namespace orvel_ui::windows {

QColor hex_colour(const char* hex) {
  QString s = QString::fromLatin1(hex);
  if (s.startsWith(u'#')) s.remove(0, 1);
  bool ok = false;
  const uint v = s.toUInt(&ok, 16);
  if (!ok) return QColor(0x88, 0x88, 0x88);
  if (s.size() == 8) return QColor((v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  return QColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

void paint_glyph(QPainter& p, Glyph glyph, const QRectF& box, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double s = std::min(box.width(), box.height());
  const QPointF c = box.center();
  QPen pen(colour, std::max(1.2, s / 10.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  auto at = [&](double x, double y) { return QPointF(c.x() + x * s / 2, c.y() + y * s / 2); };
  switch (glyph) {
    case Glyph::Close:
      p.drawLine(at(-0.7, -0.7), at(0.7, 0.7));
      p.drawLine(at(0.7, -0.7), at(-0.7, 0.7));
      break;
    case Glyph::Check: {
      QPainterPath path(at(-0.75, 0.05));
      path.lineTo(at(-0.25, 0.55));
      path.lineTo(at(0.75, -0.5));
      p.drawPath(path);
      break;
    }
    case Glyph::Pencil: {
      QPainterPath path(at(-0.8, 0.8));
      path.lineTo(at(-0.75, 0.35));
      path.lineTo(at(0.45, -0.85));
      path.lineTo(at(0.85, -0.45));
      path.lineTo(at(-0.35, 0.75));
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case Glyph::Pin: {
      QPainterPath path(at(-0.15, -0.85));
      path.lineTo(at(0.85, 0.15));
      path.lineTo(at(0.45, 0.2));
      path.lineTo(at(0.05, 0.6));
      path.lineTo(at(-0.6, -0.05));
      path.lineTo(at(-0.2, -0.45));
      path.closeSubpath();
      p.drawPath(path);
      p.drawLine(at(-0.3, 0.3), at(-0.85, 0.85));
      break;
    }
    case Glyph::Copy:
      p.drawRoundedRect(QRectF(at(-0.35, -0.35), at(0.85, 0.85)), s * 0.08, s * 0.08);
      p.drawPolyline(
          QPolygonF({at(0.35, -0.35), at(0.35, -0.85), at(-0.85, -0.85), at(-0.85, 0.35), at(-0.35, 0.35)}));
      break;
    case Glyph::Download:
      p.drawLine(at(0, -0.85), at(0, 0.35));
      p.drawPolyline(QPolygonF({at(-0.45, -0.1), at(0, 0.35), at(0.45, -0.1)}));
      p.drawPolyline(QPolygonF({at(-0.85, 0.3), at(-0.85, 0.85), at(0.85, 0.85), at(0.85, 0.3)}));
      break;
    case Glyph::Folder: {
      QPainterPath path(at(-0.85, 0.75));
      path.lineTo(at(-0.85, -0.7));
      path.lineTo(at(-0.3, -0.7));
      path.lineTo(at(-0.1, -0.45));
      path.lineTo(at(0.85, -0.45));
      path.lineTo(at(0.85, 0.75));
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case Glyph::Trash:
      p.drawLine(at(-0.85, -0.55), at(0.85, -0.55));
      p.drawPolyline(QPolygonF({at(-0.3, -0.55), at(-0.3, -0.85), at(0.3, -0.85), at(0.3, -0.55)}));
      p.drawPolyline(QPolygonF({at(-0.6, -0.55), at(-0.5, 0.85), at(0.5, 0.85), at(0.6, -0.55)}));
      break;
    case Glyph::Hand:
      for (double x : {-0.45, -0.15, 0.15, 0.45}) p.drawLine(at(x, -0.6), at(x, 0.1));
      p.drawRoundedRect(QRectF(at(-0.6, -0.1), at(0.6, 0.85)), s * 0.15, s * 0.15);
      break;
  }
  p.restore();
}

}  // namespace orvel_ui::windows
