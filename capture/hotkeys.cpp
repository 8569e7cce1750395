#include "capture/hotkeys.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "base/text.hpp"
#include "capture/x11/connection.hpp"

namespace orvel_capture {

namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Chord texts

// Key names of the chord syntax and their macOS virtual key codes.
// clang-format off
constexpr std::pair<std::string_view, int64_t> kKeyNames[] = {
    {"a", 0}, {"s", 1}, {"d", 2}, {"f", 3}, {"h", 4}, {"g", 5}, {"z", 6}, {"x", 7}, {"c", 8}, {"v", 9},
    {"b", 11}, {"q", 12}, {"w", 13}, {"e", 14}, {"r", 15}, {"y", 16}, {"t", 17}, {"o", 31}, {"u", 32},
    {"i", 34}, {"p", 35}, {"l", 37}, {"j", 38}, {"k", 40}, {"n", 45}, {"m", 46}, {"1", 18}, {"2", 19},
    {"3", 20}, {"4", 21}, {"6", 22}, {"5", 23}, {"9", 25}, {"7", 26}, {"8", 28}, {"0", 29}, {"=", 24},
    {"-", 27}, {"]", 30}, {"[", 33}, {"'", 39}, {";", 41}, {"\\", 42}, {",", 43}, {"/", 44}, {".", 47},
    {"`", 50}, {"f5", 96}, {"f6", 97}, {"f7", 98}, {"f3", 99}, {"f8", 100}, {"f9", 101}, {"f11", 103},
    {"f10", 109}, {"f12", 111}, {"f4", 118}, {"f2", 120}, {"f1", 122}, {"return", 36}, {"enter", 36},
    {"tab", 48}, {"space", 49}, {"delete", 51}, {"backspace", 51}, {"esc", 53}, {"escape", 53},
    {"home", 115}, {"pageup", 116}, {"page_up", 116}, {"fwd_delete", 117}, {"end", 119}, {"pagedown", 121},
    {"page_down", 121}, {"left", 123}, {"arrow_left", 123}, {"right", 124}, {"arrow_right", 124},
    {"down", 125}, {"arrow_down", 125}, {"up", 126}, {"arrow_up", 126},
    {"print", kPrintKeyCode}, {"printscreen", kPrintKeyCode}, {"print_screen", kPrintKeyCode},
};
// clang-format on

constexpr std::string_view kDoublePrefix = "double-";

std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  const size_t first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Sets the modifier a chord word names; false when `word` is no modifier word.
bool apply_modifier_word(std::string_view word, HeldModifiers& modifiers) {
  if (word == "cmd" || word == "command") {
    modifiers.command = true;
  } else if (word == "ctrl" || word == "control") {
    modifiers.control = true;
  } else if (word == "alt" || word == "option") {
    modifiers.option = true;
  } else if (word == "shift") {
    modifiers.shift = true;
  } else {
    return false;
  }
  return true;
}

std::optional<HotkeyChord> compile_key_chord(std::string_view text, ShotHotkey hotkey) {
  HotkeyChord chord;
  chord.hotkey = hotkey;
  std::optional<int64_t> key;
  // Split as the key bindings and the Settings' conflict check split it:
  // "cmd--" is Ctrl and the minus key.
  for (const std::string_view word : orvel_base::text::chord_words(text)) {
    const std::string_view token = trim(word);
    if (token.empty() || apply_modifier_word(token, chord.modifiers)) continue;
    const std::optional<int64_t> code = chord_key_code(token);
    if (!code || key) return std::nullopt;  // an unknown word, or a second key
    key = code;
  }
  if (!key) return std::nullopt;
  chord.key_codes = {*key};
  return chord;
}

std::optional<HotkeyChord> compile_double_tap(std::string_view name, ShotHotkey hotkey) {
  if (name.empty() || name.find('-') != std::string_view::npos) return std::nullopt;
  HotkeyChord chord;
  chord.double_tap = true;
  chord.hotkey = hotkey;
  if (name == "shift") {
    chord.key_codes = {mac_key::kShift, mac_key::kRightShift};
  } else if (name == "ctrl" || name == "control") {
    chord.key_codes = {mac_key::kControl, mac_key::kRightControl};
  } else if (name == "alt" || name == "option") {
    chord.key_codes = {mac_key::kOption, mac_key::kRightOption};
  } else if (name == "cmd" || name == "command" || name == "super") {
    chord.key_codes = {mac_key::kCommand, mac_key::kRightCommand};
  } else if (name == "fn") {
    chord.key_codes = {mac_key::kFunction};
  } else if (name == "caps" || name == "capslock" || name == "caps_lock") {
    chord.key_codes = {mac_key::kCapsLock};
  } else if (auto code = chord_key_code(name)) {
    chord.key_codes = {*code};
  } else {
    return std::nullopt;
  }
  return chord;
}

// The word of a modifier kind in a captured double-tap text.
std::string_view capture_word(ModifierKind kind) {
  switch (kind) {
    case ModifierKind::Shift:
      return "shift";
    case ModifierKind::Control:
      return "ctrl";
    case ModifierKind::Option:
      return "alt";
    case ModifierKind::Command:
      return "cmd";
    case ModifierKind::Fn:
      return "fn";
    case ModifierKind::CapsLock:
      return "caps_lock";
    case ModifierKind::None:
      break;
  }
  return {};
}

// Double-tap timing: the second press must come at least kMinGap after the
// first, within kMaxRelease of the release and within kMaxTotal of the first.
constexpr auto kMinGap = 40ms;
constexpr auto kMaxRelease = 280ms;
constexpr auto kMaxTotal = 500ms;

}  // namespace

std::optional<int64_t> chord_key_code(std::string_view name) {
  for (const auto& [key, code] : kKeyNames) {
    if (key == name) return code;
  }
  return std::nullopt;
}

std::optional<HotkeyChord> compile_chord(std::string_view text, ShotHotkey hotkey) {
  const std::string lowered = ascii_lower(trim(text));
  const std::string_view chord = lowered;
  if (chord.starts_with(kDoublePrefix))
    return compile_double_tap(trim(chord.substr(kDoublePrefix.size())), hotkey);
  return compile_key_chord(chord, hotkey);
}

std::vector<HotkeyChord> compile_bindings(const std::vector<ShotHotkeyBinding>& bindings) {
  std::vector<HotkeyChord> chords;
  for (const ShotHotkeyBinding& binding : bindings) {
    if (auto chord = compile_chord(binding.chord, binding.hotkey)) chords.push_back(std::move(*chord));
  }
  return chords;
}

// ---------------------------------------------------------------------------
// Double taps

bool DoubleTapState::press(ModifierKind k, int64_t code, HotkeyClock::time_point t) {
  if (tracks(k, code) && t >= first_press && t - first_press >= kMinGap) {
    const auto since_first = t - first_press;
    const bool complete =
        k == ModifierKind::CapsLock
            ? since_first <= kMaxTotal
            : release && (t < *release || t - *release <= kMaxRelease) && since_first <= kMaxTotal;
    if (complete) {
      clear();
      return true;
    }
  }
  kind = k;
  key_code = code;
  first_press = t;
  release.reset();
  return false;
}

void DoubleTapState::release_key(ModifierKind k, int64_t code, HotkeyClock::time_point t) {
  if (!tracks(k, code) || release) return;
  if (t <= first_press || t - first_press <= kMaxRelease) {
    release = t;
  } else {
    clear();
  }
}

// ---------------------------------------------------------------------------
// Matching

HotkeyState::HotkeyState(Sender<ShotHotkey> fired, Sender<HotkeyCapture> captured,
                         std::vector<HotkeyChord> chords, bool consume)
    : fired_(std::move(fired)),
      captured_(std::move(captured)),
      chords_(std::move(chords)),
      consume_(consume) {}

void HotkeyState::replace_chords(std::vector<HotkeyChord> chords) {
  std::unique_lock lock(chords_mutex_);
  chords_ = std::move(chords);
}

std::vector<HotkeyChord> HotkeyState::chords() const {
  std::shared_lock lock(chords_mutex_);
  return chords_;
}

void HotkeyState::set_capturing(bool on) {
  if (on) generation_.fetch_add(1);
  capturing_.store(on);
  clear_pending();
}

void HotkeyState::clear_pending() {
  std::lock_guard lock(pending_mutex_);
  pending_.clear();
}

std::optional<ShotHotkey> HotkeyState::double_tap_chord(int64_t code, const HeldModifiers& effective) const {
  std::shared_lock lock(chords_mutex_);
  for (const HotkeyChord& chord : chords_) {
    if (chord.double_tap && chord.modifiers == effective &&
        std::ranges::find(chord.key_codes, code) != chord.key_codes.end()) {
      return chord.hotkey;
    }
  }
  return std::nullopt;
}

void HotkeyState::handle(const HotkeyKeyEvent& event) {
  const ModifierKind kind = modifier_kind(event.key_code);
  if (capturing_.load()) {
    handle_capturing(event, kind);
    return;
  }

  if (kind == ModifierKind::None && event.press) {
    std::optional<ShotHotkey> hit;
    {
      std::shared_lock lock(chords_mutex_);
      for (const HotkeyChord& chord : chords_) {
        if (!chord.double_tap && chord.key_codes.front() == event.key_code && chord.modifiers == event.held) {
          hit = chord.hotkey;
          break;
        }
      }
    }
    if (hit) {
      clear_pending();
      fired_.send(*hit);
      return;
    }
  }

  const HeldModifiers effective = event.held.without(kind);
  if (const std::optional<ShotHotkey> hotkey = double_tap_chord(event.key_code, effective)) {
    if (track_double_tap(event, kind)) fired_.send(*hotkey);
    return;
  }
  forget_tap_unless_tracked(event, kind);
}

bool HotkeyState::track_double_tap(const HotkeyKeyEvent& event, ModifierKind kind) {
  std::lock_guard lock(pending_mutex_);
  if (event.press) return pending_.press(kind, event.key_code, event.at);
  pending_.release_key(kind, event.key_code, event.at);
  return false;
}

void HotkeyState::forget_tap_unless_tracked(const HotkeyKeyEvent& event, ModifierKind kind) {
  if (!event.press) return;
  std::lock_guard lock(pending_mutex_);
  if (!pending_.tracks(kind, event.key_code)) pending_.clear();
}

void HotkeyState::handle_capturing(const HotkeyKeyEvent& event, ModifierKind kind) {
  if (kind == ModifierKind::None) {
    forget_tap_unless_tracked(event, kind);
    return;
  }
  if (event.held.without(kind).any()) {
    if (event.press) clear_pending();
    return;
  }
  if (track_double_tap(event, kind)) {
    captured_.send(
        HotkeyCapture{generation_.load(), std::string(kDoublePrefix) + std::string(capture_word(kind))});
  }
}

// ---------------------------------------------------------------------------
// The X side

namespace {

constexpr std::string_view kNotGrantedText =
    "screenshot hotkeys: input monitoring is not available; listening only (the desktop's own screenshot "
    "keys cannot be taken over)";
constexpr std::string_view kNoTapText =
    "screenshot hotkeys: the X server refused the key listener (XInput2 or XTest missing or denied)";

// The thread's wait ends on X events or on its wake-ups (below); only when an
// eventfd could not be made does it poll in slices, so that stop requests and
// shutdown still take effect within one.
constexpr int kSliceMs = 50;
// How long `start` waits for the thread to listen.
constexpr auto kStartWait = 250ms;

void print_line(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

// Set once by the quit path. Never destroyed, so a thread still ending
// while the process exits never sees a dead object.
std::atomic<bool>& shutdown_flag() {
  static auto* flag = new std::atomic<bool>(false);
  return *flag;
}

// Readable once the quit path has begun, which wakes every hotkey thread.
// Never closed, for the same reason.
int shutdown_wake_fd() {
  static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

void signal_fd(int fd) {
  if (fd < 0) return;
  const uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

// Listening needs XInput2 raw events; the grabs that swallow chords need
// nothing beyond the core protocol.
bool input_monitoring_granted() {
  auto conn = x11::Connection::shared();
  return conn && conn->extensions().xinput2;
}

// Keys another client holds, each said once per process: the grab is tried
// again at every change, and the user's other chords keep working meanwhile.
struct HeldElsewhere {
  std::mutex mutex;
  std::vector<std::pair<xcb_keycode_t, uint16_t>> said;
};

HeldElsewhere& held_elsewhere() {
  static auto* h = new HeldElsewhere;
  return *h;
}

void report_held_elsewhere(xcb_keycode_t keycode, uint16_t modifiers) {
  HeldElsewhere& h = held_elsewhere();
  std::lock_guard lock(h.mutex);
  const std::pair key{keycode, modifiers};
  if (std::ranges::find(h.said, key) != h.said.end()) return;
  h.said.push_back(key);
  std::fprintf(
      stderr,
      "screenshot hotkeys: key %u (modifiers 0x%x) is held by another program; leaving it to that program\n",
      unsigned{keycode}, unsigned{modifiers});
}

struct KeyGrab {
  xcb_keycode_t keycode = 0;
  uint16_t modifiers = 0;
  friend auto operator<=>(const KeyGrab&, const KeyGrab&) = default;
};

// The chords whose grab another client held at the latest grab change, and
// how many grab changes there have been, for the application to tell the user.
struct HeldChords {
  std::mutex mutex;
  std::vector<HotkeyChord> chords;
  uint64_t changes = 0;
};

HeldChords& held_chords() {
  static auto* h = new HeldChords;
  return *h;
}

// A process-wide callback that other threads call; never destroyed.
struct Listener {
  std::mutex mutex;
  std::function<void()> listener;

  void set(std::function<void()> f) {
    std::lock_guard lock(mutex);
    listener = std::move(f);
  }

  void tell() {
    std::function<void()> f;
    {
      std::lock_guard lock(mutex);
      f = listener;
    }
    if (f) f();
  }
};

Listener& grab_listener() {
  static auto* l = new Listener;
  return *l;
}

Listener& end_listener() {
  static auto* l = new Listener;
  return *l;
}

void tell_grab_listener() { grab_listener().tell(); }

// One hotkey thread's side of the X server: its two connections, the
// keyboard state read from raw events and the key grabs it holds. The thread
// and the handle (update, capturing, drop) both use it, under its mutex.
//
// Grabs live on a connection of their own: while a client's grab is active
// the server sends that client no raw events, so a listener that also
// grabbed would miss the release of every chord it swallowed.
class Tap {
 public:
  Tap(std::shared_ptr<x11::Connection> listener, std::shared_ptr<x11::Connection> grabber, bool filtering)
      : listener_(std::move(listener)),
        grabber_(std::move(grabber)),
        filtering_(filtering),
        keymap_(Keymap::load(listener_->xcb())) {
    keys_.reset(listener_->xcb());
  }

  x11::Connection& listener() const { return *listener_; }
  x11::Connection& grabber() const { return *grabber_; }
  bool broken() const { return listener_->broken() || grabber_->broken(); }

  // Makes the held grabs what `state` asks for: every key chord, in every
  // lock-modifier variant, while matches are swallowed and nothing records.
  void sync_grabs(const HotkeyState& state) {
    std::lock_guard lock(mutex_);
    sync_locked(state);
  }

  // The server's keyboard or modifier mapping changed: read it again and
  // move the grabs to the keycodes and masks that carry the chords now.
  // Grabs that are still wanted stay in place. The server announces a
  // mapping change whenever another keyboard starts typing, mostly with the
  // very same map, at that keyboard's first key press: were every grab
  // released and taken again here, a chord typed right then would slip
  // through to the focused window.
  void reload_keymap(const HotkeyState& state) {
    std::lock_guard lock(mutex_);
    keymap_ = Keymap::load(listener_->xcb());
    sync_locked(state);
  }

  // Releases every grab; from now on the tap holds none and reports nothing.
  void disable() {
    std::lock_guard lock(mutex_);
    enabled_ = false;
    apply_locked({});
  }

  // A raw key press or release as a hotkey event; none for auto-repeats and
  // once the tap is disabled. `server_time` is the event's X timestamp.
  std::optional<HotkeyKeyEvent> translate(xcb_keycode_t keycode, bool press, xcb_timestamp_t server_time) {
    std::lock_guard lock(mutex_);
    if (!enabled_) return std::nullopt;
    if (press) {
      if (!keys_.press(keycode)) return std::nullopt;
    } else {
      keys_.release(keycode);
    }
    return HotkeyKeyEvent{keymap_.chord_code_of(keycode), press, keys_.held(keymap_), when(server_time)};
  }

 private:
  // The instant of an event from its X timestamp. Double taps are timed by
  // when the server saw the keys, not by when this thread got to them, so a
  // busy moment cannot squeeze or stretch a tap. X timestamps are 32-bit
  // milliseconds that wrap; only their differences are used.
  HotkeyClock::time_point when(xcb_timestamp_t server_time) {
    if (last_time_) {
      elapsed_ms_ += static_cast<int32_t>(server_time - *last_time_);
    } else {
      origin_ = HotkeyClock::now();
    }
    last_time_ = server_time;
    return origin_ + std::chrono::milliseconds(elapsed_ms_);
  }

  void sync_locked(const HotkeyState& state) {
    std::vector<KeyGrab> wanted;
    std::vector<HotkeyChord> chords;
    if (enabled_ && filtering_ && !shutdown_flag().load() && state.consume() && !state.capturing()) {
      chords = state.chords();
      wanted = wanted_grabs(chords);
    }
    apply_locked(std::move(wanted));
    // Which chords lost a grab to another client.
    std::vector<HotkeyChord> held;
    for (const HotkeyChord& chord : chords) {
      if (chord.double_tap) continue;
      const std::vector<KeyGrab> own = wanted_grabs({chord});
      const bool lost =
          std::ranges::any_of(own, [&](const KeyGrab& g) { return !std::ranges::binary_search(grabs_, g); });
      if (lost && std::ranges::find(held, chord) == held.end()) held.push_back(chord);
    }
    {
      HeldChords& h = held_chords();
      std::lock_guard lock(h.mutex);
      h.chords = std::move(held);
      ++h.changes;
    }
    tell_grab_listener();
  }

  std::vector<KeyGrab> wanted_grabs(const std::vector<HotkeyChord>& chords) const {
    const uint16_t num = keymap_.num_lock_mask();
    const uint16_t locks[] = {0, XCB_MOD_MASK_LOCK, num, static_cast<uint16_t>(XCB_MOD_MASK_LOCK | num)};
    std::vector<KeyGrab> wanted;
    for (const HotkeyChord& chord : chords) {
      if (chord.double_tap) continue;
      const uint16_t mask = keymap_.mask_of(chord.modifiers);
      if (chord.modifiers.any() && mask == 0) continue;  // a modifier this keyboard does not have
      for (xcb_keycode_t keycode : keymap_.keycodes_of(chord.key_codes.front())) {
        for (uint16_t lock : locks) wanted.push_back({keycode, static_cast<uint16_t>(mask | lock)});
      }
    }
    std::ranges::sort(wanted);
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    return wanted;
  }

  // Ungrabs what is no longer wanted and grabs what is new. A grab that
  // another client already holds fails; that chord then fires without
  // being swallowed, and is tried again on the next change.
  void apply_locked(std::vector<KeyGrab> wanted) {
    xcb_connection_t* c = grabber_->xcb();
    const xcb_window_t root = grabber_->root();
    for (const KeyGrab& g : grabs_) {
      if (!std::ranges::binary_search(wanted, g)) xcb_ungrab_key(c, g.keycode, root, g.modifiers);
    }
    std::vector<std::pair<KeyGrab, xcb_void_cookie_t>> asked;
    std::vector<KeyGrab> held;
    for (const KeyGrab& g : wanted) {
      if (std::ranges::binary_search(grabs_, g)) {
        held.push_back(g);
        continue;
      }
      asked.emplace_back(g, xcb_grab_key_checked(c, 0, root, g.modifiers, g.keycode, XCB_GRAB_MODE_ASYNC,
                                                 XCB_GRAB_MODE_ASYNC));
    }
    const uint16_t locks = static_cast<uint16_t>(XCB_MOD_MASK_LOCK | keymap_.num_lock_mask());
    for (const auto& [g, cookie] : asked) {
      xcb_generic_error_t* error = xcb_request_check(c, cookie);
      if (error == nullptr) {
        held.push_back(g);
      } else {
        report_held_elsewhere(g.keycode, static_cast<uint16_t>(g.modifiers & ~locks));
      }
      std::free(error);
    }
    std::ranges::sort(held);
    grabs_ = std::move(held);
    // Ungrabs take effect before anyone else (another hotkey thread, say) grabs.
    grabber_->sync();
  }

  std::mutex mutex_;
  std::shared_ptr<x11::Connection> listener_;  // raw key events are selected on it
  std::shared_ptr<x11::Connection> grabber_;   // holds the grabs; its key events are dropped
  bool filtering_;                             // whether matches may be swallowed (grabs allowed)
  bool enabled_ = true;                        // cleared by disable; never set again
  Keymap keymap_;
  KeyTracker keys_;
  std::vector<KeyGrab> grabs_;                // held now, sorted
  std::optional<xcb_timestamp_t> last_time_;  // X timestamp of the latest key event
  HotkeyClock::time_point origin_{};          // when the first key event arrived
  int64_t elapsed_ms_ = 0;                    // server milliseconds since the first key event
};

// Flags shared by a handle and one hotkey thread; every new thread gets new ones.
struct ThreadFlags {
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  std::atomic<bool> listen_only{false};
  std::atomic<bool> ended{false};
  // Made readable by request_stop, so that an idle thread sleeps until then.
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  ThreadFlags() = default;
  ThreadFlags(const ThreadFlags&) = delete;
  ThreadFlags& operator=(const ThreadFlags&) = delete;
  ~ThreadFlags() {
    if (wake >= 0) ::close(wake);
  }

  void request_stop() {
    stop.store(true);
    signal_fd(wake);
  }
};

// Where a handle finds the tap of its running thread.
struct TapSlot {
  std::mutex mutex;
  std::shared_ptr<Tap> tap;
};

// The process-wide current tap, which the quit path disables. Never destroyed.
TapSlot& current_tap() {
  static auto* slot = new TapSlot;
  return *slot;
}

void publish(TapSlot& slot, const std::shared_ptr<Tap>& tap) {
  std::lock_guard lock(slot.mutex);
  slot.tap = tap;
}

// Empties `slot` when it still holds `tap`.
void unpublish(TapSlot& slot, const Tap* tap) {
  std::lock_guard lock(slot.mutex);
  if (slot.tap.get() == tap) slot.tap.reset();
}

std::shared_ptr<Tap> take(TapSlot& slot) {
  std::lock_guard lock(slot.mutex);
  return std::exchange(slot.tap, nullptr);
}

// Opens the thread's two connections and asks for raw key events on the
// root; null when there is no server or no XInput2.
std::shared_ptr<Tap> open_tap(bool filtering) {
  auto listener = x11::Connection::open();
  if (!listener || !(*listener)->extensions().xinput2) return nullptr;
  auto grabber = x11::Connection::open();
  if (!grabber) return nullptr;
  xcb_connection_t* c = (*listener)->xcb();
  struct {
    xcb_input_event_mask_t head;
    uint32_t bits;
  } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
         XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
  xcb_generic_error_t* error =
      xcb_request_check(c, xcb_input_xi_select_events_checked(c, (*listener)->root(), 1, &mask.head));
  if (error != nullptr) {
    std::free(error);
    return nullptr;
  }
  return std::make_shared<Tap>(std::move(*listener), std::move(*grabber), filtering);
}

void handle_x_event(const xcb_generic_event_t* event, uint8_t xi_opcode, Tap& tap, HotkeyState& state) {
  const uint8_t type = event->response_type & 0x7f;
  if (type == XCB_GE_GENERIC) {
    const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
    if (ge->extension != xi_opcode) return;
    if (ge->event_type != XCB_INPUT_RAW_KEY_PRESS && ge->event_type != XCB_INPUT_RAW_KEY_RELEASE) return;
    const auto* raw = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event);
    if (raw->detail > 255) return;
    const bool press = ge->event_type == XCB_INPUT_RAW_KEY_PRESS;
    if (auto key = tap.translate(static_cast<xcb_keycode_t>(raw->detail), press, raw->time))
      state.handle(*key);
  } else if (type == XCB_MAPPING_NOTIFY) {
    const auto* mapping = reinterpret_cast<const xcb_mapping_notify_event_t*>(event);
    if (mapping->request != XCB_MAPPING_POINTER) tap.reload_keymap(state);
  }
}

void listen(Tap& tap, HotkeyState& state, const ThreadFlags& flags) {
  xcb_connection_t* listener = tap.listener().xcb();
  xcb_connection_t* grabber = tap.grabber().xcb();
  const xcb_query_extension_reply_t* xi = xcb_get_extension_data(listener, &xcb_input_id);
  const uint8_t xi_opcode = xi ? xi->major_opcode : 0;
  pollfd fds[] = {{xcb_get_file_descriptor(listener), POLLIN, 0},
                  {xcb_get_file_descriptor(grabber), POLLIN, 0},
                  {flags.wake, POLLIN, 0},
                  {shutdown_wake_fd(), POLLIN, 0}};
  const int timeout = flags.wake >= 0 && shutdown_wake_fd() >= 0 ? -1 : kSliceMs;
  while (!shutdown_flag().load() && !flags.stop.load()) {
    poll(fds, 4, timeout);
    while (xcb_generic_event_t* event = xcb_poll_for_event(listener)) {
      if (!shutdown_flag().load()) handle_x_event(event, xi_opcode, tap, state);
      std::free(event);
    }
    // The grabbed key events themselves: matched already from the raw ones.
    while (xcb_generic_event_t* event = xcb_poll_for_event(grabber)) std::free(event);
    if (tap.broken()) return;
  }
}

void run_hotkey_thread(std::shared_ptr<HotkeyState> state, std::shared_ptr<TapSlot> slot,
                       std::shared_ptr<ThreadFlags> flags, bool filtering, Sender<bool> ready) {
  pthread_setname_np(pthread_self(), "orvel-shot-hotk");
  std::shared_ptr<Tap> tap;
  try {
    tap = open_tap(filtering);
    if (!tap) {
      flags->failed.store(true);
      print_line(kNoTapText);
      flags->ended.store(true);
      return;
    }
    flags->listen_only.store(!filtering);
    flags->failed.store(false);
    publish(*slot, tap);
    publish(current_tap(), tap);
    if (!shutdown_flag().load() && !flags->stop.load()) {
      tap->sync_grabs(*state);
      ready.send(true);
      listen(*tap, *state, *flags);
      // A connection that broke leaves nothing to listen to: let keep-alive start over.
      if (tap->broken()) flags->failed.store(true);
    }
  } catch (...) {
    flags->failed.store(true);
  }
  if (tap) {
    tap->disable();
    unpublish(*slot, tap.get());
    unpublish(current_tap(), tap.get());
  }
  flags->ended.store(true);
  // Nobody asked it to stop: whoever keeps the hotkeys alive starts another.
  if (!flags->stop.load() && !shutdown_flag().load()) end_listener().tell();
}

}  // namespace

// ---------------------------------------------------------------------------
// The handle

struct GlobalHotkeys::Handle {
  std::shared_ptr<HotkeyState> state;
  std::shared_ptr<TapSlot> slot = std::make_shared<TapSlot>();           // the running thread's tap
  std::shared_ptr<ThreadFlags> flags = std::make_shared<ThreadFlags>();  // of the current thread
  std::jthread thread;                                                   // not joinable when none was started
  bool granted_at_start = false;  // whether listening was possible when the thread started

  void start_thread() {
    if (shutdown_flag().load()) return;
    const bool granted = input_monitoring_granted();
    if (!granted) print_line(kNotGrantedText);
    flags = std::make_shared<ThreadFlags>();
    flags->listen_only.store(!granted);
    granted_at_start = granted;
    join_thread();
    auto [ready, started] = make_channel<bool>();
    try {
      thread = std::jthread(run_hotkey_thread, state, slot, flags, granted, std::move(ready));
    } catch (const std::system_error&) {
      flags->failed.store(true);
      return;
    }
    (void)started.recv_timeout(kStartWait);
  }

  // Disables the running tap and waits for its thread, which the stop request
  // wakes at once. A thread let go would outlive its handle and could still
  // write to its connections after the server went away.
  void retire_thread() {
    if (std::shared_ptr<Tap> tap = take(*slot)) {
      unpublish(current_tap(), tap.get());
      tap->disable();
    }
    flags->request_stop();
    join_thread();
  }

  void join_thread() {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // cannot wait for itself; it ends when it returns
    } else {
      thread.join();
    }
  }

  void sync_grabs() {
    std::shared_ptr<Tap> tap;
    {
      std::lock_guard lock(slot->mutex);
      tap = slot->tap;
    }
    if (tap) tap->sync_grabs(*state);
  }
};

GlobalHotkeys::GlobalHotkeys(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
GlobalHotkeys::GlobalHotkeys(GlobalHotkeys&&) noexcept = default;

GlobalHotkeys& GlobalHotkeys::operator=(GlobalHotkeys&& other) noexcept {
  if (this != &other) {
    if (handle_) handle_->retire_thread();
    handle_ = std::move(other.handle_);
  }
  return *this;
}

GlobalHotkeys::~GlobalHotkeys() {
  if (handle_) handle_->retire_thread();
}

StartedHotkeys GlobalHotkeys::start(const std::vector<ShotHotkeyBinding>& bindings, bool consume) {
  auto [fired_tx, fired_rx] = make_channel<ShotHotkey>();
  auto [captured_tx, captured_rx] = make_channel<HotkeyCapture>();
  auto handle = std::make_unique<Handle>();
  handle->state = std::make_shared<HotkeyState>(std::move(fired_tx), std::move(captured_tx),
                                                compile_bindings(bindings), consume);
  handle->start_thread();
  return StartedHotkeys{GlobalHotkeys(std::move(handle)), std::move(fired_rx), std::move(captured_rx)};
}

void GlobalHotkeys::update(const std::vector<ShotHotkeyBinding>& bindings, bool consume) {
  handle_->state->replace_chords(compile_bindings(bindings));
  handle_->state->set_consume(consume);
  handle_->state->clear_pending();
  ensure_alive();
  handle_->sync_grabs();
}

void GlobalHotkeys::set_capturing(bool on) {
  handle_->state->set_capturing(on);
  handle_->sync_grabs();
}

uint64_t GlobalHotkeys::capture_generation() const { return handle_->state->capture_generation(); }

void GlobalHotkeys::ensure_alive() {
  Handle& h = *handle_;
  if (shutdown_flag().load() || !input_monitoring_granted()) return;
  const bool restart = h.flags->failed.load() || !h.thread.joinable() || h.flags->ended.load() ||
                       (h.flags->listen_only.load() && !h.granted_at_start);
  if (!restart) return;
  h.retire_thread();
  h.start_thread();
}

bool GlobalHotkeys::failed() const { return handle_->flags->failed.load(); }
bool GlobalHotkeys::listen_only() const { return handle_->flags->listen_only.load(); }

HeldHotkeyChords hotkey_chords_held_elsewhere() {
  HeldChords& h = held_chords();
  std::lock_guard lock(h.mutex);
  return {h.chords, h.changes};
}

void set_hotkey_grab_listener(std::function<void()> listener) { grab_listener().set(std::move(listener)); }

void set_hotkey_end_listener(std::function<void()> listener) { end_listener().set(std::move(listener)); }

size_t hotkeys_held_elsewhere() {
  HeldElsewhere& h = held_elsewhere();
  std::lock_guard lock(h.mutex);
  return h.said.size();
}

void shut_down_global_hotkeys() {
  shutdown_flag().store(true);
  signal_fd(shutdown_wake_fd());
  if (std::shared_ptr<Tap> tap = take(current_tap())) tap->disable();
}

}  // namespace orvel_capture
