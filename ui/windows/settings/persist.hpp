// How the settings window's writes of settings.json went. The window's
// changes go through the settings record like every other (the proxy
// follows, settings.json is replaced atomically, mode 0600, a failure is
// printed on standard error); a failure is also remembered here, so that the
// window can say so until a later write of its own succeeds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ui/shell/app_state.hpp"

namespace orvel_ui::windows::settings_window {

// Counts a write the window made and remembers its failure, or forgets the
// failure after a success (and logs the save). True when what is remembered
// changed: the change's own sync ran before the write was noted here.
bool note_write(const SavedSettings::Written& written);

struct SaveStatus {
  // The error text of the latest save, none after a successful one.
  std::optional<std::string> error;
  // How many saves this process made (successful or not).
  uint64_t saves = 0;
};
const SaveStatus& save_status();

}  // namespace orvel_ui::windows::settings_window
