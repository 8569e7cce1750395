// Global screenshot hotkeys: key chords such as "shift-cmd-4" and double
// taps such as "double-shift" that work while another application is in
// front, each sending its `ShotHotkey` over a channel to the application's
// hotkey pump.
//
// Backed here by the X server: a thread named "orvel-shot-hotk" (the name
// cut to the 15 characters Linux allows) on its own X connection listens to
// XInput2 raw key events on the root window, which every client may read
// and which arrive whatever window has the focus, and matches them. When
// matches are to be swallowed (consume) the chords are also grabbed with
// XGrabKey on the root, in every combination of the lock modifiers (Caps
// Lock, Num Lock, both), so the focused window never sees them. Double taps
// are only listened to: the server cannot take back a key it has delivered.
//
// In chord texts "cmd" is the Ctrl key here, "option"/"alt" is Alt and
// "ctrl" is Super; "fn" has no key.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "capture/contract.hpp"
#include "capture/keymap.hpp"

namespace orvel_capture {

// The screenshot hotkeys, in the order of the screenshot shortcut slots.
enum class ShotHotkey : uint8_t {
  Area = 0,
  Fullscreen = 1,
  Window = 2,
  PreviousArea = 3,
  Scrolling = 4,
  CaptureText = 5,
  Translate = 6,
};

// One registration: the chord text of a screenshot shortcut and what it fires.
struct ShotHotkeyBinding {
  std::string chord;
  ShotHotkey hotkey = ShotHotkey::Area;
};

// One compiled binding.
struct HotkeyChord {
  // One macOS virtual key code for a key chord; one or two (the left and
  // right key of a modifier) for a double tap.
  std::vector<int64_t> key_codes;
  // The modifiers a key chord needs, exactly; all clear for a double tap.
  HeldModifiers modifiers;
  bool double_tap = false;
  ShotHotkey hotkey = ShotHotkey::Area;
  friend bool operator==(const HotkeyChord&, const HotkeyChord&) = default;
};

// The macOS virtual key code of a key name of the chord syntax ("a", "4",
// "f5", "space", "arrow_left", …); none for unknown names and modifier words.
std::optional<int64_t> chord_key_code(std::string_view name);

// Compiles one chord text; none when the text is not a valid chord.
std::optional<HotkeyChord> compile_chord(std::string_view text, ShotHotkey hotkey);

// Compiles the valid bindings, in order; invalid ones are dropped.
std::vector<HotkeyChord> compile_bindings(const std::vector<ShotHotkeyBinding>& bindings);

// A double tap reported while the shortcut editor records: the capture
// generation at the time and the chord text ("double-shift", "double-ctrl",
// "double-alt", "double-cmd", "double-fn" or "double-caps_lock").
struct HotkeyCapture {
  uint64_t generation = 0;
  std::string chord;
  friend bool operator==(const HotkeyCapture&, const HotkeyCapture&) = default;
};

using HotkeyClock = std::chrono::steady_clock;

// The one pending double tap.
struct DoubleTapState {
  std::optional<ModifierKind> kind;  // none: nothing pending
  int64_t key_code = 0;              // compared only for keys of kind None
  HotkeyClock::time_point first_press{};
  std::optional<HotkeyClock::time_point> release;

  bool tracks(ModifierKind k, int64_t code) const {
    return kind == k && (k != ModifierKind::None || key_code == code);
  }
  void clear() { kind.reset(); }
  // A press of key `code` of kind `k` at `t`; true when it completes a double
  // tap (which clears the state).
  bool press(ModifierKind k, int64_t code, HotkeyClock::time_point t);
  // A release of key `code` of kind `k` at `t`.
  void release_key(ModifierKind k, int64_t code, HotkeyClock::time_point t);
};

// One key event as the hotkey thread sees it.
struct HotkeyKeyEvent {
  int64_t key_code = 0;
  bool press = true;   // false: release
  HeldModifiers held;  // modifiers down once the event has taken effect
  HotkeyClock::time_point at{};
};

// The state shared by the handle and the hotkey thread: the channels, the
// compiled chords, the pending double tap and the consume and capturing
// switches. `handle` is the matcher the thread runs for every key event
// (auto-repeats already left out).
class HotkeyState {
 public:
  HotkeyState(Sender<ShotHotkey> fired, Sender<HotkeyCapture> captured, std::vector<HotkeyChord> chords,
              bool consume);

  void handle(const HotkeyKeyEvent& event);

  void replace_chords(std::vector<HotkeyChord> chords);
  std::vector<HotkeyChord> chords() const;
  void set_consume(bool consume) { consume_.store(consume); }
  bool consume() const { return consume_.load(); }
  // Switching on raises the capture generation first; either way the
  // pending double tap is cleared.
  void set_capturing(bool on);
  bool capturing() const { return capturing_.load(); }
  uint64_t capture_generation() const { return generation_.load(); }
  void clear_pending();

 private:
  void handle_capturing(const HotkeyKeyEvent& event, ModifierKind kind);
  // Feeds a key of `kind` to the double-tap tracker; true when it completes
  // a double tap.
  bool track_double_tap(const HotkeyKeyEvent& event, ModifierKind kind);
  // A press of any key the tracker is not following ends the tap it waits on.
  void forget_tap_unless_tracked(const HotkeyKeyEvent& event, ModifierKind kind);
  // The hotkey of the first double-tap chord on `code` whose modifiers equal `effective`.
  std::optional<ShotHotkey> double_tap_chord(int64_t code, const HeldModifiers& effective) const;

  Sender<ShotHotkey> fired_;
  Sender<HotkeyCapture> captured_;
  mutable std::shared_mutex chords_mutex_;
  std::vector<HotkeyChord> chords_;  // guarded by chords_mutex_
  std::atomic<uint64_t> generation_{0};
  std::mutex pending_mutex_;
  DoubleTapState pending_;  // guarded by pending_mutex_
  std::atomic<bool> consume_;
  std::atomic<bool> capturing_{false};
};

struct StartedHotkeys;

// The running hotkeys. Dropping the handle releases the grabs at once and
// lets the thread end within one 50 ms slice. A moved-from handle must not
// be used.
class GlobalHotkeys {
 public:
  // Compiles `bindings` and starts the hotkey thread. Returns once the thread
  // listens (or has failed, or 250 ms have passed).
  static StartedHotkeys start(const std::vector<ShotHotkeyBinding>& bindings, bool consume);

  GlobalHotkeys(GlobalHotkeys&&) noexcept;
  GlobalHotkeys& operator=(GlobalHotkeys&&) noexcept;
  ~GlobalHotkeys();

  // Replaces the bindings and the consume flag, clears the pending double
  // tap and keeps the thread alive. An empty list and consume false suspend
  // the hotkeys.
  void update(const std::vector<ShotHotkeyBinding>& bindings, bool consume);
  // While capturing, double taps of modifiers are reported on the capture
  // channel and no chord fires or is grabbed.
  void set_capturing(bool on);
  uint64_t capture_generation() const;
  // Starts a new thread when the current one failed, ended, or listens only
  // for want of access that is there now.
  void ensure_alive();

  // Whether the current thread failed to set up (or could not be started).
  bool failed() const;
  // Whether the current thread only listens (matches cannot be swallowed).
  bool listen_only() const;

 private:
  struct Handle;
  explicit GlobalHotkeys(std::unique_ptr<Handle> handle);

  std::unique_ptr<Handle> handle_;
};

struct StartedHotkeys {
  GlobalHotkeys hotkeys;
  Receiver<ShotHotkey> fired;
  Receiver<HotkeyCapture> captured;
};

// How many keys (keycode and modifiers) the hotkeys found held by another
// client so far; each was reported once on standard error.
size_t hotkeys_held_elsewhere();

// The chords that another client (such as the window manager) held at the
// latest change of the grabs, so that they fire without being swallowed, and
// the number of grab changes so far (to wait for the one after an update).
struct HeldHotkeyChords {
  std::vector<HotkeyChord> chords;
  uint64_t changes = 0;
};
HeldHotkeyChords hotkey_chords_held_elsewhere();

// Told after every change of the grabs, once `hotkey_chords_held_elsewhere`
// holds its outcome: which chords another client holds. Runs on whichever
// thread changed the grabs (the hotkey thread or the one updating the
// bindings), so it only hands the news on. One listener per process; an
// empty function removes it.
void set_hotkey_grab_listener(std::function<void()> listener);

// Called when a hotkey thread ends that nobody asked to stop: it could not
// listen, or its connection broke. Runs on that thread, so it only hands the
// news on (to whoever calls ensure_alive). One listener per process; an
// empty function removes it.
void set_hotkey_end_listener(std::function<void()> listener);

// The quit path: from now on no hotkey thread starts, every grab is released
// and key events are ignored. Process-wide and final.
void shut_down_global_hotkeys();

}  // namespace orvel_capture
