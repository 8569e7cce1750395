// Faster forms of the coverage primitives that the layer families use most,
// giving exactly the pixels the primitives give: the same single-precision
// arithmetic per pixel, but rows split across the work pool for large
// shapes, a lookup table for the blend of fully covered pixels (its result
// depends only on the old byte), and solid strokes that visit only the
// pixels near each segment instead of its whole bounding box.
//
// The primitives in coverage.hpp stay the reference; the tests compare both
// over random shapes.
#pragma once

#include <array>
#include <cstring>
#include <span>

#include "app/raster/coverage.hpp"
#include "app/raster/shape_layers.hpp"

namespace orvel_app::shot_annotate::fast {

// The blend of one colour at one weight, per old byte: what `blend_pixel`
// gives, looked up.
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
  }
  // The pixels [p, p + 4n) at full weight.
  void apply_run(uint8_t* p, int64_t n) const {
    if (opaque) {
      for (int64_t i = 0; i < n; ++i) std::memcpy(p + i * 4, &word, 4);
      return;
    }
    for (int64_t i = 0; i < n; ++i) apply(p + i * 4);
  }
  void apply(uint8_t* p) const {
    p[0] = b[p[0]];
    p[1] = g[p[1]];
    p[2] = r[p[2]];
    p[3] = 255;
  }
  bool usable;  // the weight is above 0: the table holds the blend

 private:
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
void stroke_ellipse(Target t, Rgb color, OverlayRect box, float stroke_width, float opacity, float rotation_deg);
// As shot_annotate::stroke_polyline: solid strokes drawn here, other styles
// handed to the primitive.
void stroke_polyline(Target t, Rgb color, std::span<const PxPoint> points, bool closed, OverlayStrokeStyle style,
                     float stroke_width, float opacity);

// The columns [x0, x1) of row centre `py` where a segment a-b can lie within
// `reach` of a pixel centre, within [lo, hi); empty (x0 >= x1) when none.
// Conservative: every pixel left out is farther than `reach` from the
// segment.
std::pair<int64_t, int64_t> segment_row_span(PxPoint a, PxPoint b, float py, float reach, int64_t lo, int64_t hi);

}  // namespace orvel_app::shot_annotate::fast
