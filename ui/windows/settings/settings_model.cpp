#include "ui/windows/settings/settings_model.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>

namespace orvel_ui::windows::settings_window {

namespace s = orvel_app::settings;

namespace {

std::string_view trim_ascii(std::string_view v) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  const size_t first = v.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return v.substr(first, v.find_last_not_of(kBlank) - first + 1);
}

std::string ascii_lower(std::string_view v) {
  std::string out(v);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// ---- pages ----------------------------------------------------------------------

std::optional<SettingsPage> page_from_tab(std::string_view word) {
  const std::string w = ascii_lower(trim_ascii(word));
  struct Entry {
    std::string_view word;
    SettingsPage page;
  };
  static constexpr Entry kWords[] = {
      {"general", SettingsPage::General},
      {"recording", SettingsPage::Recording},
      {"screenshot", SettingsPage::Screenshot},
      {"screenshots", SettingsPage::Screenshot},
      {"editing", SettingsPage::Editing},
      {"annotate", SettingsPage::Editing},
      {"export", SettingsPage::Export},
      {"quickexport", SettingsPage::Export},
      {"quick-export", SettingsPage::Export},
      {"quickaccess", SettingsPage::Export},
      {"shortcuts", SettingsPage::Shortcuts},
      {"transcription", SettingsPage::Transcription},
      {"transcript", SettingsPage::Transcription},
      {"ai", SettingsPage::Ai},
      {"advanced", SettingsPage::Advanced},
  };
  for (const Entry& e : kWords)
    if (e.word == w) return e.page;
  return std::nullopt;
}

std::string_view tab_element_id(SettingsPage page) {
  static constexpr std::array<std::string_view, kPageCount> kIds = {
      "settings-tab-general",       "settings-tab-recording", "settings-tab-screenshot",
      "settings-tab-editing",       "settings-tab-export",    "settings-tab-shortcuts",
      "settings-tab-transcription", "settings-tab-ai",        "settings-tab-advanced"};
  return kIds[std::min<size_t>(static_cast<size_t>(page), kPageCount - 1)];
}

// ---- shortcuts ----------------------------------------------------------------

std::string_view shortcut_label_id(ShortcutAction action) {
  static constexpr std::array<std::string_view, kShortcutActionCount> kIds = {"record-start",
                                                                              "common-stop-recording",
                                                                              "common-pause-resume",
                                                                              "common-cancel-recording",
                                                                              "common-restart",
                                                                              "common-hide-record-bar",
                                                                              "settings-open-settings",
                                                                              "common-new-recording",
                                                                              "common-play-pause",
                                                                              "settings-prev-frame",
                                                                              "settings-next-frame",
                                                                              "common-split-before",
                                                                              "common-split-at-playhead",
                                                                              "common-split-after",
                                                                              "common-undo",
                                                                              "common-redo",
                                                                              "settings-canvas-fit",
                                                                              "settings-canvas-100",
                                                                              "common-export",
                                                                              "settings-palette-shortcut",
                                                                              "shot-menu-area",
                                                                              "shot-menu-fullscreen",
                                                                              "shot-menu-window",
                                                                              "shot-menu-previous",
                                                                              "shot-menu-scrolling",
                                                                              "shot-menu-ocr",
                                                                              "shot-menu-translate",
                                                                              "shot-set-dwell-ocr-copy",
                                                                              "shot-set-dwell-pin"};
  return kIds[std::min<size_t>(static_cast<size_t>(action), kShortcutActionCount - 1)];
}

namespace {

template <typename S>
auto& chord_field(S& s, ShortcutAction action) {
  using A = ShortcutAction;
  switch (action) {
    case A::RecordStart:
      return s.recording.start;
    case A::StopRecording:
      return s.recording.stop;
    case A::PauseResume:
      return s.recording.pause;
    case A::CancelRecording:
      return s.recording.cancel;
    case A::Restart:
      return s.recording.restart;
    case A::HideRecordBar:
      return s.recording.hide;
    case A::OpenSettings:
      return s.recording.settings;
    case A::NewRecording:
      return s.recording.new_recording;
    case A::PlayPause:
      return s.editing.play;
    case A::PrevFrame:
      return s.editing.prev_frame;
    case A::NextFrame:
      return s.editing.next_frame;
    case A::SplitBefore:
      return s.editing.split_before;
    case A::SplitAtPlayhead:
      return s.editing.split;
    case A::SplitAfter:
      return s.editing.split_after;
    case A::Undo:
      return s.editing.undo;
    case A::Redo:
      return s.editing.redo;
    case A::CanvasFit:
      return s.editing.fit;
    case A::Canvas100:
      return s.editing.actual_size;
    case A::Export:
      return s.editing.export_;
    case A::Palette:
      return s.editing.palette;
    case A::ShotArea:
      return s.screenshot.area;
    case A::ShotFullscreen:
      return s.screenshot.fullscreen;
    case A::ShotWindow:
      return s.screenshot.window;
    case A::ShotPrevious:
      return s.screenshot.previous;
    case A::ShotScrolling:
      return s.screenshot.scrolling;
    case A::ShotOcr:
      return s.screenshot.ocr;
    case A::ShotTranslate:
      return s.screenshot.translate;
    case A::DwellOcrCopy:
      return s.screenshot.dwell_ocr_copy;
    case A::DwellPin:
      break;
  }
  return s.screenshot.dwell_pin;
}

}  // namespace

const std::string& chord_of(const s::ShortcutSettings& shortcuts, ShortcutAction action) {
  return chord_field(shortcuts, action);
}

void set_chord(s::ShortcutSettings& shortcuts, ShortcutAction action, std::string chord) {
  chord_field(shortcuts, action) = std::move(chord);
}

bool takes_double_tap(ShortcutAction action) {
  const auto i = static_cast<uint8_t>(action);
  return i >= 20 && i <= 26;
}

std::vector<ShortcutAction> shortcut_group(uint8_t group) {
  size_t from = 0, to = 8;
  if (group == 1) from = 20, to = 29;
  if (group >= 2) from = 8, to = 20;
  std::vector<ShortcutAction> out;
  for (size_t i = from; i < to; ++i) {
    // Translate keeps its chord but has no row.
    if (shortcut_action(i) == ShortcutAction::ShotTranslate) continue;
    out.push_back(shortcut_action(i));
  }
  return out;
}

bool is_modifier_key_name(std::string_view name) {
  static constexpr std::string_view kNames[] = {"fn",       "cmd",      "alt",      "win",    "ctrl",
                                                "caps",     "shift",    "super",    "option", "control",
                                                "platform", "capslock", "caps_lock"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

std::string chord_text(const HeldKeys& held, std::string_view key) {
  std::string out;
  if (held.fn) out += "fn-";
  if (held.ctrl) out += "ctrl-";
  if (held.alt) out += "alt-";
  if (held.cmd) out += "cmd-";
  if (held.shift) out += "shift-";
  return out + std::string(key);
}

std::optional<ShortcutAction> shortcut_owner(const s::ShortcutSettings& shortcuts, ShortcutAction captured,
                                             std::string_view chord) {
  const std::string wanted = normalize_shortcut(chord);
  if (wanted.empty()) return std::nullopt;
  for (size_t i = 0; i < kShortcutActionCount; ++i) {
    const ShortcutAction a = shortcut_action(i);
    if (a == captured) continue;
    const std::string& have = chord_of(shortcuts, a);
    if (have.empty()) continue;
    if (normalize_shortcut(have) == wanted) return a;
  }
  return std::nullopt;
}

// ---- text fields ----------------------------------------------------------------

uint16_t parse_port(std::string_view text) {
  const std::string t = trim_unicode(text);
  if (t.empty()) return 0;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec == std::errc::result_out_of_range) return 65535;
  if (ec != std::errc() || end != t.data() + t.size()) return 0;
  return static_cast<uint16_t>(std::min<uint64_t>(value, 65535));
}

std::string port_digits(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

std::string single_line(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

size_t char_count(std::string_view text) {
  return static_cast<size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string trim_unicode(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t at = begin;
    UChar32 c = 0;
    U8_NEXT(p, at, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = at;
  }
  int32_t end = n;
  while (end > begin) {
    int32_t at = end;
    UChar32 c = 0;
    U8_PREV(p, 0, at, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = at;
  }
  return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

std::string secret_display(std::string_view text, bool editing, bool revealed) {
  if (revealed) return std::string(text);
  const size_t n = char_count(text);
  if (n == 0) return {};
  std::string out;
  const size_t bullets = editing ? n : std::max<size_t>(n, 8);
  for (size_t i = 0; i < bullets; ++i) out += "\u2022";
  return out;
}

// ---- general page ---------------------------------------------------------------

uint32_t parse_hex_u32(std::string_view text) {
  constexpr uint32_t kGrey = 0x888888;
  const std::string trimmed = trim_unicode(text);
  std::string_view v = trimmed;
  while (!v.empty() && v.front() == '#') v.remove_prefix(1);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return kGrey;
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value, 16);
  if (ec != std::errc() || end != v.data() + v.size()) return kGrey;
  return value;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return ascii_lower(a) == ascii_lower(b);
}

void toggle_brand_colour(std::vector<std::string>& colours, std::string_view preset) {
  auto it = std::find_if(colours.begin(), colours.end(),
                         [&](const std::string& c) { return equal_ignoring_ascii_case(c, preset); });
  if (it != colours.end()) {
    colours.erase(it);
  } else if (colours.size() < kMaxBrandColours) {
    colours.emplace_back(preset);
  }
}

void remove_brand_colour(std::vector<std::string>& colours, std::string_view text) {
  std::erase_if(colours, [&](const std::string& c) { return equal_ignoring_ascii_case(c, text); });
}

std::optional<uint8_t> language_chip(const std::optional<std::string>& locale) {
  if (!locale) return 0;
  if (equal_ignoring_ascii_case(*locale, "en-US")) return 1;
  if (equal_ignoring_ascii_case(*locale, "zh-CN")) return 2;
  return std::nullopt;
}

// ---- export page ----------------------------------------------------------------

std::vector<uint32_t> fps_choices(s::ExportFormat format) {
  if (format == s::ExportFormat::Gif) return {10, 12, 15, 20, 24};
  return {30, 60};
}

// ---- advanced page --------------------------------------------------------------

s::Settings reset_all(const s::Settings& current) {
  s::Settings fresh;
  fresh.general.installation_id = current.general.installation_id;
  fresh.last_source = current.last_source;
  fresh.last_display = current.last_display;
  fresh.last_window = current.last_window;
  fresh.last_area = current.last_area;
  fresh.last_bundle = current.last_bundle;
  return fresh;
}

std::string_view ai_model_placeholder(s::AiProvider provider) {
  return provider == s::AiProvider::Anthropic ? "claude-sonnet-4-5" : "gpt-4o";
}

}  // namespace orvel_ui::windows::settings_window
