// Resampling and blurring of RGBA rasters for the background bake.
#pragma once

#include <cstdint>
#include <optional>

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

}  // namespace orvel_render::look
