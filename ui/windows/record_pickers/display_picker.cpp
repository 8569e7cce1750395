#include "ui/windows/record_pickers/display_picker.hpp"

#include <QtGui/QFontMetricsF>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <algorithm>

#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"

namespace orvel_ui::windows::record_pickers {

DisplayPickerView::DisplayPickerView(AppState* state, uint32_t display_index, uint32_t number, uint32_t width,
                                     uint32_t height, QWidget* parent)
    : PickerOverlay(state, parent),
      display_index_(display_index),
      number_(number),
      width_(std::max<uint32_t>(width, 1)),
      height_(std::max<uint32_t>(height, 1)) {
  setObjectName(QStringLiteral("display-picker"));
  add_start_button(QStringLiteral("display-start"));
  start_button_->set_palette(picker_palette(state_));
  layout_card();
}

QString DisplayPickerView::title_text() const { return i18n::t_arg_u32("record-display-n", "n", number_); }

QString DisplayPickerView::size_text() const { return QStringLiteral("%1×%2").arg(width_).arg(height_); }

void DisplayPickerView::confirm() {
  if (!state_) return;
  const uint32_t index = display_index_;
  commit_source(*state_, this, [index](orvel_app::settings::Settings& s) {
    s.last_display = index;
    s.last_source = orvel_app::settings::CaptureSourceKind::Display;
  });
}

void DisplayPickerView::layout_card() {
  const QFontMetricsF f_title(ui_font(16, QFont::DemiBold)), f_size(mono_font(13)), f_hint(ui_font(11));
  const QSize b = start_button_->sizeHint();
  const double inner_w =
      std::max({f_title.horizontalAdvance(title_text()), f_size.horizontalAdvance(size_text()),
                double(b.width()), f_hint.horizontalAdvance(i18n::t("record-esc-cancel"))});
  const double inner_h = f_title.height() + 12 + f_size.height() + 12 + b.height() + 12 + f_hint.height();
  const QSizeF card(inner_w + 48, inner_h + 40);
  card_ = QRectF(QPointF((width() - card.width()) / 2, (height() - card.height()) / 2), card);
  const double button_top = card_.top() + 20 + f_title.height() + 12 + f_size.height() + 12;
  start_button_->setGeometry(int(std::lround(card_.center().x() - b.width() / 2.0)),
                             int(std::lround(button_top)), b.width(), b.height());
}

void DisplayPickerView::paintEvent(QPaintEvent*) {
  const theme::ThemePalette pal = picker_palette(state_);
  start_button_->set_palette(pal);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paint_backdrop(p);
  p.fillRect(rect(), QColor(0, 0, 0, 102));
  p.setPen(QPen(qcol(pal.accent), 4));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(rect()).adjusted(2, 2, -2, -2));

  p.setPen(QPen(qcol(pal.border), 1));
  p.setBrush(qcol(pal.surface));
  p.drawRoundedRect(card_.adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
  const QRectF inner = card_.adjusted(24, 20, -24, -20);
  double y = inner.top();
  auto line = [&](const QString& text, const QFont& font, const QColor& ink) {
    const double lh = QFontMetricsF(font).height();
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QRectF(inner.left(), y, inner.width(), lh), Qt::AlignCenter, text);
    y += lh + 12;
  };
  line(title_text(), ui_font(16, QFont::DemiBold), qcol(pal.text_primary));
  line(size_text(), mono_font(13), qcol(pal.text_secondary));
  y += start_button_->height() + 12;
  line(i18n::t("record-esc-cancel"), ui_font(11), qcol(pal.text_tertiary));
}

void DisplayPickerView::mousePressEvent(QMouseEvent* event) {
  // Only the Start button chooses a display; a right press cancels.
  event->accept();
  if (event->button() == Qt::RightButton) cancel();
}

void DisplayPickerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layout_card();
}

}  // namespace orvel_ui::windows::record_pickers
