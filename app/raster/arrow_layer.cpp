#include "app/raster/arrow_layer.hpp"

#include <algorithm>
#include <cmath>

#include "app/raster/fill_layers.hpp"

namespace orvel_app::shot_annotate {

namespace {

// (b - a) / max(|b - a|, 1): a unit direction, shorter for ends closer than
// a pixel.
PxPoint direction(PxPoint a, PxPoint b) {
  const float dx = b[0] - a[0], dy = b[1] - a[1];
  const float len = std::fmax(std::sqrt(dx * dx + dy * dy), 1.0f);
  return {dx / len, dy / len};
}

}  // namespace

float arrow_head_cut(OverlayArrowHead head, float m, float half_width) {
  switch (head) {
    case OverlayArrowHead::Filled:
    case OverlayArrowHead::Both:
      return m;
    case OverlayArrowHead::Diamond:
      return 1.4f * m;
    case OverlayArrowHead::Circle:
      return 1.6f * half_width;
    case OverlayArrowHead::None:
    case OverlayArrowHead::Open:
    case OverlayArrowHead::Stick:
    case OverlayArrowHead::Taper:
    default:
      return 0.0f;
  }
}

void draw_arrow_layer(const LayerCanvas& c, const OverlayLayer& l) {
  const float w = l.stroke_px;
  const Rgb col = layer_rgb(l.color);

  std::vector<PxPoint> points;
  if (l.path_kind == OverlayPathKind::Curved) {
    const std::vector<OverlayPoint> samples = overlay::path_samples(l, overlay::kPathSamples);
    points.reserve(samples.size());
    for (const OverlayPoint& p : samples) points.push_back(to_pixels(c, p));
  } else {
    const auto [from, to] = overlay::arrow_points(l);
    points = {to_pixels(c, from), to_pixels(c, to)};
  }

  if (l.arrow_head == OverlayArrowHead::Taper) {
    fast::fill_polygon(c.t, col, overlay::taper_arrow_polygon(points, w), l.opacity);
    return;
  }

  const float h = std::fmax(w, 1.0f) / 2.0f;
  const float m = std::fmax(3.5f * w, 12.0f);
  const bool two_heads = l.both_ends || l.arrow_head == OverlayArrowHead::Both;
  const OverlayArrowHead kind =
      l.arrow_head == OverlayArrowHead::Both ? OverlayArrowHead::Filled : l.arrow_head;
  const float cut = arrow_head_cut(kind, m, h);

  // Head directions come from the path before it is shortened.
  const size_t n = points.size();
  const PxPoint start_dir = n >= 2 ? direction(points[0], points[1]) : PxPoint{1, 0};
  const PxPoint end_dir = n >= 2 ? direction(points[n - 2], points[n - 1]) : PxPoint{1, 0};
  const PxPoint from_px = points.front(), to_px = points.back();

  std::vector<PxPoint> line = points;
  if (cut > 0.0f) {
    line = trim_polyline_end(line, cut);
    if (two_heads) {
      std::reverse(line.begin(), line.end());
      line = trim_polyline_end(line, cut);
      std::reverse(line.begin(), line.end());
    }
  }
  if (line.size() >= 2) {
    fast::stroke_polyline(c.t, col, line, false, effective_stroke_style(l), w, l.opacity);
  }
  fast::draw_arrow_head(c.t, col, kind, to_px, end_dir, m, h, l.opacity);
  if (two_heads) {
    fast::draw_arrow_head(c.t, col, kind, from_px, {-start_dir[0], -start_dir[1]}, m, h, l.opacity);
  }
}

}  // namespace orvel_app::shot_annotate
