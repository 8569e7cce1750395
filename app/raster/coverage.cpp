#include "app/raster/coverage.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "app/util/num.hpp"

namespace orvel_app::shot_annotate {

uint32_t Target::rows() const {
  if (width == 0) return 0;
  const uint64_t whole_rows = bytes.size() / (uint64_t{width} * 4);
  return static_cast<uint32_t>(std::min<uint64_t>(height, top + whole_rows));
}

namespace {

constexpr float kPi = 3.14159265358979323846f;
// Rotations smaller than this many degrees are not applied.
constexpr float kMinRotationDeg = 0.01f;

float radians(float degrees) { return degrees * (kPi / 180.0f); }

bool rotation_applies(float degrees) {
  return std::isfinite(degrees) && std::fabs(degrees) >= kMinRotationDeg;
}

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// [floor(lo), ceil(hi)) clipped to [0, limit]; NaN ends give an empty span.
std::pair<int64_t, int64_t> pixel_span(float lo, float hi, int64_t limit) {
  const int64_t a = std::max<int64_t>(0, num::floor_cast<int64_t>(lo, limit));
  const int64_t b = std::min<int64_t>(limit, num::ceil_cast<int64_t>(hi, 0));
  return {a, b};
}

PixelRange pixel_range(const Target& t, float x_lo, float y_lo, float x_hi, float y_hi) {
  const auto [x0, x1] = pixel_span(x_lo, x_hi, t.width);
  const auto [y0, y1] = pixel_span(y_lo, y_hi, t.rows());
  return {x0, std::max<int64_t>(y0, t.top), x1, y1};
}

uint8_t* pixel_at(const Target& t, int64_t x, int64_t y) { return t.at(x, y); }

// Visits every pixel of `range` outside `hole` (which may be empty) and
// blends it with the coverage that cov(px, py) gives for its centre.
template <class Coverage>
void paint(const Target& t, PixelRange range, PixelRange hole, Rgb c, Blend blend, float opacity,
           Coverage&& cov) {
  if (range.empty()) return;
  auto run = [&](int64_t y, int64_t x0, int64_t x1) {
    const float py = static_cast<float>(y) + 0.5f;
    uint8_t* p = pixel_at(t, x0, y);
    for (int64_t x = x0; x < x1; ++x, p += 4) {
      blend_pixel(p, c, blend, clamp01(opacity * cov(static_cast<float>(x) + 0.5f, py)));
    }
  };
  for (int64_t y = range.y0; y < range.y1; ++y) {
    if (hole.empty() || y < hole.y0 || y >= hole.y1) {
      run(y, range.x0, range.x1);
    } else {
      run(y, range.x0, std::min(range.x1, hole.x0));
      run(y, std::max(range.x0, hole.x1), range.x1);
    }
  }
}

template <class Coverage>
void paint(const Target& t, PixelRange range, Rgb c, Blend blend, float opacity, Coverage&& cov) {
  paint(t, range, PixelRange{}, c, blend, opacity, std::forward<Coverage>(cov));
}

// Maps pixel centres into a shape's own frame: rotated by the negative angle
// about the shape's centre, or unchanged when the rotation is not applied.
class Unrotate {
 public:
  Unrotate(float degrees, float cx, float cy) : on_(rotation_applies(degrees)), cx_(cx), cy_(cy) {
    if (on_) {
      cos_ = std::cos(radians(degrees));
      sin_ = std::sin(radians(degrees));
    }
  }
  bool on() const { return on_; }
  PxPoint operator()(float px, float py) const {
    if (!on_) return {px, py};
    const float dx = px - cx_;
    const float dy = py - cy_;
    return {cx_ + dx * cos_ + dy * sin_, cy_ + dy * cos_ - dx * sin_};
  }

 private:
  bool on_;
  float cx_, cy_;  // centre of rotation
  float cos_ = 1, sin_ = 0;
};

// `p` turned about (cx, cy) by the angle whose cosine and sine are given;
// positive angles turn clockwise on screen.
PxPoint rotate_about(PxPoint p, float cx, float cy, float cos_a, float sin_a) {
  const float dx = p[0] - cx;
  const float dy = p[1] - cy;
  return {cx + dx * cos_a - dy * sin_a, cy + dy * cos_a + dx * sin_a};
}

// Signed distance from a point to a box of half extents (hx, hy) about
// (cx, cy) whose corners are rounded by r; negative inside.
float rounded_box_distance(PxPoint p, float cx, float cy, float hx, float hy, float r) {
  const float qx = std::fabs(p[0] - cx) - (hx - r);
  const float qy = std::fabs(p[1] - cy) - (hy - r);
  const float ox = std::fmax(qx, 0.0f);
  const float oy = std::fmax(qy, 0.0f);
  return std::sqrt(ox * ox + oy * oy) + std::fmin(std::fmax(qx, qy), 0.0f) - r;
}

// Distance from a point to the segment a-b; a segment shorter than 1e-4
// counts as its first point.
using Segment = EdgeDistance;

// Pixels a segment of half-width hw can touch: its box widened by hw + 1.
PixelRange segment_range(const Target& t, PxPoint a, PxPoint b, float hw) {
  const float grow = hw + 1.0f;
  return pixel_range(t, std::fmin(a[0], b[0]) - grow, std::fmin(a[1], b[1]) - grow,
                     std::fmax(a[0], b[0]) + grow, std::fmax(a[1], b[1]) + grow);
}

float length(PxPoint a, PxPoint b) {
  const float dx = b[0] - a[0];
  const float dy = b[1] - a[1];
  return std::sqrt(dx * dx + dy * dy);
}

// v modulo m, made non-negative (m > 0).
float positive_mod(float v, float m) {
  const float r = std::fmod(v, m);
  return r < 0.0f ? r + m : r;
}

// Whether a broken stroke is on at arc length `distance`: the entry the
// phase falls in decides; an empty or zero-length list, or a phase past the
// last entry, counts as on.
class DashWalker {
 public:
  explicit DashWalker(std::vector<DashEntry> dashes) : dashes_(std::move(dashes)) {
    for (const DashEntry& d : dashes_) total_ += d.length;
  }
  bool on(float distance) const {
    if (dashes_.empty() || !(total_ > 0.0f)) return true;
    float phase = positive_mod(distance, total_);
    for (const DashEntry& d : dashes_) {
      if (phase < d.length) return d.on;
      phase -= d.length;
    }
    return true;
  }

 private:
  std::vector<DashEntry> dashes_;
  float total_ = 0.0f;  // sum of the dash lengths
};

// Far beyond any real stroke; keeps the step arithmetic from overflowing.
constexpr int64_t kMaxStep = int64_t{1} << 60;

// The integer arc-length positions 0, 1, ..., ceil(L) at which a broken
// stroke samples a segment, limited to those whose marks can reach the
// target. Segments that lie inside the target (every real one) keep all their
// positions; the limit only bounds the work for points far outside it.
struct Steps {
  int64_t first = 0;
  int64_t last = -1;  // inclusive
  bool clipped = false;
};

Steps segment_steps(const Target& t, PxPoint a, PxPoint b, float len, float reach) {
  Steps steps;
  steps.last = std::min(num::ceil_cast<int64_t>(len, 0), kMaxStep);
  const float lo_x = -reach, lo_y = -reach;
  const float hi_x = static_cast<float>(t.width) + reach;
  const float hi_y = static_cast<float>(t.rows()) + reach;
  auto inside = [&](PxPoint p) { return p[0] >= lo_x && p[0] <= hi_x && p[1] >= lo_y && p[1] <= hi_y; };
  if (inside(a) && inside(b)) return steps;

  // Liang-Barsky: the part of a + u (b - a), u in [0, 1], inside the widened
  // target.
  float u0 = 0.0f, u1 = 1.0f;
  const float d[2] = {b[0] - a[0], b[1] - a[1]};
  const float lo[2] = {lo_x, lo_y};
  const float hi[2] = {hi_x, hi_y};
  for (int k = 0; k < 2; ++k) {
    for (const auto& [p, q] : {std::pair{-d[k], a[k] - lo[k]}, std::pair{d[k], hi[k] - a[k]}}) {
      if (p == 0.0f) {
        if (q < 0.0f) return {0, -1, true};
      } else {
        const float r = q / p;
        if (p < 0.0f)
          u0 = std::fmax(u0, r);
        else
          u1 = std::fmin(u1, r);
      }
    }
  }
  if (!(u0 <= u1)) return {0, -1, true};
  steps.clipped = true;
  steps.first = std::clamp<int64_t>(num::floor_cast<int64_t>(u0 * len, 0), 0, kMaxStep);
  // The visible chord is at most the widened target's diagonal long.
  const int64_t longest = num::ceil_cast<int64_t>(hi_x - lo_x + hi_y - lo_y, 0) + 2;
  steps.last = std::min({steps.last, num::ceil_cast<int64_t>(u1 * len, 0), steps.first + longest});
  return steps;
}

void stroke_solid(const Target& t, Rgb color, std::span<const PxPoint> points, bool closed, float hw,
                  float opacity) {
  const auto [min_x, min_y, max_x, max_y] = bounds_of(points);
  const float grow = hw + 1.0f;
  const PixelRange box = pixel_range(t, min_x - grow, min_y - grow, max_x + grow, max_y + grow);
  if (box.empty()) return;
  const auto mask_w = static_cast<size_t>(box.x1 - box.x0);
  std::vector<float> mask(mask_w * static_cast<size_t>(box.y1 - box.y0), 0.0f);

  auto add_segment = [&](PxPoint a, PxPoint b) {
    PixelRange r = segment_range(t, a, b, hw);
    r = {std::max(r.x0, box.x0), std::max(r.y0, box.y0), std::min(r.x1, box.x1), std::min(r.y1, box.y1)};
    if (r.empty()) return;
    const Segment seg(a, b);
    for (int64_t y = r.y0; y < r.y1; ++y) {
      const float py = static_cast<float>(y) + 0.5f;
      float* m = mask.data() + static_cast<size_t>(y - box.y0) * mask_w + static_cast<size_t>(r.x0 - box.x0);
      for (int64_t x = r.x0; x < r.x1; ++x, ++m) {
        *m = std::fmax(*m, clamp01(hw - seg.distance(static_cast<float>(x) + 0.5f, py) + 0.5f));
      }
    }
  };
  for (size_t i = 0; i + 1 < points.size(); ++i) add_segment(points[i], points[i + 1]);
  if (closed) add_segment(points.back(), points.front());

  for (int64_t y = box.y0; y < box.y1; ++y) {
    const float* m = mask.data() + static_cast<size_t>(y - box.y0) * mask_w;
    uint8_t* p = pixel_at(t, box.x0, y);
    for (int64_t x = box.x0; x < box.x1; ++x, ++m, p += 4) {
      if (*m > 0.0f) blend_pixel(p, color, Blend::Over, clamp01(opacity * *m));
    }
  }
}

// Walks the segments of a broken stroke with an arc-length counter that runs
// on across them; `visit(a, b, len, counter, steps)` handles one segment.
template <class Visit>
void walk_segments(const Target& t, std::span<const PxPoint> points, bool closed, float reach,
                   Visit&& visit) {
  float counter = 0.0f;
  auto one = [&](PxPoint a, PxPoint b) {
    const float len = std::fmax(length(a, b), 0.001f);
    if (std::isfinite(len)) visit(a, b, len, counter, segment_steps(t, a, b, len, reach));
    counter += len;
  };
  for (size_t i = 0; i + 1 < points.size(); ++i) one(points[i], points[i + 1]);
  if (closed) one(points.back(), points.front());
}

PxPoint along(PxPoint a, PxPoint b, float s, float len) {
  const float u = s / len;
  return {a[0] + (b[0] - a[0]) * u, a[1] + (b[1] - a[1]) * u};
}

void stroke_dotted(const Target& t, Rgb color, std::span<const PxPoint> points, bool closed, float w,
                   float hw, float opacity) {
  const float dot = std::fmax(0.55f * w, 1.6f);
  const float gap = std::fmax(std::fmax(1.6f * w, 5.0f) - dot, 1.0f);
  const float period = dot + gap;
  walk_segments(t, points, closed, hw + 2.0f, [&](PxPoint a, PxPoint b, float len, float counter, Steps st) {
    for (int64_t i = st.first; i <= st.last; ++i) {
      const float s = std::fmin(static_cast<float>(i), len);
      if (!(period > 0.0f) || positive_mod(counter + s, period) < dot) {
        const PxPoint p = along(a, b, s, len);
        fill_disc(t, color, p[0], p[1], hw, opacity);
      }
    }
  });
}

void stroke_dashed(const Target& t, Rgb color, std::span<const PxPoint> points, bool closed,
                   OverlayStrokeStyle style, float w, float hw, float opacity) {
  const DashWalker dashes(overlay::dash_pattern(style, w));
  walk_segments(t, points, closed, hw + 2.0f, [&](PxPoint a, PxPoint b, float len, float counter, Steps st) {
    bool in_run = false;
    float run_start = 0.0f;
    float s = 0.0f;
    for (int64_t i = st.first; i <= st.last; ++i) {
      s = std::fmin(static_cast<float>(i), len);
      if (dashes.on(counter + s)) {
        if (!in_run) {
          in_run = true;
          run_start = s;
        }
      } else if (in_run) {
        in_run = false;
        if (s - run_start > 0.25f) {
          draw_segment(t, color, Blend::Over, along(a, b, run_start, len), along(a, b, s, len), hw, opacity);
        }
      }
    }
    if (in_run) {
      const PxPoint end = st.clipped ? along(a, b, s, len) : b;
      draw_segment(t, color, Blend::Over, along(a, b, run_start, len), end, hw, opacity);
    }
  });
}

// The closed path of a dashed rectangle outline, rounded by r >= 0.5 or
// square below that, clockwise from the top-left.
std::vector<PxPoint> rect_path(OverlayRect b, float r) {
  if (!(r >= 0.5f))
    return {{b.x, b.y}, {b.x + b.width, b.y}, {b.x + b.width, b.y + b.height}, {b.x, b.y + b.height}};
  // Steps per quarter arc; the cap keeps absurd radii from filling memory
  // while leaving every radius a screen can show untouched.
  const int64_t n = std::clamp<int64_t>(num::ceil_cast<int64_t>(r * (kPi / 2.0f), 0), 4, int64_t{1} << 16);
  std::vector<PxPoint> path;
  path.reserve(static_cast<size_t>(4 * n + 4));
  auto arc = [&](float cx, float cy, float start_deg) {
    const float start = radians(start_deg);
    for (int64_t k = 1; k <= n; ++k) {
      const float angle = start + static_cast<float>(k) / static_cast<float>(n) * (kPi / 2.0f);
      path.push_back({cx + r * std::cos(angle), cy + r * std::sin(angle)});
    }
  };
  path.push_back({b.x + r, b.y});
  path.push_back({b.x + b.width - r, b.y});
  arc(b.x + b.width - r, b.y + r, -90.0f);
  path.push_back({b.x + b.width, b.y + b.height - r});
  arc(b.x + b.width - r, b.y + b.height - r, 0.0f);
  path.push_back({b.x + r, b.y + b.height});
  arc(b.x + r, b.y + b.height - r, 90.0f);
  path.push_back({b.x, b.y + r});
  arc(b.x + r, b.y + r, 180.0f);
  return path;
}

void stroke_rect_dashed(const Target& t, Rgb color, OverlayStrokeStyle style, OverlayRect b,
                        float stroke_width, float opacity, float rounding, float rotation_deg) {
  const float m = std::fmin(b.width, b.height);
  const float r = std::fmin(m / 2.0f, std::fmax(rounding * m, 0.0f));
  std::vector<PxPoint> path = rect_path(b, r);
  if (rotation_applies(rotation_deg)) {
    const float cx = b.x + b.width / 2.0f, cy = b.y + b.height / 2.0f;
    const float c = std::cos(radians(rotation_deg)), s = std::sin(radians(rotation_deg));
    for (PxPoint& p : path) p = rotate_about(p, cx, cy, c, s);
  }
  stroke_polyline(t, color, path, true, style, stroke_width, opacity);
}

// Columns [x0, x1) and rows [y0, y1) whose pixel centres satisfy
// lo <= centre <= hi on both axes; used to skip the inside of outlines.
PixelRange centre_range(float lo_x, float lo_y, float hi_x, float hi_y) {
  PixelRange r;
  r.x0 = num::ceil_cast<int64_t>(lo_x - 0.5f, 0);
  r.x1 = num::floor_cast<int64_t>(hi_x + 0.5f, 0);
  r.y0 = num::ceil_cast<int64_t>(lo_y - 0.5f, 0);
  r.y1 = num::floor_cast<int64_t>(hi_y + 0.5f, 0);
  return r;
}

void stroke_rect_ring(const Target& t, Rgb color, OverlayRect b, float stroke_width, float opacity,
                      float rounding, float rotation_deg) {
  const float F = std::fmax(stroke_width, 1.0f);
  const PixelRange range = target_pixel_bounds(t, b, F + 1.0f, rotation_deg);
  const float hx = b.width / 2.0f, hy = b.height / 2.0f;
  const float cx = b.x + hx, cy = b.y + hy;
  const float wanted = std::fmax(std::fmin(b.width, b.height) * std::fmax(rounding, 0.0f), 1.0f);
  const float outer_r = std::fmin(wanted, std::fmin(std::fmax(hx, 0.0f), std::fmax(hy, 0.0f)));
  const float ihx = std::fmax((b.width - 2.0f * F) / 2.0f, 0.0f);
  const float ihy = std::fmax((b.height - 2.0f * F) / 2.0f, 0.0f);
  const float inner_r = std::fmin(std::fmax(wanted - F, 0.0f), std::fmin(ihx, ihy));
  const bool has_inner = b.width - 2.0f * F > 0.5f && b.height - 2.0f * F > 0.5f;
  const Unrotate unrotate(rotation_deg, cx, cy);

  // Pixels deep inside the inner box are fully covered by it, so the ring
  // leaves them alone; without rotation they are skipped outright.
  PixelRange hole;
  if (has_inner && !unrotate.on()) {
    const float ex = std::fmin(ihx - inner_r - 1.0f, ihx - 1.5f);
    const float ey = std::fmin(ihy - inner_r - 1.0f, ihy - 1.5f);
    if (ex > 0.0f && ey > 0.0f) hole = centre_range(cx - ex, cy - ey, cx + ex, cy + ey);
  }
  paint(t, range, hole, color, Blend::Over, opacity, [&](float px, float py) {
    const PxPoint p = unrotate(px, py);
    const float outer = clamp01(0.5f - rounded_box_distance(p, cx, cy, hx, hy, outer_r));
    const float inner = has_inner ? clamp01(0.5f - rounded_box_distance(p, cx, cy, ihx, ihy, inner_r)) : 0.0f;
    return clamp01(outer - inner);
  });
}

void stroke_rect_bands(const Target& t, Rgb color, OverlayRect b, float stroke_width, float opacity) {
  const float F = std::fmax(stroke_width, 1.0f);
  const OverlayRect bands[4] = {{b.x, b.y, b.width, F},
                                {b.x, b.y + b.height - F, b.width, F},
                                {b.x, b.y, F, b.height},
                                {b.x + b.width - F, b.y, F, b.height}};
  PixelRange range{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(), 0, 0};
  for (const OverlayRect& band : bands) {
    const PixelRange r = target_pixel_bounds(t, band, 1.0f, 0.0f);
    if (r.empty()) continue;
    range = {std::min(range.x0, r.x0), std::min(range.y0, r.y0), std::max(range.x1, r.x1),
             std::max(range.y1, r.y1)};
  }
  // Pixel centres at least a pixel inside every band's inner edge have no
  // coverage.
  const PixelRange hole =
      centre_range(b.x + F + 1.0f, b.y + F + 1.0f, b.x + b.width - F - 1.0f, b.y + b.height - F - 1.0f);
  paint(t, range, hole, color, Blend::Over, opacity, [&](float px, float py) {
    float cov = 0.0f;
    for (const OverlayRect& band : bands) {
      const float hx = band.width / 2.0f, hy = band.height / 2.0f;
      const float d = rounded_box_distance({px, py}, band.x + hx, band.y + hy, hx, hy, 0.0f);
      cov = std::fmax(cov, clamp01(0.5f - d));
    }
    return cov;
  });
}

}  // namespace

PixelRange rotated_pixel_bounds(uint32_t width, uint32_t height, OverlayRect box, float margin,
                                float rotation_deg) {
  float min_x = box.x, min_y = box.y, max_x = box.x + box.width, max_y = box.y + box.height;
  if (rotation_applies(rotation_deg)) {
    const float cx = box.x + box.width / 2.0f, cy = box.y + box.height / 2.0f;
    const float c = std::cos(radians(rotation_deg)), s = std::sin(radians(rotation_deg));
    const PxPoint corners[4] = {{box.x, box.y},
                                {box.x + box.width, box.y},
                                {box.x + box.width, box.y + box.height},
                                {box.x, box.y + box.height}};
    min_x = min_y = std::numeric_limits<float>::infinity();
    max_x = max_y = -std::numeric_limits<float>::infinity();
    for (const PxPoint& corner : corners) {
      const PxPoint p = rotate_about(corner, cx, cy, c, s);
      min_x = std::fmin(min_x, p[0]);
      min_y = std::fmin(min_y, p[1]);
      max_x = std::fmax(max_x, p[0]);
      max_y = std::fmax(max_y, p[1]);
    }
  }
  const auto [x0, x1] = pixel_span(min_x - margin, max_x + margin, width);
  const auto [y0, y1] = pixel_span(min_y - margin, max_y + margin, height);
  return {x0, y0, x1, y1};
}

PixelRange target_pixel_bounds(const Target& t, OverlayRect box, float margin, float rotation_deg) {
  PixelRange r = rotated_pixel_bounds(t.width, t.rows(), box, margin, rotation_deg);
  r.y0 = std::max<int64_t>(r.y0, t.top);
  return r;
}

void fill_disc(Target t, Rgb color, float cx, float cy, float radius, float opacity) {
  const float r = std::fmax(radius, 0.5f);
  const PixelRange range = pixel_range(t, cx - (r + 1.0f), cy - (r + 1.0f), cx + r + 1.0f, cy + r + 1.0f);
  paint(t, range, color, Blend::Over, opacity, [&](float px, float py) {
    const float dx = px - cx, dy = py - cy;
    return clamp01(r - std::sqrt(dx * dx + dy * dy) + 0.5f);
  });
}

namespace {

// Shared by the filled and stroked ellipse: pixel centres mapped into the
// ellipse's frame, d = the normalised radius there.
template <class Coverage>
void paint_ellipse(const Target& t, Rgb color, OverlayRect b, float margin, float opacity, float rotation_deg,
                   Coverage&& cov) {
  const PixelRange range = target_pixel_bounds(t, b, margin, rotation_deg);
  const float cx = b.x + b.width / 2.0f, cy = b.y + b.height / 2.0f;
  const float rx = std::fmax(b.width / 2.0f, 1.0f), ry = std::fmax(b.height / 2.0f, 1.0f);
  const float rmin = std::fmin(rx, ry);
  const Unrotate unrotate(rotation_deg, cx, cy);
  paint(t, range, color, Blend::Over, opacity, [&](float px, float py) {
    const PxPoint p = unrotate(px, py);
    const float nx = (p[0] - cx) / rx, ny = (p[1] - cy) / ry;
    return cov(rmin * (std::sqrt(nx * nx + ny * ny) - 1.0f));
  });
}

}  // namespace

void fill_ellipse(Target t, Rgb color, OverlayRect box, float opacity, float rotation_deg) {
  paint_ellipse(t, color, box, 1.0f, opacity, rotation_deg, [](float d) { return clamp01(0.5f - d); });
}

void stroke_ellipse(Target t, Rgb color, OverlayRect box, float stroke_width, float opacity,
                    float rotation_deg) {
  const float s = std::fmax(stroke_width, 1.0f) / 2.0f;
  paint_ellipse(t, color, box, s + 1.0f, opacity, rotation_deg,
                [s](float d) { return clamp01(s - std::fabs(d) + 0.5f); });
}

PointBounds bounds_of(std::span<const PxPoint> points) {
  PointBounds b{points[0][0], points[0][1], points[0][0], points[0][1]};
  for (const PxPoint& p : points) {
    b.min_x = std::fmin(b.min_x, p[0]);
    b.min_y = std::fmin(b.min_y, p[1]);
    b.max_x = std::fmax(b.max_x, p[0]);
    b.max_y = std::fmax(b.max_y, p[1]);
  }
  return b;
}

void polygon_row_crossings(std::span<const PxPoint> points, float py, std::vector<float>& out) {
  out.clear();
  const size_t n = points.size();
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const PxPoint& q = points[i];
    const PxPoint& p = points[j];
    if ((py < q[1]) != (py < p[1])) {
      const float x = q[0] + (py - q[1]) * (p[0] - q[0]) / (p[1] - q[1] + 1.1920929e-7f);
      if (!std::isnan(x)) out.push_back(x);
    }
  }
  std::sort(out.begin(), out.end());
}

void fill_polygon(Target t, Rgb color, std::span<const PxPoint> points, float opacity) {
  if (points.size() < 3) return;
  const auto [min_x, min_y, max_x, max_y] = bounds_of(points);
  // The anti-aliased edge reaches half a pixel past the outline.
  const PixelRange range = pixel_range(t, min_x - 1.0f, min_y - 1.0f, max_x + 1.0f, max_y + 1.0f);
  if (range.empty()) return;
  const size_t n = points.size();
  std::vector<Segment> edges;
  edges.reserve(n);
  for (size_t i = 0, j = n - 1; i < n; j = i++) edges.emplace_back(points[i], points[j]);
  // Each pixel on its own: even-odd inside test by the crossings right of
  // its centre, and the distance to the nearest edge for the coverage.
  paint(t, range, color, Blend::Over, clamp01(opacity), [&](float px, float py) {
    bool inside = false;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
      const PxPoint& q = points[i];
      const PxPoint& p = points[j];
      if ((py < q[1]) != (py < p[1])) {
        const float x = q[0] + (py - q[1]) * (p[0] - q[0]) / (p[1] - q[1] + 1.1920929e-7f);
        if (px < x) inside = !inside;
      }
    }
    float d = INFINITY;
    for (const Segment& e : edges) d = std::fmin(d, e.distance(px, py));
    return polygon_edge_cover(inside, d);
  });
}

void fill_rounded_rect(Target t, Rgb color, Blend blend, OverlayRect box, float rounding, float opacity,
                       float rotation_deg) {
  const PixelRange range = target_pixel_bounds(t, box, 1.0f, rotation_deg);
  const float hx = box.width / 2.0f, hy = box.height / 2.0f;
  const float cx = box.x + hx, cy = box.y + hy;
  const float requested = rounding * std::fmin(box.width, box.height);
  const float r =
      requested > 0.25f ? std::fmin(requested, std::fmin(std::fmax(hx, 0.0f), std::fmax(hy, 0.0f))) : 0.0f;
  const Unrotate unrotate(rotation_deg, cx, cy);
  paint(t, range, color, blend, opacity, [&](float px, float py) {
    return clamp01(0.5f - rounded_box_distance(unrotate(px, py), cx, cy, hx, hy, r));
  });
}

void draw_segment(Target t, Rgb color, Blend blend, PxPoint from, PxPoint to, float half_width,
                  float opacity) {
  const float hw = std::fmax(half_width, 0.5f);
  const Segment seg(from, to);
  paint(t, segment_range(t, from, to, hw), color, blend, opacity,
        [&](float px, float py) { return clamp01(hw - seg.distance(px, py) + 0.5f); });
}

void stroke_polyline(Target t, Rgb color, std::span<const PxPoint> points, bool closed,
                     OverlayStrokeStyle style, float stroke_width, float opacity) {
  if (points.size() < 2 || t.rows() == 0) return;
  const float w = std::fmax(stroke_width, 1.0f);
  const float hw = w / 2.0f;
  switch (style) {
    case OverlayStrokeStyle::Solid:
      stroke_solid(t, color, points, closed, hw, opacity);
      return;
    case OverlayStrokeStyle::Dotted:
      stroke_dotted(t, color, points, closed, w, hw, opacity);
      return;
    default:
      stroke_dashed(t, color, points, closed, style, w, hw, opacity);
      return;
  }
}

void stroke_rect(Target t, Rgb color, OverlayStrokeStyle style, OverlayRect box, float stroke_width,
                 float opacity, float rounding, float rotation_deg) {
  if (style != OverlayStrokeStyle::Solid) {
    stroke_rect_dashed(t, color, style, box, stroke_width, opacity, rounding, rotation_deg);
  } else if (rounding > 0.005f || std::fabs(rotation_deg) > 0.05f) {
    stroke_rect_ring(t, color, box, stroke_width, opacity, rounding, rotation_deg);
  } else {
    stroke_rect_bands(t, color, box, stroke_width, opacity);
  }
}

void draw_arrow_head(Target t, Rgb color, OverlayArrowHead head, PxPoint tip, PxPoint dir, float head_length,
                     float half_width, float opacity) {
  arrow_head_pieces(
      head, tip, dir, head_length, half_width,
      [&](PxPoint a, PxPoint b) { draw_segment(t, color, Blend::Over, a, b, half_width, opacity); },
      [&](std::span<const PxPoint> points) { fill_polygon(t, color, points, opacity); },
      [&](float cx, float cy, float r) { fill_disc(t, color, cx, cy, r, opacity); });
}

std::vector<PxPoint> trim_polyline_end(std::span<const PxPoint> points, float cut) {
  std::vector<PxPoint> all(points.begin(), points.end());
  if (points.size() < 2 || !(cut > 0.0f)) return all;
  float total = 0.0f;
  for (size_t i = 0; i + 1 < points.size(); ++i) total += length(points[i], points[i + 1]);
  const float keep = std::fmax(total - cut, 0.0f);
  if (keep < 0.25f) return {points[0]};

  std::vector<PxPoint> out{points[0]};
  float run = 0.0f;  // length of the segments already kept
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    const PxPoint a = points[i], b = points[i + 1];
    const float seg = length(a, b);
    if (run + seg >= keep) {
      const float u = clamp01((keep - run) / std::fmax(seg, 1e-4f));
      out.push_back({a[0] + (b[0] - a[0]) * u, a[1] + (b[1] - a[1]) * u});
      return out;
    }
    run += seg;
    out.push_back(b);
  }
  return all;
}

}  // namespace orvel_app::shot_annotate
