// The desktop clean-up stage: the order of what it reads, saves, changes and
// puts back, the state file, and the Linux desktop's icon setting through the
// real gsettings program. The macOS-style preferences (Dock, menu bar, Control
// Center items) exist on no desktop here, so a scripted preference store
// stands in for them behind the backend interface.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/recording/desktop_backend.hpp"
#include "app/recording/recording_stage.hpp"
#include "app/screenshot/pipeline.hpp"
#include "app/settings_home.hpp"
#include "support/private_desktop.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
namespace stage = orvel_app::recording_stage;
using orvel_app::settings::StageOptions;
using settings_test::read_file;
using settings_test::write_file;

std::string key_text(const stage::PrefKey& k) {
  return (k.current_host ? "-currentHost " : "") + k.domain + " " + k.key;
}

// A preference store that logs every call in command-like lines and answers
// reads from its values, as the system's preferences would.
class ScriptedDesktop final : public stage::DesktopBackend {
 public:
  std::optional<std::string> read_pref(const stage::PrefKey& key) override {
    std::unique_lock lock(mutex_);
    log_.push_back("read " + key_text(key));
    fail_if_asked();
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    threads_.emplace_back(name);
    if (block_reads_) {
      ++blocked_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !block_reads_; });
    }
    auto it = values_.find(key_text(key));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  void write_pref(const stage::PrefKey& key, const stage::PrefValue& value) override {
    std::lock_guard lock(mutex_);
    log_.push_back("write " + key_text(key) + " " + stage::pref_value_text(value));
    fail_if_asked();
    if (const bool* b = std::get_if<bool>(&value)) {
      values_[key_text(key)] = *b ? "1\n" : "0\n";
    } else {
      values_[key_text(key)] = stage::pref_value_text(value) + "\n";
    }
  }
  void delete_pref(const stage::PrefKey& key) override {
    std::lock_guard lock(mutex_);
    log_.push_back("delete " + key_text(key));
    values_.erase(key_text(key));
  }
  void restart_process(std::string_view name) override {
    std::lock_guard lock(mutex_);
    log_.push_back("restart " + std::string(name));
  }
  void hide_other_apps() override {
    std::lock_guard lock(mutex_);
    log_.push_back("hide other apps");
  }
  void show_other_apps() override {
    std::lock_guard lock(mutex_);
    log_.push_back("show other apps");
  }

  void set(const std::string& key, const std::string& text) {
    std::lock_guard lock(mutex_);
    values_[key] = text;
  }
  std::optional<std::string> value(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? std::nullopt : std::optional(it->second);
  }
  std::vector<std::string> take_log() {
    std::lock_guard lock(mutex_);
    return std::exchange(log_, {});
  }
  std::vector<std::string> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  // Calls whose log line starts with `prefix` throw std::bad_alloc, as a
  // failed allocation would; an empty prefix ends that.
  void fail_on(std::string prefix) {
    std::lock_guard lock(mutex_);
    fail_prefix_ = std::move(prefix);
  }
  // Reads wait until release(); wait_blocked returns once one waits.
  void block() {
    std::lock_guard lock(mutex_);
    block_reads_ = true;
  }
  void wait_blocked() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return blocked_ > 0; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      block_reads_ = false;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> values_;
  std::vector<std::string> log_;
  std::vector<std::string> threads_;  // thread names of the reads
  bool block_reads_ = false;
  int blocked_ = 0;
  std::string fail_prefix_;

  void fail_if_asked() const {
    if (!fail_prefix_.empty() && log_.back().starts_with(fail_prefix_)) throw std::bad_alloc();
  }
};

StageOptions everything() {
  StageOptions o;
  o.menu_bar_items = {"WiFi", "Sound"};
  o.hide_desktop_icons = true;
  o.hide_dock = true;
  o.hide_menu_bar = true;
  o.hide_other_apps = true;
  return o;
}

class RecordingStageTest : public settings_test::SettingsHome {
 protected:
  void SetUp() override {
    SettingsHome::SetUp();
    desktop_ = std::make_shared<ScriptedDesktop>();
    stage::set_backend(desktop_);
  }
  void TearDown() override {
    stage::wait_for_background();
    stage::restore();  // leaves the process-wide stage idle for the next test
    stage::set_backend(nullptr);
    SettingsHome::TearDown();
  }

  fs::path state_path() const { return config() / "recording-stage.json"; }

  std::shared_ptr<ScriptedDesktop> desktop_;
};

// The first run of a full clean-up: what is read, saved and changed, in
// order; then the restore puts back every value (a key that could not be
// read is deleted rather than written).
TEST_F(RecordingStageTest, ApplySavesThenChangesAndRestorePutsEverythingBack) {
  desktop_->set("com.apple.finder CreateDesktop", "1\n");
  desktop_->set("-currentHost com.apple.controlcenter WiFi", " 2\n");
  // Sound cannot be read.
  desktop_->set("com.apple.dock autohide", "0\n");
  desktop_->set("com.apple.dock autohide-delay", "0.5\n");
  desktop_->set("NSGlobalDomain _HIHideMenuBar", "NO\n");

  ASSERT_TRUE(stage::apply(everything()));
  EXPECT_TRUE(stage::is_applied());
  EXPECT_EQ(read_file(state_path()),
            "{\n"
            "  \"desktop\": {\n    \"previous\": true\n  },\n"
            "  \"control_center\": [\n    [\n      \"WiFi\",\n      2\n    ],\n"
            "    [\n      \"Sound\",\n      null\n    ]\n  ],\n"
            "  \"dock\": {\n    \"previous_autohide\": false,\n    \"previous_delay\": 0.5\n  },\n"
            "  \"menu_bar\": {\n    \"previous\": false\n  },\n"
            "  \"other_apps\": true\n"
            "}");
  EXPECT_EQ(desktop_->take_log(), (std::vector<std::string>{
                                      // the previous values
                                      "read com.apple.finder CreateDesktop",
                                      "read -currentHost com.apple.controlcenter WiFi",
                                      "read -currentHost com.apple.controlcenter Sound",
                                      "read com.apple.dock autohide",
                                      "read com.apple.dock autohide-delay",
                                      "read NSGlobalDomain _HIHideMenuBar",
                                      // the changes
                                      "read com.apple.finder CreateDesktop",
                                      "write com.apple.finder CreateDesktop false",
                                      "restart Finder",
                                      "write -currentHost com.apple.controlcenter WiFi 8",
                                      "write -currentHost com.apple.controlcenter Sound 8",
                                      "restart ControlCenter",
                                      "write com.apple.dock autohide true",
                                      "write com.apple.dock autohide-delay 0",
                                      "restart Dock",
                                      "read NSGlobalDomain _HIHideMenuBar",
                                      "write NSGlobalDomain _HIHideMenuBar true",
                                      "restart SystemUIServer",
                                      "hide other apps",
                                  }));

  stage::restore();
  EXPECT_FALSE(stage::is_applied());
  EXPECT_FALSE(fs::exists(state_path()));
  EXPECT_EQ(desktop_->take_log(), (std::vector<std::string>{
                                      "read com.apple.finder CreateDesktop",
                                      "write com.apple.finder CreateDesktop true",
                                      "restart Finder",
                                      "write -currentHost com.apple.controlcenter WiFi 2",
                                      "delete -currentHost com.apple.controlcenter Sound",
                                      "restart ControlCenter",
                                      "write com.apple.dock autohide false",
                                      "write com.apple.dock autohide-delay 0.5",
                                      "restart Dock",
                                      "read NSGlobalDomain _HIHideMenuBar",
                                      "write NSGlobalDomain _HIHideMenuBar false",
                                      "restart SystemUIServer",
                                      "show other apps",
                                  }));
  EXPECT_EQ(desktop_->value("com.apple.finder CreateDesktop"), "1\n");
  EXPECT_EQ(desktop_->value("-currentHost com.apple.controlcenter Sound"), std::nullopt);

  // Restoring again finds nothing to do.
  stage::restore();
  EXPECT_TRUE(desktop_->take_log().empty());
}

TEST_F(RecordingStageTest, OptionsAskingForNothingTouchNothing) {
  EXPECT_FALSE(stage::apply(StageOptions{}));
  stage::apply_in_background(StageOptions{});
  EXPECT_FALSE(stage::apply_for_screenshot(StageOptions{}));
  stage::restore_if_shot_owned();
  stage::wait_for_background();
  EXPECT_TRUE(desktop_->take_log().empty());
  EXPECT_FALSE(fs::exists(state_path()));
  EXPECT_FALSE(stage::is_applied());
}

TEST_F(RecordingStageTest, SecondApplyWhileAppliedChangesNothing) {
  StageOptions dock;
  dock.hide_dock = true;
  ASSERT_TRUE(stage::apply(dock));
  const std::string saved = read_file(state_path());
  desktop_->take_log();

  EXPECT_FALSE(stage::apply(everything()));
  // A screenshot during a recording neither reapplies nor restores the stage.
  EXPECT_FALSE(stage::apply_for_screenshot(everything()));
  stage::restore_if_shot_owned();
  stage::wait_for_background();
  EXPECT_TRUE(desktop_->take_log().empty());
  EXPECT_EQ(read_file(state_path()), saved);
  EXPECT_TRUE(stage::is_applied());
}

// A crash left the state file: the next apply first puts those values back,
// then saves the present ones anew.
TEST_F(RecordingStageTest, LeftoverStateFileIsRestoredBeforeApplying) {
  write_file(state_path(), R"({"desktop": {"previous": false}, "other_apps": true})");
  // The crashed run had hidden icons that were already hidden.
  desktop_->set("com.apple.finder CreateDesktop", "0\n");
  StageOptions icons;
  icons.hide_desktop_icons = true;

  ASSERT_TRUE(stage::apply(icons));
  EXPECT_EQ(desktop_->take_log(), (std::vector<std::string>{
                                      // the leftover: icons were hidden before, so nothing to write
                                      "read com.apple.finder CreateDesktop",
                                      "show other apps",
                                      // the new apply
                                      "read com.apple.finder CreateDesktop",
                                      "read com.apple.finder CreateDesktop",
                                  }));
  EXPECT_EQ(read_file(state_path()),
            "{\n  \"desktop\": {\n    \"previous\": false\n  },\n  \"control_center\": null,\n"
            "  \"dock\": null,\n  \"menu_bar\": null,\n  \"other_apps\": false\n}");
  EXPECT_FALSE(fs::exists(config() / "recording-stage.json.bak"));
}

// Launch: a restore with nothing in memory uses the file an earlier run left.
TEST_F(RecordingStageTest, RestoreAtLaunchUsesTheFileOnce) {
  write_file(state_path(), R"({"dock": {"previous_autohide": true}, "control_center": []})");
  stage::restore();
  EXPECT_EQ(desktop_->take_log(), (std::vector<std::string>{
                                      "restart ControlCenter",  // also for an empty list
                                      "write com.apple.dock autohide true",
                                      "delete com.apple.dock autohide-delay",
                                      "restart Dock",
                                  }));
  EXPECT_FALSE(fs::exists(state_path()));
  stage::restore();
  EXPECT_TRUE(desktop_->take_log().empty());
}

// A damaged state file changes nothing and is kept as the .bak copy rather
// than deleted, so the only record of the old settings is not lost.
TEST_F(RecordingStageTest, DamagedStateFileIsKeptAsBackup) {
  const std::vector<std::string> damaged = {
      R"({"other_apps": true} trailing)",
      R"({"dock": null, "dock": null})",
      R"({"control_center": [["WiFi", 4294967296]]})",
      R"({"control_center": [["WiFi"]]})",
      R"({"desktop": {"previous": "yes"}})",
      "",
  };
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text);
    write_file(state_path(), text);
    stage::restore();
    EXPECT_TRUE(desktop_->take_log().empty());
    EXPECT_FALSE(fs::exists(state_path()));
    EXPECT_EQ(read_file(config() / "recording-stage.json.bak"), text);
  }
}

TEST_F(RecordingStageTest, SnapshotReadingRules) {
  auto empty = stage::parse_stage_snapshot("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, stage::StageSnapshot{});

  auto full = stage::parse_stage_snapshot(
      R"({"unknown": [1], "dock": {"previous_delay": 2}, "menu_bar": {},
          "control_center": [["A", -5], ["B", null]], "other_apps": true})");
  ASSERT_TRUE(full.has_value()) << full.error().text();
  EXPECT_EQ(full->dock, (stage::DockSnap{std::nullopt, 2.0}));
  EXPECT_EQ(full->menu_bar, stage::MenuBarSnap{});
  EXPECT_EQ(full->control_center, (std::vector<stage::ControlCenterItem>{{"A", -5}, {"B", std::nullopt}}));
  EXPECT_TRUE(full->other_apps);
  EXPECT_FALSE(full->desktop.has_value());

  auto twice = stage::parse_stage_snapshot(R"({"desktop": null, "desktop": null})");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().message, "duplicate field `desktop`");

  // Whatever apply writes reads back the same.
  stage::StageSnapshot snap;
  snap.desktop = stage::DesktopSnap{std::nullopt};
  snap.control_center = std::vector<stage::ControlCenterItem>{{"Clock", INT32_MIN}};
  snap.dock = stage::DockSnap{false, 1e-7};
  snap.other_apps = true;
  EXPECT_EQ(stage::parse_stage_snapshot(stage::encode_stage_snapshot(snap)), snap);
}

// Undetermined icons count as visible: apply hides them and records null;
// restore then shows them.
TEST_F(RecordingStageTest, UndeterminedIconsAreHiddenAndShownAgain) {
  desktop_->set("com.apple.finder CreateDesktop", "maybe\n");
  StageOptions icons;
  icons.hide_desktop_icons = true;
  ASSERT_TRUE(stage::apply(icons));
  EXPECT_NE(read_file(state_path()).find("\"previous\": null"), std::string::npos);
  EXPECT_EQ(desktop_->value("com.apple.finder CreateDesktop"), "0\n");
  stage::restore();
  EXPECT_EQ(desktop_->value("com.apple.finder CreateDesktop"), "1\n");
}

TEST_F(RecordingStageTest, ToggleShowsIconsOnlyWhenTheyReadHidden) {
  struct Case {
    std::optional<std::string> now;
    bool visible_after;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"0\n",
       true,
       {"read com.apple.finder CreateDesktop", "read com.apple.finder CreateDesktop",
        "write com.apple.finder CreateDesktop true", "restart Finder"}},
      {"false",
       true,
       {"read com.apple.finder CreateDesktop", "read com.apple.finder CreateDesktop",
        "write com.apple.finder CreateDesktop true", "restart Finder"}},
      {"YES",
       false,
       {"read com.apple.finder CreateDesktop", "read com.apple.finder CreateDesktop",
        "write com.apple.finder CreateDesktop false", "restart Finder"}},
      {std::nullopt,
       false,
       {"read com.apple.finder CreateDesktop", "read com.apple.finder CreateDesktop",
        "write com.apple.finder CreateDesktop false", "restart Finder"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now.value_or("(unreadable)"));
    auto desktop = std::make_shared<ScriptedDesktop>();
    if (c.now) desktop->set("com.apple.finder CreateDesktop", *c.now);
    stage::set_backend(desktop);
    EXPECT_EQ(stage::toggle_desktop_icons(), c.visible_after);
    EXPECT_EQ(desktop->take_log(), c.log);
  }
  // Already as asked: nothing is written.
  auto desktop = std::make_shared<ScriptedDesktop>();
  stage::set_backend(desktop);
  stage::set_desktop_icons_visible(true);
  stage::set_menu_bar_hidden(false);
  EXPECT_EQ(desktop->take_log(), (std::vector<std::string>{"read com.apple.finder CreateDesktop",
                                                           "read NSGlobalDomain _HIHideMenuBar"}));
}

TEST_F(RecordingStageTest, PreviousValuesParseOnlyCleanNumbers) {
  struct Case {
    std::string item_text;
    std::string delay_text;
    std::optional<int32_t> item;
    std::optional<double> delay;
  };
  const std::vector<Case> cases = {
      {"+7\n", "1\n", 7, 1.0},
      {"-2147483648", "  2.25  ", INT32_MIN, 2.25},
      {"2147483648", "abc", std::nullopt, std::nullopt},
      {"3.0", "1e3", std::nullopt, 1000.0},
      {"", "", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item_text + " / " + c.delay_text);
    auto desktop = std::make_shared<ScriptedDesktop>();
    desktop->set("-currentHost com.apple.controlcenter WiFi", c.item_text);
    desktop->set("com.apple.dock autohide-delay", c.delay_text);
    stage::set_backend(desktop);
    StageOptions o;
    o.menu_bar_items = {"WiFi"};
    o.hide_dock = true;
    ASSERT_TRUE(stage::apply(o));
    auto snap = stage::parse_stage_snapshot(read_file(state_path()));
    ASSERT_TRUE(snap.has_value());
    ASSERT_TRUE(snap->control_center.has_value());
    EXPECT_EQ(snap->control_center->at(0), (stage::ControlCenterItem{"WiFi", c.item}));
    ASSERT_TRUE(snap->dock.has_value());
    EXPECT_EQ(snap->dock->previous_delay, c.delay);
    stage::restore();
  }
}

// The state file cannot be written (a file stands where the configuration
// folder should be): the clean-up still happens, and the restore of the same
// run puts everything back from the copy kept in memory.
TEST_F(RecordingStageTest, UnwritableStateFileStillRestoresFromMemory) {
  write_file(home() / ".config" / "Glimara", "not a folder");
  desktop_->set("com.apple.dock autohide", "1");
  desktop_->set("com.apple.dock autohide-delay", "0.25");
  StageOptions dock;
  dock.hide_dock = true;
  ASSERT_TRUE(stage::apply(dock));
  EXPECT_EQ(desktop_->value("com.apple.dock autohide-delay"), "0\n");
  desktop_->take_log();

  stage::restore();
  EXPECT_EQ(desktop_->take_log(),
            (std::vector<std::string>{"write com.apple.dock autohide true",
                                      "write com.apple.dock autohide-delay 0.25", "restart Dock"}));
}

TEST_F(RecordingStageTest, ScreenshotOwnershipRestoresInTheBackground) {
  StageOptions apps;
  apps.hide_other_apps = true;
  orvel_app::screenshot::ScreenshotStage hook;
  ASSERT_TRUE(hook.apply_for_screenshot(apps));
  EXPECT_EQ(desktop_->take_log(), std::vector<std::string>{"hide other apps"});
  hook.restore_if_shot_owned();
  stage::wait_for_background();
  EXPECT_EQ(desktop_->take_log(), std::vector<std::string>{"show other apps"});
  EXPECT_FALSE(stage::is_applied());
  // Ownership was taken: a second call restores nothing.
  hook.restore_if_shot_owned();
  stage::wait_for_background();
  EXPECT_TRUE(desktop_->take_log().empty());

  // A recording's restore clears the ownership too.
  ASSERT_TRUE(stage::apply_for_screenshot(apps));
  stage::restore();
  desktop_->take_log();
  stage::restore_if_shot_owned();
  stage::wait_for_background();
  EXPECT_TRUE(desktop_->take_log().empty());
}

TEST_F(RecordingStageTest, BackgroundVariantsRunOnTheirNamedThreads) {
  StageOptions icons;
  icons.hide_desktop_icons = true;
  stage::apply_in_background(icons);
  stage::wait_for_background();
  EXPECT_TRUE(stage::is_applied());
  stage::restore_in_background();
  stage::wait_for_background();
  EXPECT_FALSE(stage::is_applied());
  const auto threads = desktop_->threads();
  // Two reads by the apply (the previous value, then the change), one by the restore.
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_EQ(threads[0], "orvel-stage-app");  // the kernel keeps 15 characters
  EXPECT_EQ(threads[1], "orvel-stage-app");
  EXPECT_EQ(threads[2], "orvel-stage-res");
}

// Two applies at the same moment: the one that starts first wins, the other
// returns false at once, and no lock is held while the first one's commands
// run (the second would otherwise hang here).
TEST_F(RecordingStageTest, ConcurrentAppliesNeverBothProceed) {
  desktop_->block();
  std::atomic<bool> first_result{false};
  std::thread first([&] { first_result = stage::apply(everything()); });
  desktop_->wait_blocked();

  EXPECT_TRUE(stage::is_applied());
  EXPECT_FALSE(stage::apply(everything()));
  EXPECT_FALSE(stage::apply_for_screenshot(everything()));
  desktop_->release();
  first.join();
  EXPECT_TRUE(first_result);
  auto log = desktop_->take_log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "hide other apps"), 1);
}

// A restore asked for while an apply still runs waits for it and then undoes
// it, rather than finding nothing and leaving the desktop changed.
TEST_F(RecordingStageTest, RestoreDuringApplyUndoesIt) {
  desktop_->block();
  std::thread applying([] { (void)stage::apply(everything()); });
  desktop_->wait_blocked();
  stage::restore_in_background();
  desktop_->release();
  applying.join();
  stage::wait_for_background();
  EXPECT_FALSE(stage::is_applied());
  auto log = desktop_->take_log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "show other apps");
  EXPECT_FALSE(fs::exists(state_path()));
}

// A step that fails half way (here a failed allocation inside a desktop
// call) leaves a settled stage: a restore returns at once and puts back what
// was changed, and the next apply runs.
TEST_F(RecordingStageTest, FailureHalfWayLeavesASettledStage) {
  const struct {
    const char* fail_on;
    bool changed;  // whether settings may have changed before the failure
  } cases[] = {
      {"read com.apple.finder", false},              // while reading the values to save
      {"write com.apple.dock autohide true", true},  // while changing settings
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail_on);
    desktop_ = std::make_shared<ScriptedDesktop>();  // no values left by the case before
    stage::set_backend(desktop_);
    desktop_->fail_on(c.fail_on);
    EXPECT_EQ(stage::apply(everything()), c.changed);
    EXPECT_EQ(stage::is_applied(), c.changed);
    desktop_->fail_on("");
    desktop_->take_log();
    stage::restore();
    EXPECT_FALSE(stage::is_applied());
    const auto log = desktop_->take_log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "write com.apple.dock autohide false"), c.changed ? 1 : 0);

    // Nothing is stuck: a failed restore settles too, and applies go on.
    ASSERT_TRUE(stage::apply(everything()));
    desktop_->fail_on("write com.apple.dock");
    stage::restore();
    EXPECT_FALSE(stage::is_applied());
    desktop_->fail_on("");
    ASSERT_TRUE(stage::apply(everything()));
    stage::restore();
    desktop_->take_log();
  }
}

TEST_F(RecordingStageTest, QuittingKeepsTheDockFromRestarting) {
  auto child = [this] {
    stage::mark_quitting();
    StageOptions dock;
    dock.hide_dock = true;
    ASSERT_TRUE(stage::apply(dock));
    stage::restore();
    const auto log = desktop_->take_log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "restart Dock"), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "write com.apple.dock autohide true"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "write com.apple.dock autohide false"), 1);
  };
  EXPECT_EXIT(test_support::run_child(child), ::testing::ExitedWithCode(0), "");
}

TEST(PrefValueText, PlainDecimalsWithoutExponents) {
  EXPECT_EQ(stage::pref_value_text(true), "true");
  EXPECT_EQ(stage::pref_value_text(int32_t{-8}), "-8");
  EXPECT_EQ(stage::pref_value_text(0.0), "0");
  EXPECT_EQ(stage::pref_value_text(0.5), "0.5");
  EXPECT_EQ(stage::pref_value_text(1e20), "100000000000000000000");
  EXPECT_EQ(stage::pref_value_text(1.5e-7), "0.00000015");
}

// ---------------------------------------------------------------------------
// The Linux desktop

TEST(LinuxDesktop, IconSettingFollowsTheCurrentDesktop) {
  struct Case {
    const char* desktop;
    stage::IconSetting setting;
  };
  const Case cases[] = {
      {"GNOME", stage::IconSetting::GnomeGsettings},
      {"ubuntu:GNOME", stage::IconSetting::GnomeGsettings},
      {"mate", stage::IconSetting::MateGsettings},
      {"X-Cinnamon", stage::IconSetting::NemoGsettings},
      {"XFCE", stage::IconSetting::XfceXfconf},
      {"KDE", stage::IconSetting::None},
      {"", stage::IconSetting::None},
      {"openbox:MATE", stage::IconSetting::MateGsettings},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stage::icon_setting_for_desktop(c.desktop), c.setting) << c.desktop;
  }
}

TEST(LinuxDesktop, RunProgramTakesAnArgumentListAndReportsFailure) {
  EXPECT_EQ(stage::run_program({"printf", "%s|", "a b", "$HOME;"}), "a b|$HOME;|");
  EXPECT_EQ(stage::run_program({"false"}), std::nullopt);
  EXPECT_EQ(stage::run_program({"glimara-no-such-program"}), std::nullopt);
  EXPECT_EQ(stage::run_program({}), std::nullopt);
  // Output beyond the cap is read to the end but not kept.
  auto big = stage::run_program({"head", "-c", "200000", "/dev/zero"});
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->size(), 64u * 1024u);
}

// Whether a process whose arguments hold `marker` is still running (a
// zombie has none).
bool running_with_argument(const std::string& marker) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (line.find(marker) != std::string::npos) return true;
  }
  return false;
}

// A desktop's settings tool that never returns (waiting on a bus that went
// quiet) is ended at the limit with every process it started, whether it
// said nothing, said half, closed its output and stayed, or left a helper
// holding the output; it counts as failed, and the caller goes on.
TEST(LinuxDesktop, RunProgramEndsAToolThatNeverReturnsAtItsLimit) {
  const struct {
    const char* name;
    const char* script;
  } cases[] = {
      {"silent", "exec sleep 611.25"},
      {"answers half, then hangs", "echo half; sleep 612.25"},
      {"closes its output and stays", "exec >&-; sleep 613.25"},
      {"ends, a helper holding its output", "sleep 614.25 & echo done"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string marker = std::to_string(611 + n++) + ".25";
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(stage::run_program({"sh", "-c", c.script}, std::chrono::milliseconds(300)), std::nullopt);
    // Far below the sleep's own ten minutes: the call did not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (running_with_argument(marker) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(running_with_argument(marker)) << "the tool's process was left running";
  }
  // A tool that answers within its limit is read whole as before.
  EXPECT_EQ(stage::run_program({"sh", "-c", "echo ok"}, std::chrono::milliseconds(30'000)), "ok\n");
}

// The GNOME desktop's own setting through the real gsettings program, kept
// in a private key file instead of the user's session, with only the GNOME
// schema installed: the machine's own schemas (a MATE or Cinnamon desktop's)
// are out of sight.
constexpr const char* kGnomeBackgroundSchema = R"(<?xml version="1.0" encoding="UTF-8"?>
<schemalist>
  <schema id="org.gnome.desktop.background" path="/org/gnome/desktop/background/">
    <key name="show-desktop-icons" type="b"><default>false</default></key>
  </schema>
</schemalist>
)";

class GnomeIconsTest : public settings_test::SettingsHome {
 protected:
  void SetUp() override {
    SettingsHome::SetUp();
    if (!test_support::have_programs({"gsettings", "glib-compile-schemas"}))
      GTEST_SKIP() << "gsettings or glib-compile-schemas is not installed";
    desktop_.emplace(home().parent_path());
    ASSERT_TRUE(desktop_->add_schemas("org.gnome.desktop.background", kGnomeBackgroundSchema))
        << desktop_->error();
    stage::LinuxDesktopOptions options;
    options.icons = stage::IconSetting::GnomeGsettings;
    options.windows = false;
    stage::set_backend(stage::make_linux_desktop(options));
  }
  void TearDown() override {
    stage::restore();
    stage::set_backend(nullptr);
    desktop_.reset();
    SettingsHome::TearDown();
  }
  std::string shown() {
    return stage::run_program({"gsettings", "get", "org.gnome.desktop.background", "show-desktop-icons"})
        .value_or("?");
  }

  std::optional<test_support::PrivateDesktop> desktop_;
};

TEST_F(GnomeIconsTest, HidesAndRestoresTheDesktopIcons) {
  ASSERT_TRUE(
      stage::run_program({"gsettings", "set", "org.gnome.desktop.background", "show-desktop-icons", "true"}));
  StageOptions o;
  o.hide_desktop_icons = true;
  o.hide_dock = true;  // no such thing here: neither applied nor stored
  ASSERT_TRUE(stage::apply(o));
  EXPECT_EQ(shown(), "false\n");
  const std::string saved = read_file(config() / "recording-stage.json");
  EXPECT_NE(saved.find("\"desktop\": {\n    \"previous\": true\n  }"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"dock\": null"), std::string::npos) << saved;
  stage::restore();
  EXPECT_EQ(shown(), "true\n");

  EXPECT_FALSE(stage::toggle_desktop_icons());
  EXPECT_EQ(shown(), "false\n");
  EXPECT_TRUE(stage::toggle_desktop_icons());
  EXPECT_EQ(shown(), "true\n");
}

TEST_F(GnomeIconsTest, DesktopWithoutTheSettingChangesNothing) {
  stage::LinuxDesktopOptions options;
  options.icons = stage::IconSetting::MateGsettings;  // its schema is not in this desktop
  options.windows = false;
  stage::set_backend(stage::make_linux_desktop(options));
  EXPECT_EQ(stage::read_defaults_bool("com.apple.finder", "CreateDesktop"), std::nullopt);
  StageOptions o;
  o.hide_desktop_icons = true;
  ASSERT_TRUE(stage::apply(o));
  EXPECT_NE(read_file(config() / "recording-stage.json").find("\"previous\": null"), std::string::npos);
}

}  // namespace
