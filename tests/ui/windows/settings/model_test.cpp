// The settings window's value rules as tables: tab words, shortcut fields and
// chord texts, the owner search, the port, masking, colours, the language
// chips, the frame-rate snap and what a reset keeps.
#include <gtest/gtest.h>

#include <set>

#include "ui/windows/settings/settings_model.hpp"

namespace {

namespace s = orvel_app::settings;
using namespace orvel_ui::windows::settings_window;

TEST(SettingsModel, TabWordsNameTheirPages) {
  const std::vector<std::pair<std::string, std::optional<SettingsPage>>> cases = {
      {"general", SettingsPage::General},
      {" Screenshots ", SettingsPage::Screenshot},
      {"SCREENSHOT", SettingsPage::Screenshot},
      {"annotate", SettingsPage::Editing},
      {"quick-export", SettingsPage::Export},
      {"QuickAccess", SettingsPage::Export},
      {"transcript", SettingsPage::Transcription},
      {"\tadvanced\n", SettingsPage::Advanced},
      {"shortcuts", SettingsPage::Shortcuts},
      {"ai", SettingsPage::Ai},
      {"", std::nullopt},
      {"screen shot", std::nullopt},
  };
  for (const auto& [word, page] : cases) EXPECT_EQ(page_from_tab(word), page) << word;
  EXPECT_EQ(tab_element_id(SettingsPage::Advanced), "settings-tab-advanced");
}

TEST(SettingsModel, EveryActionHasAFieldOfItsOwn) {
  s::ShortcutSettings sc;
  std::set<std::string> seen;
  for (size_t i = 0; i < kShortcutActionCount; ++i)
    set_chord(sc, shortcut_action(i), "k" + std::to_string(i));
  for (size_t i = 0; i < kShortcutActionCount; ++i) {
    EXPECT_EQ(chord_of(sc, shortcut_action(i)), "k" + std::to_string(i));
    seen.insert(std::string(shortcut_label_id(shortcut_action(i))));
  }
  EXPECT_EQ(seen.size(), kShortcutActionCount);
  const s::ShortcutSettings d;
  EXPECT_EQ(chord_of(d, ShortcutAction::Undo), "cmd-z");
  EXPECT_EQ(chord_of(d, ShortcutAction::ShotArea), "shift-cmd-4");
  EXPECT_EQ(chord_of(d, ShortcutAction::SplitAtPlayhead), "cmd-2");
  EXPECT_EQ(chord_of(d, ShortcutAction::DwellPin), "cmd-2");
  EXPECT_TRUE(takes_double_tap(ShortcutAction::ShotArea));
  EXPECT_TRUE(takes_double_tap(ShortcutAction::ShotTranslate));
  EXPECT_FALSE(takes_double_tap(ShortcutAction::DwellOcrCopy));
  EXPECT_FALSE(takes_double_tap(ShortcutAction::Redo));
}

// Chords as the capture writes them; their canonical form has its table
// with the one function that makes it.
TEST(SettingsModel, CapturedChordsAreWrittenModifiersFirst) {
  EXPECT_EQ(chord_text(HeldKeys{.ctrl = true, .alt = true, .cmd = true, .shift = true}, "4"),
            "ctrl-alt-cmd-shift-4");
  EXPECT_TRUE(is_modifier_key_name("caps_lock"));
  EXPECT_FALSE(is_modifier_key_name("z"));
}

TEST(SettingsModel, OwnerSearchComparesCanonicalChords) {
  s::ShortcutSettings sc;
  EXPECT_EQ(shortcut_owner(sc, ShortcutAction::Redo, "cmd-z"), ShortcutAction::Undo);
  // Stored as shift-cmd-4, pressed as cmd-shift-4.
  EXPECT_EQ(shortcut_owner(sc, ShortcutAction::ShotWindow, "cmd-shift-4"), ShortcutAction::ShotArea);
  // The captured action never owns its own chord.
  EXPECT_EQ(shortcut_owner(sc, ShortcutAction::Undo, "cmd-z"), std::nullopt);
  // Two owners: the lower number wins (split at playhead 12 before dwell pin 28).
  EXPECT_EQ(shortcut_owner(sc, ShortcutAction::Undo, "cmd-2"), ShortcutAction::SplitAtPlayhead);
  sc.editing.undo.clear();
  EXPECT_EQ(shortcut_owner(sc, ShortcutAction::Redo, "cmd-z"), std::nullopt);
  EXPECT_EQ(shortcut_owner(sc, ShortcutAction::Redo, ""), std::nullopt);
  // Ctrl and minus, which the key bindings bind, is a chord that one action
  // holds, however it was written.
  sc.editing.undo = "command--";
  EXPECT_EQ(shortcut_owner(sc, ShortcutAction::Redo, "cmd--"), ShortcutAction::Undo);
  EXPECT_EQ(shortcut_owner(sc, ShortcutAction::Redo, "cmd-shift--"), std::nullopt);
}

TEST(SettingsModel, PortTextsAndFieldFilters) {
  const std::vector<std::pair<std::string, uint16_t>> ports = {{"", 0},
                                                               {"8080", 8080},
                                                               {" 1080 ", 1080},
                                                               {"99999", 65535},
                                                               {"65535", 65535},
                                                               {"12a", 0},
                                                               {"99999999999999999999999", 65535},
                                                               {"0", 0}};
  for (const auto& [text, port] : ports) EXPECT_EQ(parse_port(text), port) << text;
  EXPECT_EQ(port_digits("80a80"), "8080");
  EXPECT_EQ(single_line("a\r\nb\nc"), "abc");
  EXPECT_EQ(trim_unicode("\u3000 host \u00A0"), "host");
}

TEST(SettingsModel, SecretsShowAtLeastEightBullets) {
  const std::string b = "\u2022";
  auto bullets = [&](size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += b;
    return out;
  };
  EXPECT_EQ(secret_display("abc", false, false), bullets(8));
  EXPECT_EQ(secret_display("abcdefghijkl", false, false), bullets(12));
  EXPECT_EQ(secret_display("", false, false), "");
  EXPECT_EQ(secret_display("a\u00e9", true, false), bullets(2));  // a multi-byte character counts once
  EXPECT_EQ(secret_display("abc", true, true), "abc");
  EXPECT_EQ(secret_display("abc", false, true), "abc");
}

TEST(SettingsModel, ColourTexts) {
  const std::vector<std::pair<std::string, uint32_t>> cases = {
      {"#1D4ED8", 0x1D4ED8},    {"  ##ff0000 ", 0xFF0000}, {"+12", 0x12},
      {"+", 0x888888},          {"#xyz", 0x888888},        {"", 0x888888},
      {"#123456789", 0x888888}, {"0x12", 0x888888}};
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_hex_u32(text), value) << text;
}

TEST(SettingsModel, BrandColoursToggleAndRemove) {
  std::vector<std::string> list = {"#1d4ed8", "#DC2626", "#DC2626"};
  toggle_brand_colour(list, "#1D4ED8");  // the lower-case entry goes
  EXPECT_EQ(list, (std::vector<std::string>{"#DC2626", "#DC2626"}));
  toggle_brand_colour(list, "#DC2626");  // the first of two goes
  EXPECT_EQ(list, (std::vector<std::string>{"#DC2626"}));
  list = {"#DC2626", "#dc2626"};
  remove_brand_colour(list, "#DC2626");
  EXPECT_TRUE(list.empty());
  list.assign(8, "#000000");
  toggle_brand_colour(list, "#FFFFFF");  // full: unchanged
  EXPECT_EQ(list.size(), 8u);
  list.pop_back();
  toggle_brand_colour(list, "#FFFFFF");
  EXPECT_EQ(list.back(), "#FFFFFF");
}

TEST(SettingsModel, LanguageChips) {
  EXPECT_EQ(language_chip(std::nullopt), 0);
  EXPECT_EQ(language_chip(std::string("EN-us")), 1);
  EXPECT_EQ(language_chip(std::string("zh-cn")), 2);
  EXPECT_EQ(language_chip(std::string("en-GB")), std::nullopt);
}

TEST(SettingsModel, FrameRateSnapFollowsTheFormat) {
  using F = s::ExportFormat;
  const std::vector<std::tuple<F, uint32_t, uint32_t>> cases = {
      {F::Gif, 30, 15}, {F::Gif, 60, 15}, {F::Gif, 29, 24},  {F::Gif, 11, 10}, {F::Gif, 25, 24},
      {F::Mp4, 15, 30}, {F::Mp4, 45, 30}, {F::Mp4, 100, 60}, {F::Mov, 60, 60}, {F::Gif, 12, 12}};
  for (const auto& [format, from, to] : cases) EXPECT_EQ(s::fit_quick_export_fps(format, from), to) << from;
  EXPECT_EQ(fps_choices(F::Gif), (std::vector<uint32_t>{10, 12, 15, 20, 24}));
  EXPECT_EQ(fps_choices(F::FcpXml), (std::vector<uint32_t>{30, 60}));
}

TEST(SettingsModel, ResetKeepsTheIdAndTheLastSources) {
  s::Settings st;
  st.general.installation_id = "id-1";
  st.general.theme = s::ThemeMode::Light;
  st.last_source = s::CaptureSourceKind::Window;
  st.last_display = 3;
  st.last_window = 77;
  st.last_ios_device = "phone";
  st.last_bundle = "/tmp/x.pelmora";
  st.shortcuts.editing.undo.clear();
  st.advanced.proxy.kind = s::ProxyKind::Http;
  const s::Settings r = reset_all(st);
  EXPECT_EQ(r.general.installation_id, "id-1");
  EXPECT_EQ(r.general.theme, s::Settings{}.general.theme);
  EXPECT_EQ(r.last_source, s::CaptureSourceKind::Window);
  EXPECT_EQ(r.last_display, 3u);
  EXPECT_EQ(r.last_window, 77u);
  EXPECT_EQ(r.last_ios_device, std::nullopt);
  EXPECT_EQ(r.last_bundle, st.last_bundle);
  EXPECT_EQ(r.shortcuts.editing.undo, "cmd-z");
  EXPECT_EQ(r.advanced.proxy.kind, s::ProxyKind::Off);
}

TEST(SettingsModel, AiPlaceholders) {
  EXPECT_EQ(ai_model_placeholder(s::AiProvider::Anthropic), "claude-sonnet-4-5");
  EXPECT_EQ(ai_model_placeholder(s::AiProvider::Off), "gpt-4o");
  EXPECT_EQ(ai_model_placeholder(s::AiProvider::OpenAi), "gpt-4o");
}

}  // namespace
