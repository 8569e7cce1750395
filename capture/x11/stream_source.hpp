// The frames of a screen stream, read from the X server.
//
// A source owns an X connection of its own: it listens there for changes of
// the top-level windows (SubstructureNotify on the root) and reads pixels
// through MIT-SHM into a small pool of shared-memory buffers. A frame hands
// its buffer on without a copy (an OrvelPixelBuffer with a release) and the
// buffer returns to the pool when the frame is dropped; while every buffer
// is out, frames are skipped, as a stream with a bounded queue does.
//
// What a frame leaves out (the application's registered own windows, and the
// windows a stream's rule names) is taken out where it lies over the frame:
// its rectangle is rebuilt from the desktop background and the other
// top-level windows beneath and above it, each read from its own contents.
// Those are kept off screen by Composite redirection (the registry turns it
// on while it holds windows; a source whose rule can leave out windows turns
// it on for its own lifetime), so nothing is ever unmapped while a stream
// runs. Where nothing but the desktop lies beneath, the root's background
// pixmap (_XROOTPMAP_ID) is used when a desktop setter published one, else
// black.
//
// A window taken alone is read from its own off-screen contents (its
// top-level is redirected while the source lives), so windows in front of it
// do not show; without Composite its area of the screen is read instead.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/contract.hpp"
#include "capture/x11/connection.hpp"
#include "capture/x11/geometry.hpp"

namespace orvel_capture::x11 {

// Which windows a stream leaves out besides the registered own windows.
enum class LeaveOut : uint8_t {
  Nothing = 0,
  // This process's windows, except settings windows and large floating panels.
  OwnWindows = 1,
  // Every window that does not belong to `owner_pid` (the desktop included).
  OtherProcesses = 2,
  // This process's windows, except `keep`.
  OwnProcess = 3,
};

struct StreamTarget {
  // The whole screen (the root window): what can be read at all.
  PixelRect screen;
  // A window taken alone (its client window); none for display streams.
  xcb_window_t window = XCB_WINDOW_NONE;
  // Window streams: the captured rectangle of the window (root coordinates)
  // when the stream opens; fixes where the frame lies within the window.
  PixelRect window_rect;
  LeaveOut leave_out = LeaveOut::Nothing;
  int32_t owner_pid = 0;                // for OtherProcesses
  xcb_window_t keep = XCB_WINDOW_NONE;  // for OwnProcess
};

// What one frame shows.
struct FrameShape {
  // Display streams: the area to read, in root coordinates. The frame shows
  // its top-left `width` x `height` pixels; what lies beyond the area or the
  // screen is black. Window streams ignore it.
  PixelRect area;
  uint32_t width = 2;
  uint32_t height = 2;
  // Draw the pointer into the frame.
  bool cursor = false;
};

// Pixel work on frames, exposed for tests.
namespace pixels {

// Sets every pixel's alpha to 255 (the screen's fourth byte is padding).
void make_opaque(uint8_t* bgra, uint32_t width, uint32_t height, size_t stride);

// Draws premultiplied `argb` pixels (a cursor image) over BGRA memory with
// its top-left corner at (x, y); parts outside the target are cut off.
void draw_over(uint8_t* bgra, uint32_t width, uint32_t height, size_t stride, int64_t x, int64_t y,
               const uint32_t* argb, uint32_t src_width, uint32_t src_height);

}  // namespace pixels

class StreamSource {
 public:
  // Connects to the X server and prepares the source; `buffers` frames may
  // be out at once. The error is a short English reason.
  static std::expected<std::unique_ptr<StreamSource>, std::string> open(const StreamTarget& target,
                                                                        uint32_t buffers);
  StreamSource(const StreamSource&) = delete;
  StreamSource& operator=(const StreamSource&) = delete;
  ~StreamSource();

  // The next frame, untimed. None when there is nothing to show this time:
  // the window is not on screen (or is gone), every buffer is still out, or
  // the server refused this one read. An error once the connection is lost.
  std::expected<std::optional<VideoFrame>, std::string> grab(const FrameShape& shape);

 private:
  struct State;
  explicit StreamSource(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace orvel_capture::x11
