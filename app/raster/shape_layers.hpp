// What the layer families share, and the three simple families the layer
// rasteriser draws itself: filled shapes, outlines and pen strokes.
//
// Every family takes a layer that `OverlayLayer::clamped` has already
// limited, and the canvas it draws into. These are the rasteriser's own
// parts; callers outside app/raster use `composite_layers_scaled`.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "app/document/overlay_geometry.hpp"
#include "app/document/overlay_layer.hpp"
#include "app/raster/coverage.hpp"
#include "app/raster/layers.hpp"
#include "base/work_pool.hpp"

namespace orvel_app::shot_annotate {

// The target a layer is drawn into, with its size as numbers for the
// geometry and the factors of the reference canvas.
struct LayerCanvas {
  Target t;
  float w = 0;  // target width in pixels
  float h = 0;  // target height in pixels
  LayerScale scale;
};

// The layer colour as the primitives take it; transparent reads as black.
inline Rgb layer_rgb(OverlayColor c) { return {c.red(), c.green(), c.blue()}; }

// A fraction pair mapped to target pixels.
inline PxPoint to_pixels(const LayerCanvas& c, OverlayPoint p) { return {p[0] * c.w, p[1] * c.h}; }

// The dash style of a stroke: `stroke_style`, or dashed when that is solid
// and the older `dashed` flag is set.
OverlayStrokeStyle effective_stroke_style(const OverlayLayer& layer);

// `text` without ASCII white space at either end.
std::string_view trim_spaces(std::string_view text);

// Runs fn(first, end) over row ranges covering [0, rows): orvel_base::for_rows.
inline void for_row_ranges(int64_t rows, uint64_t pixels, const std::function<void(int64_t, int64_t)>& fn) {
  orvel_base::for_rows(0, rows, pixels, fn);
}

// The vertices of the layer's polygon in its box: clamp(polygon_sides, 3,
// 12) of them, the first straight above the centre, turned by `rotate`.
std::vector<PxPoint> polygon_vertices(const OverlayLayer& layer, OverlayRect box);

// Modes mask, box and circle: the `shape` field decides the form.
void draw_filled_shape(const LayerCanvas& c, const OverlayLayer& layer);
// Mode outline.
void draw_outline(const LayerCanvas& c, const OverlayLayer& layer);
// Mode pen: the content's points, or from-to when it has fewer than two.
void draw_pen(const LayerCanvas& c, const OverlayLayer& layer);

}  // namespace orvel_app::shot_annotate
