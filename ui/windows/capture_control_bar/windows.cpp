#include "ui/windows/capture_control_bar/windows.hpp"

#include <QtCore/QTimer>

#include "capture/ios/ios_device.hpp"
#include "ui/dlog.hpp"
#include "ui/native/window_options.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/launch.hpp"
#include "ui/window_error.hpp"
#include "ui/windows/capture_control_bar/capture_control_bar.hpp"
#include "ui/windows/capture_control_bar/dropdown.hpp"

namespace orvel_ui::windows::capture_control_bar {

namespace {

// The bar view held by `window`, or null when the window is gone or holds
// something else (a stale handle).
CaptureControlBarView* bar_in(QWidget* window) {
  if (!window) return nullptr;
  if (auto* v = qobject_cast<CaptureControlBarView*>(window)) return v;
  return window->findChild<CaptureControlBarView*>(QString(), Qt::FindDirectChildrenOnly);
}

bool phase_allows_bar(const AppState& s) { return phase_between_takes(s.take.phase()); }

void defer(AppState& state, std::function<void()> step) {
  QPointer<AppState> st(&state);
  QTimer::singleShot(0, &state, [st, step = std::move(step)] {
    if (st) step();
  });
}

// A bar shown again tells what the disk holds now, not what it held when it
// was made: space may have been freed or filled meanwhile.
void show_existing_bar(AppState& state, QWidget* win) {
  if (state.measure_bar_warnings_again()) state.notify(StateChange::Bar);
  // Asked for again with the pointer on another monitor, the bar comes to
  // that monitor, where a new one would open.
  if (const WindowOptions o = CaptureControlBarView::window_options(state);
      o.display != nullptr && o.bounds && win->screen() != o.display) {
    set_window_geometry(win, *o.bounds);
  }
  win->show();
  win->raise();
  win->activateWindow();
}

void bring_up_capture_bar(AppState& state) {
  QWidget* win = state.registry.registered(WindowSlot::CaptureBar);
  if (win && bar_in(win)) {
    show_existing_bar(state, win);
    return;
  }
  if (win) {
    win->close();
    win->deleteLater();
  }
  state.registry.forget(WindowSlot::CaptureBar);
  close_bar_dropdown(state);
  if (phase_allows_bar(state) && !state.take.bar_hidden()) spawn_capture_control_bar(state);
}

}  // namespace

CaptureControlBarView* capture_bar_view(const AppState& state) {
  return bar_in(state.registry.registered(WindowSlot::CaptureBar));
}

BarDropdownView* dropdown_view(const AppState& state) {
  QWidget* w = state.registry.registered(WindowSlot::BarDropdown);
  if (!w) return nullptr;
  if (auto* v = qobject_cast<BarDropdownView*>(w)) return v;
  return w->findChild<BarDropdownView*>();
}

CaptureControlBarView* spawn_capture_control_bar(AppState& state) {
  if (state.take.bar_hidden() || state.registry.registered(WindowSlot::CaptureBar))
    return capture_bar_view(state);
  orvel_capture::warmup_ios_devices();
  state.measure_bar_warnings_again();
  if (!state.warnings.incomplete) state.scan_incomplete_recordings();
  dlog::log("spawn_capture_control_bar: preflight done");
  auto* view = open_window(std::make_unique<CaptureControlBarView>(&state),
                           CaptureControlBarView::window_options(state));
  if (!view) {
    std::fprintf(stderr, "Could not open the capture bar: %s\n", last_window_error().c_str());
    return nullptr;
  }
  state.registry.open(WindowSlot::CaptureBar, view->window());
  dlog::log("spawn_capture_control_bar: window open");
  if (auto& f = window_layer().sync_area_guide) f();
  dlog::log("spawn_capture_control_bar: guides synced");
  return view;
}

void close_capture_control_bar(AppState& state, uint8_t retries) {
  QWidget* win = state.registry.registered(WindowSlot::CaptureBar);
  if (!win) {
    state.registry.forget(WindowSlot::CaptureBar);
    return;
  }
  if (bar_in(win)) {
    win->close();
    win->deleteLater();
    state.registry.forget(WindowSlot::CaptureBar);
    return;
  }
  if (retries > 0) {
    defer(state, [&state, retries] { close_capture_control_bar(state, uint8_t(retries - 1)); });
  } else {
    state.registry.forget(WindowSlot::CaptureBar);
  }
}

void switch_to_capture_control_bar(AppState& state) {
  if (!phase_allows_bar(state) || state.take.bar_hidden()) return;
  if (QWidget* record_bar = state.registry.registered(WindowSlot::RecordBar)) {
    record_bar->close();
    record_bar->deleteLater();
    state.registry.forget(WindowSlot::RecordBar);
  }
  close_bar_dropdown(state);
  QWidget* win = state.registry.registered(WindowSlot::CaptureBar);
  if (!win) {
    spawn_capture_control_bar(state);
    return;
  }
  if (bar_in(win)) {
    show_existing_bar(state, win);
    return;
  }
  defer(state, [&state] { bring_up_capture_bar(state); });
}

void hide_idle_capture_bar(AppState& state) {
  close_bar_dropdown(state);
  close_capture_control_bar(state, 2);
  state.take.hide_bar();
  state.registry.forget(WindowSlot::CaptureBar);
}

void open_record_bar(AppState& state) {
  state.take.show_bar();
  if (phase_in_take(state.take.phase())) {
    if (auto& f = window_layer().switch_to_record_bar) f();
  } else {
    switch_to_capture_control_bar(state);
  }
}

namespace {

void close_panel_window(AppState& state) {
  QPointer<QWidget> win = state.registry.registered(WindowSlot::BarDropdown);
  state.registry.forget(WindowSlot::BarDropdown);
  if (win) {
    win->hide();
    win->deleteLater();
  }
}

}  // namespace

BarDropdownView* open_bar_dropdown(AppState& state, BarDropdownKind kind, QRect bounds) {
  close_panel_window(state);
  auto* view =
      open_window(std::make_unique<BarDropdownView>(&state, kind), BarDropdownView::window_options(bounds));
  if (!view) {
    std::fprintf(stderr, "Could not open the drop-down: %s\n", last_window_error().c_str());
    return nullptr;
  }
  state.registry.open(WindowSlot::BarDropdown, view->window());
  return view;
}

void close_bar_dropdown(AppState& state) {
  close_panel_window(state);
  // The bar forgets the panel too: a chip that still took it for open would
  // take its next click for a second one and open nothing.
  if (state.bar.dropdown == BarDropdownKind::None) return;
  state.bar.dropdown = BarDropdownKind::None;
  state.notify(StateChange::Bar);
}

}  // namespace orvel_ui::windows::capture_control_bar
