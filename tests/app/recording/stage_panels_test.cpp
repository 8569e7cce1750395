// "Hide taskbar" and "Hide top panel" of the desktop clean-up, through each
// desktop's own configuration tool: Xfce's xfconf-query against its real
// settings daemon on a private session bus, and gsettings for MATE and
// Cinnamon against schemas that declare the keys those desktops' panels
// read (their schema packages come with the whole panel), in a private key
// file. Each test has a desktop of its own (support/private_desktop.hpp).
// The stage saves the flags in its state file, hides the panels, and puts
// each one back; a later run (after a crash) shows them again.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/diag.hpp"
#include "app/recording/desktop_backend.hpp"
#include "app/recording/recording_stage.hpp"
#include "app/settings_home.hpp"
#include "support/app_process.hpp"
#include "support/private_desktop.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
namespace stage = orvel_app::recording_stage;
using orvel_app::settings::StageOptions;
using settings_test::read_file;
using settings_test::write_file;

StageOptions panels_only() {
  StageOptions o;
  o.hide_dock = true;
  o.hide_menu_bar = true;
  return o;
}

std::string trimmed(std::optional<std::string> text) {
  if (!text) return "?";
  while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
  return *text;
}

TEST(LinuxDesktop, PanelSettingFollowsTheCurrentDesktop) {
  struct Case {
    const char* desktop;
    stage::PanelSetting want;
  };
  for (const Case& c :
       {Case{"XFCE", stage::PanelSetting::XfceXfconf}, Case{"ubuntu:xfce", stage::PanelSetting::XfceXfconf},
        Case{"MATE", stage::PanelSetting::MateGsettings},
        Case{"X-Cinnamon", stage::PanelSetting::CinnamonGsettings}, Case{"GNOME", stage::PanelSetting::None},
        Case{"KDE", stage::PanelSetting::None}, Case{"", stage::PanelSetting::None},
        Case{"Unknown:MATE", stage::PanelSetting::MateGsettings}}) {
    EXPECT_EQ(stage::panel_setting_for_desktop(c.desktop), c.want) << c.desktop;
  }
  test_support::EnvGuard env{"XDG_CURRENT_DESKTOP"};
  test_support::set_env("XDG_CURRENT_DESKTOP", "GNOME");
  EXPECT_FALSE(stage::desktop_can_hide_panels());
  test_support::set_env("XDG_CURRENT_DESKTOP", "XFCE");
  EXPECT_TRUE(stage::desktop_can_hide_panels());
}

// ---------------------------------------------------------------------------
// Xfce

class XfcePanelsTest : public settings_test::SettingsHome {
 protected:
  void SetUp() override {
    SettingsHome::SetUp();
    if (!test_support::have_programs({"xfconf-query", "dbus-daemon"}) ||
        !test_support::have_service("org.xfce.Xfconf"))
      GTEST_SKIP() << "xfconf-query, its settings daemon or dbus-daemon is not installed";
    // The real settings daemon, started on demand by a bus of the test's own;
    // it keeps the channel in the private configuration folder and finds no
    // defaults of the machine's (an installed Xfce's panels) to start from.
    desktop_.emplace(home().parent_path());
    ASSERT_TRUE(desktop_->start_bus({"org.xfce.Xfconf"})) << desktop_->error();
    // Three panels as a user may have them: the top one, a bottom one that
    // hides when windows touch it, and a vertical one on the left edge.
    ASSERT_TRUE(xfconf({"-p", "/panels", "-n", "-a", "-t", "int", "-s", "1", "-t", "int", "-s", "2", "-t",
                        "int", "-s", "3"}));
    ASSERT_TRUE(xfconf({"-p", "/panels/panel-1/position", "-n", "-t", "string", "-s", "p=6;x=0;y=0"}));
    ASSERT_TRUE(xfconf({"-p", "/panels/panel-2/position", "-n", "-t", "string", "-s", "p=10;x=0;y=0"}));
    ASSERT_TRUE(xfconf({"-p", "/panels/panel-2/autohide-behavior", "-n", "-t", "uint", "-s", "1"}));
    ASSERT_TRUE(xfconf({"-p", "/panels/panel-3/position", "-n", "-t", "string", "-s", "p=6;x=0;y=200"}));
    ASSERT_TRUE(xfconf({"-p", "/panels/panel-3/mode", "-n", "-t", "uint", "-s", "1"}));
    use_fresh_backend();
  }
  void TearDown() override {
    stage::restore();
    stage::set_backend(nullptr);
    desktop_.reset();
    SettingsHome::TearDown();
  }

  // A backend as a new run of the program has it: nothing remembered.
  void use_fresh_backend() {
    stage::LinuxDesktopOptions options;
    options.icons = stage::IconSetting::None;
    options.panels = stage::PanelSetting::XfceXfconf;
    options.windows = false;
    stage::set_backend(stage::make_linux_desktop(options));
  }
  static std::optional<std::string> xfconf(std::vector<std::string> args) {
    args.insert(args.begin(), {"xfconf-query", "-c", "xfce4-panel"});
    return stage::run_program(args);
  }
  // Each panel's autohide-behavior ("-" when it has none).
  static std::string behaviours() {
    std::string out;
    for (const char* n : {"1", "2", "3"}) {
      auto v = xfconf({"-p", std::string("/panels/panel-") + n + "/autohide-behavior"});
      out += (out.empty() ? "" : " ") + (v ? trimmed(v) : std::string("-"));
    }
    return out;
  }

  std::optional<test_support::PrivateDesktop> desktop_;
};

TEST_F(XfcePanelsTest, PanelsHideForTheTakeAndEachGetsItsOwnBehaviourBack) {
  ASSERT_EQ(behaviours(), "- 1 -");
  ASSERT_TRUE(stage::apply(panels_only()));
  EXPECT_EQ(behaviours(), "2 2 2") << "every panel hides itself during the take";
  const std::string saved = read_file(config() / "recording-stage.json");
  EXPECT_NE(saved.find("\"previous_autohide\": false"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"menu_bar\": {\n    \"previous\": false\n  }"), std::string::npos) << saved;

  stage::restore();
  EXPECT_EQ(behaviours(), "0 1 0") << "the bottom panel hides when windows touch it, as before";
  EXPECT_FALSE(fs::exists(config() / "recording-stage.json"));
}

TEST_F(XfcePanelsTest, OnlyTheChosenEdgeHides) {
  StageOptions top;
  top.hide_menu_bar = true;
  ASSERT_TRUE(stage::apply(top));
  EXPECT_EQ(behaviours(), "2 1 -");
  stage::restore();
  EXPECT_EQ(behaviours(), "0 1 -");

  StageOptions taskbar;
  taskbar.hide_dock = true;
  ASSERT_TRUE(stage::apply(taskbar));
  EXPECT_EQ(behaviours(), "0 2 2");
  stage::restore();
  EXPECT_EQ(behaviours(), "0 1 0");
}

TEST_F(XfcePanelsTest, ANextRunAfterACrashPutsEachPanelBackAsItWas) {
  ASSERT_TRUE(xfconf({"-p", "/panels/panel-1/autohide-behavior", "-n", "-t", "uint", "-s", "2"}));
  ASSERT_TRUE(stage::apply(panels_only()));
  EXPECT_EQ(behaviours(), "2 2 2");
  // The program dies with the stage applied; the next one starts with only
  // the state file, which keeps each panel's own value under a key of its own.
  const std::string saved = read_file(config() / "recording-stage.json");
  auto snap = stage::parse_stage_snapshot(saved);
  ASSERT_TRUE(snap) << saved;
  EXPECT_EQ(snap->panels.size(), 3u) << saved;
  // The flags stay as they were for a reader that knows nothing of the panels' values.
  ASSERT_TRUE(snap->dock && snap->menu_bar);
  EXPECT_EQ(snap->dock->previous_autohide, std::optional<bool>(false));
  EXPECT_EQ(snap->menu_bar->previous, std::optional<bool>(true));
  use_fresh_backend();
  stage::restore();
  EXPECT_EQ(behaviours(), "2 1 0") << "the top panel hid before the take and still does; the bottom one "
                                      "hides \"Intelligently\" again; the left one shows";
  EXPECT_FALSE(fs::exists(config() / "recording-stage.json"));
}

// ---------------------------------------------------------------------------
// MATE and Cinnamon

constexpr const char* kSchemas = R"(<?xml version="1.0" encoding="UTF-8"?>
<schemalist>
  <schema id="org.mate.panel" path="/org/mate/panel/general/">
    <key name="toplevel-id-list" type="as"><default>[]</default></key>
  </schema>
  <schema id="org.mate.panel.toplevel">
    <key name="orientation" type="s"><default>'top'</default></key>
    <key name="auto-hide" type="b"><default>false</default></key>
  </schema>
  <schema id="org.cinnamon" path="/org/cinnamon/">
    <key name="panels-enabled" type="as"><default>['1:0:bottom']</default></key>
    <key name="panels-autohide" type="as"><default>['1:false']</default></key>
  </schema>
</schemalist>
)";

class GsettingsPanelsTest : public settings_test::SettingsHome {
 protected:
  void SetUp() override {
    SettingsHome::SetUp();
    if (!test_support::have_programs({"gsettings", "glib-compile-schemas"}))
      GTEST_SKIP() << "gsettings or glib-compile-schemas is not installed";
    desktop_.emplace(home().parent_path());
    ASSERT_TRUE(desktop_->add_schemas("panels", kSchemas)) << desktop_->error();
  }
  void TearDown() override {
    stage::restore();
    stage::set_backend(nullptr);
    desktop_.reset();
    SettingsHome::TearDown();
  }
  void use_backend(stage::PanelSetting panels) {
    stage::LinuxDesktopOptions options;
    options.icons = stage::IconSetting::None;
    options.panels = panels;
    options.windows = false;
    stage::set_backend(stage::make_linux_desktop(options));
  }
  static std::string get(const std::string& schema, const std::string& key) {
    return trimmed(stage::run_program({"gsettings", "get", schema, key}));
  }
  static void set(const std::string& schema, const std::string& key, const std::string& value) {
    ASSERT_TRUE(stage::run_program({"gsettings", "set", schema, key, value})) << schema << " " << key;
  }

  std::optional<test_support::PrivateDesktop> desktop_;
};

std::string mate(const std::string& id) {
  return "org.mate.panel.toplevel:/org/mate/panel/toplevels/" + id + "/";
}

TEST_F(GsettingsPanelsTest, MatePanelsHideByTheirEdge) {
  set("org.mate.panel", "toplevel-id-list", "['top', 'bottom', 'side']");
  set(mate("top"), "orientation", "'top'");
  set(mate("bottom"), "orientation", "'bottom'");
  set(mate("side"), "orientation", "'left'");
  set(mate("side"), "auto-hide", "true");
  use_backend(stage::PanelSetting::MateGsettings);
  auto hiding = [&] {
    return get(mate("top"), "auto-hide") + " " + get(mate("bottom"), "auto-hide") + " " +
           get(mate("side"), "auto-hide");
  };

  StageOptions taskbar;
  taskbar.hide_dock = true;
  ASSERT_TRUE(stage::apply(taskbar));
  EXPECT_EQ(hiding(), "false true true");
  stage::restore();
  EXPECT_EQ(hiding(), "false false true");

  ASSERT_TRUE(stage::apply(panels_only()));
  EXPECT_EQ(hiding(), "true true true");
  stage::restore();
  EXPECT_EQ(hiding(), "false false true");
}

TEST_F(GsettingsPanelsTest, CinnamonPanelsHideInTheirOneList) {
  set("org.cinnamon", "panels-enabled", "['1:0:bottom', '2:0:top', '3:1:bottom']");
  set("org.cinnamon", "panels-autohide", "['1:false', '2:intel']");
  use_backend(stage::PanelSetting::CinnamonGsettings);

  ASSERT_TRUE(stage::apply(panels_only()));
  EXPECT_EQ(get("org.cinnamon", "panels-autohide"), "['1:true', '2:true', '3:true']");
  stage::restore();
  EXPECT_EQ(get("org.cinnamon", "panels-autohide"), "['1:false', '2:intel', '3:false']");
}

TEST_F(GsettingsPanelsTest, ADesktopWithoutPanelsKeepsTheFlagsUndetermined) {
  use_backend(stage::PanelSetting::CinnamonGsettings);
  set("org.cinnamon", "panels-enabled", "['1:0:bottom']");
  StageOptions top;
  top.hide_menu_bar = true;
  ASSERT_TRUE(stage::apply(top));
  const std::string saved = read_file(config() / "recording-stage.json");
  EXPECT_NE(saved.find("\"menu_bar\": {\n    \"previous\": null\n  }"), std::string::npos) << saved;
  EXPECT_EQ(get("org.cinnamon", "panels-autohide"), "['1:false']") << "the bottom panel is not touched";
}

// The stage's own lines, as the application's log would have them.
std::mutex g_lines_mutex;
std::vector<std::string> g_lines;
void keep_line(std::string_view line) {
  std::lock_guard lock(g_lines_mutex);
  g_lines.emplace_back(line);
}
bool said(std::string_view piece) {
  std::lock_guard lock(g_lines_mutex);
  for (const std::string& l : g_lines)
    if (l.find(piece) != std::string::npos) return true;
  return false;
}

// On a desktop whose panels cannot be set to hide (plain openbox), the
// stage asks what the desktop can do, as Settings and the capture bar's menu
// do: the panel switches a settings file still holds on are neither applied
// nor kept in the state file, and the stage says why; the clean-ups the
// desktop can do still happen.
class NoPanelsStageTest : public settings_test::SettingsHome {
 protected:
  void SetUp() override {
    SettingsHome::SetUp();
    orvel_app::diag::set_sink(keep_line);
    {
      std::lock_guard lock(g_lines_mutex);
      g_lines.clear();
    }
    test_support::set_env("XDG_CURRENT_DESKTOP", "openbox");
    // The backend a run of the program has on this desktop: read from it.
    stage::set_backend(nullptr);
  }
  void TearDown() override {
    stage::restore();
    stage::set_backend(nullptr);
    SettingsHome::TearDown();
  }
  test_support::EnvGuard desktop_{"XDG_CURRENT_DESKTOP"};
};

TEST_F(NoPanelsStageTest, PanelSwitchesAreNeitherAppliedNorStoredAndTheStageSaysWhy) {
  ASSERT_FALSE(stage::desktop_abilities().panels) << "the one answer Settings and the bar's menu show";
  const fs::path file = config() / "recording-stage.json";
  EXPECT_FALSE(stage::apply(panels_only())) << "nothing this desktop can do was asked";
  EXPECT_FALSE(stage::is_applied());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(said("hiding the taskbar and the top panel is left off"));

  // With a clean-up the desktop can do beside them: that one is applied, and
  // the state file records no panel group to put back.
  StageOptions both = panels_only();
  both.hide_desktop_icons = true;
  ASSERT_TRUE(stage::apply(both));
  const std::string saved = read_file(file);
  EXPECT_NE(saved.find("\"dock\": null"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"menu_bar\": null"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("\"panels\""), std::string::npos) << saved;
  stage::restore();
  EXPECT_FALSE(fs::exists(file));
}

// The same on Xfce, whose panels can hide: the switches are honoured.
TEST_F(NoPanelsStageTest, ADesktopWithPanelsToHideHasTheAbility) {
  test_support::set_env("XDG_CURRENT_DESKTOP", "XFCE");
  EXPECT_TRUE(stage::desktop_abilities().panels);
  test_support::set_env("XDG_CURRENT_DESKTOP", "openbox");
  EXPECT_FALSE(stage::desktop_abilities().panels);
}

}  // namespace
