// Geometry computed from an annotation layer: the end points and curved path
// of arrow and line layers, the edits of their curve knots, the moves that
// keep a layer's free points in step with a cut band, the outline of a
// tapered arrow, the dash patterns of the stroke styles, the pixel box of a
// layer and of a rotated rectangle, and the timed overlays active at a moment.
//
// Points are pairs of f32; unless a function says "pixels" they are
// normalised canvas coordinates. Readers of a layer's content record see the
// shared default record when the layer has none; writers create it first.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "app/document/overlay_layer.hpp"

namespace orvel_app {

// A rectangle: top-left corner, width and height.
struct OverlayRect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;

  float right() const { return x + width; }
  float bottom() const { return y + height; }
  friend bool operator==(const OverlayRect&, const OverlayRect&) = default;
};

// One entry of a dash pattern: the stroke is drawn (`on`) or left out for
// `length` pixels.
struct DashEntry {
  bool on = true;
  float length = 0.0f;
  friend bool operator==(const DashEntry&, const DashEntry&) = default;
};

// The outcome of `insert_curve_knot`. `index` is the position in the
// layer's `points`; it means something when the knot was inserted or was
// refused for lying too close to an existing knot.
struct KnotInsert {
  bool inserted = false;
  uint32_t index = 0;
  friend bool operator==(const KnotInsert&, const KnotInsert&) = default;
};

namespace overlay {

// A curve holds at most this many interior knots.
inline constexpr size_t kMaxCurveKnots = 8;
// The sample count the rasteriser and the knot editing use for a path.
inline constexpr uint32_t kPathSamples = 48;

// The start and end of an arrow or line layer, each coordinate clamped to
// 0..1 (a coordinate that is not finite takes its default). Ends that
// coincide are replaced by a short rising diagonal through the centre.
std::pair<OverlayPoint, OverlayPoint> arrow_points(const OverlayLayer& layer);

// [from, every interior point, to], with the ends of `arrow_points`.
std::vector<OverlayPoint> curve_knots(const OverlayLayer& layer);

// Points along the layer's path: for a curved layer with interior knots a
// uniform Catmull-Rom spline through every knot, sampled with
// max(max(n, 8) / spans, 4) steps per span; otherwise the two ends.
std::vector<OverlayPoint> path_samples(const OverlayLayer& layer, uint32_t n);

// Moves the free points of the content record (from, to, the text tail and
// every point) by (dx, dy), unclamped. The centre is the caller's to move.
OverlayLayer& offset_sparse(OverlayLayer& layer, float dx, float dy);

// The band y0..y1 (normalised) was cut out of the canvas and the rest closed
// up: every y of the layer (centre and, with a content record, from, to, the
// text tail and the points) follows, clamped to 0..1. A band with y1 < y0
// moves nothing.
void remap_slice_y(OverlayLayer& layer, float y0, float y1);

// Inserts the point of the drawn path nearest to (x, y) as a curve knot
// between the two knots it lies between, turning the layer curved. Refused
// when the curve already holds 8 interior knots or when the point lies
// within 0.012 of an existing knot (a refused straight layer stays straight).
KnotInsert insert_curve_knot(OverlayLayer& layer, float x, float y);

// Moves interior knot `index` to (x, y), clamped to 0..1; an index past the
// knots changes nothing. A curved layer without knots gets its default two
// first.
void set_curve_control(OverlayLayer& layer, size_t index, float x, float y);

// Replaces the interior knots by two control points that bend the path
// towards the side of the reference point farthest from the straight line
// (the pointer trail of a drag), or by 0.28 of the line's length to the
// positive side when no reference strays 0.02 from it.
OverlayContent& reset_curve_controls_directed(OverlayLayer& layer, std::span<const OverlayPoint> references);

// The closed outline (pixels) of a tapered arrow along `points` (pixels, tail
// first): a shaft widening from the tail to a triangular head at the tip.
// Empty for fewer than two points or a path shorter than 1 pixel.
std::vector<OverlayPoint> taper_arrow_polygon(std::span<const OverlayPoint> points, float width);

// The repeating on/off lengths (pixels) of a stroke style at a stroke width.
std::vector<DashEntry> dash_pattern(OverlayStrokeStyle style, float width);

// Whether a stroke of `style` is drawn `distance` pixels along its length.
bool pattern_on(OverlayStrokeStyle style, float distance, float width);

// The pixel box of the clamped layer on a W x H canvas, at least 8 pixels a
// side, pushed inside the canvas where it fits.
OverlayRect layer_bounds(const OverlayLayer& layer, float canvas_w, float canvas_h);

// The smallest axis-aligned rectangle holding the rectangle turned by
// `degrees` about its centre (clockwise on screen). Unchanged for angles
// below 0.01 degrees or not finite.
OverlayRect rotated_aabb(float x, float y, float w, float h, float degrees);

// The time window and stacking order of a timed overlay.
struct OverlayTiming {
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  int32_t order = 0;  // drawn in ascending order
};

// True when an item spanning start..end is shown at `t_ms`: start <= t <
// end, and an item that does not end after its start shows for exactly the
// millisecond at its start.
constexpr bool overlay_active(uint64_t start_ms, uint64_t end_ms, uint64_t t_ms) {
  const uint64_t one_after_start = start_ms == std::numeric_limits<uint64_t>::max() ? start_ms : start_ms + 1;
  return start_ms <= t_ms && t_ms < std::max(end_ms, one_after_start);
}

// An item active at the asked moment, with its index in the input.
template <class Item>
struct ActiveOverlay {
  size_t index = 0;
  const Item* item = nullptr;
};

// The items active at `t_ms`, in stacking order (ties keep input order).
// `timing(item)` gives an item's `OverlayTiming`.
template <class Item, std::invocable<const Item&> Timing>
std::vector<ActiveOverlay<Item>> overlays_at(std::span<const Item> items, uint64_t t_ms, Timing timing) {
  struct Entry {
    ActiveOverlay<Item> active;
    int32_t order;
  };
  std::vector<Entry> entries;
  for (size_t i = 0; i < items.size(); ++i) {
    const OverlayTiming w = timing(items[i]);
    if (overlay_active(w.start_ms, w.end_ms, t_ms)) entries.push_back({{i, &items[i]}, w.order});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.order < b.order; });
  std::vector<ActiveOverlay<Item>> out;
  out.reserve(entries.size());
  for (const Entry& e : entries) out.push_back(e.active);
  return out;
}

// The same for items with `start_ms`, `end_ms` and `z_order` members.
template <class Item>
requires requires(const Item& item) {
  { item.start_ms } -> std::convertible_to<uint64_t>;
  { item.end_ms } -> std::convertible_to<uint64_t>;
  { item.z_order } -> std::convertible_to<int32_t>;
}
std::vector<ActiveOverlay<Item>> overlays_at(std::span<const Item> items, uint64_t t_ms) {
  return overlays_at(items, t_ms, [](const Item& item) {
    return OverlayTiming{item.start_ms, item.end_ms, static_cast<int32_t>(item.z_order)};
  });
}

}  // namespace overlay
}  // namespace orvel_app
