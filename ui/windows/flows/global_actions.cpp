#include "ui/windows/flows/global_actions.hpp"

#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>

#include "capture/hotkeys.hpp"
#include "ui/shell/actions.hpp"
#include "ui/shell/launch.hpp"
#include "ui/windows/capture_control_bar/flows.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/flows/hotkey_flows.hpp"
#include "ui/windows/flows/reveal.hpp"
#include "ui/windows/own_snapshot/own_snapshot.hpp"
#include "ui/windows/record_bar/record_bar.hpp"
#include "ui/windows/settings/open_settings.hpp"
#include "ui/windows/shot_history/shot_history.hpp"
#include "ui/windows/shot_services.hpp"
#include "ui/windows/unavailable.hpp"
#include "ui/windows/updater/updater.hpp"
#include "ui/windows/window_ports.hpp"

namespace orvel_ui::windows {

namespace global_actions {

namespace {

namespace fs = std::filesystem;
using actions::Action;
using actions::ActionType;
using orvel_capture::ShotHotkey;

void hide_record_bar(AppState& app) {
  if (app.take.phase() == RecordingPhase::Recording || app.take.phase() == RecordingPhase::Paused) {
    // The take goes on without its bar; open_record_bar brings it back.
    if (record_bar::record_bar_view(app) != nullptr) app.registry.close(WindowSlot::RecordBar);
    app.registry.forget(WindowSlot::RecordBar);
    app.take.hide_bar();
    return;
  }
  capture_control_bar::hide_idle_capture_bar(app);
}

void previous_area(AppState& app) {
  maybe_shot_takeover_prompt(app);
  const auto& r = app.settings->screenshot.last_area;
  if (r && r->width > 0 && r->height > 0) {
    run_shot_capture_from(app, LiveSource::Area{r->x, r->y, r->width, r->height});
  } else {
    open_shot_area_picker_with(app, ShotPickMode::Capture);
  }
}

void reveal_last_bundle(AppState& app) {
  const auto& bundle = app.settings->last_bundle;
  if (bundle) reveal_project_in_finder(fs::path(*bundle));
}

using StateHandler = void (*)(AppState&);

// A handler that fetches the state first.
actions::Handler with_state(StateHandler f) {
  return [f](const Action&) { f(state::app_state()); };
}

}  // namespace

bool idle_or_countdown(const AppState& app) {
  return app.take.phase() == RecordingPhase::Idle || app.take.phase() == RecordingPhase::Countdown;
}

void open_record_source(AppState& app, const std::function<void()>& open_picker, std::string_view what) {
  capture_control_bar::open_record_bar(app);
  if (!idle_or_countdown(app)) return;
  if (open_picker) {
    open_picker();
  } else {
    window_not_available(what);
  }
}

void new_recording(AppState& app) {
  // Between takes the bar opens on its recording side: from the screenshot
  // side no source chip starts a take.
  if (phase_between_takes(app.take.phase())) {
    app.bar.mode = capture_control_bar::CaptureBarMode::Record;
    app.notify(StateChange::Bar);
  }
  capture_control_bar::open_record_bar(app);
}

void register_global_actions() {
  using T = ActionType;
  auto set = [](T type, StateHandler f) { actions::set_handler(type, with_state(f)); };

  set(T::NewRecording, new_recording);
  set(T::HideRecordBar, hide_record_bar);
  set(T::OpenSettings, [](AppState& app) { open_settings(app); });
  set(T::ShowHome, [](AppState& app) { capture_control_bar::open_record_bar(app); });
  set(T::CheckUpdates, [](AppState& s) { updater::open_updater(s, std::nullopt); });
  set(T::RecordFullScreen, [](AppState& app) {
    open_record_source(app, window_flows().open_display_picker, "recording display picker");
  });
  set(T::RecordWindow, [](AppState& app) {
    open_record_source(app, window_flows().open_window_picker, "recording window picker");
  });
  set(T::RecordArea, [](AppState& app) {
    open_record_source(app, window_flows().open_area_picker, "recording area picker");
  });
  set(T::RecordMobile, [](AppState&) { window_not_available("iOS device recording"); });
  set(T::RevealInFinder, reveal_last_bundle);
  own_snapshot::install_actions();
  set(T::ScreenshotArea, [](AppState& app) { dispatch_shot_hotkey(app, ShotHotkey::Area); });
  set(T::ScreenshotFullscreen, [](AppState& app) { dispatch_shot_hotkey(app, ShotHotkey::Fullscreen); });
  set(T::ScreenshotWindow, [](AppState& app) { dispatch_shot_hotkey(app, ShotHotkey::Window); });
  set(T::ScreenshotPreviousArea, previous_area);
  set(T::ScrollingCapture, [](AppState& app) {
    maybe_shot_takeover_prompt(app);
    open_shot_area_picker_with(app, ShotPickMode::Scrolling);
  });
  set(T::CaptureText, [](AppState& app) {
    maybe_shot_takeover_prompt(app);
    open_shot_area_picker_with(app, ShotPickMode::Ocr);
  });
  set(T::TranslateText, [](AppState& app) {
    maybe_shot_takeover_prompt(app);
    open_shot_area_picker_with(app, ShotPickMode::Translate);
  });
  set(T::RestoreShotOverlay, restore_latest_shot);
  set(T::OpenShotHistory, [](AppState& app) { open_shot_history(app); });
}

}  // namespace global_actions
}  // namespace orvel_ui::windows
