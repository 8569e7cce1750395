// What the capture control bar starts but does not own: the screenshot
// hotkey flow, the recording source pickers, the settings and history
// windows, the toast and the annotate editor.
//
// The bar reaches them through `window_flows()` (ui/windows/window_ports.hpp).
// Where no flows are wired (a view test), the bar falls back to the
// application's action of the same meaning, or, where there is none, to a
// diagnostic line.
#pragma once

#include <QtCore/QString>
#include <QtGui/QImage>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "ui/windows/shot_record/opened_shot.hpp"

namespace orvel_ui::windows::capture_control_bar {

// The screenshot hotkeys the bar's chips run.
enum class ShotHotkey : uint8_t {
  Area = 0,
  Fullscreen,
  Window,
  PreviousArea,
  Scrolling,
  CaptureText,
  Translate
};

using windows::OpenedShot;

// The entries with their fallbacks.
void dispatch_shot_hotkey(ShotHotkey hotkey);
void open_display_picker();
void open_window_picker();
void open_area_picker();
void open_settings();
void open_shot_history();
void start_shot_translate();
void open_shot_toast(const QString& text);
void open_shot_annotate(const OpenedShot& shot);
void open_screen_recording_settings();

}  // namespace orvel_ui::windows::capture_control_bar
