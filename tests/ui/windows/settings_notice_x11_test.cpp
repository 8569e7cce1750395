// A settings file that can never be written, met by real links on a real X
// server with the application's own window layer: the first save that fails
// puts a notice on screen naming the file and the reason, the saves after it
// only log, and a file that can be written shows nothing.
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/app_process.hpp"
#include "support/real_wiring.hpp"
#include "support/sandbox.hpp"
#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/settings_notice.hpp"
#include "ui/windows/flows/url_commands.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvel_ui;
using namespace orvel_ui::windows;

class SettingsNoticeX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { picker_test::start_environment(); }

  void SetUp() override {
    i18n::init("en-US");
    settings_notice::reset_for_tests();
    test_support::set_env("HOME", home_.path().string());
    test_support::set_env("XDG_CONFIG_HOME", (home_ / ".config").string());
    fs::create_directories(config());
  }
  void TearDown() override {
    orvel_ui::work_pool().waitForDone(30000);
    close_shot_toast();
    for (auto* w : QApplication::topLevelWidgets()) w->close();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state::set_app_state(nullptr);
    state_.reset();
  }

  fs::path config() const { return home_ / ".config" / "Glimara"; }

  void start_app(const std::string& locale = "en-US") {
    orvel_app::settings::Settings s;
    s.general.locale = locale;
    s.screenshot.save_dir = shots_.path().string();
    s.screenshot.overlay_enabled = false;
    s.screenshot.auto_copy_to_clipboard = false;
    s.screenshot.takeover_prompted = true;
    state_ = std::make_unique<AppState>(s, nullptr);
    state_->permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
    state::set_app_state(state_.get());
  }

  // A capture link that stores its area in the settings before it captures,
  // and waits until the capture is saved.
  void capture_and_wait(int x) {
    const size_t before = saved_shots();
    url_commands::handle(
        *state_, "glimara://capture-area?x=" + std::to_string(x) + "&y=10&width=40&height=30&action=save");
    ASSERT_TRUE(picker_test::wait_for([&] { return saved_shots() > before; }, std::chrono::seconds(60)));
  }

  size_t saved_shots() const {
    size_t n = 0;
    for (auto& e : fs::recursive_directory_iterator(shots_.path()))
      if (e.is_regular_file() && e.path().extension() == ".png") ++n;
    return n;
  }

  // The toast's message, or empty when none is open.
  static std::string toast_text() {
    ShotToastView* toast = current_shot_toast();
    return toast ? toast->message().toStdString() : std::string();
  }

  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME"};
  test_support::TempDir home_{"settings-notice"};
  test_support::TempDir shots_{"settings-notice-shots"};
  test_support::RealWiring wiring_;
  std::unique_ptr<AppState> state_;
};

TEST_F(SettingsNoticeX11, AFileThatCannotBeWrittenIsNamedOnceWithItsReason) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> make;
    const char* reason;  // empty: the file can be written
  };
  const Case cases[] = {
      {"a folder", [](const fs::path& f) { fs::create_directories(f / "inside"); }, "Is a directory"},
      {"a link to nowhere",
       [](const fs::path& f) { fs::create_symlink(f.parent_path() / "gone" / "settings.json", f); },
       "No such file or directory"},
      {"a file the user made read-only",
       [](const fs::path& f) {
         std::FILE* out = std::fopen(f.c_str(), "w");
         std::fputs("{}", out);
         std::fclose(out);
         fs::permissions(f, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       "is read-only, so it was left as it is"},
      {"a plain file", [](const fs::path&) {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    fs::remove_all(config());
    fs::create_directories(config());
    settings_notice::reset_for_tests();
    const fs::path file = config() / "settings.json";
    c.make(file);
    start_app();

    capture_and_wait(10);
    const std::string reason = c.reason;
    if (reason.empty()) {
      EXPECT_TRUE(fs::is_regular_file(file));
      EXPECT_FALSE(settings_notice::told());
      const std::string shown = toast_text();
      EXPECT_EQ(shown.find("~/.config/Glimara/settings.json"), std::string::npos) << shown;
      continue;
    }
    std::string shown;
    ASSERT_TRUE(picker_test::wait_for([&] {
      shown = toast_text();
      return shown.find("settings.json") != std::string::npos;
    }));
    EXPECT_NE(shown.find("~/.config/Glimara/settings.json"), std::string::npos) << shown;
    EXPECT_NE(shown.find(reason), std::string::npos) << shown;
    EXPECT_EQ(shown.find("os error"), std::string::npos) << shown;
    ASSERT_NE(current_shot_toast(), nullptr);
    EXPECT_TRUE(current_shot_toast()->isVisible());
    // The capture's own toast waits behind the notice instead of hiding it,
    // and comes once the notice has closed by itself.
    EXPECT_EQ(toast_text(), shown);
    const std::string saved_toast = i18n::t("shot-saved").toStdString();
    EXPECT_TRUE(picker_test::wait_for([&] { return toast_text() == saved_toast; }, std::chrono::seconds(60)))
        << toast_text();

    // The next failing save says nothing more.
    const auto first_x = state_->settings->screenshot.last_area->x;
    close_shot_toast();
    capture_and_wait(60);
    EXPECT_TRUE(picker_test::wait_for([&] { return toast_text() == saved_toast; }, std::chrono::seconds(60)))
        << toast_text();
    EXPECT_EQ(state_->settings->screenshot.last_area->x, first_x + 50) << "the change stays in memory";
    if (fs::is_regular_file(file)) {
      EXPECT_EQ(test_support::read_file(file), "{}") << "a read-only file was replaced";
    }
  }
}

// A hand-edited file with one value of the wrong type: the application starts
// with every other setting, says once, in its language, which field went
// back to its default and where the file as it was is kept, and writes the
// repaired settings so that the next start says nothing.
TEST_F(SettingsNoticeX11, AFieldThatDoesNotReadIsNamedWithTheKeptFile) {
  struct Case {
    const char* locale;
    const char* says;
    const char* delay;      // the delay's row, after its page, as the Settings window names them
    const char* shortcuts;  // the shortcuts' page
  };
  const Case cases[] = {{"en-US", "could not be read and were set back to their defaults",
                         "Screenshots › Default delay", "Keyboard Shortcuts"},
                        {"zh-CN", "已恢复为默认值", "截图 › 默认延时", "键盘快捷键"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    TearDown();
    fs::remove_all(config());
    fs::create_directories(config());
    const fs::path file = config() / "settings.json";
    const std::string text =
        std::string(R"({"general": {"theme": "dark", "locale": ")") + c.locale +
        R"("}, "screenshot": {"save_dir": ")" + shots_.path().string() +
        R"(", "timed_delay_secs": "ten", "takeover_prompted": true}, "shortcuts": 7, "last_display": 2})";
    {
      std::FILE* out = std::fopen(file.c_str(), "w");
      std::fputs(text.c_str(), out);
      std::fclose(out);
    }
    state_ = std::make_unique<AppState>(nullptr);
    state::set_app_state(state_.get());
    EXPECT_EQ(state_->settings->general.theme, orvel_app::settings::ThemeMode::Dark);
    EXPECT_EQ(state_->settings->screenshot.save_dir, shots_.path().string());
    EXPECT_EQ(state_->settings->last_display, 2u);
    EXPECT_EQ(state_->settings->screenshot.timed_delay_secs,
              orvel_app::settings::ScreenshotSettings{}.timed_delay_secs);

    std::string shown;
    ASSERT_TRUE(picker_test::wait_for([&] {
      shown = toast_text();
      return shown.find(c.says) != std::string::npos;
    })) << toast_text();
    EXPECT_NE(shown.find(c.delay), std::string::npos) << shown;
    EXPECT_NE(shown.find(c.shortcuts), std::string::npos) << shown;
    // No key of the file: the user never sees those.
    for (const char* key : {"timed_delay_secs", "screenshot.", "shortcuts"})
      EXPECT_EQ(shown.find(key), std::string::npos) << key << " in " << shown;
    // The whole notice is drawn: nothing of it is cut away.
    ASSERT_NE(current_shot_toast(), nullptr);
    EXPECT_FALSE(current_shot_toast()->shown_lines().join("").contains(QChar(0x2026)))
        << current_shot_toast()->shown_lines().join("|").toStdString();
    // The kept copy is named as the user finds it, and holds the file as it was.
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(config()))
      if (e.path().filename().string().starts_with("settings.json.bad-")) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(shown.find("~/.config/Glimara/" + kept[0].filename().string()), std::string::npos) << shown;
    EXPECT_EQ(test_support::read_file(kept[0]), text);

    // The repaired settings took the file's place: the next start reads them
    // without a word.
    const auto again = orvel_app::settings::Settings::load();
    EXPECT_EQ(again.general.theme, orvel_app::settings::ThemeMode::Dark);
    EXPECT_EQ(again.last_display, 2u);
    orvel_app::settings::LoadReport report;
    (void)orvel_app::settings::Settings::load(&report);
    EXPECT_FALSE(report.any());
    close_shot_toast();
  }
  i18n::init("en-US");
}

// A hand-edited file with a bad field that the user then made read-only: the
// start has two things to say, and says both at once, whole.
TEST_F(SettingsNoticeX11, AReadOnlyFileWithABadFieldShowsBothNotices) {
  const fs::path file = config() / "settings.json";
  {
    std::FILE* out = std::fopen(file.c_str(), "w");
    std::fputs(R"({"screenshot": {"timed_delay_secs": "ten", "takeover_prompted": true}})", out);
    std::fclose(out);
  }
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  state_ = std::make_unique<AppState>(nullptr);
  state::set_app_state(state_.get());
  std::string shown;
  ASSERT_TRUE(picker_test::wait_for([&] {
    shown = toast_text();
    return shown.find("Default delay") != std::string::npos;
  })) << toast_text();
  EXPECT_NE(shown.find("Screenshots › Default delay"), std::string::npos) << shown;
  EXPECT_NE(shown.find("~/.config/Glimara/settings.json is read-only"), std::string::npos) << shown;
  ASSERT_NE(current_shot_toast(), nullptr);
  EXPECT_TRUE(current_shot_toast()->is_notice());
  EXPECT_FALSE(current_shot_toast()->shown_lines().join("").contains(QChar(0x2026)))
      << current_shot_toast()->shown_lines().join("|").toStdString();
  // It stays the one notice: nothing replaces it while it is read.
  QApplication::processEvents();
  EXPECT_EQ(toast_text(), shown);
  close_shot_toast();
}

// The real program started on a settings file too large to read says so
// once on its standard error, and shows the notice.
TEST_F(SettingsNoticeX11, ATooLargeFileIsToldOncePerStart) {
  test_support::EnvGuard env{"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};
  test_support::prepare_app_home(home_.path());
  const fs::path file = config() / "settings.json";
  {
    std::FILE* out = std::fopen(file.c_str(), "w");
    std::fputs(R"({"advanced": {"verbose_log": true}, "pad": ")", out);
    const std::string block(1 << 16, 'x');
    for (int i = 0; i < 80; ++i) std::fputs(block.c_str(), out);  // 5 MiB
    std::fputs(R"("})", out);
    std::fclose(out);
  }
  const fs::path output = home_ / "app.txt";
  test_support::Child app({test_support::kGlimaraBinary.string()}, output);
  ASSERT_TRUE(picker_test::wait_for(
      [&] { return test_support::read_file(output).find("kept as") != std::string::npos; },
      std::chrono::seconds(60)))
      << test_support::read_file(output);
  // What the start had to say is out once it is up.
  ASSERT_TRUE(picker_test::wait_for(
      [&] {
        return test_support::read_file(output).find("Glimara started with its default") != std::string::npos;
      },
      std::chrono::seconds(60)))
      << test_support::read_file(output);
  app.stop();
  const std::string said = test_support::read_file(output);
  EXPECT_EQ(test_support::count_in(said, "settings.json is larger than"), 1u) << said;
  EXPECT_EQ(test_support::count_in(said, "The settings file is larger than"), 1u) << said;
  size_t kept = 0;
  for (const auto& e : fs::directory_iterator(config()))
    if (e.path().filename().string().starts_with("settings.json.bad-")) ++kept;
  EXPECT_EQ(kept, 1u) << "one copy of the file as it was";
}

TEST_F(SettingsNoticeX11, TheChineseNoticeNamesTheFileToo) {
  fs::create_directories(config() / "settings.json");
  start_app("zh-CN");
  capture_and_wait(10);
  std::string shown;
  ASSERT_TRUE(picker_test::wait_for([&] {
    shown = toast_text();
    return shown.find("settings.json") != std::string::npos;
  }));
  EXPECT_NE(shown.find("设置无法保存到 ~/.config/Glimara/settings.json"), std::string::npos) << shown;
  i18n::init("en-US");
}

}  // namespace
