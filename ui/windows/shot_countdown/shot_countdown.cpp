#include "ui/windows/shot_countdown/shot_countdown.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>

#include "ui/i18n/manager.hpp"
#include "ui/theme/palette.hpp"
#include "ui/windows/shot_controls/shaping.hpp"

namespace orvel_ui::windows {

ShotCountdownView::ShotCountdownView(ShotPickerHost& host, uint32_t secs, uint64_t generation,
                                     std::optional<AfterCaptureAction> pending,
                                     std::optional<orvel_capture::LiveSource> target, QWidget* parent)
    : View(parent),
      host_(host),
      target_(std::move(target)),
      generation_(generation),
      secs_left_(std::clamp<uint32_t>(secs, 1, 60)),
      pending_(pending) {
  setObjectName("shot-countdown");
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_TranslucentBackground);
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &ShotCountdownView::tick);
  timer_.start();
}

QString ShotCountdownView::text() const {
  return i18n::t_arg_u32("shot-timed-countdown", "secs", secs_left_);
}

void ShotCountdownView::tick() {
  if (generation_ != host_.current_countdown_generation()) {
    // Cancelled or replaced: this countdown never captures.
    timer_.stop();
    return;
  }
  if (secs_left_ >= 2) {
    --secs_left_;
    update();
    return;
  }
  timer_.stop();
  ShotPickerHost* host = &host_;
  const auto target = target_;
  const auto pending = pending_;
  const uint64_t generation = generation_;
  host->close_shot_countdown();
  QTimer::singleShot(80, QCoreApplication::instance(), [host, target, pending, generation] {
    // A cancel during the last pause still stops the capture.
    if (generation != host->current_countdown_generation()) return;
    if (target) {
      host->run_selection(ShotPickMode::Capture, *target, std::nullopt, pending);
    } else {
      host->capture_fullscreen_on(pending);
    }
  });
}

void ShotCountdownView::keyPressEvent(QKeyEvent* e) {
  if (e->key() != Qt::Key_Escape) {
    QWidget::keyPressEvent(e);
    return;
  }
  e->accept();
  ShotPickerHost* host = &host_;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [host] { host->cancel_timed_shot(); }, Qt::QueuedConnection);
}

void ShotCountdownView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  shape_to_pill();
}

void ShotCountdownView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  shape_to_pill();
}

// Without a compositor the window takes the pill's outline, as the toast's
// does, so its corners show the desktop rather than the window's grey.
void ShotCountdownView::shape_to_pill() {
  QPainterPath pill;
  const QRectF r(rect());
  const qreal radius = std::max(r.height() / 2, 1.0);
  pill.addRoundedRect(r, radius, radius);
  shape_window_without_compositor(this, pill);
}

void ShotCountdownView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool light = theme::system_appearance() == theme::Appearance::Light ||
                     theme::system_appearance() == theme::Appearance::VibrantLight;
  const QRectF r(rect());
  const qreal radius = std::max(r.height() / 2, 1.0);
  p.setPen(Qt::NoPen);
  p.setBrush(light ? QColor(0x1D, 0x1D, 0x1F, 230) : QColor(0x2C, 0x2C, 0x2E, 230));
  p.drawRoundedRect(r, radius, radius);
  QFont f("SF Pro Text");
  f.setPixelSize(14);
  f.setWeight(QFont::Medium);
  p.setFont(f);
  const QString t = text();
  const QFontMetricsF fm(f);
  const qreal total = 16 + 8 + fm.horizontalAdvance(t);
  const qreal x0 = (r.width() - total) / 2;
  // The clock: a ring with two hands.
  const QRectF clock(x0, (r.height() - 16) / 2, 16, 16);
  p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.8f), 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(clock.adjusted(1, 1, -1, -1));
  p.drawLine(clock.center(), clock.center() + QPointF(0, -4.5));
  p.drawLine(clock.center(), clock.center() + QPointF(3.5, 0));
  p.setPen(QColor(255, 255, 255, 230));
  p.drawText(QRectF(x0 + 24, 0, fm.horizontalAdvance(t) + 2, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
             t);
}

}  // namespace orvel_ui::windows
