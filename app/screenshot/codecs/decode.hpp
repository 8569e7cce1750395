// Decoding pictures that come from outside Glimara (pasted, dropped or opened
// files, overlays) to BGRA, each format by its own library, with sizes checked
// from headers before any pixel memory is taken.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace orvel_app::screenshot::codecs {

// The longest side of a picture taken from outside (a pasted or opened image,
// an overlay). Decoders refuse larger pictures from their headers, before any
// pixel memory is taken.
inline constexpr uint32_t kMaxDecodedSide = 8192;
// Files larger than this are not read at all.
inline constexpr uintmax_t kMaxDecodedFileBytes = uintmax_t{1} << 30;

enum class DecodeErrorKind : uint8_t {
  Read,         // the file could not be read: the system's message
  Unsupported,  // no known signature: "unsupported image format"
  Codec,        // the codec refused the data: its message
  Empty,        // "empty image"
  TooLarge,     // "image too large: {w}x{h}" (longest side above the limit)
};

struct DecodeError {
  DecodeErrorKind kind = DecodeErrorKind::Codec;
  std::string message;
};

struct DecodedImage {
  std::vector<uint8_t> pixels;  // width x height BGRA, straight alpha
  uint32_t width = 0;
  uint32_t height = 0;
};

using DecodeResult = std::expected<DecodedImage, DecodeError>;

// Decodes PNG, JPEG, WebP, GIF or BMP bytes, recognised by their signature;
// animated pictures give their first frame.
DecodeResult decode_image_bgra(std::span<const uint8_t> bytes);

// Reads a file whole and decodes it.
DecodeResult decode_image_bgra_path(const std::filesystem::path& path);

}  // namespace orvel_app::screenshot::codecs
