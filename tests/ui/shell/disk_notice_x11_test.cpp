// The real glimara binary on a private X server with its recordings folder
// on a small file system of the test's own: the capture bar that opens on a
// full disk carries the notice that a take would be refused, and once space
// is freed, the bar shown again (as the desktop's "open home" link does) has
// measured the disk again and dropped the notice.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "app/settings/settings.hpp"
#include "support/app_process.hpp"
#include "support/sandbox.hpp"
#include "support/small_disk.hpp"
#include "support/x_server.hpp"
#include "ui/windows/capture_control_bar/metrics.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Child;

namespace ccb = orvel_ui::windows::capture_control_bar;

// The compact bar's tray on its screenshot side.
constexpr int kTrayHeight = 64;

class DiskNotice : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::prepare_app_home(home());
    orvel_app::settings::Settings s;
    s.advanced.verbose_log = true;
    s.advanced.recordings_folder = home() / "Recordings";
    s.general.permissions_prompted = true;
    s.recording.bar_style = orvel_app::settings::RecordBarStyle::Compact;
    s.screenshot.takeover_prompted = true;
    ASSERT_TRUE(s.save());
  }
  void TearDown() override { app_.reset(); }

  fs::path home() const { return dir_.path(); }
  std::string log_text() const { return test_support::read_file(test_support::app_log_file(home())); }

  // The bar's height on the server, or 0 while it is not shown.
  int bar_height() {
    const auto bar = test_support::visible_window("Glimara Capture Bar", home() / "search.txt");
    if (!bar) return 0;
    const auto g = test_support::window_geometry(*bar, home() / "geometry.txt");
    return g ? (*g)[3] : 0;
  }

  test_support::PrivateXServer x_{"1280x800x24"};
  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                              "XDG_RUNTIME_DIR"};
  test_support::TempDir dir_{"disk-notice"};
  std::optional<Child> app_;
};

TEST_F(DiskNotice, ABarShownAgainAfterSpaceIsFreedDropsTheNotice) {
  test_support::SmallDisk disk(home() / "Recordings", "5m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << disk.why();
  const int with_notice = kTrayHeight + static_cast<int>(ccb::extra_rows_height({.disk = true}));

  app_.emplace(std::vector<std::string>{test_support::kGlimaraBinary.string()}, home() / "app.txt");
  ASSERT_TRUE(test_support::wait_until([&] { return bar_height() == with_notice; }))
      << "bar height " << bar_height() << "\n"
      << test_support::read_file(home() / "app.txt") << log_text();

  // Another program's files go: the disk now holds many takes.
  ASSERT_TRUE(disk.resize("64g"));
  auto [code, out] = test_support::run_tool({test_support::kGlimaraBinary.string(), "glimara://open-home"},
                                            home() / "second.txt");
  ASSERT_EQ(code, 0) << out;
  EXPECT_TRUE(test_support::wait_until([&] { return bar_height() == kTrayHeight; }))
      << "bar height " << bar_height() << "\n"
      << log_text();
}

}  // namespace
