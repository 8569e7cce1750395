// Key and pointer monitors of the pickers and the text-recognition window.
//
// While a screenshot or recording picker is open, Escape, a right click,
// the two screenshot chords, the picker letters and the arrow keys must
// reach it whatever has the keyboard. Two sources feed one handler:
//  - local: an application-wide Qt event filter sees input aimed at our own
//    windows and may swallow it;
//  - global: while another application has the focus, the capture layer's
//    XInput2 input monitor reports its keys and clicks; those cannot be
//    swallowed, only noticed.
// The handlers only write the process-wide values below; the pickers' poll
// task takes them (exchange with zero) on the UI thread.
//
// In chord texts "cmd" is the Ctrl key here, "alt" (or "option") Alt and
// "ctrl" Super, as everywhere in the application.
#pragma once

#include <QtCore/QPoint>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QObject;
class QWidget;
class QWindow;

namespace orvel_ui::native {

inline std::atomic<bool> PICKER_MONITORS_ACTIVE{false};
// Set by a picker's own dialog (the preset name prompt) while it is open:
// every event passes to the dialog.
inline std::atomic<bool> PICKER_DIALOG_OPEN{false};
inline std::atomic<bool> PICKER_CANCEL{false};
inline std::atomic<uint32_t> PICKER_CHORD_HIT{0};  // 0 none, 1 or 2 the chord that was pressed
inline std::atomic<uint32_t> PICKER_NUDGE{0};      // nudge code, see below
inline std::atomic<uint32_t> PICKER_LETTER{0};     // a Unicode scalar
inline std::atomic<bool> OCR_RIGHT_CLICK{false};
inline std::atomic<float> OCR_RIGHT_CLICK_X{0};
inline std::atomic<float> OCR_RIGHT_CLICK_Y{0};

// Arrow presses are queued, not sampled: two presses between two turns of
// a picker's key loop are two nudges. PICKER_NUDGE holds the newest queued
// code until the loop takes the queue (0 then).
void push_picker_nudge(uint32_t code);
std::vector<uint32_t> take_picker_nudges();

// While set (UI thread only), Escape first asks it to step back (drop a
// grabbed edge, a menu page, the box); only when it answers false does
// Escape cancel the pickers. A right click always cancels.
void set_picker_escape_step(std::function<bool()> step);

// Nudge codes: left 1, right 2, up 3, down 4, plus 0x100 with Shift.
inline constexpr uint32_t kNudgeLeft = 1;
inline constexpr uint32_t kNudgeRight = 2;
inline constexpr uint32_t kNudgeUp = 3;
inline constexpr uint32_t kNudgeDown = 4;
inline constexpr uint32_t kNudgeShift = 0x100;

// The two chords the pickers react to (index 0 or 1), stored normalised.
void set_picker_chord(int index, std::string_view chord);
std::string picker_chord(int index);

// One key's canonical name, trimmed and ASCII lower-cased: "cmd", "command",
// "super", "platform" and "win" are cmd; "option" is alt; "control" is ctrl;
// "caps", "capslock" are caps_lock; other letters pass unchanged.
std::string normalize_key_name(std::string_view name);
// The canonical form of a chord text, the one form chords are compared and
// matched in everywhere: "fn-", "ctrl-", "alt-", "cmd-", "shift-" for the
// modifiers present, in that order, then the key (tokens trimmed, in full
// Unicode lower case, the last non-modifier token wins); or "double-" and
// one key name. A "-" where a word begins is the minus key ("cmd--",
// "-"). Modifier words: ctrl/control, alt/option,
// cmd/command/super/win/platform, shift, fn. "fn" stays a modifier of its
// own: nothing here binds it, so "fn-a" is not the key "a". Empty when the
// text names no key. Stored chords keep the text as recorded; this is for
// comparing and matching.
std::string normalize_shortcut(std::string_view chord);

// One input event, as both monitors see it.
struct PickerInput {
  enum class Kind { KeyDown, RightMouseDown, Other };
  enum class Key { Escape, Left, Right, Up, Down, Other };
  Kind kind = Kind::Other;
  Key key = Key::Other;
  char32_t character = 0;  // the key's character without modifiers, 0 for none
  bool cmd = false;        // the Ctrl key
  bool alt = false;        // Alt
  bool ctrl = false;       // Super
  bool shift = false;
  bool in_ocr_window = false;     // a right click that belongs to the OCR result window
  bool on_status_button = false;  // a click on the status item's button
};

// What the local handler decided.
enum class Verdict { Pass, Swallow };

// The handlers themselves, for our windows (local) and for other
// applications' input (global; never swallows).
Verdict handle_local_picker_input(const PickerInput& input);
void handle_global_picker_input(const PickerInput& input);

// Called when pickers open (after removing earlier monitors) and close.
void install_picker_monitors();
void remove_picker_monitors();
bool global_picker_monitor_running();

// The text-recognition result window's right clicks, once per process.
void install_right_click_monitor();
// The window titled exactly "Orvel Shot OCR" that `window` belongs to, else
// the one whose frame contains `global`; null when there is none.
QWidget* ocr_window_for(const QWindow* window, QPoint global);

// Whether a click on `window` at `global` hit the status item's button (so
// a cancelling right click still opens its menu). Without a test installed,
// the tray icon window Qt embeds into an XEmbed tray is the button.
void set_status_button_test(std::function<bool(const QWindow* window, QPoint global)> test);

}  // namespace orvel_ui::native
