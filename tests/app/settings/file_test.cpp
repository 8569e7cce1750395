// The settings file as a whole: where it lives, the exact text a save writes,
// what loading does with missing, unusable and older files, the fix-ups, file
// modes and failed saves. Every case goes through real files in a private
// home folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/settings/settings.hpp"
#include "app/settings_home.hpp"
#include "support/file_access.hpp"

namespace settings_test {
namespace {

using orvel_app::settings::Settings;
namespace st = orvel_app::settings;

std::string golden_default_text() {
  return read_file(fs::path(GLIMARA_SOURCE_DIR) / "tests/app/data/settings/default.json");
}

class SettingsFileTest : public SettingsHome {
 protected:
  // Loads `text` as settings.json.
  Settings load_text(std::string_view text) {
    write_settings(text);
    return Settings::load();
  }

  // Saves and gives the bytes on disk.
  std::string save_and_read(const Settings& s) {
    auto saved = s.save();
    EXPECT_TRUE(saved.has_value()) << (saved ? "" : saved.error().text());
    return read_file(settings_path());
  }
};

TEST_F(SettingsFileTest, LivesInTheXdgConfigFolder) {
  EXPECT_EQ(st::config_dir(), config());
  EXPECT_EQ(st::settings_file(), settings_path());
}

TEST_F(SettingsFileTest, DefaultSaveWritesTheGoldenTextTwiceOver) {
  const std::string golden = golden_default_text();
  ASSERT_FALSE(golden.empty());
  ASSERT_FALSE(fs::exists(config()));

  EXPECT_EQ(save_and_read(Settings{}), golden);
  EXPECT_EQ(save_and_read(Settings{}), golden);
  EXPECT_EQ(Settings::load(), Settings{});
  EXPECT_EQ(save_and_read(Settings::load()), golden);
  EXPECT_TRUE(kept_copies().empty());
}

TEST_F(SettingsFileTest, MissingFileGivesDefaultsAndCreatesNothing) {
  EXPECT_EQ(Settings::load(), Settings{});
  EXPECT_FALSE(fs::exists(config()));
}

TEST_F(SettingsFileTest, UnreadablePathGivesDefaultsWithoutBackup) {
  fs::create_directories(settings_path());  // a folder where the file should be
  EXPECT_EQ(Settings::load(), Settings{});
  EXPECT_TRUE(kept_copies().empty());
}

TEST_F(SettingsFileTest, TextThatIsNoSettingsIsKeptAsItWasAndDefaultsUsed) {
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  const std::string cases[] = {
      "",                                    // empty file
      "\xEF\xBB\xBF",                        // a byte-order mark alone
      "\xEF\xBB\xBF\xEF\xBB\xBF{}",          // two marks
      R"({"general": {"theme": "dark"},})",  // trailing comma
      "{} x",                                // text after the value
      "{\"speaker_notes\": \"\xC3\x28\"}",   // invalid UTF-8 in a string
      "// note\n{}",                         // comment
      deep,                                  // 128 levels of nesting
      "null",                                // not an object
      R"("settings")",
      "42",
      "true",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    write_settings(text);
    for (const auto& kept : kept_copies()) fs::remove(kept);
    st::LoadReport report;
    EXPECT_EQ(Settings::load(&report), Settings{});
    EXPECT_TRUE(report.unusable);
    EXPECT_FALSE(report.too_large);
    const auto kept = kept_copies();
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_EQ(report.kept_as, kept[0]);
    EXPECT_EQ(read_file(kept[0]), text);
    EXPECT_EQ(mode_of(kept[0]), 0600u);
    EXPECT_EQ(read_file(settings_path()), text) << "load must never write settings.json";
  }
}

// Some editors save UTF-8 with a byte-order mark: such a file reads as
// written, nothing is kept aside, and the next save writes it without one.
TEST_F(SettingsFileTest, AFileStartingWithAByteOrderMarkIsRead) {
  std::string text = "\xEF\xBB\xBF" + golden_default_text();
  const std::string light = "\"theme\": \"light\"";
  const size_t at = text.find("\"theme\": ");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, text.find(',', at) - at, light);
  ASSERT_NE(text.find(light), std::string::npos);
  write_settings(text);
  st::LoadReport report;
  const Settings loaded = Settings::load(&report);
  EXPECT_FALSE(report.unusable);
  EXPECT_TRUE(kept_copies().empty());
  EXPECT_EQ(loaded.general.theme, orvel_app::settings::ThemeMode::Light);
  EXPECT_EQ(read_file(settings_path()), text) << "load must never write settings.json";
  const std::string saved = save_and_read(loaded);
  EXPECT_FALSE(saved.starts_with("\xEF\xBB\xBF"));
  EXPECT_EQ(saved, text.substr(3));
}

// One field typed wrong by hand takes its default alone: every other setting
// of the file keeps its value, in the same section too, and the report names
// the field. The file as it was is kept beside it.
TEST_F(SettingsFileTest, AFieldThatDoesNotReadTakesItsDefaultAlone) {
  // Values off their defaults in several sections; `@section` marks where a
  // case's entry goes (a key named twice counts with its last value).
  const std::string base = R"({"general": {"theme": "dark", "locale": "zh-CN"@general},
      "recording": {"countdown_secs": 4, "mic": true@recording},
      "screenshot": {"save_dir": "/tmp/shots", "timed_delay_secs": 7, "overlay_auto_close_secs": 15@screenshot},
      "shortcuts": {"screenshot": {"area": "cmd-shift-9"@shortcuts.screenshot}},
      "advanced": {"recordings_folder": "/tmp/recs", "proxy": {"port": 3128@advanced.proxy}@advanced},
      "last_display": 2, "last_bundle": "/tmp/recs/a.glimara"@})";
  auto compose = [&](std::string_view where, std::string_view entry) {
    std::string text = base;
    for (const char* at : {"@general", "@recording", "@screenshot", "@shortcuts.screenshot",
                           "@advanced.proxy", "@advanced", "@"}) {
      const size_t pos = text.find(at);
      const bool here = std::string_view(at).substr(1) == where;
      text.replace(pos, std::strlen(at), here ? ", " + std::string(entry) : "");
    }
    return text;
  };
  write_settings(compose("-", ""));
  const Settings stored = Settings::load();
  ASSERT_EQ(stored.screenshot.timed_delay_secs, 7u);
  ASSERT_EQ(stored.shortcuts.screenshot.area, "cmd-shift-9");
  ASSERT_EQ(stored.advanced.proxy.port, 3128);
  ASSERT_TRUE(kept_copies().empty());

  const Settings d;
  struct Case {
    const char* where;
    const char* entry;
    const char* reset;
    std::function<void(Settings&)> to_default;
  };
  const Case cases[] = {
      // wrong type
      {"screenshot", R"("timed_delay_secs": "ten")", "screenshot.timed_delay_secs",
       [&](Settings& s) { s.screenshot.timed_delay_secs = d.screenshot.timed_delay_secs; }},
      {"recording", R"("mic": "yes")", "recording.mic",
       [&](Settings& s) { s.recording.mic = d.recording.mic; }},
      {"shortcuts.screenshot", R"("area": 5)", "shortcuts.screenshot.area",
       [&](Settings& s) { s.shortcuts.screenshot.area = d.shortcuts.screenshot.area; }},
      {"", R"("disabled_plugins": ["a", 1])", "disabled_plugins", [](Settings&) {}},
      {"", R"("last_source": "scrolling")", "last_source", [](Settings&) {}},
      // past the range of its type
      {"recording", R"("countdown_secs": 300)", "recording.countdown_secs",
       [&](Settings& s) { s.recording.countdown_secs = d.recording.countdown_secs; }},
      {"recording", R"("countdown_secs": 2.5)", "recording.countdown_secs",
       [&](Settings& s) { s.recording.countdown_secs = d.recording.countdown_secs; }},
      {"advanced.proxy", R"("port": 65536)", "advanced.proxy.port",
       [&](Settings& s) { s.advanced.proxy.port = d.advanced.proxy.port; }},
      {"", R"("last_display": -1)", "last_display", [&](Settings& s) { s.last_display = d.last_display; }},
      {"screenshot", R"("annotate_export_jpeg_quality": 300)", "screenshot.annotate_export_jpeg_quality",
       [](Settings&) {}},
      // null where none is allowed
      {"general", R"("locale": null)", "general.locale",
       [&](Settings& s) { s.general.locale = d.general.locale; }},
      {"screenshot", R"("fixed_size_presets": null)", "screenshot.fixed_size_presets", [](Settings&) {}},
      {"", R"("last_bundle": null)", "", [&](Settings& s) { s.last_bundle = std::nullopt; }},
      // a nested value of the wrong shape
      {"recording", R"("pip_corner": {"top_left": 1})", "recording.pip_corner", [](Settings&) {}},
      {"recording", R"("bar_position": [1, 2, 3])", "recording.bar_position", [](Settings&) {}},
      {"screenshot", R"("last_area": [10, 20, 300, 200, 0])", "screenshot.last_area", [](Settings&) {}},
      {"advanced", R"("proxy": [1])", "advanced.proxy.kind",
       [&](Settings& s) { s.advanced.proxy = d.advanced.proxy; }},
      // a whole section of the wrong type
      {"", R"("screenshot": "x")", "screenshot", [&](Settings& s) { s.screenshot = d.screenshot; }},
      {"", R"("shortcuts": {"recording": null})", "shortcuts.recording",
       [&](Settings& s) { s.shortcuts = d.shortcuts; }},
      // more of what hands type
      {"", R"("general": {})", "general", [&](Settings& s) { s.general = d.general; }},
      {"", R"("general": {"theme": "Light"})", "general.theme", [&](Settings& s) { s.general = d.general; }},
      {"", R"("last_window": 1.5)", "last_window", [](Settings&) {}},
      {"", R"("last_window": -1)", "last_window", [](Settings&) {}},
      {"", R"("last_area": [10, 20, 300])", "last_area", [](Settings&) {}},
      {"", R"("last_area": [10, 20, -300, 200])", "last_area", [](Settings&) {}},
      {"", R"("last_area": {"x": 1, "y": 2, "width": 3, "height": 4})", "last_area", [](Settings&) {}},
      {"", R"("recording": null)", "recording", [&](Settings& s) { s.recording = d.recording; }},
      {"recording", R"("speaker_notes": null)", "recording.speaker_notes", [](Settings&) {}},
      {"recording", R"("pip_corner": {})", "recording.pip_corner", [](Settings&) {}},
      {"recording", R"("bar_position": "1,2")", "recording.bar_position", [](Settings&) {}},
      {"", R"("quick_export": {"fps": -1})", "quick_export.fps", [](Settings&) {}},
      {"", R"("quick_export": {"fps": 4294967296})", "quick_export.fps", [](Settings&) {}},
      {"advanced", R"("unsplash_access_key": null)", "advanced.unsplash_access_key", [](Settings&) {}},
      {"", R"("transcription": {"provider": "open_ai"})", "transcription.provider", [](Settings&) {}},
      {"", R"("ai_chat": {"provider": "whisper"})", "ai_chat.provider", [](Settings&) {}},
      {"", R"("ai_chat": {"api_key": null})", "ai_chat.api_key", [](Settings&) {}},
      {"", R"("screenshot": null)", "screenshot", [&](Settings& s) { s.screenshot = d.screenshot; }},
      {"screenshot", R"("annotate_export_jpeg_quality": -1)", "screenshot.annotate_export_jpeg_quality",
       [](Settings&) {}},
      {"screenshot", R"("overlay_auto_close_secs": 5.0)", "screenshot.overlay_auto_close_secs",
       [&](Settings& s) { s.screenshot.overlay_auto_close_secs = d.screenshot.overlay_auto_close_secs; }},
      {"screenshot", R"("last_area": [0, 0, -1, 5])", "screenshot.last_area", [](Settings&) {}},
      {"screenshot", R"("fixed_size_presets": [{"name": "n", "width": 1, "height": 1}])",
       "screenshot.fixed_size_presets", [](Settings&) {}},
      {"screenshot", R"("translate_target_lang": "zh-Hans")", "screenshot.translate_target_lang",
       [](Settings&) {}},
      {"screenshot", R"("annotate_style_memory": null)", "screenshot.annotate_style_memory",
       [](Settings&) {}},
      {"", R"("shortcuts": {"editing": {"undo": 5}})", "shortcuts.editing.undo",
       [&](Settings& s) { s.shortcuts = d.shortcuts; }},
      {"", R"("shortcuts": {"screenshot": ["a", "b", "c", "d", "e", "f", "g", "h", "i", "j"]})",
       "shortcuts.screenshot", [&](Settings& s) { s.shortcuts = d.shortcuts; }},
  };
  for (const Case& c : cases) {
    const std::string text = compose(c.where, c.entry);
    SCOPED_TRACE(text);
    write_settings(text);
    for (const auto& kept : kept_copies()) fs::remove(kept);
    st::LoadReport report;
    const Settings loaded = Settings::load(&report);
    Settings expected = stored;
    c.to_default(expected);
    EXPECT_EQ(loaded, expected);
    EXPECT_FALSE(report.unusable);
    if (*c.reset) {
      EXPECT_EQ(report.reset_fields, std::vector<std::string>{c.reset});
      const auto kept = kept_copies();
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(report.kept_as, kept[0]);
      EXPECT_EQ(read_file(kept[0]), text);
      EXPECT_EQ(mode_of(kept[0]), 0600u);
    } else {
      // null is this optional field's "none": nothing was reset.
      EXPECT_TRUE(report.reset_fields.empty());
      EXPECT_TRUE(kept_copies().empty());
    }
    EXPECT_EQ(read_file(settings_path()), text) << "load must never write settings.json";
  }
}

// The same bad file read again (each start, each part of the program that
// loads) is kept once; a different one gets a copy of its own.
TEST_F(SettingsFileTest, EachBadFileIsKeptOnce) {
  write_settings(R"({"screenshot": {"timed_delay_secs": "ten"}})");
  st::LoadReport first, second;
  Settings::load(&first);
  Settings::load(&second);
  ASSERT_EQ(kept_copies().size(), 1u);
  EXPECT_EQ(first.kept_as, second.kept_as);

  write_settings("{oops");
  st::LoadReport third;
  Settings::load(&third);
  const auto kept = kept_copies();
  ASSERT_EQ(kept.size(), 2u);
  ASSERT_TRUE(third.kept_as);
  EXPECT_NE(third.kept_as, first.kept_as);
  EXPECT_EQ(read_file(*third.kept_as), "{oops");
  EXPECT_EQ(read_file(*first.kept_as), R"({"screenshot": {"timed_delay_secs": "ten"}})");
}

// A file past the size cap is not read, but kept as it is.
TEST_F(SettingsFileTest, AFileOverTheSizeCapIsKeptAndNotRead) {
  std::string text = R"({"general": {"theme": "dark"}, "pad": ")";
  text += std::string(st::kMaxSettingsBytes, ' ');
  text += "\"}";
  write_settings(text);
  st::LoadReport report;
  EXPECT_EQ(Settings::load(&report), Settings{});
  EXPECT_TRUE(report.unusable);
  EXPECT_TRUE(report.too_large);
  const auto kept = kept_copies();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(report.kept_as, kept[0]);
  EXPECT_EQ(fs::file_size(kept[0]), text.size());
  EXPECT_EQ(fs::file_size(settings_path()), text.size());
}

// A settings file the user made read-only is left as it is: the save says so.
TEST_F(SettingsFileTest, AReadOnlyFileIsNotReplaced) {
  write_settings(R"({"general": {"theme": "dark"}})");
  ::chmod(settings_path().c_str(), 0444);
  Settings changed;
  changed.last_display = 3;
  auto saved = changed.save();
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().read_only_file);
  EXPECT_EQ(saved.error().code, std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(read_file(settings_path()), R"({"general": {"theme": "dark"}})");
  EXPECT_EQ(mode_of(settings_path()), 0444u);
  // Given its write permission back, the file takes the save.
  ::chmod(settings_path().c_str(), 0600);
  ASSERT_TRUE(changed.save().has_value());
  EXPECT_EQ(Settings::load(), changed);
}

// A settings.json of another user's, 0600 (left by one run under sudo): it
// cannot be read, so nothing is known of what it holds. The defaults are
// used, the report says so, and no save replaces the file, however often.
TEST_F(SettingsFileTest, AFileThatCannotBeReadIsLeftAsItIsAndNeverSavedOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  const std::string text = R"({"general": {"theme": "dark"}, "last_display": 7})";
  write_settings(text);
  ASSERT_EQ(::chown(settings_path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(settings_path().c_str(), 0600), 0);

  test_support::WithoutFileOverride as_a_user;
  ASSERT_TRUE(as_a_user.active());
  st::LoadReport report;
  EXPECT_EQ(Settings::load(&report), Settings{});
  EXPECT_TRUE(report.unusable);
  EXPECT_TRUE(report.unreadable);
  EXPECT_EQ(report.read_error, std::make_error_code(std::errc::permission_denied));
  EXPECT_FALSE(report.kept_as) << "nothing could be copied";
  Settings changed;
  changed.last_display = 3;
  for (int i = 0; i < 2; ++i) {
    auto saved = changed.save();
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(saved.error().unreadable_file);
    EXPECT_FALSE(saved.error().read_only_file);
    EXPECT_EQ(saved.error().code, std::make_error_code(std::errc::permission_denied));
  }
  as_a_user.restore();

  struct stat st {};
  ASSERT_EQ(::stat(settings_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u) << "the file is the one that was there";
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(settings_path()), text);
  EXPECT_TRUE(kept_copies().empty());
  // Readable again (the owner gave it back), it loads and takes saves.
  ASSERT_EQ(::chown(settings_path().c_str(), 0, 0), 0);
  EXPECT_EQ(Settings::load().last_display, 7u);
  ASSERT_TRUE(changed.save().has_value());
  EXPECT_EQ(Settings::load(), changed);
}

// Each case: the stored text and what the loaded record must show.
struct LoadCase {
  const char* name;
  std::string text;
  std::function<void(const Settings&)> check;
};

TEST_F(SettingsFileTest, ReadsAndRepairsWithoutBackup) {
  const LoadCase cases[] = {
      {"empty object: defaults, dock migration already done", "{}",
       [](const Settings& s) { EXPECT_EQ(s, Settings{}); }},
      {"general with only a theme: dock migration applies",
       R"({"general": {"theme": "light", "show_in_menubar": false, "hide_dock_icon": false}})",
       [](const Settings& s) {
         EXPECT_EQ(s.general.theme, st::ThemeMode::Light);
         EXPECT_TRUE(s.general.hide_dock_icon);
         EXPECT_TRUE(s.general.show_in_menubar);
         EXPECT_TRUE(s.general.hide_dock_migrated);
         EXPECT_EQ(s.general.locale, "en-US");
       }},
      {"migrated dock flags stay as stored",
       R"({"general": {"theme": "dark", "hide_dock_migrated": true, "show_in_menubar": false,
           "hide_dock_icon": false}})",
       [](const Settings& s) {
         EXPECT_FALSE(s.general.hide_dock_icon);
         EXPECT_FALSE(s.general.show_in_menubar);
       }},
      {"locale system reads as none, empty stays empty",
       R"({"general": {"theme": "system", "locale": "system"}, "transcription": {"language": ""}})",
       [](const Settings& s) {
         EXPECT_EQ(s.general.theme, st::ThemeMode::System);
         EXPECT_EQ(s.general.locale, std::nullopt);
         EXPECT_EQ(s.transcription.language, "");
       }},
      {"a key repeated in one object: the later value counts",
       R"({"general": {"theme": "dark", "theme": "light"}, "last_display": 1, "last_display": 7})",
       [](const Settings& s) {
         EXPECT_EQ(s.general.theme, st::ThemeMode::Light);
         EXPECT_EQ(s.last_display, 7u);
       }},
      {"unknown keys are skipped whatever their value",
       R"({"future": {"deep": [1, {"x": null}]}, "recording": {"old_key": "?"}})",
       [](const Settings& s) { EXPECT_EQ(s, Settings{}); }},
      {"top-level last values",
       R"({"last_source": "ios_device", "last_display": 4294967295, "last_window": 18446744073709551615,
           "last_area": [10, -20, 300, 200], "last_ios_device": "dev", "last_bundle": "/b/x.glimara",
           "disabled_plugins": ["p1", "p2"]})",
       [](const Settings& s) {
         EXPECT_EQ(s.last_source, st::CaptureSourceKind::IosDevice);
         EXPECT_EQ(s.last_display, 4294967295u);
         EXPECT_EQ(s.last_window, std::numeric_limits<uint64_t>::max());
         EXPECT_EQ(s.last_area, (st::ScreenRect{10, -20, 300, 200}));
         EXPECT_EQ(s.last_ios_device, "dev");
         EXPECT_EQ(s.last_bundle, fs::path("/b/x.glimara"));
         EXPECT_EQ(s.disabled_plugins, (std::vector<std::string>{"p1", "p2"}));
       }},
      {"null optionals read as none", R"({"last_window": null, "last_area": null, "last_bundle": null})",
       [](const Settings& s) { EXPECT_EQ(s, Settings{}); }},
      {"positional top level", R"([{"theme": "light"}, ["labeled", 5]])",
       [](const Settings& s) {
         EXPECT_EQ(s.general.theme, st::ThemeMode::Light);
         EXPECT_EQ(s.recording.bar_style, st::RecordBarStyle::Labeled);
         EXPECT_EQ(s.recording.countdown_secs, 5);
         EXPECT_TRUE(s.general.hide_dock_migrated);
       }},
      {"recording sys_audio without a mode means every application", R"({"recording": {"sys_audio": true}})",
       [](const Settings& s) {
         EXPECT_EQ(s.recording.sys_audio_mode, st::SystemAudioMode::AllApps);
         EXPECT_TRUE(s.recording.sys_audio);
       }},
      {"a stored mode off wins over sys_audio",
       R"({"recording": {"sys_audio": true, "sys_audio_mode": "off"}})",
       [](const Settings& s) {
         EXPECT_EQ(s.recording.sys_audio_mode, st::SystemAudioMode::Off);
         EXPECT_FALSE(s.recording.sys_audio);
       }},
      {"mode app turns the switch on",
       R"({"recording": {"sys_audio_mode": "app", "sys_audio_app": "org.x"}})",
       [](const Settings& s) {
         EXPECT_TRUE(s.recording.sys_audio);
         EXPECT_EQ(s.recording.sys_audio_app, "org.x");
       }},
      {"recording sys_audio false ignores a top-level true",
       R"({"recording": {"sys_audio": false}, "sys_audio": true})",
       [](const Settings& s) { EXPECT_EQ(s.recording.sys_audio_mode, st::SystemAudioMode::Off); }},
      {"recording without sys_audio falls back to a top-level true",
       R"({"recording": {"mic": true}, "sys_audio": true})",
       [](const Settings& s) {
         EXPECT_EQ(s.recording.sys_audio_mode, st::SystemAudioMode::AllApps);
         EXPECT_TRUE(s.recording.mic);
       }},
      {"pause chord cmd-shift-p becomes ctrl-shift-p; the editing palette keeps it",
       R"({"shortcuts": {"recording": {"pause": "cmd-shift-p"}, "editing": {"palette": "cmd-shift-p"}}})",
       [](const Settings& s) {
         EXPECT_EQ(s.shortcuts.recording.pause, "ctrl-shift-p");
         EXPECT_EQ(s.shortcuts.editing.palette, "cmd-shift-p");
       }},
      {"pause chord in capitals stays", R"({"shortcuts": {"recording": {"pause": "CMD-SHIFT-P"}}})",
       [](const Settings& s) { EXPECT_EQ(s.shortcuts.recording.pause, "CMD-SHIFT-P"); }},
      {"pause chord with a leading blank stays", R"({"shortcuts": {"recording": {"pause": " cmd-shift-p"}}})",
       [](const Settings& s) { EXPECT_EQ(s.shortcuts.recording.pause, " cmd-shift-p"); }},
      {"flat shortcuts are ignored while a recording set exists",
       R"({"shortcuts": {"recording": {}, "record": "cmd-alt-k"}})",
       [](const Settings& s) { EXPECT_EQ(s.shortcuts.recording.start, "cmd-r"); }},
      {"flat shortcut values that are not strings are ignored",
       R"({"shortcuts": {"record": 5, "hide_bar": "cmd-alt-h", "settings": null, "new_recording": "x"}})",
       [](const Settings& s) {
         EXPECT_EQ(s.shortcuts.recording.start, "cmd-r");
         EXPECT_EQ(s.shortcuts.recording.hide, "cmd-alt-h");
         EXPECT_EQ(s.shortcuts.recording.settings, "cmd-,");
         EXPECT_EQ(s.shortcuts.recording.new_recording, "x");
       }},
      {"legacy countdown out of range is ignored", R"({"countdown_secs": 300})",
       [](const Settings& s) { EXPECT_EQ(s.recording.countdown_secs, 3); }},
      {"legacy recording keys of the wrong kind",
       R"({"bar_style": "wide", "mic": "yes", "pip_corner": "top_left", "camera_device": 5,
           "bar_position": [1, 2, 3], "theme": 1, "permissions_prompted": true})",
       [](const Settings& s) {
         EXPECT_EQ(s.recording.bar_style, st::RecordBarStyle::Compact);
         EXPECT_FALSE(s.recording.mic);
         EXPECT_EQ(s.recording.pip_corner, st::PipCorner::TopLeft);
         EXPECT_EQ(s.recording.camera_device, std::nullopt);
         EXPECT_EQ(s.recording.bar_position, std::nullopt);
         EXPECT_EQ(s.general.theme, st::ThemeMode::Dark);
         EXPECT_TRUE(s.general.permissions_prompted);
       }},
      {"legacy camera and bar position",
       R"({"camera": true, "camera_device": "cam-1", "bar_position": [10, 20.5]})",
       [](const Settings& s) {
         EXPECT_TRUE(s.recording.camera);
         EXPECT_EQ(s.recording.camera_device, "cam-1");
         EXPECT_EQ(s.recording.bar_position, (st::BarPosition{10.0f, 20.5f}));
       }},
      {"legacy keys are ignored once the section exists",
       R"({"general": {"theme": "dark"}, "theme": "light", "recording": {}, "countdown_secs": 9})",
       [](const Settings& s) {
         EXPECT_EQ(s.general.theme, st::ThemeMode::Dark);
         EXPECT_EQ(s.recording.countdown_secs, 3);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(load_text(c.text));
    EXPECT_TRUE(kept_copies().empty());
  }
}

TEST_F(SettingsFileTest, UpgradesALegacyFlatFile) {
  const Settings s = load_text(R"({
    "theme": "light",
    "bar_style": "compact",
    "countdown_secs": 5,
    "sys_audio": true,
    "shortcuts": {"record": "cmd-alt-shift-k", "stop": "cmd-alt-shift-l"}
  })");
  EXPECT_TRUE(kept_copies().empty());
  EXPECT_EQ(s.general.theme, st::ThemeMode::Light);
  EXPECT_EQ(s.recording.bar_style, st::RecordBarStyle::Compact);
  EXPECT_EQ(s.recording.countdown_secs, 5);
  EXPECT_EQ(s.recording.sys_audio_mode, st::SystemAudioMode::AllApps);
  EXPECT_TRUE(s.recording.sys_audio);
  EXPECT_EQ(s.shortcuts.recording.start, "cmd-alt-shift-k");
  EXPECT_EQ(s.shortcuts.recording.stop, "cmd-alt-shift-l");
  st::RecordingShortcuts others;
  others.start = s.shortcuts.recording.start;
  others.stop = s.shortcuts.recording.stop;
  EXPECT_EQ(s.shortcuts.recording, others);
  EXPECT_EQ(s.shortcuts.editing, st::EditingShortcuts{});
  EXPECT_EQ(s.shortcuts.screenshot, st::ScreenshotShortcuts{});

  // The upgrade reaches the disk with the next save and is stable from then on.
  const std::string saved = save_and_read(s);
  EXPECT_NE(saved.find("\"start\": \"cmd-alt-shift-k\""), std::string::npos);
  EXPECT_EQ(saved.find("\"theme\": \"light\"", saved.find("\"recording\"")), std::string::npos);
  EXPECT_EQ(Settings::load(), s);
}

TEST_F(SettingsFileTest, QuickExportRateIsBroughtOntoTheFormatsRates) {
  struct Case {
    const char* format;
    uint32_t stored;
    uint32_t loaded;
  };
  const Case cases[] = {
      {"gif", 30, 15},         {"gif", 60, 15},     {"gif", 11, 10},  {"gif", 13, 12}, {"gif", 22, 20},
      {"gif", 0, 10},          {"gif", 27, 24},     {"gif", 24, 24},  {"gif", 10, 10}, {"mp4", 45, 30},
      {"mp4", 46, 60},         {"mp4", 24, 30},     {"mp4", 120, 60}, {"mp4", 30, 30}, {"mp4", 0, 30},
      {"mov_pro_res", 45, 30}, {"fcp_xml", 59, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.stored));
    const Settings s = load_text(std::string(R"({"quick_export": {"format": ")") + c.format +
                                 "\", \"fps\": " + std::to_string(c.stored) + "}}");
    EXPECT_EQ(s.quick_export.fps, c.loaded);
  }
}

TEST_F(SettingsFileTest, HandTypedNumbersAreReadThroughTheirControlsRanges) {
  struct Case {
    const char* text;
    std::function<uint32_t(const Settings&)> field;
    uint32_t loaded;
  };
  auto delay = [](const Settings& s) { return s.screenshot.timed_delay_secs; };
  auto dwell = [](const Settings& s) { return s.screenshot.picker_dwell_ms; };
  auto days = [](const Settings& s) { return s.screenshot.history_retention_days; };
  auto countdown = [](const Settings& s) { return uint32_t{s.recording.countdown_secs}; };
  auto close = [](const Settings& s) { return s.screenshot.overlay_auto_close_secs; };
  const Case cases[] = {
      {R"({"screenshot": {"timed_delay_secs": 100000}})", delay, 10},
      {R"({"screenshot": {"timed_delay_secs": 0}})", delay, 3},
      {R"({"screenshot": {"timed_delay_secs": 5}})", delay, 5},
      {R"({"screenshot": {"timed_delay_secs": 4}})", delay, 4},
      {R"({"screenshot": {"picker_dwell_ms": 99999999}})", dwell, 2000},
      {R"({"screenshot": {"picker_dwell_ms": 750}})", dwell, 750},
      {R"({"screenshot": {"history_retention_days": 0}})", days, 30},
      {R"({"screenshot": {"history_retention_days": 1}})", days, 7},
      {R"({"screenshot": {"history_retention_days": 14}})", days, 14},
      {R"({"screenshot": {"history_retention_days": 4000000000}})", days, 90},
      {R"({"recording": {"countdown_secs": 200}})", countdown, 5},
      {R"({"recording": {"countdown_secs": 4}})", countdown, 4},
      {R"({"recording": {"countdown_secs": 0}})", countdown, 0},
      {R"({"countdown_secs": 200})", countdown, 5},
      {R"({"screenshot": {"overlay_auto_close_secs": 99999}})", close, 15},
      {R"({"screenshot": {"overlay_auto_close_secs": 2}})", close, 5},
      {R"({"screenshot": {"overlay_auto_close_secs": 8}})", close, 8},
      {R"({"screenshot": {"overlay_auto_close_secs": 0}})", close, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.field(load_text(c.text)), c.loaded);
  }
}

TEST_F(SettingsFileTest, IgnoredKeysAreGoneAfterTheNextSave) {
  const Settings s = load_text(R"({"general": {"theme": "dark", "hide_dock_migrated": true, "extra": 1},
                                   "plugins_v2": [1, 2]})");
  EXPECT_EQ(save_and_read(s), golden_default_text());
}

TEST_F(SettingsFileTest, SavesPrivatelyInAPrivateFolder) {
  ASSERT_TRUE(Settings{}.save().has_value());
  EXPECT_EQ(mode_of(config()), 0700u);
  EXPECT_EQ(mode_of(settings_path()), 0600u);

  // A file left readable by an older version becomes private on the next save.
  ::chmod(settings_path().c_str(), 0644);
  ASSERT_TRUE(Settings{}.save().has_value());
  EXPECT_EQ(mode_of(settings_path()), 0600u);
  // Nothing but the file itself stays behind in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(config()), fs::directory_iterator()), 1);
}

TEST_F(SettingsFileTest, FailedSaveLeavesTheFileUntouched) {
  Settings original;
  original.general.theme = st::ThemeMode::Light;
  const std::string before = save_and_read(original);

  struct Case {
    const char* name;
    std::function<void(Settings&)> spoil;
    const char* message;
  };
  const Case cases[] = {
      {"last_bundle", [](Settings& s) { s.last_bundle = fs::path("/tmp/\xFF\xFE.glimara"); },
       "path contains invalid UTF-8 characters"},
      {"recordings_folder", [](Settings& s) { s.advanced.recordings_folder = fs::path("/m/\xC3"); },
       "path contains invalid UTF-8 characters"},
      {"a text field", [](Settings& s) { s.recording.camera_device = "cam\xE2\x82"; },
       "text contains invalid UTF-8 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = original;
    s.general.theme = st::ThemeMode::System;
    c.spoil(s);
    auto saved = s.save();
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().text(), c.message);
    EXPECT_EQ(saved.error().code, std::make_error_code(std::errc::illegal_byte_sequence));
    EXPECT_EQ(read_file(settings_path()), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(config()), fs::directory_iterator()), 1);
  }
}

TEST_F(SettingsFileTest, SaveReportsAFolderThatCannotBeMade) {
  // A plain file where the configuration folder's parent should be.
  fs::create_directories(home());
  write_file(home() / ".config", "not a folder");
  auto saved = Settings{}.save();
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().code);
  EXPECT_FALSE(saved.error().text().empty());
  EXPECT_EQ(read_file(home() / ".config"), "not a folder");
}

TEST_F(SettingsFileTest, SaveCreatesMissingParents) {
  ASSERT_FALSE(fs::exists(home() / ".config"));
  ASSERT_TRUE(Settings{}.save().has_value());
  EXPECT_TRUE(fs::is_regular_file(settings_path()));
}

// A record with a value other than the default in every field that has one.
Settings everything_changed() {
  Settings s;
  s.general = {st::ThemeMode::System, std::nullopt, false, true, true, false, true, false, "id-1",
               {"#abc", " #00ff00 "}};
  auto& r = s.recording;
  r.bar_style = st::RecordBarStyle::Labeled;
  r.countdown_secs = 0;
  r.screen = false;
  r.sys_audio = true;
  r.sys_audio_mode = st::SystemAudioMode::App;
  r.sys_audio_app = "org.example.player";
  r.mic = r.camera = true;
  r.pip_corner = st::PipCorner::TopLeft;
  r.camera_device = "/dev/video0";
  r.bar_position = st::BarPosition{10.0f, 20.5f};
  r.include_menu_bar = false;
  r.hide_system_icons = true;
  r.hide_menu_bar_icons.clock = false;
  r.hide_desktop_icons = r.hide_dock = r.hide_menu_bar = r.hide_other_apps = true;
  r.hide_orvel = false;
  r.hide_camera_preview = true;
  r.camera_max_resolution = {3840, 2160};
  r.show_speaker_notes = true;
  r.speaker_notes = "line 1\n\t\"quoted\" \\ 中文";
  r.capture_keystrokes = false;
  s.editing = {false, 0.22f, false, false, false, 2.0f, false};
  s.quick_export = {st::ExportFormat::Gif,         12,    st::ExportResolution::P720,
                    st::ExportCompression::WebLow, false, true};
  auto& shot = s.screenshot;
  shot.save_dir = "/srv/shots";
  shot.overlay_enabled = false;
  shot.overlay_corner = st::ShotOverlayCorner::TopRight;
  shot.overlay_auto_close_secs = 0;
  shot.include_cursor = shot.retina_1x = shot.clean_desktop = shot.include_orvel = true;
  shot.auto_copy_to_clipboard = shot.auto_save_to_file = false;
  shot.history_retention_days = 7;
  shot.annotate_done_action = st::AnnotateDoneAction::Export;
  shot.annotate_export_format = st::ShotExportFormat::Webp;
  shot.annotate_export_scaled = true;
  shot.annotate_export_scale_pct = 255;
  shot.annotate_export_jpeg_quality = 255;
  shot.annotate_export_gif_delay_ms = 1;
  shot.auto_copy_on_annotate_close = shot.remember_annotate_style = false;
  shot.annotate_style_memory.pen = st::ShotAnnotateToolPrefs{};
  shot.annotate_style_memory.pen->color = "#112233";
  shot.annotate_style_memory.pen->stroke_px = 3.5f;
  shot.hotkey_takeover = false;
  shot.takeover_prompted = true;
  shot.last_area = st::ScreenRect{-5, 6, 7, 8};
  shot.timed_delay_secs = 10;
  shot.picker_dwell_ms = 0;
  shot.dwell_capture_annotate = shot.scroll_horizontal = true;
  shot.translate_target_lang = st::TranslateTargetLang::ZhHant;
  shot.fixed_size_presets = {{"a", "A", 640, 480, -10, 20, 2.0f, true}, {"b", "B", 1, 2, {}, {}, {}, false}};
  shot.default_fixed_size_preset_id = "b";
  s.shortcuts.recording.start = "  cmd-r  ";
  s.shortcuts.editing.export_ = "";
  s.shortcuts.screenshot.translate = "double-shift";
  s.advanced = {false,
                true,
                fs::path("/rec/\xE5\xBD\x95"),
                "https://u.example/feed.json",
                false,
                "https://c.example/up",
                {st::ProxyKind::Socks5, "::1", 9050, "me", "p@ss"},
                "key",
                false,
                {"capture-fullscreen:copy", "record-area"}};
  s.transcription = {
      st::TranscriptionProvider::Whisper, "xi", st::WhisperModel::Small, "/usr/bin/whisper", "de",
      st::TranscriptionAudioTrack::Mix,   true};
  s.ai_chat = {st::AiProvider::Anthropic, "sk", "m", "https://gw.example"};
  // Credentials reach the file only where the user chose it; read back, the
  // file holds them.
  s.advanced.keep_credentials_in_file = true;
  for (const st::Credential c : st::kCredentials) s.credentials_from_file.add(c);
  s.disabled_plugins = {"one"};
  s.last_source = st::CaptureSourceKind::Area;
  s.last_display = 2;
  s.last_window = 99;
  s.last_area = st::ScreenRect{1, -2, 3, 4};
  s.last_ios_device = "ipad";
  s.last_bundle = fs::path("/rec/take 1.glimara");
  return s;
}

TEST_F(SettingsFileTest, EveryFieldSurvivesSaveAndLoad) {
  const Settings s = everything_changed();
  const std::string first = save_and_read(s);
  const Settings loaded = Settings::load();
  EXPECT_TRUE(kept_copies().empty());
  EXPECT_EQ(loaded, s);
  EXPECT_EQ(save_and_read(loaded), first);
}

TEST_F(SettingsFileTest, WritesFloatsConditionalKeysAndArraysInTheirForms) {
  Settings s = everything_changed();
  s.screenshot.fixed_size_presets[1].delay_secs = std::numeric_limits<float>::quiet_NaN();
  const std::string text = save_and_read(s);
  for (const char* expected : {
           "\"zoom_scale\": 0.22,",
           "\"cursor_scale\": 2.0,",
           "\"bar_position\": [\n      10.0,\n      20.5\n    ],",
           "\"delay_secs\": 2.0,",
           "\"locale\": \"system\",",
           "\"brand_colors\": [\n      \"#abc\",\n      \" #00ff00 \"\n    ]",
           "\"speaker_notes\": \"line 1\\n\\t\\\"quoted\\\" \\\\ 中文\",",
           "\"last_area\": [\n    1,\n    -2,\n    3,\n    4\n  ],",
           "\"disabled_plugins\": [\n    \"one\"\n  ],\n  \"last_source\": \"area\",",
           "\"scroll_horizontal\": true,\n    \"translate_target_lang\": \"zh-hant\",\n    "
           "\"fixed_size_presets\"",
           "\"default_fixed_size_preset_id\": \"b\"\n  },",
           "\"remember_annotate_style\": false,\n    \"annotate_style_memory\": {",
           "\"x\": -10,",
           // x and y are left out while none; a NaN delay is null.
           "\"id\": \"b\",\n        \"name\": \"B\",\n        \"width\": 1,\n        \"height\": 2,\n"
           "        \"delay_secs\": null,\n        \"lock_aspect\": false",
       }) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin\n" << text;
  }
  EXPECT_EQ(text.find("hide_dock_migrated\": false"), std::string::npos);
  EXPECT_EQ(text.back(), '}');

  // NaN is stored as null, which reads back as none.
  EXPECT_EQ(Settings::load().screenshot.fixed_size_presets[1].delay_secs, std::nullopt);
}

// A number no 32-bit float holds is that field's invalid value alone: the
// field falls back to its default (an optional to none) and every other
// setting stays; a save then writes numbers, never null, so the file loads.
TEST_F(SettingsFileTest, NumberBeyondTheFloatRangeLosesOnlyItsField) {
  const Settings s = load_text(
      R"({"general": {"theme": "dark"}, "editing": {"zoom_scale": 1e39, "cursor_scale": 2.5},
          "recording": {"bar_position": [-1e300, 4]}})");
  EXPECT_TRUE(kept_copies().empty()) << "the file was not refused";
  EXPECT_EQ(s.general.theme, st::ThemeMode::Dark);
  EXPECT_EQ(s.editing.zoom_scale, Settings{}.editing.zoom_scale);
  EXPECT_EQ(s.editing.cursor_scale, 2.5f);
  EXPECT_EQ(s.recording.bar_position, std::nullopt);

  Settings wild = s;
  wild.editing.zoom_scale = std::numeric_limits<float>::infinity();
  wild.editing.cursor_scale = std::numeric_limits<float>::quiet_NaN();
  const std::string text = save_and_read(wild);
  EXPECT_EQ(text.find("\"zoom_scale\": null"), std::string::npos) << text;
  EXPECT_EQ(text.find("\"cursor_scale\": null"), std::string::npos) << text;
  const Settings again = Settings::load();
  EXPECT_TRUE(kept_copies().empty());
  EXPECT_EQ(again.general.theme, st::ThemeMode::Dark);
  EXPECT_EQ(again.editing.zoom_scale, std::numeric_limits<float>::max());
  EXPECT_EQ(again.editing.cursor_scale, 0.0f);
}

TEST_F(SettingsFileTest, DockMigratedFalseIsLeftOutOfTheFile) {
  Settings s;
  s.general.hide_dock_migrated = false;
  const std::string text = save_and_read(s);
  EXPECT_EQ(text.find("hide_dock_migrated"), std::string::npos);
  // Loading it back applies the migration.
  EXPECT_TRUE(Settings::load().general.hide_dock_migrated);
}

TEST_F(SettingsFileTest, AnnotateDoneActionSaveIsWrittenBackAsExport) {
  const Settings s = load_text(R"({"screenshot": {"annotate_done_action": "save",
                                                  "translate_target_lang": "zh-TW"}})");
  EXPECT_EQ(s.screenshot.annotate_done_action, st::AnnotateDoneAction::Export);
  const std::string text = save_and_read(s);
  EXPECT_NE(text.find("\"annotate_done_action\": \"export\""), std::string::npos);
  EXPECT_NE(text.find("\"translate_target_lang\": \"zh-hant\""), std::string::npos);
}

TEST_F(SettingsFileTest, FoldersFollowTheUserFolders) {
  EXPECT_EQ(st::default_recordings_dir(), home() / "Videos" / "Glimara");
  st::ScreenshotSettings shot;
  EXPECT_EQ(shot.screenshot_dir(), home() / "Pictures" / "Glimara");
  shot.save_dir = "   ";
  EXPECT_EQ(shot.screenshot_dir(), home() / "Pictures" / "Glimara");
  shot.save_dir = " /Volumes/Shots\t";
  EXPECT_EQ(shot.screenshot_dir(), fs::path("/Volumes/Shots"));
  shot.save_dir = "~/Shots";
  EXPECT_EQ(shot.screenshot_dir(), fs::path("~/Shots"));

  ::setenv("XDG_VIDEOS_DIR", (home() / "Films").c_str(), 1);
  ::setenv("XDG_PICTURES_DIR", (home() / "Bilder").c_str(), 1);
  shot.save_dir.reset();
  EXPECT_EQ(st::default_recordings_dir(), home() / "Films" / "Glimara");
  EXPECT_EQ(shot.screenshot_dir(), home() / "Bilder" / "Glimara");
}

// A FIFO or a device where settings.json belongs gives the defaults at once
// instead of blocking start-up or filling memory; a save then puts a real file
// in its place.
TEST_F(SettingsFileTest, FifoOrDeviceAsTheFileGivesDefaults) {
  ::alarm(120);  // a blocking open would hang the test: end it instead
  fs::create_directories(config());
  ASSERT_EQ(::mkfifo(settings_path().c_str(), 0600), 0);
  EXPECT_EQ(Settings::load(), Settings{});
  EXPECT_TRUE(kept_copies().empty());
  Settings changed;
  changed.last_display = 3;
  ASSERT_TRUE(changed.save().has_value());
  EXPECT_TRUE(fs::is_regular_file(settings_path()));
  EXPECT_EQ(Settings::load(), changed);

  fs::remove(settings_path());
  fs::create_symlink("/dev/zero", settings_path());
  EXPECT_EQ(Settings::load(), Settings{});
  ::alarm(0);
}

// A settings.json kept elsewhere behind a link stays a link after a save.
TEST_F(SettingsFileTest, SaveThroughALinkKeepsTheLink) {
  const fs::path kept = home() / "dotfiles" / "glimara.json";
  write_file(kept, "{}");
  fs::create_directories(config());
  fs::create_symlink(kept, settings_path());
  Settings changed;
  changed.last_display = 2;
  ASSERT_TRUE(changed.save().has_value());
  EXPECT_TRUE(fs::is_symlink(settings_path()));
  EXPECT_EQ(Settings::load(), changed);
  EXPECT_EQ(read_file(kept), read_file(settings_path()));
}

}  // namespace
}  // namespace settings_test
