#include "ui/wiring.hpp"

#include <string>

#include "ui/dlog.hpp"

namespace orvel_ui::wiring {

void report_second_install(std::string_view name) {
  dlog::log("wiring: second install of " + std::string(name) + " refused");
}

}  // namespace orvel_ui::wiring
