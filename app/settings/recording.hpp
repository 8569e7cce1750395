// The `recording` section of the settings: which tracks a recording takes, the
// recording bar, the camera, speaker notes and the desktop clean-up measures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/enums.hpp"
#include "app/settings/stage_options.hpp"
#include "core/json.hpp"

namespace orvel_app::settings {

// The largest camera frame size asked of the camera, in pixels. Reading keeps
// the width within 160..7680 and the height within 120..4320.
struct CameraMaxResolution {
  uint32_t width = 1920;
  uint32_t height = 1080;
  friend bool operator==(const CameraMaxResolution&, const CameraMaxResolution&) = default;
};

// Which menu-bar items the clean-up hides; every flag is on by default.
struct HideMenuBarIcons {
  bool wifi = true;
  bool bluetooth = true;
  bool sound = true;
  bool clock = true;
  bool battery = true;
  bool focus = true;
  bool airdrop = true;
  bool now_playing = true;
  bool screen_mirroring = true;
  bool display = true;
  bool keyboard_brightness = true;
  bool stage_manager = true;
  bool accessibility = true;
  bool hearing = true;
  bool user_switcher = true;

  // The Control Center item keys of the flags that are on, in flag order.
  std::vector<std::string_view> keys_to_hide() const;

  friend bool operator==(const HideMenuBarIcons&, const HideMenuBarIcons&) = default;
};

// A remembered position of the recording bar.
struct BarPosition {
  float x = 0;
  float y = 0;
  friend bool operator==(const BarPosition&, const BarPosition&) = default;
};

struct RecordingSettings {
  RecordBarStyle bar_style = RecordBarStyle::Compact;
  // Seconds counted down before a recording starts; 0 starts at once.
  uint8_t countdown_secs = 3;
  bool screen = true;
  // After loading, true exactly when sys_audio_mode is not Off.
  bool sys_audio = false;
  SystemAudioMode sys_audio_mode = SystemAudioMode::Off;
  // Bundle identifier of the one application recorded in mode App.
  std::optional<std::string> sys_audio_app;
  bool mic = false;
  bool camera = false;
  PipCorner pip_corner = PipCorner::BottomRight;
  // The camera's identifier as the camera list hands it out.
  std::optional<std::string> camera_device;
  std::optional<BarPosition> bar_position;
  bool include_menu_bar = true;
  // Hide the menu-bar items chosen in hide_menu_bar_icons while recording.
  bool hide_system_icons = false;
  HideMenuBarIcons hide_menu_bar_icons;
  bool hide_desktop_icons = false;
  bool hide_dock = false;
  bool hide_menu_bar = false;
  bool hide_other_apps = false;
  // Keep the capture bar out of the recording.
  bool hide_orvel = true;
  bool hide_camera_preview = false;
  CameraMaxResolution camera_max_resolution;
  bool show_speaker_notes = false;
  std::string speaker_notes;
  bool capture_keystrokes = true;

  // The clean-up options of this section for the recording stage.
  StageOptions stage_options() const;

  friend bool operator==(const RecordingSettings&, const RecordingSettings&) = default;
};

// The folder that holds recordings when the advanced section names none:
// "Glimara" in the user's videos folder (else the home folder, else ".").
// Creates nothing.
std::filesystem::path default_recordings_dir();

orvel_core::json::Result<RecordingSettings> read_recording(const orvel_core::json::Value& v);
void write_recording(orvel_core::json::Writer& w, const RecordingSettings& r);

// The lenient reading of camera_max_resolution: preset names, a clamped
// {width, height} object, or 1920 x 1080 for anything else. Never fails.
CameraMaxResolution read_camera_max_resolution(const orvel_core::json::Value& v);

// bar_position: null, or an array of exactly two numbers.
orvel_core::json::Result<std::optional<BarPosition>> read_bar_position(const orvel_core::json::Value& v);

}  // namespace orvel_app::settings
