#include "app/raster/shape_layers.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/raster/fill_layers.hpp"
#include "app/util/num.hpp"
#include "base/work_pool.hpp"

namespace orvel_app::shot_annotate {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

bool rotation_applies(float degrees) { return std::isfinite(degrees) && std::fabs(degrees) >= 0.01f; }

// `p` turned about (cx, cy) clockwise on screen by the angle of (cos_a, sin_a).
PxPoint turn(PxPoint p, float cx, float cy, float cos_a, float sin_a) {
  const float dx = p[0] - cx, dy = p[1] - cy;
  return {cx + dx * cos_a - dy * sin_a, cy + dy * cos_a + dx * sin_a};
}

// `overlay::pattern_on` with the dash list built once: the dotted ellipse
// asks at every step of its walk.
class PatternOn {
 public:
  PatternOn(OverlayStrokeStyle style, float width)
      : solid_(style == OverlayStrokeStyle::Solid), dashes_(overlay::dash_pattern(style, width)) {
    for (const DashEntry& e : dashes_) period_ += e.length;
  }
  bool operator()(float distance) const {
    if (solid_ || !(period_ > 0.0f)) return true;
    float d = std::fmod(distance, period_);
    if (d < 0.0f) d += std::fabs(period_);
    for (const DashEntry& e : dashes_) {
      if (d < e.length) return e.on;
      d -= e.length;
    }
    return true;
  }

 private:
  bool solid_;
  std::vector<DashEntry> dashes_;
  float period_ = 0.0f;  // sum of the dash lengths
};

// A broken ellipse outline: discs of the stroke's half-width stepped along
// the ellipse one pixel of the larger radius at a time, where the pattern is
// on.
void dotted_ellipse(const LayerCanvas& c, const OverlayLayer& l, OverlayRect box, OverlayStrokeStyle style) {
  const float rx = std::fmax(box.width / 2.0f, 1.0f), ry = std::fmax(box.height / 2.0f, 1.0f);
  const float cx = box.x + box.width / 2.0f, cy = box.y + box.height / 2.0f;
  const float h = std::fmax(l.stroke_px, 1.0f) / 2.0f;
  const float step = 1.0f / std::fmax(rx, ry);
  const bool rotated = rotation_applies(l.rotate);
  const float a = l.rotate * (kPi / 180.0f);
  const float cos_a = rotated ? std::cos(a) : 1.0f, sin_a = rotated ? std::sin(a) : 0.0f;
  const PatternOn on(style, 2.0f * h);
  const Rgb col = layer_rgb(l.color);
  float counter = 0.0f;
  for (float t = 0.0f; t < 2.0f * kPi; t += step, counter += 1.0f) {
    if (!(t + step > t)) break;  // a step too small to move t on a gigantic ellipse
    if (!on(counter)) continue;
    PxPoint p{cx + rx * std::cos(t), cy + ry * std::sin(t)};
    if (rotated) p = turn(p, cx, cy, cos_a, sin_a);
    fill_disc(c.t, col, p[0], p[1], h, l.opacity);
  }
}

}  // namespace

OverlayStrokeStyle effective_stroke_style(const OverlayLayer& layer) {
  if (layer.stroke_style == OverlayStrokeStyle::Solid && layer.dashed) return OverlayStrokeStyle::Dashed;
  return layer.stroke_style;
}

std::string_view trim_spaces(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::vector<PxPoint> polygon_vertices(const OverlayLayer& layer, OverlayRect box) {
  const int n = std::clamp<int>(layer.polygon_sides, 3, 12);
  const float cx = box.x + box.width / 2.0f, cy = box.y + box.height / 2.0f;
  const float rx = std::fmax(box.width / 2.0f, 1.0f), ry = std::fmax(box.height / 2.0f, 1.0f);
  const bool rotated = rotation_applies(layer.rotate);
  const float r = layer.rotate * (kPi / 180.0f);
  const float cos_r = rotated ? std::cos(r) : 1.0f, sin_r = rotated ? std::sin(r) : 0.0f;
  std::vector<PxPoint> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const float a = 2.0f * kPi * static_cast<float>(i) / static_cast<float>(n) - kPi / 2.0f;
    PxPoint p{cx + rx * std::cos(a), cy + ry * std::sin(a)};
    if (rotated) p = turn(p, cx, cy, cos_r, sin_r);
    out.push_back(p);
  }
  return out;
}

void draw_filled_shape(const LayerCanvas& c, const OverlayLayer& l) {
  const OverlayRect box = overlay::layer_bounds(l, c.w, c.h);
  const Rgb col = layer_rgb(l.color);
  switch (l.shape) {
    case OverlayShape::Circle:
    case OverlayShape::Ellipse:
      fast::fill_ellipse(c.t, col, box, l.opacity, l.rotate);
      return;
    case OverlayShape::Polygon:
      fast::fill_polygon(c.t, col, polygon_vertices(l, box), l.opacity);
      return;
    case OverlayShape::RoundedRect:
    case OverlayShape::Rectangle:
    case OverlayShape::Square:
    default:
      fast::fill_rounded_rect(c.t, col, Blend::Over, box, l.round, l.opacity, l.rotate);
      return;
  }
}

void draw_outline(const LayerCanvas& c, const OverlayLayer& l) {
  const OverlayRect box = overlay::layer_bounds(l, c.w, c.h);
  const Rgb col = layer_rgb(l.color);
  const OverlayStrokeStyle style = effective_stroke_style(l);
  switch (l.shape) {
    case OverlayShape::Circle:
    case OverlayShape::Ellipse:
      if (style == OverlayStrokeStyle::Solid) {
        fast::stroke_ellipse(c.t, col, box, l.stroke_px, l.opacity, l.rotate);
      } else {
        dotted_ellipse(c, l, box, style);
      }
      return;
    case OverlayShape::Polygon:
      fast::stroke_polyline(c.t, col, polygon_vertices(l, box), true, style, l.stroke_px, l.opacity);
      return;
    case OverlayShape::RoundedRect:
    case OverlayShape::Rectangle:
    case OverlayShape::Square:
    default:
      stroke_rect(c.t, col, style, box, l.stroke_px, l.opacity, l.round, l.rotate);
      return;
  }
}

void draw_pen(const LayerCanvas& c, const OverlayLayer& l) {
  const OverlayContent& content = l.content();
  std::vector<PxPoint> points;
  if (content.points.size() >= 2) {
    points.reserve(content.points.size());
    for (const OverlayPoint& p : content.points) points.push_back(to_pixels(c, p));
  } else {
    points = {to_pixels(c, content.from), to_pixels(c, content.to)};
  }
  fast::stroke_polyline(c.t, layer_rgb(l.color), points, false, effective_stroke_style(l), l.stroke_px,
                        l.opacity);
}

}  // namespace orvel_app::shot_annotate
