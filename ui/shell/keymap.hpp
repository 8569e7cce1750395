// Key bindings inside the application's own windows.
//
// Chord texts ("cmd-shift-r", "ctrl-shift-p", "cmd-,") become QKeySequences:
// "cmd" is Ctrl here, "alt"/"option" Alt, "ctrl" Super (Qt's Meta), "shift"
// Shift. `apply_keymap` rebuilds every binding from the three shortcut sets
// of the settings and a few fixed chords, then the menus, the status menu
// and the global screenshot hotkeys; `suspend_keymap` removes them while a
// new chord is being recorded.
#pragma once

#include <QtGui/QKeySequence>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/shortcuts.hpp"
#include "ui/shell/actions.hpp"

namespace orvel_ui {

struct KeyBinding {
  std::string chord;  // trimmed
  actions::ActionType action;
  std::optional<std::string> context;  // "Editor" or none
  QKeySequence keys;
  friend bool operator==(const KeyBinding&, const KeyBinding&) = default;
};

// The key sequence of a chord text; none for an empty text, a double tap,
// an unknown word or key.
std::optional<QKeySequence> chord_to_keys(std::string_view chord);

// A chord starting with "double-" (any ASCII case): a double tap of a
// modifier, which only the global hotkeys watch.
bool is_double_tap_binding(std::string_view chord);

// The binding table for `shortcuts`, in order, rows with an empty, double-tap
// or unparseable chord left out.
std::vector<KeyBinding> keymap_bindings(const orvel_app::settings::ShortcutSettings& shortcuts);

// Rebuilds bindings, menus, status menu and global hotkeys from AppState.
void apply_keymap();
// Removes every binding and shortcut display until the next apply_keymap.
void suspend_keymap();

// Registers, once, the shell's step of a language switch: the locale is
// stored in the settings and saved, the warnings re-read, and the keymap
// applied again (which relabels the menus).
void install_language_step();

// The bindings in force (empty while suspended).
const std::vector<KeyBinding>& current_bindings();
bool keymap_suspended();
// The chord text bound to `action` (the first binding without a context), or
// empty; what a menu item shows beside its label.
QKeySequence bound_keys(actions::ActionType action);

}  // namespace orvel_ui
