#include "app/screenshot/image_io.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <string>

#include "app/document/compare_gif.hpp"
#include "base/work_pool.hpp"
#include "codecs/codecs.hpp"
#include "core/files.hpp"

namespace orvel_app::screenshot {

namespace codecs = orvel_codecs;

namespace {

namespace fs = std::filesystem;
using codecs::Encoded;
using codecs::Image;

constexpr int kExtensionJpegQuality = 90;  // JPEG quality of the by-extension choice
constexpr uint32_t kGifFrameDelayMs = 500;
constexpr unsigned kFileMode = 0666;

// Checks the sides and the buffer; returns the problem, or nothing.
std::optional<std::string> check_buffer(std::span<const uint8_t> bgra, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return fmt::format("image has no pixels ({}x{})", width, height);
  const uint64_t pixels = uint64_t{width} * height;
  if (pixels > std::numeric_limits<size_t>::max() / 4 || bgra.size() < pixels * 4) {
    return fmt::format("pixel buffer holds {} bytes, a {}x{} image needs {}", bgra.size(), width, height,
                       pixels * 4);
  }
  return std::nullopt;
}

// The format of the path's extension, or the text that says why there is none.
std::expected<ImageFormat, std::string> format_of_path(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (ext.empty()) return std::unexpected(std::string("The image format could not be determined"));
  const std::string_view name = std::string_view(ext).substr(1);
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return std::unexpected(std::string("The image format could not be determined"));
  }
  const auto format = format_for_extension(name);
  if (!format) {
    return std::unexpected(fmt::format("The file extension {} was not recognized as an image format", ext));
  }
  if (*format == ImageFormat::Dds) return std::unexpected(std::string("DDS images cannot be written"));
  return *format;
}

Encoded encode_gif(std::span<const uint8_t> bgra, uint32_t width, uint32_t height) {
  const shot_image_overlay::GifFrame frame{bgra, width, height};
  return shot_image_overlay::encode_compare_gif_bytes(std::span(&frame, 1), kGifFrameDelayMs);
}

Encoded encode_as(ImageFormat format, const Image& image, bool waited_for) {
  using codecs::PnmKind;
  switch (format) {
    case ImageFormat::Png:
      return codecs::encode_png(image, {.fast = waited_for});
    case ImageFormat::Jpeg:
      return codecs::encode_jpeg(image, kExtensionJpegQuality);
    case ImageFormat::Gif:
      return encode_gif(std::span(image.bgra, image.pixel_count() * 4), image.width, image.height);
    case ImageFormat::WebP:
      return codecs::encode_webp_lossless(image);
    case ImageFormat::Pbm:
      return codecs::encode_pnm(image, PnmKind::Bitmap);
    case ImageFormat::Pgm:
      return codecs::encode_pnm(image, PnmKind::Graymap);
    case ImageFormat::Ppm:
      return codecs::encode_pnm(image, PnmKind::Pixmap);
    case ImageFormat::Pam:
      return codecs::encode_pnm(image, PnmKind::Arbitrary);
    case ImageFormat::Pnm:
      return codecs::encode_pnm(image, PnmKind::Any);
    case ImageFormat::Tiff:
      return codecs::encode_tiff(image);
    case ImageFormat::Tga:
      return codecs::encode_tga(image);
    case ImageFormat::Bmp:
      return codecs::encode_bmp(image);
    case ImageFormat::Ico:
      return codecs::encode_ico(image);
    case ImageFormat::Hdr:
      return codecs::encode_hdr(image);
    case ImageFormat::OpenExr:
      return codecs::encode_exr(image);
    case ImageFormat::Farbfeld:
      return codecs::encode_farbfeld(image);
    case ImageFormat::Avif:
      return codecs::encode_avif(image);
    case ImageFormat::Qoi:
      return codecs::encode_qoi(image);
    case ImageFormat::Dds:
      break;
  }
  return std::unexpected(std::string("DDS images cannot be written"));
}

// Runs an encoder; an exception (out of memory, no thread to be had) becomes
// its message so that nothing escapes this module.
template <class Fn>
Encoded guarded(Fn&& encode) {
  try {
    return encode();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Writes the encoded file. A write that fails is the disk's failure (full,
// gone, refused), never the encoder's, whatever the format.
ScreenshotResult<> write_file(const fs::path& path, const std::string& bytes) {
  const std::error_code ec = orvel_core::files::write_atomic(path, bytes, kFileMode);
  if (!ec) return {};
  return std::unexpected(ScreenshotError::io(ec));
}

}  // namespace

std::optional<ImageFormat> format_for_extension(std::string_view extension) {
  std::string lower(extension);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::pair<std::string_view, ImageFormat> kTable[] = {
      {"png", ImageFormat::Png},     {"apng", ImageFormat::Png},    {"jpg", ImageFormat::Jpeg},
      {"jpeg", ImageFormat::Jpeg},   {"jfif", ImageFormat::Jpeg},   {"gif", ImageFormat::Gif},
      {"webp", ImageFormat::WebP},   {"pbm", ImageFormat::Pbm},     {"pgm", ImageFormat::Pgm},
      {"ppm", ImageFormat::Ppm},     {"pam", ImageFormat::Pam},     {"pnm", ImageFormat::Pnm},
      {"tif", ImageFormat::Tiff},    {"tiff", ImageFormat::Tiff},   {"tga", ImageFormat::Tga},
      {"bmp", ImageFormat::Bmp},     {"ico", ImageFormat::Ico},     {"hdr", ImageFormat::Hdr},
      {"exr", ImageFormat::OpenExr}, {"ff", ImageFormat::Farbfeld}, {"avif", ImageFormat::Avif},
      {"qoi", ImageFormat::Qoi},     {"dds", ImageFormat::Dds},
  };
  for (const auto& [name, format] : kTable) {
    if (name == lower) return format;
  }
  return std::nullopt;
}

ScreenshotResult<std::string> encode_image(const fs::path& path, std::span<const uint8_t> bgra,
                                           uint32_t width, uint32_t height, uint8_t format,
                                           uint8_t jpeg_quality, bool waited_for) {
  const auto failed = [](std::string message) -> ScreenshotResult<std::string> {
    return std::unexpected(ScreenshotError::encode(std::move(message)));
  };
  const auto done = [&](Encoded bytes) -> ScreenshotResult<std::string> {
    if (!bytes) return failed(std::move(bytes.error()));
    return std::move(*bytes);
  };
  // A byte past the formats' table writes GIF, as every byte from 3 up
  // always has.
  const auto as = format < settings::kShotExportFormats.size()
                      ? static_cast<settings::ShotExportFormat>(format)
                      : settings::ShotExportFormat::Gif;
  const Image image{bgra.data(), width, height};
  switch (as) {
    case settings::ShotExportFormat::Png: {
      auto by_extension = format_of_path(path);
      if (!by_extension) return failed(by_extension.error());
      if (auto problem = check_buffer(bgra, width, height)) return failed(*problem);
      return done(guarded([&] { return encode_as(*by_extension, image, waited_for); }));
    }
    case settings::ShotExportFormat::Webp:
      if (check_buffer(bgra, width, height)) return failed("webp");
      return done(guarded([&] { return codecs::encode_webp_lossless(image); }));
    case settings::ShotExportFormat::Jpeg: {
      if (check_buffer(bgra, width, height)) return failed("jpeg");
      const int quality = std::clamp<int>(jpeg_quality, 40, 100);
      return done(guarded([&] { return codecs::encode_jpeg(image, quality); }));
    }
    case settings::ShotExportFormat::Gif:
      // The GIF writer checks the frame itself ("gif frame").
      return done(guarded([&] { return encode_gif(bgra, width, height); }));
  }
  return failed(fmt::format("no encoder for format {}", format));
}

ScreenshotResult<> save_image(const fs::path& path, std::span<const uint8_t> bgra, uint32_t width,
                              uint32_t height, uint8_t format, uint8_t jpeg_quality) {
  auto bytes = encode_image(path, bgra, width, height, format, jpeg_quality);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return write_file(path, *bytes);
}

namespace {

// A float-to-index conversion that saturates: NaN and negatives give 0,
// values at or past `limit` give `limit`.
uint64_t saturating_index(double v, uint64_t limit) {
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(limit)) return limit;
  return static_cast<uint64_t>(v);
}

// The source range [begin, end) of output index `o` of a box reduction.
std::pair<uint64_t, uint64_t> box_range(double scale, uint64_t o, uint64_t size) {
  const uint64_t begin =
      std::min(saturating_index(std::floor(scale * static_cast<double>(o)), size), size - 1);
  const uint64_t end = std::max(
      std::min(size, saturating_index(std::floor(scale * static_cast<double>(o + 1)), size)), begin + 1);
  return {begin, end};
}

uint32_t reduced_side(double side, double scale) {
  const double v = std::round(side / scale);
  return static_cast<uint32_t>(std::max<uint64_t>(saturating_index(v, UINT32_MAX), 1));
}

ScaledImage copy_of(std::span<const uint8_t> bgra, uint32_t width, uint32_t height) {
  const size_t n = size_t{width} * height * 4;
  return ScaledImage{std::vector<uint8_t>(bgra.begin(), bgra.begin() + static_cast<ptrdiff_t>(n)), width,
                     height};
}

}  // namespace

namespace {

ScreenshotResult<ScaledImage> box_reduce(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                                         double scale) {
  if (auto problem = check_buffer(bgra, width, height))
    return std::unexpected(ScreenshotError::encode(*problem));
  if (!(scale > 1.01)) return copy_of(bgra, width, height);

  ScaledImage out;
  out.width = reduced_side(width, scale);
  out.height = reduced_side(height, scale);
  out.pixels.assign(size_t{out.width} * out.height * 4, 0);
  const size_t stride = size_t{width} * 4;
  orvel_base::WorkPool::shared().for_each(out.height, 0, [&](size_t oy) {
    const auto [y0, y1] = box_range(scale, oy, height);
    uint8_t* q = out.pixels.data() + oy * out.width * 4;
    for (uint32_t ox = 0; ox < out.width; ++ox, q += 4) {
      const auto [x0, x1] = box_range(scale, ox, width);
      uint64_t sum[4] = {0, 0, 0, 0};
      for (uint64_t y = y0; y < y1; ++y) {
        const uint8_t* p = bgra.data() + y * stride + x0 * 4;
        for (uint64_t x = x0; x < x1; ++x, p += 4) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
          sum[3] += p[3];
        }
      }
      const uint64_t count = (y1 - y0) * (x1 - x0);
      for (int c = 0; c < 4; ++c) q[c] = static_cast<uint8_t>(sum[c] / count);
    }
  });
  return out;
}

// The source taps of one output index of the triangle filter.
struct Taps {
  size_t first = 0;            // the first source index
  std::vector<float> weights;  // normalised, one per source index from `first`
};

std::vector<Taps> triangle_taps(uint32_t old_size, uint32_t new_size) {
  std::vector<Taps> all(new_size);
  const float ratio = static_cast<float>(old_size) / static_cast<float>(new_size);
  const float support = std::max(ratio, 1.0f);
  for (uint32_t o = 0; o < new_size; ++o) {
    const float centre = (static_cast<float>(o) + 0.5f) * ratio;
    const auto left = static_cast<int64_t>(
        std::clamp<double>(std::floor(centre - support), 0.0, static_cast<double>(old_size) - 1));
    const auto right = static_cast<int64_t>(
        std::clamp<double>(std::ceil(centre + support), static_cast<double>(left + 1), old_size));
    Taps& taps = all[o];
    taps.first = static_cast<size_t>(left);
    float sum = 0;
    for (int64_t i = left; i < right; ++i) {
      const float w = std::max(0.0f, 1.0f - std::abs((static_cast<float>(i) - (centre - 0.5f)) / support));
      taps.weights.push_back(w);
      sum += w;
    }
    if (sum > 0) {
      for (float& w : taps.weights) w /= sum;
    }
  }
  return all;
}

ScreenshotResult<ScaledImage> triangle_scale(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                                             float factor) {
  if (auto problem = check_buffer(bgra, width, height))
    return std::unexpected(ScreenshotError::encode(*problem));
  // A factor that is not a number scales nothing.
  const float f = std::isnan(factor) ? 1.0f : std::clamp(factor, 0.05f, 1.0f);
  if (f >= 0.999f) return copy_of(bgra, width, height);
  const auto new_w = std::max<uint32_t>(static_cast<uint32_t>(std::round(f * static_cast<float>(width))), 1);
  const auto new_h = std::max<uint32_t>(static_cast<uint32_t>(std::round(f * static_cast<float>(height))), 1);
  if (new_w == width && new_h == height) return copy_of(bgra, width, height);

  // Both passes run row by row: the vertical pass of one output row into a
  // row of floats, then the horizontal pass of that row into bytes.
  const std::vector<Taps> rows = triangle_taps(height, new_h);
  const std::vector<Taps> cols = triangle_taps(width, new_w);
  const size_t stride = size_t{width} * 4;
  ScaledImage out{std::vector<uint8_t>(size_t{new_w} * new_h * 4), new_w, new_h};
  orvel_base::WorkPool::shared().for_each_with<std::vector<float>>(
      new_h, 0, [&](size_t oy, std::vector<float>& mid) {
        mid.assign(stride, 0.0f);
        const Taps& taps = rows[oy];
        for (size_t k = 0; k < taps.weights.size(); ++k) {
          const uint8_t* src = bgra.data() + (taps.first + k) * stride;
          const float w = taps.weights[k];
          for (size_t i = 0; i < stride; ++i) mid[i] += w * static_cast<float>(src[i]);
        }
        uint8_t* out_row = out.pixels.data() + oy * new_w * 4;
        for (uint32_t ox = 0; ox < new_w; ++ox) {
          const Taps& col = cols[ox];
          float acc[4] = {0, 0, 0, 0};
          for (size_t k = 0; k < col.weights.size(); ++k) {
            const float* p = mid.data() + (col.first + k) * 4;
            for (int c = 0; c < 4; ++c) acc[c] += col.weights[k] * p[c];
          }
          for (int c = 0; c < 4; ++c) {
            out_row[ox * 4 + c] = static_cast<uint8_t>(std::clamp(std::round(acc[c]), 0.0f, 255.0f));
          }
        }
      });
  return out;
}

// Turns an exception of the scaling (out of memory for the new image) into
// an `Encode` error.
template <class Fn>
ScreenshotResult<ScaledImage> guarded_scale(Fn&& scale) {
  try {
    return scale();
  } catch (const std::exception& e) {
    return std::unexpected(ScreenshotError::encode(e.what()));
  }
}

}  // namespace

ScreenshotResult<ScaledImage> downscale_to_1x(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                                              double scale) {
  return guarded_scale([&] { return box_reduce(bgra, width, height, scale); });
}

ScreenshotResult<ScaledImage> scale_bgra(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                                         float factor) {
  return guarded_scale([&] { return triangle_scale(bgra, width, height, factor); });
}

}  // namespace orvel_app::screenshot
