// The real glimara binary on a private X server: each way the desktop offers
// into a recording — the application entry's "Show Record Bar" action, the
// tray menu's entry, and the recording chord pressed in a Glimara window —
// opens the bar on its recording side, and a take starts from that bar with
// a click on its Display chip and Return in the display picker.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/settings/settings.hpp"
#include "support/app_process.hpp"
#include "support/app_settings.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Child;

constexpr int kW = 1600, kH = 1200;

class RecordRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::prepare_app_home(home());
    auto s = test_support::quiet_take_settings(home());
    // The compact bar: chips of fixed widths, whatever the font.
    s.recording.bar_style = orvel_app::settings::RecordBarStyle::Compact;
    ASSERT_TRUE(s.save());
  }

  void launch(bool with_tray) {
    if (with_tray) {
      tray_.emplace(std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                             "request", "--height", "32", "--transparent", "false",
                                             "--SetDockType", "false", "--SetPartialStrut", "false"},
                    home() / "tray.txt");
    }
    app_.emplace(std::vector<std::string>{test_support::kGlimaraBinary.string()}, home() / "app.txt");
    ASSERT_TRUE(test_support::wait_until([&] { return log_has("---- app launched ----"); }))
        << test_support::read_file(home() / "app.txt");
    // The launch opens the bar on its screenshot side.
    ASSERT_TRUE(test_support::wait_until([&] {
      return (bar_ = visible_window("Glimara Capture Bar")).has_value();
    })) << log_text();
    const auto g = geometry(*bar_);
    ASSERT_TRUE(g);
    screenshot_width_ = (*g)[2];
  }

  void TearDown() override {
    app_.reset();
    tray_.reset();
  }

  fs::path home() const { return dir_.path(); }
  std::string log_text() const { return test_support::read_file(test_support::app_log_file(home())); }
  bool log_has(const std::string& line) const { return log_text().find(line) != std::string::npos; }

  int run(const std::vector<std::string>& args) {
    return test_support::run_tool(args, home() / "tool.txt").first;
  }

  std::optional<std::string> visible_window(const std::string& title) {
    return test_support::visible_window(title, home() / "search.txt");
  }

  std::optional<std::array<int, 4>> geometry(const std::string& window) {
    return test_support::window_geometry(window, home() / "geometry.txt");
  }

  // The capture bar on screen in its recording form: a tray of its own
  // width, wider than the screenshot form's.
  bool bar_on_recording_side() {
    auto bar = visible_window("Glimara Capture Bar");
    if (!bar) return false;
    const auto g = geometry(*bar);
    if (!g || (*g)[2] == screenshot_width_) return false;
    bar_ = bar;
    return true;
  }

  // From the bar on its recording side: Display chip, then Return in the
  // picker; the take runs and writes its bundle.
  void take_runs_from_the_bar() {
    const auto g = geometry(*bar_);
    ASSERT_TRUE(g);
    // Compact tray: 10 margin, close 32, mode switch 32, a divider, 8 apart;
    // the Display chip is the first source.
    const int x = (*g)[0] + 10 + 32 + 8 + 32 + 8 + 1 + 8 + 14;
    const int y = (*g)[1] + 24;
    ASSERT_EQ(run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
    // The picker covers the display; Return there starts the take.
    std::optional<std::string> picker;
    ASSERT_TRUE(test_support::wait_until(
        [&] {
          const auto ids = test_support::search_windows({"--onlyvisible", "--name", "^Orvel Overlay "},
                                                        home() / "picker.txt");
          if (ids.empty()) return false;
          picker = ids.front();
          return true;
        },
        30s))
        << "no display picker after a click at " << x << "," << y << "\n"
        << log_text();
    bool started = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!started && std::chrono::steady_clock::now() < deadline) {
      run({"xdotool", "windowfocus", *picker});
      run({"xdotool", "mousemove", std::to_string(kW / 2), std::to_string(kH / 3), "key", "Return"});
      started = test_support::wait_until([&] { return log_has("begin_recording: live ready"); }, 3s);
    }
    ASSERT_TRUE(started) << log_text();
    EXPECT_TRUE(test_support::wait_until([&] { return visible_window("Orvel Record Bar").has_value(); }));
    EXPECT_TRUE(test_support::wait_until([&] {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(home() / "Recordings", ec))
        if (e.is_directory()) return true;
      return false;
    })) << "no bundle in the recordings folder";
  }

  test_support::PrivateXServer x_{std::to_string(kW) + "x" + std::to_string(kH) + "x24"};
  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                              "XDG_RUNTIME_DIR"};
  test_support::TempDir dir_{"record-routes"};
  std::optional<Child> tray_;
  std::optional<Child> app_;
  std::optional<std::string> bar_;
  int screenshot_width_ = 0;
};

// The application entry the desktop lists carries the action; the desktop
// runs its command line as it stands.
TEST_F(RecordRoutes, TheDesktopEntrysActionOpensTheRecordBar) {
  ASSERT_NO_FATAL_FAILURE(launch(false));
  const fs::path entry = home() / "data" / "applications" / "glimara.desktop";
  ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(entry); }));
  const std::string text = test_support::read_file(entry);
  const size_t group = text.find("[Desktop Action show-record-bar]");
  ASSERT_NE(group, std::string::npos) << text;
  const size_t exec_at = text.find("\nExec=", group);
  ASSERT_NE(exec_at, std::string::npos) << text;
  const std::string exec = text.substr(exec_at + 6, text.find('\n', exec_at + 6) - exec_at - 6);
  ASSERT_EQ(run({"sh", "-c", exec}), 0) << exec;
  ASSERT_TRUE(test_support::wait_until([&] { return bar_on_recording_side(); })) << exec << "\n"
                                                                                 << log_text();
  take_runs_from_the_bar();
}

TEST_F(RecordRoutes, TheTrayMenusShowRecordBarOpensTheRecordBar) {
  ASSERT_NO_FATAL_FAILURE(launch(true));
  // The icon docks at the tray's right end; its menu counts from the bottom:
  // Quit, Check for Updates…, About, Permissions, Settings…, Show Record Bar.
  bool opened = false;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (!opened && std::chrono::steady_clock::now() < deadline) {
    run({"xdotool", "mousemove", std::to_string(kW - 16), "16", "click", "3"});
    std::this_thread::sleep_for(500ms);
    run({"xdotool", "key", "--delay", "80", "Up", "Up", "Up", "Up", "Up", "Up", "Return"});
    opened = test_support::wait_until([&] { return bar_on_recording_side(); }, 5s);
    if (!opened) run({"xdotool", "key", "Escape"});
  }
  ASSERT_TRUE(opened) << log_text();
  take_runs_from_the_bar();
}

// Ctrl+R with Settings focused: the chord belongs to every window of the
// application.
TEST_F(RecordRoutes, TheRecordingChordInAGlimaraWindowOpensTheRecordBar) {
  ASSERT_NO_FATAL_FAILURE(launch(false));
  ASSERT_EQ(run({test_support::kGlimaraBinary.string(), "glimara://open-settings"}), 0);
  std::optional<std::string> settings;
  ASSERT_TRUE(test_support::wait_until([&] { return (settings = visible_window("Settings")).has_value(); }))
      << log_text();
  bool opened = false;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!opened && std::chrono::steady_clock::now() < deadline) {
    run({"xdotool", "windowfocus", "--sync", *settings});
    run({"xdotool", "key", "ctrl+r"});
    opened = test_support::wait_until([&] { return bar_on_recording_side(); }, 3s);
  }
  ASSERT_TRUE(opened) << log_text();
  // Settings is left where it was, the bar is not under it.
  const auto s = geometry(*settings);
  const auto b = geometry(*bar_);
  ASSERT_TRUE(s && b);
  ASSERT_LE((*s)[1] + (*s)[3], (*b)[1]) << "the settings window covers the bar";
  take_runs_from_the_bar();
}

}  // namespace
