// The mirrored reflection under a tilted capture. Along a slanted bottom
// edge every column has its own mirror height, so each pixel of a row carries
// its own sample rows, weight and strength, worked out for the whole row at
// once; the vector loops run the plain loops' arithmetic in the same order
// and give the same bytes.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "app/document/shot_3d.hpp"
#include "app/document/shot_3d_effects.hpp"
#include "app/document/shot_3d_pixels.hpp"
#include "app/util/num.hpp"

namespace orvel_app::shot_3d {

using pixels::byte_of;
using pixels::hold;
using pixels::holds;
using pixels::split;

std::optional<float> reflection_height(float strength, float bottom_edge, uint32_t canvas_h) {
  const float upper = 0.42f * static_cast<float>(canvas_h);
  // Below 29 rows the canvas cannot hold the smallest reflection.
  if (upper < 12.0f) return std::nullopt;
  const float r = hold(strength, 0, 1, 0);
  const float b = std::isnan(bottom_edge) ? 8.0f : std::max(bottom_edge, 8.0f);
  return std::clamp((r + 0.45f) * 0.55f * b, 12.0f, upper);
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
  float deepest = 0.0f;  // below the edge, the farthest a written pixel lies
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
  // A pixel is mixed only while its strength r k^2 0.72 (k falling from 1
  // under the edge to 0 at the reach) stays at 0.01 or more, so nothing is
  // written deeper than where k meets that bound; two rows more absorb the
  // rounding. A weak reflection thus leaves most of its reach alone.
  const float faintest = std::sqrt(0.01f / (0.72f * r));
  rows.deepest = *reach * std::max(1.0f - faintest, 0.0f);
  rows.end = std::min<int64_t>(num::ceil_cast<int64_t>(rows.high + rows.deepest) + 2, height);
  if (rows.first >= rows.end) return std::nullopt;
  return rows;
}

// What each pixel of one reflected row reads: the band rows of its mirror's
// bilinear sample (`row1` under `row0`), its weight `fy` between them and its
// strength `o`. A strength of 0 leaves the pixel as it is.
struct Taps {
  std::vector<int32_t> row0, row1;
  std::vector<float> fy, o;
  explicit Taps(uint32_t width) : row0(width), row1(width), fy(width), o(width) {}
};

// The row whose centres lie at `fi`, everything that does not change along it.
struct Mirror {
  const float* axis;  // per column, the mirror's height
  uint32_t width, height;
  float reach, strength;
  int64_t top;  // the band's first row on the canvas
};

void taps_plain(const Mirror& at, float fi, uint32_t from, Taps& t) {
  const float last_row = static_cast<float>(at.height) - 1.0f;
  for (uint32_t j = from; j < at.width; ++j) {
    t.o[j] = 0.0f;
    t.fy[j] = 0.0f;
    t.row0[j] = 0;
    t.row1[j] = 0;
    const float mirror = at.axis[j];
    const float m = fi - mirror;
    if (m <= 0.5f || m > mirror) continue;
    const float k = 1.0f - std::min(m / at.reach, 1.0f);
    const float o = at.strength * k * k * 0.72f;
    if (o < 0.01f) continue;
    const float y = mirror - m;
    if (!(y >= 0.0f && y <= last_row)) continue;
    const auto y0 = static_cast<uint64_t>(y);
    const uint64_t y1 = std::min<uint64_t>(y0 + 1, at.height - 1);
    t.o[j] = o;
    t.fy[j] = y - static_cast<float>(y0);
    t.row0[j] = static_cast<int32_t>(static_cast<int64_t>(y0) - at.top);
    t.row1[j] = static_cast<int32_t>(static_cast<int64_t>(y1) - at.top);
  }
}

// `taps_plain` eight columns a register.
__attribute__((target("avx2"))) void taps_avx2(const Mirror& at, float fi, Taps& t) {
  const __m256 vfi = _mm256_set1_ps(fi);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 reach = _mm256_set1_ps(at.reach);
  const __m256 strength = _mm256_set1_ps(at.strength);
  const __m256 fade = _mm256_set1_ps(0.72f);
  const __m256 faint = _mm256_set1_ps(0.01f);
  const __m256 last_row = _mm256_set1_ps(static_cast<float>(at.height) - 1.0f);
  const __m256i last_index = _mm256_set1_epi32(static_cast<int32_t>(at.height - 1));
  const __m256i top = _mm256_set1_epi32(static_cast<int32_t>(at.top));
  uint32_t j = 0;
  for (; j + 8 <= at.width; j += 8) {
    const __m256 mirror = _mm256_loadu_ps(at.axis + j);
    const __m256 m = _mm256_sub_ps(vfi, mirror);
    __m256 ok = _mm256_and_ps(_mm256_cmp_ps(m, half, _CMP_GT_OQ), _mm256_cmp_ps(m, mirror, _CMP_LE_OQ));
    const __m256 k = _mm256_sub_ps(one, _mm256_min_ps(_mm256_div_ps(m, reach), one));
    const __m256 o = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(strength, k), k), fade);
    ok = _mm256_and_ps(ok, _mm256_cmp_ps(o, faint, _CMP_GE_OQ));
    const __m256 y = _mm256_sub_ps(mirror, m);
    ok = _mm256_and_ps(
        ok, _mm256_and_ps(_mm256_cmp_ps(y, zero, _CMP_GE_OQ), _mm256_cmp_ps(y, last_row, _CMP_LE_OQ)));
    // Held to the canvas first: a column left out may lie anywhere.
    const __m256i y0 = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(y, zero), last_row));
    const __m256i y1 = _mm256_min_epi32(_mm256_add_epi32(y0, _mm256_set1_epi32(1)), last_index);
    const __m256 fy = _mm256_sub_ps(y, _mm256_cvtepi32_ps(y0));
    const __m256i keep = _mm256_castps_si256(ok);
    _mm256_storeu_ps(t.o.data() + j, _mm256_and_ps(o, ok));
    _mm256_storeu_ps(t.fy.data() + j, _mm256_and_ps(fy, ok));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t.row0.data() + j),
                        _mm256_and_si256(_mm256_sub_epi32(y0, top), keep));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t.row1.data() + j),
                        _mm256_and_si256(_mm256_sub_epi32(y1, top), keep));
  }
  taps_plain(at, fi, j, t);
}

// Pixel `j` of a reflected row: mixed with the mirror's sample, which reads
// its column and the next at the middle between them (a bilinear sample at
// x + 0.5).
inline void reflect_pixel(uint8_t* dst, const uint8_t* band, size_t row_bytes, const Taps& t, uint32_t j) {
  const float fy = t.fy[j];
  const float o = t.o[j];
  const float gy = 1.0f - fy;
  const uint8_t* p00 = band + static_cast<size_t>(t.row0[j]) * row_bytes + size_t{j} * 4;
  const uint8_t* p01 = band + static_cast<size_t>(t.row1[j]) * row_bytes + size_t{j} * 4;
  float s[4];
  for (int c = 0; c < 4; ++c) {
    const float upper = static_cast<float>(p00[c]) * 0.5f + static_cast<float>(p00[c + 4]) * 0.5f;
    const float lower = static_cast<float>(p01[c]) * 0.5f + static_cast<float>(p01[c + 4]) * 0.5f;
    s[c] = static_cast<float>(byte_of(upper * gy + lower * fy));
  }
  if (s[3] <= 7.0f) return;
  const float w = o * s[3] / 255.0f;
  uint8_t* d = dst + size_t{j} * 4;
  for (int c = 0; c < 3; ++c) d[c] = byte_of((1.0f - w) * static_cast<float>(d[c]) + w * s[c]);
  d[3] = std::max(d[3], byte_of(w * s[3]));
}

// One reflected row of `width` pixels. The last column's sample lies outside
// the canvas, which reads as transparent, and is left.
void reflect_row(uint8_t* dst, const uint8_t* band, size_t row_bytes, const Taps& t, uint32_t width) {
  for (uint32_t j = 0; j + 1 < width; ++j) {
    if (t.o[j] != 0.0f) reflect_pixel(dst, band, row_bytes, t, j);
  }
}

__attribute__((target("avx2"))) inline __m256i bytes8_of(__m256 v) {
  const __m256 held = _mm256_max_ps(_mm256_min_ps(v, _mm256_set1_ps(255.0f)), _mm256_setzero_ps());
  return _mm256_cvttps_epi32(_mm256_add_ps(held, _mm256_set1_ps(0.5f)));
}

// A pixel and the next of one row, as 32-bit lanes of two registers: the
// pixel of column j from `a` (its row) and of j + 1 from `b` (its own row) in
// `here`, and the columns after each in `next`.
__attribute__((target("avx2"))) inline void pair_of(const uint8_t* a, const uint8_t* b, __m256& here,
                                                    __m256& next) {
  const __m128i both = _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
  here = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(both));
  next = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(both, 8)));
}

// Channel `shift / 8` of eight BGRA pixels, as floats.
__attribute__((target("avx2"))) inline __m256 channel8(__m256i px, int shift) {
  return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, shift), _mm256_set1_epi32(0xff)));
}

// Eight pixels of `reflect_row` from column j, one channel a register: the
// same operations on each pixel as `reflect_pixel`, in the same order. The
// taps of a pixel come from plain loads when all eight read the same band
// rows (a level or gently slanted edge), else from gathers.
__attribute__((target("avx2"))) inline void reflect_eight(uint8_t* dst, const uint8_t* band, size_t row_bytes,
                                                          const Taps& t, uint32_t j) {
  const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.row0.data() + j));
  const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.row1.data() + j));
  __m256i a;  // the upper tap row at j + lane, then at the column after
  __m256i an;
  __m256i b;  // the lower one
  __m256i bn;
  const __m256i same0 = _mm256_cmpeq_epi32(r0, _mm256_set1_epi32(t.row0[j]));
  const __m256i same1 = _mm256_cmpeq_epi32(r1, _mm256_set1_epi32(t.row1[j]));
  if (_mm256_movemask_epi8(_mm256_and_si256(same0, same1)) == -1) {
    const uint8_t* upper = band + static_cast<size_t>(t.row0[j]) * row_bytes + size_t{j} * 4;
    const uint8_t* lower = band + static_cast<size_t>(t.row1[j]) * row_bytes + size_t{j} * 4;
    a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper));
    an = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + 4));
    b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower));
    bn = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + 4));
  } else {
    // Byte offsets within the band: its rows times the row's bytes fit 31 bits (checked by the caller).
    const __m256i cols = _mm256_slli_epi32(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(j)),
                                                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)),
                                           2);
    const __m256i stride = _mm256_set1_epi32(static_cast<int32_t>(row_bytes));
    const __m256i o0 = _mm256_add_epi32(_mm256_mullo_epi32(r0, stride), cols);
    const __m256i o1 = _mm256_add_epi32(_mm256_mullo_epi32(r1, stride), cols);
    const auto* base = reinterpret_cast<const int*>(band);
    a = _mm256_i32gather_epi32(base, o0, 1);
    an = _mm256_i32gather_epi32(base + 1, o0, 1);
    b = _mm256_i32gather_epi32(base, o1, 1);
    bn = _mm256_i32gather_epi32(base + 1, o1, 1);
  }
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 fy = _mm256_loadu_ps(t.fy.data() + j);
  const __m256 o = _mm256_loadu_ps(t.o.data() + j);
  const __m256 gy = _mm256_sub_ps(one, fy);
  __m256i sample[4];
  for (int c = 0; c < 4; ++c) {
    const __m256 up =
        _mm256_add_ps(_mm256_mul_ps(channel8(a, 8 * c), half), _mm256_mul_ps(channel8(an, 8 * c), half));
    const __m256 lo =
        _mm256_add_ps(_mm256_mul_ps(channel8(b, 8 * c), half), _mm256_mul_ps(channel8(bn, 8 * c), half));
    sample[c] = bytes8_of(_mm256_add_ps(_mm256_mul_ps(up, gy), _mm256_mul_ps(lo, fy)));
  }
  // A pixel with no strength, or whose sample is all but clear, stays.
  const __m256i shown =
      _mm256_andnot_si256(_mm256_castps_si256(_mm256_cmp_ps(o, _mm256_setzero_ps(), _CMP_EQ_OQ)),
                          _mm256_cmpgt_epi32(sample[3], _mm256_set1_epi32(7)));
  if (_mm256_testz_si256(shown, shown)) return;
  uint8_t* d = dst + size_t{j} * 4;
  const __m256i was = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
  const __m256 alpha = _mm256_cvtepi32_ps(sample[3]);
  const __m256 w = _mm256_div_ps(_mm256_mul_ps(o, alpha), _mm256_set1_ps(255.0f));
  const __m256 keep = _mm256_sub_ps(one, w);
  __m256i mixed = _mm256_setzero_si256();
  for (int c = 0; c < 3; ++c) {
    const __m256i v = bytes8_of(_mm256_add_ps(_mm256_mul_ps(keep, channel8(was, 8 * c)),
                                              _mm256_mul_ps(w, _mm256_cvtepi32_ps(sample[c]))));
    mixed = _mm256_or_si256(mixed, _mm256_slli_epi32(v, 8 * c));
  }
  const __m256i was_alpha = _mm256_srli_epi32(was, 24);
  mixed = _mm256_or_si256(
      mixed, _mm256_slli_epi32(_mm256_max_epi32(was_alpha, bytes8_of(_mm256_mul_ps(w, alpha))), 24));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_blendv_epi8(was, mixed, shown));
}

// `reflect_row` two pixels a register, each with its own taps.
__attribute__((target("avx2"))) void reflect_row_avx2(uint8_t* dst, const uint8_t* band, size_t row_bytes,
                                                      const Taps& t, uint32_t width, bool gathers_fit) {
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256i alpha_lane = _mm256_setr_epi32(3, 3, 3, 3, 7, 7, 7, 7);  // each pixel's alpha in its lanes
  const __m256i alpha_byte = _mm256_setr_epi32(0, 0, 0, -1, 0, 0, 0, -1);
  const auto at = [&](const std::vector<int32_t>& rows, uint32_t j) {
    return band + static_cast<size_t>(rows[j]) * row_bytes + size_t{j} * 4;
  };
  uint32_t j = 0;
  // Eight pixels read columns up to j + 8.
  if (gathers_fit) {
    for (; j + 8 < width; j += 8) {
      // No strength in any of the eight (0 or -0).
      const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.o.data() + j));
      if (_mm256_testz_si256(o, _mm256_set1_epi32(0x7fffffff))) continue;
      reflect_eight(dst, band, row_bytes, t, j);
    }
  }
  // Pixels j and j + 1 read columns up to j + 2.
  for (; j + 2 < width; j += 2) {
    if (t.o[j] == 0.0f && t.o[j + 1] == 0.0f) continue;
    const __m256 vfy = _mm256_set_m128(_mm_set1_ps(t.fy[j + 1]), _mm_set1_ps(t.fy[j]));
    const __m256 vo = _mm256_set_m128(_mm_set1_ps(t.o[j + 1]), _mm_set1_ps(t.o[j]));
    const __m256 gy = _mm256_sub_ps(one, vfy);
    __m256 a0, a1, b0, b1;
    pair_of(at(t.row0, j), at(t.row0, j + 1), a0, a1);
    pair_of(at(t.row1, j), at(t.row1, j + 1), b0, b1);
    const __m256 upper = _mm256_add_ps(_mm256_mul_ps(a0, half), _mm256_mul_ps(a1, half));
    const __m256 lower = _mm256_add_ps(_mm256_mul_ps(b0, half), _mm256_mul_ps(b1, half));
    const __m256i q = bytes8_of(_mm256_add_ps(_mm256_mul_ps(upper, gy), _mm256_mul_ps(lower, vfy)));
    const __m256i qa = _mm256_permutevar8x32_epi32(q, alpha_lane);
    // A pixel with no strength mixes in nothing, and so stays.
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
  if (j + 1 < width && t.o[j] != 0.0f) reflect_pixel(dst, band, row_bytes, t, j);
}

}  // namespace

std::pair<uint32_t, uint32_t> reflection_rows(uint32_t width, uint32_t height, const Quad& quad,
                                              float strength) {
  const std::optional<ReflectionRows> rows = reflection_rows_of(width, height, quad, hold(strength, 0, 1, 0));
  if (!rows) return {0, 0};
  return {static_cast<uint32_t>(rows->first), static_cast<uint32_t>(rows->end)};
}

void apply_reflection(std::span<uint8_t> canvas, uint32_t width, uint32_t height, const Quad& quad,
                      float strength) {
  std::vector<uint8_t> band;
  apply_reflection(canvas, width, height, quad, strength, band);
}

void apply_reflection(std::span<uint8_t> canvas, uint32_t width, uint32_t height, const Quad& quad,
                      float strength, std::vector<uint8_t>& band, EffectKernels kernels) {
  const float r = hold(strength, 0, 1, 0);
  if (!holds(canvas.size(), width, height)) return;
  const std::optional<ReflectionRows> rows_of = reflection_rows_of(width, height, quad, r);
  if (!rows_of) return;
  const ReflectionRows& at = *rows_of;
  const float e = at.reach;
  std::vector<float> axis(width);
  for (uint32_t j = 0; j < width; ++j) axis[j] = at.axis(j);
  // Only the rows the mirror reads are kept, before the rows below the edge
  // change: from just above the deepest written pixel's mirror to the row
  // under the edge's lowest point (a bilinear sample's lower row).
  const int64_t top = std::max<int64_t>(num::floor_cast<int64_t>(at.low - at.deepest) - 2, 0);
  const int64_t bottom = std::min<int64_t>(num::ceil_cast<int64_t>(at.high) + 1, height);
  const size_t row_bytes = size_t{width} * 4;
  band.assign(canvas.begin() + static_cast<int64_t>(top * row_bytes),
              canvas.begin() + static_cast<int64_t>(bottom * row_bytes));
  const Mirror mirror{axis.data(), width, height, e, r, top};
  const bool vector = kernels == EffectKernels::Best && __builtin_cpu_supports("avx2");
  // The eight-pixel loop addresses the band with 32-bit byte offsets.
  const bool gathers_fit = band.size() + 8 <= size_t{0x7fffffff};
  const auto rows = static_cast<size_t>(at.end - at.first);
  split(rows, rows * width, [&](size_t a, size_t z) {
    Taps taps(width);
    for (size_t n = a; n < z; ++n) {
      const int64_t i = at.first + static_cast<int64_t>(n);
      const float fi = static_cast<float>(i) + 0.5f;
      uint8_t* dst = canvas.data() + static_cast<size_t>(i) * row_bytes;
      if (vector) {
        taps_avx2(mirror, fi, taps);
        reflect_row_avx2(dst, band.data(), row_bytes, taps, width, gathers_fit);
      } else {
        taps_plain(mirror, fi, 0, taps);
        reflect_row(dst, band.data(), row_bytes, taps, width);
      }
    }
  });
}

}  // namespace orvel_app::shot_3d
