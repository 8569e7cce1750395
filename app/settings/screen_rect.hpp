// A screen rectangle in points: the remembered areas of the settings
// (screenshot.last_area and the top-level last_area). Stored as the array
// [x, y, width, height].
#pragma once

#include <cstdint>

#include "core/json.hpp"

namespace orvel_app::settings {

struct ScreenRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// An array of exactly four integers: x and y signed 32-bit, width and height
// unsigned 32-bit. Any other value is an error.
orvel_core::json::Result<void> read_into(const orvel_core::json::Value& v, ScreenRect& out);
void write_value(orvel_core::json::Writer& w, const ScreenRect& r);

}  // namespace orvel_app::settings
