// Faster forms of the coverage primitives that the layer families use most,
// giving exactly the pixels the primitives give: the same single-precision
// arithmetic per pixel, but rows split across the work pool for large
// shapes, fully covered pixels blended as runs (a lookup table, or vector
// lanes proven equal to it, since the result depends only on the old byte),
// and segments and solid strokes that visit only the pixels near each
// segment instead of its whole bounding box and skip the coverage of the
// pixels well inside it.
//
// The primitives in coverage.hpp stay the reference; the tests compare both
// over random shapes.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <span>

static_assert(sizeof(wchar_t) == 4, "pixels are filled as wide characters");

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/raster/coverage.hpp"
#include "app/raster/shape_layers.hpp"

namespace orvel_app::shot_annotate::fast {

// The blend of one colour at one weight, per old byte: what `blend_pixel`
// gives, looked up, or for runs of pixels computed four (SSE2) or eight
// (AVX2, where the processor has it) at a time with the very same float
// operations in vector lanes. The lanes are checked against the table for
// every byte value when the table is built and are used only when all of
// them agree, so the result never depends on the path taken.
class BlendTable {
 public:
  BlendTable(Rgb c, Blend blend, float a) : usable(a > 0.0f) {
    if (!usable) return;
    // Over at full weight leaves nothing of the old byte: one word for all.
    if (blend == Blend::Over && a == 1.0f) {
      const uint8_t px[4] = {c.b, c.g, c.r, 255};
      std::memcpy(&word, px, 4);
      opaque = true;
    }
    for (int old = 0; old < 256; ++old) {
      uint8_t p[4] = {static_cast<uint8_t>(old), static_cast<uint8_t>(old), static_cast<uint8_t>(old), 0};
      blend_pixel(p, c, blend, a);
      b[static_cast<size_t>(old)] = p[0];
      g[static_cast<size_t>(old)] = p[1];
      r[static_cast<size_t>(old)] = p[2];
    }
#if defined(__SSE2__)
    if (!opaque) set_up_lanes(c, blend, a);
#endif
  }
  // The pixels [p, p + 4n) at full weight.
  void apply_run(uint8_t* p, int64_t n) const {
    int64_t i = 0;
    if (opaque && n >= kLongFill && (reinterpret_cast<uintptr_t>(p) & 3) == 0) {
      // The C library's wide fill: on long runs it writes whole cache lines
      // without reading them first.
      std::wmemset(reinterpret_cast<wchar_t*>(p), static_cast<wchar_t>(word), static_cast<size_t>(n));
      return;
    }
#if defined(__SSE2__)
    // Pixels one at a time up to a 32-byte boundary, so that the wide
    // stores never straddle cache lines.
    if (n >= 16 && (opaque || lanes)) {
      const auto misaligned = static_cast<int64_t>((reinterpret_cast<uintptr_t>(p) & 31) / 4);
      const int64_t head = misaligned == 0 ? 0 : 8 - misaligned;
      if ((reinterpret_cast<uintptr_t>(p) & 3) == 0) {
        for (; i < head; ++i) {
          if (opaque) {
            std::memcpy(p + i * 4, &word, 4);
          } else {
            apply(p + i * 4);
          }
        }
      }
    }
    if (opaque) {
      const __m128i w = _mm_set1_epi32(static_cast<int>(word));
      for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i * 4), w);
    } else if (lanes) {
      if (wide) i += blend_eights(p + i * 4, n - i);
      for (; i + 4 <= n; i += 4) blend_four(p + i * 4);
    }
#endif
    if (opaque) {
      for (; i < n; ++i) std::memcpy(p + i * 4, &word, 4);
      return;
    }
    for (; i < n; ++i) apply(p + i * 4);
  }
  void apply(uint8_t* p) const {
    p[0] = b[p[0]];
    p[1] = g[p[1]];
    p[2] = r[p[2]];
    p[3] = 255;
  }
  bool usable;  // the weight is above 0: the table holds the blend

  // Runs of at least this many pixels take the library fill.
  static constexpr int64_t kLongFill = 64;

 private:
#if defined(__SSE2__)
  // Lane constants in pixel byte order (blue, green, red, alpha): over is
  // add_ + keep_ x old (a x colour + (1 - a) x old); multiply is
  // keep_ x old + a_ x (scale_ x old), scale_ = colour / 255.
  void set_up_lanes(Rgb c, Blend blend, float a) {
    multiply = blend == Blend::Multiply;
    const float keep = 1.0f - a;
    const float col[4] = {static_cast<float>(c.b), static_cast<float>(c.g), static_cast<float>(c.r), 0.0f};
    keep_ = _mm_set1_ps(keep);
    a_ = _mm_set1_ps(a);
    add_ = _mm_setr_ps(a * col[0], a * col[1], a * col[2], 0.0f);
    scale_ = _mm_setr_ps(col[0] / 255.0f, col[1] / 255.0f, col[2] / 255.0f, 0.0f);
    lanes = true;
    wide = wide_lanes_exist();
    for (int old = 0; old < 256 && lanes; old += 8) {
      uint8_t px[32], px8[32];
      for (int k = 0; k < 32; ++k) px[k] = px8[k] = static_cast<uint8_t>(old + k / 4);
      blend_four(px);
      blend_four(px + 16);
      if (wide) blend_eights(px8, 8);
      for (int k = 0; k < 32; ++k) {
        const auto v = static_cast<size_t>(old + k / 4);
        const uint8_t want = k % 4 == 0 ? b[v] : k % 4 == 1 ? g[v] : k % 4 == 2 ? r[v] : 255;
        if (px[k] != want) lanes = false;
        if (px8[k] != want) wide = false;
      }
    }
    wide = wide && lanes;
  }
  // Whether the processor has the eight-lane (AVX2) instructions.
  static bool wide_lanes_exist();
  // blend_four over eight pixels at a time with AVX2; returns the pixels
  // done (a multiple of eight, at most n).
  int64_t blend_eights(uint8_t* p, int64_t n) const;
  __m128 lane(__m128i words) const {
    const __m128 old = _mm_cvtepi32_ps(words);
    if (multiply) return _mm_add_ps(_mm_mul_ps(keep_, old), _mm_mul_ps(a_, _mm_mul_ps(scale_, old)));
    return _mm_add_ps(add_, _mm_mul_ps(keep_, old));
  }
  void blend_four(uint8_t* p) const {
    const __m128i zero = _mm_setzero_si128();
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i lo = _mm_unpacklo_epi8(px, zero), hi = _mm_unpackhi_epi8(px, zero);
    const __m128i p0 = _mm_cvttps_epi32(lane(_mm_unpacklo_epi16(lo, zero)));
    const __m128i p1 = _mm_cvttps_epi32(lane(_mm_unpackhi_epi16(lo, zero)));
    const __m128i p2 = _mm_cvttps_epi32(lane(_mm_unpacklo_epi16(hi, zero)));
    const __m128i p3 = _mm_cvttps_epi32(lane(_mm_unpackhi_epi16(hi, zero)));
    // Saturation clamps to 0..255 as the byte conversion of `blend_pixel`.
    const __m128i out = _mm_packus_epi16(_mm_packs_epi32(p0, p1), _mm_packs_epi32(p2, p3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm_or_si128(out, _mm_set1_epi32(static_cast<int>(0xff000000u))));
  }
  bool lanes = false;     // blend_four agrees with the table for every byte
  bool wide = false;      // and so does blend_eights, which the processor has
  bool multiply = false;  // the lanes compute the multiply blend
  __m128 keep_{}, a_{}, add_{}, scale_{};
#endif
  bool opaque = false;  // every pixel becomes `word`
  uint32_t word = 0;
  std::array<uint8_t, 256> b{}, g{}, r{};
};

// `paint` of the primitives: every pixel of `range` blended with
// a = clamp01(opacity x cov(centre)); rows in parallel for large ranges.
//
// `monotone` promises that along a row the coverage never grows as the pixel
// centre moves away from `centre_x` (true of an unrotated filled rounded
// rectangle or ellipse, whose every step, float rounding included, is
// monotone in |px - centre_x|). Then the pixels of a row at full weight form
// one run: it is found from both ends and filled from the table without
// computing its coverage.

// As shot_annotate::fill_polygon.
void fill_polygon(Target t, Rgb color, std::span<const PxPoint> points, float opacity);
// As shot_annotate::fill_rounded_rect.
void fill_rounded_rect(Target t, Rgb color, Blend blend, OverlayRect box, float rounding, float opacity,
                       float rotation_deg);
// As shot_annotate::fill_ellipse.
void fill_ellipse(Target t, Rgb color, OverlayRect box, float opacity, float rotation_deg);
// As shot_annotate::stroke_ellipse.
void stroke_ellipse(Target t, Rgb color, OverlayRect box, float stroke_width, float opacity,
                    float rotation_deg);
// As shot_annotate::stroke_polyline: solid strokes drawn here, other styles
// handed to the primitive.
void stroke_polyline(Target t, Rgb color, std::span<const PxPoint> points, bool closed,
                     OverlayStrokeStyle style, float stroke_width, float opacity);

// As shot_annotate::draw_segment: only the pixels near the segment are
// visited in each row.
void draw_segment(Target t, Rgb color, Blend blend, PxPoint from, PxPoint to, float half_width,
                  float opacity);
// As shot_annotate::draw_arrow_head, with the segments and polygons above.
void draw_arrow_head(Target t, Rgb color, OverlayArrowHead head, PxPoint tip, PxPoint dir, float head_length,
                     float half_width, float opacity);

// The columns [x0, x1) of row centre `py` where a segment a-b can lie within
// `reach` of a pixel centre, within [lo, hi); empty (x0 >= x1) when none.
// Conservative: every pixel left out is farther than `reach` from the
// segment.
std::pair<int64_t, int64_t> segment_row_span(PxPoint a, PxPoint b, float py, float reach, int64_t lo,
                                             int64_t hi);

// The columns [x0, x1) of row centre `py`, within [lo, hi), whose centres
// lie within `radius` of the segment a-b with room to spare for the float
// rounding of the distance: a segment's coverage is full there without being
// computed. Empty (x0 >= x1) when there are none.
std::pair<int64_t, int64_t> segment_row_inside(PxPoint a, PxPoint b, float py, float radius, int64_t lo,
                                               int64_t hi);
// The columns [x0, x1) of row centre `py`, within [lo, hi), outside of which
// every pixel centre is farther than `radius` from the segment a-b, with the
// same room to spare: a segment gives no coverage there.
std::pair<int64_t, int64_t> segment_row_near(PxPoint a, PxPoint b, float py, float radius, int64_t lo,
                                             int64_t hi);

}  // namespace orvel_app::shot_annotate::fast
