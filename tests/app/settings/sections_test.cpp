// Reading each settings section from a real settings.json: defaults of absent
// keys, the accepted forms of each key, and the positional array form.
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>

#include "app/settings/settings.hpp"
#include "app/settings_home.hpp"

namespace settings_test {
namespace {

using orvel_app::settings::Settings;
namespace st = orvel_app::settings;

struct SectionCase {
  const char* name;
  std::string text;
  std::function<void(const Settings&)> check;
};

class SettingsSectionsTest : public SettingsHome {
 protected:
  void run(std::span<const SectionCase> cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      write_settings(c.text);
      c.check(Settings::load());
      EXPECT_TRUE(kept_copies().empty()) << "the file was judged unusable";
    }
  }
};

TEST_F(SettingsSectionsTest, EmptySectionsTakeTheirDefaults) {
  const SectionCase cases[] = {
      {"all empty",
       R"({"recording": {}, "editing": {}, "quick_export": {}, "screenshot": {}, "shortcuts": {},
           "advanced": {"proxy": {}}, "transcription": {}, "ai_chat": {}})",
       [](const Settings& s) {
         EXPECT_EQ(s, Settings{});
         EXPECT_TRUE(s.recording.screen);
         EXPECT_FALSE(s.recording.mic || s.recording.camera || s.recording.sys_audio);
         EXPECT_EQ(s.recording.countdown_secs, 3);
         EXPECT_TRUE(s.recording.stage_options().menu_bar_items.empty());
         EXPECT_EQ(s.editing.zoom_scale, 1.5f);
         EXPECT_EQ(s.quick_export.format, st::ExportFormat::Mp4);
         EXPECT_EQ(s.quick_export.resolution, st::ExportResolution::Original);
         EXPECT_EQ(s.quick_export.compression, st::ExportCompression::Social);
         EXPECT_EQ(s.advanced.proxy.kind, st::ProxyKind::Off);
         EXPECT_EQ(s.transcription.whisper_model, st::WhisperModel::Base);
         EXPECT_EQ(s.ai_chat.provider, st::AiProvider::Off);
       }},
      {"empty positional sections", R"({"recording": [], "shortcuts": [[], [], []], "screenshot": []})",
       [](const Settings& s) { EXPECT_EQ(s, Settings{}); }},
  };
  run(cases);
}

TEST_F(SettingsSectionsTest, RecordingForms) {
  const SectionCase cases[] = {
      {"one menu-bar flag off", R"({"recording": {"hide_menu_bar_icons": {"wifi": false}}})",
       [](const Settings& s) {
         st::HideMenuBarIcons icons;
         icons.wifi = false;
         EXPECT_EQ(s.recording.hide_menu_bar_icons, icons);
       }},
      {"countdown 0 and enum object form",
       R"({"recording": {"countdown_secs": 0, "pip_corner": {"top_left": null}, "bar_style": "labeled"}})",
       [](const Settings& s) {
         EXPECT_EQ(s.recording.countdown_secs, 0);
         EXPECT_EQ(s.recording.pip_corner, st::PipCorner::TopLeft);
         EXPECT_EQ(s.recording.bar_style, st::RecordBarStyle::Labeled);
       }},
      {"bar position and null camera",
       R"({"recording": {"bar_position": [10, 20.5], "camera_device": null, "speaker_notes": "hi"}})",
       [](const Settings& s) {
         EXPECT_EQ(s.recording.bar_position, (st::BarPosition{10.0f, 20.5f}));
         EXPECT_EQ(s.recording.camera_device, std::nullopt);
         EXPECT_EQ(s.recording.speaker_notes, "hi");
       }},
      {"camera size never fails",
       R"({"recording": {"camera_max_resolution": {"width": 9000, "height": "big"}}})",
       [](const Settings& s) {
         EXPECT_EQ(s.recording.camera_max_resolution, (st::CameraMaxResolution{7680, 1080}));
       }},
  };
  run(cases);
}

TEST_F(SettingsSectionsTest, EditingExportAdvancedForms) {
  const SectionCase cases[] = {
      {"integer scale", R"({"editing": {"zoom_scale": 2, "cursor_scale": -0.5}})",
       [](const Settings& s) {
         EXPECT_EQ(s.editing.zoom_scale, 2.0f);
         EXPECT_EQ(s.editing.cursor_scale, -0.5f);
       }},
      {"advanced texts accepted unchanged",
       R"({"advanced": {"recordings_folder": "", "update_url": "x", "crash_upload_url": null,
           "proxy": {"kind": "socks5", "host": " h ", "port": 65535, "username": "u", "password": "p"}}})",
       [](const Settings& s) {
         EXPECT_EQ(s.advanced.recordings_folder, std::filesystem::path(""));
         EXPECT_EQ(s.advanced.update_url, "x");
         EXPECT_EQ(s.advanced.proxy.host, " h ");
         EXPECT_EQ(s.advanced.proxy.port, 65535);
         EXPECT_EQ(s.advanced.proxy.uri(), "socks5://u:p@h:65535");
       }},
      {"transcription and chat", R"({"transcription": {"provider": "whisper", "language": null},
                                     "ai_chat": {"provider": "anthropic", "model": "m"}})",
       [](const Settings& s) {
         EXPECT_EQ(s.transcription.provider, st::TranscriptionProvider::Whisper);
         EXPECT_EQ(s.transcription.language, std::nullopt);
         EXPECT_EQ(s.ai_chat.provider, st::AiProvider::Anthropic);
         EXPECT_EQ(s.ai_chat.model, "m");
       }},
  };
  run(cases);
}

TEST_F(SettingsSectionsTest, ScreenshotForms) {
  const SectionCase cases[] = {
      {"zero timers and top quality",
       R"({"screenshot": {"overlay_auto_close_secs": 0, "picker_dwell_ms": 0,
           "annotate_export_jpeg_quality": 255, "annotate_export_scale_pct": 200,
           "last_area": [10, -20, 300, 200], "translate_target_lang": null}})",
       [](const Settings& s) {
         EXPECT_EQ(s.screenshot.overlay_auto_close_secs, 0u);
         EXPECT_EQ(s.screenshot.picker_dwell_ms, 0u);
         EXPECT_EQ(s.screenshot.annotate_export_jpeg_quality, 255);
         EXPECT_EQ(s.screenshot.annotate_export_scale_pct, 200);
         EXPECT_EQ(s.screenshot.last_area, (st::ScreenRect{10, -20, 300, 200}));
         EXPECT_EQ(s.screenshot.translate_target_lang, std::nullopt);
       }},
      {"presets in object and positional form",
       R"({"screenshot": {"fixed_size_presets": [
             {"id": "a", "name": "A", "width": 640, "height": 480, "extra": true},
             {"id": "b", "name": "B", "width": 1, "height": 2, "x": -3, "y": null, "delay_secs": 2,
              "lock_aspect": true},
             ["c", "C", 3, 4, 5, 6, 0.5]],
           "default_fixed_size_preset_id": "b"}})",
       [](const Settings& s) {
         const auto& p = s.screenshot.fixed_size_presets;
         ASSERT_EQ(p.size(), 3u);
         EXPECT_EQ(p[0], (st::FixedSizePreset{"a", "A", 640, 480, std::nullopt, std::nullopt, std::nullopt,
                                              false}));
         EXPECT_EQ(p[1], (st::FixedSizePreset{"b", "B", 1, 2, -3, std::nullopt, 2.0f, true}));
         EXPECT_EQ(p[2], (st::FixedSizePreset{"c", "C", 3, 4, 5, 6, 0.5f, false}));
         ASSERT_NE(s.screenshot.default_fixed_size_preset(), nullptr);
         EXPECT_EQ(s.screenshot.default_fixed_size_preset()->name, "B");
       }},
      {"remembered styles", R"({"screenshot": {"annotate_style_memory": {"arrow": {"stroke_px": -3}}}})",
       [](const Settings& s) {
         const auto* arrow = s.screenshot.annotate_style_memory.get("arrow");
         ASSERT_NE(arrow, nullptr);
         EXPECT_EQ(arrow->stroke_px, -3.0f);
       }},
  };
  run(cases);
}

TEST_F(SettingsSectionsTest, ShortcutForms) {
  const SectionCase cases[] = {
      {"empty start chord stays empty", R"({"shortcuts": {"recording": {"start": ""}}})",
       [](const Settings& s) {
         st::RecordingShortcuts expected;
         expected.start = "";
         EXPECT_EQ(s.shortcuts.recording, expected);
         EXPECT_EQ(s.shortcuts.editing, st::EditingShortcuts{});
       }},
      {"one screenshot chord and an unknown key",
       R"({"shortcuts": {"screenshot": {"area": "double-shift", "lasso": "x"}}})",
       [](const Settings& s) {
         st::ScreenshotShortcuts expected;
         expected.area = "double-shift";
         EXPECT_EQ(s.shortcuts.screenshot, expected);
       }},
      {"editing without palette", R"({"shortcuts": {"editing": {"undo": "cmd-u"}}})",
       [](const Settings& s) {
         EXPECT_EQ(s.shortcuts.editing.undo, "cmd-u");
         EXPECT_EQ(s.shortcuts.editing.palette, "cmd-shift-p");
       }},
      {"blanks are kept", R"({"shortcuts": {"editing": {"export": "  cmd-e "}}})",
       [](const Settings& s) { EXPECT_EQ(s.shortcuts.editing.export_, "  cmd-e "); }},
      {"positional set", R"({"shortcuts": {"recording": ["a", "b"]}})",
       [](const Settings& s) {
         EXPECT_EQ(s.shortcuts.recording.start, "a");
         EXPECT_EQ(s.shortcuts.recording.stop, "b");
         EXPECT_EQ(s.shortcuts.recording.pause, "ctrl-shift-p");
       }},
  };
  run(cases);
}

}  // namespace
}  // namespace settings_test
