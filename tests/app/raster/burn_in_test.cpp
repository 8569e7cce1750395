// Flattening a shot: the spotlight with its blur cache, the layers drawn
// after it, and the text watermark, visible and hidden.
#include "app/raster/burn_in.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/document/shot_image_overlay.hpp"
#include "app/raster/bitmap_ops.hpp"
#include "app/raster/layers.hpp"
#include "app/raster/text_watermark.hpp"
#include "app/screenshot/image_io.hpp"
#include "support/golden.hpp"
#include "support/offscreen_gui.hpp"
#include "support/rng.hpp"
#include "support/sandbox.hpp"

namespace {

using test_support::expect_golden;

using namespace orvel_app;
using namespace orvel_app::shot_annotate;
using test_support::Rng;
namespace wm = orvel_app::shot_watermark;
namespace ss = orvel_app::screenshot;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- fixtures -----------------------------------------------------------

std::vector<uint8_t> noise(uint32_t w, uint32_t h, Rng& rng, uint8_t lo = 0, uint8_t alpha = 255) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    for (int c = 0; c < 3; ++c) px[i + c] = static_cast<uint8_t>(lo + rng.below(256u - lo));
    px[i + 3] = alpha;
  }
  return px;
}

// Coloured stripes under a checker: the blur and the cut-outs are plain to
// see on it.
std::vector<uint8_t> pattern(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      const bool dark = ((x / 4) + (y / 4)) % 2 == 0;
      p[0] = static_cast<uint8_t>(dark ? 40 : 230);
      p[1] = static_cast<uint8_t>((x * 255) / std::max(w - 1, 1u));
      p[2] = static_cast<uint8_t>((y * 255) / std::max(h - 1, 1u));
      p[3] = 255;
    }
  }
  return px;
}

std::vector<uint8_t> flat(uint32_t w, uint32_t h, uint8_t b, uint8_t g, uint8_t r) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = b;
    px[i + 1] = g;
    px[i + 2] = r;
    px[i + 3] = 255;
  }
  return px;
}

SharedPixels share(std::vector<uint8_t> px) {
  return std::make_shared<const std::vector<uint8_t>>(std::move(px));
}

// An enabled spotlight (a highlight layer) at a place on the canvas.
ShotLayer spotlight(OverlayShape shape, OverlayPoint center, float size, float aspect = 1.0f,
                    OverlayColor color = OverlayColor::rgb(0, 0, 0), float opacity = 0.5f,
                    std::optional<float> blur = std::nullopt) {
  ShotLayer s{OverlayMode::Highlight, OverlayLayer::for_mode(OverlayMode::Highlight), std::nullopt};
  s.layer.enabled = true;
  s.layer.shape = shape;
  s.layer.center = center;
  s.layer.size = size;
  s.layer.aspect = aspect;
  s.layer.color = color;
  s.layer.opacity = opacity;
  s.layer.round = 0.0f;
  if (blur) s.layer.content_mut().blur_radius = blur;
  return s;
}

ShotLayer highlighter(OverlayHighlightStyle style) {
  ShotLayer s{OverlayMode::Highlighter, OverlayLayer::for_mode(OverlayMode::Highlighter), std::nullopt};
  s.layer.content_mut().highlight_style = style;
  return s;
}

// ---- spotlight plan -----------------------------------------------------

constexpr Rgb kSlate{0x24, 0x30, 0x44};

bool same_rgb(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

TEST(SpotlightPlan, ColourStrengthAndBlurRadius) {
  const OverlayColor black = OverlayColor::rgb(0, 0, 0), red = OverlayColor::rgb(255, 0, 0),
                     green = OverlayColor::rgb(0, 200, 0), blue = OverlayColor::rgb(0, 0, 255);
  const auto at = [](OverlayColor c, float opacity, std::optional<float> blur = std::nullopt) {
    return spotlight(OverlayShape::Rectangle, {0.5f, 0.5f}, 0.3f, 1.0f, c, opacity, blur);
  };
  ShotLayer spot_highlighter = highlighter(OverlayHighlightStyle::Spotlight);
  spot_highlighter.layer.color = blue;
  spot_highlighter.layer.opacity = 0.4f;
  struct Case {
    const char* name;
    std::vector<ShotLayer> layers;
    uint32_t w, h, ref_w, ref_h, out_w;
    Rgb dim;
    float strength;
    uint32_t radius;
  };
  const Case cases[] = {
      {"black means slate, strength capped", {at(black, 0.9f)}, 900, 2000, 900, 2000, 900, kSlate, 0.85f, 10},
      {"transparent means slate, strength floor",
       {at(OverlayColor::transparent(), 0.01f)},
       200,
       200,
       200,
       200,
       200,
       kSlate,
       0.08f,
       4},
      {"own colour, blur capped at 18", {at(red, 0.5f)}, 3000, 3000, 3000, 3000, 3000, {255, 0, 0}, 0.5f, 18},
      {"first colour, largest blur",
       {at(green, 0.3f, 3.0f), at(red, 0.7f, 9.0f)},
       1080,
       1080,
       1080,
       1080,
       1080,
       {0, 200, 0},
       0.3f,
       9},
      {"blur follows the output width",
       {at(red, 0.5f, 7.0f)},
       540,
       540,
       1080,
       1080,
       540,
       {255, 0, 0},
       0.5f,
       4},
      {"blur follows the reference canvas",
       {at(red, 0.5f, 5.0f)},
       2160,
       2160,
       2160,
       2160,
       2160,
       {255, 0, 0},
       0.5f,
       10},
      {"a marker highlighter is no spotlight",
       {highlighter(OverlayHighlightStyle::Marker), spot_highlighter},
       400,
       400,
       400,
       400,
       400,
       {0, 0, 255},
       0.4f,
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plan = plan_spotlight(c.layers, c.w, c.h, c.ref_w, c.ref_h, c.out_w);
    ASSERT_TRUE(plan.has_value());
    EXPECT_TRUE(same_rgb(plan->dim, c.dim));
    EXPECT_FLOAT_EQ(plan->strength, c.strength);
    EXPECT_EQ(plan->blur_radius, c.radius);
  }
}

TEST(SpotlightPlan, LayersThatAreNoSpotlight) {
  ShotLayer disabled = spotlight(OverlayShape::Rectangle, {0.5f, 0.5f}, 0.3f);
  disabled.layer.enabled = false;
  ShotLayer box{OverlayMode::Box, OverlayLayer::for_mode(OverlayMode::Box), std::nullopt};
  // A highlighter without a content record reads the default style.
  ShotLayer bare{OverlayMode::Highlighter, OverlayLayer{}, std::nullopt};
  const std::vector<ShotLayer> none[] = {
      {}, {disabled}, {highlighter(OverlayHighlightStyle::Marker)}, {box}, {bare}};
  for (const auto& layers : none) EXPECT_FALSE(plan_spotlight(layers, 100, 100, 100, 100, 100).has_value());
}

TEST(SpotlightPlan, RegionsFollowTheLayerBoxes) {
  ShotLayer rounded = spotlight(OverlayShape::RoundedRect, {0.25f, 0.25f}, 0.25f, 0.5f);
  rounded.layer.round = 0.9f;  // held to 0.5
  const std::vector<ShotLayer> layers{rounded, spotlight(OverlayShape::Circle, {0.5f, 0.5f}, 0.5f),
                                      spotlight(OverlayShape::Ellipse, {0.75f, 0.75f}, 0.25f, 0.5f),
                                      spotlight(OverlayShape::Square, {0.5f, 0.5f}, 0.25f, 3.0f)};
  const auto plan = plan_spotlight(layers, 200, 100, 200, 100, 200);
  ASSERT_TRUE(plan.has_value());
  const std::vector<SpotlightRegion> want{
      {{25.0f, 12.5f, 50.0f, 25.0f}, 0.5f, false},
      {{75.0f, 25.0f, 50.0f, 50.0f}, 0.0f, true},  // the circle's size is of the shorter side
      {{125.0f, 62.5f, 50.0f, 25.0f}, 0.0f, true},
      {{75.0f, 25.0f, 50.0f, 50.0f}, 0.0f, false},  // a square ignores its aspect
  };
  EXPECT_EQ(plan->regions, want);
}

// ---- spotlight pixels ---------------------------------------------------

// The spotlight as plainly as it can be written: blur, then per pixel the
// dim with float arithmetic, then every pixel centre tested against every
// region.
std::vector<uint8_t> reference_spotlight(const std::vector<uint8_t>& src, uint32_t w, uint32_t h,
                                         const SpotlightPlan& plan) {
  std::vector<uint8_t> out = src;
  box_blur_rect(Target{out, w, h}, plan.blur_radius,
                OverlayRect{0, 0, static_cast<float>(w), static_cast<float>(h)});
  const float s = plan.strength;
  const float col[3] = {static_cast<float>(plan.dim.b), static_cast<float>(plan.dim.g),
                        static_cast<float>(plan.dim.r)};
  for (size_t i = 0; i < out.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      out[i + c] =
          static_cast<uint8_t>(std::fmin(s * col[c] + (1.0f - s) * static_cast<float>(out[i + c]), 255.0f));
    }
    out[i + 3] = 255;
  }
  for (const SpotlightRegion& r : plan.regions) {
    const OverlayRect b = r.box;
    for (uint32_t j = 0; j < h; ++j) {
      for (uint32_t i = 0; i < w; ++i) {
        const float px = static_cast<float>(i) + 0.5f, py = static_cast<float>(j) + 0.5f;
        bool inside;
        if (r.ellipse) {
          const float rx = b.width / 2, ry = b.height / 2;
          const float nx = (px - (b.x + rx)) / rx, ny = (py - (b.y + ry)) / ry;
          inside = rx >= 1 && ry >= 1 && nx * nx + ny * ny <= 1.0f;
        } else {
          inside = px >= b.x && px < b.x + b.width && py >= b.y && py < b.y + b.height;
          const float c = std::fmax(std::fmin(b.width, b.height) * r.corner, 0.0f);
          if (inside && c > 0.25f) {
            const float dx = px < b.x + c              ? b.x + c - px
                             : px >= b.x + b.width - c ? px - (b.x + b.width - c)
                                                       : 0;
            const float dy = py < b.y + c               ? b.y + c - py
                             : py >= b.y + b.height - c ? py - (b.y + b.height - c)
                                                        : 0;
            inside = dx * dx + dy * dy <= c * c;
          }
        }
        if (!inside) continue;
        const size_t k = (size_t{j} * w + i) * 4;
        std::copy_n(&src[k], 3, &out[k]);
        out[k + 3] = 255;
      }
    }
  }
  return out;
}

TEST(SpotlightBurn, MatchesThePlainReferenceOnRandomLayers) {
  // Wide enough that the dimming runs on several threads.
  const uint32_t w = 401, h = 203;
  const OverlayShape shapes[] = {OverlayShape::Circle,    OverlayShape::Ellipse, OverlayShape::RoundedRect,
                                 OverlayShape::Rectangle, OverlayShape::Square,  OverlayShape::Polygon};
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    Rng rng(seed);
    const std::vector<uint8_t> src = noise(w, h, rng, 0, static_cast<uint8_t>(rng.below(256)));
    std::vector<ShotLayer> layers;
    const int count = rng.between(1, 4);
    for (int n = 0; n < count; ++n) {
      ShotLayer s = spotlight(shapes[rng.below(6)], {rng.uniform(-0.1f, 1.1f), rng.uniform(-0.1f, 1.1f)},
                              rng.uniform(0.0f, 0.7f), rng.uniform(0.05f, 3.0f),
                              OverlayColor::rgb(rng.byte(), rng.byte(), rng.byte()), rng.uniform(0.0f, 1.0f));
      s.layer.round = rng.uniform(0.0f, 0.5f);
      if (rng.below(2) == 0) s.layer.content_mut().blur_radius = rng.uniform(1.0f, 12.0f);
      layers.push_back(s);
    }
    const auto plan = plan_spotlight(layers, w, h, w, h, w);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(burn_in_scaled(std::span<const uint8_t>(src), w, h, layers, w, h, w),
              reference_spotlight(src, w, h, *plan));
  }
}

// Pixel centres on the left and top edge are inside, those on the right and
// bottom edge outside.
TEST(SpotlightBurn, CutOutFollowsPixelCentres) {
  const uint32_t n = 64;
  Rng rng(7);
  // Bright source, half transparent: a cut-out pixel is the source made
  // opaque, and the dimmed surroundings are far darker.
  const std::vector<uint8_t> src = noise(n, n, rng, 150, 128);
  // 8 x 8 box from 4.5 to 12.5 on both axes (17/128 and 1/8 are exact).
  const std::vector<ShotLayer> layers{spotlight(OverlayShape::Rectangle, {17.0f / 128, 17.0f / 128}, 0.125f,
                                                1.0f, OverlayColor::rgb(0, 0, 0), 0.85f)};
  const std::vector<uint8_t> out = burn_in_scaled(std::span<const uint8_t>(src), n, n, layers, n, n, n);
  for (uint32_t y = 0; y < n; ++y) {
    for (uint32_t x = 0; x < n; ++x) {
      const size_t k = (size_t{y} * n + x) * 4;
      const bool want = x >= 4 && x <= 11 && y >= 4 && y <= 11;
      const bool shown = std::equal(&out[k], &out[k] + 3, &src[k]);
      ASSERT_EQ(shown, want) << x << "," << y;
      ASSERT_EQ(out[k + 3], 255) << x << "," << y;
    }
  }
}

TEST(SpotlightBurn, Golden) {
  const uint32_t w = 64, h = 48;
  ShotLayer rounded = spotlight(OverlayShape::RoundedRect, {0.3f, 0.35f}, 0.4f, 0.6f);
  rounded.layer.round = 0.35f;
  const std::vector<ShotLayer> layers{rounded, spotlight(OverlayShape::Ellipse, {0.72f, 0.62f}, 0.38f, 0.55f),
                                      spotlight(OverlayShape::Rectangle, {0.2f, 0.82f}, 0.22f, 0.3f)};
  const std::vector<uint8_t> out =
      burn_in_scaled(std::span<const uint8_t>(pattern(w, h)), w, h, layers, w, h, w);
  expect_golden("burn_in", "spotlight", out, w, h);
}

// The spotlight comes first and the other layers are drawn over its result;
// the spotlight layers themselves are not drawn.
TEST(SpotlightBurn, OtherLayersAreDrawnOverTheSpotlight) {
  const uint32_t w = 96, h = 64;
  const std::vector<uint8_t> src = pattern(w, h);
  ShotLayer box{OverlayMode::Box, OverlayLayer::for_mode(OverlayMode::Box), std::nullopt};
  box.layer.center = {0.5f, 0.5f};
  box.layer.size = 0.5f;
  box.layer.color = OverlayColor::rgb(255, 0, 255);
  const ShotLayer spot = spotlight(OverlayShape::Rectangle, {0.5f, 0.5f}, 0.4f);
  const std::vector<ShotLayer> both{spot, box};
  const std::vector<ShotLayer> spot_only{spot};

  std::vector<uint8_t> want = burn_in_scaled(std::span<const uint8_t>(src), w, h, spot_only, w, h, w);
  composite_layers_scaled(want, w, h, both, w, h, w);
  EXPECT_EQ(burn_in_scaled(std::span<const uint8_t>(src), w, h, both, w, h, w), want);

  // Without a spotlight the layers go straight onto a copy of the source.
  const std::vector<ShotLayer> box_only{box};
  std::vector<uint8_t> plain = src;
  composite_layers_scaled(plain, w, h, box_only, w, h, w);
  EXPECT_EQ(burn_in_scaled(std::span<const uint8_t>(src), w, h, box_only, w, h, w), plain);
}

TEST(SpotlightBurn, UnusableSourceComesBackUnchanged) {
  const std::vector<ShotLayer> layers{spotlight(OverlayShape::Rectangle, {0.5f, 0.5f}, 0.4f)};
  const std::vector<uint8_t> src = pattern(16, 16);
  const std::vector<uint8_t> short_src(src.begin(), src.end() - 4);
  struct Case {
    const std::vector<uint8_t>* px;
    uint32_t w, h;
  };
  for (const Case& c : {Case{&src, 0, 16}, Case{&src, 16, 0}, Case{&short_src, 16, 16}}) {
    EXPECT_EQ(burn_in_scaled(std::span<const uint8_t>(*c.px), c.w, c.h, layers, 16, 16, 16), *c.px);
  }
  SpotlightBlurCache cache;
  EXPECT_TRUE(burn_in_scaled(SharedPixels{}, 16, 16, layers, cache, 16, 16, 16).empty());
}

// ---- the blur cache -----------------------------------------------------

TEST(SpotlightBlurCache, BlursOncePerSourceSizeAndRadius) {
  const uint32_t w = 120, h = 90;
  const SharedPixels src = share(pattern(w, h));
  std::vector<ShotLayer> layers{spotlight(OverlayShape::Circle, {0.4f, 0.5f}, 0.5f)};
  SpotlightBlurCache cache;

  burn_in_scaled(src, w, h, layers, cache, w, h, w);
  EXPECT_EQ(cache.blurs(), 1u);
  // Another preview of the same shot with the spotlight moved: no new blur.
  layers[0].layer.center = {0.6f, 0.5f};
  const std::vector<uint8_t> moved = burn_in_scaled(src, w, h, layers, cache, w, h, w);
  EXPECT_EQ(cache.blurs(), 1u);
  EXPECT_EQ(moved, burn_in_scaled(std::span<const uint8_t>(*src), w, h, layers, w, h, w));

  // A new radius blurs again, also when the old blur is still held (its
  // memory is then left alone): 9 reference pixels on a canvas this small
  // (size factor 0.75) are round(6.75) = 7.
  const SharedPixels held = cache.blurred();
  const std::vector<uint8_t> held_pixels = *held;
  layers[0].layer.content_mut().blur_radius = 9.0f;
  EXPECT_EQ(burn_in_scaled(src, w, h, layers, cache, w, h, w),
            burn_in_scaled(std::span<const uint8_t>(*src), w, h, layers, w, h, w));
  EXPECT_EQ(cache.blurs(), 2u);
  EXPECT_EQ(*held, held_pixels);
  EXPECT_EQ(cache.radius(), 7u);

  // Another size of the same buffer (a different reading of it) blurs again,
  // and so does the next radius into the memory nobody holds any more.
  burn_in_scaled(src, h, w, layers, cache, h, w, h);
  EXPECT_EQ(cache.blurs(), 3u);
  layers[0].layer.content_mut().blur_radius = 3.0f;
  EXPECT_EQ(burn_in_scaled(src, w, h, layers, cache, w, h, w),
            burn_in_scaled(std::span<const uint8_t>(*src), w, h, layers, w, h, w));
  EXPECT_EQ(cache.blurs(), 4u);
}

// A new picture must never show the blur of the one before, even where it
// sits at the same address with the same length (a buffer reused by a
// capture pool, or freed and handed out again).
TEST(SpotlightBlurCache, NewPictureAtTheSameAddressIsBlurredAfresh) {
  const uint32_t w = 80, h = 60;
  const std::vector<ShotLayer> layers{spotlight(OverlayShape::Rectangle, {0.5f, 0.5f}, 0.3f)};
  SpotlightBlurCache cache;

  // One storage handed out twice with different content (a capture pool
  // reusing its buffer), each time under its own owner.
  auto storage = std::make_shared<std::vector<uint8_t>>(flat(w, h, 250, 20, 20));
  SharedPixels first(storage, storage.get());
  burn_in_scaled(first, w, h, layers, cache, w, h, w);
  first.reset();
  const std::vector<uint8_t> green = flat(w, h, 20, 250, 20);
  std::copy(green.begin(), green.end(), storage->begin());
  const SharedPixels second(std::make_shared<int>(0), storage.get());
  ASSERT_EQ(second.get(), cache.source().get());
  EXPECT_EQ(burn_in_scaled(second, w, h, layers, cache, w, h, w),
            burn_in_scaled(std::span<const uint8_t>(green), w, h, layers, w, h, w));

  // A buffer freed by its caller stays with the cache, so the next capture
  // of the same size cannot land at its address while the blur is kept.
  SharedPixels a = share(flat(w, h, 10, 10, 240));
  const std::weak_ptr<const std::vector<uint8_t>> a_alive = a;
  const uint8_t* a_bytes = a->data();
  burn_in_scaled(a, w, h, layers, cache, w, h, w);
  a.reset();
  EXPECT_FALSE(a_alive.expired());
  const SharedPixels b = share(flat(w, h, 240, 240, 10));
  EXPECT_NE(b->data(), a_bytes);
  EXPECT_EQ(burn_in_scaled(b, w, h, layers, cache, w, h, w),
            burn_in_scaled(std::span<const uint8_t>(*b), w, h, layers, w, h, w));
  EXPECT_TRUE(a_alive.expired());  // replaced by b's blur
  cache.clear();
  EXPECT_EQ(cache.source(), nullptr);
  EXPECT_EQ(cache.blurred(), nullptr);
}

// ---- text watermark -------------------------------------------------------

class TextWatermark : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::OffscreenGui::ensure(); }
  static void TearDownTestSuite() { test_support::OffscreenGui::remove_runtime_dir(); }

  // What opaque black text of coverage `alpha` leaves of a white pixel, as
  // the compositing computes it.
  static int on_white(int alpha) {
    const float keep = 1.0f - static_cast<float>(alpha) / 255.0f;
    return static_cast<int>(std::fmin(keep * 255.0f, 255.0f));
  }
  // The box of the pixels black text of coverage 13 or more darkened on a
  // white image: the visible text, without the faint margin that trimming
  // keeps around it.
  struct Ink {
    int64_t left = INT64_MAX, top = INT64_MAX, right = -1, bottom = -1;
  };
  static Ink ink_of(const std::vector<uint8_t>& px, uint32_t w, uint32_t h) {
    const int darkest_margin = on_white(12), faintest_ink = on_white(13);
    EXPECT_LT(faintest_ink, darkest_margin);
    Ink ink;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        if (px[(size_t{y} * w + x) * 4 + 1] > faintest_ink) continue;
        ink.left = std::min<int64_t>(ink.left, x);
        ink.top = std::min<int64_t>(ink.top, y);
        ink.right = std::max<int64_t>(ink.right, x);
        ink.bottom = std::max<int64_t>(ink.bottom, y);
      }
    }
    return ink;
  }

  static ShotWatermark visible(std::string text) {
    ShotWatermark w;
    w.text = std::move(text);
    return w;
  }
};

TEST_F(TextWatermark, SizeAndMargin) {
  EXPECT_FLOAT_EQ(watermark_text_px(1000, 800, 0.38f), 800 * (0.038f + 0.016f));
  EXPECT_FLOAT_EQ(watermark_text_px(50, 5000, 1.0f), 10.0f);          // at least 10
  EXPECT_FLOAT_EQ(watermark_text_px(4000, 4000, 1.0f), 280.0f);       // at most 280
  EXPECT_FLOAT_EQ(watermark_text_px(1000, 800, 7.0f), 800 * 0.116f);  // size held to 1
  EXPECT_FLOAT_EQ(watermark_text_px(1000, 800, kNaN), watermark_text_px(1000, 800, ShotWatermark{}.size));
  EXPECT_FLOAT_EQ(watermark_corner_margin(1000, 800, 0.0f), 16.0f);
  EXPECT_FLOAT_EQ(watermark_corner_margin(1000, 800, 0.5f), 800 * 0.14f + 16);
  EXPECT_FLOAT_EQ(watermark_corner_margin(40, 40, 1.0f), 40 * 0.38f);  // at most 0.38 of the side
}

// Unturned text with no spacing sits 16 pixels from both edges of its
// corner: the ink ends one pixel inside that, past the trimmed margin.
TEST_F(TextWatermark, CornerAnchorsPlaceTheTextBoxCorner) {
  const uint32_t w = 1000, h = 800;
  struct Case {
    WatermarkAnchor anchor;
    int64_t left, top, right, bottom;  // the edges that must match; -1 for the free ones
  };
  const Case cases[] = {
      {WatermarkAnchor::TopLeft, 17, 17, -1, -1},
      {WatermarkAnchor::TopRight, -1, 17, 982, -1},
      {WatermarkAnchor::BottomLeft, 17, -1, -1, 782},
      {WatermarkAnchor::BottomRight, -1, -1, 982, 782},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.anchor));
    std::vector<uint8_t> px = flat(w, h, 255, 255, 255);
    ShotWatermark mark = visible("Glimara");
    mark.anchor = c.anchor;
    mark.angle = 0;
    mark.spacing = 0;
    mark.opacity = 1;
    mark.color = "#000000";
    burn_watermark(px, w, h, mark, DigitalMark::EmbedNow);
    const Ink ink = ink_of(px, w, h);
    ASSERT_GE(ink.right, 0) << "nothing drawn";
    if (c.left >= 0) {
      EXPECT_EQ(ink.left, c.left);
    }
    if (c.top >= 0) {
      EXPECT_EQ(ink.top, c.top);
    }
    if (c.right >= 0) {
      EXPECT_EQ(ink.right, c.right);
    }
    if (c.bottom >= 0) {
      EXPECT_EQ(ink.bottom, c.bottom);
    }
    // About the height of the text size (43.2 px), all on one line.
    EXPECT_GT(ink.bottom - ink.top, 20);
    EXPECT_LT(ink.bottom - ink.top, 60);
  }
}

TEST_F(TextWatermark, GoldenTiledAndTurnedCorner) {
  {
    const uint32_t w = 240, h = 160;
    std::vector<uint8_t> px = pattern(w, h);
    ShotWatermark mark = visible("Glimara");
    mark.size = 1.0f;
    mark.opacity = 0.6f;
    mark.spacing = 0.2f;
    burn_watermark(px, w, h, mark, DigitalMark::EmbedNow);
    expect_golden("burn_in", "watermark_tile", px, w, h);
  }
  {
    const uint32_t w = 200, h = 120;
    std::vector<uint8_t> px = flat(w, h, 240, 240, 240);
    ShotWatermark mark = visible("© Glimara");
    mark.anchor = WatermarkAnchor::BottomLeft;
    mark.angle = -25;
    mark.size = 1.0f;
    mark.opacity = 1.0f;
    mark.spacing = 0.1f;
    mark.color = "#C0392B";
    mark.bold = true;
    burn_watermark(px, w, h, mark, DigitalMark::EmbedNow);
    expect_golden("burn_in", "watermark_corner_turned", px, w, h);
  }
}

// Out-of-range values draw exactly as their limits do; colours that do not
// read, and transparent, draw black.
TEST_F(TextWatermark, ValuesAreHeldToTheirRanges) {
  const uint32_t w = 300, h = 200;
  ShotWatermark base = visible("Mark");
  base.anchor = WatermarkAnchor::TopLeft;
  struct Case {
    const char* name;
    void (*given)(ShotWatermark&);
    void (*same_as)(ShotWatermark&);
  };
  const Case cases[] = {
      {"angle above 60", [](ShotWatermark& m) { m.angle = 200; }, [](ShotWatermark& m) { m.angle = 60; }},
      {"angle below -60", [](ShotWatermark& m) { m.angle = -90; }, [](ShotWatermark& m) { m.angle = -60; }},
      {"tiny angle", [](ShotWatermark& m) { m.angle = 0.3f; }, [](ShotWatermark& m) { m.angle = 0; }},
      {"opacity 0", [](ShotWatermark& m) { m.opacity = 0; }, [](ShotWatermark& m) { m.opacity = 0.05f; }},
      {"opacity above 1", [](ShotWatermark& m) { m.opacity = 3; }, [](ShotWatermark& m) { m.opacity = 1; }},
      {"spacing above 1", [](ShotWatermark& m) { m.spacing = 5; }, [](ShotWatermark& m) { m.spacing = 1; }},
      {"NaN angle", [](ShotWatermark& m) { m.angle = kNaN; }, [](ShotWatermark&) {}},
      {"colour that does not read", [](ShotWatermark& m) { m.color = "teal"; },
       [](ShotWatermark& m) { m.color = "#000000"; }},
      {"transparent", [](ShotWatermark& m) { m.color = "transparent"; },
       [](ShotWatermark& m) { m.color = "#000"; }},
      {"padded text", [](ShotWatermark& m) { m.text = " \t Mark \n"; }, [](ShotWatermark&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShotWatermark given = base, same = base;
    c.given(given);
    c.same_as(same);
    std::vector<uint8_t> a = pattern(w, h), b = pattern(w, h);
    burn_watermark(a, w, h, given, DigitalMark::EmbedNow);
    burn_watermark(b, w, h, same, DigitalMark::EmbedNow);
    EXPECT_NE(a, pattern(w, h)) << "nothing drawn";
    EXPECT_EQ(a, b);
  }
}

TEST_F(TextWatermark, DrawsNothingWithoutTextOrImage) {
  const std::vector<uint8_t> src = pattern(40, 30);
  const std::vector<uint8_t> short_src(src.begin(), src.end() - 1);
  ShotWatermark blank = visible(" \t\n\u3000");
  ShotWatermark digital_blank = blank;
  digital_blank.digital = true;
  ShotWatermark fine = visible("Mark");
  struct Case {
    const char* name;
    const std::vector<uint8_t>* px;
    uint32_t w, h;
    const ShotWatermark* mark;
  };
  const Case cases[] = {
      {"blank text", &src, 40, 30, &blank},        {"blank digital text", &src, 40, 30, &digital_blank},
      {"zero width", &src, 0, 30, &fine},          {"zero height", &src, 40, 0, &fine},
      {"short buffer", &short_src, 40, 30, &fine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> px = *c.px;
    burn_watermark(px, c.w, c.h, *c.mark, DigitalMark::EmbedNow);
    EXPECT_EQ(px, *c.px);
  }
}

// ---- hidden watermark -----------------------------------------------------

// A digital watermark draws nothing: after a burn-in it changes only the
// lowest bit of blue bytes and reads back.
TEST_F(TextWatermark, DigitalMarkReadsBackAfterBurnIn) {
  const uint32_t w = 160, h = 120;
  const std::vector<ShotLayer> layers{spotlight(OverlayShape::Ellipse, {0.5f, 0.5f}, 0.5f, 0.6f)};
  const std::vector<uint8_t> burnt =
      burn_in_scaled(std::span<const uint8_t>(pattern(w, h)), w, h, layers, w, h, w);
  ShotWatermark mark = visible("  owner: glimara  ");
  mark.digital = true;

  std::vector<uint8_t> px = burnt;
  burn_watermark(px, w, h, mark, DigitalMark::EmbedNow);
  EXPECT_EQ(wm::read_lsb_watermark(px, w, h), "owner: glimara");
  for (size_t i = 0; i < px.size(); ++i) {
    ASSERT_EQ(px[i] & ~(i % 4 == 0 ? 1 : 0), burnt[i] & ~(i % 4 == 0 ? 1 : 0)) << "byte " << i;
  }

  // Deferred: the output embeds it later, on the pixels it encodes.
  std::vector<uint8_t> deferred = burnt;
  burn_watermark(deferred, w, h, mark, DigitalMark::Deferred);
  EXPECT_EQ(deferred, burnt);
}

// An output that scales after the watermark step used to carry a mark
// written before the scale, and lost it. Deferred to the final pixels it
// survives; a lossy file is reported, not claimed marked.
TEST_F(TextWatermark, ScaledAndJpegOutputsKeepOrReportTheMark) {
  const uint32_t w = 400, h = 300;
  ShotWatermark mark = visible("owner: glimara");
  mark.digital = true;
  const std::vector<ShotLayer> layers{spotlight(OverlayShape::Rectangle, {0.3f, 0.3f}, 0.3f)};
  const std::vector<uint8_t> burnt =
      burn_in_scaled(std::span<const uint8_t>(pattern(w, h)), w, h, layers, w, h, w);

  // Embedded before the scale, the mark does not survive it.
  std::vector<uint8_t> early = burnt;
  burn_watermark(early, w, h, mark, DigitalMark::EmbedNow);
  auto early_scaled = ss::scale_bgra(early, w, h, 0.5f);
  ASSERT_TRUE(early_scaled.has_value());
  EXPECT_FALSE(wm::read_lsb_watermark(early_scaled->pixels, early_scaled->width, early_scaled->height));

  std::vector<uint8_t> px = burnt;
  burn_watermark(px, w, h, mark, DigitalMark::Deferred);
  auto scaled = ss::scale_bgra(px, w, h, 0.5f);
  ASSERT_TRUE(scaled.has_value());
  EXPECT_EQ(
      mark_final_pixels(scaled->pixels, scaled->width, scaled->height, mark, wm::OutputStorage::Lossless),
      wm::MarkOutcome::Embedded);
  EXPECT_EQ(wm::read_lsb_watermark(scaled->pixels, scaled->width, scaled->height), "owner: glimara");

  // Through a real PNG file and back.
  test_support::TempDir dir("burn-in");
  ASSERT_TRUE(ss::save_image(dir / "out.png", scaled->pixels, scaled->width, scaled->height,
                             ss::kFormatByExtension, 90));
  const auto png = shot_image_overlay::decode_image_bgra_path(dir / "out.png");
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(wm::read_lsb_watermark(png->pixels, png->width, png->height), "owner: glimara");

  // JPEG rewrites the low bits: a mark written anyway is gone from the file,
  // so the final step leaves the pixels alone and says so.
  ASSERT_TRUE(ss::save_image(dir / "out.jpg", scaled->pixels, scaled->width, scaled->height,
                             ss::kFormatByExtension, 95));
  const auto jpg = shot_image_overlay::decode_image_bgra_path(dir / "out.jpg");
  ASSERT_TRUE(jpg.has_value());
  EXPECT_FALSE(wm::read_lsb_watermark(jpg->pixels, jpg->width, jpg->height));
  std::vector<uint8_t> for_jpeg = px;
  EXPECT_EQ(mark_final_pixels(for_jpeg, w, h, mark, wm::OutputStorage::Lossy), wm::MarkOutcome::LostToFormat);
  EXPECT_EQ(for_jpeg, px);

  // A visible watermark asks nothing of the final step; a tiny output has no
  // room for the mark.
  std::vector<uint8_t> tiny = flat(8, 8, 1, 2, 3);
  EXPECT_EQ(mark_final_pixels(tiny, 8, 8, visible("owner"), wm::OutputStorage::Lossless),
            wm::MarkOutcome::NotRequested);
  EXPECT_EQ(mark_final_pixels(tiny, 8, 8, mark, wm::OutputStorage::Lossless), wm::MarkOutcome::TooSmall);
  EXPECT_EQ(tiny, flat(8, 8, 1, 2, 3));
}

}  // namespace
