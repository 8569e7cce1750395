// Decoding the PNG pictures of shot packages, with the picture's size read
// from its header and checked against limits before any pixel memory is
// taken, so a small hostile file cannot ask for gigabytes.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace orvel_codecs::png_decode {

struct ImageLimits {
  uint32_t max_side = 65535;
  // 2^27 pixels (512 MiB of BGRA): room for a 4096-pixel-wide scrolling
  // capture at its longest.
  uint64_t max_pixels = uint64_t{1} << 27;
};

struct PictureSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

struct BgraImage {
  std::vector<uint8_t> pixels;  // width x height packed BGRA, straight alpha
  uint32_t width = 0;
  uint32_t height = 0;
};

// Whether the bytes start with the PNG signature.
bool is_png(std::span<const uint8_t> bytes);

// The size in the header; the codec's message for a file that is no PNG.
std::expected<PictureSize, std::string> read_png_size(std::span<const uint8_t> bytes);

// "image has no pixels" for a zero side, "image too large: {w}x{h}" beyond
// the limits; nothing otherwise.
std::expected<void, std::string> check_size(PictureSize size, const ImageLimits& limits);

// Any PNG (palette, grey, 16-bit, with or without alpha) as 8-bit BGRA.
// Errors: the size check's texts, or the codec's message.
std::expected<BgraImage, std::string> decode_png(std::span<const uint8_t> bytes,
                                                 const ImageLimits& limits = {});

// As `decode_png`, reduced by `divisor`: each pixel the alpha-weighted mean
// of a divisor x divisor block, the sides rounded up. Rows are decoded one at
// a time, so only the reduced picture and one row are held. Interlaced
// pictures cannot be read a row at a time: "png: interlaced picture cannot be
// reduced".
std::expected<BgraImage, std::string> decode_png_reduced(std::span<const uint8_t> bytes,
                                                         const ImageLimits& limits, uint32_t divisor);

}  // namespace orvel_codecs::png_decode
