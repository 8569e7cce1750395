// Operations on whole pixel blocks: blurring a rectangle of the target in
// place, pasting a premultiplied text bitmap with an opacity, cropping such a
// bitmap to its visible pixels, turning it, and tiling it over the canvas.
// Text layers, step labels, blur and mosaic layers and the text watermark use
// them. Nothing here keeps state.
#pragma once

#include <cstdint>
#include <vector>

#include "app/raster/coverage.hpp"

namespace orvel_app::shot_annotate {

// An owned block of BGRA pixels, rows of width * 4 bytes. Text bitmaps are
// premultiplied (each colour byte already multiplied by the alpha). Rows
// that `pixels` does not hold whole read as transparent.
struct Bitmap {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

// A bitmap turned about its centre, with what it takes to find a source point
// in it.
struct RotatedBitmap {
  std::vector<uint8_t> pixels;  // same byte order as the source
  uint32_t width = 0;
  uint32_t height = 0;
  PxPoint origin{0, 0};  // minimum corner of the turned source rectangle, in source coordinates
  PxPoint pivot{0, 0};   // source centre (width / 2, height / 2)
  float angle = 0;       // radians

  // Where the source point `p` lies in this bitmap's pixels. Angles below
  // 0.008 radians count as none: the point comes back unchanged.
  PxPoint map_point(PxPoint p) const;
};

// Blurs the colour bytes inside `rect` in place: two rounds of a horizontal
// then a vertical box of `radius` pixels each side, the box shrinking at the
// rectangle's edges so that nothing outside it bleeds in. Alpha stays.
// Radius 0 changes nothing. Large rectangles are split across threads; the
// result is the same.
void box_blur_rect(Target t, uint32_t radius, OverlayRect rect);

// Composites a premultiplied bitmap with its top-left corner at
// (round x, round y) (halves away from zero): colour = min(opacity x source +
// (1 - a) x old, 255) with a = opacity x source alpha / 255; touched pixels
// get alpha 255. Pixels with a = 0 are left alone.
void blit_premultiplied(Target t, const Bitmap& bitmap, float x, float y, float opacity);

// The bitmap cropped to its pixels of alpha 13 or more, plus one pixel on
// every side within the bitmap; a bitmap with no such pixel comes back whole.
Bitmap trim_transparent(const Bitmap& bitmap);

// The bitmap turned by `angle` radians (clockwise on screen) about its
// centre into the bounding box of the turned rectangle (at least 1 x 1). Each
// new pixel copies the source pixel under its centre, so a quarter turn moves
// every pixel and loses none. Source pixels of alpha below 8 stay transparent. A result of
// more than 2^28 pixels is not made: it comes back with no pixels and size 0.
RotatedBitmap rotate_bitmap(const Bitmap& bitmap, float angle);

// Repeats `rotated` over the whole target on a grid through the target's
// centre, composited like `blit_premultiplied`. `source_w` and `source_h` are
// the unrotated size; `spacing` (0 to 1) widens the grid from tight to at
// least 40 percent of the target. At most about 2500 tiles are drawn.
void tile_bitmap(Target t, const RotatedBitmap& rotated, float source_w, float source_h, float opacity,
                 float spacing);

}  // namespace orvel_app::shot_annotate
