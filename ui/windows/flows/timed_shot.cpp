#include "ui/windows/flows/timed_shot.hpp"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QRegion>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/recording/recording_stage.hpp"
#include "capture/sources.hpp"
#include "ui/native/monitors.hpp"
#include "ui/native/window_options.hpp"
#include "ui/window_error.hpp"
#include "ui/windows/registry.hpp"
#include "ui/windows/shot_area_picker/picker_session.hpp"
#include "ui/windows/shot_countdown/shot_countdown.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"

namespace orvel_ui::windows {

namespace {

constexpr int kFrameWidth = 2;

// The outline of the area a countdown will capture: a ring shaped by a mask,
// so it needs no compositor and never takes a click.
class TimedHighlight final : public QWidget {
 public:
  explicit TimedHighlight(QRect area)
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus |
                             Qt::WindowTransparentForInput) {
    setObjectName("timed-shot-highlight");
    setWindowTitle(QStringLiteral("Orvel Area Guide"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    const QRect outer = area.adjusted(-kFrameWidth, -kFrameWidth, kFrameWidth, kFrameWidth);
    setGeometry(outer);
    const QRect local(QPoint(0, 0), outer.size());
    setMask(QRegion(local).subtracted(
        QRegion(local.adjusted(kFrameWidth, kFrameWidth, -kFrameWidth, -kFrameWidth))));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x0A, 0x84, 0xFF));
  }
};

std::optional<QRect> highlight_rect(const std::optional<orvel_capture::LiveSource>& target) {
  if (!target) return std::nullopt;
  if (const auto* a = target->get_if<orvel_capture::LiveSource::Area>()) {
    return QRect(a->x, a->y, static_cast<int>(a->width), static_cast<int>(a->height));
  }
  if (const auto* w = target->get_if<orvel_capture::LiveSource::Window>()) {
    // The window's own frame: what will be captured, not some earlier area.
    if (auto windows = orvel_capture::sources::list_windows()) {
      for (const auto& info : *windows) {
        if (info.id == w->id)
          return QRect(static_cast<int>(info.x), static_cast<int>(info.y), static_cast<int>(info.width),
                       static_cast<int>(info.height));
      }
    }
  }
  return std::nullopt;
}

// While a countdown runs, Escape and right clicks anywhere reach it through
// the pickers' monitors; this loop carries them to the cancel.
void start_cancel_loop(AppState& app) {
  picker_monitors::hold();
  auto* loop = new QTimer(&app);
  loop->setInterval(32);
  QPointer<AppState> state(&app);
  QObject::connect(loop, &QTimer::timeout, loop, [state, loop] {
    if (!state) return;
    AppState& a = *state;
    const bool counting = a.registry.find(WindowSlot::ShotCountdown) != nullptr;
    if (counting && native::PICKER_CANCEL.exchange(false)) {
      cancel_timed_shot(a);
      a.shot_flow.ocr_keep_linebreaks = true;
      a.notify(StateChange::Shot | StateChange::Windows);
    }
    if (a.registry.find(WindowSlot::ShotCountdown) != nullptr) return;
    loop->stop();
    loop->deleteLater();
    // Pickers opened meanwhile keep the monitors they hold.
    picker_monitors::release();
  });
  loop->start();
}

}  // namespace

void start_timed_shot_target(AppState& app, ShotPickerHost& host, uint32_t secs,
                             std::optional<orvel_capture::LiveSource> target,
                             std::optional<AfterCaptureAction> action) {
  if (!ensure_screen_capture_access(app)) return;
  secs = std::clamp<uint32_t>(secs, 1, 60);
  const uint64_t generation = ++app.shot_flow.timed_shot_generation;
  app.notify(StateChange::Shot);
  close_shot_toast();
  close_shot_countdown(app);
  const std::optional<QRect> outline = highlight_rect(target);

  WindowOptions o = ShotToastView::window_options();
  o.title = QStringLiteral("Orvel Shot Countdown");
  o.focus = true;
  auto* view =
      open_window(std::make_unique<ShotCountdownView>(host, secs, generation, action, std::move(target)), o);
  if (view == nullptr) {
    std::fprintf(stderr, "Could not open the timed screenshot countdown: %s\n", last_window_error().c_str());
  } else {
    app.registry.open(WindowSlot::ShotCountdown, view->window());
    view->setFocus();
  }

  if (outline) {
    close_timed_shot_highlight(app);
    auto* frame = new TimedHighlight(*outline);
    frame->winId();
    exclude_from_capture(frame, true);
    frame->show();
    app.registry.open(WindowSlot::TimedHighlight, frame);
  }
  app.notify(StateChange::Windows);
  start_cancel_loop(app);
}

void cancel_timed_shot(AppState& app) {
  ++app.shot_flow.timed_shot_generation;
  app.notify(StateChange::Shot);
  close_shot_countdown(app);
  orvel_app::recording_stage::restore_if_shot_owned();
}

void close_shot_countdown(AppState& app) {
  app.registry.close(WindowSlot::ShotCountdown);
  close_timed_shot_highlight(app);
}

void close_timed_shot_highlight(AppState& app) {
  if (QWidget* w = app.registry.find(WindowSlot::TimedHighlight)) exclude_from_capture(w, false);
  app.registry.close(WindowSlot::TimedHighlight);
  // Outlines whose handle was lost on the way (a replaced state) go as well.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowTitle() == QStringLiteral("Orvel Area Guide") && w->objectName() == "timed-shot-highlight" &&
        w->isVisible()) {
      w->setAttribute(Qt::WA_TransparentForMouseEvents);
      w->hide();
    }
  }
}

}  // namespace orvel_ui::windows
