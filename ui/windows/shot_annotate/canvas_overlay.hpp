// What the canvas paints over its picture while the user draws and selects:
// the live vector records of the layers being drawn or dragged with their
// labels, the selection boxes with their handles, the arrow and text bubble
// handles, the box of a new shape and the highlighter and mosaic marker.
// Every function takes the model's records (window pixels) and the offset
// that turns them into canvas pixels; nothing here reads the widget.
#pragma once

#include <QtGui/QColor>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <array>
#include <optional>
#include <vector>

#include "app/annotate/live_layers.hpp"

namespace orvel_ui::windows::shot_annotate {

struct EditorPalette;

// The colours of selection boxes and handles.
struct HandleColours {
  QColor accent;
  QColor surface;
  QColor on_accent;
};
HandleColours handle_colours(const EditorPalette& palette);

// An open or closed path through `points` shifted by `offset`; empty below
// two points.
QPainterPath polyline_path(const std::vector<orvel_app::annotate::ViewPoint>& points, bool closed,
                           QPointF offset);

// Row 4: the records in list order, then the labels above them.
void paint_live_records(QPainter& p, const std::vector<orvel_app::annotate::LiveRecord>& records,
                        QPointF offset);
void paint_live_labels(QPainter& p, const std::vector<orvel_app::annotate::LiveLabel>& labels,
                       QPointF offset);

// A selection box (turned when it is) 1.5 px wide; with handles, the eight
// 16 px handle circles at its corners and side midpoints.
void paint_selection_box(QPainter& p, const orvel_app::annotate::SelectionBox& box, QPointF offset,
                         const HandleColours& colours);
// The eight handle centres of a box in handle order (0 top-left, 1 top-right,
// 2 bottom-left, 3 bottom-right, 4 top, 5 bottom, 6 right, 7 left), turned.
std::array<QPointF, 8> box_handle_points(const orvel_app::annotate::SelectionBox& box, QPointF offset);

// Row 10: the snap guides of a capture move, 1 px lines.
void paint_snap_guides(QPainter& p, const std::vector<orvel_app::annotate::GuideLine>& lines, QPointF offset);
// The guides' colour.
inline const QColor kSnapGuideColour{236, 72, 153};

// A handle point of the arrow or text bubble rows; `knot` / `tail` mark the
// smaller or the accent kind.
struct HandlePoint {
  orvel_app::annotate::ViewPoint at;
  bool flag = false;
};
void paint_arrow_handles(QPainter& p, const std::vector<HandlePoint>& points, QPointF offset,
                         const HandleColours& colours);
void paint_bubble_handles(QPainter& p, const std::vector<HandlePoint>& points, QPointF offset,
                          const HandleColours& colours);

// The selected arrow's handles (start, knots, end) with the drag applied;
// empty when the row is not shown.
std::vector<HandlePoint> arrow_handle_points(const orvel_app::annotate::EditorModel& m);
// The text bubble's handles: its four side midpoints, then its tail tip.
std::vector<HandlePoint> bubble_handle_points(const orvel_app::annotate::EditorModel& m);
// Whether the layer selection boxes are shown for the tool and the drag.
bool selection_boxes_shown(const orvel_app::annotate::EditorModel& m);
// The box of a new shape being dragged out (rows 11), window pixels.
std::optional<orvel_app::annotate::SelectionBox> new_shape_box(const orvel_app::annotate::EditorModel& m);

// Row 3: the marker of the highlighter and mosaic tools, in canvas pixels.
struct ToolMarker {
  QRectF rect;
  qreal opacity = 1.0;
  bool mosaic = false;
};
std::optional<ToolMarker> tool_marker(const orvel_app::annotate::EditorModel& m, QPointF offset);
void paint_tool_marker(QPainter& p, const ToolMarker& marker);

}  // namespace orvel_ui::windows::shot_annotate
