// Window lists for the window pickers' choice rules, as the capture layer
// would give them.
#pragma once

#include <cstdint>

#include "capture/sources.hpp"

namespace window_list {

// A listed window at (x, y) of w×h points, `z` its place front to back.
inline orvel_capture::WindowInfo win(uint64_t id, double x, double y, uint32_t w, uint32_t h, uint32_t z) {
  orvel_capture::WindowInfo i;
  i.id = id;
  i.x = x;
  i.y = y;
  i.width = w;
  i.height = h;
  i.z = z;
  return i;
}

}  // namespace window_list
