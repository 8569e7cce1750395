// The displays: RandR 1.5 monitors in the one order that the display list,
// the pickers and every capture share.
#pragma once

#include <vector>

#include "capture/x11/connection.hpp"
#include "capture/x11/geometry.hpp"

namespace orvel_capture::x11 {

struct Monitor {
  PixelRect bounds;  // root coordinates; width and height at least 1
  bool primary = false;
};

// The monitors, primary first, the others left to right and, at equal x,
// top to bottom. A server without RandR 1.5 monitors (or with none defined)
// gives the whole root window as one primary monitor.
std::vector<Monitor> list_monitors(const Connection& conn);

// The root window's current size (the screen can change size while we run,
// so the connection's setup data is not asked).
PixelRect screen_bounds(const Connection& conn);

// Sorts into the display order above; exposed for tests.
void sort_monitors(std::vector<Monitor>& monitors);

}  // namespace orvel_capture::x11
