// What lies under a point of the editor canvas, which drag a press starts
// with, how far a drag must go, the square constraint, the live placement of
// a dragged image overlay, arrow-key nudging, and the cursor the canvas
// shows. Distances named "view" are canvas-local view pixels; points are
// normalised image coordinates unless said otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/annotate/editor_model.hpp"
#include "app/document/overlay_geometry.hpp"

namespace orvel_app::annotate {

enum class HitKind : uint8_t {
  LayerHandle = 0,
  Layer = 1,
  CaptureHandle = 2,
  Capture = 3,
  OverlayHandle = 4,
  Overlay = 5,
  Nothing = 6,
};

struct CanvasHit {
  HitKind kind = HitKind::Nothing;
  uint8_t handle = value_of(Handle::None);
  size_t index = 0;
  friend bool operator==(const CanvasHit&, const CanvasHit&) = default;
};

struct ArrowHandleHit {
  ArrowPart part = ArrowPart::None;
  uint32_t knot = 0;
};

// The cursors of the canvas; the window maps each onto a Qt cursor shape.
enum class CanvasCursor : uint8_t {
  Arrow = 0,
  Crosshair = 2,
  ClosedHand = 3,
  OpenHand = 4,
  PointingHand = 5,
  ResizeLeftRight = 8,
  ResizeUpDown = 11,
  ResizeDiagonalDown = 12,  // upper left to lower right
  ResizeDiagonalUp = 13,    // upper right to lower left
  Rotate = 18,
  Hidden = 21,
};

inline constexpr float kHandleRadius = 10.0f;       // layer, capture and overlay box handles
inline constexpr float kPointHandleRadius = 14.0f;  // arrow points, bubble handles, crop and slice handles

// A layer's box in image pixels (unrotated) and whether it turns: strokes of
// two or more points use their point box and never turn.
OverlayRect layer_box_image_px(const ShotLayer& l, float image_w, float image_h, float* rotate = nullptr);

CanvasHit hit_test_canvas(const EditorModel& m, OverlayPoint p);
bool hit_test_arrow_path(const EditorModel& m, size_t index, ViewPoint view_point);
bool hits_selected_arrow_curve(const EditorModel& m, OverlayPoint p);
ArrowHandleHit hit_test_arrow_handles(const EditorModel& m, OverlayPoint p);
std::optional<size_t> hit_test_text_bubble_handles(const EditorModel& m, OverlayPoint p);
// The four side midpoints (top, right, bottom, left) of a text layer's box in
// view; none for other layers.
std::optional<std::array<ViewPoint, 4>> text_bubble_box(const EditorModel& m, size_t index);
uint8_t hit_test_crop_handle(const EditorModel& m);
uint8_t hit_test_slice_band_handle(const EditorModel& m);

// True once the drag went more than 2.5 image pixels from its start.
bool drag_past_threshold(const CanvasDrag& d, uint32_t w, uint32_t h);
// The layers a drag moves: none for no drag and for crop, slice, capture and
// overlay drags; empty for drawing drags.
std::optional<std::vector<size_t>> drag_layer_indices(const EditorModel& m);
// The end and shape of a new shape drag with Alt held: square in image
// pixels, the shape turned circle or square.
std::pair<OverlayPoint, OverlayShape> constrain_shape_drag(AnnotateTool tool, bool alt, OverlayPoint start,
                                                           OverlayPoint end, OverlayShape shape, uint32_t w,
                                                           uint32_t h);

// The captures as shown, with a capture drag applied, and the guides a
// snapped move draws.
struct LiveCaptures {
  std::vector<CanvasCapture> captures;
  std::optional<SnapGuide> guide;
};
LiveCaptures captures_live(const EditorModel& m);
// The distance in canvas pixels within which a moved capture snaps.
inline constexpr float kCaptureSnapPx = 8.0f;

// Image overlays as shown: the live opacity and the drag applied.
std::vector<ShotImageOverlay> image_overlays_live(const EditorModel& m);
ShotImageOverlay resize_image_overlay(const ShotImageOverlay& start_overlay, uint8_t handle,
                                      OverlayPoint start, OverlayPoint current, float w, float h);
OverlayPoint image_overlay_handle_anchor(const ShotImageOverlay& o, uint8_t handle);
// A capture's placement as an overlay's, so both scale by the same rule.
ShotImageOverlay placement_of(const CanvasCapture& c);
// Arrow keys ("up", "down", "left", "right") move the selected overlay 1 px,
// 10 with Shift. True when the key was consumed.
bool nudge_image_overlay(EditorModel& m, std::string_view key, bool shift);

CanvasCursor handle_cursor_style(uint8_t handle);
CanvasCursor select_tool_cursor(const EditorModel& m);
CanvasCursor canvas_cursor(const EditorModel& m);

}  // namespace orvel_app::annotate
