// The settings store: one `Settings` record with every user preference, kept
// in settings.json in the configuration folder. Nothing else reads or writes
// that file.
//
// Loading never fails: a missing file gives the defaults; a file that does not
// read as settings is copied to settings.json.bak and the defaults are used.
// Saving writes the whole record, pretty-printed in a fixed key order, through
// a temporary file renamed over settings.json. The file holds credentials
// (proxy password, API keys), so it and its backup are private to the user
// (0600) in a folder created private (0700).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/settings/advanced.hpp"
#include "app/settings/editing.hpp"
#include "app/settings/enums.hpp"
#include "app/settings/general.hpp"
#include "app/settings/recording.hpp"
#include "app/settings/screen_rect.hpp"
#include "app/settings/screenshot.hpp"
#include "app/settings/shortcuts.hpp"
#include "app/settings/transcription.hpp"
#include "core/json.hpp"

namespace orvel_app::settings {

// Why a save failed.
struct SaveError {
  // The system error, or std::errc::illegal_byte_sequence for a value that
  // cannot be stored as UTF-8 text.
  std::error_code code;
  // The text shown to the user.
  std::string message;

  const std::string& text() const { return message; }
};

struct Settings {
  GeneralSettings general;
  RecordingSettings recording;
  EditingSettings editing;
  QuickExportSettings quick_export;
  ScreenshotSettings screenshot;
  ShortcutSettings shortcuts;
  AdvancedSettings advanced;
  TranscriptionSettings transcription;
  AiChatSettings ai_chat;
  // Carried through reading and writing unchanged.
  std::vector<std::string> disabled_plugins;
  // What was captured last: the source kind, display, window, area, iOS
  // device and recording bundle. Kept here for the capture flows.
  CaptureSourceKind last_source = CaptureSourceKind::Display;
  uint32_t last_display = 0;
  std::optional<uint64_t> last_window;
  std::optional<ScreenRect> last_area;
  std::optional<std::string> last_ios_device;
  std::optional<std::filesystem::path> last_bundle;

  // The settings of settings.json, or the defaults (see above). Writes
  // settings.json.bak when the file is unusable; never writes settings.json.
  static Settings load();

  // Writes the whole record to settings.json, creating the configuration
  // folder when needed. On failure settings.json keeps its old content.
  std::expected<void, SaveError> save() const;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The configuration folder (does not create it).
std::filesystem::path config_dir();

// settings.json inside the configuration folder.
std::filesystem::path settings_file();

// The text of a settings file turned into a record, fix-ups included; the
// error of a text that is not JSON or not a settings record.
orvel_core::json::Result<Settings> parse_settings(std::string_view text);

// The exact text that save() writes.
std::expected<std::string, SaveError> settings_text(const Settings& s);

}  // namespace orvel_app::settings
