#include "ui/windows/unavailable.hpp"

#include <string>

#include "ui/dlog.hpp"

namespace orvel_ui::windows {

void window_not_available(std::string_view what) {
  dlog::log(std::string(what) + ": the window is not available");
}

}  // namespace orvel_ui::windows
