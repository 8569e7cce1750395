#pragma once

namespace orvel_base {

// A capture rectangle in global screen points, origin at the top-left corner
// of the main display, y downwards. Stored in sessions, history entries and
// packages as the object {x, y, width, height}.
struct CaptureRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const CaptureRect&, const CaptureRect&) = default;
};

}  // namespace orvel_base

// The capture layer's names for these, which code above it has long used.
namespace orvel_capture {

using orvel_base::CaptureRect;

}  // namespace orvel_capture
