// Settings for the real application under a test: the verbose log, whose
// lines the tests read, and no first-run questions standing over what the
// test looks at.
#pragma once

#include <filesystem>

#include "app/settings/settings.hpp"

namespace test_support {

inline orvel_app::settings::Settings quiet_app_settings() {
  orvel_app::settings::Settings s;
  s.advanced.verbose_log = true;
  s.general.permissions_prompted = true;
  s.screenshot.takeover_prompted = true;
  return s;
}

// For takes besides: a Recordings folder in the test's home, no countdown
// and no sound, so that a take starts at once and its file lands where the
// test looks.
inline orvel_app::settings::Settings quiet_take_settings(const std::filesystem::path& home) {
  std::filesystem::create_directories(home / "Recordings");
  orvel_app::settings::Settings s = quiet_app_settings();
  s.advanced.recordings_folder = home / "Recordings";
  s.recording.countdown_secs = 0;
  s.recording.sys_audio = false;
  s.recording.sys_audio_mode = orvel_app::settings::SystemAudioMode::Off;
  return s;
}

}  // namespace test_support
