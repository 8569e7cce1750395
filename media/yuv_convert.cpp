#include "media/yuv_convert.hpp"

#include <immintrin.h>

namespace orvel_media {

namespace {

// BT.709 weights scaled by 2^15, with the studio range's 219/255 (luma) and
// 224/255 (chroma) folded in. Each chroma row sums to 0, so greys stay
// neutral; the luma row maps white to 235.
constexpr int kYr = 5983, kYg = 20127, kYb = 2032;
constexpr int kUr = -3298, kUg = -11094, kUb = 14392;
constexpr int kVr = 14392, kVg = -13072, kVb = -1320;
// Offsets plus half a step, so that the shifts round to nearest. Chroma is
// the sum of four pixels: two bits more of shift.
constexpr int kYBias = (16 << 15) + (1 << 14);
constexpr int kCBias = (128 << 17) + (1 << 16);

inline uint8_t clamp_byte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

inline uint8_t luma(const uint8_t* p) {
  return static_cast<uint8_t>((kYb * p[0] + kYg * p[1] + kYr * p[2] + kYBias) >> 15);
}

// Columns [from, width) of one pair of rows.
void plain_pair(const uint8_t* r0, const uint8_t* r1, int from, int width, uint8_t* y0, uint8_t* y1,
                uint8_t* u, uint8_t* v) {
  for (int x = from; x < width; x += 2) {
    const uint8_t* a = r0 + ptrdiff_t{x} * 4;
    const uint8_t* b = r1 + ptrdiff_t{x} * 4;
    y0[x] = luma(a);
    y0[x + 1] = luma(a + 4);
    y1[x] = luma(b);
    y1[x + 1] = luma(b + 4);
    const int blue = a[0] + a[4] + b[0] + b[4];
    const int green = a[1] + a[5] + b[1] + b[5];
    const int red = a[2] + a[6] + b[2] + b[6];
    u[x / 2] = clamp_byte((kUb * blue + kUg * green + kUr * red + kCBias) >> 17);
    v[x / 2] = clamp_byte((kVb * blue + kVg * green + kVr * red + kCBias) >> 17);
  }
}

template <typename Pair>
void for_each_pair(const uint8_t* bgra, ptrdiff_t stride, int first_pair, int end_pair, const Planes420& out,
                   Pair pair) {
  for (int p = first_pair; p < end_pair; ++p) {
    const uint8_t* r0 = bgra + ptrdiff_t{2 * p} * stride;
    pair(r0, r0 + stride, out.y + ptrdiff_t{2 * p} * out.y_stride,
         out.y + ptrdiff_t{2 * p + 1} * out.y_stride, out.u + ptrdiff_t{p} * out.u_stride,
         out.v + ptrdiff_t{p} * out.v_stride);
  }
}

// 32 pixels of a pair of rows at a time. The sums are the plain code's own
// integers (no product or sum leaves 32 bits), so both give the same bytes.
__attribute__((target("avx2"))) void vector_pair(const uint8_t* r0, const uint8_t* r1, int width, uint8_t* y0,
                                                 uint8_t* y1, uint8_t* u, uint8_t* v) {
  const __m256i zero = _mm256_setzero_si256();
  // Weights per 16-bit lane in pixel byte order: blue, green, red, alpha.
  const __m256i wy =
      _mm256_setr_epi16(kYb, kYg, kYr, 0, kYb, kYg, kYr, 0, kYb, kYg, kYr, 0, kYb, kYg, kYr, 0);
  const __m256i wu =
      _mm256_setr_epi16(kUb, kUg, kUr, 0, kUb, kUg, kUr, 0, kUb, kUg, kUr, 0, kUb, kUg, kUr, 0);
  const __m256i wv =
      _mm256_setr_epi16(kVb, kVg, kVr, 0, kVb, kVg, kVr, 0, kVb, kVg, kVr, 0, kVb, kVg, kVr, 0);
  const __m256i y_bias = _mm256_set1_epi32(kYBias);
  const __m256i c_bias = _mm256_set1_epi32(kCBias);
  const __m256i luma_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i split_uv = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5,
                                            8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  const int whole = width & ~31;
  for (int x = 0; x < whole; x += 32) {
    __m256i luma0[4], luma1[4], chroma[4];
    for (int g = 0; g < 4; ++g) {
      // Eight pixels: unpacking interleaves them as pixels 0, 1 | 4, 5 (lo)
      // and 2, 3 | 6, 7 (hi); the horizontal adds put them back in order.
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + ptrdiff_t{x + 8 * g} * 4));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + ptrdiff_t{x + 8 * g} * 4));
      const __m256i a_lo = _mm256_unpacklo_epi8(a, zero), a_hi = _mm256_unpackhi_epi8(a, zero);
      const __m256i b_lo = _mm256_unpacklo_epi8(b, zero), b_hi = _mm256_unpackhi_epi8(b, zero);
      luma0[g] = _mm256_srai_epi32(
          _mm256_add_epi32(_mm256_hadd_epi32(_mm256_madd_epi16(a_lo, wy), _mm256_madd_epi16(a_hi, wy)),
                           y_bias),
          15);
      luma1[g] = _mm256_srai_epi32(
          _mm256_add_epi32(_mm256_hadd_epi32(_mm256_madd_epi16(b_lo, wy), _mm256_madd_epi16(b_hi, wy)),
                           y_bias),
          15);
      // Column sums of the two rows, then the sums of neighbouring columns:
      // u0 u1 v0 v1 | u2 u3 v2 v3 for this group's four chroma samples.
      const __m256i lo = _mm256_add_epi16(a_lo, b_lo), hi = _mm256_add_epi16(a_hi, b_hi);
      const __m256i cu = _mm256_hadd_epi32(_mm256_madd_epi16(lo, wu), _mm256_madd_epi16(hi, wu));
      const __m256i cv = _mm256_hadd_epi32(_mm256_madd_epi16(lo, wv), _mm256_madd_epi16(hi, wv));
      chroma[g] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(cu, cv), c_bias), 17);
    }
    const __m256i y0_bytes =
        _mm256_packus_epi16(_mm256_packs_epi32(luma0[0], luma0[1]), _mm256_packs_epi32(luma0[2], luma0[3]));
    const __m256i y1_bytes =
        _mm256_packus_epi16(_mm256_packs_epi32(luma1[0], luma1[1]), _mm256_packs_epi32(luma1[2], luma1[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0 + x),
                        _mm256_permutevar8x32_epi32(y0_bytes, luma_order));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1 + x),
                        _mm256_permutevar8x32_epi32(y1_bytes, luma_order));
    const __m256i c_bytes = _mm256_shuffle_epi8(_mm256_packus_epi16(_mm256_packs_epi32(chroma[0], chroma[1]),
                                                                    _mm256_packs_epi32(chroma[2], chroma[3])),
                                                split_uv);
    const __m128i low = _mm256_castsi256_si128(c_bytes);
    const __m128i high = _mm256_extracti128_si256(c_bytes, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), _mm_unpacklo_epi16(low, high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), _mm_unpackhi_epi16(low, high));
  }
  plain_pair(r0, r1, whole, width, y0, y1, u, v);
}

bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

}  // namespace

void bgra_to_i420_rows_plain(const uint8_t* bgra, ptrdiff_t bgra_stride, int width, int first_pair,
                             int end_pair, const Planes420& out) {
  for_each_pair(bgra, bgra_stride, first_pair, end_pair, out,
                [width](const uint8_t* r0, const uint8_t* r1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                        uint8_t* v) { plain_pair(r0, r1, 0, width, y0, y1, u, v); });
}

void bgra_to_i420_rows(const uint8_t* bgra, ptrdiff_t bgra_stride, int width, int first_pair, int end_pair,
                       const Planes420& out) {
  if (!has_avx2()) {
    bgra_to_i420_rows_plain(bgra, bgra_stride, width, first_pair, end_pair, out);
    return;
  }
  for_each_pair(bgra, bgra_stride, first_pair, end_pair, out,
                [width](const uint8_t* r0, const uint8_t* r1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                        uint8_t* v) { vector_pair(r0, r1, width, y0, y1, u, v); });
}

bool i420_conversion_is_vectorised() { return has_avx2(); }

}  // namespace orvel_media
