// The background screen-permission probe: none while the fast probe grants
// screen recording, one at a time otherwise, and its verdict changes only the
// screen-recording entry.
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtTest/QTest>

#include "support/gallery.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"
#include "ui/shell/app_state.hpp"

namespace {

using orvel_capture::PermissionStatus;

class ShellPermissionProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    // No X server to read, before anything in this process opens one: the
    // fast probe cannot grant screen recording.
    test_support::set_env("DISPLAY", std::string(":9999"));
    test_support::gallery::app();
    test_support::set_env("HOME", home_.path().string());
    test_support::set_env("XDG_CONFIG_HOME", (home_.path() / ".config").string());
    orvel_app::settings::Settings s;
    s.advanced.recordings_folder = home_.path();
    state_ = std::make_unique<orvel_ui::AppState>(s, nullptr);
    orvel_ui::state::set_app_state(state_.get());
    QObject::connect(state_.get(), &orvel_ui::AppState::changed, [this] { ++notified_; });
  }
  void TearDown() override { orvel_ui::state::set_app_state(nullptr); }
  bool wait_probe_done() {
    QElapsedTimer t;
    t.start();
    while (state_->full_probe_in_flight && t.elapsed() < 30'000) QTest::qWait(10);
    return !state_->full_probe_in_flight;
  }

  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "DISPLAY"};
  test_support::TempDir home_{"shell2-probe"};
  std::unique_ptr<orvel_ui::AppState> state_;
  int notified_ = 0;
};

TEST_F(ShellPermissionProbe, NoDisplayProbesInTheBackgroundOnceAtATime) {
  ASSERT_TRUE(wait_probe_done());
  state_->permissions.screen_recording = PermissionStatus::Granted;  // a stale value
  state_->permissions.microphone = PermissionStatus::NotDetermined;
  notified_ = 0;
  state_->refresh_permissions();
  EXPECT_NE(state_->permissions.screen_recording, PermissionStatus::Granted);
  EXPECT_GE(notified_, 1);
  EXPECT_TRUE(state_->full_probe_in_flight);
  // A refresh while the probe runs starts no second one (the flag stays up).
  state_->refresh_permissions();
  EXPECT_TRUE(state_->full_probe_in_flight);
  ASSERT_TRUE(wait_probe_done());
  EXPECT_NE(state_->permissions.screen_recording, PermissionStatus::Granted);

  // The probe's verdict replaces the screen entry only.
  const auto before = state_->permissions;
  state_->refresh_permissions();
  state_->permissions.camera = PermissionStatus::NotDetermined;
  ASSERT_TRUE(wait_probe_done());
  EXPECT_EQ(state_->permissions.camera, PermissionStatus::NotDetermined);
  EXPECT_EQ(state_->permissions.microphone, before.microphone);
}

// A display that answers grants screen recording at once: no background
// probe starts, however often the permissions are refreshed.
TEST(ShellPermissionProbeGranted, AnsweringDisplayStartsNoBackgroundProbe) {
  test_support::EnvGuard env{"HOME", "XDG_CONFIG_HOME", "DISPLAY"};
  test_support::PrivateXServer x;
  test_support::TempDir home("shell2-probe-granted");
  test_support::set_env("HOME", home.path().string());
  test_support::set_env("XDG_CONFIG_HOME", (home.path() / ".config").string());
  test_support::gallery::app();
  orvel_app::settings::Settings s;
  s.advanced.recordings_folder = home.path();
  orvel_ui::AppState state(s, nullptr);
  orvel_ui::state::set_app_state(&state);
  for (int i = 0; i < 3; ++i) {
    state.refresh_permissions();
    EXPECT_EQ(state.permissions.screen_recording, PermissionStatus::Granted);
    EXPECT_FALSE(state.full_probe_in_flight);
  }
  orvel_ui::state::set_app_state(nullptr);
}

}  // namespace
