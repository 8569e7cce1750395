// Settings for a test's takes: the verbose log, a Recordings folder in the
// test's home, no countdown, no sound and no first-run questions, so that a
// take starts at once and its file lands where the test looks.
#pragma once

#include <filesystem>

#include "app/settings/settings.hpp"

namespace test_support {

inline orvel_app::settings::Settings quiet_take_settings(const std::filesystem::path& home) {
  std::filesystem::create_directories(home / "Recordings");
  orvel_app::settings::Settings s;
  s.advanced.verbose_log = true;
  s.advanced.recordings_folder = home / "Recordings";
  s.general.permissions_prompted = true;
  s.recording.countdown_secs = 0;
  s.recording.sys_audio = false;
  s.recording.sys_audio_mode = orvel_app::settings::SystemAudioMode::Off;
  s.screenshot.takeover_prompted = true;
  return s;
}

}  // namespace test_support
