#include "ui/windows/record_pickers/picker_common.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QEnterEvent>
#include <QtGui/QFontMetricsF>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <atomic>
#include <optional>

#include "capture/still.hpp"
#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/x11.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/widgets/icon.hpp"
#include "ui/windows/picker_base/picker_host.hpp"
#include "ui/windows/record_pickers/pickers.hpp"

namespace orvel_ui::windows::record_pickers {

namespace {
std::atomic<int> g_backdrops{0};
constexpr double kButtonHeight = 40;
constexpr double kPadding = 16;
constexpr double kDisc = 22;
constexpr double kGap = 8;
}  // namespace

QColor qcol(const theme::Rgba& c) { return theme::to_qcolor(c); }

QFont ui_font(int pixel_size, int weight) {
  QFont f(QStringLiteral("SF Pro Text"));
  f.setPixelSize(pixel_size);
  f.setWeight(QFont::Weight(weight));
  return f;
}

QFont mono_font(int pixel_size, int weight) {
  QFont f(QStringLiteral("SF Mono"));
  f.setStyleHint(QFont::Monospace);
  f.setPixelSize(pixel_size);
  f.setWeight(QFont::Weight(weight));
  return f;
}

theme::ThemePalette picker_palette(const AppState* state) {
  if (state == nullptr) return theme::ThemePalette::dark();
  return theme::palette_for(state->settings->general.theme);
}

StartButton::StartButton(const QString& element_id, QWidget* parent) : QWidget(parent) {
  setObjectName(element_id);
  setAccessibleName(i18n::t("common-start"));
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  resize(sizeHint());
}

void StartButton::set_palette(const theme::ThemePalette& pal) {
  pal_ = pal;
  update();
}

QSize StartButton::sizeHint() const {
  const QFontMetricsF fm(ui_font(14, QFont::DemiBold));
  const double w = kPadding * 2 + kDisc + kGap + fm.horizontalAdvance(i18n::t("common-start"));
  return QSize(int(std::ceil(w)), int(kButtonHeight));
}

void StartButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(hovered_ ? 0.92 : 1.0);
  const QRectF r(rect());
  p.setPen(Qt::NoPen);
  p.setBrush(qcol(pal_.fill_control));
  p.drawRoundedRect(r, kButtonHeight / 2, kButtonHeight / 2);
  const QRectF disc(kPadding, (r.height() - kDisc) / 2, kDisc, kDisc);
  p.setBrush(qcol(pal_.danger));
  p.drawEllipse(disc);
  widgets::paint_icon(p, QRectF(disc.center() - QPointF(5.5, 5.5), QSizeF(11, 11)), widgets::Icon::Play,
                      qcol(pal_.on_accent));
  p.setFont(ui_font(14, QFont::DemiBold));
  p.setPen(qcol(pal_.text_primary));
  p.drawText(QRectF(disc.right() + kGap, 0, r.width() - disc.right() - kGap, r.height()),
             Qt::AlignLeft | Qt::AlignVCenter, i18n::t("common-start"));
}

void StartButton::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() == Qt::LeftButton) pressed_ = true;
}

void StartButton::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const bool was = std::exchange(pressed_, false);
  if (was && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit clicked();
}

void StartButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void StartButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

WindowOptions overlay_window_options(QScreen* screen, const QString& title) {
  WindowOptions o;
  o.title = title;
  o.title_bar = false;
  o.display = screen;
  if (screen) {
    o.bounds = screen->geometry();
    o.min_size = screen->geometry().size();
  }
  o.focus = true;
  o.movable = false;
  o.kind = WindowKind::PopUp;
  o.background = WindowBackground::Transparent;
  o.level = WindowLevel::Overlay;
  o.full_screen_picker = true;
  o.capture = CaptureVisibility::WhileRecording;
  return o;
}

PickerOverlay::PickerOverlay(AppState* state, QWidget* parent) : View(parent), state_(state) {
  setFocusPolicy(Qt::StrongFocus);
}

WindowOptions PickerOverlay::window_options(QScreen* screen, uint32_t display_id) {
  const QString title = QStringLiteral("%1 %2").arg(QString::fromLatin1(kOverlayTitle)).arg(display_id);
  return overlay_window_options(screen, title);
}

void PickerOverlay::add_start_button(const QString& element_id) {
  start_button_ = new StartButton(element_id, this);
  connect(start_button_, &StartButton::clicked, this, [this] { confirm(); });
}

void PickerOverlay::set_backdrop(const QImage& image) {
  backdrop_ = image;
  update();
}

void PickerOverlay::paint_backdrop(QPainter& p) const {
  if (!backdrop_.isNull()) {
    p.drawImage(QRectF(rect()), backdrop_);
  } else if (!see_through_windows()) {
    p.fillRect(rect(), Qt::black);
  }
}

void PickerOverlay::cancel() {
  request_picker_cancel();
  update();
}

void PickerOverlay::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      event->accept();
      confirm();
      return;
    case Qt::Key_Escape:
      event->accept();
      cancel();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void PickerOverlay::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!focused_once_) {
    focused_once_ = true;
    window()->activateWindow();
  }
  setFocus(Qt::OtherFocusReason);
}

QRectF draw_chip(QPainter& p, QPointF at, const QString& text, const QFont& font, const QColor& fill,
                 const QColor& ink) {
  const QFontMetricsF fm(font);
  const QRectF r(at, QSizeF(fm.horizontalAdvance(text) + 24, fm.height() + 16));
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(r, 8, 8);
  p.setFont(font);
  p.setPen(ink);
  p.drawText(r, Qt::AlignCenter, text);
  return r;
}

bool see_through_windows() {
  if (native::x11::connection() == nullptr) return true;
  return native::x11::compositor_running();
}

namespace {

// A still of the display for a backdrop, counted in flight until it is taken.
std::optional<QImage> backdrop_still(uint32_t capture_index) {
  struct InFlight {
    ~InFlight() { g_backdrops.fetch_sub(1); }
  } in_flight;
  orvel_capture::macos::snapshot::StillOptions opts;
  opts.exclude_own_windows = true;
  auto still =
      orvel_capture::macos::snapshot::capture_still(orvel_capture::LiveSource::Display{capture_index}, opts);
  if (!still || still->width == 0 || still->height == 0) return std::nullopt;
  return QImage(still->bgra.data(), int(still->width), int(still->height), qsizetype(still->width) * 4,
                QImage::Format_RGB32)
      .copy();
}

}  // namespace

void request_backdrop(QWidget* receiver, uint32_t capture_index, std::function<void(QImage)> done) {
  g_backdrops.fetch_add(1);
  // Our overlay has just been mapped; the capture leaves it out either way,
  // the short wait only lets the desktop repaint what it uncovered. A timer
  // waits it out, so that no pool thread sleeps through it.
  QTimer::singleShot(48, QCoreApplication::instance(),
                     [target = QPointer<QWidget>(receiver), capture_index, done = std::move(done)] {
                       if (!target) {
                         g_backdrops.fetch_sub(1);
                         return;
                       }
                       run_in_background(
                           target, [capture_index] { return backdrop_still(capture_index); },
                           [done](std::optional<QImage> image) {
                             if (image) done(*image);
                           });
                     });
}

int backdrops_in_flight() { return g_backdrops.load(); }

QImage desktop_still(uint32_t capture_index) {
  orvel_capture::macos::snapshot::StillOptions opts;
  opts.exclude_own_windows = true;
  auto still =
      orvel_capture::macos::snapshot::capture_still(orvel_capture::LiveSource::Display{capture_index}, opts);
  if (!still || still->width == 0 || still->height == 0) return {};
  return QImage(still->bgra.data(), int(still->width), int(still->height), qsizetype(still->width) * 4,
                QImage::Format_RGB32)
      .copy();
}

void commit_source(AppState& state, QWidget* picker,
                   const std::function<void(orvel_app::settings::Settings&)>& store) {
  state.last_error.reset();
  state.settings.change(store, ShownError::kChanges);
  if (picker != nullptr) {
    QWidget* window = picker->window();
    window->setProperty("orvel_removed", true);
    window->hide();
    window->deleteLater();
  }
  QPointer<AppState> st(&state);
  QTimer::singleShot(0, &state, [st] {
    if (!st) return;
    close_source_pickers(*st);
    st->start_or_countdown();
    st->notify(kTakeStep | StateChange::Windows);
  });
}

void request_picker_cancel() { picker_monitors::request_cancel(); }

}  // namespace orvel_ui::windows::record_pickers
