// The ways back to a closed bar, on the real glimara: a double click on its
// tray icon, a second start of the program, and the tray menu's Screenshot
// History. The desktop is Xvfb with openbox and an XEmbed tray (trayer); the
// user's clicks and keys are XTest events from xdotool.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "support/app_process.hpp"
#include "support/openbox.hpp"
#include "support/private_desktop.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::Child;
using test_support::wait_until;

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

class ShellTrayReveal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(test_support::kGlimaraBinary)) << test_support::kGlimaraBinary;
    test_support::prepare_app_home(dir_.path() / "home");
    // A session bus of its own with no status-notifier host on it: the icon
    // goes to the XEmbed tray.
    // Nor can it start one: the bus starts none of the machine's services.
    bus_.emplace(bus_dir_.path());
    ASSERT_FALSE(bus_->address().empty()) << bus_->error();
    test_support::set_env("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    tray_.emplace(std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                           "request", "--height", "32", "--transparent", "false",
                                           "--SetDockType", "false", "--SetPartialStrut", "false"},
                  dir_.path() / "trayer.txt");
  }

  std::string tool(const std::vector<std::string>& args) {
    return test_support::run_tool(args, dir_.path() / "tool.txt").second;
  }
  // The first visible window whose name holds `name`.
  std::optional<Box> visible(const std::string& name) {
    const auto ids =
        test_support::search_windows({"--onlyvisible", "--name", name}, dir_.path() / "search.txt");
    if (ids.empty()) return std::nullopt;
    const auto g = test_support::window_geometry(ids.front(), dir_.path() / "geometry.txt");
    if (!g) return std::nullopt;
    return Box{(*g)[0], (*g)[1], (*g)[2], (*g)[3]};
  }
  // How many of the application's windows are on screen.
  size_t own_windows() {
    return test_support::search_windows({"--onlyvisible", "--class", "glimara"}, dir_.path() / "search.txt")
        .size();
  }
  bool bar_shown() { return visible("Glimara Capture Bar").has_value(); }
  void click(int x, int y, int button = 1, int repeat = 1) {
    tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "--repeat",
          std::to_string(repeat), "--delay", "60", std::to_string(button)});
  }
  // The bar's own close button, at its left end.
  void close_bar() {
    const std::optional<Box> bar = visible("Glimara Capture Bar");
    ASSERT_TRUE(bar);
    click(bar->x + 44, bar->y + bar->height / 2);
    ASSERT_TRUE(wait_until([&] { return !bar_shown(); })) << "the bar did not close";
  }
  std::string log() { return test_support::read_file(test_support::app_log_file(dir_.path() / "home")); }

  test_support::EnvGuard env_{"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                              "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                              "DISPLAY"};
  test_support::TempDir dir_{"shell-tray-reveal"};
  test_support::TempDir bus_dir_{"shell-tray-bus", test_support::TempDir::For::Sockets};
  test_support::PrivateXServer x_;
  test_support::Openbox wm_;
  std::optional<test_support::PrivateBus> bus_;
  std::optional<Child> tray_;
};

TEST_F(ShellTrayReveal, TheTrayAndASecondStartBringTheClosedBarBackAndTheMenuOpensTheHistory) {
  Child app({test_support::kGlimaraBinary.string()}, dir_.path() / "app.txt");
  ASSERT_TRUE(wait_until([&] { return bar_shown(); })) << log();
  // The icon has docked once the tray has grown around it.
  std::optional<Box> tray;
  ASSERT_TRUE(wait_until([&] {
    tray = visible("panel");
    return tray && tray->width >= 16;
  })) << "the icon never docked";
  const int icon_x = tray->x + tray->width / 2;
  const int icon_y = tray->y + tray->height / 2;

  // A double click on the icon brings the closed bar back.
  close_bar();
  click(icon_x, icon_y, 1, 2);
  EXPECT_TRUE(wait_until([&] { return bar_shown(); })) << log();

  // So does starting the program again, which ends at once.
  close_bar();
  Child second({test_support::kGlimaraBinary.string()}, dir_.path() / "second.txt");
  const auto status = second.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_TRUE(wait_until([&] { return bar_shown(); })) << log();
  EXPECT_EQ(test_support::count_in(log(), "---- app launched ----"), 1u);

  // The menu's Screenshot History opens the history. Where no panel shows the
  // application's menus, Show Record Bar, Settings…, Permissions, About and
  // Check for Updates… sit between it and Quit.
  const size_t before = own_windows();
  click(icon_x, icon_y, 3);
  ASSERT_TRUE(wait_until([&] { return own_windows() > before; })) << "no menu";
  tool({"xdotool", "key", "--delay", "80", "Up", "Up", "Up", "Up", "Up", "Up", "Up", "Return"});
  EXPECT_TRUE(wait_until([&] { return visible("Screenshot History").has_value(); })) << log();
}

}  // namespace
