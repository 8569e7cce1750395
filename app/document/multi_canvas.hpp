// Several captures on one annotation canvas: where a new capture goes, how a
// dragged capture snaps to the others, cropping and slicing the canvas with
// every capture on it, compositing the captures into one image, and carrying
// the annotation layers that sit on a capture when it moves, scales or turns.
//
// Captures are placed in canvas pixels; layers are normalised to the canvas,
// and the functions that move them take the canvas size W x H (each used as at
// least 1).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/document/annotate_doc.hpp"
#include "app/document/overlay_geometry.hpp"
#include "app/document/shot_image_overlay.hpp"
#include "capture/capture_rect.hpp"

namespace orvel_app {

// One capture on the canvas.
struct CanvasCapture {
  SharedPixels image;                       // width x height packed BGRA pixels
  orvel_capture::CaptureRect capture_rect;  // screen rectangle it came from, in points
  uint32_t id = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  float x = 0.0f;  // canvas position of the top-left corner
  float y = 0.0f;
  float scale = 1.0f;     // display scale; every use takes at least 0.05
  float rotation = 0.0f;  // degrees, clockwise, about the displayed centre
  bool locked = false;    // set on captures that a crop or slice produced or kept

  // max(scale, 0.05)
  float display_scale() const;
  // Top-left (x, y), size (max(s width, 1), max(s height, 1)).
  OverlayRect displayed_rect() const;
  // The displayed rectangle, turned by `rotation` when that is at least 0.01
  // degrees; its axis-aligned bounds.
  OverlayRect displayed_bounds() const;
  // Whether `image` holds width x height whole pixels.
  bool has_pixels() const;
};

// The guide lines shown while a snapped capture is dragged.
struct SnapGuide {
  bool x_active = false;
  float x = 0.0f;  // canvas x of the vertical line
  bool y_active = false;
  float y = 0.0f;  // canvas y of the horizontal line
  friend bool operator==(const SnapGuide&, const SnapGuide&) = default;
};

struct SnapResult {
  float x = 0.0f;
  float y = 0.0f;
  std::optional<SnapGuide> guide;
};

// A BGRA image made here.
struct CanvasPixels {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

namespace shot_canvas {

using Pixel = std::array<uint8_t, 4>;

// Canvas position for a new capture: (0, 0) on an empty canvas, else at the
// left edge, `gap` (at least 0) below the lowest displayed bottom.
OverlayPoint append_below(std::span<const CanvasCapture> captures, float gap);

// The union of the displayed bounds, width and height at least 1.
OverlayRect captures_bounds(std::span<const CanvasCapture> captures);

// Whether the layer's centre lies on the capture's displayed rectangle
// (edges included), undoing the capture's rotation.
bool layer_on_capture(const OverlayLayer& layer, const CanvasCapture& capture, float canvas_w,
                      float canvas_h);

// The position of capture `moved` dragged to (x, y), snapped to the edges and
// centres of the other captures and the canvas edge 0 when closer than
// `distance` (at least 1).
SnapResult snap_capture_move(std::span<const CanvasCapture> captures, size_t moved, float x, float y,
                             float distance);

// Keeps the part of every capture inside the crop rectangle, which becomes
// the new canvas; rotated captures are baked into unrotated ones.
void crop_captures(std::vector<CanvasCapture>& captures, float cx, float cy, float cw, float ch);

// Removes the band of rows between y0 and y1 (either order) from the canvas.
// An unrotated capture it cuts keeps its rows above and below the band joined
// as one capture; one it only clips keeps the part outside.
void slice_captures(std::vector<CanvasCapture>& captures, float y0, float y1);

// All captures composited in list order onto a transparent max(W, 1) x
// max(H, 1) canvas, each with a soft drop shadow when `shadow` is set.
CanvasPixels composite_captures(std::span<const CanvasCapture> captures, uint32_t canvas_w, uint32_t canvas_h,
                                bool shadow);

// Moves every position of the listed layers by (dx, dy) pixels.
void translate_layers_px(std::span<ShotLayer> layers, std::span<const size_t> indices, float dx, float dy,
                         float canvas_w, float canvas_h);

// Scales the listed layers about `anchor` (pixels) by `factor` (0.05..8).
void scale_layers_around_px(std::span<ShotLayer> layers, std::span<const size_t> indices, OverlayPoint anchor,
                            float factor, float canvas_w, float canvas_h);

// Turns the listed layers about `anchor` (pixels) by `degrees`, clockwise.
void rotate_layers_around_px(std::span<ShotLayer> layers, std::span<const size_t> indices,
                             OverlayPoint anchor, float degrees, float canvas_w, float canvas_h);

// The layers renormalised from an old_w x old_h canvas to a new_w x new_h
// canvas on which the old canvas's top-left lies at (offset_x, offset_y):
// every layer keeps its pixel place.
LayerList remap_layers_keep_pixels(std::span<const ShotLayer> layers, float old_w, float old_h, float new_w,
                                   float new_h, float offset_x, float offset_y);

// The bilinear mix of the four pixels around (x, y), each neighbour clamped
// into the image; bytes beyond `bgra` read as zero.
Pixel sample_bilinear(std::span<const uint8_t> bgra, uint32_t width, uint32_t height, float x, float y);

// The rectangle of the image, shortened to it, as new pixels; none when it
// starts outside the image or is empty.
std::optional<CanvasPixels> crop_pixels(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                                        uint32_t x, uint32_t y, uint32_t w, uint32_t h);

// The part of an unrotated capture inside the canvas rectangle, as a locked
// capture; none when less than a pixel of it remains.
std::optional<CanvasCapture> crop_capture(const CanvasCapture& capture, float left, float top, float right,
                                          float bottom);

}  // namespace shot_canvas

}  // namespace orvel_app
