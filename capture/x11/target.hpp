// What a capture source covers on screen: the display, the rectangle and the
// pixel size that a still or a stream of a `LiveSource` captures, shared by
// both so that they agree to the pixel.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "capture/contract.hpp"
#include "capture/x11/connection.hpp"
#include "capture/x11/monitors.hpp"

namespace orvel_capture::x11 {

// The capture flags (stills pack the first three into one word, streams hold them).
struct CaptureFlags {
  bool include_menu_bar = false;     // stills always take the whole display; see leave_out_panels
  bool exclude_own_windows = false;  // leave the application's own windows out of display and area captures
  bool window_alone = false;         // take a window source as that window alone, not through its display
  // Takes of a display leave out the edges its panels reserve (the display
  // outside the work area); a desktop that reserves none, or publishes no
  // work area, is taken whole.
  bool leave_out_panels = false;
};

enum class TargetMode : uint8_t {
  FullContent = 0,  // the whole display, or the window alone
  SourceRect = 1,   // `source_rect` of the display
};

struct ResolvedTarget {
  TargetMode mode = TargetMode::FullContent;
  // SourceRect mode: the captured part, relative to the display's origin.
  CaptureRect source_rect;
  // The captured area in global points.
  CaptureRect capture_rect;
  // The display the capture is taken on.
  Monitor display;
  // Area sources across several displays: those displays. The capture is
  // then `capture_rect` whole, which may reach past `display`, and what lies
  // in it outside them is shown by no display.
  std::vector<PixelRect> spanned;
  // The number of displays there were (for messages and callers that re-list).
  uint32_t display_count = 0;
  // The whole screen (the root window) in root coordinates: what can be read at all.
  PixelRect screen;
  // The size in pixels, each at least 2.
  uint32_t pixel_width = 2;
  uint32_t pixel_height = 2;
  // Window sources: the window and its owner's process id (0 when unknown).
  xcb_window_t window = XCB_WINDOW_NONE;
  int32_t owner_pid = 0;
};

// Resolves `source` against the current displays and windows. Failures are
// `TargetUnavailable` with the capture layer's messages.
CaptureResult<ResolvedTarget> resolve_target(const Connection& conn, const LiveSource& source,
                                             CaptureFlags flags);

// The display whose bounds contain (x, y) (half-open), else the first one;
// none when `displays` is empty.
std::optional<Monitor> display_at_point(const std::vector<Monitor>& displays, double x, double y);

// The area recorded for a window that is not taken alone: the window, united
// with the other on-screen windows of its process on that display, widened by
// 320 points left and right and 280 below, and reaching up to the display's
// top; clipped to the display.
CaptureRect app_capture_region(const Connection& conn, const CaptureRect& window, int32_t owner_pid,
                               const PixelRect& display);

}  // namespace orvel_capture::x11
