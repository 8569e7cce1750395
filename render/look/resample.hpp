// Resampling and blurring of RGBA rasters for the background bake.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "render/look/rgba_image.hpp"

namespace orvel_render::look {

// `src` resampled to width x height with a triangle (tent) filter that widens
// with the reduction, so a large picture shrinks without aliasing; each byte
// is filtered on its own. None for a refused size or an empty source.
std::optional<RgbaImage> resample_triangle(const RgbaImage& src, uint32_t width, uint32_t height);

// The part of `src` at (x, y) of width x height (held to the source).
std::optional<RgbaImage> crop(const RgbaImage& src, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

// A Gaussian blur of standard deviation `sigma` px, made of three box blurs
// per direction with the widths that match it; edges repeat.
RgbaImage gaussian_blur(RgbaImage image, float sigma);

// 4-byte pixels (any channel order; premultiplied or opaque, as each
// channel is averaged on its own) of w x h halved on a side, each the mean
// of the 2 x 2 it covers, rounded; an odd last column or row is averaged
// with itself. `out` is resized to ceil(w/2) x ceil(h/2) pixels; nothing
// for a `src` smaller than w x h.
void halve_pixels(std::span<const uint8_t> src, uint32_t w, uint32_t h, std::vector<uint8_t>& out);

// The same kind of pixels of w x h enlarged twice on a side, bilinear with
// pixel centres kept (each output pixel 3/4 of its own source pixel and 1/4
// of the next one towards it, along each axis; edges repeat), written to the
// first W x H of that (W <= 2w, H <= 2h) into `dst`, W x H long; only its
// rows [first, end) when given.
void enlarge_pixels_twice(std::span<const uint8_t> src, uint32_t w, uint32_t h, std::span<uint8_t> dst,
                          uint32_t W, uint32_t H, uint32_t first = 0, uint32_t end = UINT32_MAX);
// Rows [first, end) of that enlargement on the calling thread alone, row
// `first` at `dst` and each next one `dst_stride` bytes on (another
// image's rows: a window's, say).
void enlarge_rows_twice(std::span<const uint8_t> src, uint32_t w, uint32_t h, uint8_t* dst, size_t dst_stride,
                        uint32_t W, uint32_t H, uint32_t first, uint32_t end);

// The run of the H rows `enlarge_pixels_twice` writes from h source rows
// whose every source row lies in [first, end): where those are opaque
// throughout, so are these (the weights of a pixel sum to whole), and
// finding them reads nothing. Empty (first == end) when there is none.
struct RowRun {
  uint32_t first = 0;
  uint32_t end = 0;
  friend bool operator==(const RowRun&, const RowRun&) = default;
};
RowRun enlarged_rows_within(RowRun source, uint32_t h, uint32_t H);

}  // namespace orvel_render::look
