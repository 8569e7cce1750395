// The raster type of the look library: 8-bit RGBA rows without gaps, straight
// alpha. Backgrounds, gradients, thumbnails and swatches are made in it; the
// compositor takes it as its background image.
//
// Sizes are counted in 64 bits and capped, so the largest canvas a look can
// ask for (16384 x 32768) is refused up front instead of overflowing a byte
// count; a refused or failed allocation is an absent raster, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvel_render::look {

// The most pixels one raster of the look library may hold (1 GiB of RGBA).
inline constexpr uint64_t kMaxRasterPixels = uint64_t{1} << 28;

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width x height x 4 bytes: R, G, B, A

  size_t pixel_count() const { return size_t{width} * height; }
  size_t byte_count() const { return pixel_count() * 4; }
  uint8_t* at(uint32_t x, uint32_t y) { return pixels.data() + (size_t{y} * width + x) * 4; }
  const uint8_t* at(uint32_t x, uint32_t y) const { return pixels.data() + (size_t{y} * width + x) * 4; }

  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// True when a raster of width x height has at least one pixel and at most
// `kMaxRasterPixels`.
inline bool raster_size_ok(uint32_t width, uint32_t height) {
  const uint64_t n = uint64_t{width} * height;
  return n > 0 && n <= kMaxRasterPixels;
}

// A zeroed raster of that size; none when the size is refused or memory runs
// out.
std::optional<RgbaImage> make_raster(uint32_t width, uint32_t height);

}  // namespace orvel_render::look
