// The recording tests that run each take in a fresh copy of this program
// (the capture layer keeps one X connection per process): the child with its
// own X and PulseAudio servers, and the event loop it runs its take on.
#pragma once

#include <QtCore/QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/live_env.hpp"
#include "app/settings/settings.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"

namespace child_take {

// Runs the disabled test `filter` in a child with its own servers and with
// `var` naming the scratch folder `dir`; the child's exit code (-2 when it
// could not run) and output.
inline std::pair<int, std::string> run_child(const char* var, const std::string& filter,
                                             const std::filesystem::path& dir) {
  std::optional<test_support::PrivateXServer> display;
  try {
    display.emplace("1280x720x24");
  } catch (...) {
    return {-2, "Xvfb did not start"};
  }
  auto pulse = live_env::PrivatePulse::start(dir / "pulse");
  if (!pulse) return {-2, "PulseAudio did not start"};
  const std::filesystem::path log = dir / "child.log";
  auto child = live_env::run_self(filter, {std::string(var) + "=" + dir.string()}, log);
  if (!child) return {-2, "cannot run the child"};
  const int code = child->wait();
  return {code, test_support::read_file(log)};
}

// Runs the event loop until `done` holds; false when `limit` passes first.
inline bool run_until(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// In the child: the scratch folder `var` names, made its home, with the
// program's settings and state kept under it; none in the parent.
inline std::optional<std::filesystem::path> child_home(const char* var) {
  const char* scratch = std::getenv(var);
  if (!scratch) return std::nullopt;
  const std::filesystem::path dir(scratch);
  test_support::set_env("HOME", dir.string());
  test_support::set_env("XDG_CONFIG_HOME", (dir / "config").string());
  test_support::set_env("XDG_STATE_HOME", (dir / "state").string());
  return dir;
}

// Stores the settings of a take of the whole display, without sound or a
// countdown, into `recordings`.
inline bool store_silent_display_take(const std::filesystem::path& recordings) {
  orvel_app::settings::Settings stored;
  stored.advanced.recordings_folder = recordings;
  stored.recording.countdown_secs = 0;
  stored.recording.sys_audio_mode = orvel_app::settings::SystemAudioMode::Off;
  stored.last_source = orvel_app::settings::CaptureSourceKind::Display;
  return stored.save().has_value();
}

}  // namespace child_take
