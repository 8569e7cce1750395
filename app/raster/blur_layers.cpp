#include "app/raster/blur_layers.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/raster/bitmap_ops.hpp"
#include "app/raster/shape_layers.hpp"
#include "app/util/num.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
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

void horizontal(const Rect& b, const std::vector<float>& inv) {
  for_row_ranges(b.rows, static_cast<uint64_t>(b.cols * b.rows), [&](int64_t first, int64_t end) {
    std::vector<uint8_t> line(static_cast<size_t>(b.cols) * 4);
    for (int64_t y = first; y < end; ++y) {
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
  for_row_ranges(bands, static_cast<uint64_t>(b.cols * b.rows), [&](int64_t first, int64_t end) {
    // Four 32-bit window sums per column, loaded and stored unaligned.
    std::vector<int32_t> sums(static_cast<size_t>(kBand) * 4);
    std::vector<uint8_t> strip;
    for (int64_t band = first; band < end; ++band) {
      const int64_t x = band * kBand, w = std::min(kBand, b.cols - x);
      // The band's original pixels, since outputs overwrite rows that later
      // windows still subtract.
      strip.resize(static_cast<size_t>(w * b.rows) * 4);
      for (int64_t y = 0; y < b.rows; ++y) {
        std::memcpy(&strip[static_cast<size_t>(y * w) * 4], b.base + static_cast<size_t>(y) * b.stride + x * 4,
                    static_cast<size_t>(w) * 4);
      }
      std::fill(sums.begin(), sums.end(), 0);
      auto sum_at = [&](int64_t k) { return reinterpret_cast<__m128i*>(&sums[static_cast<size_t>(k) * 4]); };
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
        for (int64_t k = 0; k < w; ++k) store_quotient(out + k * 4, _mm_loadu_si128(sum_at(k)), d, keep + k * 4);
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
  const int64_t y0 = std::max<int64_t>(0, num::trunc_cast<int64_t>(rect.y, t.rows()));
  const int64_t y1 = std::min<int64_t>(t.rows(), num::ceil_cast<int64_t>(rect.y + rect.height, 0));
  if (x0 >= x1 || y0 >= y1) return;
  const Rect b{t.bytes.data() + (static_cast<size_t>(y0) * t.width + static_cast<size_t>(x0)) * 4,
               size_t{t.width} * 4, x1 - x0, y1 - y0, radius};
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

void box_blur_rect(Target t, uint32_t radius, OverlayRect rect) { shot_annotate::box_blur_rect(t, radius, rect); }

#endif

}  // namespace orvel_app::shot_annotate::fast
