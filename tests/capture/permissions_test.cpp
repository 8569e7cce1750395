// Permission snapshots, the camera probe over a device folder, and what the
// capture layer answers when there is no X server at all.
#include "capture/permissions.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "capture/sources.hpp"
#include "capture/still.hpp"
#include "capture/windows.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using orvel_capture::PermissionSnapshot;
using orvel_capture::PermissionStatus;

constexpr PermissionStatus G = PermissionStatus::Granted;
constexpr PermissionStatus D = PermissionStatus::Denied;
constexpr PermissionStatus N = PermissionStatus::NotDetermined;

TEST(PermissionSnapshot, PacksOneByteEachScreenLowest) {
  EXPECT_EQ((PermissionSnapshot{G, G, G, G}).packed(), 0u);
  EXPECT_EQ((PermissionSnapshot{N, N, N, N}).packed(), 0x02020202u);
  EXPECT_EQ((PermissionSnapshot{D, G, N, G}).packed(), 0x00020001u);
  EXPECT_EQ(PermissionSnapshot::from_packed(0x00020001u), (PermissionSnapshot{D, G, N, G}));
  EXPECT_EQ(PermissionSnapshot::from_packed(0xFF000307u), (PermissionSnapshot{N, N, G, N}));
}

TEST(PermissionStatus, HasItsVariantNameAsText) {
  EXPECT_EQ(orvel_capture::permission_status_name(G), "Granted");
  EXPECT_EQ(orvel_capture::permission_status_name(D), "Denied");
  EXPECT_EQ(orvel_capture::permission_status_name(N), "NotDetermined");
}

class CameraProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("glimara-dev-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(CameraProbe, NoCaptureDeviceIsNotDetermined) {
  EXPECT_EQ(orvel_capture::permissions::probe_camera_in(dir_), N);
  EXPECT_EQ(orvel_capture::permissions::probe_camera_in(dir_ / "missing"), N);
  // Nodes that open but are no V4L2 capture device: a file and a character device.
  std::ofstream(dir_ / "video0") << "not a camera";
  fs::create_symlink("/dev/null", dir_ / "video1");
  std::ofstream(dir_ / "audio0") << "ignored";
  EXPECT_EQ(orvel_capture::permissions::probe_camera_in(dir_), N);
}

TEST_F(CameraProbe, ADeviceWeMayNotOpenIsDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root opens every file";
  std::ofstream(dir_ / "video0") << "locked";
  fs::permissions(dir_ / "video0", fs::perms::none);
  EXPECT_EQ(orvel_capture::permissions::probe_camera_in(dir_), D);
}

// Runs with no X server and no sound server reachable. The capture layer's
// X connection is opened lazily, and nothing in this binary opens it first.
class NoServers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("DISPLAY", ":59999", 1);
    setenv("PULSE_SERVER", "unix:/nonexistent/glimara-no-pulse", 1);
  }
};

TEST_F(NoServers, ProbesReportNothingGranted) {
  for (const PermissionSnapshot& s :
       {orvel_capture::permissions::probe_fast(), orvel_capture::permissions::probe()}) {
    EXPECT_EQ(s.screen_recording, N);
    EXPECT_EQ(s.microphone, N);
    EXPECT_EQ(s.input_monitoring, N);
  }
  // Requests and settings links have nothing to do and must not fail.
  for (uint8_t kind = 0; kind < 5; ++kind) {
    orvel_capture::permissions::request(static_cast<orvel_capture::PermissionKind>(kind));
  }
  orvel_capture::permissions::open_input_monitoring_settings();
  orvel_capture::open_accessibility_settings();
}

TEST_F(NoServers, ListsAndStillsAskForScreenRecording) {
  const std::string denied =
      "missing capture permission: Screen Recording (grant access in System Settings \u2192 Privacy & "
      "Security "
      "\u2192 Screen Recording, then try again) (grant access in System Settings)";
  EXPECT_EQ(orvel_capture::sources::list_displays().error().text(), denied);
  EXPECT_EQ(orvel_capture::sources::list_windows().error().text(), denied);
  EXPECT_EQ(orvel_capture::sources::list_applications().error().text(), denied);
  EXPECT_EQ(
      orvel_capture::macos::snapshot::capture_still(orvel_capture::LiveSource::Display{0}, {}).error().text(),
      denied);
  // The helpers report absence, never an error.
  EXPECT_TRUE(orvel_capture::window_list_snapshot().empty());
  EXPECT_EQ(orvel_capture::window_id_under_cursor(true), std::nullopt);
  EXPECT_EQ(orvel_capture::sources::cursor_event_point(), std::nullopt);
  orvel_capture::activate_app(1234);
}

// A sound server that takes every connection and never answers: each look
// at the microphone waits out its whole time-out. The UI thread takes a fast
// probe every two seconds, so the fast probe must not ask it each time.
TEST(FastProbe, ASilentSoundServerIsNotAskedOnEveryCall) {
  const test_support::TempDir dir_holder("silent-pulse", test_support::TempDir::For::Sockets);
  const fs::path& dir = dir_holder.path();
  const std::string path = (dir / "native").string();
  const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(server, 64), 0);
  setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);
  setenv("DISPLAY", ":59999", 1);

  std::atomic<int> accepted{0};
  std::atomic<bool> stop{false};
  std::thread acceptor([&] {
    std::vector<int> held;
    while (!stop) {
      pollfd p{server, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      held.push_back(c);
      ++accepted;
    }
    for (int c : held) ::close(c);
  });

  EXPECT_EQ(orvel_capture::permissions::probe_fast().microphone, N);  // the first look asks at once
  for (int i = 0; i < 50; ++i) EXPECT_EQ(orvel_capture::permissions::probe_fast().microphone, N);
  // Drain connections still waiting to be taken before counting.
  for (int quiet = 0; quiet < 4;) {
    pollfd p{server, POLLIN, 0};
    quiet = ::poll(&p, 1, 50) > 0 ? 0 : quiet + 1;
    if (quiet == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop = true;
  acceptor.join();
  ::close(server);
  // The first look, and at most one refresh in the background.
  EXPECT_GE(accepted.load(), 1);
  EXPECT_LE(accepted.load(), 2);
}

}  // namespace
