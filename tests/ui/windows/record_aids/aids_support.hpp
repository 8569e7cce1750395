// Shared pieces of the recording-aid tests: counting the writes of
// settings.json, reading it back, and opening the aid windows on a private
// home.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/settings/settings.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/capture_control_bar/bar_support.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/record_aids/aid_windows.hpp"

namespace recaids_test {

// Counts the times settings.json is replaced in the configuration folder
// (the settings store writes a temporary file and renames it over the old one).
class SettingsWrites {
 public:
  SettingsWrites() {
    const std::filesystem::path dir = orvel_app::settings::config_dir();
    std::filesystem::create_directories(dir);
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~SettingsWrites() {
    if (fd_ >= 0) ::close(fd_);
  }
  SettingsWrites(const SettingsWrites&) = delete;
  SettingsWrites& operator=(const SettingsWrites&) = delete;

  // Writes seen so far.
  int count() {
    alignas(inotify_event) char buf[8192];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        auto* e = reinterpret_cast<inotify_event*>(buf + at);
        if (e->len > 0 && std::strcmp(e->name, "settings.json") == 0) ++count_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return count_;
  }

 private:
  int fd_ = -1;
  int count_ = 0;
};

// The settings as the file on disk holds them now.
inline orvel_app::settings::Settings on_disk() { return orvel_app::settings::Settings::load(); }

// Closes every aid window a test may have left open.
inline void close_aid_windows(orvel_ui::AppState& st) {
  orvel_ui::windows::record_aids::close_speaker_notes(st);
  orvel_ui::windows::record_aids::close_camera_pip(st);
  st.registry.close(orvel_ui::WindowSlot::Permissions);
}

}  // namespace recaids_test
