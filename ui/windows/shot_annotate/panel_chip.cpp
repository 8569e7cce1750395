#include "ui/windows/shot_annotate/panel_chip.hpp"

#include <QtGui/QFontMetricsF>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <cmath>

namespace orvel_ui::windows::shot_annotate {

PanelChip::PanelChip(QWidget* parent, const QString& id, std::function<void()> click)
    : QWidget(parent), click_(std::move(click)), palette_(EditorPalette::current()) {
  setObjectName(id);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

void PanelChip::set_label(const QString& text) {
  if (label_ == text) return;
  label_ = text;
  setAccessibleName(text);
  update();
}

void PanelChip::set_tip(const QString& tip) { setToolTip(tip); }

void PanelChip::set_selected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

void PanelChip::set_colours(const EditorPalette& palette) {
  palette_ = palette;
  update();
}

void PanelChip::set_look(int text_px, int radius) {
  text_px_ = text_px;
  radius_ = radius;
  update();
}

int PanelChip::natural_width(int padding) const {
  QFont f = font();
  f.setPixelSize(text_px_);
  return static_cast<int>(std::ceil(QFontMetricsF(f).horizontalAdvance(label_))) + 2 * padding;
}

void PanelChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = selected_ ? palette_.accent_soft : palette_.fill;
  if (hovered_ && !selected_) fill = palette_.hover;
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(rect()), radius_, radius_);
  QFont f = font();
  f.setPixelSize(text_px_);
  f.setWeight(selected_ ? QFont::Medium : QFont::Normal);
  p.setFont(f);
  p.setPen(selected_ ? palette_.accent : palette_.text2);
  const QRectF box = QRectF(rect()).adjusted(4, 0, -4, 0);
  p.drawText(box, Qt::AlignCenter, QFontMetricsF(f).elidedText(label_, Qt::ElideRight, box.width()));
}

void PanelChip::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() == Qt::LeftButton) pressed_ = true;
}

void PanelChip::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const bool was = std::exchange(pressed_, false);
  if (was && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && click_)
    click_();
}

void PanelChip::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void PanelChip::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

}  // namespace orvel_ui::windows::shot_annotate
