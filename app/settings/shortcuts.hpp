// The user's keyboard shortcuts, in three sets. Every field is one chord text
// ("cmd-shift-r", "shift-cmd-4", "double-shift"); an empty text means no
// shortcut. The store keeps the texts exactly as given: it never trims,
// lower-cases or checks them.
#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace orvel_app::settings {

struct RecordingShortcuts {
  std::string start = "cmd-r";
  std::string stop = "cmd-shift-r";
  std::string pause = "ctrl-shift-p";
  std::string cancel = "cmd-shift-backspace";
  std::string restart = "cmd-shift-n";
  std::string hide = "cmd-h";
  std::string settings = "cmd-,";
  std::string new_recording = "cmd-n";

  friend bool operator==(const RecordingShortcuts&, const RecordingShortcuts&) = default;
};

// The editing palette's chord, also the reader's default for a missing key.
std::string default_shortcut_palette();

struct EditingShortcuts {
  std::string play = "space";
  std::string prev_frame = "left";
  std::string next_frame = "right";
  std::string split = "cmd-2";
  std::string split_before = "cmd-1";
  std::string split_after = "cmd-3";
  std::string undo = "cmd-z";
  std::string redo = "cmd-shift-z";
  std::string fit = "0";
  std::string actual_size = "1";
  std::string export_ = "cmd-e";  // key "export"
  std::string palette = default_shortcut_palette();

  friend bool operator==(const EditingShortcuts&, const EditingShortcuts&) = default;
};

// The first seven chords are the global screenshot hotkeys, in slot order;
// the two dwell chords act only while the pickers' pause menu is open.
struct ScreenshotShortcuts {
  std::string area = "shift-cmd-4";
  std::string fullscreen = "shift-cmd-3";
  std::string window = "shift-cmd-5";
  std::string previous = "shift-cmd-6";
  std::string scrolling = "shift-alt-cmd-4";
  std::string ocr = "shift-cmd-2";
  std::string translate;
  std::string dwell_ocr_copy = "shift-c";
  std::string dwell_pin = "cmd-2";

  friend bool operator==(const ScreenshotShortcuts&, const ScreenshotShortcuts&) = default;
};

struct ShortcutSettings {
  RecordingShortcuts recording;
  EditingShortcuts editing;
  ScreenshotShortcuts screenshot;

  friend bool operator==(const ShortcutSettings&, const ShortcutSettings&) = default;
};

orvel_core::json::Result<ShortcutSettings> read_shortcuts(const orvel_core::json::Value& v);
void write_shortcuts(orvel_core::json::Writer& w, const ShortcutSettings& s);

}  // namespace orvel_app::settings
