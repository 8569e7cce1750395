#include "app/raster/fill_layers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "app/raster/shape_layers.hpp"
#include "app/util/num.hpp"

namespace orvel_app::shot_annotate::fast {

#if defined(__SSE2__)
bool BlendTable::wide_lanes_exist() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

namespace {

__attribute__((target("avx2"), always_inline)) inline __m256i lane8(__m256i words, bool multiply, __m256 keep,
                                                                    __m256 a, __m256 add, __m256 scale) {
  const __m256 old = _mm256_cvtepi32_ps(words);
  const __m256 v = multiply
                       ? _mm256_add_ps(_mm256_mul_ps(keep, old), _mm256_mul_ps(a, _mm256_mul_ps(scale, old)))
                       : _mm256_add_ps(add, _mm256_mul_ps(keep, old));
  return _mm256_cvttps_epi32(v);
}

}  // namespace

// The lanes of blend_four, two pixels to a register: each 128-bit half holds
// one pixel, so the per-channel constants repeat in both halves, and the
// in-half unpacks and packs of AVX2 keep the pixel order.
__attribute__((target("avx2"))) int64_t BlendTable::blend_eights(uint8_t* p, int64_t n) const {
  const __m256 keep = _mm256_broadcast_ps(&keep_), a = _mm256_broadcast_ps(&a_);
  const __m256 add = _mm256_broadcast_ps(&add_), scale = _mm256_broadcast_ps(&scale_);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    auto* at = reinterpret_cast<__m256i*>(p + i * 4);
    const __m256i px = _mm256_loadu_si256(at);
    const __m256i lo = _mm256_unpacklo_epi8(px, zero), hi = _mm256_unpackhi_epi8(px, zero);
    const __m256i p0 = lane8(_mm256_unpacklo_epi16(lo, zero), multiply, keep, a, add, scale);
    const __m256i p1 = lane8(_mm256_unpackhi_epi16(lo, zero), multiply, keep, a, add, scale);
    const __m256i p2 = lane8(_mm256_unpacklo_epi16(hi, zero), multiply, keep, a, add, scale);
    const __m256i p3 = lane8(_mm256_unpackhi_epi16(hi, zero), multiply, keep, a, add, scale);
    const __m256i out = _mm256_packus_epi16(_mm256_packs_epi32(p0, p1), _mm256_packs_epi32(p2, p3));
    _mm256_storeu_si256(at, _mm256_or_si256(out, alpha));
  }
  return i;
}
#endif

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

uint8_t* pixel_at(const Target& t, int64_t x, int64_t y) { return t.at(x, y); }

// blend_pixel over at weight a, one pixel: the same float operations per
// channel (a * colour + (1 - a) * old, truncated), done in the four lanes of
// one register. The sum never leaves 0..255 for a in 0..1, so the saturating
// packs only narrow it.
struct OverPixel {
  explicit OverPixel(Rgb c)
#if defined(__SSE2__)
      : colour(_mm_setr_ps(c.b, c.g, c.r, 0.0f)){}
#else
      : c(c) {
  }
#endif
        void blend(uint8_t * p, float a) const {
    if (!(a > 0.0f)) return;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    int32_t word;
    std::memcpy(&word, p, 4);
    const __m128i px = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
    const __m128 sum = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(a), colour),
                                  _mm_mul_ps(_mm_set1_ps(1.0f - a), _mm_cvtepi32_ps(px)));
    const __m128i words = _mm_cvttps_epi32(sum);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(words, words), zero);
    const uint32_t out = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes)) | 0xff000000u;
    std::memcpy(p, &out, 4);
#else
    blend_pixel(p, c, Blend::Over, a);
#endif
  }
#if defined(__SSE2__)
  __m128 colour;
#else
  Rgb c;
#endif
};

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

// A pixel of a plain run costs about this share of one whose coverage is
// computed; the pool is worth waking for the work, not the pixel count.
constexpr uint64_t kFillShare = 8;

template <class Coverage, class Safe = NoSafeSpan>
void paint(const Target& t, PixelRange range, Rgb c, Blend blend, float opacity, bool monotone,
           const Coverage& cov, const Safe& safe = Safe{}) {
  if (range.empty()) return;
  const float full = clamp01(opacity);
  const BlendTable table(c, blend, full);
  const bool runs = monotone && table.usable;
  const uint64_t area =
      static_cast<uint64_t>(range.x1 - range.x0) * static_cast<uint64_t>(range.y1 - range.y0);
  // With runs most pixels are a plain fill, a fraction of a coverage pixel's
  // cost: waking the pool pays only for large shapes.
  const uint64_t work = runs ? area / kFillShare : area;
  for_row_ranges(range.y1 - range.y0, work, [&](int64_t first, int64_t end) {
    for (int64_t y = range.y0 + first; y < range.y0 + end; ++y) {
      const float py = static_cast<float>(y) + 0.5f;
      uint8_t* row = pixel_at(t, 0, y);
      auto weight = [&](int64_t x) { return clamp01(opacity * cov(static_cast<float>(x) + 0.5f, py)); };
      if (!runs) {
        const RowSpans sp = safe(py);
        if (!(sp.out_lo <= sp.out_hi)) continue;  // the row misses the shape
        // Columns that can be touched at all, a pixel beyond the outer span.
        const int64_t xs =
            std::clamp<int64_t>(num::floor_cast<int64_t>(sp.out_lo - 1.0, range.x1), range.x0, range.x1);
        const int64_t xe =
            std::clamp<int64_t>(num::ceil_cast<int64_t>(sp.out_hi + 1.0, range.x0), xs, range.x1);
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
      // Both ends are found before a pixel is read, and the row is then
      // drawn left to right, the next row's lines asked for meanwhile: a
      // large box's time went mostly to waiting on memory at each row's
      // ends, read first and each on its own.
      int64_t x = range.x0;
      while (x < range.x1 && weight(x) != full) ++x;
      int64_t last = range.x1 - 1;
      while (last > x && weight(last) != full) --last;
      if (y + 1 < range.y0 + end) {
        const uint8_t* next = pixel_at(t, 0, y + 1);
        for (int64_t i = range.x0 * 4; i < range.x1 * 4; i += 64) __builtin_prefetch(next + i, 1);
      }
      for (int64_t i = range.x0; i < x; ++i) blend_pixel(row + i * 4, c, blend, weight(i));
      if (x <= last && x < range.x1) table.apply_run(row + x * 4, std::min(last + 1, range.x1) - x);
      for (int64_t i = std::max(last + 1, x); i < range.x1; ++i)
        blend_pixel(row + i * 4, c, blend, weight(i));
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
  const PixelRange range = target_pixel_bounds(t, b, margin, rotation_deg);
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

// The rows [floor(lo), ceil(hi)) that `t` holds.
std::pair<int64_t, int64_t> row_span(const Target& t, float lo, float hi) {
  const auto [a, b] = pixel_span(lo, hi, t.rows());
  return {std::max<int64_t>(a, t.top), b};
}

// The centre x interval where row `y` meets the capsule of radius `r` about
// a segment (the capsule is convex, so this is the hull of what its band and
// its two end discs give); lo > hi when it misses. What does not depend on
// the row is worked out once per segment.
struct Capsule {
  Capsule(PxPoint a, PxPoint b)
      : ax(a[0]),
        ay(a[1]),
        bx(b[0]),
        by(b[1]),
        dx(bx - ax),
        dy(by - ay),
        len(std::sqrt(dx * dx + dy * dy)),
        inv_dx(std::fabs(dx) < 1e-12 ? 0.0 : 1.0 / dx),
        inv_dy(std::fabs(dy) < 1e-12 ? 0.0 : 1.0 / dy),
        scale(std::max({std::fabs(ax), std::fabs(ay), std::fabs(bx), std::fabs(by)})) {}

  // The row's interval for each of two radii, r_far >= r_near: the end discs
  // and the along-the-segment limits are shared.
  void rows(double y, double r_far, double r_near, std::pair<double, double>& far,
            std::pair<double, double>& near) const {
    far = {1e300, -1e300};
    near = {1e300, -1e300};
    const double oa = (y - ay) * (y - ay), ob = (y - by) * (y - by);
    auto discs = [&](double r, std::pair<double, double>& out) {
      const double r2 = r * r;
      if (r2 >= oa) {
        const double w = std::sqrt(r2 - oa);
        out.first = std::min(out.first, ax - w), out.second = std::max(out.second, ax + w);
      }
      if (r2 >= ob) {
        const double w = std::sqrt(r2 - ob);
        out.first = std::min(out.first, bx - w), out.second = std::max(out.second, bx + w);
      }
    };
    const bool far_on = r_far > 0.0, near_on = r_near > 0.0;
    if (far_on) discs(r_far, far);
    if (near_on) discs(r_near, near);
    if (len > 0.0) {
      // Along: 0 <= (x - ax) dx + (y - ay) dy <= len^2; across:
      // |(x - ax) dy - (y - ay) dx| <= r len. Both linear in x.
      double l = -1e300, h = 1e300;
      auto clip = [](double& lo, double& hi, double k, double inv_k, double c, double v_lo, double v_hi) {
        if (inv_k == 0.0) {
          if (c < v_lo || c > v_hi) lo = 1.0, hi = 0.0;
          return;
        }
        double u = (v_lo - c) * inv_k, v = (v_hi - c) * inv_k;
        if (k < 0.0) std::swap(u, v);
        lo = std::max(lo, u), hi = std::min(hi, v);
      };
      clip(l, h, dx, inv_dx, -ax * dx + (y - ay) * dy, 0.0, len * len);
      const double across = -ax * dy - (y - ay) * dx;
      auto band = [&](double r, std::pair<double, double>& out) {
        double bl = l, bh = h;
        clip(bl, bh, dy, inv_dy, across, -r * len, r * len);
        if (bl <= bh) out.first = std::min(out.first, bl), out.second = std::max(out.second, bh);
      };
      if (far_on) band(r_far, far);
      if (near_on) band(r_near, near);
    }
    if (!far_on) far = {1.0, 0.0};
    if (!near_on) near = {1.0, 0.0};
  }

  double ax, ay, bx, by, dx, dy, len;
  // 1 / dx and 1 / dy, or 0 for a segment level in that direction.
  double inv_dx, inv_dy;
  // The largest coordinate magnitude of the ends.
  double scale;
};

// The float distance of a pixel centre is off by a few units in the last
// place of the coordinates; this keeps far clear of that (and of the
// rounding of the double arithmetic above, many orders smaller).
double rounding_room(double scale) { return 0.1 + 4e-6 * scale; }

// Columns of [lo, hi) whose centre x + 0.5 lies in [x_lo, x_hi].
std::pair<int64_t, int64_t> centre_columns(double x_lo, double x_hi, int64_t lo, int64_t hi) {
  if (!(x_lo <= x_hi)) return {lo, lo};
  const int64_t x0 = std::max(lo, num::ceil_cast<int64_t>(x_lo - 0.5, hi));
  const int64_t x1 = std::min(hi, num::floor_cast<int64_t>(x_hi - 0.5, lo) + 1);
  return {x0, std::max(x0, x1)};
}

// Row `py`'s columns of [lo, hi) near the segment (within `near_radius`,
// widened by the rounding room) and, within those, fully inside it (within
// `inside_radius`, narrowed by the room).
struct RowReach {
  std::pair<int64_t, int64_t> near, inside;
};
RowReach segment_row_reach(const Capsule& c, PxPoint a, PxPoint b, float py, float near_radius,
                           float inside_radius, int64_t lo, int64_t hi) {
  const double scale = std::max(c.scale, std::fabs(static_cast<double>(py)));
  // Not finite: the distances are not either, and nothing is drawn; the
  // plain span keeps to the bounds all the same.
  if (!std::isfinite(scale) || !std::isfinite(near_radius)) {
    const auto near = segment_row_span(a, b, py, near_radius, lo, hi);
    return {near, {near.first, near.first}};
  }
  const double room = rounding_room(scale);
  std::pair<double, double> far_x, in_x;
  c.rows(py, static_cast<double>(near_radius) + room, static_cast<double>(inside_radius) - room, far_x, in_x);
  const auto near = centre_columns(far_x.first, far_x.second, lo, hi);
  auto inside = centre_columns(in_x.first, in_x.second, near.first, near.second);
  if (!std::isfinite(inside_radius)) inside = {near.first, near.first};
  return {near, inside};
}

void stroke_solid(const Target& t, Rgb color, std::span<const PxPoint> points, bool closed, float hw,
                  float opacity) {
  const auto [min_x, min_y, max_x, max_y] = bounds_of(points);
  const float grow = hw + 1.0f;
  const auto [bx0, bx1] = pixel_span(min_x - grow, max_x + grow, t.width);
  const auto [by0, by1] = row_span(t, min_y - grow, max_y + grow);
  if (bx0 >= bx1 || by0 >= by1) return;

  std::vector<Segment> segments;
  segments.reserve(points.size());
  for (size_t i = 0; i + 1 < points.size(); ++i) segments.emplace_back(points[i], points[i + 1]);
  if (closed) segments.emplace_back(points.back(), points.front());
  std::vector<Capsule> capsules;
  capsules.reserve(segments.size());
  for (const Segment& seg : segments) capsules.emplace_back(seg.a, seg.b);
  // Each segment's own pixel box, as the primitive visits it.
  std::vector<PixelRange> boxes;
  boxes.reserve(segments.size());
  for (const Segment& seg : segments) {
    const auto [sx0, sx1] =
        pixel_span(std::fmin(seg.a[0], seg.b[0]) - grow, std::fmax(seg.a[0], seg.b[0]) + grow, t.width);
    const auto [sy0, sy1] =
        row_span(t, std::fmin(seg.a[1], seg.b[1]) - grow, std::fmax(seg.a[1], seg.b[1]) + grow);
    boxes.push_back({std::max(sx0, bx0), sy0, std::min(sx1, bx1), sy1});
  }

  // The segments by their first row, so that each row looks only at those
  // that reach it (the order segments are met in does not change the mask).
  std::vector<size_t> by_top(segments.size());
  for (size_t k = 0; k < by_top.size(); ++k) by_top[k] = k;
  std::stable_sort(by_top.begin(), by_top.end(),
                   [&](size_t a, size_t b) { return boxes[a].y0 < boxes[b].y0; });

  // The primitive keeps one mask over the bounding box so that joints blend
  // once; a row's coverage depends only on that row, so one row of mask per
  // thread does the same, cleared where it was written.
  const auto mask_w = static_cast<size_t>(bx1 - bx0);
  const int64_t mask_h = by1 - by0;
  // Pixels farther than this from a segment get no coverage from it.
  const float reach = hw + 2.0f;
  const BlendTable table(color, Blend::Over, clamp01(opacity));
  const OverPixel over(color);
  // Coverage is computed in a band along each segment's edges (its inside
  // is a plain run), so the work grows with the segments' lengths, taken as
  // the rows plus columns of their boxes, times the band; every row also
  // looks at every segment.
  const auto band = static_cast<uint64_t>(2.0f * (std::min(reach, 1e6f) + 4.0f));
  uint64_t work = static_cast<uint64_t>(mask_h) * segments.size();
  for (const PixelRange& box : boxes) {
    if (box.x0 < box.x1 && box.y0 < box.y1)
      work += static_cast<uint64_t>(box.x1 - box.x0 + box.y1 - box.y0) * band;
  }
  for_row_ranges(mask_h, work, [&](int64_t first, int64_t end) {
    std::vector<float> m(mask_w, 0.0f);
    std::vector<std::pair<int64_t, int64_t>> spans;
    // Blends the mask's columns [lo, hi) into `line` and clears them.
    auto blend_row = [&](uint8_t* line, int64_t lo, int64_t hi) {
      for (int64_t x = lo; x < hi; ++x) {
        float& v = m[static_cast<size_t>(x - bx0)];
        if (v == 1.0f && table.usable) {
          // A run at full coverage weighs clamp01(opacity), the table's
          // weight: blended whole.
          int64_t e = x + 1;
          while (e < hi && m[static_cast<size_t>(e - bx0)] == 1.0f) ++e;
          table.apply_run(line + x * 4, e - x);
          std::fill(m.begin() + (x - bx0), m.begin() + (e - bx0), 0.0f);
          x = e - 1;
          continue;
        }
        if (v > 0.0f) over.blend(line + x * 4, clamp01(opacity * v));
        v = 0.0f;
      }
    };
    // A segment's columns on the row: near it at all, and fully inside it.
    struct Reach {
      size_t segment;
      int64_t x0, x1, i0, i1;
    };
    std::vector<Reach> reached;
    // The segments whose rows include this one: those of `by_top` up to
    // `next` that have not ended yet.
    std::vector<size_t> active;
    size_t next = 0;
    for (int64_t row = first; row < end; ++row) {
      const int64_t y = by0 + row;
      const float py = static_cast<float>(y) + 0.5f;
      spans.clear();  // columns written in this row, per segment
      reached.clear();
      std::erase_if(active, [&](size_t k) { return boxes[k].y1 <= y; });
      for (; next < by_top.size() && boxes[by_top[next]].y0 <= y; ++next) {
        if (boxes[by_top[next]].y1 > y) active.push_back(by_top[next]);
      }
      // Insides first: a pixel already fully covered by one segment keeps
      // coverage 1 whatever the others give (the mask keeps the largest), so
      // the edge bands below skip it. Along a curve each segment's edge band
      // lies mostly inside its neighbours, which saves most distances.
      for (const size_t k : active) {
        const Segment& seg = segments[k];
        const PixelRange& box = boxes[k];
        // Beyond hw + 0.5 of the segment it gives no coverage; within
        // hw - 0.5 the coverage is 1, the most a pixel can hold.
        const RowReach row_reach =
            segment_row_reach(capsules[k], seg.a, seg.b, py, hw + 0.5f, hw - 0.5f, box.x0, box.x1);
        const auto [x0, x1] = row_reach.near;
        if (x0 >= x1) continue;
        auto [i0, i1] = row_reach.inside;
        if (i0 < i1) {
          std::fill(m.begin() + (i0 - bx0), m.begin() + (i1 - bx0), 1.0f);
        } else {
          i0 = i1 = x1;
        }
        reached.push_back({k, x0, x1, i0, i1});
        spans.emplace_back(x0, x1);
      }
      // The row's pixels are on their way from memory while its edges are
      // measured: the blend below found each row's first line cold.
      uint8_t* line = pixel_at(t, 0, y);
      for (const auto& [lo, hi] : spans)
        for (int64_t i = lo * 4; i < hi * 4; i += 64) __builtin_prefetch(line + i, 1);
      for (const Reach& r : reached) {
        const Segment& seg = segments[r.segment];
        auto measure = [&](int64_t from, int64_t to) {
          for (int64_t x = from; x < to; ++x) {
            float& v = m[static_cast<size_t>(x - bx0)];
            if (v == 1.0f) continue;
            v = max_f(v, clamp01(hw - seg.distance(static_cast<float>(x) + 0.5f, py) + 0.5f));
          }
        };
        measure(r.x0, r.i0);
        measure(r.i1, r.x1);
      }
      // Only the columns some segment wrote: a curve that passes a row twice
      // leaves a gap between, which is not visited.
      std::sort(spans.begin(), spans.end());
      for (size_t k = 0; k < spans.size();) {
        const int64_t lo = spans[k].first;
        int64_t hi = spans[k].second;
        for (++k; k < spans.size() && spans[k].first <= hi; ++k) hi = std::max(hi, spans[k].second);
        blend_row(line, lo, hi);
      }
    }
  });
}

}  // namespace

std::pair<int64_t, int64_t> segment_row_span(PxPoint a, PxPoint b, float py, float reach, int64_t lo,
                                             int64_t hi) {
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

std::pair<int64_t, int64_t> segment_row_inside(PxPoint a, PxPoint b, float py, float radius, int64_t lo,
                                               int64_t hi) {
  const Capsule c(a, b);
  const double scale = std::max(c.scale, std::fabs(static_cast<double>(py)));
  if (!std::isfinite(scale)) return {lo, lo};
  std::pair<double, double> unused, in_x;
  c.rows(py, 0.0, static_cast<double>(radius) - rounding_room(scale), unused, in_x);
  return centre_columns(in_x.first, in_x.second, lo, hi);
}

std::pair<int64_t, int64_t> segment_row_near(PxPoint a, PxPoint b, float py, float radius, int64_t lo,
                                             int64_t hi) {
  const Capsule c(a, b);
  return segment_row_reach(c, a, b, py, radius, 0.0f, lo, hi).near;
}

void fill_polygon(Target t, Rgb color, std::span<const PxPoint> points, float opacity) {
  if (points.size() < 3) return;
  const float a = clamp01(opacity);
  const BlendTable table(color, Blend::Over, a);
  if (!(a > 0.0f)) return;
  const auto [min_x, min_y, max_x, max_y] = bounds_of(points);
  const auto [x0, x1] = pixel_span(min_x - 1.0f, max_x + 1.0f, t.width);
  const auto [y0, y1] = row_span(t, min_y - 1.0f, max_y + 1.0f);
  if (x0 >= x1 || y0 >= y1) return;
  const size_t n = points.size();
  // Each edge with the box within which a pixel centre may lie closer to it
  // than one pixel.
  struct Edge {
    EdgeDistance d;
    float lo_x, hi_x, lo_y, hi_y;
  };
  std::vector<Edge> edges;
  edges.reserve(n);
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const PxPoint q = points[i], p = points[j];
    edges.push_back({EdgeDistance(q, p), std::fmin(q[0], p[0]) - 1.0f, std::fmax(q[0], p[0]) + 1.0f,
                     std::fmin(q[1], p[1]) - 1.0f, std::fmax(q[1], p[1]) + 1.0f});
  }
  const uint64_t area = static_cast<uint64_t>(x1 - x0) * static_cast<uint64_t>(y1 - y0);
  const uint64_t work = area / kFillShare + static_cast<uint64_t>(y1 - y0) * n * 4;
  for_row_ranges(y1 - y0, work, [&](int64_t first, int64_t end) {
    std::vector<float> crossings;
    // An edge near the row, with the columns whose centres may lie within
    // half a pixel of it (and some more).
    struct Near {
      const Edge* e;
      float lo, hi;
    };
    std::vector<Near> near;
    std::vector<std::pair<int64_t, int64_t>> zones;  // columns [first, end) near an edge
    for (int64_t y = y0 + first; y < y0 + end; ++y) {
      const float py = static_cast<float>(y) + 0.5f;
      polygon_row_crossings(points, py, crossings);
      near.clear();
      for (const Edge& e : edges) {
        if (py < e.lo_y || py > e.hi_y) continue;
        const EdgeDistance& d = e.d;
        float lo = e.lo_x, hi = e.hi_x;
        if (std::fabs(d.dy) > 1e-3f) {
          // A centre closer than half a pixel to the edge is closer than
          // that to its line: on this row, within 0.5 |edge| / |dy| of where
          // the line crosses it (a pixel more for rounding).
          const float xc = d.a[0] + (py - d.a[1]) * d.dx / d.dy;
          const float half = 0.5f * std::sqrt(d.len2) / std::fabs(d.dy) + 0.25f;
          lo = std::fmax(lo, xc - half);
          hi = std::fmin(hi, xc + half);
        }
        near.push_back({&e, lo, hi});
      }
      if (crossings.empty() && near.empty()) continue;
      // Inside by the even-odd rule as the primitive counts it (crossings
      // right of the centre); the edge distance only where an edge is
      // within a pixel, as farther edges leave the coverage whole or none.
      // Every crossing lies in a near zone, so between the zones the inside
      // test holds for a whole run of columns, filled at once.
      zones.clear();
      for (const Near& e : near) {
        const int64_t c0 = std::clamp<int64_t>(num::floor_cast<int64_t>(e.lo - 0.5f, x0), x0, x1);
        const int64_t c1 = std::clamp<int64_t>(num::ceil_cast<int64_t>(e.hi - 0.5f, x0) + 1, x0, x1);
        if (c0 < c1) zones.emplace_back(c0, c1);
      }
      std::sort(zones.begin(), zones.end());
      size_t passed = 0;
      uint8_t* row = pixel_at(t, 0, y);
      auto inside_at = [&](int64_t x) {
        const float px = static_cast<float>(x) + 0.5f;
        while (passed < crossings.size() && !(px < crossings[passed])) ++passed;
        return (crossings.size() - passed) % 2 == 1;
      };
      auto fill_run = [&](int64_t from, int64_t to) {
        if (from >= to || !inside_at(from)) return;
        if (table.usable) {
          table.apply_run(row + from * 4, to - from);
        } else {
          for (int64_t x = from; x < to; ++x) blend_pixel(row + x * 4, color, Blend::Over, a);
        }
      };
      int64_t x = x0;
      for (size_t z = 0; z < zones.size(); ++z) {
        const int64_t z0 = std::max(zones[z].first, x);
        int64_t z1 = zones[z].second;
        while (z + 1 < zones.size() && zones[z + 1].first <= z1) z1 = std::max(z1, zones[++z].second);
        if (z1 <= x) continue;
        fill_run(x, z0);
        for (x = z0; x < z1; ++x) {
          const float px = static_cast<float>(x) + 0.5f;
          const bool inside = inside_at(x);
          float d = INFINITY;
          for (const Near& e : near) {
            if (px < e.lo || px > e.hi) continue;
            // Over half a pixel from the line is as far from the edge:
            // the coverage stays whole or none, and the root is not needed.
            const EdgeDistance& ed = e.e->d;
            const float cross = (px - ed.a[0]) * ed.dy - (py - ed.a[1]) * ed.dx;
            if (cross * cross >= 0.3f * ed.len2 && ed.len2 > 1e-6f) continue;
            d = std::fmin(d, ed.distance(px, py));
          }
          const float w = clamp01(a * polygon_edge_cover(inside, d));
          if (!(w > 0.0f)) continue;
          if (w == a && table.usable) {
            table.apply(row + x * 4);
          } else {
            blend_pixel(row + x * 4, color, Blend::Over, w);
          }
        }
      }
      fill_run(x, x1);
    }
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
  // Rotated: the shape is the box |u| <= a, |v| <= b (a = hx - r, b = hy - r)
  // of its own frame grown by r, so the points whose distance is at most d
  // form that box grown by r + d, a convex set whose row is one interval:
  // the hull of what its two slabs and four corner discs give. Full coverage
  // lies within the box grown by r - e (distance below -e, e = 0.5 + margin)
  // and no coverage beyond the box grown by r + e; only the pixels between
  // are measured. Below r = e the inner set is the box shrunk by e.
  const double a = static_cast<double>(hx) - r, b = static_cast<double>(hy) - r;
  const double edge = 0.5 + kSafeMargin;
  auto grown_row = [&](double dy, double grow) -> std::pair<double, double> {
    const double c = unrotate.cos_a, s = unrotate.sin_a;
    if (grow < 0.0) return slab_span(c, s, dy, a + grow, b + grow);
    double lo = 1e300, hi = -1e300;
    auto take = [&](std::pair<double, double> span) {
      if (span.first <= span.second) lo = std::min(lo, span.first), hi = std::max(hi, span.second);
    };
    take(slab_span(c, s, dy, a + grow, b));
    take(slab_span(c, s, dy, a, b + grow));
    for (const double cu : {-a, a}) {
      for (const double cv : {-b, b}) {
        // The corner (cu, cv) of the frame, turned onto the picture.
        const double off = dy - (s * cu + c * cv);
        const double w2 = grow * grow - off * off;
        if (w2 < 0.0) continue;
        const double w = std::sqrt(w2), mid = c * cu - s * cv;
        take({mid - w, mid + w});
      }
    }
    return lo <= hi ? std::pair{lo, hi} : std::pair{1.0, 0.0};
  };
  auto safe = [&](float py) -> RowSpans {
    RowSpans sp;
    if (!unrotate.on) return sp;  // the runs do better
    const double dy = static_cast<double>(py) - cy;
    const auto [olo, ohi] = grown_row(dy, static_cast<double>(r) + edge);
    if (!(olo <= ohi)) {
      sp.out_lo = 1.0, sp.out_hi = 0.0;  // the row misses the shape
      return sp;
    }
    sp.out_lo = cx + olo, sp.out_hi = cx + ohi;
    const auto [ilo, ihi] = grown_row(dy, static_cast<double>(r) - edge);
    if (ilo <= ihi) sp.in_lo = cx + ilo, sp.in_hi = cx + ihi;
    return sp;
  };
  paint(
      t, range, color, blend, opacity, !unrotate.on,
      [&](float px, float py) {
        return clamp01(0.5f - rounded_box_distance(unrotate(px, py), cx, cy, hx, hy, r));
      },
      safe);
}

void fill_ellipse(Target t, Rgb color, OverlayRect box, float opacity, float rotation_deg) {
  paint_ellipse(t, color, box, 1.0f, opacity, rotation_deg, true, 0.5,
                [](float d) { return clamp01(0.5f - d); });
}

void stroke_ellipse(Target t, Rgb color, OverlayRect box, float stroke_width, float opacity,
                    float rotation_deg) {
  const float s = std::fmax(stroke_width, 1.0f) / 2.0f;
  paint_ellipse(t, color, box, s + 1.0f, opacity, rotation_deg, false, static_cast<double>(s) + 0.5,
                [s](float d) { return clamp01(s - std::fabs(d) + 0.5f); });
}

void draw_segment(Target t, Rgb color, Blend blend, PxPoint from, PxPoint to, float half_width,
                  float opacity) {
  const float hw = std::fmax(half_width, 0.5f);
  const Segment seg(from, to);
  const Capsule capsule(from, to);
  // The primitive's range: the segment's box widened by hw + 1.
  const float grow = hw + 1.0f;
  const auto [x0, x1] =
      pixel_span(std::fmin(from[0], to[0]) - grow, std::fmax(from[0], to[0]) + grow, t.width);
  const auto [y0, y1] = row_span(t, std::fmin(from[1], to[1]) - grow, std::fmax(from[1], to[1]) + grow);
  if (x0 >= x1 || y0 >= y1) return;
  const float full = clamp01(opacity);
  const BlendTable table(color, blend, full);
  // Pixels farther than this get no coverage (hw - d + 0.5 <= 0).
  const float reach = hw + 2.0f;
  const uint64_t work =
      static_cast<uint64_t>(y1 - y0) * static_cast<uint64_t>(std::max(2.0f * reach, 1.0f)) * 8;
  for_row_ranges(y1 - y0, work, [&](int64_t first, int64_t end) {
    for (int64_t y = y0 + first; y < y0 + end; ++y) {
      const float py = static_cast<float>(y) + 0.5f;
      // Full coverage within hw - 0.5: blended as a run at the full weight.
      const RowReach row_reach = segment_row_reach(capsule, seg.a, seg.b, py, hw + 0.5f, hw - 0.5f, x0, x1);
      const auto [sx0, sx1] = row_reach.near;
      auto [i0, i1] = row_reach.inside;
      if (!table.usable) i0 = i1 = sx1;
      uint8_t* row = pixel_at(t, 0, y);
      for (int64_t x = sx0; x < sx1; ++x) {
        if (x == i0 && i0 < i1) {
          table.apply_run(row + x * 4, i1 - i0);
          x = i1 - 1;
          continue;
        }
        const float a =
            clamp01(opacity * clamp01(hw - seg.distance(static_cast<float>(x) + 0.5f, py) + 0.5f));
        if (a == full && table.usable) {
          table.apply(row + x * 4);
        } else {
          blend_pixel(row + x * 4, color, blend, a);
        }
      }
    }
  });
}

void draw_arrow_head(Target t, Rgb color, OverlayArrowHead head, PxPoint tip, PxPoint dir, float head_length,
                     float half_width, float opacity) {
  arrow_head_pieces(
      head, tip, dir, head_length, half_width,
      [&](PxPoint a, PxPoint b) { fast::draw_segment(t, color, Blend::Over, a, b, half_width, opacity); },
      [&](std::span<const PxPoint> points) { fast::fill_polygon(t, color, points, opacity); },
      // Small beside the line; the primitive's disc serves.
      [&](float cx, float cy, float r) { shot_annotate::fill_disc(t, color, cx, cy, r, opacity); });
}

void stroke_polyline(Target t, Rgb color, std::span<const PxPoint> points, bool closed,
                     OverlayStrokeStyle style, float stroke_width, float opacity) {
  if (style != OverlayStrokeStyle::Solid) {
    shot_annotate::stroke_polyline(t, color, points, closed, style, stroke_width, opacity);
    return;
  }
  if (points.size() < 2 || t.rows() == 0) return;
  stroke_solid(t, color, points, closed, std::fmax(stroke_width, 1.0f) / 2.0f, opacity);
}

}  // namespace orvel_app::shot_annotate::fast
