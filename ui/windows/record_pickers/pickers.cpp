#include "ui/windows/record_pickers/pickers.hpp"

#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <cmath>
#include <cstdio>
#include <memory>

#include "capture/sources.hpp"
#include "ui/dlog.hpp"
#include "ui/native/capture_visibility.hpp"
#include "ui/native/monitors.hpp"
#include "ui/shell/actions.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/window_error.hpp"
#include "ui/windows/capture_control_bar/flows.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"
#include "ui/windows/picker_base/picker_grab.hpp"
#include "ui/windows/picker_base/picker_host.hpp"
#include "ui/windows/record_pickers/area_frame.hpp"
#include "ui/windows/record_pickers/area_picker.hpp"
#include "ui/windows/record_pickers/display_picker.hpp"
#include "ui/windows/record_pickers/picker_common.hpp"
#include "ui/windows/record_pickers/window_picker.hpp"
#include "ui/windows/registry.hpp"
#include "ui/windows/window_ports.hpp"

namespace orvel_ui::windows::record_pickers {

namespace {

using orvel_app::settings::CaptureSourceKind;

// The key loop and the grab of the open source pickers. Lives as long as the
// process: nothing at exit may touch pickers the event loop no longer runs.
struct Session {
  QTimer* loop = nullptr;
  std::unique_ptr<PickerGrab> grab;
  QPointer<AppState> state;
  bool holds_monitors = false;  // one hold for the whole session, however many pickers it opens
};

Session& session() {
  static Session* s = new Session;
  return *s;
}

// Every open source picker window.
std::vector<QWidget*> picker_windows(const AppState& state) {
  std::vector<QWidget*> out;
  for (const auto& h : state.registry.list(WindowGroup::WindowPickers)) {
    if (QWidget* w = reach(h)) out.push_back(w);
  }
  for (const auto& h : state.registry.list(WindowGroup::DisplayPickers)) {
    if (QWidget* w = reach(h)) out.push_back(w);
  }
  if (QWidget* w = state.registry.find(WindowSlot::AreaPicker)) out.push_back(w);
  return out;
}

void end_session() {
  Session& s = session();
  if (s.loop) s.loop->stop();
  if (s.grab) s.grab->release();
  s.grab.reset();
  // A screenshot picker opened meanwhile keeps the monitors it holds.
  if (s.holds_monitors) picker_monitors::release();
  s.holds_monitors = false;
}

void key_loop_tick() {
  Session& s = session();
  if (!s.state) {
    end_session();
    return;
  }
  AppState& state = *s.state;
  if (picker_monitors::cancel_requested.exchange(false)) {
    close_source_pickers(state);
    const WindowFlows& flows = window_flows();
    if (flows.shot_picking_active && flows.shot_picking_active() && flows.close_shot_pickers)
      flows.close_shot_pickers(state);
    return;
  }
  const std::vector<QWidget*> own = picker_windows(state);
  if (own.empty()) {
    end_session();
    return;
  }
  std::vector<uint32_t> ids;
  QWidget* focus = own.front();
  for (QWidget* w : own) {
    ids.push_back(static_cast<uint32_t>(w->winId()));
    if (w->geometry().contains(QCursor::pos())) focus = w;
  }
  if (s.grab) s.grab->refresh(static_cast<uint32_t>(focus->winId()), ids);
}

// The end of every opener: own overlays out of captures, the pickers in
// front, the monitors installed and the key loop running.
void set_up_pickers(AppState& state) {
  native::apply_capture_visibility();
  Session& s = session();
  if (!s.holds_monitors) picker_monitors::hold();
  s.holds_monitors = true;
  picker_monitors::cancel_requested.store(false);
  s.state = &state;
  if (!s.loop) {
    s.loop = new QTimer;
    s.loop->setInterval(32);
    QObject::connect(s.loop, &QTimer::timeout, key_loop_tick);
  }
  if (!s.grab) s.grab = std::make_unique<PickerGrab>();
  s.loop->start();
  for (QWidget* w : picker_windows(state)) {
    w->raise();
  }
  key_loop_tick();
  if (auto windows = picker_windows(state); !windows.empty()) windows.front()->activateWindow();
}

// The capture layer's display at a screen's origin; none when no display starts there.
std::optional<orvel_capture::DisplayInfo> capture_display_at(
    const std::vector<orvel_capture::DisplayInfo>& list, QPoint origin) {
  for (const auto& d : list) {
    if (std::lround(d.x) == origin.x() && std::lround(d.y) == origin.y()) return d;
  }
  return std::nullopt;
}

std::vector<orvel_capture::DisplayInfo> displays_or_empty() {
  auto list = orvel_capture::sources::list_displays();
  return list ? std::move(*list) : std::vector<orvel_capture::DisplayInfo>{};
}

// Without a compositor a picker's see-through window shows black: it draws
// the desktop as it was just before it opened (`taken`), or, when that
// could not be had, as it is once the picker is up.
template <class View>
void attach_backdrop(View* view, uint32_t capture_index, const QImage& taken) {
  if (see_through_windows()) return;
  if (!taken.isNull()) {
    view->set_backdrop(taken);
    return;
  }
  QPointer<View> v(view);
  request_backdrop(view, capture_index, [v](QImage image) {
    if (v) v->set_backdrop(image);
  });
}

}  // namespace

// ---- openers -------------------------------------------------------------------

void open_area_picker(AppState& state) {
  close_area_guide(state);
  close_source_pickers(state);
  const WindowOptions options = AreaPickerView::window_options();
  const auto displays = displays_or_empty();
  const QPoint origin = options.bounds ? options.bounds->topLeft() : QPoint();
  const auto d = capture_display_at(displays, origin);
  const uint32_t index = d ? d->index : 0;
  const QImage before = see_through_windows() ? QImage() : desktop_still(index);
  auto* view = open_window(std::make_unique<AreaPickerView>(&state), options);
  if (view == nullptr) {
    std::fprintf(stderr, "Could not open the area picker: %s\n", last_window_error().c_str());
  } else {
    state.registry.open(WindowSlot::AreaPicker, view->window());
    attach_backdrop(view, index, before);
  }
  state.notify(StateChange::Windows);
  set_up_pickers(state);
}

namespace {

// One picker per screen, in the capture layer's order. A screen is paired
// with the capture layer's display that starts where it does: that entry's
// index is what a recording of it takes. `open_one(screen, display, index)`
// opens a screen's view; `failure` starts the messages of what did not open.
template <class OpenOne>
void open_on_every_screen(AppState& state, WindowGroup opened_group, const char* failure, OpenOne open_one) {
  const QList<QScreen*> screens = desktop_screens();
  if (screens.isEmpty()) {
    std::fprintf(stderr, "%s: no display available\n", failure);
    return;
  }
  const auto displays = displays_or_empty();
  // Every screen as it is before any picker covers one.
  std::vector<QImage> before;
  uint32_t position = 0;
  for (QScreen* screen : screens) {
    const auto d = capture_display_at(displays, screen->geometry().topLeft());
    before.push_back(see_through_windows() ? QImage() : desktop_still(d ? d->index : position));
    ++position;
  }
  WindowList opened;
  position = 0;
  for (QScreen* screen : screens) {
    const auto d = capture_display_at(displays, screen->geometry().topLeft());
    const uint32_t index = d ? d->index : position;
    const QImage& taken = before[position];
    ++position;
    auto* view = open_one(screen, d, index);
    if (view == nullptr) {
      std::fprintf(stderr, "%s: %s\n", failure, last_window_error().c_str());
      continue;
    }
    opened.emplace_back(view->window());
    attach_backdrop(view, index, taken);
  }
  state.registry.list(opened_group) = std::move(opened);
  state.notify(StateChange::Windows);
  set_up_pickers(state);
}

}  // namespace

void open_window_picker(AppState& state) {
  close_area_guide(state);
  close_source_pickers(state);
  native::apply_capture_visibility();
  open_on_every_screen(state, WindowGroup::WindowPickers, "Could not open the window picker",
                       [&](QScreen* screen, const auto&, uint32_t index) {
                         const QPointF origin(screen->geometry().topLeft());
                         return open_window(std::make_unique<WindowPickerView>(&state, origin),
                                            WindowPickerView::window_options(screen, index));
                       });
}

void open_display_picker(AppState& state) {
  close_area_guide(state);
  close_source_pickers(state);
  open_on_every_screen(
      state, WindowGroup::DisplayPickers, "Could not open the display picker",
      [&](QScreen* screen, const std::optional<orvel_capture::DisplayInfo>& d, uint32_t index) {
        const QRect g = screen->geometry();
        const uint32_t w = d ? d->width : uint32_t(std::max(g.width(), 1));
        const uint32_t h = d ? d->height : uint32_t(std::max(g.height(), 1));
        return open_window(std::make_unique<DisplayPickerView>(&state, index, index + 1, w, h),
                           DisplayPickerView::window_options(screen, index));
      });
}

void close_source_pickers(AppState& state) {
  end_session();
  state.registry.close(WindowGroup::WindowPickers);
  state.registry.close(WindowGroup::DisplayPickers);
  state.registry.close(WindowSlot::AreaPicker);
}

bool source_pickers_open(const AppState& state) { return !picker_windows(state).empty(); }

namespace {

void start_record(AppState& state, void (*open)(AppState&)) {
  capture_control_bar::open_record_bar(state);
  if (state.take.phase() == RecordingPhase::Idle || state.take.phase() == RecordingPhase::Countdown)
    open(state);
}

}  // namespace

void start_record_area(AppState& state) { start_record(state, open_area_picker); }
void start_record_window(AppState& state) { start_record(state, open_window_picker); }
void start_record_display(AppState& state) { start_record(state, open_display_picker); }

// ---- area guide ------------------------------------------------------------------

std::optional<std::pair<PickRect, bool>> guide_target(const AppState& state) {
  const auto& s = *state.settings;
  if (s.last_source == CaptureSourceKind::Area && s.last_area) return std::make_pair(*s.last_area, false);
  if (s.last_source != CaptureSourceKind::Display) return std::nullopt;
  const auto displays = displays_or_empty();
  if (displays.empty()) return std::nullopt;
  const orvel_capture::DisplayInfo* chosen = &displays.front();
  for (const auto& d : displays) {
    if (d.index == s.last_display) chosen = &d;
  }
  PickRect r;
  r.x = static_cast<int32_t>(std::trunc(chosen->x));
  r.y = static_cast<int32_t>(std::trunc(chosen->y));
  r.width = std::max<uint32_t>(chosen->width, 1);
  r.height = std::max<uint32_t>(chosen->height, 1);
  return std::make_pair(r, true);
}

void sync_area_guide(AppState& state) {
  if (!AreaFrameView::wanted(state)) {
    close_area_guide(state);
    return;
  }
  const auto target = guide_target(state);
  if (!target) {
    close_area_guide(state);
    return;
  }
  const auto& [rect, flush] = *target;
  const QRect key(rect.x, rect.y, int(rect.width), int(rect.height));
  if (state.registry.find(WindowSlot::AreaGuide)) {
    if (state.area_guide_rect == key) return;
    close_area_guide(state);
  }
  AreaFrameView* view = AreaFrameView::open(&state, rect, flush);
  if (view == nullptr) {
    std::fprintf(stderr, "Could not open the area frame: %s\n", last_window_error().c_str());
    return;
  }
  state.registry.open(WindowSlot::AreaGuide, view);
  state.area_guide_rect = key;
  if (!state.take.bar_hidden()) capture_control_bar::open_record_bar(state);
}

void close_area_guide(AppState& state) {
  if (state.registry.registered(WindowSlot::AreaGuide)) {
    const bool live = state.registry.find(WindowSlot::AreaGuide) != nullptr;
    state.registry.close(WindowSlot::AreaGuide);
    dlog::log(std::string("close_area_guide: ok=") + (live ? "true" : "false"));
    state.area_guide_rect.reset();
  }
  hide_guide_windows();
}

}  // namespace orvel_ui::windows::record_pickers
