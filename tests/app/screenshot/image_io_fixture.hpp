// Independent decoders of what save_image writes (ImageMagick, libpng, the
// QOI, AVIF and OpenEXR libraries, farbfeld by hand) and test pictures.
#pragma once

#include <ImfRgbaFile.h>
#include <avif/avif.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define QOI_NO_STDIO
#include <qoi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/screenshot/image_io.hpp"
#include "support/sandbox.hpp"

namespace orvel_app::screenshot {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run_output;
using test_support::TempDir;

// An RGBA image as a decoder returned it.
struct Rgba {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> px;  // R, G, B, A
};

// The first image of a file, decoded by ImageMagick into PAM. `to_srgb`
// converts what ImageMagick reads as linear light (OpenEXR, Radiance) to
// sRGB codes.
inline std::optional<Rgba> magick_decode(const fs::path& file, bool to_srgb = false) {
  std::vector<std::string> args{"convert", file.string() + "[0]"};
  if (to_srgb) args.insert(args.end(), {"-colorspace", "sRGB"});
  args.insert(args.end(), {"-depth", "8", "pam:-"});
  auto pam = run_output(args);
  if (!pam) return std::nullopt;
  std::istringstream header(*pam);
  std::string token, tuple;
  Rgba out;
  unsigned depth = 0, maxval = 0;
  while (header >> token && token != "ENDHDR") {
    if (token == "WIDTH") header >> out.width;
    if (token == "HEIGHT") header >> out.height;
    if (token == "DEPTH") header >> depth;
    if (token == "MAXVAL") header >> maxval;
    if (token == "TUPLTYPE") header >> tuple;
  }
  if (maxval != 255 || depth == 0 || depth > 4) return std::nullopt;
  const size_t start = pam->find("ENDHDR\n") + 7;
  const size_t pixels = size_t{out.width} * out.height;
  if (pam->size() < start + pixels * depth) return std::nullopt;
  const auto* p = reinterpret_cast<const uint8_t*>(pam->data() + start);
  out.px.resize(pixels * 4);
  for (size_t i = 0; i < pixels; ++i, p += depth) {
    uint8_t* q = &out.px[i * 4];
    if (depth <= 2) {
      q[0] = q[1] = q[2] = p[0];
      q[3] = depth == 2 ? p[1] : 255;
    } else {
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
      q[3] = depth == 4 ? p[3] : 255;
    }
  }
  return out;
}

inline std::optional<Rgba> libpng_decode(const fs::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Rgba out{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.px.data(), 0, nullptr)) return std::nullopt;
  return out;
}

inline std::optional<Rgba> qoi_read(const fs::path& file) {
  const std::string bytes = read_file(file);
  qoi_desc desc{};
  void* px = qoi_decode(bytes.data(), static_cast<int>(bytes.size()), &desc, 4);
  if (px == nullptr) return std::nullopt;
  Rgba out{desc.width, desc.height, {}};
  out.px.assign(static_cast<uint8_t*>(px), static_cast<uint8_t*>(px) + size_t{desc.width} * desc.height * 4);
  std::free(px);
  return out;
}

inline std::optional<Rgba> avif_read(const fs::path& file) {
  const std::string bytes = read_file(file);
  avifDecoder* decoder = avifDecoderCreate();
  avifImage* image = avifImageCreateEmpty();
  std::optional<Rgba> out;
  if (avifDecoderReadMemory(decoder, image, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) ==
      AVIF_RESULT_OK) {
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    avifRGBImageAllocatePixels(&rgb);
    if (avifImageYUVToRGB(image, &rgb) == AVIF_RESULT_OK) {
      out = Rgba{image->width, image->height, {}};
      out->px.assign(rgb.pixels, rgb.pixels + size_t{image->width} * image->height * 4);
    }
    avifRGBImageFreePixels(&rgb);
  }
  avifImageDestroy(image);
  avifDecoderDestroy(decoder);
  return out;
}

inline std::optional<Rgba> farbfeld_read(const fs::path& file) {
  const std::string b = read_file(file);
  if (b.size() < 16 || b.compare(0, 8, "farbfeld") != 0) return std::nullopt;
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
  };
  Rgba out{be32(8), be32(12), {}};
  const size_t n = size_t{out.width} * out.height * 4;
  if (b.size() != 16 + n * 2) return std::nullopt;
  out.px.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const unsigned v = (static_cast<uint8_t>(b[16 + 2 * i]) << 8) | static_cast<uint8_t>(b[17 + 2 * i]);
    if (v % 257 != 0) return std::nullopt;  // 8-bit values widen exactly
    out.px[i] = static_cast<uint8_t>(v / 257);
  }
  return out;
}

// A BGRA test image: flat panels, a gradient, noise and text-like strokes;
// with `alpha`, stripes of alpha 0, 255 and values between.
struct Bgra {
  uint32_t width;
  uint32_t height;
  std::vector<uint8_t> px;
};

inline Bgra make_image(uint32_t width, uint32_t height, bool alpha, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  Bgra img{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &img.px[(size_t{y} * width + x) * 4];
      if (x < width / 3) {  // flat panels
        p[0] = y < height / 2 ? 0xf7 : 0x30;
        p[1] = y < height / 2 ? 0xf5 : 0x84;
        p[2] = y < height / 2 ? 0xf5 : 0xff;
      } else if (x < 2 * width / 3) {  // gradient with strokes
        p[0] = static_cast<uint8_t>(x * 255 / width);
        p[1] = static_cast<uint8_t>(y * 255 / height);
        p[2] = static_cast<uint8_t>((x + y) & 0xff);
        if ((x % 7 == 1 || y % 11 == 3) && (x + y) % 3 != 0) p[0] = p[1] = p[2] = 0x1d;
      } else {  // noise
        const uint32_t r = rng();
        p[0] = r & 0xff;
        p[1] = (r >> 8) & 0xff;
        p[2] = (r >> 16) & 0xff;
      }
      p[3] = 255;
      if (alpha) {
        const uint32_t band = (x / 5 + y / 3) % 5;
        p[3] = band == 0 ? 0 : band == 1 ? 128 : band == 2 ? static_cast<uint8_t>(rng()) : 255;
      }
    }
  }
  return img;
}

// The image as RGBA, the way an exact decoder must return it.
inline std::vector<uint8_t> to_rgba(const Bgra& img) {
  std::vector<uint8_t> out(img.px.size());
  for (size_t i = 0; i < img.px.size(); i += 4) {
    out[i] = img.px[i + 2];
    out[i + 1] = img.px[i + 1];
    out[i + 2] = img.px[i];
    out[i + 3] = img.px[i + 3];
  }
  return out;
}

inline uint8_t white(uint8_t c, uint8_t a) { return static_cast<uint8_t>((a * c + (255 - a) * 255) / 255); }

// The image composited onto white as opaque RGBA.
inline std::vector<uint8_t> on_white(const Bgra& img) {
  std::vector<uint8_t> out(img.px.size());
  for (size_t i = 0; i < img.px.size(); i += 4) {
    const uint8_t a = img.px[i + 3];
    out[i] = white(img.px[i + 2], a);
    out[i + 1] = white(img.px[i + 1], a);
    out[i + 2] = white(img.px[i], a);
    out[i + 3] = 255;
  }
  return out;
}

// Largest and mean absolute difference over the colour channels.
struct Diff {
  int max = 0;
  double mean = 0;
};

inline Diff rgb_diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  Diff d;
  size_t n = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (i % 4 == 3) continue;
    const int v = std::abs(int{a[i]} - int{b[i]});
    d.max = std::max(d.max, v);
    d.mean += v;
    ++n;
  }
  d.mean /= std::max<size_t>(n, 1);
  return d;
}

inline ScreenshotResult<> save(const fs::path& path, const Bgra& img, uint8_t format = 0,
                               uint8_t quality = 90) {
  return save_image(path, img.px, img.width, img.height, format, quality);
}

}  // namespace
}  // namespace orvel_app::screenshot
