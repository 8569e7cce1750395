// The one place where X keys meet the internal key codes.
//
// Internally a key is named by its macOS virtual key code (the codes of the
// HIToolbox kVK_* constants): chord texts, the recorded key names and the
// modifier kinds are all defined on those codes. Here an X key is given the
// code of the keysym it carries in its first column (or its second, which
// catches keypad digits and digit rows that need Shift on some layouts).
// Keys with no macOS counterpart get a code of their own above every macOS
// code: kXKeycodeBase plus the X keycode.
//
// The modifiers map as the application's key bindings show them: the macOS
// command keys are Control_L/Control_R, option is Alt, control is Super; fn
// has no key here.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvel_capture {

// macOS virtual key codes of the modifier keys.
namespace mac_key {
inline constexpr int64_t kCommand = 55;
inline constexpr int64_t kRightCommand = 54;
inline constexpr int64_t kShift = 56;
inline constexpr int64_t kRightShift = 60;
inline constexpr int64_t kCapsLock = 57;
inline constexpr int64_t kOption = 58;
inline constexpr int64_t kRightOption = 61;
inline constexpr int64_t kControl = 59;
inline constexpr int64_t kRightControl = 62;
inline constexpr int64_t kFunction = 63;
}  // namespace mac_key

// Codes of X keys that have no macOS code: this base plus the X keycode.
inline constexpr int64_t kXKeycodeBase = 1000;

// The Print (Print Screen) key as chords name it ("print"): the desktops'
// own screenshot key. Apple keyboards have no such key, so its code lies
// outside the macOS range and below kXKeycodeBase; recorded key presses
// keep calling it by its X keycode.
inline constexpr int64_t kPrintKeyCode = 900;

// What a key is, as far as modifiers go.
enum class ModifierKind : uint8_t { None, Shift, Control, Option, Command, Fn, CapsLock };

// The kind of the key with internal code `code`.
ModifierKind modifier_kind(int64_t code);

// The four modifiers that chords and recorded key presses name (fn and caps
// lock never count as held).
struct HeldModifiers {
  bool command = false;
  bool shift = false;
  bool option = false;
  bool control = false;

  bool any() const { return command || shift || option || control; }
  // A copy without the modifier of `kind` (a modifier key does not count itself).
  HeldModifiers without(ModifierKind kind) const;
  friend bool operator==(const HeldModifiers&, const HeldModifiers&) = default;
};

// The internal code of an X keysym; none when the keysym has no macOS key.
// Upper-case Latin letters give the code of their key.
std::optional<int64_t> mac_code_for_keysym(uint32_t keysym);

// A snapshot of the server's keyboard and modifier mapping.
class Keymap {
 public:
  // Reads the mapping from the server; an empty map (every key unmapped,
  // no modifier masks) when the server does not answer.
  static Keymap load(xcb_connection_t* conn);

  // The internal code of X keycode `keycode`.
  int64_t code_of(xcb_keycode_t keycode) const { return codes_[keycode]; }
  // Every X keycode whose internal code is `code` (for kPrintKeyCode, the
  // keys that carry Print).
  std::vector<xcb_keycode_t> keycodes_of(int64_t code) const;
  // The code a chord names the key by: kPrintKeyCode for a Print key, else
  // its internal code (recorded key presses keep the internal code).
  int64_t chord_code_of(xcb_keycode_t keycode) const;

  // The X modifier mask that stands for a chord's modifiers; 0 when a
  // needed modifier is on no X modifier (such a chord cannot be grabbed).
  uint16_t mask_of(const HeldModifiers& modifiers) const;
  // The modifier that Num_Lock sets (0 when none): a lock, ignored by chords.
  uint16_t num_lock_mask() const { return num_lock_mask_; }

 private:
  Keymap();

  std::array<int64_t, 256> codes_;  // internal code of every X keycode
  std::bitset<256> print_keys_;     // keycodes whose first keysym is Print
  uint16_t alt_mask_ = 0;           // the modifier that holds Alt_L (or another Alt/Meta key)
  uint16_t super_mask_ = 0;         // the modifier that holds Super_L/Super_R
  uint16_t num_lock_mask_ = 0;
};

// Which keys are down, followed from raw key presses and releases: raw
// events carry no modifier state, and a press of a key that is already down
// is the server's auto-repeat.
class KeyTracker {
 public:
  // Starts from the keys the server reports down right now.
  void reset(xcb_connection_t* conn);
  // Records a press; false when the key was already down (auto-repeat).
  bool press(xcb_keycode_t keycode);
  void release(xcb_keycode_t keycode);
  bool is_down(xcb_keycode_t keycode) const { return down_.test(keycode); }
  // The modifiers held, by the kinds of the keys that are down.
  HeldModifiers held(const Keymap& keymap) const;

 private:
  std::bitset<256> down_;
};

}  // namespace orvel_capture
