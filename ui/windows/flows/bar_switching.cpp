#include "ui/windows/flows/bar_switching.hpp"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <cstdio>
#include <functional>

#include "ui/dlog.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/native/window_options.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/window_error.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/record_bar/record_bar.hpp"

namespace orvel_ui::windows {

namespace {

using record_bar::RecordBarView;

void defer(AppState& state, std::function<void()> step) {
  QPointer<AppState> st(&state);
  QTimer::singleShot(0, &state, [st, step = std::move(step)] {
    if (st) step();
  });
}

// The record bar in the registered window, or null when the handle is stale
// (the window is gone or holds something else).
RecordBarView* reachable_bar(const AppState& state) {
  if (!state.registry.find(WindowSlot::RecordBar)) return nullptr;
  return record_bar::record_bar_view(state);
}

void call(const std::function<void()>& hook) {
  if (hook) hook();
}

// The deferred retry of a swap that found its record bar handle stale.
void bring_up_record_bar(AppState& state) {
  if (RecordBarView* bar = reachable_bar(state)) {
    native::force_window_front(bar);
    return;
  }
  if (QWidget* stale = state.registry.registered(WindowSlot::RecordBar)) {
    stale->setProperty("orvel_removed", true);
    stale->hide();
    stale->deleteLater();
  }
  state.registry.forget(WindowSlot::RecordBar);
  capture_control_bar::close_bar_dropdown(state);
  if (phase_in_take(state.take.phase()) && !state.take.bar_hidden()) spawn_record_bar(state);
}

}  // namespace

void switch_to_record_bar(AppState& state) {
  const bool hidden = state.take.bar_hidden();
  capture_control_bar::close_capture_control_bar(state, 2);
  if (hidden) return;
  capture_control_bar::close_bar_dropdown(state);
  if (!state.registry.registered(WindowSlot::RecordBar)) {
    spawn_record_bar(state);
    return;
  }
  if (RecordBarView* bar = reachable_bar(state)) {
    native::order_front_regardless(bar);
    return;
  }
  defer(state, [&state] { bring_up_record_bar(state); });
}

void spawn_record_bar(AppState& state) {
  if (state.registry.registered(WindowSlot::RecordBar)) return;
  dlog::log("spawn_record_bar: hud");
  const bool labeled = state.settings->recording.bar_style == orvel_app::settings::RecordBarStyle::Labeled;
  auto* view = open_window(std::make_unique<RecordBarView>(&state),
                           RecordBarView::window_options(labeled, record_bar::take_screen(state)));
  if (view == nullptr) {
    std::fprintf(stderr, "Could not open the recording bar: %s\n", last_window_error().c_str());
    return;
  }
  dlog::log("spawn_record_bar: window open");
  state.registry.open(WindowSlot::RecordBar, view->window());
  state.take.show_bar();
  sync_capture_visibility(state);
  call(window_layer().sync_area_guide);
  if (state.settings->recording.show_speaker_notes && phase_before_saving(state.take.phase())) {
    call(window_layer().open_speaker_notes);
  } else {
    call(window_layer().close_speaker_notes);
  }
}

void close_record_bar(AppState& state, uint8_t retries) {
  if (!state.registry.registered(WindowSlot::RecordBar)) return;
  if (reachable_bar(state)) {
    state.registry.close(WindowSlot::RecordBar);
    return;
  }
  if (retries > 0) {
    defer(state, [&state, retries] { close_record_bar(state, uint8_t(retries - 1)); });
  } else {
    state.registry.forget(WindowSlot::RecordBar);
  }
}

}  // namespace orvel_ui::windows
