// The application state's settings record: a change is applied, written to
// settings.json and told to the views in one call; a write that fails keeps
// the change and says why; an edit that changed nothing writes and tells
// nothing of the settings; a change left unwritten is told at once and
// written by the write that follows.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/settings/settings.hpp"
#include "support/gallery.hpp"
#include "support/sandbox.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/settings_notice.hpp"
#include "ui/view.hpp"

namespace {

namespace fs = std::filesystem;
namespace settings = orvel_app::settings;
using orvel_ui::AppState;
using orvel_ui::SavedSettings;
using orvel_ui::StateChange;
using orvel_ui::StateChanges;

// A view of the settings as the windows are: it follows the state's
// settings and reads them when told.
class ThemeView : public orvel_ui::View {
 public:
  explicit ThemeView(AppState& state) : state_(state) { follow(&state, SavedSettings::kChanges); }
  void sync() override {
    ++syncs;
    shown = state_.settings->general.theme;
  }
  int syncs = 0;
  settings::ThemeMode shown = settings::ThemeMode::Dark;

 private:
  AppState& state_;
};

class SavedSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::gallery::app();
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() / ".config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home_.path() / ".state").c_str(), 1);
    settings::Settings start;
    start.advanced.recordings_folder = home_.path() / "Recordings";
    fs::create_directories(*start.advanced.recordings_folder);
    state_ = std::make_unique<AppState>(start, nullptr);
    QObject::connect(state_.get(), &AppState::changed, [this](StateChanges what) { told_.push_back(what); });
    view_ = std::make_unique<ThemeView>(*state_);
    orvel_ui::settings_notice::reset_for_tests();
  }
  void TearDown() override { orvel_ui::settings_notice::reset_for_tests(); }

  static fs::path file() { return settings::settings_file(); }
  // What the next start would read.
  static settings::Settings on_disk() { return settings::Settings::load(); }

  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"};
  test_support::TempDir home_{"saved-settings"};
  std::unique_ptr<AppState> state_;
  std::unique_ptr<ThemeView> view_;
  std::vector<StateChanges> told_;
};

TEST_F(SavedSettingsTest, AChangeReachesTheFileAndTheViewsInOneChange) {
  const struct {
    const char* name;
    StateChanges also;
  } cases[] = {
      {"the settings alone", {}},
      {"with the parts the caller's step changed", StateChange::Appearance | StateChange::Bar},
  };
  uint32_t delay = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    told_.clear();
    view_->syncs = 0;
    const settings::ThemeMode theme =
        view_->shown == settings::ThemeMode::Light ? settings::ThemeMode::Dark : settings::ThemeMode::Light;
    ++delay;
    const SavedSettings::Written written = state_->settings.change(
        [&](settings::Settings& s) {
          s.general.theme = theme;
          s.screenshot.timed_delay_secs = delay;
        },
        c.also);
    EXPECT_TRUE(written);
    EXPECT_EQ(told_, std::vector<StateChanges>{SavedSettings::kChanges | c.also});
    EXPECT_EQ(view_->syncs, 1);
    EXPECT_EQ(view_->shown, theme);
    EXPECT_EQ(state_->settings->screenshot.timed_delay_secs, delay);
    EXPECT_EQ(on_disk(), *state_->settings);
  }
}

TEST_F(SavedSettingsTest, AnEditThatChangedNothingWritesNothing) {
  ASSERT_TRUE(state_->settings.write());
  fs::remove(file());
  const auto nothing = [](settings::Settings&) { return false; };
  EXPECT_TRUE(state_->settings.change(nothing));
  EXPECT_TRUE(told_.empty());
  // The caller's own parts are told all the same; the settings are not.
  EXPECT_TRUE(state_->settings.change(nothing, StateChange::Bar));
  EXPECT_EQ(told_, std::vector<StateChanges>{StateChange::Bar});
  EXPECT_EQ(view_->syncs, 0);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SavedSettingsTest, AFailedWriteKeepsTheChangeAndSaysWhy) {
  // A folder where the file belongs: nothing can replace it.
  fs::create_directories(file() / "in-the-way");
  testing::internal::CaptureStderr();
  const SavedSettings::Written written =
      state_->settings.change([](settings::Settings& s) { s.general.theme = settings::ThemeMode::Light; });
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().text().empty());
  EXPECT_NE(said.find("could not write settings.json: " + written.error().text()), std::string::npos) << said;
  EXPECT_TRUE(orvel_ui::settings_notice::told());
  // The change is in force, and the views were told of it.
  EXPECT_EQ(state_->settings->general.theme, settings::ThemeMode::Light);
  EXPECT_EQ(told_, std::vector<StateChanges>{SavedSettings::kChanges});
  EXPECT_EQ(view_->shown, settings::ThemeMode::Light);
  EXPECT_TRUE(fs::is_directory(file()));

  // Once the way is clear, the next write carries it.
  fs::remove_all(file());
  ASSERT_TRUE(state_->settings.write());
  EXPECT_EQ(on_disk().general.theme, settings::ThemeMode::Light);
}

TEST_F(SavedSettingsTest, AnUnwrittenChangeIsToldAtOnceAndWrittenLater) {
  ASSERT_TRUE(state_->settings.write());
  state_->settings.change_unwritten([](settings::Settings& s) { s.ai_chat.model = "typed so far"; });
  EXPECT_EQ(told_, std::vector<StateChanges>{SavedSettings::kChanges});
  EXPECT_EQ(view_->syncs, 1);
  EXPECT_EQ(on_disk().ai_chat.model, "");
  told_.clear();
  ASSERT_TRUE(state_->settings.write());
  EXPECT_TRUE(told_.empty()) << "told when it changed";
  EXPECT_EQ(on_disk().ai_chat.model, "typed so far");
}

}  // namespace
