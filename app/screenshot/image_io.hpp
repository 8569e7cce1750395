// Writing screenshots to image files, and scaling them down.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/screenshot/error.hpp"
#include "app/settings/shot_export_formats.hpp"

namespace orvel_app::screenshot {

// The formats `save_image` writes, chosen by a file extension.
enum class ImageFormat : uint8_t {
  Png,
  Jpeg,
  Gif,
  WebP,
  Pbm,
  Pgm,
  Ppm,
  Pam,
  Pnm,
  Tiff,
  Tga,
  Bmp,
  Ico,
  Hdr,
  OpenExr,
  Farbfeld,
  Avif,
  Qoi,
  Dds,  // recognised, but there is no encoder for it
};

// The format of an extension ("png", "JPG", ...) compared in ASCII lower
// case; none for anything not in the table.
std::optional<ImageFormat> format_for_extension(std::string_view extension);

// The format byte of `save_image` is the export's `ShotExportFormat`
// (app/settings/shot_export_formats.hpp): PNG's 0 picks the format by the
// file's extension (an export's ".png" reads as PNG), 1 is lossless WebP,
// 2 JPEG, 3 and above GIF.
constexpr uint8_t format_byte(settings::ShotExportFormat f) { return static_cast<uint8_t>(f); }
inline constexpr uint8_t kFormatByExtension = format_byte(settings::ShotExportFormat::Png);
inline constexpr uint8_t kFormatWebp = format_byte(settings::ShotExportFormat::Webp);
inline constexpr uint8_t kFormatJpeg = format_byte(settings::ShotExportFormat::Jpeg);
inline constexpr uint8_t kFormatGif = format_byte(settings::ShotExportFormat::Gif);

// Writes the BGRA image (rows packed, `width` x `height`) to `path`.
//
// The whole file is encoded in memory first and then replaces `path` in one
// step (written beside it, renamed over it, mode 0666 before the umask), so
// a failed encode or write leaves an existing file as it was and creates
// nothing.
//
// Format 0 picks the format from the extension: png and apng as PNG; jpg,
// jpeg and jfif as JPEG (quality 90; `jpeg_quality` is not used); gif; webp
// (lossless); pbm, pgm, ppm, pam and pnm as the netpbm flavour each name
// stands for; tif and tiff; tga; bmp; ico (at most 256 pixels a side); hdr
// (Radiance); exr (OpenEXR); ff (farbfeld); avif; qoi. Formats without alpha
// (JPEG, PBM, PGM, PPM, Radiance) composite the pixels onto white; PNG,
// TIFF, TGA, BMP and QOI leave out the alpha channel of a fully opaque image.
// Format 1 writes lossless WebP, format 2 JPEG at `jpeg_quality` held to
// 40..100, format 3 and above a one-frame GIF shown for 500 ms.
//
// Errors: `Encode` for an unknown extension, dds, a buffer shorter than
// width x height x 4 bytes ("webp" and "jpeg" for formats 1 and 2, "gif
// frame" for GIF), an image without pixels and every encoder failure. A
// failed write is `Io` with the system's error, whatever the format: the
// disk's failure (full, gone, refused), never the encoder's.
ScreenshotResult<> save_image(const std::filesystem::path& path, std::span<const uint8_t> bgra,
                              uint32_t width, uint32_t height, uint8_t format, uint8_t jpeg_quality);

// The file `save_image` writes, in memory, with the same choice of format
// (by `path`'s extension for format 0) and the same `Encode` errors; nothing
// is written. `waited_for` deflates a PNG for time (a capture the user waits
// to find in its folder now): about a tenth of the time for a file a few
// percent larger.
ScreenshotResult<std::string> encode_image(const std::filesystem::path& path, std::span<const uint8_t> bgra,
                                           uint32_t width, uint32_t height, uint8_t format,
                                           uint8_t jpeg_quality, bool waited_for = false);

// A new BGRA image.
struct ScaledImage {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Reduces an image captured at `scale` pixels a point to one pixel a point
// by averaging each source box (all four bytes alike, truncating). A scale of
// 1.01 or less returns a copy. `Encode` error when the buffer is shorter than
// width x height x 4 bytes or the image has no pixels.
ScreenshotResult<ScaledImage> downscale_to_1x(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                                              double scale);

// Scales an image down by `factor` (held to 0.05..1) with a triangle filter,
// each byte filtered on its own. A factor of 0.999 or more, or one that
// leaves the size as it is, returns a copy. `Encode` error when the buffer is
// shorter than width x height x 4 bytes or the image has no pixels.
ScreenshotResult<ScaledImage> scale_bgra(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                                         float factor);

}  // namespace orvel_app::screenshot
