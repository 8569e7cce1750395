// The real glimara binary with its recordings folder on a small file system
// of the test's own, far too small for ten minutes of recording: the bar
// warns that the disk is critically low, a take started by a link records
// all the same, and when something else fills the disk the take ends by
// itself, saved with the frames it wrote.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/settings.hpp"
#include "support/app_process.hpp"
#include "support/app_settings.hpp"
#include "support/running_app.hpp"
#include "support/sandbox.hpp"
#include "support/small_disk.hpp"
#include "support/x_server.hpp"
#include "ui/windows/capture_control_bar/metrics.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace ccb = orvel_ui::windows::capture_control_bar;

// The compact bar's tray on its screenshot side.
constexpr int kTrayHeight = 64;

class FullDiskTake : public test_support::DrivesTheApp<::testing::Test> {
 protected:
  FullDiskTake() : DrivesTheApp("full-disk-take") {}

  void SetUp() override {
    test_support::prepare_app_home(home());
    auto s = test_support::quiet_take_settings(home());
    s.recording.bar_style = orvel_app::settings::RecordBarStyle::Compact;
    ASSERT_TRUE(s.save());
    // 200 MB: a minute or two of a take, a critically low disk.
    disk_.emplace(home() / "Recordings", "200m");
    if (!disk_->mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << disk_->why();
    ASSERT_TRUE(app_.start_session(false));
    ASSERT_TRUE(app_.launch());
  }
  void TearDown() override {
    app_.stop();
    disk_.reset();
  }

  // The capture bar's height on the server, or 0 while it is not shown.
  int bar_height() {
    const auto bar = test_support::visible_window("Glimara Capture Bar", home() / "search.txt");
    if (!bar) return 0;
    const auto g = test_support::window_geometry(*bar, home() / "geometry.txt");
    return g ? (*g)[3] : 0;
  }

  test_support::PrivateXServer x_{"1280x800x24"};
  test_support::EnvGuard env_{
      "HOME", "XDG_CONFIG_HOME",         "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
      "PATH", "DBUS_SESSION_BUS_ADDRESS"};
  std::optional<test_support::SmallDisk> disk_;
};

TEST_F(FullDiskTake, ATakeOnALowDiskRecordsAndStopsWithItsFramesWhenTheDiskFills) {
  // The bar carries the disk notice before anything starts.
  const int with_notice = kTrayHeight + static_cast<int>(ccb::extra_rows_height({.disk = true}));
  ASSERT_TRUE(wait_serving([&] { return bar_height() == with_notice; }))
      << "bar height " << bar_height() << "\n"
      << log_text();

  open_url("glimara://record-fullscreen?display=1");
  ASSERT_TRUE(wait_serving([&] { return log_has("begin_recording: live ready"); }))
      << "the take was refused on a disk of 200 MB\n"
      << log_text();
  EXPECT_FALSE(log_has("not enough disk space")) << log_text();
  ASSERT_TRUE(wait_serving([&] { return test_support::count_in(log_text(), "heartbeat #") >= 1; }));
  // Some picture reaches the disk before it fills.
  fs::path bundle;
  ASSERT_TRUE(wait_serving([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home() / "Recordings", ec)) {
      std::error_code size_ec;
      if (e.is_directory() && fs::file_size(e.path() / "screen.mov", size_ec) > 200'000 && !size_ec) {
        bundle = e.path();
        return true;
      }
    }
    return false;
  })) << log_text();

  // Another program takes every free block.
  disk_->fill();
  ASSERT_TRUE(wait_serving([&] { return log_has("present_saved_recording_light"); }, 2min))
      << "the take did not end by itself on a full disk\n"
      << log_text();
  // Room for the player's own files, as a user who deletes something would.
  fs::remove(disk_->path() / "filler");

  auto [probe, frames] = test_support::run_tool(
      {"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
       "stream=nb_read_packets", "-of", "csv=p=0", (bundle / "screen.mov").string()},
      home() / "probe.txt");
  ASSERT_EQ(probe, 0) << frames;
  EXPECT_GT(std::stoi(frames), 0) << frames;
  EXPECT_TRUE(wait_serving([&] { return bar_height() > 0; }, 30s)) << "the capture bar came back";
}

}  // namespace
