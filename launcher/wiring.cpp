#include "launcher/wiring.hpp"

#include "ui/windows/wiring.hpp"
#include "ui/wiring.hpp"

namespace orvel_launcher {

void install_wiring() {
  orvel_ui::wiring::install(orvel_ui::windows::make_window_layer());
  orvel_ui::wiring::install(orvel_ui::windows::make_window_flows());
  orvel_ui::wiring::install(orvel_ui::windows::make_capture_services());
}

}  // namespace orvel_launcher
