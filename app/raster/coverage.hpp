// The drawing operations that annotation layers are built from: anti-aliased
// discs, ellipses, rings, rounded rectangles, segments and polylines, hard
// even-odd polygons, rectangle outlines and arrow heads, each blending one
// flat colour into BGRA pixels, plus two point-list helpers.
//
// Every shape computes a coverage per pixel centre (column + 0.5, row + 0.5)
// from a distance or an inside test and visits only the pixels its bounding
// box (plus about a pixel) can touch. The arithmetic is single precision and
// fixed, so that a layer looks the same in the editor and in every export.
// Nothing here keeps state. No input, however wild (NaN, infinities, sizes
// far beyond the target), makes an operation touch bytes outside the target
// or run longer than the target's size warrants.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "app/document/overlay_geometry.hpp"
#include "app/document/overlay_words.hpp"
#include "app/util/num.hpp"

namespace orvel_app::shot_annotate {

// A point in target pixels: x to the right, y downward.
using PxPoint = std::array<float, 2>;

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
};

// The pixels drawn into: rows of width * 4 bytes (blue, green, red, alpha),
// packed. Rows that `bytes` does not hold whole are never touched.
//
// A target may hold a band of a taller canvas: `bytes` then starts at canvas
// row `top`, and everything is still drawn in the canvas's coordinates, so a
// layer drawn into a band that holds every row it reaches gives the very
// pixels it gives on the whole canvas.
struct Target {
  std::span<uint8_t> bytes;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t top = 0;

  // The end of the canvas rows held: rows [top, rows()) exist both by
  // `height` and in `bytes` (rows [0, rows()) for a whole canvas).
  uint32_t rows() const;
  // The first byte of canvas pixel (x, y); y within [top, rows()).
  uint8_t* at(int64_t x, int64_t y) const {
    return bytes.data() + ((static_cast<size_t>(y) - top) * width + static_cast<size_t>(x)) * 4;
  }
};

// How a colour meets the pixels under it, with a = clamp(opacity x coverage,
// 0, 1); both set alpha to 255, and a pixel with a = 0 is left alone.
enum class Blend : uint8_t {
  Over,      // a x colour + (1 - a) x old
  Multiply,  // (1 - a) x old + a x (colour / 255 x old)
};

// Pixel columns [x0, x1) and rows [y0, y1); empty when either is.
struct PixelRange {
  int64_t x0 = 0;
  int64_t y0 = 0;
  int64_t x1 = 0;
  int64_t y1 = 0;

  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// The pixels of a width x height target that `box`, rotated by
// `rotation_deg` about its centre and widened by `margin`, can touch. A
// rotation below 0.01 degrees or not finite counts as none.
PixelRange rotated_pixel_bounds(uint32_t width, uint32_t height, OverlayRect box, float margin,
                                float rotation_deg);

// The same for the pixels of `t`, kept to the rows it holds.
PixelRange target_pixel_bounds(const Target& t, OverlayRect box, float margin, float rotation_deg);

// Disc of radius max(radius, 0.5) about (cx, cy).
void fill_disc(Target t, Rgb color, float cx, float cy, float radius, float opacity);

// Ellipse inscribed in `box` (radii at least 1), rotated about its centre.
void fill_ellipse(Target t, Rgb color, OverlayRect box, float opacity, float rotation_deg);

// Ring of width max(stroke_width, 1) centred on the ellipse of `fill_ellipse`.
void stroke_ellipse(Target t, Rgb color, OverlayRect box, float stroke_width, float opacity,
                    float rotation_deg);

// Even-odd fill without anti-aliasing; fewer than three points draw nothing.
void fill_polygon(Target t, Rgb color, std::span<const PxPoint> points, float opacity);

// The smallest box holding every point of a non-empty list (fmin/fmax, so a
// NaN coordinate is passed over unless all of them are NaN).
struct PointBounds {
  float min_x, min_y, max_x, max_y;
};
PointBounds bounds_of(std::span<const PxPoint> points);

// The x of every crossing of the polygon's edges with the line y = py, sorted
// (NaN crossings left out: they never toggle), into `out`. A pixel centre px
// on that line is inside by the even-odd rule when an odd number of them lie
// right of it (px < crossing).
void polygon_row_crossings(std::span<const PxPoint> points, float py, std::vector<float>& out);

// The distance from a pixel centre to the segment from `from` to `to`, as the
// segment primitives measure it (a segment shorter than 1e-4 is its first
// point).
struct EdgeDistance {
  EdgeDistance(PxPoint from, PxPoint to)
      : a(from), dx(to[0] - from[0]), dy(to[1] - from[1]), len2(dx * dx + dy * dy) {}

  float distance(float px, float py) const {
    float t = 0.0f;
    if (!(len2 < 1e-8f)) t = std::clamp(((px - a[0]) * dx + (py - a[1]) * dy) / len2, 0.0f, 1.0f);
    const float ex = px - (a[0] + t * dx);
    const float ey = py - (a[1] + t * dy);
    return std::sqrt(ex * ex + ey * ey);
  }

  PxPoint a;
  float dx, dy;  // to - from
  float len2;    // |to - from|^2
};

// The coverage of a polygon's pixel whose centre is inside the polygon or
// not, `distance` from its nearest edge: the outline anti-aliased over one
// pixel, as the other filled shapes are.
inline float polygon_edge_cover(bool inside, float distance) {
  return std::clamp(inside ? 0.5f + distance : 0.5f - distance, 0.0f, 1.0f);
}

// Rectangle with corners rounded by `rounding` x min(width, height) (radii
// up to 0.25 px count as square corners), rotated about its centre.
void fill_rounded_rect(Target t, Rgb color, Blend blend, OverlayRect box, float rounding, float opacity,
                       float rotation_deg);

// Segment with round caps, half-width at least 0.5; equal end points draw a
// disc.
void draw_segment(Target t, Rgb color, Blend blend, PxPoint from, PxPoint to, float half_width,
                  float opacity);

// Polyline of width max(stroke_width, 1) through `points` (fewer than two
// draw nothing), closed back to the first point when asked. A solid stroke
// blends every pixel once, joints included; a dotted one is a chain of discs;
// other styles draw their dashes as segments, the pattern running on across
// vertices.
void stroke_polyline(Target t, Rgb color, std::span<const PxPoint> points, bool closed,
                     OverlayStrokeStyle style, float stroke_width, float opacity);

// Outline inside `box`: a dashed path (rounded when `rounding` asks for it) for
// broken styles; a ring for solid strokes that are rounded or rotated; four
// bands otherwise, each pixel blended once.
void stroke_rect(Target t, Rgb color, OverlayStrokeStyle style, OverlayRect box, float stroke_width,
                 float opacity, float rounding, float rotation_deg);

// One arrow head with its tip at `tip`, pointing along the unit vector `dir`,
// `head_length` long; `half_width` is the line's.
void draw_arrow_head(Target t, Rgb color, OverlayArrowHead head, PxPoint tip, PxPoint dir, float head_length,
                     float half_width, float opacity);

// The pieces an arrow head is made of, for draw_arrow_head and its fast twin
// to draw with their own routines: `segment(a, b)` for each side of an open
// head (each side blended on its own, so the tip where they meet takes both),
// `polygon(points)` for a filled one, `disc(cx, cy, r)` for a round one.
template <class Segment, class Polygon, class Disc>
void arrow_head_pieces(OverlayArrowHead head, PxPoint tip, PxPoint dir, float head_length, float half_width,
                       Segment&& segment, Polygon&& polygon, Disc&& disc) {
  const float m = head_length;
  const PxPoint base{tip[0] - m * dir[0], tip[1] - m * dir[1]};
  const PxPoint perp{-dir[1], dir[0]};
  // from + k m perp
  auto side = [&](PxPoint from, float k) {
    return PxPoint{from[0] + k * m * perp[0], from[1] + k * m * perp[1]};
  };
  auto open = [&](float k) {
    segment(tip, side(base, k));
    segment(tip, side(base, -k));
  };
  switch (head) {
    case OverlayArrowHead::None:
    case OverlayArrowHead::Taper:
      return;
    case OverlayArrowHead::Open:
      open(0.5f);
      return;
    case OverlayArrowHead::Stick:
      open(0.38f);
      return;
    case OverlayArrowHead::Filled:
    case OverlayArrowHead::Both: {
      const PxPoint tri[3] = {tip, side(base, 0.5f), side(base, -0.5f)};
      polygon(std::span<const PxPoint>(tri));
      return;
    }
    case OverlayArrowHead::Diamond: {
      const PxPoint mid{tip[0] - 0.7f * m * dir[0], tip[1] - 0.7f * m * dir[1]};
      const PxPoint back{tip[0] - 1.4f * m * dir[0], tip[1] - 1.4f * m * dir[1]};
      const PxPoint quad[4] = {tip, side(mid, 0.5f), back, side(mid, -0.5f)};
      polygon(std::span<const PxPoint>(quad));
      return;
    }
    case OverlayArrowHead::Circle:
      disc(tip[0], tip[1], 1.6f * half_width);
      return;
  }
}

// `points` shortened by `cut` pixels of length at its end. Fewer than two
// points or a cut not above 0 leave the list as it is; a cut that leaves less
// than 0.25 px gives the first point alone.
std::vector<PxPoint> trim_polyline_end(std::span<const PxPoint> points, float cut);

// One pixel blended as the coverage primitives blend: a in 0..1, over or
// multiply, each colour byte truncated, alpha 255. a = 0 leaves the pixel.
inline void blend_pixel(uint8_t* p, Rgb c, Blend blend, float a) {
  if (!(a > 0.0f)) return;
  const float keep = 1.0f - a;
  const uint8_t color[3] = {c.b, c.g, c.r};
  for (int i = 0; i < 3; ++i) {
    const float old = p[i];
    const float col = color[i];
    p[i] = blend == Blend::Over ? num::trunc_cast<uint8_t>(a * col + keep * old)
                                : num::trunc_cast<uint8_t>(keep * old + a * (col / 255.0f * old));
  }
  p[3] = 255;
}

}  // namespace orvel_app::shot_annotate
