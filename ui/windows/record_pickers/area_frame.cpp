#include "ui/windows/record_pickers/area_frame.hpp"

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include "ui/native/capture_visibility.hpp"
#include "ui/native/stacking.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/record_pickers/picker_common.hpp"

namespace orvel_ui::windows::record_pickers {

namespace {

constexpr int kBorder = 2;
constexpr int kHighlightBorder = 3;
constexpr int kMarkLong = 36;
constexpr int kMarkShort = 3;
constexpr int kMarkInset = 2;

// The two bars of a corner mark.
std::array<QRect, 2> corner_mark(const QRect& bounds, bool top, bool left) {
  const int x_h = left ? bounds.left() + kMarkInset : bounds.right() + 1 - kMarkInset - kMarkLong;
  const int y_h = top ? bounds.top() + kMarkInset : bounds.bottom() + 1 - kMarkInset - kMarkShort;
  const int x_v = left ? bounds.left() + kMarkInset : bounds.right() + 1 - kMarkInset - kMarkShort;
  const int y_v = top ? bounds.top() + kMarkInset : bounds.bottom() + 1 - kMarkInset - kMarkLong;
  return {QRect(x_h, y_h, kMarkLong, kMarkShort), QRect(x_v, y_v, kMarkShort, kMarkLong)};
}

constexpr std::array<std::pair<bool, bool>, 4> kCorners = {
    {{true, true}, {true, false}, {false, true}, {false, false}}};

}  // namespace

AreaFrameView::AreaFrameView(AppState* state, bool corners_only, uint32_t width, uint32_t height,
                             bool highlight)
    : View(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                        Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      state_(state),
      width_(width),
      height_(height),
      corners_only_(corners_only),
      highlight_(highlight) {
  setObjectName(QStringLiteral("area-frame"));
  setWindowTitle(QString::fromLatin1(kGuideTitle));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  if (state_) connect(state_, &AppState::changed, this, &AreaFrameView::sync);
}

AreaFrameView* AreaFrameView::open(AppState* state, const PickRect& rect, bool flush, bool highlight) {
  auto* view = new AreaFrameView(state, flush, rect.width, rect.height, highlight);
  view->setGeometry(guide_window_rect(rect, flush));
  stacking::set_level(view, WindowLevel::Overlay);
  native::track_capture(view, CaptureVisibility::WithBar);
  view->winId();
  view->apply_shape();
  view->show();
  stacking::raise(view);
  return view;
}

bool AreaFrameView::wanted(const AppState& s) {
  using orvel_app::settings::CaptureSourceKind;
  if (s.registry.registered(WindowSlot::AreaPicker)) return false;
  if (s.take.phase() != RecordingPhase::Countdown && s.take.phase() != RecordingPhase::Starting &&
      s.take.phase() != RecordingPhase::Recording && s.take.phase() != RecordingPhase::Paused)
    return false;
  return s.settings->last_source == CaptureSourceKind::Display ||
         (s.settings->last_source == CaptureSourceKind::Area && s.settings->last_area.has_value());
}

void AreaFrameView::sync() {
  if (highlight_ || hidden_once_) return;
  if (state_ && wanted(*state_)) return;
  hidden_once_ = true;
  hide_guide_windows();
  setProperty("orvel_removed", true);
  hide();
  deleteLater();
}

QString AreaFrameView::badge_text() const { return QStringLiteral("%1×%2").arg(width_).arg(height_); }

QRectF AreaFrameView::badge_rect() const {
  const QFontMetricsF fm(mono_font(10));
  return QRectF(6, 4, fm.horizontalAdvance(badge_text()) + 12, 18);
}

QRegion AreaFrameView::drawn_region() const {
  const QRect all = rect();
  QRegion region;
  if (corners_only_) {
    for (auto [top, left] : kCorners) {
      for (const QRect& bar : corner_mark(all, top, left)) region += bar;
    }
    return region;
  }
  const int b = highlight_ ? kHighlightBorder : kBorder;
  region = QRegion(all).subtracted(QRegion(all.adjusted(b, b, -b, -b)));
  if (highlight_) return QRegion(all);
  return region + badge_rect().toAlignedRect();
}

void AreaFrameView::apply_shape() {
  // Only the drawn parts belong to the window: the desktop inside the frame
  // stays visible without a compositor, and the input region (emptied
  // below) lets every click through to what lies beneath.
  setMask(drawn_region());
  if (isVisible()) native::set_overlay_hole(this, geometry());
}

void AreaFrameView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  apply_shape();
}

void AreaFrameView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  native::set_overlay_hole(this, geometry());
}

void AreaFrameView::paintEvent(QPaintEvent*) {
  const theme::ThemePalette pal = picker_palette(state_);
  const QColor frame = qcol(highlight_ ? pal.accent : pal.danger);
  QPainter p(this);
  const QRect all = rect();
  if (corners_only_) {
    for (auto [top, left] : kCorners) {
      for (const QRect& bar : corner_mark(all, top, left)) p.fillRect(bar, frame);
    }
    return;
  }
  if (highlight_) {
    p.fillRect(all, QColor(0x5B, 0x8C, 0xFF, 51));
  }
  const int b = highlight_ ? kHighlightBorder : kBorder;
  p.fillRect(QRect(0, 0, all.width(), b), frame);
  p.fillRect(QRect(0, all.height() - b, all.width(), b), frame);
  p.fillRect(QRect(0, 0, b, all.height()), frame);
  p.fillRect(QRect(all.width() - b, 0, b, all.height()), frame);
  const QRectF badge = badge_rect();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(qcol(pal.surface));
  p.drawRoundedRect(badge, 4, 4);
  p.setFont(mono_font(10));
  p.setPen(highlight_ ? qcol(pal.text_secondary) : frame);
  p.drawText(badge, Qt::AlignCenter, badge_text());
}

void hide_guide_windows() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowTitle() != QLatin1String(kGuideTitle)) continue;
    w->hide();
    native::set_overlay_hole(w, w->geometry());
  }
}

}  // namespace orvel_ui::windows::record_pickers
