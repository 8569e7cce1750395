// The encoders behind `save_image`. Each takes a checked BGRA image and
// returns the whole file in memory, or the codec's message text; nothing here
// touches the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel_codecs {

// A BGRA image whose buffer is known to hold width x height x 4 bytes, rows
// packed, both sides at least 1.
struct Image {
  const uint8_t* bgra = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;

  size_t stride() const { return size_t{width} * 4; }
  const uint8_t* row(uint32_t y) const { return bgra + y * stride(); }
  size_t pixel_count() const { return size_t{width} * height; }
};

// The encoded file, or the codec's message.
using Encoded = std::expected<std::string, std::string>;

// Whether every alpha byte is 255. Encoders drop the alpha channel of such
// images where the format has a colour type without it: same pixels, less to
// compress.
bool is_opaque(const Image& image);

// A pixel composited onto white, the rule of every output without alpha:
// alpha 255 keeps its colour, 0 gives white, anything else
// (a * c + (255 - a) * 255) / 255 per channel, truncated.
inline uint8_t over_white(uint8_t c, uint8_t a) {
  return static_cast<uint8_t>((unsigned{a} * c + (255u - a) * 255u) / 255u);
}

// 8-bit sRGB code to linear light, for the floating-point formats.
float srgb_to_linear(uint8_t code);

struct PngOptions {
  // Keep the alpha channel of an opaque image (icons inside ICO want RGBA).
  bool force_alpha = false;
  // Less deflate time for a somewhat different size: for a picture that is
  // waited for now (the clipboard) rather than kept (a file).
  bool fast = false;
};
Encoded encode_png(const Image& image, PngOptions options = {});

// Flattened onto white, 4:4:4, `quality` 1..100 on the usual libjpeg scale.
Encoded encode_jpeg(const Image& image, int quality);
Encoded encode_webp_lossless(const Image& image);
// These three live in the module loaded on first use (extras/); the
// program's own definitions (app/extras_module.cpp) call into it.
Encoded encode_tiff(const Image& image);
Encoded encode_exr(const Image& image);
Encoded encode_avif(const Image& image);
Encoded encode_qoi(const Image& image);

// The pixels of QOI bytes as encode_qoi writes them, back as BGRA (alpha 255
// where the picture was stored without it); none when the bytes are not a
// QOI picture. For pictures the application packed itself.
struct QoiPixels {
  std::vector<uint8_t> bgra;
  uint32_t width = 0;
  uint32_t height = 0;
};
std::optional<QoiPixels> decode_qoi(std::string_view bytes);

// The netpbm flavour a file name asks for.
enum class PnmKind : uint8_t {
  Bitmap,     // .pbm: P4, black where the white-flattened luma is below 128
  Graymap,    // .pgm: P5, white-flattened luma
  Pixmap,     // .ppm: P6, white-flattened RGB
  Arbitrary,  // .pam: P7 RGB_ALPHA
  Any,        // .pnm: P6 when opaque, else P7 RGB_ALPHA, so no pixel is lost
};
Encoded encode_pnm(const Image& image, PnmKind kind);
Encoded encode_tga(const Image& image);
Encoded encode_bmp(const Image& image);
Encoded encode_ico(const Image& image);
Encoded encode_farbfeld(const Image& image);
Encoded encode_hdr(const Image& image);

}  // namespace orvel_codecs
