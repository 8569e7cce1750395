// The real glimara binary on a private X server with a window manager: the
// recent-shots panel that the capture bar's clock chip opens goes away on
// each of the ways a user puts it away, and comes back with the next click.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/settings.hpp"
#include "support/app_process.hpp"
#include "support/app_settings.hpp"
#include "support/openbox.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::Child;

class BarPanelApp : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::prepare_app_home(home());
    auto s = test_support::quiet_app_settings();
    s.screenshot.auto_save_to_file = false;
    s.screenshot.overlay_enabled = false;
    ASSERT_TRUE(s.save());
    app_.emplace(std::vector<std::string>{test_support::kGlimaraBinary.string()}, home() / "app.txt");
    ASSERT_TRUE(test_support::wait_until([&] {
      return log_text().find("---- app launched ----") != std::string::npos;
    })) << test_support::read_file(home() / "app.txt");
    // The launch opens the bar on its screenshot side; its clock chip is the
    // last of its round chips, 28 points in from its right end.
    std::optional<std::string> bar;
    ASSERT_TRUE(test_support::wait_until([&] { return (bar = window("^Glimara Capture Bar$")).has_value(); }))
        << log_text();
    ASSERT_TRUE(test_support::wait_until([&] {
      const auto g = test_support::window_geometry(*bar, home() / "geometry.txt");
      if (!g) return false;
      clock_ = {(*g)[0] + (*g)[2] - 28 - 16, (*g)[1] + (*g)[3] / 2};
      return true;
    }));
  }
  void TearDown() override { app_.reset(); }

  fs::path home() const { return dir_.path(); }
  std::string log_text() const { return test_support::read_file(test_support::app_log_file(home())); }
  std::optional<std::string> window(const std::string& title) const {
    return test_support::visible_window(title, home() / "search.txt");
  }
  bool panel_open() const { return window("^Orvel Bar Dropdown$").has_value(); }
  void xdotool(const std::vector<std::string>& args) const {
    std::vector<std::string> all{"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    ASSERT_EQ(test_support::run_tool(all, home() / "tool.txt").first, 0);
  }
  void click_at(int x, int y) const {
    xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  }
  void click_clock() const { click_at(clock_[0], clock_[1]); }
  void open_url(const std::string& url) const {
    auto [code, out] =
        test_support::run_tool({test_support::kGlimaraBinary.string(), url}, home() / "second.txt");
    ASSERT_EQ(code, 0) << out;
  }

  test_support::PrivateXServer x_{"1280x800x24"};
  test_support::Openbox wm_;
  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                              "XDG_RUNTIME_DIR"};
  test_support::TempDir dir_{"bar-panel-app"};
  std::optional<Child> app_;
  std::array<int, 2> clock_{};
};

// Each way of putting the panel away, one after the other on one bar; after
// each, the next click on the clock opens the panel again.
TEST_F(BarPanelApp, TheRecentShotsPanelClosesEachWayAndOpensAgain) {
  struct Way {
    const char* name;
    std::function<void()> put_away;
    bool captures = false;
  };
  const Way ways[] = {
      {"a second click on the clock", [&] { click_clock(); }},
      {"Escape",
       [&] {
         xdotool({"key", "Escape"});
       }},
      {"a click on the desktop", [&] { click_at(200, 200); }},
      {"a capture from a link", [&] { open_url("glimara://capture-fullscreen?action=copy"); }, true},
      {"a capture from the bar's Display chip",
       [&] {
         // Close 32, mode switch 32, a divider, each 8 apart from 28 in; the
         // Display chip is the first source.
         const auto bar = window("^Glimara Capture Bar$");
         ASSERT_TRUE(bar);
         const auto g = test_support::window_geometry(*bar, home() / "geometry.txt");
         ASSERT_TRUE(g);
         click_at((*g)[0] + 28 + 32 + 8 + 32 + 8 + 1 + 8 + 14, clock_[1]);
       },
       true},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    click_clock();
    ASSERT_TRUE(test_support::wait_until([&] { return panel_open(); })) << log_text();
    const size_t captures = test_support::count_in(log_text(), "after capture:");
    way.put_away();
    EXPECT_TRUE(test_support::wait_until([&] { return !panel_open(); })) << log_text();
    if (way.captures) {
      // The bar leaves the screen for the moment of the grab: a click then
      // would fall on the desktop. The shot's dispatch comes after the grab.
      ASSERT_TRUE(test_support::wait_until([&] {
        return test_support::count_in(log_text(), "after capture:") > captures;
      })) << log_text();
    }
    ASSERT_TRUE(test_support::wait_until([&] { return window("^Glimara Capture Bar$").has_value(); }))
        << log_text();
  }
  // And the clock still opens it.
  click_clock();
  EXPECT_TRUE(test_support::wait_until([&] { return panel_open(); })) << log_text();
}

// The panel by keys alone: it opens with the keyboard, the arrows light its
// rows in turn (past the last they come round to the first) and Return runs
// the lit one as a click does: here the History row, whose window opens as
// the panel goes.
TEST_F(BarPanelApp, TheRecentShotsPanelAnswersTheArrowsAndReturn) {
  click_clock();
  ASSERT_TRUE(test_support::wait_until([&] { return panel_open(); })) << log_text();
  const auto panel = window("^Orvel Bar Dropdown$");
  ASSERT_TRUE(panel);
  ASSERT_TRUE(test_support::wait_until([&] {
    auto [code, out] = test_support::run_tool({"xdotool", "getactivewindow"}, home() / "active.txt");
    return code == 0 && out.find(*panel) != std::string::npos;
  })) << "the panel has the keyboard";
  // No shots yet: the History row is the only one that runs something.
  xdotool({"key", "Down", "Down", "Up"});
  xdotool({"key", "Return"});
  EXPECT_TRUE(test_support::wait_until([&] { return window("^Screenshot History$").has_value(); }))
      << log_text();
  EXPECT_TRUE(test_support::wait_until([&] { return !panel_open(); })) << log_text();
}

}  // namespace
