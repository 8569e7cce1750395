// The one place where the rooms of the user interface are connected: the
// shell's view of the windows, the windows' flows and the capture services
// (ui/wiring.hpp) are installed here, once, before the application runs.
#pragma once

namespace orvel_launcher {

void install_wiring();

}  // namespace orvel_launcher
