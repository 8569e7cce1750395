#include "ui/windows/settings/persist.hpp"

#include "ui/dlog.hpp"

namespace orvel_ui::windows::settings_window {

namespace {
SaveStatus& status() {
  static SaveStatus s;
  return s;
}
}  // namespace

bool note_write(const SavedSettings::Written& written) {
  SaveStatus& st = status();
  ++st.saves;
  std::optional<std::string> error;
  if (written) {
    dlog::log("settings: saved settings.json");
  } else {
    error = written.error().text();
  }
  if (error == st.error) return false;
  st.error = std::move(error);
  return true;
}

const SaveStatus& save_status() { return status(); }

}  // namespace orvel_ui::windows::settings_window
