#include "app/raster/bitmap_ops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "support/rng.hpp"

namespace {

using test_support::Rng;

using namespace orvel_app::shot_annotate;
using orvel_app::OverlayRect;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Image {
  Image(uint32_t width, uint32_t height, uint8_t fill = 0)
      : w(width), h(height), px(size_t{width} * height * 4, fill) {}
  Target target() { return {px, w, h}; }
  uint8_t* at(uint32_t x, uint32_t y) { return px.data() + (size_t{y} * w + x) * 4; }

  uint32_t w, h;
  std::vector<uint8_t> px;
};

Image noise(uint32_t w, uint32_t h, Rng& rng) {
  Image img(w, h);
  for (auto& b : img.px) b = static_cast<uint8_t>(rng.next());
  return img;
}

// ---- box blur --------------------------------------------------------------

// The blur exactly as described: per line and colour byte, 32-bit prefix
// sums P[0] = 0, P[k + 1] = P[k] + value k, then (P[hi] - P[lo]) / (hi - lo).
void ref_pass(uint8_t* first, size_t step, int64_t n, int64_t r) {
  for (int c = 0; c < 3; ++c) {
    std::vector<uint32_t> P(static_cast<size_t>(n) + 1, 0);
    for (int64_t k = 0; k < n; ++k) P[k + 1] = P[k] + first[k * step + c];
    for (int64_t i = 0; i < n; ++i) {
      const int64_t lo = std::max<int64_t>(0, i - r), hi = std::min<int64_t>(n, i + r + 1);
      first[i * step + c] = static_cast<uint8_t>((P[hi] - P[lo]) / static_cast<uint32_t>(hi - lo));
    }
  }
}

void ref_blur(Image& img, uint32_t r, OverlayRect rect) {
  const int64_t x0 = std::max<int64_t>(0, static_cast<int64_t>(rect.x));
  const int64_t x1 = std::min<int64_t>(img.w, static_cast<int64_t>(std::ceil(rect.x + rect.width)));
  const int64_t y0 = std::max<int64_t>(0, static_cast<int64_t>(rect.y));
  const int64_t y1 = std::min<int64_t>(img.h, static_cast<int64_t>(std::ceil(rect.y + rect.height)));
  if (x0 >= x1 || y0 >= y1) return;
  for (int round = 0; round < 2; ++round) {
    for (int64_t y = y0; y < y1; ++y) ref_pass(img.at(x0, y), 4, x1 - x0, r);
    for (int64_t x = x0; x < x1; ++x) ref_pass(img.at(x, y0), size_t{img.w} * 4, y1 - y0, r);
  }
}

TEST(BoxBlur, MatchesThePrefixSumReferenceOnRandomInputs) {
  Rng rng(3);
  for (int i = 0; i < 400; ++i) {
    const uint32_t w = 1 + rng.below(70), h = 1 + rng.below(60);
    Image fast = noise(w, h, rng);
    Image ref = fast;
    const OverlayRect rect{rng.uniform(-20, 70), rng.uniform(-20, 60), rng.uniform(-5, 90),
                           rng.uniform(-5, 80)};
    const uint32_t r = rng.below(5) == 0 ? rng.below(200) : rng.below(12);
    box_blur_rect(fast.target(), r, rect);
    ref_blur(ref, r, rect);
    ASSERT_EQ(fast.px, ref.px) << "case " << i << ": " << w << "x" << h << " r " << r;
  }
}

// Rectangles large enough to be split across the pool.
TEST(BoxBlur, ThreadedPathMatchesReference) {
  Rng rng(4);
  for (const uint32_t r : {1u, 3u, 17u, 250u, 5000u}) {
    Image fast = noise(731, 413, rng);
    Image ref = fast;
    const OverlayRect rect{13.7f, -4.0f, 700.2f, 400.0f};
    box_blur_rect(fast.target(), r, rect);
    ref_blur(ref, r, rect);
    ASSERT_EQ(fast.px, ref.px) << "radius " << r;
  }
}

TEST(BoxBlur, ConcurrentCallersGetTheirOwnResults) {
  std::vector<Image> fast, ref;
  Rng rng(9);
  for (int i = 0; i < 6; ++i) {
    fast.push_back(noise(500, 300, rng));
    ref.push_back(fast.back());
    ref_blur(ref.back(), 2 + i, {0, 0, 500, 300});
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] { box_blur_rect(fast[i].target(), 2 + i, {0, 0, 500, 300}); });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(fast[i].px, ref[i].px) << i;
}

TEST(BoxBlur, RadiusZeroAndEmptyRectanglesChangeNothing) {
  Rng rng(1);
  const Image original = noise(20, 20, rng);
  const OverlayRect rects[] = {{0, 0, 20, 20}, {5, 5, 0, 10},     {25, 0, 5, 5},
                               {0, -9, 20, 8}, {kNaN, 0, 10, 10}, {0, 0, kNaN, 10}};
  for (const auto& rect : rects) {
    Image img = original;
    box_blur_rect(img.target(), rect.width == 20 ? 0 : 4, rect);
    EXPECT_EQ(img.px, original.px);
  }
}

TEST(BoxBlur, NothingBleedsAcrossTheRectangleEdgeAndAlphaStays) {
  // Black inside the rectangle, white around it, random alpha everywhere.
  Rng rng(2);
  Image img(30, 30);
  for (uint32_t y = 0; y < 30; ++y) {
    for (uint32_t x = 0; x < 30; ++x) {
      const bool inside = x >= 10 && x < 20 && y >= 10 && y < 20;
      uint8_t* p = img.at(x, y);
      p[0] = p[1] = p[2] = inside ? 0 : 255;
      p[3] = static_cast<uint8_t>(rng.next());
    }
  }
  const Image before = img;
  box_blur_rect(img.target(), 6, {10, 10, 10, 10});
  EXPECT_EQ(img.px, before.px) << "a flat inside stays flat: the outside never contributes";

  box_blur_rect(img.target(), 6, {5, 5, 10, 10});
  for (uint32_t y = 0; y < 30; ++y) {
    for (uint32_t x = 0; x < 30; ++x) {
      ASSERT_EQ(img.at(x, y)[3], before.px[(y * 30 + x) * 4 + 3]) << "alpha";
      if (x < 5 || x >= 15 || y < 5 || y >= 15) {
        ASSERT_EQ(img.at(x, y)[0], before.px[(y * 30 + x) * 4]) << "outside " << x << "," << y;
      }
    }
  }
  EXPECT_GT(img.at(9, 9)[0], 0) << "the white part mixed into the black corner";
  EXPECT_LT(img.at(9, 9)[0], 255);
}

// ---- premultiplied blit ------------------------------------------------------

Bitmap random_bitmap(uint32_t w, uint32_t h, Rng& rng) {
  Bitmap b{std::vector<uint8_t>(size_t{w} * h * 4), w, h};
  for (size_t i = 0; i < b.pixels.size(); i += 4) {
    const uint8_t a = rng.below(3) == 0 ? 0 : (rng.below(2) ? 255 : static_cast<uint8_t>(rng.next()));
    for (int c = 0; c < 3; ++c) b.pixels[i + c] = static_cast<uint8_t>(rng.below(a + 1u));  // premultiplied
    b.pixels[i + 3] = a;
  }
  return b;
}

void ref_blit(Image& img, const Bitmap& b, float x, float y, float op) {
  const long ox = std::lround(x), oy = std::lround(y);
  for (uint32_t i = 0; i < b.height; ++i) {
    for (uint32_t j = 0; j < b.width; ++j) {
      const long tx = ox + j, ty = oy + i;
      if (tx < 0 || ty < 0 || tx >= static_cast<long>(img.w) || ty >= static_cast<long>(img.h)) continue;
      const uint8_t* s = &b.pixels[(size_t{i} * b.width + j) * 4];
      uint8_t* d = img.at(tx, ty);
      const float a = op * s[3] / 255.0f;
      if (!(a > 0)) continue;
      for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(std::min(op * s[c] + (1 - a) * d[c], 255.0f));
      d[3] = 255;
    }
  }
}

TEST(Blit, MatchesReferenceAcrossEdgesAndHalfPositions) {
  Rng rng(6);
  for (int i = 0; i < 400; ++i) {
    Image fast = noise(40, 30, rng);
    Image ref = fast;
    const Bitmap b = random_bitmap(1 + rng.below(25), 1 + rng.below(20), rng);
    // Half positions test the rounding, halves away from zero.
    const float x = std::round(rng.uniform(-30, 45) * 2) / 2, y = std::round(rng.uniform(-25, 35) * 2) / 2;
    const float op = rng.uniform(0, 1);
    blit_premultiplied(fast.target(), b, x, y, op);
    ref_blit(ref, b, x, y, op);
    ASSERT_EQ(fast.px, ref.px) << "case " << i;
  }
}

TEST(Blit, Rules) {
  const Bitmap opaque{{10, 20, 30, 255}, 1, 1};
  struct Case {
    const char* name;
    float x, opacity;
    uint32_t column;              // where the pixel should land
    std::array<uint8_t, 4> want;  // bytes there
  };
  const Case cases[] = {
      {"opacity 0 changes nothing", 1, 0.0f, 1, {100, 100, 100, 40}},
      {"opaque at opacity 1 replaces and sets alpha", 1, 1.0f, 1, {10, 20, 30, 255}},
      {"1.5 rounds to 2", 1.5f, 1.0f, 2, {10, 20, 30, 255}},
      {"2.4999 rounds to 2", 2.4999f, 1.0f, 2, {10, 20, 30, 255}},
      // a = 0.5: 0.5 x 10 + 0.5 x 100 = 55
      {"half opacity", 3, 0.5f, 3, {55, 60, 65, 255}},
  };
  for (const Case& c : cases) {
    Image img(4, 1);
    for (size_t i = 0; i < img.px.size(); i += 4)
      img.px[i] = img.px[i + 1] = img.px[i + 2] = 100, img.px[i + 3] = 40;
    blit_premultiplied(img.target(), opaque, c.x, 0, c.opacity);
    EXPECT_EQ(std::vector<uint8_t>(img.at(c.column, 0), img.at(c.column, 0) + 4),
              std::vector<uint8_t>(c.want.begin(), c.want.end()))
        << c.name;
  }

  // -0.5 rounds to -1: the bitmap's second column lands on column 0.
  Image img(3, 1);
  blit_premultiplied(img.target(), Bitmap{{1, 1, 1, 255, 9, 9, 9, 255}, 2, 1}, -0.5f, 0, 1);
  EXPECT_EQ(img.at(0, 0)[0], 9);
  EXPECT_EQ(img.at(1, 0)[3], 0);
}

TEST(Blit, DegenerateInputs) {
  Image img(4, 4, 50);
  const auto before = img.px;
  const Bitmap b{{10, 20, 30, 255}, 1, 1};
  blit_premultiplied(img.target(), Bitmap{}, 0, 0, 1);
  blit_premultiplied(img.target(), Bitmap{{}, 3, 3}, 0, 0, 1);  // no pixels behind the size
  blit_premultiplied(img.target(), b, kNaN, 0, 1);              // NaN counts as 0: drawn at the corner
  blit_premultiplied(img.target(), b, 1e30f, 1e30f, 1);
  blit_premultiplied(img.target(), b, -1e30f, 2, 1);
  blit_premultiplied(img.target(), b, 2, 2, kNaN);
  blit_premultiplied(img.target(), b, 2, 2, -1);
  EXPECT_EQ(std::vector<uint8_t>(img.px.begin() + 4, img.px.end()),
            std::vector<uint8_t>(before.begin() + 4, before.end()));
  // Opacity above 1 saturates instead of wrapping.
  blit_premultiplied(img.target(), Bitmap{{200, 0, 0, 255}, 1, 1}, 3, 3, 3.0f);
  EXPECT_EQ(img.at(3, 3)[0], 255);
  EXPECT_EQ(img.at(3, 3)[1], 0);
}

// ---- trim --------------------------------------------------------------------

Bitmap alpha_bitmap(uint32_t w, uint32_t h, std::initializer_list<std::array<uint32_t, 3>> visible) {
  Bitmap b{std::vector<uint8_t>(size_t{w} * h * 4, 0), w, h};
  for (size_t i = 3; i < b.pixels.size(); i += 4) b.pixels[i] = 12;  // faint everywhere
  for (const auto& [x, y, a] : visible) b.pixels[(size_t{y} * w + x) * 4 + 3] = static_cast<uint8_t>(a);
  return b;
}

TEST(Trim, Table) {
  struct Case {
    const char* name;
    Bitmap in;
    uint32_t w, h;
  };
  const Case cases[] = {
      {"alpha 12 and below is not visible", alpha_bitmap(6, 5, {}), 6, 5},
      {"one pixel at the corner gives 2 x 2", alpha_bitmap(6, 5, {{0, 0, 13}}), 2, 2},
      {"block in the middle plus a margin", alpha_bitmap(10, 8, {{3, 2, 200}, {6, 4, 255}}), 6, 5},
      {"margin stops at the far edges", alpha_bitmap(10, 8, {{9, 7, 255}}), 2, 2},
      {"empty bitmap", Bitmap{{}, 0, 7}, 0, 7},
  };
  for (const Case& c : cases) {
    const Bitmap out = trim_transparent(c.in);
    EXPECT_EQ(out.width, c.w) << c.name;
    EXPECT_EQ(out.height, c.h) << c.name;
    EXPECT_EQ(out.pixels.size(), size_t{out.width} * out.height * 4) << c.name;
  }
  // The crop keeps the pixels in place.
  const Bitmap out = trim_transparent(alpha_bitmap(10, 8, {{3, 2, 200}, {6, 4, 255}}));
  EXPECT_EQ(out.pixels[(1 * 6 + 1) * 4 + 3], 200);
  EXPECT_EQ(out.pixels[(3 * 6 + 4) * 4 + 3], 255);
}

// ---- rotate and tile -----------------------------------------------------------

// A small bitmap of letters: each pixel's blue byte is its letter, '.' is a
// pixel of alpha 5 (to be dropped), ' ' transparent.
Bitmap letters(const std::vector<std::string>& rows) {
  Bitmap b{{}, static_cast<uint32_t>(rows[0].size()), static_cast<uint32_t>(rows.size())};
  for (const auto& row : rows) {
    for (const char ch : row) {
      const uint8_t a = ch == ' ' ? 0 : ch == '.' ? 5 : 255;
      b.pixels.insert(b.pixels.end(), {static_cast<uint8_t>(ch), 0, 0, a});
    }
  }
  return b;
}

std::vector<std::string> art(const std::vector<uint8_t>& px, uint32_t w, uint32_t h) {
  std::vector<std::string> rows;
  for (uint32_t y = 0; y < h; ++y) {
    std::string row;
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = &px[(size_t{y} * w + x) * 4];
      row += p[3] == 0 ? ' ' : static_cast<char>(p[0]);
    }
    rows.push_back(row);
  }
  return rows;
}

const std::vector<std::string> kLetters = {"ABCDE", "F.GH.", "IJKLM"};

TEST(Rotate, ByZeroCopiesAndDropsFaintPixels) {
  const RotatedBitmap r = rotate_bitmap(letters(kLetters), 0.0f);
  EXPECT_EQ(r.width, 5u);
  EXPECT_EQ(r.height, 3u);
  EXPECT_EQ(art(r.pixels, r.width, r.height), (std::vector<std::string>{"ABCDE", "F GH ", "IJKLM"}));
}

TEST(Rotate, Golden) {
  // Each new pixel copies the source pixel under its centre: checked by eye.
  // A quarter turn clockwise moves every pixel and loses none.
  const RotatedBitmap quarter = rotate_bitmap(letters(kLetters), static_cast<float>(M_PI / 2));
  EXPECT_EQ(quarter.width, 3u);
  EXPECT_EQ(quarter.height, 5u);
  EXPECT_EQ(art(quarter.pixels, quarter.width, quarter.height),
            (std::vector<std::string>{"IFA", "J B", "KGC", "LHD", "M E"}));

  // About 29 degrees clockwise: the top row runs down to the right.
  const RotatedBitmap r = rotate_bitmap(letters(kLetters), 0.5f);
  EXPECT_EQ(art(r.pixels, r.width, r.height), (std::vector<std::string>{
                                                  " A    ",
                                                  " FBC  ",
                                                  "IJGHDE",
                                                  "  KL  ",
                                                  "   LM ",
                                                  "      ",
                                              }));
}

TEST(Rotate, SizeAndMapPoint) {
  const Bitmap square{std::vector<uint8_t>(10 * 10 * 4, 255), 10, 10};
  const RotatedBitmap r = rotate_bitmap(square, static_cast<float>(M_PI / 4));
  EXPECT_EQ(r.width, 15u);  // ceil(14.142)
  EXPECT_EQ(r.height, 15u);
  const PxPoint c = r.map_point({5, 5});
  EXPECT_NEAR(c[0], 7.07f, 0.01f);
  EXPECT_NEAR(c[1], 7.07f, 0.01f);
  // A source corner lands on the rotated box's edge.
  const PxPoint top = r.map_point({0, 0});
  EXPECT_NEAR(top[1], 0.0f, 1e-4f);

  const RotatedBitmap tiny = rotate_bitmap(square, 0.005f);
  EXPECT_EQ(tiny.map_point({3, 4}), (PxPoint{3, 4}));

  for (const float angle : {kNaN, std::numeric_limits<float>::infinity(), 1e30f}) {
    const RotatedBitmap odd = rotate_bitmap(square, angle);
    EXPECT_GE(odd.width, 1u);
    EXPECT_GE(odd.height, 1u);
    EXPECT_EQ(odd.pixels.size(), size_t{odd.width} * odd.height * 4);
  }
  const RotatedBitmap empty = rotate_bitmap(Bitmap{{}, 0, 0}, 1.0f);
  EXPECT_EQ(empty.width, 1u);
  EXPECT_EQ(empty.height, 1u);
}

// Every new pixel lies where map_point puts the source pixel it copied:
// within half a pixel diagonal of that pixel's centre.
TEST(Rotate, PixelsLandWhereMapPointSays) {
  Bitmap b{{}, 12, 9};
  for (uint32_t i = 0; i < 12 * 9; ++i) b.pixels.insert(b.pixels.end(), {static_cast<uint8_t>(i), 0, 0, 255});
  Rng rng(8);
  for (int k = 0; k < 50; ++k) {
    const RotatedBitmap r = rotate_bitmap(b, rng.uniform(-3.2f, 3.2f));
    size_t copied = 0;
    for (uint32_t y = 0; y < r.height; ++y) {
      for (uint32_t x = 0; x < r.width; ++x) {
        const uint8_t* p = &r.pixels[(size_t{y} * r.width + x) * 4];
        if (p[3] == 0) continue;
        ++copied;
        const PxPoint m = r.map_point({p[0] % 12 + 0.5f, p[0] / 12 + 0.5f});
        ASSERT_LE(std::hypot(m[0] - (x + 0.5f), m[1] - (y + 0.5f)), 0.7072f) << "angle case " << k;
      }
    }
    EXPECT_NEAR(static_cast<double>(copied), 108.0, 20.0) << "about the source's area";
  }
}

TEST(Rotate, HugeResultsAreRefused) {
  // A 1 x 2^20 line at 45 degrees would need 2^39 pixels.
  const Bitmap line{std::vector<uint8_t>(size_t{1} << 22, 255), 1u << 20, 1};
  const RotatedBitmap r = rotate_bitmap(line, static_cast<float>(M_PI / 4));
  EXPECT_TRUE(r.pixels.empty());
  EXPECT_EQ(r.width, 0u);
  Image img(8, 8);
  tile_bitmap(img.target(), r, 1u << 20, 1, 1, 0);  // draws nothing, safely
  EXPECT_EQ(img.px, std::vector<uint8_t>(img.px.size(), 0));
}

// A 10 x 4 opaque bitmap unrotated: cell 11.4 x 7.5, tight step 13.452 x 9.6.
RotatedBitmap block_10x4() {
  return rotate_bitmap(Bitmap{std::vector<uint8_t>(10 * 4 * 4, 255), 10, 4}, 0.0f);
}

TEST(Tile, SpacingSetsTheStep) {
  auto painted = [](Image& img, uint32_t x, uint32_t y) { return img.at(x, y)[3] == 255; };
  // The tile (0, 0) has its centre on the target's centre: corner (95, 48).
  Image tight(200, 100);
  tile_bitmap(tight.target(), block_10x4(), 10, 4, 1, 0);
  EXPECT_TRUE(painted(tight, 95, 48));
  EXPECT_FALSE(painted(tight, 94, 48));
  EXPECT_TRUE(painted(tight, 104, 51));
  EXPECT_FALSE(painted(tight, 105, 48)) << "gap between tiles";
  EXPECT_TRUE(painted(tight, 108, 48)) << "next tile at round(100 + 13.452 - 5)";
  EXPECT_TRUE(painted(tight, 95, 58)) << "next row at round(50 + 9.6 - 2)";

  // Spacing 1: the step is 40 percent of the target, 80 x 40.
  Image wide(200, 100);
  tile_bitmap(wide.target(), block_10x4(), 10, 4, 1, 1);
  EXPECT_TRUE(painted(wide, 95, 48));
  EXPECT_FALSE(painted(wide, 108, 48));
  EXPECT_TRUE(painted(wide, 175, 48));
  EXPECT_TRUE(painted(wide, 15, 48));
  EXPECT_TRUE(painted(wide, 95, 88));
}

TEST(Tile, TileCountIsCapped) {
  const RotatedBitmap dot = rotate_bitmap(Bitmap{{255, 255, 255, 255}, 1, 1}, 0.0f);
  Image img(2000, 2000);
  tile_bitmap(img.target(), dot, 1, 1, 1, 0);
  size_t tiles = 0;
  for (size_t i = 3; i < img.px.size(); i += 4) tiles += img.px[i] == 255;
  EXPECT_GT(tiles, 2000u);
  EXPECT_LT(tiles, 3000u);
}

TEST(Tile, NothingForDegenerateSources) {
  Image img(50, 50);
  const auto before = img.px;
  tile_bitmap(img.target(), block_10x4(), 0.5f, 4, 1, 0);
  tile_bitmap(img.target(), block_10x4(), 10, kNaN, 1, 0);
  tile_bitmap(img.target(), RotatedBitmap{}, 10, 4, 1, 0);
  tile_bitmap(img.target(), block_10x4(), 10, 4, 0, 0);
  EXPECT_EQ(img.px, before);
  tile_bitmap(img.target(), block_10x4(), 10, 4, 1, kNaN);  // NaN spacing: the tight grid
  EXPECT_EQ(img.at(20, 23)[3], 255);
}

TEST(Tile, Golden) {
  // A turned "F" tiled on a grid through the target's centre: checked by eye.
  const Bitmap source = letters({"FFFF", "F   ", "FFF ", "F   ", "F   "});
  const RotatedBitmap r = rotate_bitmap(source, -0.3f);
  Image img(40, 24);
  tile_bitmap(img.target(), r, 4, 5, 1, 0.1f);
  // clang-format off
  const std::vector<std::string> expected = {
      "                                        ",
      "  FF       FF      FF       FF       FF ",
      "FF       FF      FF       FF       FF   ",
      "F  F     F  F    F  F     F  F     F  F ",
      " FF       FF      FF       FF       FF  ",
      " F        F       F        F        F   ",
      " F        F       F        F        F   ",
      "                                        ",
      "                                        ",
      "  FF       FF      FF       FF       FF ",
      "FF       FF      FF       FF       FF   ",
      "F  F     F  F    F  F     F  F     F  F ",
      " FF       FF      FF       FF       FF  ",
      " F        F       F        F        F   ",
      " F        F       F        F        F   ",
      "                                        ",
      "                                        ",
      "  FF       FF      FF       FF       FF ",
      "FF       FF      FF       FF       FF   ",
      "F  F     F  F    F  F     F  F     F  F ",
      " FF       FF      FF       FF       FF  ",
      " F        F       F        F        F   ",
      " F        F       F        F        F   ",
      "                                        ",
  };
  // clang-format on
  EXPECT_EQ(art(img.px, img.w, img.h), expected);
}

}  // namespace
