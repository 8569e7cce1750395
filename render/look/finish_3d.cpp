#include "render/look/finish_3d.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "app/raster/pool.hpp"
#include "app/util/num.hpp"

namespace orvel_render::look {

namespace {

namespace shot_3d = orvel_app::shot_3d;
namespace num = orvel_app::num;
using shot_3d::Point;
using shot_3d::Quad;

float hold(float v, float lo, float hi, float fallback) {
  return std::isnan(v) ? fallback : std::clamp(v, lo, hi);
}

float dof_strength(float aperture) { return std::clamp((16.0f - aperture) / 14.8f, 0.0f, 1.0f); }

// Depth of the tilted capture at its corners and in between.
struct DepthField {
  float d[4];

  float at(float u, float v) const {
    const float top = d[0] + (d[1] - d[0]) * u;
    const float bottom = d[3] + (d[2] - d[3]) * u;
    return top + (bottom - top) * v;
  }
};

DepthField corner_depths(shot_3d::PoseAngles pose) {
  const float sy = std::sin(pose.yaw);
  const float c = std::cos(pose.yaw) * std::sin(pose.pitch);
  return {{sy - c, -sy - c, -sy + c, sy + c}};
}

// The columns of the pixel row centred at `y` that the quad can cover, with a
// pixel of margin.
std::pair<int64_t, int64_t> row_span(const Quad& q, float y, uint32_t width) {
  float lo = std::numeric_limits<float>::infinity();
  float hi = -lo;
  for (size_t k = 0; k < 4; ++k) {
    const Point a = q[k];
    const Point b = q[(k + 1) % 4];
    if (a.y == b.y) {
      if (a.y == y) lo = std::min({lo, a.x, b.x}), hi = std::max({hi, a.x, b.x});
      continue;
    }
    if ((y - a.y) * (y - b.y) > 0.0f) continue;
    const float x = a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x);
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  if (!(lo <= hi)) return {0, 0};
  return {std::max<int64_t>(num::floor_cast<int64_t>(lo - 1.0f), 0),
          std::min<int64_t>(num::ceil_cast<int64_t>(hi + 1.0f), width)};
}

// floor(sum / (2r + 1)) as a multiply and a shift of 20: exact for every
// window of up to 49 bytes (radii up to 24), within 32 bits.
uint32_t divider_mul(int64_t r) {
  const auto d = static_cast<uint32_t>(2 * r + 1);
  return ((uint32_t{1} << 20) + d - 1) / d;
}

__attribute__((target("sse4.1"))) inline __m128i widen(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(v));
}

__attribute__((target("sse4.1"))) inline void narrow(__m128i sum, __m128i mul, uint8_t* p) {
  const __m128i q = _mm_srli_epi32(_mm_mullo_epi32(sum, mul), 20);
  const __m128i b = _mm_packus_epi16(_mm_packus_epi32(q, q), _mm_setzero_si128());
  const int32_t v = _mm_cvtsi128_si32(b);
  std::memcpy(p, &v, 4);
}

// One row's running-sum blur of radius r, the four channels of a pixel in
// one register.
__attribute__((target("sse4.1"))) void blur_row(const uint8_t* src, uint8_t* dst, int64_t n, int64_t r,
                                                uint32_t mul32) {
  const __m128i mul = _mm_set1_epi32(static_cast<int32_t>(mul32));
  const auto at = [&](int64_t i) { return src + std::clamp<int64_t>(i, 0, n - 1) * 4; };
  __m128i sum = _mm_setzero_si128();
  for (int64_t k = -r; k <= r; ++k) sum = _mm_add_epi32(sum, widen(at(k)));
  int64_t i = 0;
  const int64_t inner_end = n - r - 1;  // both i - r and i + r + 1 inside for r <= i < n - r - 1
  for (; i < std::min(r, n); ++i) {
    narrow(sum, mul, dst + i * 4);
    sum = _mm_sub_epi32(_mm_add_epi32(sum, widen(at(i + r + 1))), widen(at(i - r)));
  }
  for (; i < inner_end; ++i) {
    narrow(sum, mul, dst + i * 4);
    sum = _mm_sub_epi32(_mm_add_epi32(sum, widen(src + (i + r + 1) * 4)), widen(src + (i - r) * 4));
  }
  for (; i < n; ++i) {
    narrow(sum, mul, dst + i * 4);
    sum = _mm_sub_epi32(_mm_add_epi32(sum, widen(at(i + r + 1))), widen(at(i - r)));
  }
}

// The vertical running sums of one row step: `line` gets the blurred row,
// then the sums move down one row (`enter` comes in, `leave` goes out).
__attribute__((target("sse4.1"))) void vertical_step(uint32_t* sums, uint8_t* line, const uint8_t* enter,
                                                     const uint8_t* leave, size_t bytes, uint32_t mul32) {
  const __m128i mul = _mm_set1_epi32(static_cast<int32_t>(mul32));
  for (size_t b = 0; b < bytes; b += 4) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + b));
    narrow(s, mul, line + b);
    s = _mm_sub_epi32(_mm_add_epi32(s, widen(enter + b)), widen(leave + b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + b), s);
  }
}

// The byte `num::to_byte` gives, written so that loops of it vectorise.
inline uint8_t byte_of(float v) {
  const float r = v + 0.5f;
  return v > 0.0f ? (v >= 255.0f ? uint8_t{255} : static_cast<uint8_t>(r)) : uint8_t{0};
}

// One reflected row: `dst` (width pixels) mixed with the mirror of the band
// rows `r0` and `r1` at weight `fy` between them, strength `o`. Every pixel
// but the last reads its column and the next at the middle between them,
// as `sample_bilinear_clear` does at x + 0.5; the last column lies outside
// and is left.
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

// d = to_byte(sharp + amount * (soft - sharp)) for `n` bytes.
inline void mix_bytes(uint8_t* d, const uint8_t* soft, size_t n, float amount) {
  for (size_t b = 0; b < n; ++b) {
    const float sharp = d[b];
    d[b] = byte_of(sharp + amount * (static_cast<float>(soft[b]) - sharp));
  }
}

}  // namespace

void apply_dof(std::span<uint8_t> canvas, uint32_t width, uint32_t height, const Quad& quad,
               shot_3d::PoseAngles pose, const orvel_app::Shot3d& look, std::vector<uint8_t>& scratch) {
  if (!__builtin_cpu_supports("sse4.1")) {
    shot_3d::apply_dof(canvas, width, height, quad, pose, look);
    return;
  }
  const auto holds = [&] { return width != 0 && height != 0 && canvas.size() / 4 / width >= height; };
  if (width < 8 || height < 8 || !(look.aperture < 7.4f) || !holds()) return;
  const std::optional<shot_3d::DofRadii> radii = shot_3d::dof_radii(look);
  if (!radii) return;
  const float s = dof_strength(look.aperture);
  const float s2 = s * s;
  const uint64_t w = width;

  const DepthField depth = corner_depths(pose);
  const float focus = depth.at(hold(look.focus_x, 0, 1, 0.5f), hold(look.focus_y, 0, 1, 0.5f));
  const float hi = std::max({depth.d[0], depth.d[1], depth.d[2], depth.d[3], 0.0f});
  const float lo = std::min({depth.d[0], depth.d[1], depth.d[2], depth.d[3], 0.0f});
  const float range = std::max(hi - lo, 0.08f);
  const float outside = std::max({focus, depth.d[0], depth.d[1], depth.d[2], depth.d[3]}) + 0.8f * range;

  const auto fw = static_cast<float>(width);
  const auto fh = static_cast<float>(height);
  Quad unit;
  for (size_t k = 0; k < 4; ++k) unit[k] = {quad[k].x / fw, quad[k].y / fh};
  const shot_3d::QuadInverse inverse(unit);

  const auto amount_at = [&](float z) {
    const float u = s2 * std::min(std::abs(z - focus) / range, 1.0f);
    return u >= 0.04f ? std::clamp(std::pow(u, 0.85f), 0.0f, 1.0f) : 0.0f;
  };
  const float outside_amount = amount_at(outside);

  const size_t row_bytes = w * 4;
  scratch.resize(row_bytes * height);
  const int64_t rx = std::max<uint32_t>(radii->rx, 1);
  const int64_t ry = std::max<uint32_t>(radii->ry, 1);
  const uint32_t mul_x = divider_mul(rx);
  const uint32_t mul_y = divider_mul(ry);
  const uint64_t pixels = w * height;
  orvel_app::raster::for_rows(0, height, pixels, [&](int64_t y0, int64_t y1) {
    for (int64_t y = y0; y < y1; ++y) {
      blur_row(canvas.data() + static_cast<size_t>(y) * row_bytes,
               scratch.data() + static_cast<size_t>(y) * row_bytes, static_cast<int64_t>(w), rx, mul_x);
    }
  });

  // The vertical blur row by row, each band of rows with its own running
  // sums, mixed into the canvas as its rows come out: every pixel reads only
  // its own sharp value, and a pixel whose blur equals it keeps it whatever
  // its amount.
  const int64_t h = height;
  orvel_app::raster::for_rows(0, height, pixels, [&](int64_t y0, int64_t y1) {
    std::vector<uint32_t> sums(row_bytes, 0);
    std::vector<uint8_t> line(row_bytes);
    const auto row = [&](int64_t y) {
      return scratch.data() + static_cast<size_t>(std::clamp<int64_t>(y, 0, h - 1)) * row_bytes;
    };
    for (int64_t k = -ry; k <= ry; ++k) {
      const uint8_t* p = row(y0 + k);
      for (size_t b = 0; b < row_bytes; ++b) sums[b] += p[b];
    }
    for (int64_t y = y0; y < y1; ++y) {
      vertical_step(sums.data(), line.data(), row(y + ry + 1), row(y - ry), row_bytes, mul_y);
      const float py = (static_cast<float>(y) + 0.5f) / fh;
      const auto [in0, in1] = row_span(quad, static_cast<float>(y) + 0.5f, width);
      uint8_t* out = canvas.data() + static_cast<size_t>(y) * row_bytes;
      // Outside the quad's span the amount is one for the whole run.
      const auto a = static_cast<size_t>(std::clamp<int64_t>(in0, 0, static_cast<int64_t>(w)));
      const auto z =
          static_cast<size_t>(std::clamp<int64_t>(in1, static_cast<int64_t>(a), static_cast<int64_t>(w)));
      if (outside_amount > 0.0f) {
        mix_bytes(out, line.data(), a * 4, outside_amount);
        mix_bytes(out + z * 4, line.data() + z * 4, (w - z) * 4, outside_amount);
      }
      for (size_t i = a; i < z; ++i) {
        uint8_t* d = out + i * 4;
        const uint8_t* soft = line.data() + i * 4;
        if (std::memcmp(d, soft, 4) == 0) continue;
        float amount = outside_amount;
        Point uv;
        if (inverse.solve((static_cast<float>(i) + 0.5f) / fw, py, uv))
          amount = amount_at(depth.at(uv.x, uv.y));
        if (amount <= 0.0f) continue;
        mix_bytes(d, soft, 4, amount);
      }
    }
  });
}

void apply_reflection(std::span<uint8_t> canvas, uint32_t width, uint32_t height, const Quad& quad,
                      float strength, std::vector<uint8_t>& band) {
  const float r = hold(strength, 0, 1, 0);
  const bool holds = width != 0 && height != 0 && canvas.size() / 4 / width >= height;
  if (height <= 3 || width <= 3 || r < 0.02f || !holds) return;
  const float b = std::hypot(quad[2].x - quad[3].x, quad[2].y - quad[3].y);
  const float baseline = (quad[2].y + quad[3].y) / 2.0f;
  const std::optional<float> reach = shot_3d::reflection_height(r, b, height);
  if (!reach || !std::isfinite(baseline)) return;
  const float e = *reach;
  const int64_t first = std::max<int64_t>(num::floor_cast<int64_t>(baseline), 0);
  const int64_t end = std::min<int64_t>(num::ceil_cast<int64_t>(baseline + e), height);
  if (first >= end) return;
  // The rows the mirror reads, kept before the rows below the baseline
  // change.
  const int64_t top = std::max<int64_t>(num::floor_cast<int64_t>(baseline - e) - 1, 0);
  const int64_t bottom = std::min<int64_t>(num::ceil_cast<int64_t>(baseline) + 1, height);
  const size_t row_bytes = size_t{width} * 4;
  band.assign(canvas.begin() + static_cast<int64_t>(top * row_bytes),
              canvas.begin() + static_cast<int64_t>(bottom * row_bytes));
  const auto rows = static_cast<size_t>(end - first);
  orvel_app::raster::for_rows(0, static_cast<int64_t>(rows), rows * width, [&](int64_t n0, int64_t n1) {
    for (int64_t n = n0; n < n1; ++n) {
      const int64_t i = first + n;
      const float m = static_cast<float>(i) + 0.5f - baseline;
      if (m <= 0.5f || m > baseline) continue;
      const float k = 1.0f - std::min(m / e, 1.0f);
      const float o = r * k * k * 0.72f;
      if (o < 0.01f) continue;
      const float y = baseline - m;
      if (!(y >= 0.0f && y <= static_cast<float>(height) - 1.0f)) continue;
      const auto y0 = static_cast<uint64_t>(y);
      const uint64_t y1 = std::min<uint64_t>(y0 + 1, height - 1);
      const float fy = y - static_cast<float>(y0);
      const uint8_t* r0 = band.data() + (y0 - static_cast<uint64_t>(top)) * row_bytes;
      const uint8_t* r1 = band.data() + (y1 - static_cast<uint64_t>(top)) * row_bytes;
      reflect_row(canvas.data() + static_cast<size_t>(i) * row_bytes, r0, r1, width, fy, o);
    }
  });
}

}  // namespace orvel_render::look
