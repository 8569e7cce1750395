// What the canvas paints over its cached picture while the user draws or
// drags: the layer a drag would create, the freehand stroke, a step with its
// link preview, the dragged layers moved live, and the selection boxes, all
// as plain records in canvas-local view pixels. The window turns them into
// QPainterPath calls; nothing here paints.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "app/annotate/editor_model.hpp"

namespace orvel_app::annotate {

struct Rgba {
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// One vector record of the live overlay.
struct LiveRecord {
  enum class Kind : uint8_t { Polyline, Arrow, Shape, Outline };
  Kind kind = Kind::Polyline;
  std::vector<ViewPoint> points;  // polyline, arrow and outline points
  ViewRect box;                   // shape: the box before rotation
  float width = 1.0f;
  Rgba color;
  OverlayArrowHead head = OverlayArrowHead::None;
  bool both_ends = false;
  uint8_t shape_code = 2;  // 0 circle, 1-2 rectangle, 3 square, 4 ellipse, 5+ polygon
  uint8_t sides = 6;
  float round = 0.0f;     // fraction of the shorter side
  float rotation = 0.0f;  // degrees about the box centre
  bool filled = false;
  bool dashed = false;
  OverlayStrokeStyle stroke_style = OverlayStrokeStyle::Solid;
};

// A text or step label drawn over a live box.
struct LiveLabel {
  ViewRect box;
  std::string text;
  Rgba color;
  float font_px = 12.0f;
  float pad_x = 0.0f;
  float pad_y = 0.0f;
};

// The picture the line and glyph searches look at, and the pixels the
// bands they find are measured in: the shot at its own resolution. The
// display image is reduced to fit the window, and text on it (a 2x page
// shown at 1x) can be too small for the searches to find; it stands in
// only while the shot's pixels are missing.
struct TextSearchImage {
  std::span<const uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  bool usable() const { return width >= 8 && height >= 8 && pixels.size() >= size_t{width} * height * 4; }
};
TextSearchImage text_search_image(const EditorModel& m);

// Whether the layers under the drag may be drawn as vectors over a cached
// composite of the others (never for spotlight or magnifier layers, whose
// pixels depend on what lies beneath).
bool drag_layers_paint_live(const EditorModel& m);

// The corners of a highlighter or mosaic drag from `s` to `e` (normalised):
// a highlighter over the text line `band` found at the press takes the
// line's rows within its span, grown to every glyph it cuts, whole; a
// mosaic is the box the hand drew (`drawn_hiding_box`), which grows to the
// words it touches once they are read (hiding_growth.hpp).
struct BandedCorners {
  OverlayPoint s;
  OverlayPoint e;
  bool snapped = false;  // taken from the band of one line
};
// The least side of a hiding layer's box, in image pixels.
inline constexpr float kLeastHidingSide = 8.0f;
// The box a mosaic drag from `s` to `e` draws (normalised): the corners'
// box, each side at least kLeastHidingSide about its middle.
OverlayRect drawn_hiding_box(const EditorModel& m, OverlayPoint s, OverlayPoint e);
BandedCorners banded_drag_corners(const EditorModel& m, OverlayMode mode, OverlayPoint s, OverlayPoint e,
                                  const std::optional<text_band::TextBand>& band);

// The layer a new-layer drag from `s` to `e` would create; none below 4 px
// (except step and magnifier) or without a layer mode.
std::optional<ShotLayer> pending_layer(const EditorModel& m, OverlayPoint s, OverlayPoint e);
// The freehand stroke being drawn as a layer; none without points.
std::optional<ShotLayer> pending_stroke_layer(const EditorModel& m);
// A step drag's preview: [step] or [step, arrow, next step].
LayerList step_link_preview(const EditorModel& m);
// The layers the drag moves, each with the drag applied (index, copy).
std::vector<std::pair<size_t, ShotLayer>> dragged_layers_live(const EditorModel& m);
// Everything the current gesture shows as layers: pending layer, stroke,
// step preview or dragged copies.
LayerList live_layers(const EditorModel& m);

// The layers the canvas picture is composed from while a drag runs: the
// document's, without the dragged layers when they are painted live over it
// (`drag_layers_paint_live`), else with the drag applied to them and any
// pending layer added, so that the picture itself shows the gesture.
LayerList compose_layers_during_drag(const EditorModel& m);

// The vector records of layers and their labels.
std::vector<LiveRecord> live_layer_shapes(const EditorModel& m, const LayerList& layers);
std::vector<LiveLabel> live_text_labels(const EditorModel& m, const LayerList& layers);

// The outline of a shape record (28 points for a rounded rectangle, 25 for
// ellipses and circles, n for a polygon), turned by its rotation.
std::vector<ViewPoint> shape_outline(const LiveRecord& shape);

// An arrow head at `tip` coming from `from`: the polygon, and whether it is
// filled (else stroked as an open chevron). Empty for none and taper.
struct ArrowHeadPath {
  std::vector<ViewPoint> points;
  bool filled = false;
  bool closed = false;
};
ArrowHeadPath arrow_head_path(OverlayArrowHead style, ViewPoint from, ViewPoint tip, float width);
// A taper arrow along `points` (shaft and head in one outline), as the
// placed layer draws it; empty for a path shorter than a pixel.
std::vector<ViewPoint> taper_arrow_outline(const std::vector<ViewPoint>& points, float width);
// A circle as 24 points and the first again.
std::vector<ViewPoint> circle_polygon(ViewPoint centre, float radius);
// The dashes of a line in a stroke style: the segments to stroke.
std::vector<std::pair<ViewPoint, ViewPoint>> dash_segments(OverlayStrokeStyle style, ViewPoint from,
                                                           ViewPoint to, float width);

// A selected layer's box with the drag applied: corners in view (turned by
// the rotation), and whether it has box handles.
struct SelectionBox {
  size_t index = 0;
  ViewRect box;  // unrotated view box
  float rotation = 0.0f;
  bool handles = true;
  std::array<ViewPoint, 4> corners{};  // turned, clockwise from the top left
};
std::vector<SelectionBox> selection_boxes_live(const EditorModel& m);

// The box of a rectangle in image pixels turned by `rotation` degrees about
// its centre, in view: its corners are mapped one by one, so the view's own
// turns and flips carry over.
SelectionBox placed_box(const EditorModel& m, const OverlayRect& px, float rotation, size_t index);
// The selected capture's box at its live placement, on a canvas of two or
// more captures; the selected image overlay's box at its live placement.
std::optional<SelectionBox> capture_selection_box(const EditorModel& m);
std::optional<SelectionBox> overlay_selection_box(const EditorModel& m);

// While a capture is dragged with its picture lifted: where it was (the
// view bounds of its starting placement), and its live placement's corners
// in view, clockwise from the top left of its picture.
struct LiftedCapture {
  ViewRect hole;
  std::array<ViewPoint, 4> corners{};
  SharedPixels image;
  uint32_t width = 0;
  uint32_t height = 0;
};
std::optional<LiftedCapture> lifted_capture(const EditorModel& m);

// The snap guides of a capture move as view lines across the whole image:
// vertical ones first.
struct GuideLine {
  bool vertical = true;
  ViewPoint from;
  ViewPoint to;
};
std::vector<GuideLine> snap_guide_lines(const EditorModel& m);

}  // namespace orvel_app::annotate
