#include "ui/shell/launch_closures.hpp"

#include "ui/shell/app_state.hpp"
#include "ui/shell/crash_upload.hpp"
#include "ui/shell/launch.hpp"

namespace orvel_ui::shell {

void install_launch_closures() {
  LaunchServices& services = launch_services();
  services.spawn_crash_upload = [] {
    if (AppState* s = state::app_state_if_any()) crash::spawn_upload(s->settings.advanced);
  };
}

}  // namespace orvel_ui::shell
