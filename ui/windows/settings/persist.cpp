#include "ui/windows/settings/persist.hpp"

#include <cstdio>

#include "ui/dlog.hpp"
#include "ui/shell/http.hpp"
#include "ui/shell/settings_notice.hpp"

namespace orvel_ui::windows::settings_window {

namespace {
SaveStatus& status() {
  static SaveStatus s;
  return s;
}
}  // namespace

bool persist_settings(const orvel_app::settings::Settings& settings) {
  http::apply_proxy(settings.advanced.proxy);
  SaveStatus& st = status();
  ++st.saves;
  if (auto saved = settings.save(); !saved) {
    st.error = saved.error().text();
    settings_notice::save_failed(saved.error());
    return false;
  }
  st.error.reset();
  dlog::log("settings: saved settings.json");
  return true;
}

const SaveStatus& save_status() { return status(); }

}  // namespace orvel_ui::windows::settings_window
