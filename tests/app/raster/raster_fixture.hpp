// Pictures and layers for the layer rasteriser's tests: small BGRA images
// with recognisable content, layer builders, and golden pictures under
// tests/app/data/raster (GLIMARA_UPDATE_GOLDENS=1 rewrites them).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "app/document/annotate_doc.hpp"
#include "app/document/shot_image_overlay.hpp"
#include "app/raster/coverage.hpp"
#include "app/raster/layers.hpp"
#include "app/screenshot/image_io.hpp"
#include "support/rng.hpp"

namespace raster_test {

using namespace orvel_app;
using namespace orvel_app::shot_annotate;

struct Image {
  uint32_t w = 0;
  uint32_t h = 0;
  std::vector<uint8_t> px;

  Image(uint32_t width, uint32_t height, uint8_t b = 240, uint8_t g = 240, uint8_t r = 240)
      : w(width), h(height), px(size_t{width} * height * 4) {
    for (size_t i = 0; i < px.size(); i += 4) {
      px[i] = b;
      px[i + 1] = g;
      px[i + 2] = r;
      px[i + 3] = 255;
    }
  }
  Target target() { return {px, w, h}; }
  uint8_t* at(uint32_t x, uint32_t y) { return &px[(size_t{y} * w + x) * 4]; }
  const uint8_t* at(uint32_t x, uint32_t y) const { return &px[(size_t{y} * w + x) * 4]; }
  // Drawn against a 1080 px reference drawn 1080 px wide: u = k = s = 1,
  // so reference-pixel sizes are target pixels.
  void draw(std::span<const ShotLayer> layers) {
    composite_layers_scaled(px, w, h, layers, 1080, 1080, 1080);
  }
  void draw(const ShotLayer& layer) { draw(std::span<const ShotLayer>(&layer, 1)); }
  friend bool operator==(const Image&, const Image&) = default;
  // Keeps failure messages short.
  friend void PrintTo(const Image& i, std::ostream* os) { *os << i.w << "x" << i.h << " image"; }
};

// Every byte random, alpha included.
inline Image noise(uint32_t w, uint32_t h, uint64_t seed) {
  Image img(w, h);
  test_support::Rng rng(seed);
  for (uint8_t& b : img.px) b = rng.byte();
  return img;
}

// A capture-like picture: light page, dark "text" runs, a coloured band.
inline Image page(uint32_t w, uint32_t h) {
  Image img(w, h, 246, 246, 246);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = img.at(x, y);
      if (y < h / 8) {
        p[0] = 200, p[1] = 140, p[2] = 60;
      } else if ((y / 6) % 3 != 2 && (x / 5) % 7 < 5) {
        p[0] = p[1] = p[2] = static_cast<uint8_t>(30 + (x * 7 + y * 3) % 40);
      }
    }
  }
  return img;
}

inline ShotLayer layer(OverlayMode mode, OverlayColor color = OverlayColor::rgb(220, 40, 30)) {
  ShotLayer e;
  e.mode = mode;
  e.layer = OverlayLayer::for_mode(mode);
  e.layer.color = color;
  e.layer.opacity = 1.0f;
  e.layer.rotate = 0.0f;
  return e;
}

// Pixels whose bytes differ between two images of one size.
inline size_t differing_pixels(const Image& a, const Image& b) {
  size_t n = 0;
  for (size_t i = 0; i < a.px.size(); i += 4) {
    n += a.px[i] != b.px[i] || a.px[i + 1] != b.px[i + 1] || a.px[i + 2] != b.px[i + 2] ||
         a.px[i + 3] != b.px[i + 3];
  }
  return n;
}

// Compares with the stored picture, allowing one level per channel where
// float rounding of anti-aliased edges may differ between builds.
inline void expect_golden(const std::string& name, const Image& img) {
  const std::filesystem::path path =
      std::filesystem::path(GLIMARA_SOURCE_DIR) / "tests/app/data/raster" / (name + ".png");
  if (std::getenv("GLIMARA_UPDATE_GOLDENS") != nullptr) {
    namespace ss = orvel_app::screenshot;
    ASSERT_TRUE(ss::save_image(path, img.px, img.w, img.h, ss::kFormatByExtension, 90).has_value());
    return;
  }
  const auto golden = orvel_app::shot_image_overlay::decode_image_bgra_path(path);
  ASSERT_TRUE(golden.has_value()) << path;
  ASSERT_EQ(golden->width, img.w);
  ASSERT_EQ(golden->height, img.h);
  size_t off = 0;
  int worst = 0;
  for (size_t i = 0; i < img.px.size(); ++i) {
    const int d = std::abs(int{golden->pixels[i]} - int{img.px[i]});
    worst = std::max(worst, d);
    off += d > 1;
  }
  EXPECT_EQ(off, 0u) << name << ": bytes off by more than one level (worst " << worst << ")";
}

}  // namespace raster_test
