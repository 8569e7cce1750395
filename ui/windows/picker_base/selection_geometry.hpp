// The arithmetic of the area picker's selection: view points to global
// points and still pixels, the crop of the frozen still, edge adjustment, the
// colour read-out and the check button. Plain functions, so that the picker's
// exactness can be checked without a window.
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/windows/picker_base/picker_host.hpp"

namespace orvel_ui::windows::shot_area_picker {

enum class ColorFormat : uint8_t { Rgb = 0, Hex = 1, Hsl = 2 };
enum class BoxEdge : uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };
enum class NudgeDirection : uint8_t { Left = 1, Right = 2, Up = 3, Down = 4 };

// The frozen still of a display: BGRA rows without gaps, and its density.
struct FrozenStill {
  std::vector<uint8_t> bgra;
  uint32_t width = 0;
  uint32_t height = 0;
  double scale = 1;  // pixels per point, at least 1

  bool complete() const { return uint64_t{width} * height * 4 <= bgra.size(); }
};

// Nearest integer with halves away from zero, held to the range of the type.
int32_t round_i32(double v);
uint32_t round_u32(double v);

// The mapping of one picker: its view size, its display's origin and its still.
struct ViewMapping {
  double view_w = 1;
  double view_h = 1;
  double origin_x = 0;
  double origin_y = 0;
  const FrozenStill* still = nullptr;  // none: one view point is one global point

  double vw() const { return view_w < 1 ? 1 : view_w; }
  double vh() const { return view_h < 1 ? 1 : view_h; }
  // The still's size in points (the view's size without a still).
  double still_w_pt() const;
  double still_h_pt() const;
  // A view point in global points.
  double global_x(double px) const { return origin_x + px / vw() * still_w_pt(); }
  double global_y(double py) const { return origin_y + py / vh() * still_h_pt(); }
  // Still pixels per view point, at least 1.
  double pixel_sx() const;
  double pixel_sy() const;
};

// The capture rectangle of two corners in view points.
PickRect selection_rect(const ViewMapping& m, QPointF a, QPointF b);

// The corners in view points of a capture rectangle (each side at least 8);
// none when the still has no size.
std::optional<std::pair<QPointF, QPointF>> box_from_capture_rect(const ViewMapping& m, int32_t x, int32_t y,
                                                                 uint32_t width, uint32_t height);

// The frozen pixels under the box with minimum corner `min` and extents
// `size` (view points); none when the still is incomplete or the crop is
// under 2 x 2 pixels.
std::optional<FrozenCrop> crop_still(const ViewMapping& m, QPointF min, QPointF size);

// A display's frozen still and where the display lies (global points).
struct PlacedStill {
  QPointF origin;
  const FrozenStill* still = nullptr;
};

// The pixels under the capture rectangle `r` (global points) taken from the
// stills of every display it crosses, joined at the density of the densest
// of them; what no display covers stays transparent black. None when no
// complete still lies under `r`.
std::optional<FrozenCrop> join_stills(std::span<const PlacedStill> stills, const PickRect& r);

// The still pixel under a view point, clamped to the still.
std::pair<uint32_t, uint32_t> pixel_at(const ViewMapping& m, QPointF p);

// Keeps a box of at least 8 x 8 inside a view of `w` x `h`; returns the corners.
std::pair<QPointF, QPointF> clamp_box(QPointF origin, QPointF size, double w, double h);

// The corners after dragging `edge` to the pointer; none when the pointer is
// exactly on that edge's line (the corners stay).
std::optional<std::pair<QPointF, QPointF>> drag_edge(BoxEdge edge, QPointF min, QPointF size, QPointF pointer,
                                                     double w, double h);

// The edge a pointer is on (10 points of tolerance), by the picker's rule;
// none when it is near no edge.
std::optional<BoxEdge> edge_at(const QRectF& box, QPointF p);

// The check button's top-left corner for a box whose maximum corner is `max`.
QPointF check_button_origin(QPointF max, double w, double h);
bool check_button_hit(QPointF a, QPointF b, QPointF p, double w, double h);

// Where the size label of `box` lies on a w x h display: above the box's
// top-left corner, moved in so that it lies whole on the display (4 points
// from its edges) even when the box reaches onto another display or touches
// this one's edges, so the edge between two screens never cuts it.
QRectF size_label_rect(const QRectF& box, QSizeF label, double w, double h);

// "rgb(r, g, b)", "#RRGGBB" or "hsl(h, s%, l%)".
std::string color_text(ColorFormat format, uint8_t r, uint8_t g, uint8_t b);

// The rectangle of an edge bar of thickness `t` on a box.
QRectF edge_bar_rect(BoxEdge edge, const QRectF& box, double t);

// A fixed size placed at a position, or centred on a base rectangle: summed
// in 64 bits and kept on the virtual desktop `desktop` so that no value wraps.
PickRect place_fixed_box(const PickRect& base, std::optional<int32_t> x, std::optional<int32_t> y,
                         uint64_t width, uint64_t height, const QRect& desktop);

}  // namespace orvel_ui::windows::shot_area_picker
