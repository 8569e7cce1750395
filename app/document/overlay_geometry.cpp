#include "app/document/overlay_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace orvel_app::overlay {
namespace {

// Coincident ends: closer than this in both coordinates.
constexpr float kSameEnd = 0.004f;
// A pointer this close to a knot grabs it rather than adding another.
constexpr float kKnotGrab = 0.012f;
// Below this largest trail distance from the chord the default bend is used.
constexpr float kTrailStraight = 0.02f;
constexpr float kDefaultBulge = 0.28f;

OverlayPoint add(OverlayPoint a, OverlayPoint b) { return {a[0] + b[0], a[1] + b[1]}; }
OverlayPoint sub(OverlayPoint a, OverlayPoint b) { return {a[0] - b[0], a[1] - b[1]}; }
OverlayPoint scale(OverlayPoint a, float k) { return {a[0] * k, a[1] * k}; }
float length(OverlayPoint a) { return std::sqrt(a[0] * a[0] + a[1] * a[1]); }
float distance(OverlayPoint a, OverlayPoint b) { return length(sub(a, b)); }

// NaN stays NaN, as in every clamp of the layer model.
float clamp01(float v) {
  if (v < 0.0f) return 0.0f;
  if (v > 1.0f) return 1.0f;
  return v;
}

OverlayPoint clamp01(OverlayPoint p) { return {clamp01(p[0]), clamp01(p[1])}; }

float clamp(float v, float lo, float hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

// The point of segment s..e nearest to p.
OverlayPoint project_on_segment(OverlayPoint p, OverlayPoint s, OverlayPoint e) {
  const OverlayPoint d = sub(e, s);
  const float t = ((p[0] - s[0]) * d[0] + (p[1] - s[1]) * d[1]) / std::max(d[0] * d[0] + d[1] * d[1], 1e-8f);
  return add(s, scale(d, clamp01(t)));
}

// Uniform Catmull-Rom between p1 and p2 at t.
OverlayPoint catmull_rom(OverlayPoint p0, OverlayPoint p1, OverlayPoint p2, OverlayPoint p3, float t) {
  const float t2 = t * t;
  const float t3 = t2 * t;
  OverlayPoint out;
  for (size_t k = 0; k < 2; ++k) {
    out[k] = 0.5f *
             (2.0f * p1[k] + (p2[k] - p0[k]) * t + (2.0f * p0[k] - 5.0f * p1[k] + 4.0f * p2[k] - p3[k]) * t2 +
              (3.0f * p1[k] - p0[k] - 3.0f * p2[k] + p3[k]) * t3);
  }
  return out;
}

// The unit normal (-d.y, d.x) of a direction; a zero direction gives zero.
OverlayPoint unit_normal(OverlayPoint d) {
  const float len = std::max(length(d), 0.0001f);
  return {-d[1] / len, d[0] / len};
}

// A y coordinate after the band y0..y1 was cut out and the rest closed up.
float slice_y(float v, float y0, float y1, float band, float rest) {
  float moved;
  if (v <= y0) {
    moved = v;
  } else if (v >= y1) {
    moved = v - band;
  } else {
    moved = y0;  // inside the band (NaN lands here too)
  }
  return clamp01(moved / rest);
}

}  // namespace

std::pair<OverlayPoint, OverlayPoint> arrow_points(const OverlayLayer& layer) {
  const OverlayContent& c = layer.content();
  const OverlayPoint from = clamp01(finite_or(c.from, kDefaultFrom));
  const OverlayPoint to = clamp01(finite_or(c.to, kDefaultTo));
  if (std::abs(from[0] - to[0]) < kSameEnd && std::abs(from[1] - to[1]) < kSameEnd) {
    const OverlayPoint center = finite_or(layer.center, kDefaultCenter);
    return {clamp01(OverlayPoint{center[0] - 0.16f, center[1]}),
            clamp01(OverlayPoint{center[0] + 0.2f, center[1] - 0.12f})};
  }
  return {from, to};
}

std::vector<OverlayPoint> curve_knots(const OverlayLayer& layer) {
  const auto [from, to] = arrow_points(layer);
  const auto& points = layer.content().points;
  std::vector<OverlayPoint> knots;
  knots.reserve(points.size() + 2);
  knots.push_back(from);
  knots.insert(knots.end(), points.begin(), points.end());
  knots.push_back(to);
  return knots;
}

std::vector<OverlayPoint> path_samples(const OverlayLayer& layer, uint32_t n) {
  const std::vector<OverlayPoint> k = curve_knots(layer);
  const size_t m = k.size();
  if (layer.path_kind != OverlayPathKind::Curved || m < 3) return {k.front(), k.back()};
  const size_t steps = std::max<size_t>(std::max<uint32_t>(n, 8) / (m - 1), 4);
  std::vector<OverlayPoint> out;
  out.reserve((m - 1) * steps + 1);
  for (size_t j = 0; j + 1 < m; ++j) {
    const OverlayPoint p0 = k[j == 0 ? 0 : j - 1];
    const OverlayPoint p3 = k[std::min(j + 2, m - 1)];
    for (size_t i = j == 0 ? 0 : 1; i <= steps; ++i) {
      const float t = static_cast<float>(i) / static_cast<float>(steps);
      out.push_back(catmull_rom(p0, k[j], k[j + 1], p3, t));
    }
  }
  return out;
}

OverlayLayer& offset_sparse(OverlayLayer& layer, float dx, float dy) {
  if (!layer.has_content()) return layer;
  OverlayContent& c = layer.content_mut();
  const OverlayPoint d{dx, dy};
  c.from = add(c.from, d);
  c.to = add(c.to, d);
  if (c.text_tail) *c.text_tail = add(*c.text_tail, d);
  for (OverlayPoint& p : c.points) p = add(p, d);
  return layer;
}

void remap_slice_y(OverlayLayer& layer, float y0, float y1) {
  const float band = std::max(y1 - y0, 0.0f);
  const float rest = std::max(1.0f - band, 0.0001f);
  const auto remap = [&](OverlayPoint& p) { p[1] = slice_y(p[1], y0, y1, band, rest); };
  remap(layer.center);
  if (!layer.has_content()) return;
  OverlayContent& c = layer.content_mut();
  remap(c.from);
  remap(c.to);
  if (c.text_tail) remap(*c.text_tail);
  for (OverlayPoint& p : c.points) remap(p);
}

OverlayContent& reset_curve_controls_directed(OverlayLayer& layer, std::span<const OverlayPoint> references) {
  const auto [a, b] = arrow_points(layer);
  const OverlayPoint chord = sub(b, a);
  const float chord_len = std::max(length(chord), 0.0001f);

  float farthest = 0.0f;  // signed area of the reference farthest from the chord
  for (const OverlayPoint& r : references) {
    const float c = chord[0] * (r[1] - a[1]) - chord[1] * (r[0] - a[0]);
    if (std::abs(c) > std::abs(farthest)) farthest = c;
  }
  const float d = std::abs(farthest) / chord_len;

  float side = 1.0f;
  float bulge = kDefaultBulge;
  if (!(d < kTrailStraight)) {
    side = farthest < 0.0f ? -1.0f : 1.0f;
    bulge = clamp(0.9f * d, 0.16f, 0.48f);
  }
  const OverlayPoint n = {-chord[1] / chord_len, chord[0] / chord_len};
  const float s = side >= 0.0f ? 1.0f : -1.0f;
  const float k = clamp(bulge, 0.12f, 0.5f) * chord_len;
  const OverlayPoint offset = scale(n, s * k);
  const OverlayPoint c1 = clamp01(add(add(a, scale(chord, 0.33f)), offset));
  const OverlayPoint c2 = clamp01(add(add(a, scale(chord, 0.67f)), offset));

  OverlayContent& content = layer.content_mut();
  content.points = {c1, c2};
  return content;
}

KnotInsert insert_curve_knot(OverlayLayer& layer, float x, float y) {
  if (layer.path_kind == OverlayPathKind::Curved && layer.content().points.empty()) {
    reset_curve_controls_directed(layer, {});
  }
  if (layer.content().points.size() >= kMaxCurveKnots) return {};

  // The point of the drawn path nearest to the pointer.
  const OverlayPoint pointer{clamp01(x), clamp01(y)};
  OverlayPoint q = pointer;
  float best = std::numeric_limits<float>::max();
  const std::vector<OverlayPoint> samples = path_samples(layer, kPathSamples);
  for (size_t i = 0; i + 1 < samples.size(); ++i) {
    const OverlayPoint candidate = project_on_segment(pointer, samples[i], samples[i + 1]);
    const float dist = distance(candidate, pointer);
    if (dist < best) {
      best = dist;
      q = candidate;
    }
  }

  // The pair of knots that q lies between.
  const std::vector<OverlayPoint> knots = curve_knots(layer);
  uint32_t l = 0;
  best = std::numeric_limits<float>::max();
  for (size_t i = 0; i + 1 < knots.size(); ++i) {
    const float dist = distance(project_on_segment(q, knots[i], knots[i + 1]), q);
    if (dist < best) {
      best = dist;
      l = static_cast<uint32_t>(i);
    }
  }

  for (const OverlayPoint& knot : knots) {
    if (distance(knot, q) < kKnotGrab) return {false, l};
  }
  layer.path_kind = OverlayPathKind::Curved;
  auto& points = layer.content_mut().points;
  points.insert(points.begin() + l, q);
  return {true, l};
}

void set_curve_control(OverlayLayer& layer, size_t index, float x, float y) {
  if (layer.path_kind == OverlayPathKind::Curved && layer.content().points.empty()) {
    reset_curve_controls_directed(layer, {});
  }
  auto& points = layer.content_mut().points;
  if (index < points.size()) points[index] = {clamp01(x), clamp01(y)};
}

std::vector<OverlayPoint> taper_arrow_polygon(std::span<const OverlayPoint> p, float width) {
  if (p.size() < 2) return {};
  std::vector<float> c(p.size(), 0.0f);  // length along the path up to each point
  for (size_t i = 1; i < p.size(); ++i) c[i] = c[i - 1] + distance(p[i], p[i - 1]);
  const float total = c.back();
  if (!(total >= 1.0f)) return {};

  const float w = std::max(width, 1.0f);
  const float h0 = std::max(0.1f * w, 0.55f);       // half-width at the tail
  const float h1 = std::max(0.58f * w, h0 + 0.5f);  // half-width where the shaft meets the head
  const float hh = std::max(2.55f * w, 2.2f * h1);  // half-width of the head's base
  const float head = std::max(std::min(std::max(3.4f * w, 11.0f), 0.45f * total), 0.18f * total);
  const float base_at = std::max(total - head, 0.5f);

  // Where the head's base lies, and the path's direction there.
  const float reach = std::min(base_at, total);
  OverlayPoint base = p.back();
  OverlayPoint direction = sub(p.back(), p[p.size() - 2]);
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    if (c[i + 1] >= reach - 0.0001f) {
      const float u = clamp01((reach - c[i]) / std::max(c[i + 1] - c[i], 0.0001f));
      direction = sub(p[i + 1], p[i]);
      base = add(p[i], scale(direction, u));
      break;
    }
  }
  const OverlayPoint n = unit_normal(direction);

  std::vector<OverlayPoint> left;
  std::vector<OverlayPoint> right;
  for (size_t j = 0; j < p.size() && c[j] <= base_at + 0.05f; ++j) {
    const float t = clamp01(c[j] / base_at);
    const float half = h0 + (h1 - h0) * t;
    const OverlayPoint own = j + 1 < p.size() ? sub(p[j + 1], p[j]) : sub(p[j], p[j - 1]);
    const OverlayPoint nj = unit_normal(own);
    left.push_back(sub(p[j], scale(nj, half)));
    right.push_back(add(p[j], scale(nj, half)));
  }
  left.push_back(sub(base, scale(n, h1)));
  right.push_back(add(base, scale(n, h1)));

  std::vector<OverlayPoint> outline = std::move(left);
  outline.push_back(sub(base, scale(n, hh)));
  outline.push_back(p.back());
  outline.push_back(add(base, scale(n, hh)));
  outline.insert(outline.end(), right.rbegin(), right.rend());
  return outline;
}

std::vector<DashEntry> dash_pattern(OverlayStrokeStyle style, float width) {
  const float w = std::max(width, 1.0f);
  const float long_on = std::max(3.2f * w, 10.0f);
  const float gap = std::max(1.1f * w, 4.0f);
  const float dot = std::max(0.7f * w, 2.0f);
  switch (style) {
    case OverlayStrokeStyle::Dashed: {
      const float d = std::max(2.4f * w, 8.0f);
      return {{true, d}, {false, 0.65f * d}};
    }
    case OverlayStrokeStyle::Dotted: {
      const float d = std::max(0.55f * w, 1.6f);
      return {{true, d}, {false, std::max(std::max(1.6f * w, 5.0f) - d, 1.0f)}};
    }
    case OverlayStrokeStyle::DashDot:
      return {{true, long_on}, {false, gap}, {true, dot}, {false, gap}};
    case OverlayStrokeStyle::LongDash:
      return {{true, std::max(5.5f * w, 18.0f)}, {false, std::max(1.8f * w, 6.0f)}};
    case OverlayStrokeStyle::ShortDash:
      return {{true, std::max(1.2f * w, 4.0f)}, {false, std::max(0.9f * w, 3.0f)}};
    case OverlayStrokeStyle::DashDotDot:
      return {{true, long_on}, {false, gap}, {true, dot}, {false, gap}, {true, dot}, {false, gap}};
    case OverlayStrokeStyle::Solid:
    default:
      return {{true, 1000000.0f}};
  }
}

bool pattern_on(OverlayStrokeStyle style, float distance, float width) {
  if (style == OverlayStrokeStyle::Solid) return true;
  const std::vector<DashEntry> pattern = dash_pattern(style, width);
  float period = 0.0f;
  for (const DashEntry& e : pattern) period += e.length;
  if (!(period > 0.0f)) return true;
  float d = std::fmod(distance, period);
  if (d < 0.0f) d += std::abs(period);
  for (const DashEntry& e : pattern) {
    if (d < e.length) return e.on;
    d -= e.length;
  }
  return true;
}

OverlayRect layer_bounds(const OverlayLayer& layer, float canvas_w, float canvas_h) {
  // The box fields as `clamped` leaves them, without copying the content record.
  const bool square_box = layer.shape == OverlayShape::Circle || layer.shape == OverlayShape::Square;
  const float size = clamp(finite_or(layer.size, kDefaultSize), kLeastSize, kMostSize);
  const float aspect =
      square_box ? 1.0f : clamp(finite_or(layer.aspect, kDefaultAspect), kLeastAspect, kMostAspect);
  const OverlayPoint center = clamp01(finite_or(layer.center, kDefaultCenter));

  float width;
  float height;
  if (layer.shape == OverlayShape::Circle) {
    width = height = std::max(std::max(std::min(canvas_w, canvas_h), 1.0f) * size, 8.0f);
  } else {
    const float f = std::max(canvas_w * size, 8.0f);
    height = layer.shape == OverlayShape::Square ? f : std::max(aspect * f, 8.0f);
    width = std::min(f, std::max(canvas_w, 8.0f));
    height = std::min(height, std::max(canvas_h, 8.0f));
  }
  const float x = center[0] * canvas_w - width / 2.0f;
  const float y = center[1] * canvas_h - height / 2.0f;
  return {std::min(std::max(x, 0.0f), std::max(canvas_w - width, 0.0f)),
          std::min(std::max(y, 0.0f), std::max(canvas_h - height, 0.0f)), width, height};
}

OverlayRect rotated_aabb(float x, float y, float w, float h, float degrees) {
  if (!std::isfinite(degrees) || std::abs(degrees) < 0.01f) return {x, y, w, h};
  const float a = degrees * std::numbers::pi_v<float> / 180.0f;
  const float cos_a = std::cos(a);
  const float sin_a = std::sin(a);
  const float cx = x + w / 2.0f;
  const float cy = y + h / 2.0f;
  float min_x = std::numeric_limits<float>::infinity();
  float min_y = min_x;
  float max_x = -min_x;
  float max_y = -min_x;
  for (const OverlayPoint corner :
       {OverlayPoint{x, y}, OverlayPoint{x + w, y}, OverlayPoint{x, y + h}, OverlayPoint{x + w, y + h}}) {
    const float dx = corner[0] - cx;
    const float dy = corner[1] - cy;
    const float rx = cos_a * dx - sin_a * dy + cx;
    const float ry = sin_a * dx + cos_a * dy + cy;
    min_x = std::min(min_x, rx);
    max_x = std::max(max_x, rx);
    min_y = std::min(min_y, ry);
    max_y = std::max(max_y, ry);
  }
  return {min_x, min_y, std::max(max_x - min_x, 0.0f), std::max(max_y - min_y, 0.0f)};
}

}  // namespace orvel_app::overlay
