// One still image of a display, a window or an area, as BGRA pixels with the
// rectangle of the screen they show.
//
// Backed here by the X server: a display or an area is read from the root
// window through MIT-SHM shared memory; a window taken alone is read from its own
// off-screen contents when a compositing manager (or the exclusion registry,
// see capture/x11/exclusion.hpp) keeps them, else from its area of the
// screen. The application's registered overlays never appear; with
// `exclude_own_windows` its other windows are left out as well. The pointer
// is never in the image.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "capture/capture_rect.hpp"
#include "capture/contract.hpp"

namespace orvel_capture {

struct StillImage {
  // Rows of width * 4 bytes, top row first, B, G, R, A per pixel, no gaps.
  std::vector<uint8_t> bgra;
  // The captured area in global points.
  CaptureRect rect;
  uint32_t width = 0;
  uint32_t height = 0;
};

namespace macos::snapshot {

struct StillOptions {
  // No menu bar exists here; the flag is kept for callers and has no effect.
  bool include_menu_bar = false;
  // Leave the application's own windows out of display and area stills.
  bool exclude_own_windows = false;
  // Take a window source as that window alone rather than through its display.
  bool window_alone = false;

  // The packed form: one byte each at bits 0, 8 and 16.
  static StillOptions from_bits(uint32_t bits) {
    return StillOptions{(bits & 0xFF) != 0, ((bits >> 8) & 0xFF) != 0, ((bits >> 16) & 0xFF) != 0};
  }
  uint32_t bits() const {
    return uint32_t{include_menu_bar} | (uint32_t{exclude_own_windows} << 8) | (uint32_t{window_alone} << 16);
  }
  friend bool operator==(const StillOptions&, const StillOptions&) = default;
};

// Takes one still of `source`. Blocks until the server has answered; call it
// off the UI thread. Errors: `PermissionDenied` (Screen Recording hint) when
// no X server answers; the `TargetUnavailable` texts of the capture targets;
// `Encoder` "failed to capture screenshot: {}", "failed to read screenshot
// pixels: {}" and "area crop empty".
CaptureResult<StillImage> capture_still(const LiveSource& source, StillOptions options);
// The same, writing the pixels into the memory of `recycled` (an earlier
// still's pixels that are no longer needed) when it is large enough. A caller
// that takes stills of one size in a row allocates nothing after the first.
CaptureResult<StillImage> capture_still(const LiveSource& source, StillOptions options,
                                        std::vector<uint8_t> recycled);
// The same, unless the still would be exactly `previous` (the same rectangle,
// size and pixels): then nothing, and `recycled` may be offered again. The
// pixels are compared as they are read, so a still that did not change is
// never copied.
CaptureResult<std::optional<StillImage>> capture_still_if_changed(const LiveSource& source,
                                                                  StillOptions options,
                                                                  const StillImage& previous,
                                                                  std::vector<uint8_t>& recycled);

// The pixel box [left, right) x [top, bottom) of an area within an image of
// its display.
struct CropBox {
  uint32_t left = 0;
  uint32_t top = 0;
  uint32_t right = 0;
  uint32_t bottom = 0;
  friend bool operator==(const CropBox&, const CropBox&) = default;
};

// Where `area` (global points, already clipped to its display) falls in an
// image of `image_width` x `image_height` pixels showing `display` (global
// points). Edges round outwards; a box under 2 x 2 pixels is `Encoder`
// "area crop empty".
CaptureResult<CropBox> area_crop_box(uint32_t image_width, uint32_t image_height, const CaptureRect& display,
                                     const CaptureRect& area);

}  // namespace macos::snapshot
}  // namespace orvel_capture
