#include "ui/windows/capture_control_bar/flows.hpp"

#include "ui/dlog.hpp"
#include "ui/shell/actions.hpp"
#include "ui/windows/window_ports.hpp"

namespace orvel_ui::windows::capture_control_bar {

namespace {
using actions::ActionType;

void fallback(ActionType type, const char* what) {
  if (!actions::dispatch(type)) dlog::log(std::string("capture_control_bar: no flow for ") + what);
}
}  // namespace

void dispatch_shot_hotkey(ShotHotkey hotkey) {
  if (auto& f = window_flows().dispatch_shot_hotkey)
    return f(static_cast<orvel_capture::ShotHotkey>(static_cast<uint8_t>(hotkey)));
  switch (hotkey) {
    case ShotHotkey::Area:
      return fallback(ActionType::ScreenshotArea, "area shot");
    case ShotHotkey::Fullscreen:
      return fallback(ActionType::ScreenshotFullscreen, "full-screen shot");
    case ShotHotkey::Window:
      return fallback(ActionType::ScreenshotWindow, "window shot");
    case ShotHotkey::PreviousArea:
      return fallback(ActionType::ScreenshotPreviousArea, "previous area");
    case ShotHotkey::Scrolling:
      return fallback(ActionType::ScrollingCapture, "scrolling capture");
    case ShotHotkey::CaptureText:
      return fallback(ActionType::CaptureText, "text capture");
    case ShotHotkey::Translate:
      return fallback(ActionType::TranslateText, "translate");
  }
}

void open_display_picker() {
  if (auto& f = window_flows().open_display_picker) return f();
  fallback(ActionType::RecordFullScreen, "display picker");
}
void open_window_picker() {
  if (auto& f = window_flows().open_window_picker) return f();
  fallback(ActionType::RecordWindow, "window picker");
}
void open_area_picker() {
  if (auto& f = window_flows().open_area_picker) return f();
  fallback(ActionType::RecordArea, "area picker");
}
void open_settings() {
  if (auto& f = window_flows().open_settings) return f();
  fallback(ActionType::OpenSettings, "settings");
}
void open_shot_history() {
  if (auto& f = window_flows().open_shot_history) return f();
  fallback(ActionType::OpenShotHistory, "screenshot history");
}
void start_shot_translate() {
  if (auto& f = window_flows().start_shot_translate) return f();
  fallback(ActionType::TranslateText, "translate");
}
void open_shot_toast(const QString& text) {
  if (auto& f = window_flows().open_shot_toast) return f(text);
  dlog::log("capture_control_bar: toast " + text.toStdString());
}
void open_shot_annotate(const OpenedShot& shot) {
  if (auto& f = window_flows().annotate_opened_shot) return f(shot);
  dlog::log("capture_control_bar: no annotate editor for " + shot.path.string());
}
void open_screen_recording_settings() {
  if (auto& f = window_flows().open_screen_recording_settings) return f();
  dlog::log("capture_control_bar: screen recording access asked");
}

}  // namespace orvel_ui::windows::capture_control_bar
