// The value rules of the settings window, free of widgets so that tests read
// them as tables: which page a tab word names, the rebindable shortcuts and
// where each keeps its chord, chord texts as pressed and compared, the proxy
// port, masked secrets, brand colours, the export frame rates and what a
// reset of every setting keeps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/settings.hpp"
#include "capture/hotkeys.hpp"
#include "ui/native/monitors.hpp"

namespace orvel_ui::windows::settings_window {

// ---- pages ----------------------------------------------------------------------

enum class SettingsPage : uint8_t {
  General = 0,
  Recording,
  Screenshot,
  Editing,
  Export,
  Shortcuts,
  Transcription,
  Ai,
  Advanced,
};
inline constexpr size_t kPageCount = 9;

// The page a tab word names: trimmed, ASCII case ignored; none for any other
// word.
std::optional<SettingsPage> page_from_tab(std::string_view word);
// "settings-tab-general", ...
std::string_view tab_element_id(SettingsPage page);

// ---- shortcuts ----------------------------------------------------------------

// The 29 rebindable shortcuts: 0-7 recording, 8-19 editing, 20-28 screenshot.
enum class ShortcutAction : uint8_t {
  RecordStart = 0,
  StopRecording,
  PauseResume,
  CancelRecording,
  Restart,
  HideRecordBar,
  OpenSettings,
  NewRecording,
  PlayPause,
  PrevFrame,
  NextFrame,
  SplitBefore,
  SplitAtPlayhead,
  SplitAfter,
  Undo,
  Redo,
  CanvasFit,
  Canvas100,
  Export,
  Palette,
  ShotArea,
  ShotFullscreen,
  ShotWindow,
  ShotPrevious,
  ShotScrolling,
  ShotOcr,
  ShotTranslate,
  DwellOcrCopy,
  DwellPin,
};
inline constexpr size_t kShortcutActionCount = 29;

inline ShortcutAction shortcut_action(size_t index) { return static_cast<ShortcutAction>(index); }
// The message id of the action's label.
std::string_view shortcut_label_id(ShortcutAction action);
// The chord the action has now, and the field it is stored in.
const std::string& chord_of(const orvel_app::settings::ShortcutSettings& s, ShortcutAction action);
void set_chord(orvel_app::settings::ShortcutSettings& s, ShortcutAction action, std::string chord);
// Actions 20 to 26: the global screenshot hotkeys, which also take double
// taps of a modifier.
bool takes_double_tap(ShortcutAction action);
// The global screenshot hotkey of actions 20 to 26 (area ... translate).
inline orvel_capture::ShotHotkey shot_hotkey_of(ShortcutAction action) {
  const auto i = static_cast<uint8_t>(action);
  return static_cast<orvel_capture::ShotHotkey>(i >= 20 && i <= 26 ? i - 20 : 0);
}
// The actions a group of the Shortcuts page lists: 0 recording, 1
// screenshot (translate has no row), 2 (or more) editing.
std::vector<ShortcutAction> shortcut_group(uint8_t group);

// Chords are compared in the one canonical form the pickers match in too.
using native::normalize_key_name;
using native::normalize_shortcut;

// A key pressed on its own that is a modifier ("shift", "cmd", ...).
bool is_modifier_key_name(std::string_view name);

struct HeldKeys {
  bool fn = false, ctrl = false, alt = false, cmd = false, shift = false;
};
// The chord text of a press: the held modifier words in the order fn, ctrl,
// alt, cmd, shift, then the key's name.
std::string chord_text(const HeldKeys& held, std::string_view key);

// The action other than `captured` whose chord is `chord` once both are
// normalised; the lowest such action. None for an empty chord.
std::optional<ShortcutAction> shortcut_owner(const orvel_app::settings::ShortcutSettings& s,
                                             ShortcutAction captured, std::string_view chord);

// Ctrl+Q ends the application here and is never taken as a shortcut.
inline constexpr std::string_view kReservedChord = "cmd-q";

// ---- text fields ----------------------------------------------------------------

enum class AiField : uint8_t { Key = 0, Model = 1, BaseUrl = 2 };
enum class AdvancedField : uint8_t { Host = 0, Port = 1, Username = 2, Password = 3, UnsplashKey = 4 };

// The proxy port as stored: empty or unreadable text is 0, 65535 and above
// is 65535.
uint16_t parse_port(std::string_view text);
// The digits 0 to 9 of `text`, in order.
std::string port_digits(std::string_view text);
// `text` without carriage returns and line feeds.
std::string single_line(std::string_view text);

// What a secret field shows. While edited: the buffer, or one bullet per
// character. Otherwise: the stored value, or nothing for an empty value and
// else at least eight bullets.
std::string secret_display(std::string_view text, bool editing, bool revealed);

// The number of Unicode characters of UTF-8 text.
size_t char_count(std::string_view text);
// `text` without white space (Unicode) at both ends.
std::string trim_unicode(std::string_view text);

// ---- general page ---------------------------------------------------------------

inline constexpr std::array<std::string_view, 12> kBrandPicks = {"#0F172A", "#1D4ED8", "#0EA5E9", "#059669",
                                                                 "#CA8A04", "#EA580C", "#DC2626", "#DB2777",
                                                                 "#7C3AED", "#FFFFFF", "#94A3B8", "#111827"};
inline constexpr size_t kMaxBrandColours = 8;

// The colour a text gives: surrounding white space and every leading "#"
// dropped, the rest read as a hexadecimal number of 32 bits (a leading "+"
// allowed); 0x888888 for anything else.
uint32_t parse_hex_u32(std::string_view text);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);
// A preset swatch click: the first entry equal to it (ASCII case ignored)
// goes; else the preset is added while fewer than eight are kept.
void toggle_brand_colour(std::vector<std::string>& colours, std::string_view preset);
// A chosen colour's click: every entry equal to it (ASCII case ignored) goes.
void remove_brand_colour(std::vector<std::string>& colours, std::string_view text);

// Chip 0 "System Default", 1 English, 2 简体中文; none for another tag.
std::optional<uint8_t> language_chip(const std::optional<std::string>& locale);

// ---- export page ----------------------------------------------------------------

// The frame rates a format offers: 10, 12, 15, 20, 24 for GIF, else 30, 60.
std::vector<uint32_t> fps_choices(orvel_app::settings::ExportFormat format);

// ---- advanced page --------------------------------------------------------------

// Every setting to its default, but for the installation id and the last
// capture sources (the last iOS device is forgotten).
orvel_app::settings::Settings reset_all(const orvel_app::settings::Settings& current);

// ---- AI page --------------------------------------------------------------------

std::string_view ai_model_placeholder(orvel_app::settings::AiProvider provider);
inline constexpr std::string_view kAiDefaultEndpoint = "https://api.openai.com/v1";

}  // namespace orvel_ui::windows::settings_window
