#include "render/look/mesh_gradient.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

namespace {

namespace mg = orvel_render::mesh_gradient;
using orvel_app::BackgroundFill;
using orvel_app::BackgroundStyle;
using orvel_app::scene::CustomGradient;
using orvel_app::scene::GradientSpread;
using orvel_app::scene::GradientStop;

std::array<uint8_t, 4> px(const mg::RgbaImage& img, uint32_t x, uint32_t y) {
  const uint8_t* p = img.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

uint8_t byte_of(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// The mesh as the formulas state it, in double precision with the library's
// own sine and exponential, for one pixel.
std::array<double, 3> reference_pixel(mg::Rgb base, const std::vector<mg::MeshBlob>& blobs, uint32_t W,
                                      uint32_t H, uint32_t x, uint32_t y) {
  const double u = (x + 0.5) / W;
  const double v = (y + 0.5) / H;
  const double wx = u + 0.045 * std::sin(6.4 * v + 0.8);
  const double wy = v + 0.045 * std::sin(5.7 * u + 1.3);
  std::array<double, 3> c{base.r, base.g, base.b};
  for (const auto& b : blobs) {
    const double r = std::max<double>(b.radius, 0.12);
    const double d2 = (wx - b.x) * (wx - b.x) + (wy - b.y) * (wy - b.y);
    const double w = std::clamp(b.strength * std::exp(-d2 / (0.42 * r * r)), 0.0, 1.0);
    c[0] += (b.color.r - c[0]) * w;
    c[1] += (b.color.g - c[1]) * w;
    c[2] += (b.color.b - c[2]) * w;
  }
  return c;
}

TEST(MeshGradientTest, VectorPathsMatchScalarPathByteForByte) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  struct Size {
    uint32_t w, h;
  };
  // Widths around the vector lengths (4 and 8) and a size that is split
  // across the work pool.
  for (const Size s : {Size{1, 1}, Size{3, 5}, Size{7, 2}, Size{8, 8}, Size{13, 9}, Size{96, 96},
                       Size{333, 211}, Size{1031, 277}}) {
    for (int trial = 0; trial < 3; ++trial) {
      std::vector<mg::MeshBlob> blobs;
      const int n = 1 + static_cast<int>(unit(rng) * 7);
      for (int k = 0; k < n; ++k) {
        blobs.push_back({{unit(rng), unit(rng), unit(rng)},
                         unit(rng) * 1.4f - 0.2f,
                         unit(rng) * 1.4f - 0.2f,
                         unit(rng) * 0.9f,
                         unit(rng) * 1.3f});
      }
      const mg::Rgb base{unit(rng), unit(rng), unit(rng)};
      const auto scalar = mg::render_mesh(base, blobs, s.w, s.h, mg::MeshPath::Scalar);
      ASSERT_TRUE(scalar);
      ASSERT_EQ(scalar->pixels.size(), size_t{s.w} * s.h * 4);
      for (const mg::MeshPath path : {mg::MeshPath::Fast, mg::MeshPath::FourLanes}) {
        const auto fast = mg::render_mesh(base, blobs, s.w, s.h, path);
        ASSERT_TRUE(fast);
        EXPECT_TRUE(*scalar == *fast)
            << s.w << "x" << s.h << " trial " << trial << " path " << static_cast<int>(path);
      }
    }
  }
}

TEST(MeshGradientTest, PresetMeshFollowsTheFormulasWithinOne) {
  for (size_t index : {0u, 6u, 12u, 19u}) {
    const mg::MeshPreset& p = mg::preset(index);
    const auto blobs = mg::preset_blobs(p);
    const mg::Rgb base = mg::parse_hex_rgb(p.base);
    constexpr uint32_t W = 64;
    constexpr uint32_t H = 48;
    const auto img = mg::render_preset(index, W, H);
    ASSERT_TRUE(img);
    for (uint32_t y = 0; y < H; y += 7) {
      for (uint32_t x = 0; x < W; x += 5) {
        const auto ref = reference_pixel(base, blobs, W, H, x, y);
        const auto got = px(*img, x, y);
        for (int c = 0; c < 3; ++c) {
          EXPECT_NEAR(got[c], std::lround(std::clamp(ref[c], 0.0, 1.0) * 255.0), 1)
              << "preset " << index << " at " << x << "," << y;
        }
        EXPECT_EQ(got[3], 255);
      }
    }
  }
}

TEST(MeshGradientTest, BlobEdgeCases) {
  const mg::Rgb base{0.2f, 0.4f, 0.6f};
  // No blobs: the base colour everywhere.
  const auto flat = mg::render_mesh(base, {}, 10, 6);
  ASSERT_TRUE(flat);
  for (uint32_t y = 0; y < 6; ++y) {
    for (uint32_t x = 0; x < 10; ++x) {
      EXPECT_EQ(px(*flat, x, y), (std::array<uint8_t, 4>{byte_of(0.2f), byte_of(0.4f), byte_of(0.6f), 255}));
    }
  }
  // Strength 0 leaves the base; a radius under 0.12 draws as 0.12.
  const mg::MeshBlob none[] = {{{1, 0, 0}, 0.5f, 0.5f, 0.5f, 0.0f}};
  EXPECT_EQ(*mg::render_mesh(base, none, 10, 6), *flat);
  const mg::MeshBlob tiny[] = {{{1, 0, 0}, 0.5f, 0.5f, 0.01f, 1.0f}};
  const mg::MeshBlob floor[] = {{{1, 0, 0}, 0.5f, 0.5f, 0.12f, 1.0f}};
  EXPECT_EQ(*mg::render_mesh(base, tiny, 40, 30), *mg::render_mesh(base, floor, 40, 30));
  // Strength above 1 saturates to the blob colour at its centre.
  const mg::MeshBlob strong[] = {{{1, 0, 0}, 0.5f, 0.5f, 0.5f, 5.0f}};
  EXPECT_EQ(px(*mg::render_mesh(base, strong, 41, 41), 20, 20), (std::array<uint8_t, 4>{255, 0, 0, 255}));
}

TEST(MeshGradientTest, OversizedRasterIsRefusedNotAllocated) {
  // The largest canvas a look allows is far past the raster cap: no raster,
  // and no 32-bit byte count wrapping to a small buffer.
  EXPECT_FALSE(mg::render_mesh({}, {}, 16384, 32768));
  EXPECT_FALSE(mg::render_pair_mesh("#FF0000", "#0000FF", 65536, 65536));
  EXPECT_FALSE(mg::render_custom_gradient(CustomGradient::from_pair("#000000", "#FFFFFF"), 16384, 32768));
  EXPECT_FALSE(mg::render_mesh({}, {}, 0, 10));
}

TEST(MeshGradientTest, ParseHexRgb) {
  const mg::Rgb red{1.0f, 0.0f, 0.0f};
  const mg::Rgb grey{136.0f / 255.0f, 136.0f / 255.0f, 136.0f / 255.0f};
  const mg::Rgb c1 = {0x12 / 255.0f, 0xAB / 255.0f, 0xCD / 255.0f};
  struct Case {
    const char* text;
    mg::Rgb want;
  };
  for (const Case& c : {
           Case{"#12ABCD", c1},
           Case{"  ##12abcd \t", c1},
           Case{"+12ABCD", c1},
           Case{"#FF000080", red},  // RRGGBBAA: the colour is the first six digits
           Case{"FF0000FF", red},
           Case{"#12ZZCD", grey},
           Case{"", grey},
           Case{"#", grey},
           Case{"+", grey},
           Case{"#123456789", grey},  // more than 32 bits
           Case{"#F00", {0.0f, 0x0F / 255.0f, 0.0f}},
       }) {
    EXPECT_EQ(mg::parse_hex_rgb(c.text), c.want) << c.text;
  }
}

TEST(MeshGradientTest, AccentShift) {
  // A grey takes the shift as its hue, saturation 0.35 and its own level.
  const mg::Rgb g = mg::accent_shift({0.5f, 0.5f, 0.5f}, 48.0f);
  // Hue 48: red is the largest channel, blue the smallest.
  EXPECT_NEAR(g.r, 0.5f, 1e-5f);
  EXPECT_NEAR(g.b, 0.5f * (1.0f - 0.35f), 1e-5f);
  EXPECT_NEAR(g.g, 0.325f + 0.175f * 0.8f, 1e-5f);
  const mg::Rgb back = mg::accent_shift({0.5f, 0.5f, 0.5f}, -52.0f);  // 308 degrees
  EXPECT_NEAR(back.r, 0.5f, 1e-5f);
  EXPECT_NEAR(back.g, 0.325f, 1e-5f);
  // Black is lifted to value 0.28.
  const mg::Rgb black = mg::accent_shift({0, 0, 0}, 0.0f);
  EXPECT_NEAR(black.r, 0.28f, 1e-5f);
  // Pure red turned by 120 degrees is pure green.
  const mg::Rgb green = mg::accent_shift({1, 0, 0}, 120.0f);
  EXPECT_NEAR(green.r, 0.0f, 1e-5f);
  EXPECT_NEAR(green.g, 1.0f, 1e-5f);
}

TEST(MeshGradientTest, RoundCorners) {
  mg::RgbaImage img{20, 10, std::vector<uint8_t>(20 * 10 * 4, 200)};
  const mg::RgbaImage rounded = mg::round_corners(img, 100.0f);  // a capsule: radius 5
  EXPECT_EQ(px(rounded, 0, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(px(rounded, 19, 9), (std::array<uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(px(rounded, 10, 5), (std::array<uint8_t, 4>{200, 200, 200, 200}));
  EXPECT_EQ(px(rounded, 10, 0), (std::array<uint8_t, 4>{200, 200, 200, 200}));
  // Along the arc the colour fades with the alpha (coverage scales all four bytes).
  const auto edge = px(mg::round_corners(img, 4.0f), 0, 1);
  EXPECT_GT(edge[3], 0);
  EXPECT_LT(edge[3], 200);
  EXPECT_EQ(edge[0], edge[3]);
  EXPECT_EQ(mg::round_corners(img, 0.0f), img);
}

TEST(MeshGradientTest, ApplyPresetAndThumbnails) {
  BackgroundStyle bg;
  bg.fill = BackgroundFill::Solid;
  bg.custom_gradient = CustomGradient::from_pair("#000000", "#FFFFFF");
  for (size_t index : {19u, 200u}) {
    mg::apply_preset(bg, index);
    EXPECT_EQ(bg.fill, BackgroundFill::Gradient);
    EXPECT_EQ(bg.gradient_id, 19);
    EXPECT_EQ(bg.color, "#22D3EE");
    EXPECT_EQ(bg.color2, "#F472B6");
    EXPECT_TRUE(bg.custom_gradient);
  }
  mg::apply_preset(bg, 0);
  EXPECT_EQ(bg.color, "#FF4D6D");
  EXPECT_EQ(bg.color2, "#1D2B6B");

  const auto& thumbs = mg::preset_thumbnails();
  EXPECT_EQ(&thumbs, &mg::preset_thumbnails());  // made once
  for (const auto& t : thumbs) {
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width, 96u);
    EXPECT_EQ(t->height, 96u);
    EXPECT_EQ(px(*t, 0, 0)[3], 0);  // rounded corner
    EXPECT_EQ(px(*t, 48, 48)[3], 255);
  }
}

CustomGradient two_stops(GradientSpread spread, float angle, const char* a, const char* b) {
  CustomGradient g;
  g.spread = spread;
  g.angle = angle;
  g.stops = {{a, 0.0f}, {b, 1.0f}};
  return g;
}

TEST(CustomGradientTest, LinearDirections) {
  // 180 runs top to bottom, 90 left to right, 0 bottom to top, whatever the size.
  for (uint32_t w : {1u, 50u, 301u}) {
    const auto down =
        mg::render_custom_gradient(two_stops(GradientSpread::Linear, 180, "#000000", "#FFFFFF"), w, 64);
    ASSERT_TRUE(down);
    EXPECT_LE(px(*down, 0, 0)[0], 5);
    EXPECT_GE(px(*down, w - 1, 63)[0], 250);
    EXPECT_EQ(px(*down, 0, 0)[3], 255);
  }
  const auto right =
      mg::render_custom_gradient(two_stops(GradientSpread::Linear, 90, "#000000", "#FFFFFF"), 64, 9);
  EXPECT_LE(px(*right, 0, 4)[0], 5);
  EXPECT_GE(px(*right, 63, 4)[0], 250);
  const auto up =
      mg::render_custom_gradient(two_stops(GradientSpread::Linear, 0, "#000000", "#FFFFFF"), 9, 64);
  EXPECT_GE(px(*up, 4, 0)[0], 250);
  EXPECT_LE(px(*up, 4, 63)[0], 5);
}

TEST(CustomGradientTest, RadialSizeAndCentreAreHeld) {
  CustomGradient g = two_stops(GradientSpread::Radial, 0, "#FFFFFF", "#000000");
  g.size = 0.05f;
  CustomGradient floor = g;
  floor.size = 0.15f;
  EXPECT_EQ(*mg::render_custom_gradient(g, 40, 30), *mg::render_custom_gradient(floor, 40, 30));
  g.cx = 2.0f;  // the centre sits on the right edge
  g.size = 1.0f;
  const auto img = mg::render_custom_gradient(g, 40, 30);
  EXPECT_GE(px(*img, 39, 15)[0], 240);
  EXPECT_LE(px(*img, 0, 0)[0], 40);
}

TEST(CustomGradientTest, StopsColoursAndOrder) {
  // RRGGBBAA alpha, opaque six digits, transparent black for a bad eight.
  EXPECT_EQ(mg::parse_stop_rgba("#FF000080")[3], 128.0f / 255.0f);
  EXPECT_EQ(mg::parse_stop_rgba("#FF0000")[3], 1.0f);
  EXPECT_EQ(mg::parse_stop_rgba("#FF00ZZ80"), (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(mg::parse_stop_rgba("xyz")[0], 136.0f / 255.0f);

  // Two stops at one position make a hard edge; their list order picks the sides.
  CustomGradient g;
  g.spread = GradientSpread::Linear;
  g.angle = 90;
  g.stops = {{"#FF0000", 0.5f}, {"#0000FF", 0.5f}, {"#00FF00", 2.0f}, {"#FFFFFF", -1.0f}};
  const auto stops = mg::prepare_stops(g);
  ASSERT_EQ(stops.size(), 4u);
  EXPECT_EQ(stops[0].at, 0.0f);
  EXPECT_EQ(stops[1].rgba[0], 1.0f);  // red before blue at 0.5
  EXPECT_EQ(stops[2].rgba[2], 1.0f);
  EXPECT_EQ(stops[3].at, 1.0f);
  g.stops = {{"#FF0000", 0.5f}, {"#0000FF", 0.5f}};
  const auto img = mg::render_custom_gradient(g, 100, 1);
  EXPECT_EQ(px(*img, 10, 0), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(px(*img, 90, 0), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  g.stops = {{"#00000080", 0.0f}, {"#00000080", 1.0f}};
  EXPECT_EQ(px(*mg::render_custom_gradient(g, 4, 4), 2, 2)[3], 128);
  g.stops.clear();
  EXPECT_EQ(px(*mg::render_custom_gradient(g, 4, 4), 2, 2), (std::array<uint8_t, 4>{128, 128, 128, 255}));
}

TEST(CustomGradientTest, SwatchPrecedenceAndCaches) {
  BackgroundStyle bg;
  bg.fill = BackgroundFill::Gradient;
  bg.gradient_id = 3;
  bg.custom_gradient = CustomGradient::from_pair("#000000", "#FFFFFF");
  EXPECT_EQ(mg::gradient_swatch(bg), mg::preset_thumbnails()[3]);  // the preset wins
  bg.gradient_id = 250;
  EXPECT_EQ(mg::gradient_swatch(bg), mg::preset_thumbnails()[19]);

  bg.gradient_id.reset();
  const auto custom = mg::gradient_swatch(bg);
  EXPECT_EQ(custom->width, 96u);
  EXPECT_EQ(custom->height, 56u);
  const uint64_t after_custom = mg::swatch_renders();
  EXPECT_EQ(mg::gradient_swatch(bg), custom);
  EXPECT_EQ(mg::swatch_renders(), after_custom);

  // One stop is not a gradient: the pair swatch of color and color2, shared
  // between letter cases.
  bg.custom_gradient->stops.resize(1);
  bg.color = "#ab12cd";
  bg.color2 = "#0a0B0c";
  const auto pair = mg::gradient_swatch(bg);
  EXPECT_EQ(pair->width, 96u);
  EXPECT_EQ(pair->height, 96u);
  const uint64_t after_pair = mg::swatch_renders();
  bg.color = "#AB12CD";
  bg.color2 = "#0A0B0C";
  EXPECT_EQ(mg::gradient_swatch(bg), pair);
  EXPECT_EQ(mg::swatch_renders(), after_pair);
  // The custom entry survived the pair's use: each kind has its own cache.
  bg.custom_gradient = CustomGradient::from_pair("#000000", "#FFFFFF");
  EXPECT_EQ(mg::gradient_swatch(bg), custom);
}

}  // namespace
