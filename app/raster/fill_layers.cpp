#include "app/raster/fill_layers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/raster/shape_layers.hpp"
#include "app/util/num.hpp"

namespace orvel_app::shot_annotate::fast {

namespace {

// The primitives' own constant and conversions, so that every value below
// is computed exactly as they compute it.
constexpr float kPi = 3.14159265358979323846f;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// std::fmax and std::fmin without the library call they compile to here;
// the same result for every value these loops meet (they see no NaN).
inline float max_f(float a, float b) { return a < b ? b : a; }
inline float min_f(float a, float b) { return b < a ? b : a; }

bool rotation_applies(float degrees) { return std::isfinite(degrees) && std::fabs(degrees) >= 0.01f; }

uint8_t* pixel_at(const Target& t, int64_t x, int64_t y) {
  return t.bytes.data() + (static_cast<size_t>(y) * t.width + static_cast<size_t>(x)) * 4;
}

// Pixel centres mapped into a shape's own frame: turned back by the shape's
// rotation about its centre.
struct Unrotate {
  Unrotate(float degrees, float cx_, float cy_) : on(rotation_applies(degrees)), cx(cx_), cy(cy_) {
    if (on) {
      cos_a = std::cos(degrees * (kPi / 180.0f));
      sin_a = std::sin(degrees * (kPi / 180.0f));
    }
  }
  PxPoint operator()(float px, float py) const {
    if (!on) return {px, py};
    const float dx = px - cx, dy = py - cy;
    return {cx + dx * cos_a + dy * sin_a, cy + dy * cos_a - dx * sin_a};
  }
  bool on;
  float cx, cy;
  float cos_a = 1, sin_a = 0;
};

float rounded_box_distance(PxPoint p, float cx, float cy, float hx, float hy, float r) {
  const float qx = std::fabs(p[0] - cx) - (hx - r);
  const float qy = std::fabs(p[1] - cy) - (hy - r);
  const float ox = max_f(qx, 0.0f);
  const float oy = max_f(qy, 0.0f);
  return std::sqrt(ox * ox + oy * oy) + min_f(max_f(qx, qy), 0.0f) - r;
}

// What the exact shape says about one row, in pixel-centre x, with room to
// spare so that float rounding cannot change the answer: no coverage left of
// `out_lo` or right of `out_hi`; inside [in_lo, in_hi] full coverage (or none,
// for the hole of a ring).
struct RowSpans {
  double out_lo = -1e300, out_hi = 1e300;
  double in_lo = 1.0, in_hi = 0.0;
  bool in_full = true;
};
struct NoSafeSpan {
  RowSpans operator()(float) const { return {}; }
};

template <class Coverage, class Safe = NoSafeSpan>
void paint(const Target& t, PixelRange range, Rgb c, Blend blend, float opacity, bool monotone,
           const Coverage& cov, const Safe& safe = Safe{}) {
  if (range.empty()) return;
  const float full = clamp01(opacity);
  const BlendTable table(c, blend, full);
  const bool runs = monotone && table.usable;
  const uint64_t area = static_cast<uint64_t>(range.x1 - range.x0) * static_cast<uint64_t>(range.y1 - range.y0);
  for_row_ranges(range.y1 - range.y0, area, [&](int64_t first, int64_t end) {
    for (int64_t y = range.y0 + first; y < range.y0 + end; ++y) {
      const float py = static_cast<float>(y) + 0.5f;
      uint8_t* row = pixel_at(t, 0, y);
      auto weight = [&](int64_t x) { return clamp01(opacity * cov(static_cast<float>(x) + 0.5f, py)); };
      if (!runs) {
        const RowSpans sp = safe(py);
        // Columns that can be touched at all, a pixel beyond the outer span.
        const int64_t xs = std::clamp<int64_t>(num::floor_cast<int64_t>(sp.out_lo - 1.0, range.x1), range.x0, range.x1);
        const int64_t xe = std::clamp<int64_t>(num::ceil_cast<int64_t>(sp.out_hi + 1.0, range.x0), xs, range.x1);
        // Columns whose centre lies a pixel inside the inner span.
        int64_t s0 = xe, s1 = xe;
        if (sp.in_lo <= sp.in_hi && (table.usable || !sp.in_full)) {
          s0 = std::clamp<int64_t>(num::ceil_cast<int64_t>(sp.in_lo + 0.5, xe), xs, xe);
          s1 = std::clamp<int64_t>(num::floor_cast<int64_t>(sp.in_hi - 1.5, xs), s0, xe);
        }
        for (int64_t x = xs; x < xe; ++x) {
          if (x == s0 && s0 < s1) {
            if (sp.in_full) table.apply_run(row + x * 4, s1 - x);
            x = s1;
            if (x >= xe) break;
          }
          const float a = weight(x);
          if (a == full && table.usable) {
            table.apply(row + x * 4);
          } else {
            blend_pixel(row + x * 4, c, blend, a);
          }
        }
        continue;
      }
      int64_t x = range.x0;
      for (; x < range.x1; ++x) {
        const float a = weight(x);
        if (a == full) break;
        blend_pixel(row + x * 4, c, blend, a);
      }
      int64_t last = range.x1 - 1;
      for (; last > x; --last) {
        const float a = weight(last);
        if (a == full) break;
        blend_pixel(row + last * 4, c, blend, a);
      }
      if (x <= last && x < range.x1) table.apply_run(row + x * 4, std::min(last + 1, range.x1) - x);
    }
  });
}

// Room left between the safe spans and the edge of full coverage (the
// 0.5 px of the anti-aliased edge plus this), far above any float rounding
// of coordinates within a target.
constexpr double kSafeMargin = 0.25;

// The range of dx = px - cx on the row dy = py - cy where the point, turned
// back by the angle (cos c, sin s), lies within |u| <= A and |v| <= B.
std::pair<double, double> slab_span(double c, double s, double dy, double A, double B) {
  double lo = -1e300, hi = 1e300;
  // u = c dx + s dy, v = -s dx + c dy.
  auto clip = [&](double k, double off, double lim) {
    if (std::fabs(k) < 1e-12) {
      if (std::fabs(off) > lim) lo = 1, hi = 0;
      return;
    }
    double a = (-lim - off) / k, b = (lim - off) / k;
    if (a > b) std::swap(a, b);
    lo = std::max(lo, a);
    hi = std::min(hi, b);
  };
  clip(c, s * dy, A);
  clip(-s, c * dy, B);
  return {lo, hi};
}

template <class Coverage>
void paint_ellipse(const Target& t, Rgb color, OverlayRect b, float margin, float opacity, float rotation_deg,
                   bool monotone, double band, const Coverage& cov) {
  const PixelRange range = rotated_pixel_bounds(t.width, t.rows(), b, margin, rotation_deg);
  const float cx = b.x + b.width / 2.0f, cy = b.y + b.height / 2.0f;
  const float rx = std::fmax(b.width / 2.0f, 1.0f), ry = std::fmax(b.height / 2.0f, 1.0f);
  const float rmin = std::fmin(rx, ry);
  const Unrotate unrotate(rotation_deg, cx, cy);
  // The row's crossings with the ellipse scaled by k, as centre x; empty
  // when it misses.
  const double c = unrotate.cos_a, sn = unrotate.sin_a;
  const double irx = 1.0 / (static_cast<double>(rx) * rx), iry = 1.0 / (static_cast<double>(ry) * ry);
  auto crossing = [&](double dy, double k) -> std::pair<double, double> {
    // (c dx + s dy)^2 / rx^2 + (-s dx + c dy)^2 / ry^2 <= k^2, a quadratic in dx.
    const double qa = c * c * irx + sn * sn * iry;
    const double qb = 2.0 * dy * c * sn * (irx - iry);
    const double qc = dy * dy * (sn * sn * irx + c * c * iry) - k * k;
    const double disc = qb * qb - 4.0 * qa * qc;
    if (!(disc > 0.0) || !(k > 0.0)) return {1.0, 0.0};
    const double root = std::sqrt(disc);
    return {cx + (-qb - root) / (2.0 * qa), cx + (-qb + root) / (2.0 * qa)};
  };
  // Coverage needs |d| within `band` of the edge (d = rmin (rho - 1)): for a
  // filled ellipse d <= 0.5 and full at d <= -0.5; for a ring |d| <= s + 0.5.
  const double reach = (band + kSafeMargin) / rmin;
  auto safe = [&](float py) -> RowSpans {
    RowSpans sp;
    if (monotone && !unrotate.on) return sp;  // the runs do better
    const double dy = static_cast<double>(py) - cy;
    const auto [olo, ohi] = crossing(dy, 1.0 + reach);
    if (!(olo <= ohi)) {
      sp.out_lo = 1.0, sp.out_hi = 0.0;
      return sp;
    }
    sp.out_lo = olo, sp.out_hi = ohi;
    const auto [ilo, ihi] = crossing(dy, 1.0 - reach);
    sp.in_lo = ilo, sp.in_hi = ihi;
    sp.in_full = monotone;
    return sp;
  };
  paint(
      t, range, color, Blend::Over, opacity, monotone && !unrotate.on,
      [&](float px, float py) {
        const PxPoint p = unrotate(px, py);
        const float nx = (p[0] - cx) / rx, ny = (p[1] - cy) / ry;
        return cov(rmin * (std::sqrt(nx * nx + ny * ny) - 1.0f));
      },
      safe);
}

// Distance to a segment as `draw_segment` measures it.
struct Segment {
  Segment(PxPoint from, PxPoint to)
      : a(from), b(to), dx(to[0] - from[0]), dy(to[1] - from[1]), len2(dx * dx + dy * dy) {}
  float distance(float px, float py) const {
    float u = 0.0f;
    if (!(len2 < 1e-8f)) u = std::clamp(((px - a[0]) * dx + (py - a[1]) * dy) / len2, 0.0f, 1.0f);
    const float ex = px - (a[0] + u * dx);
    const float ey = py - (a[1] + u * dy);
    return std::sqrt(ex * ex + ey * ey);
  }
  PxPoint a, b;
  float dx, dy, len2;
};

// [floor(lo), ceil(hi)) within [0, limit], as the primitives clip.
std::pair<int64_t, int64_t> pixel_span(float lo, float hi, int64_t limit) {
  return {std::max<int64_t>(0, num::floor_cast<int64_t>(lo, limit)),
          std::min<int64_t>(limit, num::ceil_cast<int64_t>(hi, 0))};
}

void stroke_solid(const Target& t, Rgb color, std::span<const PxPoint> points, bool closed, float hw,
                  float opacity) {
  float min_x = points[0][0], min_y = points[0][1], max_x = min_x, max_y = min_y;
  for (const PxPoint& p : points) {
    min_x = std::fmin(min_x, p[0]);
    min_y = std::fmin(min_y, p[1]);
    max_x = std::fmax(max_x, p[0]);
    max_y = std::fmax(max_y, p[1]);
  }
  const float grow = hw + 1.0f;
  const int64_t rows = t.rows();
  const auto [bx0, bx1] = pixel_span(min_x - grow, max_x + grow, t.width);
  const auto [by0, by1] = pixel_span(min_y - grow, max_y + grow, rows);
  if (bx0 >= bx1 || by0 >= by1) return;

  std::vector<Segment> segments;
  for (size_t i = 0; i + 1 < points.size(); ++i) segments.emplace_back(points[i], points[i + 1]);
  if (closed) segments.emplace_back(points.back(), points.front());
  // Each segment's own pixel box, as the primitive visits it.
  std::vector<PixelRange> boxes;
  boxes.reserve(segments.size());
  for (const Segment& seg : segments) {
    const auto [sx0, sx1] =
        pixel_span(std::fmin(seg.a[0], seg.b[0]) - grow, std::fmax(seg.a[0], seg.b[0]) + grow, t.width);
    const auto [sy0, sy1] = pixel_span(std::fmin(seg.a[1], seg.b[1]) - grow, std::fmax(seg.a[1], seg.b[1]) + grow, rows);
    boxes.push_back({std::max(sx0, bx0), sy0, std::min(sx1, bx1), sy1});
  }

  // The primitive keeps one mask over the bounding box so that joints blend
  // once; a row's coverage depends only on that row, so one row of mask per
  // thread does the same, cleared where it was written.
  const auto mask_w = static_cast<size_t>(bx1 - bx0);
  const int64_t mask_h = by1 - by0;
  // Pixels farther than this from a segment get no coverage from it.
  const float reach = hw + 2.0f;
  const uint64_t work = static_cast<uint64_t>(mask_h) * static_cast<uint64_t>(std::max(2.0f * reach, 1.0f)) *
                        segments.size() * 8;
  for_row_ranges(mask_h, work, [&](int64_t first, int64_t end) {
    std::vector<float> m(mask_w, 0.0f);
    for (int64_t row = first; row < end; ++row) {
      const int64_t y = by0 + row;
      const float py = static_cast<float>(y) + 0.5f;
      int64_t lo = bx1, hi = bx0;  // columns written in this row
      for (size_t k = 0; k < segments.size(); ++k) {
        const Segment& seg = segments[k];
        const PixelRange& box = boxes[k];
        if (y < box.y0 || y >= box.y1) continue;
        const auto [x0, x1] = segment_row_span(seg.a, seg.b, py, reach, box.x0, box.x1);
        for (int64_t x = x0; x < x1; ++x) {
          float& v = m[static_cast<size_t>(x - bx0)];
          v = max_f(v, clamp01(hw - seg.distance(static_cast<float>(x) + 0.5f, py) + 0.5f));
        }
        if (x0 < x1) {
          lo = std::min(lo, x0);
          hi = std::max(hi, x1);
        }
      }
      uint8_t* p = pixel_at(t, lo, y);
      for (int64_t x = lo; x < hi; ++x, p += 4) {
        float& v = m[static_cast<size_t>(x - bx0)];
        if (v > 0.0f) blend_pixel(p, color, Blend::Over, clamp01(opacity * v));
        v = 0.0f;
      }
    }
  });
}

}  // namespace

std::pair<int64_t, int64_t> segment_row_span(PxPoint a, PxPoint b, float py, float reach, int64_t lo, int64_t hi) {
  // The part of the segment within `reach` of the row centre vertically,
  // widened by `reach` sideways. Computed in double with a pixel to spare,
  // so that float rounding can only widen it.
  const double ay = a[1], by = b[1], ax = a[0], bx = b[0];
  const double r = static_cast<double>(reach) + 1.0;
  double t0 = 0.0, t1 = 1.0;
  const double dy = by - ay;
  if (std::fabs(dy) < 1e-9) {
    if (std::fabs(py - ay) > r) return {0, 0};
  } else {
    double u0 = (py - r - ay) / dy, u1 = (py + r - ay) / dy;
    if (u0 > u1) std::swap(u0, u1);
    t0 = std::max(t0, u0);
    t1 = std::min(t1, u1);
    if (!(t0 <= t1)) return {0, 0};
  }
  const double xa = ax + t0 * (bx - ax), xb = ax + t1 * (bx - ax);
  const double x_lo = std::min(xa, xb) - r, x_hi = std::max(xa, xb) + r;
  const int64_t x0 = std::max(lo, num::floor_cast<int64_t>(x_lo, hi));
  const int64_t x1 = std::min(hi, num::ceil_cast<int64_t>(x_hi, lo));
  return {x0, x1};
}

void fill_polygon(Target t, Rgb color, std::span<const PxPoint> points, float opacity) {
  if (points.size() < 3) return;
  const float a = clamp01(opacity);
  const BlendTable table(color, Blend::Over, a);
  if (!table.usable) return;
  float min_x = points[0][0], min_y = points[0][1], max_x = min_x, max_y = min_y;
  for (const PxPoint& p : points) {
    min_x = std::fmin(min_x, p[0]);
    min_y = std::fmin(min_y, p[1]);
    max_x = std::fmax(max_x, p[0]);
    max_y = std::fmax(max_y, p[1]);
  }
  const auto [x0, x1] = pixel_span(min_x, max_x, t.width);
  const auto [y0, y1] = pixel_span(min_y, max_y, t.rows());
  if (x0 >= x1 || y0 >= y1) return;
  const size_t n = points.size();
  const uint64_t area = static_cast<uint64_t>(x1 - x0) * static_cast<uint64_t>(y1 - y0);
  for_row_ranges(y1 - y0, area, [&](int64_t first, int64_t end) {
    std::vector<float> crossings;
    for (int64_t y = y0 + first; y < y0 + end; ++y) {
      const float py = static_cast<float>(y) + 0.5f;
      crossings.clear();
      for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const PxPoint& q = points[i];
        const PxPoint& p = points[j];
        if ((py < q[1]) != (py < p[1])) {
          const float x = q[0] + (py - q[1]) * (p[0] - q[0]) / (p[1] - q[1] + 1.1920929e-7f);
          if (!std::isnan(x)) crossings.push_back(x);  // a NaN crossing never toggles
        }
      }
      if (crossings.empty()) continue;
      std::sort(crossings.begin(), crossings.end());
      // A pixel is inside when an odd number of crossings lie right of its
      // centre (px < crossing), as the primitive tests it: between the
      // sorted crossings j - 1 and j (centres px with c[j-1] <= px < c[j])
      // that number is k - j. Each run is filled whole.
      const int64_t k = static_cast<int64_t>(crossings.size());
      // The first column whose centre is not left of c (px >= c), found with
      // the same float comparison the primitive makes.
      auto first_at = [&](float c) {
        int64_t x = std::clamp<int64_t>(num::ceil_cast<int64_t>(c - 0.5f, x0), x0 - 1, x1 + 1);
        while (x > x0 && !(static_cast<float>(x - 1) + 0.5f < c)) --x;
        while (x < x1 && static_cast<float>(x) + 0.5f < c) ++x;
        return std::clamp<int64_t>(x, x0, x1);
      };
      uint8_t* row = pixel_at(t, 0, y);
      for (int64_t j = 0; j <= k; ++j) {
        if ((k - j) % 2 == 0) continue;
        const int64_t from = j == 0 ? x0 : first_at(crossings[static_cast<size_t>(j - 1)]);
        const int64_t to = j == k ? x1 : first_at(crossings[static_cast<size_t>(j)]);
        if (from < to) table.apply_run(row + from * 4, to - from);
      }
    }
  });
}

void fill_rounded_rect(Target t, Rgb color, Blend blend, OverlayRect box, float rounding, float opacity,
                       float rotation_deg) {
  const PixelRange range = rotated_pixel_bounds(t.width, t.rows(), box, 1.0f, rotation_deg);
  const float hx = box.width / 2.0f, hy = box.height / 2.0f;
  const float cx = box.x + hx, cy = box.y + hy;
  const float requested = rounding * std::fmin(box.width, box.height);
  const float r =
      requested > 0.25f ? std::fmin(requested, std::fmin(std::fmax(hx, 0.0f), std::fmax(hy, 0.0f))) : 0.0f;
  const Unrotate unrotate(rotation_deg, cx, cy);
  // Rotated: within |u| <= hx - R' and |v| <= hy - R' of the shape's frame,
  // R' = max(r, 0.5) + margin, the distance stays below -0.5 - margin.
  const double inset = std::max(static_cast<double>(r), 0.5) + kSafeMargin;
  auto safe = [&](float py) -> RowSpans {
    RowSpans sp;
    if (!unrotate.on) return sp;  // the runs do better
    const double dy = static_cast<double>(py) - cy;
    // Beyond the box grown by 0.5 px the distance is above 0.5: no coverage.
    const double grow = 0.5 + kSafeMargin;
    const auto [olo, ohi] = slab_span(unrotate.cos_a, unrotate.sin_a, dy, hx + grow, hy + grow);
    sp.out_lo = cx + olo, sp.out_hi = cx + ohi;
    const double A = hx - inset, B = hy - inset;
    if (A > 0.0 && B > 0.0) {
      const auto [lo, hi] = slab_span(unrotate.cos_a, unrotate.sin_a, dy, A, B);
      sp.in_lo = cx + lo, sp.in_hi = cx + hi;
    }
    return sp;
  };
  paint(
      t, range, color, blend, opacity, !unrotate.on,
      [&](float px, float py) { return clamp01(0.5f - rounded_box_distance(unrotate(px, py), cx, cy, hx, hy, r)); },
      safe);
}

void fill_ellipse(Target t, Rgb color, OverlayRect box, float opacity, float rotation_deg) {
  paint_ellipse(t, color, box, 1.0f, opacity, rotation_deg, true, 0.5, [](float d) { return clamp01(0.5f - d); });
}

void stroke_ellipse(Target t, Rgb color, OverlayRect box, float stroke_width, float opacity, float rotation_deg) {
  const float s = std::fmax(stroke_width, 1.0f) / 2.0f;
  paint_ellipse(t, color, box, s + 1.0f, opacity, rotation_deg, false, static_cast<double>(s) + 0.5,
                [s](float d) { return clamp01(s - std::fabs(d) + 0.5f); });
}

void stroke_polyline(Target t, Rgb color, std::span<const PxPoint> points, bool closed, OverlayStrokeStyle style,
                     float stroke_width, float opacity) {
  if (style != OverlayStrokeStyle::Solid) {
    shot_annotate::stroke_polyline(t, color, points, closed, style, stroke_width, opacity);
    return;
  }
  if (points.size() < 2 || t.rows() == 0) return;
  stroke_solid(t, color, points, closed, std::fmax(stroke_width, 1.0f) / 2.0f, opacity);
}

}  // namespace orvel_app::shot_annotate::fast
