// The desktop clean-up around captures: desktop icons hidden, menu-bar items
// removed, the Dock set to hide at once, the menu bar hidden, and the windows
// of other applications hidden. Before changing anything, `apply` saves the
// values it is about to change in "recording-stage.json" in the
// configuration folder, so that `restore` (in the same run, or at the next
// launch after a crash) puts every one of them back.
//
// recording-stage.json (two-space indentation, keys in this order):
//   {
//     "desktop": {"previous": true | false | null} | null,
//     "control_center": [["WiFi", 2 | null], ...] | null,
//     "dock": {"previous_autohide": true | false | null,
//              "previous_delay": 0.5 | null} | null,
//     "menu_bar": {"previous": true | false | null} | null,
//     "other_apps": true | false,
//     "panels": [{"top": true | false, "id": "1", "value": "1"}, ...]
//   }
// Every key may be missing on reading; a key given twice is an error.
//
// The changes go through a DesktopBackend (desktop_backend.hpp); the process
// uses the Linux desktop's backend unless set_backend names another. Nothing
// here reports errors: failed reads are undetermined values, failed writes are
// ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/recording/desktop_backend.hpp"
#include "app/settings/stage_options.hpp"
#include "core/json.hpp"

namespace orvel_app::recording_stage {

using settings::StageOptions;

inline constexpr std::string_view kStateFileName = "recording-stage.json";
// Where a restore moves the state file before reading it.
inline constexpr std::string_view kStateBackupName = "recording-stage.json.bak";

// The previous desktop-icon setting; none: undetermined.
struct DesktopSnap {
  std::optional<bool> previous;
  friend bool operator==(const DesktopSnap&, const DesktopSnap&) = default;
};

struct DockSnap {
  std::optional<bool> previous_autohide;
  std::optional<double> previous_delay;
  friend bool operator==(const DockSnap&, const DockSnap&) = default;
};

struct MenuBarSnap {
  std::optional<bool> previous;
  friend bool operator==(const MenuBarSnap&, const MenuBarSnap&) = default;
};

// One Control Center item and its previous value (none: could not be read).
using ControlCenterItem = std::pair<std::string, std::optional<int32_t>>;

// What apply changed, with the values to put back. An absent part was not touched.
struct StageSnapshot {
  std::optional<DesktopSnap> desktop;
  std::optional<std::vector<ControlCenterItem>> control_center;
  std::optional<DockSnap> dock;
  std::optional<MenuBarSnap> menu_bar;
  bool other_apps = false;
  // Each hidden panel's own earlier value, beside the one flag per group.
  std::vector<PanelValue> panels;
  friend bool operator==(const StageSnapshot&, const StageSnapshot&) = default;
};

std::string encode_stage_snapshot(const StageSnapshot& snapshot);
orvel_core::json::Result<StageSnapshot> parse_stage_snapshot(std::string_view text);

// The state file in the configuration folder.
std::filesystem::path state_file();

// Whether the options ask for any clean-up.
bool requests_anything(const StageOptions& options);

// The clean-up: saves the present values, then changes them. True when it
// changed settings; false when the options ask for nothing or the stage is
// already applied (by a recording or a screenshot).
bool apply(const StageOptions& options);

// Puts back what the last apply changed (from memory, else from the state
// file left by an earlier run) and clears both flags.
void restore();

// apply on a detached thread "orvel-stage-apply", when the options ask for
// anything; restore on "orvel-stage-restore".
void apply_in_background(StageOptions options);
void restore_in_background();

// Waits until no background apply or restore is running (for quitting and
// tests), at most `limit`; false when one still runs then.
bool wait_for_background(std::chrono::milliseconds limit = std::chrono::seconds(60));

// apply for a still; a true result makes the screenshot own the stage.
bool apply_for_screenshot(const StageOptions& options);
// Restores in the background when a screenshot owns the stage.
void restore_if_shot_owned();

// Whether the stage is applied now.
bool is_applied();

// Desktop icons and menu bar, each changed only when not already as asked.
void set_desktop_icons_visible(bool visible);
// Shows the icons when they are hidden, hides them otherwise; the new visibility.
bool toggle_desktop_icons();
void set_menu_bar_hidden(bool hidden);

// Preference helpers over the backend.
std::optional<bool> read_defaults_bool(std::string_view domain, std::string_view key);
void write_defaults_bool(std::string_view domain, std::string_view key, bool value);
void write_control_center_item(std::string_view key, int32_t value);
void write_dock_autohide_delay(double seconds);
void restart_dock();
void restart_control_center();

// The process-wide quitting flag: raised once by the first step of every quit
// path, never lowered. While it is up the Dock is not restarted.
void mark_quitting();
bool quitting();

}  // namespace orvel_app::recording_stage
