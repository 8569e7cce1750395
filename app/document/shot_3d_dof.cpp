// The 3D look's depth of field: a separable box blur, and its mix into the
// tilted capture by the depth at each pixel.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "app/document/shot_3d.hpp"
#include "app/document/shot_3d_effects.hpp"
#include "app/document/shot_3d_pixels.hpp"
#include "app/util/num.hpp"

namespace orvel_app::shot_3d {

using pixels::byte_of;
using pixels::dof_strength;
using pixels::hold;
using pixels::holds;
using pixels::row_span;
using pixels::split;

namespace {

// floor(sum / d) of a window of d bytes. For the window sizes of radii up
// to 24 (d = 3..49) a 32-bit multiply and a shift of 20 is exact for every
// sum d bytes can reach (checked for all of them) and stays below 2^32, so
// the loops vectorise; wider windows divide.
struct Divider {
  uint32_t d;
  uint32_t mul;
  explicit Divider(uint32_t window) : d(window), mul(((uint32_t{1} << 20) + window - 1) / window) {}
  bool fast() const { return d <= 49; }
  uint8_t operator()(uint32_t sum) const {
    return static_cast<uint8_t>(fast() ? (sum * mul) >> 20 : std::min<uint32_t>(sum / d, 255));
  }
};

// One horizontal line of `n` pixels from `src` to `dst`.
void blur_line(const uint8_t* src, uint8_t* dst, int64_t n, int64_t r, const Divider& div) {
  uint32_t sum[4] = {0, 0, 0, 0};
  const uint8_t* last = src + (n - 1) * 4;
  const auto at = [&](int64_t i) { return i < 0 ? src : i >= n ? last : src + i * 4; };
  for (int64_t k = -r; k <= r; ++k) {
    for (int c = 0; c < 4; ++c) sum[c] += at(k)[c];
  }
  for (int64_t i = 0; i < n; ++i) {
    uint8_t out[4];
    for (int c = 0; c < 4; ++c) out[c] = div(sum[c]);
    std::memcpy(dst + i * 4, out, 4);
    const uint8_t* in = at(i + r + 1);
    const uint8_t* leave = at(i - r);
    for (int c = 0; c < 4; ++c) sum[c] = sum[c] + in[c] - leave[c];
  }
}

// Columns [c0, c1) of a vertical pass, walked row by row with one running
// sum per byte so that memory is read in order. Each finished row of the
// band goes to sink(y, bytes).
template <class Sink>
void blur_columns(const uint8_t* src, uint64_t w, int64_t h, int64_t r, uint64_t c0, uint64_t c1,
                  const Divider& div, std::vector<uint32_t>& sums, std::vector<uint8_t>& line, Sink&& sink) {
  const uint64_t b0 = c0 * 4;
  const uint64_t bytes = (c1 - c0) * 4;
  const auto row = [&](int64_t y) {
    return src + static_cast<uint64_t>(std::clamp<int64_t>(y, 0, h - 1)) * w * 4 + b0;
  };
  sums.assign(bytes, 0);
  line.resize(bytes);
  for (int64_t k = -r; k <= r; ++k) {
    const uint8_t* p = row(k);
    for (uint64_t b = 0; b < bytes; ++b) sums[b] += p[b];
  }
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* enter = row(y + r + 1);
    const uint8_t* leave = row(y - r);
    for (uint64_t b = 0; b < bytes; ++b) {
      line[b] = div(sums[b]);
      sums[b] = sums[b] + enter[b] - leave[b];
    }
    sink(y, line.data());
  }
}

// Bands of 64 columns keep each worker's running sums in cache.
constexpr uint64_t kBand = 64;

// The vertical pass over `src`, band by band across the work pool; sink(y,
// c0, c1, bytes) takes each row of each band.
template <class Sink>
void vertical_pass(const uint8_t* src, uint32_t width, uint32_t height, uint32_t radius, Sink&& sink) {
  const uint64_t w = width;
  const int64_t r = std::max<uint32_t>(radius, 1);
  const Divider div(static_cast<uint32_t>(2 * r + 1));
  orvel_base::for_column_bands(
      0, static_cast<int64_t>((w + kBand - 1) / kBand), w * height, [&](int64_t first, int64_t end) {
        std::vector<uint32_t> sums;
        std::vector<uint8_t> line;
        for (auto band = static_cast<uint64_t>(first); band < static_cast<uint64_t>(end); ++band) {
          const uint64_t c0 = band * kBand;
          const uint64_t c1 = std::min(w, c0 + kBand);
          blur_columns(src, w, height, r, c0, c1, div, sums, line,
                       [&](int64_t y, const uint8_t* bytes) { sink(y, c0, c1, bytes); });
        }
      });
}

void horizontal_pass(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, uint32_t radius) {
  const uint64_t w = width;
  const int64_t r = std::max<uint32_t>(radius, 1);
  const Divider div(static_cast<uint32_t>(2 * r + 1));
  split(height, w * height, [&](size_t first, size_t end) {
    for (size_t y = first; y < end; ++y)
      blur_line(src + y * w * 4, dst + y * w * 4, static_cast<int64_t>(w), r, div);
  });
}

}  // namespace

void box_blur_pass(std::span<const uint8_t> src, std::span<uint8_t> dst, uint32_t width, uint32_t height,
                   uint32_t radius, bool horizontal) {
  if (!holds(src.size(), width, height) || !holds(dst.size(), width, height)) return;
  if (horizontal) {
    horizontal_pass(src.data(), dst.data(), width, height, radius);
    return;
  }
  const uint64_t w = width;
  vertical_pass(src.data(), width, height, radius,
                [&](int64_t y, uint64_t c0, uint64_t c1, const uint8_t* bytes) {
                  std::memcpy(dst.data() + (static_cast<uint64_t>(y) * w + c0) * 4, bytes, (c1 - c0) * 4);
                });
}

namespace {

// Depth of the tilted capture at its corners and in between.
struct DepthField {
  float d[4];  // p0..p3

  float at(float u, float v) const {
    const float top = d[0] + (d[1] - d[0]) * u;
    const float bottom = d[3] + (d[2] - d[3]) * u;
    return top + (bottom - top) * v;
  }
};

DepthField corner_depths(PoseAngles pose) {
  const float sy = std::sin(pose.yaw);
  const float c = std::cos(pose.yaw) * std::sin(pose.pitch);
  return {{sy - c, -sy - c, -sy + c, sy + c}};
}

// u^0.85 over 0..1 at 1025 points, read with linear interpolation: within
// 1e-6 of the power from u = 0.04 on, where the depth of field starts.
const std::array<float, 1025>& lens_table() {
  static const std::array<float, 1025> table = [] {
    std::array<float, 1025> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = std::pow(static_cast<float>(i) / 1024.0f, 0.85f);
    return t;
  }();
  return table;
}

float lens_curve(float u) {
  const std::array<float, 1025>& table = lens_table();
  const float x = std::clamp(u, 0.0f, 1.0f) * 1024.0f;
  const auto i = std::min<size_t>(static_cast<size_t>(x), 1023);
  return table[i] + (x - static_cast<float>(i)) * (table[i + 1] - table[i]);
}

// The live preview's amounts of the columns c0 + k, k = 1..count (at most
// 8), between two solved columns at capture coordinates uv0 and uv1, `span`
// columns apart: each column's capture coordinates read from the straight
// line between them, its depth and its amount as `apply_dof`'s amount_at
// works them out, eight columns a register with the same operations in the
// same order (std::min(a, b) as b < a ? b : a, std::clamp as its two tests).
struct LensMix {
  DepthField depth;
  float focus, range, s2;
};

__attribute__((target("avx2"))) inline __m256 pick(__m256 mask, __m256 a, __m256 b) {
  return _mm256_blendv_ps(b, a, mask);  // mask ? a : b
}

__attribute__((target("avx2"))) void amounts_between_avx2(float* out, size_t count, float span, Point uv0,
                                                          Point uv1, const LensMix& m) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 k = _mm256_setr_ps(1, 2, 3, 4, 5, 6, 7, 8);
  const __m256 t = _mm256_div_ps(k, _mm256_set1_ps(span));
  const __m256 u = _mm256_add_ps(_mm256_set1_ps(uv0.x), _mm256_mul_ps(t, _mm256_set1_ps(uv1.x - uv0.x)));
  const __m256 v = _mm256_add_ps(_mm256_set1_ps(uv0.y), _mm256_mul_ps(t, _mm256_set1_ps(uv1.y - uv0.y)));
  const float* d = m.depth.d;
  const __m256 top = _mm256_add_ps(_mm256_set1_ps(d[0]), _mm256_mul_ps(_mm256_set1_ps(d[1] - d[0]), u));
  const __m256 bottom = _mm256_add_ps(_mm256_set1_ps(d[3]), _mm256_mul_ps(_mm256_set1_ps(d[2] - d[3]), u));
  const __m256 z = _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), v));
  const __m256 dist =
      _mm256_div_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(z, _mm256_set1_ps(m.focus))),
                    _mm256_set1_ps(m.range));
  const __m256 lens_in =
      _mm256_mul_ps(_mm256_set1_ps(m.s2), pick(_mm256_cmp_ps(one, dist, _CMP_LT_OQ), one, dist));
  const __m256 held = pick(_mm256_cmp_ps(lens_in, zero, _CMP_LT_OQ), zero,
                           pick(_mm256_cmp_ps(one, lens_in, _CMP_LT_OQ), one, lens_in));
  const __m256 x = _mm256_mul_ps(held, _mm256_set1_ps(1024.0f));
  const __m256i i = _mm256_min_epi32(_mm256_cvttps_epi32(x), _mm256_set1_epi32(1023));
  const float* table = lens_table().data();
  const __m256 t0 = _mm256_i32gather_ps(table, i, 4);
  const __m256 t1 = _mm256_i32gather_ps(table + 1, i, 4);
  const __m256 lens =
      _mm256_add_ps(t0, _mm256_mul_ps(_mm256_sub_ps(x, _mm256_cvtepi32_ps(i)), _mm256_sub_ps(t1, t0)));
  const __m256 amount = pick(_mm256_cmp_ps(lens_in, _mm256_set1_ps(0.04f), _CMP_LT_OQ), zero,
                             pick(_mm256_cmp_ps(lens, zero, _CMP_LT_OQ), zero,
                                  pick(_mm256_cmp_ps(one, lens, _CMP_LT_OQ), one, lens)));
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, amount);
  std::memcpy(out, lanes, count * sizeof(float));
}

// The plain kernels of the blur and the mix. Every path divides a window's
// sum as floor(sum / (2r + 1)) by a multiply and a shift of 20, exact for
// windows of up to 49 bytes (radii up to 24, which is all the depth of field
// uses), within 32 bits.
uint32_t divider_mul(int64_t r) {
  const auto d = static_cast<uint32_t>(2 * r + 1);
  return ((uint32_t{1} << 20) + d - 1) / d;
}

// The blurred pixels [first, end) of a row of `n` (`dst` is the whole row).
void blur_row_plain(const uint8_t* src, uint8_t* dst, int64_t n, int64_t first, int64_t end, int64_t r,
                    uint32_t mul) {
  uint32_t sum[4] = {0, 0, 0, 0};
  const auto at = [&](int64_t i) { return src + std::clamp<int64_t>(i, 0, n - 1) * 4; };
  for (int64_t k = first - r; k <= first + r; ++k) {
    for (int c = 0; c < 4; ++c) sum[c] += at(k)[c];
  }
  for (int64_t i = first; i < end; ++i) {
    for (int c = 0; c < 4; ++c) dst[i * 4 + c] = static_cast<uint8_t>((sum[c] * mul) >> 20);
    const uint8_t* in = at(i + r + 1);
    const uint8_t* leave = at(i - r);
    for (int c = 0; c < 4; ++c) sum[c] = sum[c] + in[c] - leave[c];
  }
}

void vertical_step_plain(uint32_t* sums, uint8_t* line, const uint8_t* enter, const uint8_t* leave,
                         size_t bytes, uint32_t mul) {
  for (size_t b = 0; b < bytes; ++b) {
    line[b] = static_cast<uint8_t>((sums[b] * mul) >> 20);
    sums[b] = sums[b] + enter[b] - leave[b];
  }
}

// d = to_byte(sharp + amount * (soft - sharp)) for the `n` bytes of a run.
void mix_run_plain(uint8_t* d, const uint8_t* soft, size_t n, float amount) {
  for (size_t b = 0; b < n; ++b) {
    const float sharp = d[b];
    d[b] = byte_of(sharp + amount * (static_cast<float>(soft[b]) - sharp));
  }
}

// The same mix pixel by pixel, each with its own amount (none at 0).
void mix_pixels_plain(uint8_t* d, const uint8_t* soft, const float* amount, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    if (amount[i] > 0.0f) mix_run_plain(d + i * 4, soft + i * 4, 4, amount[i]);
  }
}

// The vector kernels, one pixel's four channels a register: the same
// arithmetic in the same order, so the same bytes.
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

__attribute__((target("sse4.1"))) void blur_row_sse(const uint8_t* src, uint8_t* dst, int64_t n,
                                                    int64_t first, int64_t end, int64_t r, uint32_t mul32) {
  const __m128i mul = _mm_set1_epi32(static_cast<int32_t>(mul32));
  const auto at = [&](int64_t i) { return src + std::clamp<int64_t>(i, 0, n - 1) * 4; };
  __m128i sum = _mm_setzero_si128();
  for (int64_t k = first - r; k <= first + r; ++k) sum = _mm_add_epi32(sum, widen(at(k)));
  int64_t i = first;
  const int64_t inner_end =
      std::min(n - r - 1, end);  // both i - r and i + r + 1 inside for r <= i < n - r - 1
  for (; i < std::min(r, end); ++i) {
    narrow(sum, mul, dst + i * 4);
    sum = _mm_sub_epi32(_mm_add_epi32(sum, widen(at(i + r + 1))), widen(at(i - r)));
  }
  for (; i < inner_end; ++i) {
    narrow(sum, mul, dst + i * 4);
    sum = _mm_sub_epi32(_mm_add_epi32(sum, widen(src + (i + r + 1) * 4)), widen(src + (i - r) * 4));
  }
  for (; i < end; ++i) {
    narrow(sum, mul, dst + i * 4);
    sum = _mm_sub_epi32(_mm_add_epi32(sum, widen(at(i + r + 1))), widen(at(i - r)));
  }
}

__attribute__((target("sse4.1"))) void vertical_step_sse(uint32_t* sums, uint8_t* line, const uint8_t* enter,
                                                         const uint8_t* leave, size_t bytes, uint32_t mul32) {
  const __m128i mul = _mm_set1_epi32(static_cast<int32_t>(mul32));
  for (size_t b = 0; b < bytes; b += 4) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + b));
    narrow(s, mul, line + b);
    s = _mm_sub_epi32(_mm_add_epi32(s, widen(enter + b)), widen(leave + b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + b), s);
  }
}

// byte_of of four floats that lie in 0..255 or just outside: held at 0,
// rounded half up, saturated at 255 by the packs.
__attribute__((target("sse4.1"))) inline void mix_pixel_sse(uint8_t* d, const uint8_t* soft, __m128 amount) {
  const __m128 sharp = _mm_cvtepi32_ps(widen(d));
  const __m128 v = _mm_add_ps(sharp, _mm_mul_ps(amount, _mm_sub_ps(_mm_cvtepi32_ps(widen(soft)), sharp)));
  const __m128i q = _mm_cvttps_epi32(_mm_add_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(0.5f)));
  const int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(q, q), _mm_setzero_si128()));
  std::memcpy(d, &out, 4);
}

__attribute__((target("sse4.1"))) void mix_run_sse(uint8_t* d, const uint8_t* soft, size_t n, float amount) {
  const __m128 a = _mm_set1_ps(amount);
  for (size_t b = 0; b < n; b += 4) mix_pixel_sse(d + b, soft + b, a);
}

__attribute__((target("sse4.1"))) void mix_pixels_sse(uint8_t* d, const uint8_t* soft, const float* amount,
                                                      size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    if (amount[i] > 0.0f) mix_pixel_sse(d + i * 4, soft + i * 4, _mm_set1_ps(amount[i]));
  }
}

// blur_row of two rows at once, one in each half of the register.
void blur_rows_plain(const uint8_t* src0, uint8_t* dst0, const uint8_t* src1, uint8_t* dst1, int64_t n,
                     int64_t first, int64_t end, int64_t r, uint32_t mul) {
  blur_row_plain(src0, dst0, n, first, end, r, mul);
  blur_row_plain(src1, dst1, n, first, end, r, mul);
}

__attribute__((target("sse4.1"))) void blur_rows_sse(const uint8_t* src0, uint8_t* dst0, const uint8_t* src1,
                                                     uint8_t* dst1, int64_t n, int64_t first, int64_t end,
                                                     int64_t r, uint32_t mul) {
  blur_row_sse(src0, dst0, n, first, end, r, mul);
  blur_row_sse(src1, dst1, n, first, end, r, mul);
}

// The same two kernels eight bytes (two pixels) a register.
__attribute__((target("avx2"))) inline __m256i widen8(const uint8_t* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Eight 32-bit lanes saturated to bytes in order, as the four-lane packs do.
__attribute__((target("avx2"))) inline void store8(__m256i v, uint8_t* p) {
  const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
}

__attribute__((target("avx2"))) void vertical_step_avx2(uint32_t* sums, uint8_t* line, const uint8_t* enter,
                                                        const uint8_t* leave, size_t bytes, uint32_t mul32) {
  const __m256i mul = _mm256_set1_epi32(static_cast<int32_t>(mul32));
  size_t b = 0;
  for (; b + 8 <= bytes; b += 8) {
    __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + b));
    store8(_mm256_srli_epi32(_mm256_mullo_epi32(s, mul), 20), line + b);
    s = _mm256_sub_epi32(_mm256_add_epi32(s, widen8(enter + b)), widen8(leave + b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + b), s);
  }
  if (b < bytes) vertical_step_sse(sums + b, line + b, enter + b, leave + b, bytes - b, mul32);
}

__attribute__((target("avx2"))) void mix_run_avx2(uint8_t* d, const uint8_t* soft, size_t n, float amount) {
  const __m256 a = _mm256_set1_ps(amount);
  size_t b = 0;
  for (; b + 8 <= n; b += 8) {
    const __m256 sharp = _mm256_cvtepi32_ps(widen8(d + b));
    const __m256 v =
        _mm256_add_ps(sharp, _mm256_mul_ps(a, _mm256_sub_ps(_mm256_cvtepi32_ps(widen8(soft + b)), sharp)));
    store8(_mm256_cvttps_epi32(_mm256_add_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(0.5f))),
           d + b);
  }
  if (b < n) mix_run_sse(d + b, soft + b, n - b, amount);
}

// mix_pixels two pixels a register: each lane group of four takes its own
// pixel's amount, a pair with no amount is left as it is.
__attribute__((target("avx2"))) void mix_pixels_avx2(uint8_t* d, const uint8_t* soft, const float* amount,
                                                     size_t pixels) {
  const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  size_t i = 0;
  for (; i + 2 <= pixels; i += 2) {
    const __m128 pair = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(amount + i)));
    // A pixel without an amount keeps its bytes, as the plain loop skips it.
    const __m128 some = _mm_cmpgt_ps(pair, _mm_setzero_ps());
    if ((_mm_movemask_ps(some) & 3) == 0) continue;
    const __m128 held = _mm_and_ps(pair, some);
    const __m256 a = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(held), spread);
    uint8_t* px = d + i * 4;
    const __m256 sharp = _mm256_cvtepi32_ps(widen8(px));
    const __m256 v = _mm256_add_ps(
        sharp, _mm256_mul_ps(a, _mm256_sub_ps(_mm256_cvtepi32_ps(widen8(soft + i * 4)), sharp)));
    store8(_mm256_cvttps_epi32(_mm256_add_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(0.5f))),
           px);
  }
  if (i < pixels) mix_pixels_sse(d + i * 4, soft + i * 4, amount + i, pixels - i);
}

// The pixel at i of two rows, the first row's in the low half.
__attribute__((target("avx2"))) inline __m256i widen_two(const uint8_t* a, const uint8_t* b) {
  int32_t va;
  int32_t vb;
  std::memcpy(&va, a, 4);
  std::memcpy(&vb, b, 4);
  return _mm256_cvtepu8_epi32(_mm_unpacklo_epi32(_mm_cvtsi32_si128(va), _mm_cvtsi32_si128(vb)));
}

__attribute__((target("avx2"))) inline void narrow_two(__m256i sum, __m256i mul, uint8_t* a, uint8_t* b) {
  const __m256i q = _mm256_srli_epi32(_mm256_mullo_epi32(sum, mul), 20);
  const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
  const __m128i bytes = _mm_packus_epi16(words, words);
  const int32_t va = _mm_cvtsi128_si32(bytes);
  const int32_t vb = _mm_extract_epi32(bytes, 1);
  std::memcpy(a, &va, 4);
  std::memcpy(b, &vb, 4);
}

// One pixel of both rows out, and the window moved on by one.
__attribute__((target("avx2"))) inline void blur_two_step(__m256i& sum, __m256i mul, const uint8_t* src0,
                                                          const uint8_t* src1, uint8_t* out0, uint8_t* out1,
                                                          int64_t enter, int64_t leave) {
  narrow_two(sum, mul, out0, out1);
  sum = _mm256_sub_epi32(_mm256_add_epi32(sum, widen_two(src0 + enter, src1 + enter)),
                         widen_two(src0 + leave, src1 + leave));
}

__attribute__((target("avx2"))) void blur_rows_avx2(const uint8_t* src0, uint8_t* dst0, const uint8_t* src1,
                                                    uint8_t* dst1, int64_t n, int64_t first, int64_t end,
                                                    int64_t r, uint32_t mul32) {
  const __m256i mul = _mm256_set1_epi32(static_cast<int32_t>(mul32));
  const auto at = [&](int64_t i) { return std::clamp<int64_t>(i, 0, n - 1) * 4; };
  __m256i sum = _mm256_setzero_si256();
  for (int64_t k = first - r; k <= first + r; ++k)
    sum = _mm256_add_epi32(sum, widen_two(src0 + at(k), src1 + at(k)));
  int64_t i = first;
  const int64_t inner_end =
      std::min(n - r - 1, end);  // both i - r and i + r + 1 inside for r <= i < n - r - 1
  for (; i < std::min(r, end); ++i)
    blur_two_step(sum, mul, src0, src1, dst0 + i * 4, dst1 + i * 4, at(i + r + 1), at(i - r));
  for (; i < inner_end; ++i)
    blur_two_step(sum, mul, src0, src1, dst0 + i * 4, dst1 + i * 4, (i + r + 1) * 4, (i - r) * 4);
  for (; i < end; ++i)
    blur_two_step(sum, mul, src0, src1, dst0 + i * 4, dst1 + i * 4, at(i + r + 1), at(i - r));
}

struct BlurKernels {
  void (*blur_row)(const uint8_t*, uint8_t*, int64_t, int64_t, int64_t, int64_t, uint32_t);
  void (*blur_rows)(const uint8_t*, uint8_t*, const uint8_t*, uint8_t*, int64_t, int64_t, int64_t, int64_t,
                    uint32_t);
  void (*vertical_step)(uint32_t*, uint8_t*, const uint8_t*, const uint8_t*, size_t, uint32_t);
  void (*mix_run)(uint8_t*, const uint8_t*, size_t, float);
  void (*mix_pixels)(uint8_t*, const uint8_t*, const float*, size_t);
};

BlurKernels kernels_for(EffectKernels k) {
  if (k == EffectKernels::Best && __builtin_cpu_supports("avx2"))
    return {blur_row_sse, blur_rows_avx2, vertical_step_avx2, mix_run_avx2, mix_pixels_avx2};
  if (k == EffectKernels::Best && __builtin_cpu_supports("sse4.1"))
    return {blur_row_sse, blur_rows_sse, vertical_step_sse, mix_run_sse, mix_pixels_sse};
  return {blur_row_plain, blur_rows_plain, vertical_step_plain, mix_run_plain, mix_pixels_plain};
}

// Pixels between two solved columns of a row, where the depth is read from
// the interpolated capture coordinates in the live preview.
constexpr int64_t kPreviewStep = 8;

// Columns [first, end) of a row; empty when first >= end.
using Span = std::pair<uint32_t, uint32_t>;

bool empty(Span s) { return s.first >= s.second; }

Span hull(Span a, Span b) {
  if (empty(a)) return b;
  if (empty(b)) return a;
  return {std::min(a.first, b.first), std::max(a.second, b.second)};
}

// The blur along rows of `src` into `dst` (both w x h), of every column or,
// with `spans`, of each row's span of columns only.
void blur_along_rows(const BlurKernels& k, const uint8_t* src, uint8_t* dst, uint64_t w, uint32_t height,
                     int64_t r, uint32_t mul, const Span* spans) {
  const size_t row_bytes = w * 4;
  const auto n = static_cast<int64_t>(w);
  const Span all{0, static_cast<uint32_t>(w)};
  orvel_base::for_rows(0, height, w * height, [&](int64_t y0, int64_t y1) {
    const auto in = [&](int64_t y) { return src + static_cast<size_t>(y) * row_bytes; };
    const auto out = [&](int64_t y) { return dst + static_cast<size_t>(y) * row_bytes; };
    const auto one = [&](int64_t y, Span s) {
      if (!empty(s)) k.blur_row(in(y), out(y), n, s.first, s.second, r, mul);
    };
    int64_t y = y0;
    for (; y + 2 <= y1; y += 2) {
      const Span s0 = spans ? spans[y] : all;
      const Span s1 = spans ? spans[y + 1] : all;
      if (empty(s0) || empty(s1)) {
        one(y, s0);
        one(y + 1, s1);
        continue;
      }
      // Both rows over both spans: a column outside a row's own span comes
      // out as it already is.
      const Span both = hull(s0, s1);
      k.blur_rows(in(y), out(y), in(y + 1), out(y + 1), n, both.first, both.second, r, mul);
    }
    if (y < y1) one(y, spans ? spans[y] : all);
  });
}

// What the mix of one row works with, kept by each worker from row to row:
// an amount per column, and the columns solved on the capture.
struct RowScratch {
  std::vector<float> amounts;
  std::vector<float> xs;
  std::vector<Point> uv;
  std::unique_ptr<bool[]> in;
  explicit RowScratch(uint64_t w)
      : amounts(w), xs(w / kPreviewStep + 2), uv(xs.size()), in(new bool[xs.size()]) {}
};

// The blur along columns of `src` (w x h), row by row with one running sum
// per byte; sink(y, span, line, scratch) takes each row's span of blurred
// columns (`line` is indexed as a whole row; `scratch` is the worker's
// `RowScratch`, the sink's to use). With `spans`, only each row's span is blurred; the
// running sums of columns that join a row's span are started afresh.
template <class Sink>
void blur_along_columns(const BlurKernels& k, const uint8_t* src, uint64_t w, uint32_t height, int64_t r,
                        uint32_t mul, const Span* spans, Sink&& sink) {
  const size_t row_bytes = w * 4;
  const int64_t h = height;
  const Span all{0, static_cast<uint32_t>(w)};
  orvel_base::for_rows(0, height, w * height, [&](int64_t y0, int64_t y1) {
    std::vector<uint32_t> sums(row_bytes, 0);
    std::vector<uint8_t> line(row_bytes);
    RowScratch scratch(w);
    const auto row = [&](int64_t y) {
      return src + static_cast<size_t>(std::clamp<int64_t>(y, 0, h - 1)) * row_bytes;
    };
    // The window of row y over columns [c0, c1).
    const auto start = [&](int64_t y, uint32_t c0, uint32_t c1) {
      if (c0 >= c1) return;
      const size_t b0 = size_t{c0} * 4;
      const size_t b1 = size_t{c1} * 4;
      std::fill(sums.begin() + static_cast<std::ptrdiff_t>(b0),
                sums.begin() + static_cast<std::ptrdiff_t>(b1), 0u);
      for (int64_t i = -r; i <= r; ++i) {
        const uint8_t* p = row(y + i);
        for (size_t b = b0; b < b1; ++b) sums[b] += p[b];
      }
    };
    Span held{0, 0};  // the columns whose sums hold row y's window
    for (int64_t y = y0; y < y1; ++y) {
      const Span s = spans ? spans[y] : all;
      if (empty(s)) {
        held = {0, 0};
        sink(y, s, line.data(), scratch);
        continue;
      }
      if (empty(held) || held.second <= s.first || s.second <= held.first) {
        start(y, s.first, s.second);
      } else {
        start(y, s.first, std::min(held.first, s.second));
        start(y, std::max(held.second, s.first), s.second);
      }
      const size_t b = size_t{s.first} * 4;
      k.vertical_step(sums.data() + b, line.data() + b, row(y + r + 1) + b, row(y - r) + b,
                      size_t{s.second - s.first} * 4, mul);
      held = s;
      sink(y, s, line.data(), scratch);
    }
  });
}

// Brings the backdrop's kept blur up to date for this canvas and blur, and
// works out which columns of each row are blurred again: `h_spans` along
// rows, `v_spans` along columns (and mixed).
void prepare_backdrop(DofBackdrop& b, const BlurKernels& k, const Quad& quad, uint32_t width, uint32_t height,
                      int64_t rx, int64_t ry, uint32_t mul_x, uint32_t mul_y, std::vector<Span>& h_spans,
                      std::vector<Span>& v_spans) {
  DofBackdrop::Kept& kept = b.kept;
  const uint64_t w = width;
  const size_t bytes = w * height * 4;
  if (!kept.valid || kept.generation != b.generation || kept.width != width || kept.height != height ||
      kept.rx != rx || kept.ry != ry) {
    kept.valid = false;
    kept.blur_h.resize(bytes);
    kept.blur.resize(bytes);
    blur_along_rows(k, b.pixels, kept.blur_h.data(), w, height, rx, mul_x, nullptr);
    blur_along_columns(k, kept.blur_h.data(), w, height, ry, mul_y, nullptr,
                       [&](int64_t y, Span s, const uint8_t* line, RowScratch&) {
                         std::memcpy(kept.blur.data() + static_cast<size_t>(y) * w * 4 + size_t{s.first} * 4,
                                     line + size_t{s.first} * 4, size_t{s.second - s.first} * 4);
                       });
    kept.rows = kept.blur_h;
    kept.spans.assign(height, Span{0, 0});
    kept.mixed_valid = false;
    kept.generation = b.generation;
    kept.width = width;
    kept.height = height;
    kept.rx = static_cast<uint32_t>(rx);
    kept.ry = static_cast<uint32_t>(ry);
    kept.valid = true;
  }
  // A changed pixel reaches rx columns along its row, and those ry rows up
  // and down; the capture's own columns are mixed at their own amounts, so
  // they count as changed too.
  h_spans.resize(height);
  for (uint32_t y = 0; y < height; ++y) {
    const auto [in0, in1] = row_span(quad, static_cast<float>(y) + 0.5f, width);
    const auto a = static_cast<uint32_t>(std::clamp<int64_t>(in0, 0, width));
    const auto z = static_cast<uint32_t>(std::clamp<int64_t>(in1, a, width));
    Span c = b.changed[y];
    c = {std::min(c.first, width), std::min(c.second, width)};
    c = hull(c, Span{a, z});
    h_spans[y] = empty(c) ? Span{0, 0}
                          : Span{static_cast<uint32_t>(std::max<int64_t>(int64_t{c.first} - rx, 0)),
                                 static_cast<uint32_t>(std::min<int64_t>(int64_t{c.second} + rx, width))};
  }
  v_spans.resize(height);
  const int64_t h = height;
  for (int64_t y = 0; y < h; ++y) {
    Span v{0, 0};
    for (int64_t i = std::max<int64_t>(y - ry, 0); i <= std::min<int64_t>(y + ry, h - 1); ++i)
      v = hull(v, h_spans[static_cast<size_t>(i)]);
    v_spans[static_cast<size_t>(y)] = v;
  }
}

}  // namespace

void apply_dof(std::span<uint8_t> canvas, uint32_t width, uint32_t height, const Quad& quad, PoseAngles pose,
               const Shot3d& look) {
  std::vector<uint8_t> scratch;
  apply_dof(canvas, width, height, quad, pose, look, scratch);
}

void apply_dof(std::span<uint8_t> canvas, uint32_t width, uint32_t height, const Quad& quad, PoseAngles pose,
               const Shot3d& look, std::vector<uint8_t>& scratch, DofDetail detail, EffectKernels kernels,
               DofBackdrop* backdrop, float canvas_scale) {
  if (width < 8 || height < 8 || !(look.aperture < 7.4f) || !holds(canvas.size(), width, height)) return;
  const std::optional<DofRadii> radii = dof_radii(look);
  if (!radii) return;
  const BlurKernels k = kernels_for(kernels);
  const float s = dof_strength(look.aperture);
  const float s2 = s * s;
  const uint64_t w = width;
  const bool preview = detail == DofDetail::Preview;

  const DepthField depth = corner_depths(pose);
  const float focus = depth.at(hold(look.focus_x, 0, 1, 0.5f), hold(look.focus_y, 0, 1, 0.5f));
  const float hi = std::max({depth.d[0], depth.d[1], depth.d[2], depth.d[3], 0.0f});
  const float lo = std::min({depth.d[0], depth.d[1], depth.d[2], depth.d[3], 0.0f});
  const float range = std::max(hi - lo, 0.08f);
  const float outside = std::max({focus, depth.d[0], depth.d[1], depth.d[2], depth.d[3]}) + 0.8f * range;

  const auto fw = static_cast<float>(width);
  const auto fh = static_cast<float>(height);
  Quad unit;
  for (size_t q = 0; q < 4; ++q) unit[q] = {quad[q].x / fw, quad[q].y / fh};
  const QuadInverse inverse(unit);

  const auto amount_at = [&](float z) {
    const float u = s2 * std::min(std::abs(z - focus) / range, 1.0f);
    if (u < 0.04f) return 0.0f;
    return std::clamp(preview ? lens_curve(u) : std::pow(u, 0.85f), 0.0f, 1.0f);
  };
  const float outside_amount = amount_at(outside);
  const LensMix lens_mix{depth, focus, range, s2};
  const bool vector_lens = preview && kernels == EffectKernels::Best && __builtin_cpu_supports("avx2");

  // The horizontal blur goes to the scratch copy; the vertical blur is
  // mixed into the canvas row by row as each band of rows (with its own
  // running sums) brings them out, so the fully blurred image is never
  // stored. Every pixel reads only its own sharp value.
  const size_t row_bytes = w * 4;
  // A canvas smaller than the output it stands for blurs over as many of
  // its own pixels as the output's blur covers there.
  const float shrink =
      std::isfinite(canvas_scale) && canvas_scale > 0.0f ? std::min(canvas_scale, 1.0f) : 1.0f;
  const auto scaled = [shrink](uint32_t r) {
    return std::max<int64_t>(std::lround(static_cast<float>(r) * shrink), 1);
  };
  const int64_t rx = scaled(radii->rx);
  const int64_t ry = scaled(radii->ry);
  const uint32_t mul_x = divider_mul(rx);
  const uint32_t mul_y = divider_mul(ry);

  // Over a kept backdrop only the columns the changed ones reach are blurred
  // again; the rest of the horizontal blur is the backdrop's, and the rest of
  // the canvas its kept mix.
  const bool kept = backdrop != nullptr && backdrop->pixels != nullptr && backdrop->changed.size() == height;
  std::vector<Span> h_spans;
  std::vector<Span> v_spans;
  uint8_t* blur_h = nullptr;
  const uint8_t* mixed = nullptr;
  if (kept) {
    prepare_backdrop(*backdrop, k, quad, width, height, rx, ry, mul_x, mul_y, h_spans, v_spans);
    DofBackdrop::Kept& b = backdrop->kept;
    blur_h = b.rows.data();
    // The rows' spans of the last frame go back to the backdrop's blur.
    orvel_base::for_rows(0, height, w * height, [&](int64_t y0, int64_t y1) {
      for (auto y = static_cast<size_t>(y0); y < static_cast<size_t>(y1); ++y) {
        const Span old = b.spans[y];
        const Span now = h_spans[y];
        const auto restore = [&](uint32_t c0, uint32_t c1) {
          if (c0 < c1)
            std::memcpy(blur_h + y * row_bytes + size_t{c0} * 4,
                        b.blur_h.data() + y * row_bytes + size_t{c0} * 4, size_t{c1 - c0} * 4);
        };
        if (empty(now)) {
          restore(old.first, old.second);
        } else {
          restore(old.first, std::min(old.second, now.first));
          restore(std::max(old.first, now.second), old.second);
        }
        b.spans[y] = now;
      }
    });
    if (outside_amount > 0.0f) {
      if (!b.mixed_valid || b.mixed_amount != outside_amount) {
        b.mixed.resize(row_bytes * height);
        orvel_base::for_rows(0, height, w * height, [&](int64_t y0, int64_t y1) {
          const size_t at = static_cast<size_t>(y0) * row_bytes;
          const size_t n = static_cast<size_t>(y1 - y0) * row_bytes;
          std::memcpy(b.mixed.data() + at, backdrop->pixels + at, n);
          k.mix_run(b.mixed.data() + at, b.blur.data() + at, n, outside_amount);
        });
        b.mixed_amount = outside_amount;
        b.mixed_valid = true;
      }
      mixed = b.mixed.data();
    }
  } else {
    scratch.resize(row_bytes * height);
    blur_h = scratch.data();
  }
  blur_along_rows(k, canvas.data(), blur_h, w, height, rx, mul_x, kept ? h_spans.data() : nullptr);

  blur_along_columns(
      k, blur_h, w, height, ry, mul_y, kept ? v_spans.data() : nullptr,
      [&](int64_t y, Span v, const uint8_t* line, RowScratch& row_scratch) {
        std::vector<float>& amounts = row_scratch.amounts;
        uint8_t* out = canvas.data() + static_cast<size_t>(y) * row_bytes;
        if (mixed != nullptr) {
          // Beyond the span the canvas is the backdrop, off the capture.
          const uint8_t* m = mixed + static_cast<size_t>(y) * row_bytes;
          if (empty(v)) {
            std::memcpy(out, m, row_bytes);
            return;
          }
          std::memcpy(out, m, size_t{v.first} * 4);
          std::memcpy(out + size_t{v.second} * 4, m + size_t{v.second} * 4, (w - v.second) * 4);
        }
        if (empty(v)) return;
        const float py = (static_cast<float>(y) + 0.5f) / fh;
        const auto [in0, in1] = row_span(quad, static_cast<float>(y) + 0.5f, width);
        // Outside the quad's span the amount is the same for the whole run.
        const auto a = static_cast<size_t>(std::clamp<int64_t>(in0, 0, static_cast<int64_t>(w)));
        const auto z =
            static_cast<size_t>(std::clamp<int64_t>(in1, static_cast<int64_t>(a), static_cast<int64_t>(w)));
        if (outside_amount > 0.0f) {
          if (a == z) {
            k.mix_run(out + size_t{v.first} * 4, line + size_t{v.first} * 4, size_t{v.second - v.first} * 4,
                      outside_amount);
          } else {
            k.mix_run(out + size_t{v.first} * 4, line + size_t{v.first} * 4, (a - v.first) * 4,
                      outside_amount);
            k.mix_run(out + z * 4, line + z * 4, (v.second - z) * 4, outside_amount);
          }
        }
        if (a == z) return;
        const auto solved_amount = [&](size_t i) {
          Point uv;
          if (!inverse.solve((static_cast<float>(i) + 0.5f) / fw, py, uv))
            return std::pair{false, outside_amount};
          return std::pair{true, amount_at(depth.at(uv.x, uv.y))};
        };
        if (!preview) {
          for (size_t i = a; i < z; ++i) {
            // A pixel whose blur equals it keeps it whatever its amount.
            amounts[i] = std::memcmp(out + i * 4, line + i * 4, 4) == 0 ? 0.0f : solved_amount(i).second;
          }
        } else {
          // The capture coordinates between two solved columns that both lie
          // on the capture are read from the straight line between them: the
          // quad is convex, so every pixel between lies on it too, and its
          // coordinates bend by far less than a pixel over the step.
          // A solved column: on the capture or not, where, its signed
          // distance from the focal plane, its lens input and its amount, each
          // worked out once (as amount_at does).
          struct Solved {
            bool in = false;
            Point uv;
            float d = 0.0f;
            float u = 0.0f;
            float amount = 0.0f;
          };
          // The solved columns of the row (a, every step on, and the last)
          // are solved together first.
          size_t solved = 0;
          for (size_t c = a;; c = std::min(c + static_cast<size_t>(kPreviewStep), z - 1)) {
            row_scratch.xs[solved++] = (static_cast<float>(c) + 0.5f) / fw;
            if (c + 1 >= z) break;
          }
          inverse.solve_row(row_scratch.xs.data(), py, solved, row_scratch.uv.data(), row_scratch.in.get(),
                            kernels == EffectKernels::Best);
          size_t next = 0;
          const auto solve_column = [&](size_t) {
            Solved c;
            c.amount = outside_amount;
            const size_t n = next++;
            if (!row_scratch.in[n]) return c;
            c.uv = row_scratch.uv[n];
            c.in = true;
            c.d = depth.at(c.uv.x, c.uv.y) - focus;
            c.u = s2 * std::min(std::abs(c.d) / range, 1.0f);
            c.amount = c.u < 0.04f ? 0.0f : std::clamp(lens_curve(c.u), 0.0f, 1.0f);
            return c;
          };
          // Both ends on the same side of the focal plane, past the lens's
          // threshold, and both short of or both at its full amount.
          const auto smooth_between = [&](const Solved& p, const Solved& q) {
            const bool full0 = std::abs(p.d) >= range;
            const bool full1 = std::abs(q.d) >= range;
            return (p.d > 0.0f) == (q.d > 0.0f) && p.u >= 0.05f && q.u >= 0.05f && full0 == full1;
          };
          // Both ends short of the lens's threshold, with a margin for
          // rounding: the depth is linear along the line, so its distance from
          // the focus peaks at an end and every pixel between stays sharp.
          const auto sharp_between = [&](const Solved& p, const Solved& q) {
            return p.u < 0.039f && q.u < 0.039f;
          };
          Solved s0 = solve_column(a);
          amounts[a] = s0.amount;
          for (size_t c0 = a; c0 + 1 < z;) {
            const size_t c1 = std::min(c0 + static_cast<size_t>(kPreviewStep), z - 1);
            const Solved s1 = solve_column(c1);
            amounts[c1] = s1.amount;
            if (s0.in && s1.in && smooth_between(s0, s1)) {
              // Away from the focus and the lens's bends the amount is a
              // smooth function of the column: read from the straight line
              // between the solved columns.
              const float first = amounts[c0];
              const float step = (s1.amount - first) / static_cast<float>(c1 - c0);
              if (c1 - c0 == kPreviewStep) {
                // A whole step four columns a register, each as the loop
                // below works it out; the solved column keeps its own.
                const __m128 f = _mm_set1_ps(first);
                const __m128 d = _mm_set1_ps(step);
                _mm_storeu_ps(amounts.data() + c0 + 1, _mm_add_ps(f, _mm_mul_ps(d, _mm_setr_ps(1, 2, 3, 4))));
                _mm_storeu_ps(amounts.data() + c0 + 5, _mm_add_ps(f, _mm_mul_ps(d, _mm_setr_ps(5, 6, 7, 8))));
                amounts[c1] = s1.amount;
              } else {
                for (size_t i = c0 + 1; i < c1; ++i) amounts[i] = first + step * static_cast<float>(i - c0);
              }
            } else if (s0.in && s1.in && sharp_between(s0, s1)) {
              std::fill(amounts.begin() + static_cast<std::ptrdiff_t>(c0 + 1),
                        amounts.begin() + static_cast<std::ptrdiff_t>(c1), 0.0f);
            } else if (s0.in && s1.in && vector_lens) {
              amounts_between_avx2(amounts.data() + c0 + 1, c1 - c0 - 1, static_cast<float>(c1 - c0), s0.uv,
                                   s1.uv, lens_mix);
            } else if (s0.in && s1.in) {
              const Point uv0 = s0.uv;
              const Point uv1 = s1.uv;
              const float span = static_cast<float>(c1 - c0);
              for (size_t i = c0 + 1; i < c1; ++i) {
                const float t = static_cast<float>(i - c0) / span;
                amounts[i] = amount_at(depth.at(uv0.x + t * (uv1.x - uv0.x), uv0.y + t * (uv1.y - uv0.y)));
              }
            } else {
              for (size_t i = c0 + 1; i < c1; ++i) amounts[i] = solved_amount(i).second;
            }
            c0 = c1;
            s0 = s1;
          }
        }
        k.mix_pixels(out + a * 4, line + a * 4, amounts.data() + a, z - a);
      });
}

}  // namespace orvel_app::shot_3d
