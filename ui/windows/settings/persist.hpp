// The write-back step of every change the settings window makes: the proxy
// follows the settings, then settings.json is replaced atomically (mode
// 0600). A failed save prints its line on standard error and is remembered,
// so that the window can say so until a later save succeeds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/settings/settings.hpp"

namespace orvel_ui::windows::settings_window {

// Applies the proxy of `settings`, saves them and logs the save; false (and
// the stderr line "could not write settings.json: {}") when the file could not be
// written. The settings in memory stay as they are either way.
bool persist_settings(const orvel_app::settings::Settings& settings);

struct SaveStatus {
  // The error text of the latest save, none after a successful one.
  std::optional<std::string> error;
  // How many saves this process made (successful or not).
  uint64_t saves = 0;
};
const SaveStatus& save_status();

}  // namespace orvel_ui::windows::settings_window
