#pragma once

namespace orvel_capture {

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

}  // namespace orvel_capture
