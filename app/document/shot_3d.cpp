#include "app/document/shot_3d.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>

#include "app/document/shot_3d_effects.hpp"
#include "app/document/shot_3d_pixels.hpp"
#include "app/document/shot_image_overlay.hpp"
#include "app/raster/pool.hpp"
#include "app/util/num.hpp"

namespace orvel_app {

using shot_3d::pixels::byte_of;
using shot_3d::pixels::dof_strength;
using shot_3d::pixels::hold;
using shot_3d::pixels::holds;
using shot_3d::pixels::row_span;
using shot_3d::pixels::split;

namespace {

struct PresetValues {
  Shot3dPreset preset;
  float yaw_deg, pitch_deg, height, focal_mm, aperture, shadow, reflection;
};

// The built-in looks in the order `matching_preset` tries them.
constexpr PresetValues kPresets[] = {
    {Shot3dPreset::Hero, 22, 12, 0.42f, 50, 5.6f, 0.48f, 0.16f},
    {Shot3dPreset::Overhead, 8, 28, 0.28f, 35, 8, 0.4f, 0.08f},
    {Shot3dPreset::Side, 34, 6, 0.36f, 85, 4, 0.44f, 0.12f},
    {Shot3dPreset::Corridor, 4, 18, 0.22f, 18, 2.8f, 0.36f, 0.1f},
};

constexpr std::string_view kPresetIds[] = {"d3-preset-flat", "d3-preset-hero", "d3-preset-overhead",
                                           "d3-preset-side", "d3-preset-corridor"};
constexpr std::string_view kPresetLabels[] = {"shot-3d-preset-flat", "shot-3d-preset-hero",
                                              "shot-3d-preset-overhead", "shot-3d-preset-side",
                                              "shot-3d-preset-corridor"};

using shot_3d::Point;

double cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

}  // namespace

Shot3d Shot3d::clamped() const {
  const Shot3d d;
  Shot3d c = *this;
  c.yaw_deg = hold(yaw_deg, -50, 50, 0);
  c.pitch_deg = hold(pitch_deg, -35, 35, 0);
  c.roll_deg = hold(roll_deg, -20, 20, 0);
  c.height = hold(height, 0, 1, d.height);
  c.focal_mm = hold(focal_mm, 16, 200, d.focal_mm);
  c.aperture = hold(aperture, 1.2f, 16, d.aperture);
  c.focus_x = hold(focus_x, 0, 1, d.focus_x);
  c.focus_y = hold(focus_y, 0, 1, d.focus_y);
  c.shadow = hold(shadow, 0, 1, d.shadow);
  c.reflection = hold(reflection, 0, 1, d.reflection);
  c.offset_x = hold(offset_x, -0.35f, 0.35f, 0);
  c.offset_y = hold(offset_y, -0.35f, 0.35f, 0);
  return c;
}

std::optional<Shot3dPreset> Shot3d::matching_preset() const {
  for (const PresetValues& p : kPresets) {
    if (std::abs(yaw_deg - p.yaw_deg) < 1.5f && std::abs(pitch_deg - p.pitch_deg) < 1.5f &&
        std::abs(focal_mm - p.focal_mm) < 2.0f && std::abs(height - p.height) < 0.08f) {
      return p.preset;
    }
  }
  return std::nullopt;
}

std::optional<Shot3d> Shot3d::from_preset(Shot3dPreset preset) {
  for (const PresetValues& p : kPresets) {
    if (p.preset != preset) continue;
    Shot3d look;
    look.yaw_deg = p.yaw_deg;
    look.pitch_deg = p.pitch_deg;
    look.height = p.height;
    look.focal_mm = p.focal_mm;
    look.aperture = p.aperture;
    look.shadow = p.shadow;
    look.reflection = p.reflection;
    return look;
  }
  return std::nullopt;
}

namespace shot_3d {

std::string_view preset_element_id(Shot3dPreset preset) {
  const auto i = static_cast<size_t>(preset);
  return i < std::size(kPresetIds) ? kPresetIds[i] : kPresetIds[0];
}

std::string_view preset_label_key(Shot3dPreset preset) {
  const auto i = static_cast<size_t>(preset);
  return i < std::size(kPresetLabels) ? kPresetLabels[i] : kPresetLabels[0];
}

Point forward_bilinear(const Quad& q, float u, float v) {
  const auto axis = [&](float Point::*c) {
    return q[0].*c + u * (q[1].*c - q[0].*c) + v * (q[3].*c - q[0].*c) +
           u * v * (q[0].*c - q[1].*c + q[2].*c - q[3].*c);
  };
  return {axis(&Point::x), axis(&Point::y)};
}

QuadInverse::QuadInverse(const Quad& q)
    : p0x_(q[0].x),
      p0y_(q[0].y),
      ex_(double{q[3].x} - q[0].x),
      ey_(double{q[3].y} - q[0].y),
      fx_(double{q[1].x} - q[0].x),
      fy_(double{q[1].y} - q[0].y),
      gx_(double{q[0].x} - q[1].x + q[2].x - q[3].x),
      gy_(double{q[0].y} - q[1].y + q[2].y - q[3].y),
      k2_(cross(gx_, gy_, ex_, ey_)),
      k1_base_(cross(fx_, fy_, ex_, ey_)) {}

// In double, with the roots taken in the cancellation-free form: a quad that
// is nearly a parallelogram has a tiny k2, and the textbook formula then
// loses the root that matters. u comes from the better-conditioned axis.
bool QuadInverse::solve(float x, float y, Point& out) const {
  const double hx = double{x} - p0x_;
  const double hy = double{y} - p0y_;
  const double k1 = k1_base_ + cross(hx, hy, gx_, gy_);
  const double k0 = cross(hx, hy, fx_, fy_);
  const auto accept = [&](double v) {
    if (!(v >= 0.0 && v <= 1.0)) return false;
    const double dx = fx_ + gx_ * v;
    const double dy = fy_ + gy_ * v;
    double u;
    if (std::abs(dx) >= std::abs(dy)) {
      if (!(std::abs(dx) >= 1e-8)) return false;
      u = (hx - ex_ * v) / dx;
    } else {
      if (!(std::abs(dy) >= 1e-8)) return false;
      u = (hy - ey_ * v) / dy;
    }
    if (!(u >= 0.0 && u <= 1.0)) return false;
    out = {static_cast<float>(u), static_cast<float>(v)};
    return true;
  };
  if (std::abs(k2_) < 1e-8) {
    if (std::abs(k1) < 1e-8) return false;
    return accept(-k0 / k1);
  }
  const double disc = k1 * k1 - 4.0 * k2_ * k0;
  if (!(disc >= 0.0)) return false;
  const double root = std::sqrt(disc);
  // (-k1 - root) / 2k2 first, then (-k1 + root) / 2k2; one of them computed
  // through the product of the roots, k0 / k2.
  const double q_big = -0.5 * (k1 + std::copysign(root, k1));
  double minus;
  double plus;
  if (k1 >= 0.0) {
    minus = q_big / k2_;
    plus = q_big != 0.0 ? k0 / q_big : (-k1 + root) / (2.0 * k2_);
  } else {
    plus = q_big / k2_;
    minus = q_big != 0.0 ? k0 / q_big : (-k1 - root) / (2.0 * k2_);
  }
  return accept(minus) || accept(plus);
}

std::optional<Point> inverse_bilinear(Point p, const Quad& quad) {
  Point out;
  if (!QuadInverse(quad).solve(p.x, p.y, out)) return std::nullopt;
  return out;
}

BokehProfile bokeh_profile(BokehShape shape) {
  switch (shape) {
    case BokehShape::Hexagon:
      return {1.0f, 1.0f, 0.82f};
    case BokehShape::Anamorphic:
      return {1.85f, 0.72f, 1.0f};
    default:
      return {1.0f, 1.0f, 1.0f};
  }
}

PoseAngles pose_angles(const Shot3d& look) {
  return {hold(look.yaw_deg, -50, 50, 0) / 50.0f * 0.9f, hold(look.pitch_deg, -35, 35, 0) / 35.0f * 0.5f};
}

std::optional<DofRadii> dof_radii(const Shot3d& look) {
  if (!(look.aperture < 7.4f)) return std::nullopt;
  const float s = dof_strength(look.aperture);
  const BokehProfile b = bokeh_profile(look.bokeh);
  const float r = std::max(std::clamp(s * s * 22.0f + 4.0f, 4.0f, 28.0f) * 0.55f * b.radius_factor, 2.0f);
  return DofRadii{std::clamp(num::round_cast<uint32_t>(r * b.horizontal), 1u, 24u),
                  std::clamp(num::round_cast<uint32_t>(r * b.vertical), 1u, 24u)};
}

namespace {

// `sample_bilinear_clear` of a w x h image of which only the rows from `top`
// on are held in `rows`; the caller reads no row outside them.
std::array<uint8_t, 4> sample_rows(const uint8_t* rows, int64_t top, uint32_t w, uint32_t h, float x,
                                   float y) {
  if (!(x >= 0.0f && y >= 0.0f && x <= static_cast<float>(w) - 1.0f && y <= static_cast<float>(h) - 1.0f)) {
    return {0, 0, 0, 0};
  }
  const auto x0 = static_cast<uint64_t>(x);
  const auto y0 = static_cast<uint64_t>(y);
  const uint64_t x1 = std::min<uint64_t>(x0 + 1, w - 1);
  const uint64_t y1 = std::min<uint64_t>(y0 + 1, h - 1);
  const float fx = x - static_cast<float>(x0);
  const float fy = y - static_cast<float>(y0);
  const uint64_t r0 = (y0 - static_cast<uint64_t>(top)) * w;
  const uint64_t r1 = (y1 - static_cast<uint64_t>(top)) * w;
  const uint8_t* p00 = rows + (r0 + x0) * 4;
  const uint8_t* p10 = rows + (r0 + x1) * 4;
  const uint8_t* p01 = rows + (r1 + x0) * 4;
  const uint8_t* p11 = rows + (r1 + x1) * 4;
  std::array<uint8_t, 4> out{};
  for (int c = 0; c < 4; ++c) {
    const float upper = static_cast<float>(p00[c]) * (1.0f - fx) + static_cast<float>(p10[c]) * fx;
    const float lower = static_cast<float>(p01[c]) * (1.0f - fx) + static_cast<float>(p11[c]) * fx;
    out[c] = num::to_byte(upper * (1.0f - fy) + lower * fy);
  }
  return out;
}

}  // namespace

std::array<uint8_t, 4> sample_bilinear_clear(const uint8_t* bgra, uint32_t w, uint32_t h, float x, float y) {
  return sample_rows(bgra, 0, w, h, x, y);
}

std::vector<uint8_t> roll_bgra(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                               float degrees) {
  if (!holds(bgra.size(), width, height) || !(std::abs(degrees) >= 0.15f)) {
    return {bgra.begin(), bgra.end()};
  }
  std::vector<uint8_t> out(uint64_t{width} * height * 4);
  const float a = degrees * std::numbers::pi_v<float> / 180.0f;
  const float cos_a = std::cos(a);
  const float sin_a = std::sin(a);
  const float cx = (static_cast<float>(width) - 1.0f) / 2.0f;
  const float cy = (static_cast<float>(height) - 1.0f) / 2.0f;
  split(height, uint64_t{width} * height, [&](size_t first, size_t end) {
    for (size_t y = first; y < end; ++y) {
      const float dy = static_cast<float>(y) - cy;
      uint8_t* row = out.data() + y * width * 4;
      for (uint32_t x = 0; x < width; ++x) {
        const float dx = static_cast<float>(x) - cx;
        const float sx = cx + cos_a * dx + sin_a * dy;
        const float sy = cy - sin_a * dx + cos_a * dy;
        const auto px = sample_bilinear_clear(bgra.data(), width, height, sx, sy);
        std::memcpy(row + uint64_t{x} * 4, px.data(), 4);
      }
    }
  });
  return out;
}

std::optional<float> reflection_height(float strength, float bottom_edge, uint32_t canvas_h) {
  const float upper = 0.42f * static_cast<float>(canvas_h);
  // Below 29 rows the canvas cannot hold the smallest reflection.
  if (upper < 12.0f) return std::nullopt;
  const float r = hold(strength, 0, 1, 0);
  const float b = std::isnan(bottom_edge) ? 8.0f : std::max(bottom_edge, 8.0f);
  return std::clamp((r + 0.45f) * 0.55f * b, 12.0f, upper);
}

namespace {

// One reflected row: `dst` (width pixels) mixed with the mirror of the band
// rows `r0` and `r1` at weight `fy` between them, strength `o`. Every pixel
// but the last reads its column and the next at the middle between them (a
// bilinear sample at x + 0.5); the last column's sample lies outside the
// canvas, which reads as transparent, and is left.
void reflect_row(uint8_t* dst, const uint8_t* r0, const uint8_t* r1, uint32_t width, float fy, float o) {
  const float gy = 1.0f - fy;
  for (uint32_t j = 0; j + 1 < width; ++j) {
    const uint8_t* p00 = r0 + size_t{j} * 4;
    const uint8_t* p01 = r1 + size_t{j} * 4;
    float s[4];
    for (int c = 0; c < 4; ++c) {
      const float upper = static_cast<float>(p00[c]) * 0.5f + static_cast<float>(p00[c + 4]) * 0.5f;
      const float lower = static_cast<float>(p01[c]) * 0.5f + static_cast<float>(p01[c + 4]) * 0.5f;
      s[c] = static_cast<float>(byte_of(upper * gy + lower * fy));
    }
    if (s[3] <= 7.0f) continue;
    const float w = o * s[3] / 255.0f;
    uint8_t* d = dst + size_t{j} * 4;
    for (int c = 0; c < 3; ++c) d[c] = byte_of((1.0f - w) * static_cast<float>(d[c]) + w * s[c]);
    d[3] = std::max(d[3], byte_of(w * s[3]));
  }
}

// `reflect_row` one pixel's four channels a register: the same arithmetic
// in the same order, so the same bytes.
__attribute__((target("sse4.1"))) inline __m128 floats_of(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)));
}

// byte_of of four floats, as 32-bit integers.
__attribute__((target("sse4.1"))) inline __m128i bytes_of(__m128 v) {
  const __m128 held = _mm_max_ps(_mm_min_ps(v, _mm_set1_ps(255.0f)), _mm_setzero_ps());
  return _mm_cvttps_epi32(_mm_add_ps(held, _mm_set1_ps(0.5f)));
}

__attribute__((target("sse4.1"))) void reflect_row_sse(uint8_t* dst, const uint8_t* r0, const uint8_t* r1,
                                                       uint32_t width, float fy, float o) {
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 gy = _mm_set1_ps(1.0f - fy);
  const __m128 vfy = _mm_set1_ps(fy);
  for (uint32_t j = 0; j + 1 < width; ++j) {
    const uint8_t* p00 = r0 + size_t{j} * 4;
    const uint8_t* p01 = r1 + size_t{j} * 4;
    const __m128 upper = _mm_add_ps(_mm_mul_ps(floats_of(p00), half), _mm_mul_ps(floats_of(p00 + 4), half));
    const __m128 lower = _mm_add_ps(_mm_mul_ps(floats_of(p01), half), _mm_mul_ps(floats_of(p01 + 4), half));
    const __m128i q = bytes_of(_mm_add_ps(_mm_mul_ps(upper, gy), _mm_mul_ps(lower, vfy)));
    const int alpha = _mm_extract_epi32(q, 3);
    if (alpha <= 7) continue;
    const float w = o * static_cast<float>(alpha) / 255.0f;
    uint8_t* d = dst + size_t{j} * 4;
    const __m128 mixed = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(1.0f - w), floats_of(d)),
                                    _mm_mul_ps(_mm_set1_ps(w), _mm_cvtepi32_ps(q)));
    const __m128i b = bytes_of(mixed);
    const uint8_t a = std::max(d[3], byte_of(w * static_cast<float>(alpha)));
    d[0] = static_cast<uint8_t>(_mm_extract_epi32(b, 0));
    d[1] = static_cast<uint8_t>(_mm_extract_epi32(b, 1));
    d[2] = static_cast<uint8_t>(_mm_extract_epi32(b, 2));
    d[3] = a;
  }
}

// The same two pixels a register.
__attribute__((target("avx2"))) inline __m256 floats8_of(const uint8_t* p) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

__attribute__((target("avx2"))) inline __m256i bytes8_of(__m256 v) {
  const __m256 held = _mm256_max_ps(_mm256_min_ps(v, _mm256_set1_ps(255.0f)), _mm256_setzero_ps());
  return _mm256_cvttps_epi32(_mm256_add_ps(held, _mm256_set1_ps(0.5f)));
}

__attribute__((target("avx2"))) void reflect_row_avx2(uint8_t* dst, const uint8_t* r0, const uint8_t* r1,
                                                      uint32_t width, float fy, float o) {
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 gy = _mm256_set1_ps(1.0f - fy);
  const __m256 vfy = _mm256_set1_ps(fy);
  const __m256 vo = _mm256_set1_ps(o);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256i alpha_lane = _mm256_setr_epi32(3, 3, 3, 3, 7, 7, 7, 7);  // each pixel's alpha in its lanes
  const __m256i alpha_byte = _mm256_setr_epi32(0, 0, 0, -1, 0, 0, 0, -1);
  uint32_t j = 0;
  // Pixels j and j + 1 read columns up to j + 2.
  for (; j + 2 < width; j += 2) {
    const uint8_t* p00 = r0 + size_t{j} * 4;
    const uint8_t* p01 = r1 + size_t{j} * 4;
    const __m256 upper =
        _mm256_add_ps(_mm256_mul_ps(floats8_of(p00), half), _mm256_mul_ps(floats8_of(p00 + 4), half));
    const __m256 lower =
        _mm256_add_ps(_mm256_mul_ps(floats8_of(p01), half), _mm256_mul_ps(floats8_of(p01 + 4), half));
    const __m256i q = bytes8_of(_mm256_add_ps(_mm256_mul_ps(upper, gy), _mm256_mul_ps(lower, vfy)));
    const __m256i qa = _mm256_permutevar8x32_epi32(q, alpha_lane);
    const __m256i shown = _mm256_cmpgt_epi32(qa, _mm256_set1_epi32(7));
    if (_mm256_testz_si256(shown, shown)) continue;
    const __m256 alpha = _mm256_cvtepi32_ps(qa);
    const __m256 w = _mm256_div_ps(_mm256_mul_ps(vo, alpha), _mm256_set1_ps(255.0f));
    uint8_t* d = dst + size_t{j} * 4;
    const __m256i was = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d)));
    const __m256i mixed =
        bytes8_of(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(one, w), _mm256_cvtepi32_ps(was)),
                                _mm256_mul_ps(w, _mm256_cvtepi32_ps(q))));
    const __m256i kept_alpha = _mm256_max_epi32(was, bytes8_of(_mm256_mul_ps(w, alpha)));
    const __m256i out = _mm256_blendv_epi8(was, _mm256_blendv_epi8(mixed, kept_alpha, alpha_byte), shown);
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(out), _mm256_extracti128_si256(out, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(words, words));
  }
  if (j + 1 < width)
    reflect_row_sse(dst + size_t{j} * 4, r0 + size_t{j} * 4, r1 + size_t{j} * 4, width - j, fy, o);
}

}  // namespace

void apply_reflection(std::span<uint8_t> canvas, uint32_t width, uint32_t height, const Quad& quad,
                      float strength) {
  std::vector<uint8_t> band;
  apply_reflection(canvas, width, height, quad, strength, band);
}

namespace {

// Where the reflection of `quad` falls. The mirror of each column lies on the
// card's bottom edge at that column (beyond the edge's ends, at the nearer
// corner), so a slanted card keeps its own pixels and its reflection starts
// right under it; `low` and `high` are the edge's top and bottom heights, and
// [first, end) the rows it may write; none when it draws nothing.
struct ReflectionRows {
  Point left, right;  // the bottom edge, left end first
  float low = 0.0f, high = 0.0f;
  float reach = 0.0f;
  int64_t first = 0;
  int64_t end = 0;

  // The mirror's height under the centre of column `j`.
  float axis(uint32_t j) const {
    const float span = right.x - left.x;
    if (!(span > 1e-3f)) return (left.y + right.y) / 2.0f;
    const float x = std::clamp(static_cast<float>(j) + 0.5f, left.x, right.x);
    return left.y + (right.y - left.y) * ((x - left.x) / span);
  }
};

std::optional<ReflectionRows> reflection_rows_of(uint32_t width, uint32_t height, const Quad& quad, float r) {
  if (height <= 3 || width <= 3 || r < 0.02f) return std::nullopt;
  const Point p2 = quad[2];
  const Point p3 = quad[3];
  if (!std::isfinite(p2.x) || !std::isfinite(p2.y) || !std::isfinite(p3.x) || !std::isfinite(p3.y)) {
    return std::nullopt;
  }
  const float b = std::hypot(p2.x - p3.x, p2.y - p3.y);
  const std::optional<float> reach = reflection_height(r, b, height);
  if (!reach) return std::nullopt;
  ReflectionRows rows;
  rows.left = p3.x <= p2.x ? p3 : p2;
  rows.right = p3.x <= p2.x ? p2 : p3;
  rows.low = std::min(p2.y, p3.y);
  rows.high = std::max(p2.y, p3.y);
  rows.reach = *reach;
  rows.first = std::max<int64_t>(num::floor_cast<int64_t>(rows.low), 0);
  rows.end = std::min<int64_t>(num::ceil_cast<int64_t>(rows.high + *reach), height);
  if (rows.first >= rows.end) return std::nullopt;
  return rows;
}

}  // namespace

std::pair<uint32_t, uint32_t> reflection_rows(uint32_t width, uint32_t height, const Quad& quad,
                                              float strength) {
  const std::optional<ReflectionRows> rows = reflection_rows_of(width, height, quad, hold(strength, 0, 1, 0));
  if (!rows) return {0, 0};
  return {static_cast<uint32_t>(rows->first), static_cast<uint32_t>(rows->end)};
}

void apply_reflection(std::span<uint8_t> canvas, uint32_t width, uint32_t height, const Quad& quad,
                      float strength, std::vector<uint8_t>& band) {
  const float r = hold(strength, 0, 1, 0);
  if (!holds(canvas.size(), width, height)) return;
  const std::optional<ReflectionRows> rows_of = reflection_rows_of(width, height, quad, r);
  if (!rows_of) return;
  const ReflectionRows& at = *rows_of;
  const float e = at.reach;
  const int64_t first = at.first;
  const int64_t end = at.end;
  std::vector<float> axis(width);
  for (uint32_t j = 0; j < width; ++j) axis[j] = at.axis(j);
  // Only the rows the mirror reads are kept, before the rows below the edge
  // change: from just above the reflection's reach to the row under the
  // edge's lowest point (a bilinear sample's lower row).
  const int64_t top = std::max<int64_t>(num::floor_cast<int64_t>(at.low - e) - 1, 0);
  const int64_t bottom = std::min<int64_t>(num::ceil_cast<int64_t>(at.high) + 1, height);
  const size_t row_bytes = size_t{width} * 4;
  band.assign(canvas.begin() + static_cast<int64_t>(top * row_bytes),
              canvas.begin() + static_cast<int64_t>(bottom * row_bytes));
  const auto rows = static_cast<size_t>(end - first);
  const auto reflect = __builtin_cpu_supports("avx2")     ? reflect_row_avx2
                       : __builtin_cpu_supports("sse4.1") ? reflect_row_sse
                                                          : reflect_row;
  split(rows, rows * width, [&](size_t a, size_t z) {
    for (size_t n = a; n < z; ++n) {
      const int64_t i = first + static_cast<int64_t>(n);
      uint8_t* dst = canvas.data() + static_cast<size_t>(i) * row_bytes;
      // Columns sharing the mirror's height (all of a level edge) go to the
      // row loop together.
      for (uint32_t j = 0; j + 1 < width;) {
        const float mirror = axis[j];
        uint32_t next = j + 1;
        while (next + 1 < width && axis[next] == mirror) ++next;
        const uint32_t from = j;
        j = next;
        const float m = static_cast<float>(i) + 0.5f - mirror;
        if (m <= 0.5f || m > mirror) continue;
        const float k = 1.0f - std::min(m / e, 1.0f);
        const float o = r * k * k * 0.72f;
        if (o < 0.01f) continue;
        const float y = mirror - m;
        if (!(y >= 0.0f && y <= static_cast<float>(height) - 1.0f)) continue;
        const auto y0 = static_cast<uint64_t>(y);
        const uint64_t y1 = std::min<uint64_t>(y0 + 1, height - 1);
        const float fy = y - static_cast<float>(y0);
        const size_t at_column = size_t{from} * 4;
        const uint8_t* r0 = band.data() + (y0 - static_cast<uint64_t>(top)) * row_bytes + at_column;
        const uint8_t* r1 = band.data() + (y1 - static_cast<uint64_t>(top)) * row_bytes + at_column;
        // A run that stops short of the last column reads the column after
        // it; one that reaches it leaves it, as the whole row does.
        const uint32_t span = next + 1 < width ? next - from + 1 : width - from;
        reflect(dst + at_column, r0, r1, span, fy, o);
      }
    }
  });
}

void warp_into_quad(std::span<uint8_t> canvas, uint32_t width, uint32_t height, std::span<const uint8_t> src,
                    uint32_t src_w, uint32_t src_h, const Quad& quad) {
  if (!holds(canvas.size(), width, height) || !holds(src.size(), src_w, src_h)) return;
  float min_x = quad[0].x, max_x = quad[0].x, min_y = quad[0].y, max_y = quad[0].y;
  for (const Point& p : quad) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  const int64_t x0 = std::max<int64_t>(num::floor_cast<int64_t>(min_x), 0);
  const int64_t x1 = std::min<int64_t>(num::ceil_cast<int64_t>(max_x), width);
  const int64_t y0 = std::max<int64_t>(num::floor_cast<int64_t>(min_y), 0);
  const int64_t y1 = std::min<int64_t>(num::ceil_cast<int64_t>(max_y), height);
  if (x0 >= x1 || y0 >= y1) return;
  const auto sw = static_cast<float>(src_w);
  const auto sh = static_cast<float>(src_h);
  const auto rows = static_cast<size_t>(y1 - y0);
  const QuadInverse inverse(quad);
  split(rows, rows * static_cast<uint64_t>(x1 - x0), [&](size_t a, size_t z) {
    for (size_t n = a; n < z; ++n) {
      const int64_t j = y0 + static_cast<int64_t>(n);
      uint8_t* row = canvas.data() + static_cast<uint64_t>(j) * width * 4;
      const auto [in0, in1] = row_span(quad, static_cast<float>(j) + 0.5f, width);
      for (int64_t i = std::max(x0, in0); i < std::min(x1, in1); ++i) {
        Point uv;
        if (!inverse.solve(static_cast<float>(i) + 0.5f, static_cast<float>(j) + 0.5f, uv)) continue;
        const auto s =
            shot_image_overlay::sample_bgra_bilinear(src, src_w, src_h, uv.x * sw - 0.5f, uv.y * sh - 0.5f);
        if (s[3] == 0) continue;
        shot_image_overlay::blend_straight_over(row + static_cast<uint64_t>(i) * 4, s.data(), s[3]);
      }
    }
  });
}

}  // namespace shot_3d

}  // namespace orvel_app
