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
#include "app/util/num.hpp"
#include "base/work_pool.hpp"

namespace orvel_app {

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

namespace {

// `QuadInverse::solve` four points a register, in double as it is and with
// the same operations in the same order, so the same roundings; each lane's
// branches become selects.
struct SolveLanes {
  __m256d ok;  // all ones where the point is inside
  __m256d u, v;
};

__attribute__((target("avx2"))) inline __m256d abs4(__m256d v) {
  return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
}

// accept(v) of `solve`: v and the u worked out from it, both in 0..1.
__attribute__((target("avx2"))) inline SolveLanes accept4(__m256d v, __m256d hx, __m256d hy, double ex,
                                                          double ey, double fx, double fy, double gx,
                                                          double gy) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d tiny = _mm256_set1_pd(1e-8);
  __m256d ok = _mm256_and_pd(_mm256_cmp_pd(v, zero, _CMP_GE_OQ), _mm256_cmp_pd(v, one, _CMP_LE_OQ));
  const __m256d dx = _mm256_add_pd(_mm256_set1_pd(fx), _mm256_mul_pd(_mm256_set1_pd(gx), v));
  const __m256d dy = _mm256_add_pd(_mm256_set1_pd(fy), _mm256_mul_pd(_mm256_set1_pd(gy), v));
  const __m256d along_x = _mm256_cmp_pd(abs4(dx), abs4(dy), _CMP_GE_OQ);
  const __m256d d = _mm256_blendv_pd(dy, dx, along_x);
  ok = _mm256_and_pd(ok, _mm256_cmp_pd(abs4(d), tiny, _CMP_GE_OQ));
  const __m256d ux = _mm256_div_pd(_mm256_sub_pd(hx, _mm256_mul_pd(_mm256_set1_pd(ex), v)), dx);
  const __m256d uy = _mm256_div_pd(_mm256_sub_pd(hy, _mm256_mul_pd(_mm256_set1_pd(ey), v)), dy);
  const __m256d u = _mm256_blendv_pd(uy, ux, along_x);
  ok =
      _mm256_and_pd(ok, _mm256_and_pd(_mm256_cmp_pd(u, zero, _CMP_GE_OQ), _mm256_cmp_pd(u, one, _CMP_LE_OQ)));
  return {ok, u, v};
}

}  // namespace

__attribute__((target("avx2"))) static size_t solve_row_avx2(const double* q, const float* x, float y,
                                                             size_t n, Point* out, bool* inside) {
  // q: p0x, p0y, ex, ey, fx, fy, gx, gy, k2, k1_base.
  const double p0x = q[0], p0y = q[1], ex = q[2], ey = q[3], fx = q[4], fy = q[5], gx = q[6], gy = q[7],
               k2 = q[8], k1_base = q[9];
  const bool linear = std::abs(k2) < 1e-8;
  const __m256d hy = _mm256_set1_pd(double{y} - p0y);
  const __m256d hy_gx = _mm256_mul_pd(hy, _mm256_set1_pd(gx));
  const __m256d hy_fx = _mm256_mul_pd(hy, _mm256_set1_pd(fx));
  const __m256d tiny = _mm256_set1_pd(1e-8);
  const __m256d zero = _mm256_setzero_pd();
  size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m256d hx = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(x + k)), _mm256_set1_pd(p0x));
    const __m256d k1 =
        _mm256_add_pd(_mm256_set1_pd(k1_base), _mm256_sub_pd(_mm256_mul_pd(hx, _mm256_set1_pd(gy)), hy_gx));
    const __m256d k0 = _mm256_sub_pd(_mm256_mul_pd(hx, _mm256_set1_pd(fy)), hy_fx);
    SolveLanes r;
    if (linear) {
      r = accept4(_mm256_div_pd(_mm256_xor_pd(k0, _mm256_set1_pd(-0.0)), k1), hx, hy, ex, ey, fx, fy, gx, gy);
      r.ok = _mm256_and_pd(r.ok, _mm256_cmp_pd(abs4(k1), tiny, _CMP_GE_OQ));
    } else {
      const __m256d disc = _mm256_sub_pd(_mm256_mul_pd(k1, k1), _mm256_mul_pd(_mm256_set1_pd(4.0 * k2), k0));
      const __m256d has_root = _mm256_cmp_pd(disc, zero, _CMP_GE_OQ);
      const __m256d root = _mm256_sqrt_pd(disc);
      const __m256d sign = _mm256_set1_pd(-0.0);
      const __m256d signed_root = _mm256_or_pd(_mm256_andnot_pd(sign, root), _mm256_and_pd(sign, k1));
      const __m256d q_big = _mm256_mul_pd(_mm256_set1_pd(-0.5), _mm256_add_pd(k1, signed_root));
      const __m256d vk2 = _mm256_set1_pd(k2);
      const __m256d two_k2 = _mm256_set1_pd(2.0 * k2);
      const __m256d neg_k1 = _mm256_xor_pd(k1, sign);
      const __m256d big = _mm256_div_pd(q_big, vk2);
      const __m256d small = _mm256_div_pd(k0, q_big);
      const __m256d q_zero = _mm256_cmp_pd(q_big, zero, _CMP_EQ_OQ);
      const __m256d up = _mm256_cmp_pd(k1, zero, _CMP_GE_OQ);
      const __m256d plus_k1 = _mm256_div_pd(_mm256_add_pd(neg_k1, root), two_k2);
      const __m256d minus_k1 = _mm256_div_pd(_mm256_sub_pd(neg_k1, root), two_k2);
      const __m256d minus = _mm256_blendv_pd(_mm256_blendv_pd(small, minus_k1, q_zero), big, up);
      const __m256d plus = _mm256_blendv_pd(big, _mm256_blendv_pd(small, plus_k1, q_zero), up);
      const SolveLanes a = accept4(minus, hx, hy, ex, ey, fx, fy, gx, gy);
      const SolveLanes b = accept4(plus, hx, hy, ex, ey, fx, fy, gx, gy);
      r.u = _mm256_blendv_pd(b.u, a.u, a.ok);
      r.v = _mm256_blendv_pd(b.v, a.v, a.ok);
      r.ok = _mm256_and_pd(has_root, _mm256_or_pd(a.ok, b.ok));
    }
    const int ok = _mm256_movemask_pd(r.ok);
    if (ok == 0) {
      for (size_t i = 0; i < 4; ++i) inside[k + i] = false;
      continue;
    }
    alignas(16) float u[4];
    alignas(16) float v[4];
    _mm_store_ps(u, _mm256_cvtpd_ps(r.u));
    _mm_store_ps(v, _mm256_cvtpd_ps(r.v));
    for (size_t i = 0; i < 4; ++i) {
      inside[k + i] = (ok >> i & 1) != 0;
      if (inside[k + i]) out[k + i] = {u[i], v[i]};
    }
  }
  return k;
}

void QuadInverse::solve_row(const float* x, float y, size_t n, Point* out, bool* inside, bool vector) const {
  size_t k = 0;
  if (vector && __builtin_cpu_supports("avx2")) {
    const double q[10] = {p0x_, p0y_, ex_, ey_, fx_, fy_, gx_, gy_, k2_, k1_base_};
    k = solve_row_avx2(q, x, y, n, out, inside);
  }
  for (; k < n; ++k) inside[k] = solve(x[k], y, out[k]);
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
