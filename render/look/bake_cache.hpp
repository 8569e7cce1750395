// The small cache of background rasters that every look composition shares
// (the editor's preview, the default look of new captures, the outputs), so
// a look composed again at one of its last few sizes bakes its background
// once. The rasters are shared by reference count: a reader keeps its
// raster after newer bakes push it out, and nobody writes a cached raster.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/document/background_style.hpp"
#include "render/look/rgba_image.hpp"

namespace orvel_render::look {

// Rasters above this many pixels are baked but not kept.
inline constexpr uint64_t kMaxCachedPixels = uint64_t{1} << 26;

// The text that names a background raster: fill, pack, picture key, picture
// file, fit, both colours, gradient preset, blur (two decimals) and the custom
// gradient. Equal texts bake equal rasters.
std::string bake_key(const orvel_app::BackgroundStyle& stage);

// The raster of `stage` at width x height: a cached one when key and size
// match, else a new bake (of this system's wallpapers), which then pushes
// out the entry used longest ago. Null when the fill has no raster or it cannot be made.
std::shared_ptr<const RgbaImage> bake_cached(const orvel_app::BackgroundStyle& stage, uint32_t width,
                                             uint32_t height);

// How many bakes `bake_cached` has run, for tests and benchmarks.
uint64_t bake_count();

}  // namespace orvel_render::look
