#include "render/main_pass_simd.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvel_render::simd {

Isa best_isa() {
  static const Isa isa = [] {
    if (__builtin_cpu_supports("avx2")) return Isa::Avx2;
    if (__builtin_cpu_supports("sse4.1")) return Isa::Sse41;
    return Isa::None;
  }();
  return isa;
}

#pragma GCC push_options
#pragma GCC target("sse4.1")
namespace sse41 {
typedef float VF __attribute__((vector_size(16)));
typedef int32_t VI __attribute__((vector_size(16)));
typedef uint32_t VU __attribute__((vector_size(16)));
constexpr int kLanes = 4;
inline VF vsqrt(VF v) { return reinterpret_cast<VF>(_mm_sqrt_ps(reinterpret_cast<__m128>(v))); }
inline VF vfloor(VF v) { return reinterpret_cast<VF>(_mm_floor_ps(reinterpret_cast<__m128>(v))); }
inline bool any_lane(VI m) { return _mm_movemask_ps(reinterpret_cast<__m128>(m)) != 0; }
inline VI gather32(const uint8_t* base, VI offsets) {
  VI out;
  for (int k = 0; k < kLanes; ++k) __builtin_memcpy(&out[k], base + offsets[k], 4);
  return out;
}
inline void gather_pair(const uint8_t* base, VI offsets, VI& lo, VI& hi) {
  for (int k = 0; k < kLanes; ++k) {
    __builtin_memcpy(&lo[k], base + offsets[k], 4);
    __builtin_memcpy(&hi[k], base + offsets[k] + 4, 4);
  }
}
// Four lanes gather cheaply enough: no window loads.
inline bool window_pairs(const uint8_t*, int32_t, int32_t, VI, VI, VI, VI&, VI&, VI&, VI&) { return false; }
// Channels as 16-bit words scaled by 128; each lane's fraction (0..32767)
// in the four words of its pixel; a + (b - a) * f / 32768, rounded.
inline __m128i lerp_words(__m128i a, __m128i b, __m128i f) {
  return _mm_add_epi16(a, _mm_mulhrs_epi16(_mm_sub_epi16(b, a), f));
}
inline __m128i taps_words(VI p, bool high) {
  const __m128i v = reinterpret_cast<__m128i>(p);
  return _mm_slli_epi16(
      high ? _mm_unpackhi_epi8(v, _mm_setzero_si128()) : _mm_unpacklo_epi8(v, _mm_setzero_si128()), 7);
}
// The two pixels of the low (or high) half of each 128-bit lane, as words.
inline __m128i lerp_half(VI p00, VI p10, VI p01, VI p11, VI fx, VI fy, bool high) {
  const __m128i sel = high ? _mm_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13)
                           : _mm_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5);
  const __m128i wx = _mm_shuffle_epi8(reinterpret_cast<__m128i>(fx), sel);
  const __m128i wy = _mm_shuffle_epi8(reinterpret_cast<__m128i>(fy), sel);
  const __m128i top = lerp_words(taps_words(p00, high), taps_words(p10, high), wx);
  const __m128i bottom = lerp_words(taps_words(p01, high), taps_words(p11, high), wx);
  return _mm_srli_epi16(_mm_add_epi16(lerp_words(top, bottom, wy), _mm_set1_epi16(64)), 7);
}
inline VU lerp_taps(VI p00, VI p10, VI p01, VI p11, VI fx, VI fy) {
  return reinterpret_cast<VU>(_mm_packus_epi16(lerp_half(p00, p10, p01, p11, fx, fy, false),
                                               lerp_half(p00, p10, p01, p11, fx, fy, true)));
}
#include "render/main_pass_kernel.inc"
}  // namespace sse41

size_t shade_row_sse41(const RowShape& s, float py, Rgba row_bg, uint8_t* row, size_t first, size_t end,
                       const uint8_t* backdrop, std::pair<size_t, size_t> card) {
  return sse41::shade_row(s, py, row_bg, row, first, end, backdrop, card);
}

size_t background_row_sse41(const RowShape& s, float py, Rgba row_bg, uint8_t* row, size_t width) {
  return sse41::background_row(s, py, row_bg, row, width);
}
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
typedef float VF __attribute__((vector_size(32)));
typedef int32_t VI __attribute__((vector_size(32)));
typedef uint32_t VU __attribute__((vector_size(32)));
constexpr int kLanes = 8;
inline VF vsqrt(VF v) { return reinterpret_cast<VF>(_mm256_sqrt_ps(reinterpret_cast<__m256>(v))); }
inline VF vfloor(VF v) { return reinterpret_cast<VF>(_mm256_floor_ps(reinterpret_cast<__m256>(v))); }
inline bool any_lane(VI m) { return _mm256_movemask_ps(reinterpret_cast<__m256>(m)) != 0; }
inline VI gather32(const uint8_t* base, VI offsets) {
  return reinterpret_cast<VI>(
      _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), reinterpret_cast<__m256i>(offsets), 1));
}
// Four 8-byte gathers for eight lanes load half the elements eight 4-byte
// gathers would; the words are then sorted back into lanes.
inline void gather_pair(const uint8_t* base, VI offsets, VI& lo, VI& hi) {
  const __m256i off = reinterpret_cast<__m256i>(offsets);
  const auto* b = reinterpret_cast<const long long*>(base);
  const __m256i first = _mm256_i32gather_epi64(b, _mm256_castsi256_si128(off), 1);
  const __m256i second = _mm256_i32gather_epi64(b, _mm256_extracti128_si256(off, 1), 1);
  const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256i a = _mm256_permutevar8x32_epi32(first, order);   // lo 0..3, hi 0..3
  const __m256i c = _mm256_permutevar8x32_epi32(second, order);  // lo 4..7, hi 4..7
  lo = reinterpret_cast<VI>(_mm256_permute2x128_si256(a, c, 0x20));
  hi = reinterpret_cast<VI>(_mm256_permute2x128_si256(a, c, 0x31));
}
// The pixels of window `a` (0..7) and `b` (8..15) at each lane's index 0..15.
inline VI pick16(__m256i a, __m256i b, VI index) {
  const __m256i i = reinterpret_cast<__m256i>(index);
  const __m256 from_a = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(a, i));
  const __m256 from_b = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(b, i));
  // blendv reads the sign bit: bit 3 of the index, moved there.
  return reinterpret_cast<VI>(
      _mm256_blendv_ps(from_a, from_b, _mm256_castsi256_ps(_mm256_slli_epi32(i, 28))));
}
// The same of three windows (16..23 in `c`), for indices 0..23.
inline VI pick24(__m256i a, __m256i b, __m256i c, VI index) {
  const __m256i i = reinterpret_cast<__m256i>(index);
  const __m256 from_c = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(c, i));
  // Bit 4 of the index, moved to the sign bit.
  return reinterpret_cast<VI>(
      _mm256_blendv_ps(_mm256_castsi256_ps(reinterpret_cast<__m256i>(pick16(a, b, index))), from_c,
                       _mm256_castsi256_ps(_mm256_slli_epi32(i, 27))));
}
// The pixels at each lane's index and the next, from `kWide` (16 or 24) of
// the row at `at`.
template <int kWide>
inline void window_at(const uint8_t* at, VI index, VI& lo, VI& hi) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
  if constexpr (kWide == 16) {
    lo = pick16(a, b, index);
    hi = pick16(a, b, index + 1);
  } else {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 64));
    lo = pick24(a, b, c, index);
    hi = pick24(a, b, c, index + 1);
  }
}
inline bool all_lanes(VI m) { return _mm256_movemask_ps(reinterpret_cast<__m256>(m)) == 0xff; }
// The loads of window_pairs, `kWide` columns of the rows from `at`.
template <int kWide>
inline void window_rows(const uint8_t* at, int32_t stride, VI index, VI top_next, VI bottom_next,
                        VI bottom_after, VI& lo0, VI& hi0, VI& lo1, VI& hi1) {
  VI lo_a, hi_a;
  window_at<kWide>(at, index, lo_a, hi_a);
  // Only rows some lane reads are loaded: the next may lie past the image.
  VI lo_b = lo_a;
  VI hi_b = hi_a;
  if (any_lane(top_next | bottom_next)) window_at<kWide>(at + stride, index, lo_b, hi_b);
  lo0 = top_next ? lo_b : lo_a;
  hi0 = top_next ? hi_b : hi_a;
  lo1 = bottom_next ? lo_b : lo_a;
  hi1 = bottom_next ? hi_b : hi_a;
  if (any_lane(bottom_after)) {
    VI lo_c, hi_c;
    window_at<kWide>(at + 2 * size_t(stride), index, lo_c, hi_c);
    lo1 = bottom_after ? lo_c : lo1;
    hi1 = bottom_after ? hi_c : hi1;
  }
}
// gather_pair at columns `cols` of the rows at byte offsets `r0` and `r1`
// (rows `stride` bytes apart), from plain 16- or 24-pixel loads of two or
// three consecutive rows, where the lanes' top rows are at most two and their
// pixel pairs lie within 16 (or 24) columns that the rows hold, as when
// consecutive pixels map to nearby ones of an image shrunk at most about
// threefold; false (nothing loaded) otherwise. Gathers of eight 8-byte words
// are slow on some processors; a few loads and permutes are not. A window
// that would run past the row's end starts early enough to end with it.
inline bool window_pairs(const uint8_t* base, int32_t width, int32_t stride, VI cols, VI r0, VI r1, VI& lo0,
                         VI& hi0, VI& lo1, VI& hi1) {
  if (width < 16) return false;
  const int32_t low = std::min(cols[0], cols[kLanes - 1]);
  const int32_t top = std::min(r0[0], r0[kLanes - 1]);
  const VI top_next = r0 == top + stride;
  if (!all_lanes((r0 == top) | top_next)) return false;
  const VI bottom_top = r1 == top;
  const VI bottom_next = r1 == top + stride;
  const VI bottom_after = r1 == top + 2 * stride;
  if (!all_lanes(bottom_top | bottom_next | bottom_after)) return false;
  // Each lane's pair at index and index + 1, both within the window.
  int32_t start = std::min(low, width - 16);
  VI index = cols - start;
  if (all_lanes((index >= 0) & (index <= 14))) {
    window_rows<16>(base + top + size_t(start) * 4, stride, index, top_next, bottom_next, bottom_after, lo0,
                    hi0, lo1, hi1);
    return true;
  }
  if (width < 24) return false;
  start = std::min(low, width - 24);
  index = cols - start;
  if (!all_lanes((index >= 0) & (index <= 22))) return false;
  window_rows<24>(base + top + size_t(start) * 4, stride, index, top_next, bottom_next, bottom_after, lo0,
                  hi0, lo1, hi1);
  return true;
}
// lerp_taps as the SSE4.1 rows do it, in each 128-bit lane.
inline __m256i lerp_words(__m256i a, __m256i b, __m256i f) {
  return _mm256_add_epi16(a, _mm256_mulhrs_epi16(_mm256_sub_epi16(b, a), f));
}
inline __m256i taps_words(VI p, bool high) {
  const __m256i v = reinterpret_cast<__m256i>(p);
  return _mm256_slli_epi16(high ? _mm256_unpackhi_epi8(v, _mm256_setzero_si256())
                                : _mm256_unpacklo_epi8(v, _mm256_setzero_si256()),
                           7);
}
inline __m256i lerp_half(VI p00, VI p10, VI p01, VI p11, VI fx, VI fy, bool high) {
  const __m256i sel = high ? _mm256_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13, 8, 9, 8,
                                              9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13)
                           : _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5, 0, 1, 0, 1, 0,
                                              1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5);
  const __m256i wx = _mm256_shuffle_epi8(reinterpret_cast<__m256i>(fx), sel);
  const __m256i wy = _mm256_shuffle_epi8(reinterpret_cast<__m256i>(fy), sel);
  const __m256i top = lerp_words(taps_words(p00, high), taps_words(p10, high), wx);
  const __m256i bottom = lerp_words(taps_words(p01, high), taps_words(p11, high), wx);
  return _mm256_srli_epi16(_mm256_add_epi16(lerp_words(top, bottom, wy), _mm256_set1_epi16(64)), 7);
}
inline VU lerp_taps(VI p00, VI p10, VI p01, VI p11, VI fx, VI fy) {
  return reinterpret_cast<VU>(_mm256_packus_epi16(lerp_half(p00, p10, p01, p11, fx, fy, false),
                                                  lerp_half(p00, p10, p01, p11, fx, fy, true)));
}
#include "render/main_pass_kernel.inc"
}  // namespace avx2

size_t shade_row_avx2(const RowShape& s, float py, Rgba row_bg, uint8_t* row, size_t first, size_t end,
                      const uint8_t* backdrop, std::pair<size_t, size_t> card) {
  return avx2::shade_row(s, py, row_bg, row, first, end, backdrop, card);
}

size_t background_row_avx2(const RowShape& s, float py, Rgba row_bg, uint8_t* row, size_t width) {
  return avx2::background_row(s, py, row_bg, row, width);
}
#pragma GCC pop_options

}  // namespace orvel_render::simd
