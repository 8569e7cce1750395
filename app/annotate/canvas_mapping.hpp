// Where the editor's image sits on its canvas, and the mapping between
// normalised image coordinates (layers, crop, slice band) and view pixels
// (pointer events, everything drawn over the canvas).
//
// The shown image is the display image of the shot, or a beautified preview
// that holds the shot inside a background (`inset`) or tilted in 3D
// (`quad`); it is fitted into the canvas (never enlarged), zoomed about the
// canvas centre and panned in view pixels. The shot's quarter turn and flips
// come between the image and the shown picture: flips first, then the turn.
//
// Window view pixels have the window's top-left as origin; "canvas-local"
// results are relative to the canvas bounds' origin. Nothing here allocates.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "app/document/shot_3d.hpp"
#include "app/document/shot_transform.hpp"

namespace orvel_app::annotate {

struct ViewPoint {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const ViewPoint&, const ViewPoint&) = default;
};

struct ViewRect {
  float x = 0.0f;
  float y = 0.0f;
  float w = 0.0f;
  float h = 0.0f;
  friend bool operator==(const ViewRect&, const ViewRect&) = default;
};

// The canvas bounds the paint step records, shared with the input handlers.
// The paint step stores new bounds only past the jitter thresholds (origin
// moved by more than 0.5 px, a side changed by more than 1 px), so storing
// them does not make the window repaint in a loop.
class BoundsCell {
 public:
  // Sides are raised to at least 1. True when the bounds were stored (the
  // caller then re-renders once).
  bool record(float x, float y, float w, float h);
  // The stored bounds; none before the first record.
  std::optional<ViewRect> get() const;
  // The stored bounds when both sides exceed 10 px: a smaller canvas counts
  // as not laid out.
  std::optional<ViewRect> canvas_bounds() const;

 private:
  mutable std::mutex mutex_;
  std::optional<ViewRect> bounds_;  // window view pixels
};

// Everything the mapping reads, copied out of the editor for one call.
struct CanvasView {
  std::optional<ViewRect> canvas;  // canvas bounds (window px); none: not laid out
  uint32_t image_w = 0;            // size of the shown image in its pixels
  uint32_t image_h = 0;
  float zoom = 1.0f;
  float pan_x = 0.0f;  // view px, added after zooming
  float pan_y = 0.0f;
  ShotTransform transform;
  std::optional<shot_3d::Quad> quad;  // the shot's corners in the shown image's unit square
  std::optional<ViewRect> inset;      // the shot inside the shown image's unit square
};

// The rectangle (window px) the shown image is drawn in; none without
// canvas bounds.
std::optional<ViewRect> image_view_rect(const CanvasView& v);

// A normalised image point in canvas-local view pixels; (0, 0) without
// canvas bounds.
ViewPoint image_to_view(const CanvasView& cv, float u, float v);

// A window point back in normalised image coordinates, undoing the fit,
// zoom, pan, 3D quad (falling back to the inset outside it), inset, turn and
// flips; (0, 0) without canvas bounds.
ViewPoint view_to_image_uv(const CanvasView& v, ViewPoint window_point);

// The handle (0-7) of the shot's own box whose place, after the view's flips
// and turn, is nearest to the place of `handle` on screen.
uint8_t transformed_handle_index(const ShotTransform& t, uint8_t handle);

// The canvas-local box around a normalised rectangle's four mapped corners.
ViewRect mapped_bounds(const CanvasView& v, float x, float y, float w, float h);

struct NormRect {
  float x = 0.0f;
  float y = 0.0f;
  float w = 0.0f;
  float h = 0.0f;
  friend bool operator==(const NormRect&, const NormRect&) = default;
};

// The crop rectangle on the canvas: the set one, else the one a new-crop
// drag spans from `drag_start` to `drag_current`; none otherwise or without
// canvas bounds.
std::optional<ViewRect> crop_view_rect(const CanvasView& v, std::optional<NormRect> crop,
                                       std::optional<std::pair<ViewPoint, ViewPoint>> crop_drag);

// The slice band across the whole image width: the set band (top, bottom),
// else the one a new-slice drag spans (none when under 0.01 high).
std::optional<ViewRect> slice_band_view_rect(const CanvasView& v, std::optional<std::pair<float, float>> band,
                                             std::optional<std::pair<float, float>> slice_drag_ys);

}  // namespace orvel_app::annotate
