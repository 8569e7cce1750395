#include "capture/keymap.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <span>
#include <utility>

#include "capture/x11/connection.hpp"

namespace orvel_capture {

namespace {

using x11::Reply;

// X keysyms (X11/keysymdef.h values) and the macOS virtual key code of the
// key that carries them on an Apple keyboard.
// clang-format off
constexpr std::pair<uint32_t, int64_t> kKeysymCodes[] = {
    // Letters (lower case; upper case is folded before the look-up).
    {'a', 0}, {'s', 1}, {'d', 2}, {'f', 3}, {'h', 4}, {'g', 5}, {'z', 6}, {'x', 7}, {'c', 8}, {'v', 9},
    {'b', 11}, {'q', 12}, {'w', 13}, {'e', 14}, {'r', 15}, {'y', 16}, {'t', 17}, {'o', 31}, {'u', 32},
    {'i', 34}, {'p', 35}, {'l', 37}, {'j', 38}, {'k', 40}, {'n', 45}, {'m', 46},
    // Digits.
    {'1', 18}, {'2', 19}, {'3', 20}, {'4', 21}, {'6', 22}, {'5', 23}, {'9', 25}, {'7', 26}, {'8', 28},
    {'0', 29},
    // Punctuation.
    {'=', 24}, {'-', 27}, {']', 30}, {'[', 33}, {'\'', 39}, {';', 41}, {'\\', 42}, {',', 43}, {'/', 44},
    {'.', 47}, {'`', 50},
    // Named keys.
    {0xff0d, 36},   // Return
    {0xff09, 48},   // Tab
    {0xfe20, 48},   // ISO_Left_Tab (Shift+Tab)
    {0x0020, 49},   // space
    {0xff08, 51},   // BackSpace
    {0xff1b, 53},   // Escape
    {0xff63, 114},  // Insert, where the Help key sits
    {0xff50, 115},  // Home
    {0xff55, 116},  // Prior (Page Up)
    {0xffff, 117},  // Delete (forward delete)
    {0xff57, 119},  // End
    {0xff56, 121},  // Next (Page Down)
    {0xff51, 123},  // Left
    {0xff53, 124},  // Right
    {0xff54, 125},  // Down
    {0xff52, 126},  // Up
    // Function keys F1 to F20.
    {0xffbe, 122}, {0xffbf, 120}, {0xffc0, 99}, {0xffc1, 118}, {0xffc2, 96}, {0xffc3, 97}, {0xffc4, 98},
    {0xffc5, 100}, {0xffc6, 101}, {0xffc7, 109}, {0xffc8, 103}, {0xffc9, 111}, {0xffca, 105}, {0xffcb, 107},
    {0xffcc, 113}, {0xffcd, 106}, {0xffce, 64}, {0xffcf, 79}, {0xffd0, 80}, {0xffd1, 90},
    // Keypad (digits are the second column of the keypad keys).
    {0xffb0, 82}, {0xffb1, 83}, {0xffb2, 84}, {0xffb3, 85}, {0xffb4, 86}, {0xffb5, 87}, {0xffb6, 88},
    {0xffb7, 89}, {0xffb8, 91}, {0xffb9, 92},
    {0xffae, 65},  // KP_Decimal
    {0xffaa, 67},  // KP_Multiply
    {0xffab, 69},  // KP_Add
    {0xff7f, 71},  // Num_Lock, where the keypad Clear key sits
    {0xffaf, 75},  // KP_Divide
    {0xff8d, 76},  // KP_Enter
    {0xffad, 78},  // KP_Subtract
    {0xffbd, 81},  // KP_Equal
    // Volume keys.
    {0x1008ff13, 72},  // XF86AudioRaiseVolume
    {0x1008ff11, 73},  // XF86AudioLowerVolume
    {0x1008ff12, 74},  // XF86AudioMute
    // Modifiers: Control is the command key, Alt/Meta option, Super control.
    {0xffe3, mac_key::kCommand},       // Control_L
    {0xffe4, mac_key::kRightCommand},  // Control_R
    {0xffe1, mac_key::kShift},         // Shift_L
    {0xffe2, mac_key::kRightShift},    // Shift_R
    {0xffe5, mac_key::kCapsLock},      // Caps_Lock
    {0xffe9, mac_key::kOption},        // Alt_L
    {0xffea, mac_key::kRightOption},   // Alt_R
    {0xffe7, mac_key::kOption},        // Meta_L
    {0xffe8, mac_key::kRightOption},   // Meta_R
    {0xffeb, mac_key::kControl},       // Super_L
    {0xffec, mac_key::kRightControl},  // Super_R
};
// clang-format on

constexpr uint32_t kNumLockKeysym = 0xff7f;
constexpr uint32_t kPrintKeysym = 0xff61;
constexpr uint32_t kAltLKeysym = 0xffe9;

}  // namespace

ModifierKind modifier_kind(int64_t code) {
  switch (code) {
    case mac_key::kShift:
    case mac_key::kRightShift:
      return ModifierKind::Shift;
    case mac_key::kControl:
    case mac_key::kRightControl:
      return ModifierKind::Control;
    case mac_key::kOption:
    case mac_key::kRightOption:
      return ModifierKind::Option;
    case mac_key::kCommand:
    case mac_key::kRightCommand:
      return ModifierKind::Command;
    case mac_key::kFunction:
      return ModifierKind::Fn;
    case mac_key::kCapsLock:
      return ModifierKind::CapsLock;
    default:
      return ModifierKind::None;
  }
}

HeldModifiers HeldModifiers::without(ModifierKind kind) const {
  HeldModifiers m = *this;
  switch (kind) {
    case ModifierKind::Shift:
      m.shift = false;
      break;
    case ModifierKind::Control:
      m.control = false;
      break;
    case ModifierKind::Option:
      m.option = false;
      break;
    case ModifierKind::Command:
      m.command = false;
      break;
    default:
      break;
  }
  return m;
}

std::optional<int64_t> mac_code_for_keysym(uint32_t keysym) {
  if (keysym >= 'A' && keysym <= 'Z') keysym += 'a' - 'A';
  for (const auto& [sym, code] : kKeysymCodes) {
    if (sym == keysym) return code;
  }
  return std::nullopt;
}

Keymap::Keymap() {
  for (size_t i = 0; i < codes_.size(); ++i) codes_[i] = kXKeycodeBase + static_cast<int64_t>(i);
}

Keymap Keymap::load(xcb_connection_t* conn) {
  Keymap map;
  const xcb_setup_t* setup = xcb_get_setup(conn);
  const xcb_keycode_t min = setup->min_keycode;
  const xcb_keycode_t max = setup->max_keycode;
  auto keys_cookie = xcb_get_keyboard_mapping(conn, min, static_cast<uint8_t>(max - min + 1));
  auto mods_cookie = xcb_get_modifier_mapping(conn);
  Reply<xcb_get_keyboard_mapping_reply_t> keys(xcb_get_keyboard_mapping_reply(conn, keys_cookie, nullptr));
  Reply<xcb_get_modifier_mapping_reply_t> mods(xcb_get_modifier_mapping_reply(conn, mods_cookie, nullptr));
  if (!keys) return map;

  const size_t per_key = keys->keysyms_per_keycode;
  const std::span<const xcb_keysym_t> syms(
      xcb_get_keyboard_mapping_keysyms(keys.get()),
      static_cast<size_t>(xcb_get_keyboard_mapping_keysyms_length(keys.get())));
  auto keysyms_of = [&](xcb_keycode_t keycode) -> std::span<const xcb_keysym_t> {
    if (keycode < min || keycode > max || per_key == 0) return {};
    const size_t first = static_cast<size_t>(keycode - min) * per_key;
    if (first + per_key > syms.size()) return {};
    return syms.subspan(first, per_key);
  };

  for (unsigned k = min; k <= max; ++k) {
    const auto row = keysyms_of(static_cast<xcb_keycode_t>(k));
    if (!row.empty() && row[0] == kPrintKeysym) map.print_keys_.set(k);
    for (size_t column = 0; column < std::min<size_t>(row.size(), 2); ++column) {
      if (auto code = mac_code_for_keysym(row[column])) {
        map.codes_[k] = *code;
        break;
      }
    }
  }

  if (!mods) return map;
  const size_t per_mod = mods->keycodes_per_modifier;
  const xcb_keycode_t* mod_keys = xcb_get_modifier_mapping_keycodes(mods.get());
  // Rows 0 to 2 are Shift, Lock and Control; Alt, Super and Num_Lock sit on
  // one of Mod1 to Mod5, depending on the keymap.
  for (unsigned row = 3; row < 8; ++row) {
    const uint16_t bit = static_cast<uint16_t>(1u << row);
    for (size_t i = 0; i < per_mod; ++i) {
      const xcb_keycode_t keycode = mod_keys[row * per_mod + i];
      if (keycode == 0) continue;
      for (xcb_keysym_t sym : keysyms_of(keycode)) {
        const ModifierKind kind = modifier_kind(mac_code_for_keysym(sym).value_or(-1));
        if (sym == kNumLockKeysym) map.num_lock_mask_ = bit;
        // Alt_L decides; another Alt or Meta key only when no Alt_L is mapped.
        if (sym == kAltLKeysym || (kind == ModifierKind::Option && map.alt_mask_ == 0)) map.alt_mask_ = bit;
        if (kind == ModifierKind::Control) map.super_mask_ = bit;
      }
    }
  }
  return map;
}

std::vector<xcb_keycode_t> Keymap::keycodes_of(int64_t code) const {
  std::vector<xcb_keycode_t> result;
  for (size_t k = 0; k < codes_.size(); ++k) {
    if (codes_[k] == code || (code == kPrintKeyCode && print_keys_.test(k)))
      result.push_back(static_cast<xcb_keycode_t>(k));
  }
  return result;
}

int64_t Keymap::chord_code_of(xcb_keycode_t keycode) const {
  return print_keys_.test(keycode) ? kPrintKeyCode : codes_[keycode];
}

uint16_t Keymap::mask_of(const HeldModifiers& modifiers) const {
  uint16_t mask = 0;
  if (modifiers.command) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers.shift) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers.option) {
    if (alt_mask_ == 0) return 0;
    mask |= alt_mask_;
  }
  if (modifiers.control) {
    if (super_mask_ == 0) return 0;
    mask |= super_mask_;
  }
  return mask;
}

void KeyTracker::reset(xcb_connection_t* conn) {
  down_.reset();
  Reply<xcb_query_keymap_reply_t> reply(xcb_query_keymap_reply(conn, xcb_query_keymap(conn), nullptr));
  if (!reply) return;
  for (size_t k = 0; k < 256; ++k) {
    if (reply->keys[k / 8] & (1u << (k % 8))) down_.set(k);
  }
}

bool KeyTracker::press(xcb_keycode_t keycode) {
  if (down_.test(keycode)) return false;
  down_.set(keycode);
  return true;
}

void KeyTracker::release(xcb_keycode_t keycode) { down_.reset(keycode); }

HeldModifiers KeyTracker::held(const Keymap& keymap) const {
  HeldModifiers held;
  for (size_t k = 0; k < 256; ++k) {
    if (!down_.test(k)) continue;
    switch (modifier_kind(keymap.code_of(static_cast<xcb_keycode_t>(k)))) {
      case ModifierKind::Command:
        held.command = true;
        break;
      case ModifierKind::Shift:
        held.shift = true;
        break;
      case ModifierKind::Option:
        held.option = true;
        break;
      case ModifierKind::Control:
        held.control = true;
        break;
      default:
        break;
    }
  }
  return held;
}

}  // namespace orvel_capture
