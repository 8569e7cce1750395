// The still engine's PNG writer: premultiplied BGRA pixels to a PNG file.
//
// The pixels are turned back to straight alpha and written through the
// screenshot encoder (codecs/: libpng around a deflate that
// runs on every core). The file is replaced atomically: the PNG goes to a
// temporary file in the same folder that is renamed over the target, so a
// failed or interrupted write leaves the old file as it was.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvel_render::native {

// Return codes of `orvel_png_write`.
enum PngWriteCode : int32_t {
  kPngOk = 0,
  kPngInvalid = 1,  // "invalid png parameters": null path or pixels, or a zero side
  kPngEncode = 2,   // "could not create CGImage for PNG": the image cannot be encoded (too large, no memory)
  kPngDestination = 3,  // "could not create PNG destination": the path names no file in an existing folder
  kPngFinalize = 4,     // "could not finalize PNG": writing or renaming failed
};

// Writes `width` x `height` premultiplied BGRA pixels (rows of 4 x width
// bytes, no padding) as a PNG file at `path` (NUL-terminated UTF-8). Returns
// 0, or a code above with its message copied into `error` (cut to
// `capacity` - 1 bytes and NUL-terminated; nothing for a null buffer).
int32_t orvel_png_write(const char* path, const uint8_t* pixels, uint32_t width, uint32_t height, char* error,
                        size_t capacity);

// Premultiplied BGRA to straight BGRA, one pixel: each colour is
// round(c x 255 / a), at most 255; alpha 0 gives all zeros.
void unpremultiply_bgra(const uint8_t* in, uint8_t* out, size_t pixels);

}  // namespace orvel_render::native
