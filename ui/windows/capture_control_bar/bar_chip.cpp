#include "ui/windows/capture_control_bar/bar_chip.hpp"

#include <QtGui/QFontMetricsF>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <cmath>

#include "ui/widgets/icon.hpp"

namespace orvel_ui::windows::capture_control_bar {

BarChip::BarChip(const QString& id, QWidget* parent) : QWidget(parent) {
  setObjectName(id);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

void BarChip::set_look(const ChipLook& look) {
  if (look == look_) return;
  bool resized = look.size != look_.size;
  look_ = look;
  if (resized) {
    setFixedSize(int(std::ceil(look_.size.width())), int(std::ceil(look_.size.height())));
  }
  setAccessibleName(look_.label.isEmpty() ? accessibleName() : look_.label);
  update();
}

QSize BarChip::sizeHint() const {
  return {int(std::ceil(look_.size.width())), int(std::ceil(look_.size.height()))};
}

void BarChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(look_.opacity * (hovered_ ? look_.hover_opacity : 1.0));
  QRectF r(QPointF(0, 0), look_.size);
  QColor bg = hovered_ && look_.hover_background.alpha() > 0 ? look_.hover_background : look_.background;
  if (bg.alpha() > 0) {
    QPainterPath path;
    qreal radius = std::min(look_.radius, std::min(r.width(), r.height()) / 2);
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, bg);
  }
  const qreal chevron_w = look_.chevron ? 14 : 0;
  if (look_.label.isEmpty()) {
    const qreal gap = look_.chevron ? 2 : 0;
    qreal total = look_.icon_size + gap + chevron_w;
    qreal x = (r.width() - total) / 2;
    widgets::paint_icon(p, QRectF(x, (r.height() - look_.icon_size) / 2, look_.icon_size, look_.icon_size),
                        look_.icon, look_.colour);
    if (look_.chevron) {
      widgets::paint_icon(p, QRectF(x + look_.icon_size + gap + 2, (r.height() - 10) / 2, 10, 10),
                          orvel_icons::kind::Icon::CaretDown, look_.colour);
    }
    return;
  }
  QFont font = p.font();
  font.setPixelSize(std::max(1, int(std::lround(look_.text_size))));
  p.setFont(font);
  QFontMetricsF fm(font);
  qreal column = look_.label_width;
  qreal total_w = column + chevron_w;
  qreal x0 = (r.width() - total_w) / 2;
  qreal text_h = fm.height();
  qreal stack_h = look_.icon_size + 2 + text_h;
  qreal y0 = (r.height() - stack_h) / 2;
  widgets::paint_icon(p, QRectF(x0 + (column - look_.icon_size) / 2, y0, look_.icon_size, look_.icon_size),
                      look_.icon, look_.colour);
  QRectF text_rect(x0 + 2, y0 + look_.icon_size + 2, column - 4, text_h);
  p.setPen(look_.colour);
  p.drawText(text_rect, Qt::AlignCenter, fm.elidedText(look_.label, Qt::ElideNone, text_rect.width()));
  if (look_.chevron) {
    widgets::paint_icon(p, QRectF(x0 + column + 2, (r.height() - 10) / 2, 10, 10),
                        orvel_icons::kind::Icon::CaretDown, look_.colour);
  }
}

void BarChip::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void BarChip::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void BarChip::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressed_ = true;
  event->accept();
}

void BarChip::mouseReleaseEvent(QMouseEvent* event) {
  bool was = pressed_;
  pressed_ = false;
  if (event->button() != Qt::LeftButton || !was || !rect().contains(event->position().toPoint())) return;
  if (on_click) {
    auto handler = on_click;  // the handler may rebuild the tray and delete this chip
    handler(event->position().toPoint());
  }
}

}  // namespace orvel_ui::windows::capture_control_bar
