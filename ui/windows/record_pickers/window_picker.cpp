#include "ui/windows/record_pickers/window_picker.hpp"

#include <QtCore/QCoreApplication>
#include <QtGui/QFontMetricsF>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include "capture/windows.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/record_pickers/geometry.hpp"

namespace orvel_ui::windows::record_pickers {

namespace {

using orvel_capture::WindowInfo;

// Dimming: black at 136/255; the highlight fill: #5B8CFF at 24/255.
const QColor kDim(0, 0, 0, 136);
const QColor kHighlightFill(0x5B, 0x8C, 0xFF, 24);

std::vector<WindowInfo> list_windows_or_empty() {
  auto list = orvel_capture::sources::list_windows();
  return list ? std::move(*list) : std::vector<WindowInfo>{};
}

struct ChipLines {
  QString first, second, size;
};

ChipLines chip_lines(const WindowInfo& w) {
  ChipLines l;
  const QString app = QString::fromStdString(w.app_name);
  const QString title = QString::fromStdString(w.title);
  l.first = app.isEmpty() ? title : app;
  if (!app.isEmpty() && !title.isEmpty() && title != app) l.second = title;
  l.size = QStringLiteral("%1×%2").arg(w.width).arg(w.height);
  return l;
}

}  // namespace

WindowPickerView::WindowPickerView(AppState* state, QPointF display_origin, bool start_tasks, QWidget* parent)
    : PickerOverlay(state, parent), display_origin_(display_origin) {
  setObjectName(QStringLiteral("window-picker"));
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
  add_start_button(QStringLiteral("win-start"));
  start_button_->hide();
  if (!start_tasks) return;
  windows_ = list_windows_or_empty();
  QPointer<WindowPickerView> self(this);
  // The list once more when the overlays exist, then the pointer every 16 ms.
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self) self->refresh_window_list();
      },
      Qt::QueuedConnection);
  tracking_.setInterval(16);
  connect(&tracking_, &QTimer::timeout, this, [this] {
    if (track_pointer()) {
      place_controls();
      update();
    }
  });
  tracking_.start();
}

const WindowInfo* WindowPickerView::find(uint64_t id) const {
  for (const WindowInfo& w : windows_) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

std::optional<uint64_t> WindowPickerView::under_pointer() const {
  if (auto id = orvel_capture::window_id_under_cursor(true); id && find(*id)) return id;
  const auto p = orvel_capture::sources::cursor_event_point();
  if (!p) return std::nullopt;
  return window_at(windows_, p->first, p->second);
}

bool WindowPickerView::track_pointer() {
  const std::optional<uint64_t> a = under_pointer();
  if (a == hovered_) return false;
  hovered_ = a;
  return true;
}

void WindowPickerView::set_hovered(std::optional<uint64_t> id) {
  hovered_ = id && find(*id) ? id : std::nullopt;
  place_controls();
  update();
}

void WindowPickerView::refresh_window_list() {
  windows_ = list_windows_or_empty();
  track_pointer();
  place_controls();
  update();
}

void WindowPickerView::confirm() {
  if (!state_) return;
  std::optional<uint64_t> chosen = under_pointer();
  if (!chosen) chosen = hovered_;
  if (!chosen) return;
  const uint64_t id = *chosen;
  commit_source(*state_, this, [id](orvel_app::settings::Settings& s) {
    s.last_window = id;
    s.last_source = orvel_app::settings::CaptureSourceKind::Window;
  });
}

std::optional<QRectF> WindowPickerView::highlight_rect() const {
  if (!hovered_) return std::nullopt;
  const WindowInfo* w = find(*hovered_);
  if (w == nullptr) return std::nullopt;
  return QRectF(w->x - display_origin_.x(), w->y - display_origin_.y(), w->width, w->height);
}

QString WindowPickerView::hint_text() const {
  return i18n::t(windows_.empty() ? "record-no-windows" : "record-window-hint");
}

void WindowPickerView::place_controls() {
  const std::optional<QRectF> hl = highlight_rect();
  if (!hl) {
    start_button_->hide();
    chip_ = QRectF();
    return;
  }
  const ChipLines lines = chip_lines(*find(*hovered_));
  const QFontMetricsF f1(ui_font(15, QFont::DemiBold)), f2(ui_font(11)), f3(mono_font(12));
  double w = std::max(f1.horizontalAdvance(lines.first), f3.horizontalAdvance(lines.size));
  double h = f1.height() + 4 + f3.height();
  if (!lines.second.isEmpty()) {
    w = std::max(w, f2.horizontalAdvance(lines.second));
    h += 4 + f2.height();
  }
  const QSizeF chip(std::min(w, std::max(hl->width(), 240.0)) + 28, h + 20);
  const QSize b = start_button_->sizeHint();
  const double column = chip.height() + 8 + b.height();
  const double top = hl->center().y() - column / 2;
  chip_ = QRectF(QPointF(hl->center().x() - chip.width() / 2, top), chip);
  start_button_->set_palette(picker_palette(state_));
  start_button_->setGeometry(int(std::lround(hl->center().x() - b.width() / 2.0)),
                             int(std::lround(top + chip.height() + 8)), b.width(), b.height());
  start_button_->show();
  start_button_->raise();
}

void WindowPickerView::paintEvent(QPaintEvent*) {
  const theme::ThemePalette pal = picker_palette(state_);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paint_backdrop(p);
  const std::optional<QRectF> hl = highlight_rect();
  if (hl) {
    for (const QRectF& band : dim_bands(*hl, width(), height())) {
      if (band.width() > 0 && band.height() > 0) p.fillRect(band, kDim);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(kHighlightFill);
    p.drawRect(*hl);
    p.setPen(QPen(qcol(pal.accent), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(hl->adjusted(1, 1, -1, -1));
    if (!chip_.isEmpty()) {
      const ChipLines lines = chip_lines(*find(*hovered_));
      p.setPen(QPen(qcol(pal.border), 1));
      p.setBrush(qcol(pal.surface));
      p.drawRoundedRect(chip_.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
      const QRectF inner = chip_.adjusted(14, 10, -14, -10);
      double y = inner.top();
      auto line = [&](const QString& text, const QFont& font, const QColor& ink) {
        const double lh = QFontMetricsF(font).height();
        p.setFont(font);
        p.setPen(ink);
        const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, inner.width());
        p.drawText(QRectF(inner.left(), y, inner.width(), lh), Qt::AlignHCenter | Qt::AlignVCenter, shown);
        y += lh + 4;
      };
      line(lines.first, ui_font(15, QFont::DemiBold), qcol(pal.text_primary));
      if (!lines.second.isEmpty()) line(lines.second, ui_font(11), qcol(pal.text_secondary));
      line(lines.size, mono_font(12), qcol(pal.text_secondary));
    }
  } else {
    p.fillRect(rect(), kDim);
  }
  // The hint, on top of everything drawn.
  draw_chip(p, QPointF(24, 24), hint_text(), ui_font(12), qcol(pal.surface), qcol(pal.text_primary));
}

void WindowPickerView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->accept();
    cancel();
    return;
  }
  if (event->button() == Qt::LeftButton) {
    event->accept();
    confirm();
  }
}

void WindowPickerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place_controls();
}

}  // namespace orvel_ui::windows::record_pickers
