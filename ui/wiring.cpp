#include "ui/wiring.hpp"

#include <string>

#include "ui/dlog.hpp"
#include "ui/shell/window_layer.hpp"

namespace orvel_ui::wiring {

void report_second_install(std::string_view name) {
  dlog::log("wiring: second install of " + std::string(name) + " refused");
}

}  // namespace orvel_ui::wiring

namespace orvel_ui {

const WindowLayer& window_layer() { return wiring::get<WindowLayer>(); }

}  // namespace orvel_ui
