// The pause ("dwell") menu of the screenshot pickers, as data: the
// pointer-rest tracker, the menu pages and their panel geometry, the action
// codes with their key letters and chords, and the small lookups the menu's
// drawing and actions share.
#pragma once

#include <QtCore/QPointF>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/enums.hpp"

class QKeyEvent;

namespace orvel_ui::windows::shot_dwell {

using Clock = std::chrono::steady_clock;

// Where and since when the pointer rests. An unarmed tracker re-anchors on
// its first use.
struct DwellTracker {
  Clock::time_point since{};
  QPointF anchor{0, 0};
  bool armed = false;
};

// How long the pointer has rested within 6 points of the anchor; a pointer
// farther away re-anchors the tracker and gives zero.
Clock::duration dwell_elapsed(DwellTracker& tracker, float x, float y, Clock::time_point now = Clock::now());

// `picker_dwell_ms` taken to the nearest of 0, 500, 1000, 1500, 2000 (ties
// to the smaller step).
uint32_t snap_dwell_ms(uint32_t ms);

enum class MenuPage : uint8_t { Main = 0, TranslateLanguages = 1, Delay = 2, FixedSizes = 3, Closed = 5 };

enum class ActionCode : uint8_t {
  CaptureNow = 0,
  CaptureAnnotate = 1,
  CaptureTimed = 2,
  OpenDelayPage = 3,
  SetDelay = 4,
  CaptureFixed = 5,
  OpenFixedPage = 6,
  FixedNone = 7,
  FixedPreset = 8,
  EditFixedSize = 9,
  ManagePresets = 10,
  CaptureScrolling = 11,
  ToggleScrollAxis = 12,
  CaptureOcr = 13,
  TranslateNow = 14,
  OpenTranslatePage = 15,
  TranslateInto = 16,
  BackToMain = 17,
  CaptureQr = 19,
  CaptureOcrToClipboard = 20,
  CapturePin = 21,
  None = 22,
};

// One menu action with its payload; packs into 64 bits (code in the low
// byte, language in byte 1, preset index in bytes 2-3, seconds in 4-7).
struct DwellAction {
  ActionCode code = ActionCode::None;
  uint8_t lang = 0;
  uint16_t preset = 0;
  uint32_t secs = 0;

  uint64_t packed() const;
  static DwellAction unpack(uint64_t bits);
  friend bool operator==(const DwellAction&, const DwellAction&) = default;
};

// Whether a code may run while a sub page is shown.
bool is_sub_page_action(ActionCode code);

// A key press as the menu reads it. `command` is the Ctrl key here and
// `control` the Super key, as in the chord texts.
struct Keystroke {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool command = false;
  bool function = false;
  std::string key;  // "a", "2", "escape", "é", …

  static Keystroke from_event(const QKeyEvent& event);
  friend bool operator==(const Keystroke&, const Keystroke&) = default;
};

// Parses a chord text such as "shift-c" or "cmd-2"; none when it does not parse.
std::optional<Keystroke> parse_keystroke(std::string_view text);

// The letter table: a, c, d, f, l, q, s, t; anything else (or a key with
// Control, Alt, Command or Fn) is None. Shift is allowed.
ActionCode letter_action(const Keystroke& key);

// Whether the key equals the chord text (never for an empty text or a
// double-tap binding).
bool chord_matches(const Keystroke& key, std::string_view chord);

// A preset name cut to four characters plus an ellipsis when longer.
std::string short_label(std::string_view name);

// The language of a translation: the chosen one, else Simplified Chinese when
// the interface speaks Chinese, else English.
orvel_app::settings::TranslateTargetLang resolve_translate_lang(
    std::optional<orvel_app::settings::TranslateTargetLang> chosen);

// The key letter a row shows for its action, or none.
std::optional<char> key_hint_letter(ActionCode code);

// The panel: 268 points wide, its height by page.
inline constexpr float kPanelWidth = 268;
float page_height(MenuPage page, size_t preset_count);

// Where the panel stands for an anchor in a viewport of `w` x `h`.
struct PanelRect {
  float left = 0;
  float top = 0;
  float width = kPanelWidth;
  float height = 0;
  bool contains(QPointF p) const {
    return p.x() >= left && p.x() <= left + width && p.y() >= top && p.y() <= top + height;
  }
};
PanelRect panel_rect(QPointF anchor, MenuPage page, size_t preset_count, float w, float h);

// What a host hands to the menu on every sync.
struct DwellMenuInputs {
  QPointF anchor;
  MenuPage page = MenuPage::Closed;
  uint32_t delay_secs = 3;  // 1..60
  bool scroll_horizontal = false;
  std::string fixed_label;
  std::vector<std::pair<uint16_t, std::string>> presets;
  float viewport_w = 0;
  float viewport_h = 0;
};

// `timed_delay_secs` as the menu shows it: 0 gives 1, above 60 gives 60.
uint32_t menu_delay_secs(uint32_t stored);

}  // namespace orvel_ui::windows::shot_dwell
