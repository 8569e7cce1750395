#include "app/raster/blur_layers.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/raster/bitmap_ops.hpp"
#include "app/raster/shape_layers.hpp"
#include "app/util/num.hpp"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace orvel_app::shot_annotate::fast {

#if defined(__SSE2__)

namespace {

// Why the float division is exact: a window of d <= 129 pixels sums to
// n <= 255 x 129 < 2^24, so n is exact in a float, and n x fl(1/d) is within
// 255 x 2^-23 (3.1e-5) of n / d. The true quotient is an integer q or lies
// at least 1/d (7.7e-3) above q and below q + 1, so adding 1e-3 before
// truncating gives q in every case.
constexpr uint32_t kMaxFastRadius = 64;
constexpr float kBias = 1e-3f;

// One reciprocal per position of a line of n pixels: the window of position
// i is [max(0, i - r), min(n, i + r + 1)).
std::vector<float> reciprocals(int64_t n, int64_t r) {
  std::vector<float> out(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    const int64_t lo = std::max<int64_t>(0, i - r), hi = std::min<int64_t>(n, i + r + 1);
    out[static_cast<size_t>(i)] = 1.0f / static_cast<float>(hi - lo);
  }
  return out;
}

inline __m128i widen(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  const __m128i zero = _mm_setzero_si128();
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), zero), zero);
}

// sum / d for four lanes, packed to bytes, with the alpha byte of `keep`.
inline void store_quotient(uint8_t* out, __m128i sum, float inv, const uint8_t* keep) {
  const __m128 q = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(sum), _mm_set1_ps(inv)), _mm_set1_ps(kBias));
  const __m128i b = _mm_cvttps_epi32(q);
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(b, b), _mm_setzero_si128());
  uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(packed));
  uint32_t a;
  std::memcpy(&a, keep, 4);
  v = (v & 0x00FFFFFFu) | (a & 0xFF000000u);
  std::memcpy(out, &v, 4);
}

struct Rect {
  uint8_t* base;  // first pixel of the rectangle
  size_t stride;  // bytes per target row
  int64_t cols;
  int64_t rows;
  int64_t radius;
};

// The same passes eight lanes at a time where the processor has AVX2: the
// horizontal one runs two rows side by side (one in each half of a
// register), the vertical one two columns. The window sums are the same
// integers and each quotient the same float operations, so the bytes are too.
bool wide_lanes() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Two pixels' four bytes, widened to eight 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i widen_two(const uint8_t* p, const uint8_t* q) {
  uint32_t a, c;
  std::memcpy(&a, p, 4);
  std::memcpy(&c, q, 4);
  return _mm256_cvtepu8_epi32(
      _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(a)), _mm_cvtsi32_si128(static_cast<int>(c))));
}

// store_quotient for two pixels (the halves of `sum`), to `out0` and `out1`
// with the alpha bytes of `keep0` and `keep1`.
__attribute__((target("avx2"))) inline void store_two(uint8_t* out0, uint8_t* out1, __m256i sum, float inv,
                                                      const uint8_t* keep0, const uint8_t* keep1) {
  const __m256 q =
      _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(sum), _mm256_set1_ps(inv)), _mm256_set1_ps(kBias));
  const __m256i b = _mm256_cvttps_epi32(q);
  const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1));
  const auto both = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(words, _mm_setzero_si128())));
  uint32_t v0 = static_cast<uint32_t>(both), v1 = static_cast<uint32_t>(both >> 32), a0, a1;
  std::memcpy(&a0, keep0, 4);
  std::memcpy(&a1, keep1, 4);
  v0 = (v0 & 0x00FFFFFFu) | (a0 & 0xFF000000u);
  v1 = (v1 & 0x00FFFFFFu) | (a1 & 0xFF000000u);
  std::memcpy(out0, &v0, 4);
  std::memcpy(out1, &v1, 4);
}

// The horizontal pass over rows `row0` and `row1` at once, from their
// copies `line0` and `line1`. Position i's window is [i - r, i + r] within
// the row: a pixel enters at i + r and leaves after i - r.
__attribute__((target("avx2"))) void horizontal_two_rows(uint8_t* row0, uint8_t* row1, const uint8_t* line0,
                                                         const uint8_t* line1, int64_t cols, int64_t r,
                                                         const float* inv) {
  __m256i sum = _mm256_setzero_si256();
  for (int64_t k = 0; k < std::min(cols, r); ++k)
    sum = _mm256_add_epi32(sum, widen_two(line0 + k * 4, line1 + k * 4));
  for (int64_t i = 0; i < cols; ++i) {
    if (i + r < cols) sum = _mm256_add_epi32(sum, widen_two(line0 + (i + r) * 4, line1 + (i + r) * 4));
    if (i - r - 1 >= 0)
      sum = _mm256_sub_epi32(sum, widen_two(line0 + (i - r - 1) * 4, line1 + (i - r - 1) * 4));
    store_two(row0 + i * 4, row1 + i * 4, sum, inv[i], line0 + i * 4, line1 + i * 4);
  }
}

// Adds a row of `w` pixels to the window sums (four per pixel).
__attribute__((target("avx2"))) void add_row_wide(int32_t* sums, const uint8_t* p, int64_t w) {
  int64_t k = 0;
  for (; k + 2 <= w; k += 2) {
    auto* at = reinterpret_cast<__m256i*>(sums + k * 4);
    const __m256i px = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k * 4)));
    _mm256_storeu_si256(at, _mm256_add_epi32(_mm256_loadu_si256(at), px));
  }
  if (k < w) {
    auto* at = reinterpret_cast<__m128i*>(sums + k * 4);
    _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), widen(p + k * 4)));
  }
}

// One band of the vertical pass: `w` columns of `rows` rows of `out` (rows
// `stride` bytes apart), blurred in place. The window sums of a row are
// updated and divided in one sweep. Outputs overwrite rows that later
// windows still subtract, so each row's original pixels are copied into
// `ring` (2r + 2 rows of w pixels: every row a window holds, and the one
// leaving it) as it enters the window: a copy that stays in the first-level
// cache, where a copy of the whole band did not.
__attribute__((target("avx2"))) void vertical_band_wide(uint8_t* out, size_t stride, uint8_t* ring, int64_t w,
                                                        int64_t rows, int64_t r, const float* inv,
                                                        int32_t* sums) {
  const int64_t pairs = w / 2;
  const int64_t slots = 2 * r + 2;
  const auto slot = [&](int64_t y) { return ring + (y % slots) * w * 4; };
  const auto take = [&](int64_t y) {
    std::memcpy(slot(y), out + static_cast<size_t>(y) * stride, static_cast<size_t>(w) * 4);
  };
  std::fill(sums, sums + w * 4, 0);
  for (int64_t k = 0; k < std::min(rows, r); ++k) {
    take(k);
    add_row_wide(sums, slot(k), w);
  }
  const __m256i zero = _mm256_setzero_si256();
  for (int64_t i = 0; i < rows; ++i) {
    const bool enters = i + r < rows, leaves = i - r - 1 >= 0;
    if (enters) take(i + r);
    const uint8_t* in = slot(enters ? i + r : 0);
    const uint8_t* gone = slot(leaves ? i - r - 1 : 0);
    const uint8_t* keep = slot(i);
    uint8_t* dst = out + static_cast<size_t>(i) * stride;
    const float d = inv[i];
    const __m256 scale = _mm256_set1_ps(d), bias = _mm256_set1_ps(kBias);
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    int64_t k = 0;
    // Four pixels a step: the same sums and quotients as store_two's, packed
    // and given their alpha bytes in registers, one 16-byte store.
    for (; k + 2 <= pairs; k += 2) {
      auto* at0 = reinterpret_cast<__m256i*>(sums + k * 8);
      auto* at1 = reinterpret_cast<__m256i*>(sums + k * 8 + 8);
      __m256i s0 = _mm256_loadu_si256(at0), s1 = _mm256_loadu_si256(at1);
      if (enters) {
        s0 = _mm256_add_epi32(
            s0, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + k * 8))));
        s1 = _mm256_add_epi32(
            s1, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + k * 8 + 8))));
      }
      if (leaves) {
        s0 = _mm256_sub_epi32(
            s0, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(gone + k * 8))));
        s1 = _mm256_sub_epi32(
            s1, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(gone + k * 8 + 8))));
      }
      _mm256_storeu_si256(at0, s0);
      _mm256_storeu_si256(at1, s1);
      const __m256i q0 =
          _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(s0), scale), bias));
      const __m256i q1 =
          _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(s1), scale), bias));
      const __m128i w0 = _mm_packs_epi32(_mm256_castsi256_si128(q0), _mm256_extracti128_si256(q0, 1));
      const __m128i w1 = _mm_packs_epi32(_mm256_castsi256_si128(q1), _mm256_extracti128_si256(q1, 1));
      const __m128i bytes = _mm_packus_epi16(w0, w1);
      const __m128i alpha =
          _mm_andnot_si128(colour, _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep + k * 8)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k * 8),
                       _mm_or_si128(_mm_and_si128(bytes, colour), alpha));
    }
    for (; k < pairs; ++k) {
      auto* at = reinterpret_cast<__m256i*>(sums + k * 8);
      const __m256i add =
          enters ? _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + k * 8))) : zero;
      const __m256i sub =
          leaves ? _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(gone + k * 8)))
                 : zero;
      const __m256i sum = _mm256_sub_epi32(_mm256_add_epi32(_mm256_loadu_si256(at), add), sub);
      _mm256_storeu_si256(at, sum);
      store_two(dst + k * 8, dst + k * 8 + 4, sum, d, keep + k * 8, keep + k * 8 + 4);
    }
    if (w % 2 != 0) {
      const int64_t k = w - 1;
      auto* at = reinterpret_cast<__m128i*>(sums + k * 4);
      __m128i sum = _mm_loadu_si128(at);
      if (enters) sum = _mm_add_epi32(sum, widen(in + k * 4));
      if (leaves) sum = _mm_sub_epi32(sum, widen(gone + k * 4));
      _mm_storeu_si128(at, sum);
      store_quotient(dst + k * 4, sum, d, keep + k * 4);
    }
  }
}

void horizontal(const Rect& b, const std::vector<float>& inv) {
  for_row_ranges(b.rows, static_cast<uint64_t>(b.cols * b.rows), [&](int64_t first, int64_t end) {
    std::vector<uint8_t> line(static_cast<size_t>(b.cols) * 4);
    int64_t y = first;
    if (wide_lanes()) {
      std::vector<uint8_t> line1(line.size());
      for (; y + 1 < end; y += 2) {
        uint8_t* row0 = b.base + static_cast<size_t>(y) * b.stride;
        uint8_t* row1 = row0 + b.stride;
        std::memcpy(line.data(), row0, line.size());
        std::memcpy(line1.data(), row1, line1.size());
        horizontal_two_rows(row0, row1, line.data(), line1.data(), b.cols, b.radius, inv.data());
      }
    }
    for (; y < end; ++y) {
      uint8_t* row = b.base + static_cast<size_t>(y) * b.stride;
      std::memcpy(line.data(), row, line.size());
      __m128i sum = _mm_setzero_si128();
      int64_t lo = 0, hi = 0;
      for (int64_t i = 0; i < b.cols; ++i) {
        for (const int64_t want = std::min(b.cols, i + b.radius + 1); hi < want; ++hi)
          sum = _mm_add_epi32(sum, widen(&line[static_cast<size_t>(hi) * 4]));
        for (const int64_t want = std::max<int64_t>(0, i - b.radius); lo < want; ++lo)
          sum = _mm_sub_epi32(sum, widen(&line[static_cast<size_t>(lo) * 4]));
        store_quotient(row + i * 4, sum, inv[static_cast<size_t>(i)], &line[static_cast<size_t>(i) * 4]);
      }
    }
  });
}

// Columns summed together by one task of the vertical pass.
constexpr int64_t kBand = 64;

void vertical(const Rect& b, const std::vector<float>& inv) {
  const int64_t bands = (b.cols + kBand - 1) / kBand;
  orvel_base::for_column_bands(
      0, bands, static_cast<uint64_t>(b.cols * b.rows), [&](int64_t first, int64_t end) {
        // Four 32-bit window sums per column, loaded and stored unaligned.
        std::vector<int32_t> sums(static_cast<size_t>(kBand) * 4);
        std::vector<uint8_t> strip;
        for (int64_t band = first; band < end; ++band) {
          const int64_t x = band * kBand, w = std::min(kBand, b.cols - x);
          if (wide_lanes()) {
            strip.resize(static_cast<size_t>((2 * b.radius + 2) * w) * 4);
            vertical_band_wide(b.base + x * 4, b.stride, strip.data(), w, b.rows, b.radius, inv.data(),
                               sums.data());
            continue;
          }
          // The band's original pixels, since outputs overwrite rows that later
          // windows still subtract.
          strip.resize(static_cast<size_t>(w * b.rows) * 4);
          for (int64_t y = 0; y < b.rows; ++y) {
            std::memcpy(&strip[static_cast<size_t>(y * w) * 4],
                        b.base + static_cast<size_t>(y) * b.stride + x * 4, static_cast<size_t>(w) * 4);
          }
          std::fill(sums.begin(), sums.end(), 0);
          auto sum_at = [&](int64_t k) {
            return reinterpret_cast<__m128i*>(&sums[static_cast<size_t>(k) * 4]);
          };
          int64_t lo = 0, hi = 0;
          for (int64_t i = 0; i < b.rows; ++i) {
            for (const int64_t want = std::min(b.rows, i + b.radius + 1); hi < want; ++hi) {
              const uint8_t* p = &strip[static_cast<size_t>(hi * w) * 4];
              for (int64_t k = 0; k < w; ++k) {
                _mm_storeu_si128(sum_at(k), _mm_add_epi32(_mm_loadu_si128(sum_at(k)), widen(p + k * 4)));
              }
            }
            for (const int64_t want = std::max<int64_t>(0, i - b.radius); lo < want; ++lo) {
              const uint8_t* p = &strip[static_cast<size_t>(lo * w) * 4];
              for (int64_t k = 0; k < w; ++k) {
                _mm_storeu_si128(sum_at(k), _mm_sub_epi32(_mm_loadu_si128(sum_at(k)), widen(p + k * 4)));
              }
            }
            uint8_t* out = b.base + static_cast<size_t>(i) * b.stride + x * 4;
            const uint8_t* keep = &strip[static_cast<size_t>(i * w) * 4];
            const float d = inv[static_cast<size_t>(i)];
            for (int64_t k = 0; k < w; ++k)
              store_quotient(out + k * 4, _mm_loadu_si128(sum_at(k)), d, keep + k * 4);
          }
        }
      });
}

}  // namespace

void box_blur_rect(Target t, uint32_t radius, OverlayRect rect) {
  if (radius == 0) return;
  if (radius > kMaxFastRadius) {
    shot_annotate::box_blur_rect(t, radius, rect);
    return;
  }
  // The rectangle exactly as box_blur_rect takes it.
  const int64_t x0 = std::max<int64_t>(0, num::trunc_cast<int64_t>(rect.x, t.width));
  const int64_t x1 = std::min<int64_t>(t.width, num::ceil_cast<int64_t>(rect.x + rect.width, 0));
  const int64_t y0 = std::max<int64_t>(t.top, num::trunc_cast<int64_t>(rect.y, t.rows()));
  const int64_t y1 = std::min<int64_t>(t.rows(), num::ceil_cast<int64_t>(rect.y + rect.height, 0));
  if (x0 >= x1 || y0 >= y1) return;
  const Rect b{t.at(x0, y0), size_t{t.width} * 4, x1 - x0, y1 - y0, radius};
  // A line of one pixel is its own window: that direction changes nothing.
  const bool across = b.cols > 1, down = b.rows > 1;
  const std::vector<float> across_inv = across ? reciprocals(b.cols, radius) : std::vector<float>{};
  const std::vector<float> down_inv = down ? reciprocals(b.rows, radius) : std::vector<float>{};
  for (int round = 0; round < 2; ++round) {
    if (across) horizontal(b, across_inv);
    if (down) vertical(b, down_inv);
  }
}

#else

void box_blur_rect(Target t, uint32_t radius, OverlayRect rect) {
  shot_annotate::box_blur_rect(t, radius, rect);
}

#endif

}  // namespace orvel_app::shot_annotate::fast
