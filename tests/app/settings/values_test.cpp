// The settings values that need no file: enumeration words and their errors,
// the proxy address, the annotate palette, the clean-up options, the camera
// size rule, fixed-size presets and export formats by file name.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/settings/settings.hpp"
#include "core/json.hpp"

namespace {

namespace st = orvel_app::settings;
namespace json = orvel_core::json;

json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value{};
}

// Every word of an enumeration reads as its index and is written back as itself.
template <class E>
void expect_words_round_trip() {
  const auto& words = st::EnumWords<E>::words;
  for (size_t i = 0; i < words.size(); ++i) {
    auto e = st::read_enum<E>(json::Value::string(std::string(words[i])));
    ASSERT_TRUE(e.has_value()) << words[i];
    EXPECT_EQ(static_cast<size_t>(*e), i) << words[i];
    EXPECT_EQ(st::word(*e), words[i]);
  }
}

TEST(SettingsEnums, EveryWordRoundTrips) {
  std::apply([](auto... e) { (expect_words_round_trip<decltype(e)>(), ...); },
             std::tuple<st::ThemeMode, st::RecordBarStyle, st::PipCorner, st::SystemAudioMode,
                        st::CaptureSourceKind, st::ExportFormat, st::ExportResolution, st::ExportCompression,
                        st::ProxyKind, st::TranscriptionProvider, st::WhisperModel,
                        st::TranscriptionAudioTrack, st::AiProvider, st::ShotOverlayCorner,
                        st::AnnotateDoneAction, st::ShotExportFormat, st::TranslateTargetLang>{});
}

TEST(SettingsEnums, WordTablesKeepTheirStoredOrder) {
  EXPECT_EQ(st::word(st::PipCorner::BottomRight), "bottom_right");
  EXPECT_EQ(static_cast<int>(st::CaptureSourceKind::IosDevice), 3);
  EXPECT_EQ(st::word(st::ExportFormat::MovProRes), "mov_pro_res");
  EXPECT_EQ(st::word(st::ExportResolution::Uhd4k), "uhd4k");
  EXPECT_EQ(st::word(st::AiProvider::OpenAi), "open_ai");
  EXPECT_EQ(st::word(st::ShotOverlayCorner::TopLeft), "top_left");
  EXPECT_EQ(st::word(st::TranslateTargetLang::ZhHant), "zh-hant");
}

TEST(SettingsEnums, ExtraSpellingsReadAsTheirValue) {
  struct Case {
    const char* word;
    st::TranslateTargetLang lang;
  };
  const Case langs[] = {
      {"zh", st::TranslateTargetLang::ZhHans},    {"zh-CN", st::TranslateTargetLang::ZhHans},
      {"zh-cn", st::TranslateTargetLang::ZhHans}, {"en-US", st::TranslateTargetLang::En},
      {"en-us", st::TranslateTargetLang::En},     {"zh-Hant", st::TranslateTargetLang::ZhHant},
      {"zh-TW", st::TranslateTargetLang::ZhHant}, {"zh-tw", st::TranslateTargetLang::ZhHant},
  };
  for (const auto& c : langs) {
    auto lang = st::read_enum<st::TranslateTargetLang>(json::Value::string(c.word));
    ASSERT_TRUE(lang.has_value()) << c.word;
    EXPECT_EQ(*lang, c.lang) << c.word;
  }
  auto action = st::read_enum<st::AnnotateDoneAction>(json::Value::string("save"));
  ASSERT_TRUE(action.has_value());
  EXPECT_EQ(*action, st::AnnotateDoneAction::Export);
  EXPECT_EQ(st::word(*action), "export");
}

TEST(SettingsEnums, UnitVariantObjectForm) {
  auto style = st::read_enum<st::RecordBarStyle>(parsed(R"({"labeled": null})"));
  ASSERT_TRUE(style.has_value());
  EXPECT_EQ(*style, st::RecordBarStyle::Labeled);
}

TEST(SettingsEnums, ErrorTexts) {
  struct Case {
    std::string json;
    std::function<std::string(const json::Value&)> read;
    std::string message;
  };
  auto theme = [](const json::Value& v) { return st::read_enum<st::ThemeMode>(v).error().message; };
  auto bar = [](const json::Value& v) { return st::read_enum<st::RecordBarStyle>(v).error().message; };
  auto action = [](const json::Value& v) { return st::read_enum<st::AnnotateDoneAction>(v).error().message; };
  auto lang = [](const json::Value& v) { return st::read_enum<st::TranslateTargetLang>(v).error().message; };
  const Case cases[] = {
      {R"("Light")", theme, "unknown variant `Light`, expected one of `dark`, `light`, `system`"},
      {R"("wide")", bar, "unknown variant `wide`, expected `compact` or `labeled`"},
      {R"("done")", action, "unknown variant `done`, expected one of `copy`, `export`, `save`"},
      {R"("zh-Hans")", lang,
       "unknown variant `zh-Hans`, expected one of `zh`, `zh-CN`, `zh-cn`, `zh-hans`, `en`, `en-US`, "
       "`en-us`, "
       "`ja`, `ko`, `zh-Hant`, `zh-TW`, `zh-hant`, `zh-tw`"},
      {R"({"labeled": 1})", bar, "invalid type: integer `1`, expected unit variant"},
      {R"(1)", bar, "invalid type: integer `1`, expected string or map"},
      {R"(null)", bar, "invalid type: null, expected string or map"},
      {R"({})", bar, "invalid value: map, expected map with a single key"},
      {R"({"compact": null, "labeled": null})", bar, "invalid value: map, expected map with a single key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(c.read(parsed(c.json)), c.message);
  }
}

TEST(SettingsProxyUri, Forms) {
  struct Case {
    const char* name;
    st::ProxySettings proxy;
    std::optional<std::string> uri;
    std::optional<std::string> redacted;
  };
  using K = st::ProxyKind;
  const Case cases[] = {
      {"off ignores the rest", {K::Off, "proxy.lan", 3128, "u", "p"}, std::nullopt, std::nullopt},
      {"blank host", {K::Http, " \t\u3000", 3128, "", ""}, std::nullopt, std::nullopt},
      {"blank host for socks5", {K::Socks5, "  ", 0, "u", "p"}, std::nullopt, std::nullopt},
      {"http default port, host trimmed",
       {K::Http, "  proxy.lan \n", 0, "", ""},
       "http://proxy.lan:8080",
       "http://proxy.lan:8080"},
      {"socks5 default port",
       {K::Socks5, "10.0.0.1", 0, "", "ignored"},
       "socks5://10.0.0.1:1080",
       "socks5://10.0.0.1:1080"},
      {"explicit port", {K::Http, "h", 65535, "", ""}, "http://h:65535", "http://h:65535"},
      {"IPv6 host is bracketed",
       {K::Socks5, "fe80::1", 0, "", ""},
       "socks5://[fe80::1]:1080",
       "socks5://[fe80::1]:1080"},
      {"bracketed host stays",
       {K::Socks5, "[::1]", 9050, "", ""},
       "socks5://[::1]:9050",
       "socks5://[::1]:9050"},
      {"login, user trimmed, at and blank encoded",
       {K::Http, "h", 8000, "  a b@c ", "p@ss w"},
       "http://a%20b%40c:p%40ss%20w@h:8000",
       "http://a%20b%40c:***@h:8000"},
      {"unreserved characters pass",
       {K::Http, "h", 1, "Az09-._~", "~_.-x"},
       "http://Az09-._~:~_.-x@h:1",
       "http://Az09-._~:***@h:1"},
      {"blank user name: no login", {K::Http, "h", 0, "   ", "secret"}, "http://h:8080", "http://h:8080"},
      {"empty password", {K::Socks5, "h", 0, "me", ""}, "socks5://me:@h:1080", "socks5://me:***@h:1080"},
      {"password keeps its blanks",
       {K::Http, "h", 0, "me", " x "},
       "http://me:%20x%20@h:8080",
       "http://me:***@h:8080"},
      {"non-ASCII byte by byte",
       {K::Http, "h", 0, "é", "密"},
       "http://%C3%A9:%E5%AF%86@h:8080",
       "http://%C3%A9:***@h:8080"},
      {"colon and slash in the password",
       {K::Http, "h", 0, "u", "a:/b"},
       "http://u:a%3A%2Fb@h:8080",
       "http://u:***@h:8080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.proxy.uri(), c.uri);
    EXPECT_EQ(c.proxy.redacted_uri(), c.redacted);
    if (c.redacted && !c.proxy.password.empty()) {
      EXPECT_EQ(c.redacted->find(c.proxy.password), std::string::npos) << "password leaked";
    }
  }
}

TEST(SettingsAnnotatePalette, UsableBrandColoursOrBuiltIn) {
  const std::vector<std::string> builtin{"#EF4444", "#F97316", "#EAB308", "#22C55E",
                                         "#06B6D4", "#3B82F6", "#A855F7", "#FFFFFF"};
  struct Case {
    std::vector<std::string> brand;
    std::vector<std::string> palette;
  };
  const Case cases[] = {
      {{" #a1b2c3 ", "##DDEEFF", "12345", "12345G", "0f0f0f"}, {"#A1B2C3", "#DDEEFF", "#0F0F0F"}},
      {{}, builtin},
      {{"red", "#12345"}, builtin},
      {{"#FFFFFF"}, {"#FFFFFF"}},
      {{"\u00A0#abcdef\u3000", "#abcdef"}, {"#ABCDEF", "#ABCDEF"}},
      {{"# abcdef", "abcdefa", "#ÄBCDEF"}, builtin},
  };
  for (const auto& c : cases) {
    st::GeneralSettings g;
    g.brand_colors = c.brand;
    EXPECT_EQ(g.annotate_palette(), c.palette);
  }
}

TEST(SettingsStageOptions, FollowTheRecordingSwitches) {
  st::RecordingSettings r;
  EXPECT_EQ(r.stage_options(), st::StageOptions{});
  EXPECT_EQ(r.hide_menu_bar_icons.keys_to_hide().size(), 15u);

  r.hide_menu_bar_icons.wifi = false;
  EXPECT_TRUE(r.stage_options().menu_bar_items.empty()) << "flags count only with hide_system_icons";
  r.hide_system_icons = true;
  const auto items = r.stage_options().menu_bar_items;
  const std::vector<std::string> expected{"Bluetooth",    "Sound",
                                          "Clock",        "Battery",
                                          "FocusModes",   "AirDrop",
                                          "NowPlaying",   "ScreenMirroring",
                                          "Display",      "KeyboardBrightness",
                                          "StageManager", "AccessibilityShortcuts",
                                          "Hearing",      "UserSwitcher"};
  EXPECT_EQ(items, expected);

  r.hide_menu_bar_icons = st::HideMenuBarIcons{false, false, false, false, false, false, false, false,
                                               false, false, false, false, false, false, false};
  r.hide_desktop_icons = true;
  r.hide_other_apps = true;
  r.include_menu_bar = false;
  r.hide_orvel = false;
  const st::StageOptions o = r.stage_options();
  EXPECT_TRUE(o.menu_bar_items.empty());
  EXPECT_TRUE(o.hide_desktop_icons);
  EXPECT_FALSE(o.hide_dock);
  EXPECT_FALSE(o.hide_menu_bar);
  EXPECT_TRUE(o.hide_other_apps);
}

TEST(SettingsCameraMaxResolution, LenientReading) {
  struct Case {
    const char* json;
    uint32_t width;
    uint32_t height;
  };
  const Case cases[] = {
      {R"("4K")", 3840, 2160},           {R"("UHD4K")", 3840, 2160},
      {R"("u_hd4k")", 3840, 2160},       {R"("720P")", 1280, 720},
      {R"("p720")", 1280, 720},          {R"("1080p")", 1920, 1080},
      {R"("p1080")", 1920, 1080},        {R"("")", 1920, 1080},
      {R"({"width": 100})", 160, 1080},  {R"({"width": 9000, "height": 5000})", 7680, 4320},
      {R"({"width": -5})", 1920, 1080},  {R"({"width": 1280.0})", 1920, 1080},
      {R"({"height": 720})", 1920, 720}, {R"({"width": 4294968296})", 1000, 1080},
      {R"({"height": 1})", 1920, 120},   {R"({"width": "1280", "extra": 1})", 1920, 1080},
      {R"(null)", 1920, 1080},           {R"(true)", 1920, 1080},
      {R"(1280)", 1920, 1080},           {R"([1280, 720])", 1920, 1080},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto res = st::read_camera_max_resolution(parsed(c.json));
    EXPECT_EQ(res, (st::CameraMaxResolution{c.width, c.height}));
  }
}

st::FixedSizePreset preset(std::string id, std::string name = "n") {
  return st::FixedSizePreset{std::move(id), std::move(name), 100,          50,
                             std::nullopt,  std::nullopt,    std::nullopt, false};
}

std::vector<std::string> ids(const st::ScreenshotSettings& s) {
  std::vector<std::string> out;
  for (const auto& p : s.fixed_size_presets) out.push_back(p.id + ":" + p.name);
  return out;
}

TEST(SettingsFixedSizePresets, Operations) {
  st::ScreenshotSettings s;
  s.upsert_fixed_size_preset(preset("a"));
  s.upsert_fixed_size_preset(preset("b"));
  s.upsert_fixed_size_preset(preset("c"));
  s.upsert_fixed_size_preset(preset("b", "renamed"));
  EXPECT_EQ(ids(s), (std::vector<std::string>{"a:n", "b:renamed", "c:n"}));
  EXPECT_EQ(s.default_fixed_size_preset(), nullptr);

  s.set_default_fixed_size_preset("b");
  ASSERT_NE(s.default_fixed_size_preset(), nullptr);
  EXPECT_EQ(s.default_fixed_size_preset()->name, "renamed");
  s.set_default_fixed_size_preset("nope");
  EXPECT_EQ(s.default_fixed_size_preset_id, "b");

  s.remove_fixed_size_preset("b");
  EXPECT_EQ(ids(s), (std::vector<std::string>{"a:n", "c:n"}));
  EXPECT_EQ(s.default_fixed_size_preset_id, std::nullopt);

  // A default id that no preset carries is cleared by its removal all the same.
  s.default_fixed_size_preset_id = "ghost";
  EXPECT_EQ(s.default_fixed_size_preset(), nullptr);
  s.remove_fixed_size_preset("ghost");
  EXPECT_EQ(s.default_fixed_size_preset_id, std::nullopt);
  EXPECT_EQ(ids(s), (std::vector<std::string>{"a:n", "c:n"}));

  // Two presets sharing one id are both removed.
  s.fixed_size_presets.push_back(preset("a", "twin"));
  s.set_default_fixed_size_preset("c");
  s.set_default_fixed_size_preset(std::nullopt);
  EXPECT_EQ(s.default_fixed_size_preset_id, std::nullopt);
  s.remove_fixed_size_preset("a");
  EXPECT_EQ(ids(s), (std::vector<std::string>{"c:n"}));
}

TEST(SettingsShotExportFormat, FromPath) {
  using F = st::ShotExportFormat;
  const std::pair<const char*, std::optional<F>> cases[] = {
      {"a/shot.PNG", F::Png}, {"x.Jpg", F::Jpeg},     {"x.jpeg", F::Jpeg},      {"x.webp", F::Webp},
      {"a.b.gif", F::Gif},    {"dir/x.png/", F::Png}, {"..png", F::Png},        {"x.tiff", std::nullopt},
      {"x", std::nullopt},    {"x.", std::nullopt},   {".png", std::nullopt},   {"a/..", std::nullopt},
      {"/", std::nullopt},    {"", std::nullopt},     {"a/.png", std::nullopt}, {"x.\xFFpng", std::nullopt},
  };
  for (const auto& [path, format] : cases) {
    EXPECT_EQ(st::shot_export_format_from_path(path), format) << path;
  }
}

TEST(SettingsShortcuts, DefaultsAndPalette) {
  EXPECT_EQ(st::default_shortcut_palette(), "cmd-shift-p");
  EXPECT_EQ(st::EditingShortcuts{}.palette, "cmd-shift-p");
  EXPECT_EQ(st::RecordingShortcuts{}.pause, "ctrl-shift-p");
  EXPECT_EQ(st::ScreenshotShortcuts{}.translate, "");
}

}  // namespace
