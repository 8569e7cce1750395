#include "ui/windows/record_pickers/picker_common.hpp"

#include <atomic>
#include <thread>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QEnterEvent>
#include <QtGui/QFontMetricsF>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include "capture/still.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/x11.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/widgets/icon.hpp"
#include "ui/windows/record_pickers/pickers.hpp"
#include "ui/windows/shot_area_picker/picker_host.hpp"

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
  return theme::palette_for(state->settings.general.theme);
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
  if (was && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

void StartButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void StartButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

bool see_through_windows() {
  if (native::x11::connection() == nullptr) return true;
  return native::x11::compositor_running();
}

void request_backdrop(QWidget* receiver, uint32_t capture_index, std::function<void(QImage)> done) {
  QPointer<QWidget> target(receiver);
  g_backdrops.fetch_add(1);
  std::thread([target, capture_index, done = std::move(done)] {
    struct InFlight {
      ~InFlight() { g_backdrops.fetch_sub(1); }
    } in_flight;
    // Our overlay has just been mapped; the capture leaves it out either way,
    // the short wait only lets the desktop repaint what it uncovered.
    std::this_thread::sleep_for(std::chrono::milliseconds(48));
    orvel_capture::macos::snapshot::StillOptions opts;
    opts.exclude_own_windows = true;
    auto still = orvel_capture::macos::snapshot::capture_still(orvel_capture::LiveSource::Display{capture_index}, opts);
    if (!still || still->width == 0 || still->height == 0) return;
    QImage image = QImage(still->bgra.data(), int(still->width), int(still->height), qsizetype(still->width) * 4,
                          QImage::Format_RGB32)
                       .copy();
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app,
        [target, done, image = std::move(image)] {
          if (target) done(image);
        },
        Qt::QueuedConnection);
  }).detach();
}

int backdrops_in_flight() { return g_backdrops.load(); }

void commit_source(AppState& state, QWidget* picker, const std::function<void(AppState&)>& store) {
  store(state);
  state.last_error.reset();
  state.save_settings();
  state.notify();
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
    st->notify();
  });
}

void request_picker_cancel() { picker_monitors::request_cancel(); }

}  // namespace orvel_ui::windows::record_pickers
