// What the capture control bar starts but does not own: the screenshot
// hotkey flow, the recording source pickers, the settings and history
// windows, the toast and the annotate editor.
//
// The window flows install their functions in `bar_flows()`; an entry left
// unset falls back to the application's action of the same meaning (the
// handler the launch step installed), or, where there is none, to a
// diagnostic line. Tests install recorders.
#pragma once

#include <QtCore/QString>
#include <QtGui/QImage>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/document/shot_package.hpp"
#include "core/stored_forms.hpp"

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

// A shot read from disk for the annotate editor: a decoded image, or a shot
// package with its layers.
struct OpenedShot {
  std::filesystem::path path;
  QImage image;                                           // the decoded image (for a package: its base image)
  std::shared_ptr<orvel_app::LoadedShotPackage> package;  // set for a package
  orvel_core::ShotMode mode = orvel_core::ShotMode::Area;
};

struct BarFlows {
  std::function<void(ShotHotkey)> dispatch_shot_hotkey;
  std::function<void()> open_display_picker;
  std::function<void()> open_window_picker;
  std::function<void()> open_area_picker;
  std::function<void()> open_settings;
  std::function<void()> open_shot_history;
  std::function<void()> start_shot_translate;
  std::function<void(const QString&)> open_shot_toast;
  std::function<void(const OpenedShot&)> open_shot_annotate;
  // The Screen Recording privacy pane (there is none here: the default only
  // notes the request).
  std::function<void()> open_screen_recording_settings;
};

BarFlows& bar_flows();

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
