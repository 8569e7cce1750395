// From a screenshot hotkey to its flow: which chords the capture layer's
// global hotkeys watch and whether they swallow them, the rule that turns one
// key press delivered twice (key binding and global hotkey) into one request,
// the one-time question whether the desktop's own screenshot keys (the Print
// key family) are ours, and the window-picker session.
//
// Everything here runs on the UI thread.
#pragma once

#include <QtCore/QPoint>
#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/hotkeys.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/picker_base/picker_host.hpp"
#include "ui/windows/picker_base/selection_geometry.hpp"

namespace orvel_app::settings {
struct Settings;
}

namespace orvel_ui::windows {

// ---- registration -------------------------------------------------------------

// The seven screenshot slots as bindings, in slot order; slots that are blank
// after trimming are left out, double-tap texts stay.
std::vector<orvel_capture::ShotHotkeyBinding> shot_hotkey_bindings(
    const orvel_app::settings::Settings& settings);

// The desktops' own screenshot keys, taken over while `hotkey_takeover` is on:
// Print (full screen), Shift+Print (area) and Alt+Print (window).
std::vector<orvel_capture::ShotHotkeyBinding> print_key_bindings();

// What the global hotkeys register: the slots, plus the Print key family
// while the user lets the application take those keys over.
std::vector<orvel_capture::ShotHotkeyBinding> registered_shot_hotkeys(
    const orvel_app::settings::Settings& settings);

// Whether matched chords are swallowed: always. None of the default chords
// is a shortcut of this desktop, so a chord that starts a capture must not
// also reach the focused application (Ctrl+Shift+4 would type "$").
bool shot_hotkeys_consume(const orvel_app::settings::Settings& settings);

// Whether a chord text is a double tap of a modifier ("double-shift", ...).
bool is_double_tap_binding(std::string_view chord);

// Starts the global hotkeys and their pump (an older monitor stops first).
void start_shot_hotkeys(AppState& app);
// Re-registers the hotkeys from the current settings.
void rebuild_shot_hotkeys(AppState& app);
// Registers nothing, so no hotkey fires.
void suspend_shot_hotkeys(AppState& app);
// Revives a hotkey thread that failed or lost access, and refreshes the
// input-monitoring state.
void keep_shot_hotkeys_alive(AppState& app);

// Takes the capture layer's outcome of the latest grab change into
// `AppState::hotkeys.held_elsewhere`: the log names each chord that another
// application has just taken, and the views redraw when the set changed.
void take_shot_grab_outcome(AppState& app);

// ---- dispatch -------------------------------------------------------------------

// The repeat rule: a press of the hotkey accepted last, less than 80 ms after
// it (or before it), is the same press seen twice. Accepted presses are
// remembered; another hotkey replaces the record.
bool accept_shot_hotkey_press(orvel_capture::ShotHotkey hotkey, std::chrono::steady_clock::time_point now);
// Forgets the last accepted press (tests).
void forget_shot_hotkey_presses();

// A global screenshot hotkey: the area pickers, a full-screen shot of the
// display under the pointer, the previous area again, ...
void dispatch_shot_hotkey(AppState& app, orvel_capture::ShotHotkey hotkey);

// The previous area again, or the area pickers when none is remembered.
void shot_previous_area(AppState& app);
// The area pickers in translation mode with the configured target language.
void start_shot_translate(AppState& app);

// ---- takeover prompt ----------------------------------------------------------

// Shows the takeover question, or brings it to the front.
void open_shot_takeover_prompt(AppState& app);
// The same, only while the question has not been answered.
void maybe_shot_takeover_prompt(AppState& app);
// Stores the answer, closes the prompt and re-registers the hotkeys after
// the current event.
void apply_shot_takeover_choice(AppState& app, bool take_over);

}  // namespace orvel_ui::windows
