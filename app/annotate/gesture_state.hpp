// What a pointer gesture on the editor canvas carries between its press, its
// moves and its release, beside the drag record itself: the stroke being
// drawn, the text bands under the pointer, the held keys, and the starting
// copies the live drawing and the commit compute from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/annotate/canvas_mapping.hpp"
#include "app/document/annotate_doc.hpp"
#include "app/document/multi_canvas.hpp"
#include "app/document/shot_image_overlay.hpp"
#include "app/redaction/text_band.hpp"

namespace orvel_app::annotate {

// The point of an arrow a handle drag moves.
enum class ArrowPart : uint8_t { Start = 0, End = 1, Knot = 2, None = 3 };

struct GestureState {
  // Normalised points of the freehand stroke, or the path of a new arrow.
  std::vector<OverlayPoint> stroke_points;
  // The text line under the hovering pointer (highlighter and mosaic tools),
  // and the one locked at the press, in display-image pixels.
  std::optional<text_band::TextBand> hover_band;
  std::optional<text_band::TextBand> drag_band;

  // Keys held now, refreshed by key events and by every pointer event.
  bool alt_held = false;
  bool control_held = false;
  bool pan_key_held = false;

  // The payload of the drag beyond its kind, points, index and handle.
  std::optional<ShotLayer> start_layer;            // the dragged layer at the press (resize, rotate)
  NormRect start_rect;                             // crop rectangle at the press
  std::pair<float, float> start_band{0.0f, 0.0f};  // slice band at the press
  ArrowPart arrow_part = ArrowPart::None;
  uint32_t knot = 0;
  bool existing_step = false;
  // An Alt-drag copied the selection and pushed the gesture's undo entry:
  // the move it commits belongs to that same entry.
  bool duplicated = false;
  // The dragged image overlay at the press, and the opacity slider's value
  // while it is held.
  std::optional<ShotImageOverlay> overlay_start;
  std::optional<float> overlay_opacity_live;
  // The dragged capture at the press, its pixels lifted off the canvas
  // while it moves, whether they are shown yet (a move shows them once it
  // passes the drag threshold), and the guides its snapped move draws.
  std::optional<CanvasCapture> capture_start;
  SharedPixels capture_image;
  bool capture_image_shown = false;
  std::optional<SnapGuide> snap_guide;

  // The window holds a composite of the layers the drag leaves alone, so the
  // dragged ones can be painted over it as vectors.
  bool live_cache = false;

  // The families the font menu offers; filled on first use.
  std::vector<std::string> font_names;

  // Drops the drag's payload (the drag record itself lives in the model).
  void clear_payload() {
    start_layer.reset();
    overlay_start.reset();
    capture_start.reset();
    capture_image.reset();
    capture_image_shown = false;
    snap_guide.reset();
    arrow_part = ArrowPart::None;
    knot = 0;
    existing_step = false;
    duplicated = false;
  }
};

}  // namespace orvel_app::annotate
