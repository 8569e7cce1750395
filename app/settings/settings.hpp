// The settings store: one `Settings` record with every user preference, kept
// in settings.json in the configuration folder. Nothing else reads or writes
// that file.
//
// Loading never fails: a missing file gives the defaults. A field that does
// not read (a wrong type, a number past its type's range) takes its default
// alone and every other field keeps its value; a file that is not settings at
// all, or is past the size cap, gives the defaults. Either way the file as it
// was is kept beside it (settings.json.bad-<date>-<time>), once per content,
// and the load's report says what was reset and where the file went.
// Saving writes the whole record, pretty-printed in a fixed key order, through
// a temporary file renamed over settings.json. The credentials (proxy
// password, API keys) belong in the keyring (credentials.hpp): the file keeps
// their keys with empty strings, and a kept copy of a file has them taken
// out. The file may still hold them (an older file, or the user's choice),
// so it and its copies are private to the user (0600) in a folder created
// private (0700).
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
#include "app/settings/credentials.hpp"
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
  // settings.json is there but the user took away its write permission: it
  // is left as it is rather than replaced.
  bool read_only_file = false;
  // settings.json is there but cannot be read (another user's file, an I/O
  // error): what it holds is unknown, so it is never replaced.
  bool unreadable_file = false;
};

// What a load could not take from settings.json.
struct LoadReport {
  // Dotted names of the fields that did not read and took their defaults.
  std::vector<std::string> reset_fields;
  // The file was not used at all: not settings, or past the size cap.
  bool unusable = false;
  bool too_large = false;
  // The file is there but could not be read at all (no permission, an I/O
  // error): it is left as it is and no save replaces it. Also unusable.
  bool unreadable = false;
  std::error_code read_error;
  // Where the file as it was is kept; none when the copy failed. The copy
  // has the credentials taken out.
  std::optional<std::filesystem::path> kept_as;

  bool any() const { return unusable || !reset_fields.empty(); }
};

// The size past which settings.json is not read.
inline constexpr uintmax_t kMaxSettingsBytes = uintmax_t{4} << 20;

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
  // Not stored: the credentials that settings.json held when it was read.
  // A save writes them back (nothing is lost while the keyring has not taken
  // them); every other credential is written as an empty string unless
  // `advanced.keep_credentials_in_file` is on.
  CredentialSet credentials_from_file;

  // The settings of settings.json, field by field (see above), and in
  // `report` what was reset. Keeps a copy of a file it could not take
  // whole; never writes settings.json.
  static Settings load(LoadReport* report = nullptr);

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
// error of a text that is not JSON or not a settings record. Fields that do
// not read take their defaults, their names in `reset` when given.
orvel_core::json::Result<Settings> parse_settings(std::string_view text,
                                                  std::vector<std::string>* reset = nullptr);

// The exact text that save() writes.
std::expected<std::string, SaveError> settings_text(const Settings& s);

}  // namespace orvel_app::settings
