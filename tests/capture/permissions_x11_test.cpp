// The permission probes against a real X server and the test environment's
// PulseAudio server.
#include "capture/permissions.hpp"
#include "x11_fixture.hpp"

namespace {

using orvel_capture::PermissionStatus;

TEST(PermissionProbes, WhatExistsIsGranted) {
  glimara_test::private_x_server();
  for (const auto& s : {orvel_capture::permissions::probe_fast(), orvel_capture::permissions::probe()}) {
    EXPECT_EQ(s.screen_recording, PermissionStatus::Granted);
    EXPECT_EQ(s.input_monitoring, PermissionStatus::Granted);  // Xvfb has XInput2 and XTest
    EXPECT_EQ(s.microphone, PermissionStatus::Granted)
        << "no PulseAudio server: run under scripts/test-env.sh";
  }
}

}  // namespace
