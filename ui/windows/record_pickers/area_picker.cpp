#include "ui/windows/record_pickers/area_picker.hpp"

#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <algorithm>

#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"

namespace orvel_ui::windows::record_pickers {

namespace {

// Selection fill: #5B8CFF at 34/255.
const QColor kSelectionFill(0x5B, 0x8C, 0xFF, 34);

}  // namespace

AreaPickerView::AreaPickerView(AppState* state, QWidget* parent) : PickerOverlay(state, parent) {
  setObjectName(QStringLiteral("area-picker"));
  setMouseTracking(true);
  setCursor(Qt::CrossCursor);
  add_start_button(QStringLiteral("area-start"));
  start_button_->hide();
  sync();
}

WindowOptions AreaPickerView::window_options() {
  QScreen* screen = pointer_screen();
  WindowOptions o = overlay_window_options(screen, QString::fromLatin1(kOverlayTitle));
  o.show = true;
  if (screen == nullptr) o.min_size = QSize(1280, 720);
  return o;
}

QPointF AreaPickerView::origin() const { return QPointF(mapToGlobal(QPoint(0, 0))); }

std::optional<PickRect> AreaPickerView::selection() const {
  if (!start_ || !current_) return std::nullopt;
  return area_from_drag(origin(), *start_, *current_);
}

std::optional<QRectF> AreaPickerView::selection_view_rect() const {
  if (!start_ || !current_) return std::nullopt;
  const PickRect r = area_from_drag(QPointF(0, 0), *start_, *current_);
  return QRectF(r.x, r.y, r.width, r.height);
}

void AreaPickerView::confirm() {
  if (!state_) return;
  AppState& s = *state_;
  const std::optional<PickRect> sel = selection();
  if (!sel || !large_enough(*sel)) {
    size_message_ = i18n::t_arg2_i32("error-area-min", "width", int32_t(kMinAreaWidth), "height",
                                     int32_t(kMinAreaHeight));
    s.last_error = size_message_.toStdString();
    s.notify(StateChange::Bar);
    update();
    return;
  }
  const PickRect area = *sel;
  s.registry.forget(WindowSlot::AreaPicker);
  commit_source(s, this, [area](orvel_app::settings::Settings& st) {
    st.last_area = area;
    st.last_source = orvel_app::settings::CaptureSourceKind::Area;
  });
}

void AreaPickerView::sync() {
  const std::optional<QRectF> box = selection_view_rect();
  const std::optional<PickRect> sel = selection();
  const bool show_start = box && sel && large_enough(*sel) && !dragging_;
  if (show_start) {
    start_button_->set_palette(picker_palette(state_));
    const QSize b = start_button_->sizeHint();
    const double top = controls_row_top(box->top(), box->height(), height());
    start_button_->setGeometry(int(std::lround(box->left() + (box->width() - b.width()) / 2)),
                               int(std::lround(top)), b.width(), b.height());
    start_button_->show();
    start_button_->raise();
  } else {
    start_button_->hide();
  }
  update();
}

namespace {

QFont size_message_font() { return ui_font(13, QFont::DemiBold); }

// A chip of `size` beside `box` in a view of `bounds`: centred under it,
// above it where there is no room below, kept inside the view.
QRectF chip_beside(const QRectF& box, QSizeF size, const QRectF& bounds) {
  constexpr double kGap = 10;
  double top = box.bottom() + kGap;
  if (top + size.height() > bounds.bottom() - kGap) top = box.top() - kGap - size.height();
  top = std::clamp(top, bounds.top() + kGap,
                   std::max(bounds.top() + kGap, bounds.bottom() - kGap - size.height()));
  double left = box.center().x() - size.width() / 2;
  left = std::clamp(left, bounds.left() + kGap,
                    std::max(bounds.left() + kGap, bounds.right() - kGap - size.width()));
  return {QPointF(left, top), size};
}

}  // namespace

std::optional<QRectF> AreaPickerView::size_message_rect() const {
  const std::optional<QRectF> box = selection_view_rect();
  if (size_message_.isEmpty()) return std::nullopt;
  // The chip's own size, as draw_chip lays it out.
  const QFontMetricsF fm(size_message_font());
  const QSizeF chip(fm.horizontalAdvance(size_message_) + 24, fm.height() + 16);
  const QRectF around = box.value_or(QRectF(QPointF(width() / 2.0, height() / 2.0), QSizeF(0, 0)));
  return chip_beside(around, chip, QRectF(rect()));
}

void AreaPickerView::paintEvent(QPaintEvent*) {
  const theme::ThemePalette pal = picker_palette(state_);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paint_backdrop(p);
  p.fillRect(rect(), QColor(0, 0, 0, 102));

  draw_chip(p, QPointF(24, 24), i18n::t("record-area-hint"), ui_font(12), qcol(pal.surface),
            qcol(pal.text_primary));

  if (const std::optional<QRectF> chip = size_message_rect()) {
    draw_chip(p, chip->topLeft(), size_message_, size_message_font(), qcol(pal.surface), qcol(pal.warning));
  }

  const std::optional<QRectF> box = selection_view_rect();
  const std::optional<PickRect> sel = selection();
  if (!box || !sel) return;
  const bool ok = large_enough(*sel);
  const QColor edge = qcol(ok ? pal.accent : pal.warning);
  p.setPen(Qt::NoPen);
  p.setBrush(kSelectionFill);
  p.drawRect(*box);
  p.setPen(QPen(edge, 2));
  p.setBrush(Qt::NoBrush);
  p.drawRect(box->adjusted(1, 1, -1, -1));

  const QString size_text = QStringLiteral("%1×%2").arg(sel->width).arg(sel->height);
  const QString pos_text = i18n::t_arg2_i32("record-area-pos", "x", sel->x, "y", sel->y);
  const QFont size_font = mono_font(13, QFont::DemiBold);
  const QFont pos_font = mono_font(11);
  const double h1 = QFontMetricsF(size_font).height(), h2 = QFontMetricsF(pos_font).height();
  const double top = box->center().y() - (h1 + 2 + h2) / 2;
  p.setFont(size_font);
  p.setPen(ok ? qcol(pal.text_primary) : qcol(pal.warning));
  p.drawText(QRectF(box->left() - 200, top, box->width() + 400, h1), Qt::AlignCenter, size_text);
  p.setFont(pos_font);
  p.setPen(qcol(pal.text_secondary));
  p.drawText(QRectF(box->left() - 200, top + h1 + 2, box->width() + 400, h2), Qt::AlignCenter, pos_text);
}

void AreaPickerView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->accept();
    cancel();
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  start_ = current_ = event->position();
  dragging_ = true;
  size_message_.clear();
  sync();
}

void AreaPickerView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  current_ = event->position();
  sync();
}

void AreaPickerView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  current_ = event->position();
  dragging_ = false;
  sync();
}

void AreaPickerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  sync();
}

}  // namespace orvel_ui::windows::record_pickers
