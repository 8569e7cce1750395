// Mosaic and blur layers on real pixel buffers: every style against a plain
// one-cell-at-a-time reference over random pictures (large enough that the
// fast paths split rows across threads), the block shuffle, and the region
// and brush blurs against the box blur they are built on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "app/raster/bitmap_ops.hpp"
#include "app/raster/mosaic_layer.hpp"
#include "raster_fixture.hpp"

namespace {

using namespace raster_test;

ShotLayer mosaic(OverlayMosaicStyle style, OverlayPoint center, float size, float aspect, float cell = 0.0f) {
  ShotLayer m = layer(OverlayMode::Mosaic);
  m.layer.center = center;
  m.layer.size = size;
  m.layer.aspect = aspect;
  m.layer.content_mut().mosaic_style = style;
  m.layer.content_mut().mosaic_cell = cell;
  return m;
}

struct Region {
  int64_t x0, y0, x1, y1;
};

Region region_of(const Image& img, const ShotLayer& l) {
  const OverlayRect b =
      overlay::layer_bounds(l.layer.clamped(), static_cast<float>(img.w), static_cast<float>(img.h));
  return {std::max<int64_t>(0, static_cast<int64_t>(b.x)), std::max<int64_t>(0, static_cast<int64_t>(b.y)),
          std::min<int64_t>(img.w, static_cast<int64_t>(std::ceil(b.x + b.width))),
          std::min<int64_t>(img.h, static_cast<int64_t>(std::ceil(b.y + b.height)))};
}

// Average colour of the pixels [x0, x1) x [y0, y1), truncated per byte.
std::array<uint8_t, 3> average(const Image& img, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  uint64_t s[3] = {0, 0, 0};
  for (int64_t y = y0; y < y1; ++y)
    for (int64_t x = x0; x < x1; ++x)
      for (int k = 0; k < 3; ++k) s[k] += img.at(x, y)[k];
  const uint64_t n = std::max<int64_t>((x1 - x0) * (y1 - y0), 1);
  return {static_cast<uint8_t>(s[0] / n), static_cast<uint8_t>(s[1] / n), static_cast<uint8_t>(s[2] / n)};
}

// The mosaic styles one cell at a time, in order, with nothing shared.
Image reference_mosaic(Image img, Region r, OverlayMosaicStyle style, int64_t c) {
  const int64_t cw = style == OverlayMosaicStyle::Stripes ? r.x1 - r.x0
                     : style == OverlayMosaicStyle::Dots  ? std::max<int64_t>(c, 4)
                                                          : std::max<int64_t>(c, 2);
  const int64_t ch = style == OverlayMosaicStyle::Dots ? std::max<int64_t>(c, 4) : std::max<int64_t>(c, 2);
  for (int64_t ya = r.y0; ya < r.y1; ya += ch) {
    for (int64_t xa = r.x0; xa < r.x1; xa += cw) {
      const int64_t xb = std::min(r.x1, xa + cw), yb = std::min(r.y1, ya + ch);
      const auto avg = average(img, xa, ya, xb, yb);
      if (style != OverlayMosaicStyle::Dots) {
        for (int64_t y = ya; y < yb; ++y)
          for (int64_t x = xa; x < xb; ++x) std::copy(avg.begin(), avg.end(), img.at(x, y));
        continue;
      }
      // Around the disc the cell shows its average a quarter darker, or a
      // quarter of the way to white when the average is dark.
      const int luma = (11 * avg[0] + 59 * avg[1] + 30 * avg[2]) / 100;
      for (int64_t y = ya; y < yb; ++y) {
        for (int64_t x = xa; x < xb; ++x) {
          for (int k = 0; k < 3; ++k)
            img.at(x, y)[k] = static_cast<uint8_t>(luma >= 96 ? avg[k] * 3 / 4 : avg[k] + (255 - avg[k]) / 4);
        }
      }
      const float radius = std::fmax(0.36f * static_cast<float>(cw), 0.5f);
      const float cx = (xa + xb) / 2.0f, cy = (ya + yb) / 2.0f;
      // Every pixel the disc can reach, with a pixel to spare.
      const auto near = [&](float c, int64_t limit, int64_t& lo, int64_t& hi) {
        lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(c - radius - 2)));
        hi = std::min<int64_t>(limit, static_cast<int64_t>(std::ceil(c + radius + 2)));
      };
      int64_t x_lo, x_hi, y_lo, y_hi;
      near(cx, img.w, x_lo, x_hi);
      near(cy, img.h, y_lo, y_hi);
      // Discs stay inside the region.
      x_lo = std::max(x_lo, r.x0), x_hi = std::min(x_hi, r.x1);
      y_lo = std::max(y_lo, r.y0), y_hi = std::min(y_hi, r.y1);
      for (int64_t y = y_lo; y < y_hi; ++y) {
        for (int64_t x = x_lo; x < x_hi; ++x) {
          const float cov = std::clamp(radius - std::hypot(x + 0.5f - cx, y + 0.5f - cy) + 0.5f, 0.0f, 1.0f);
          if (cov <= 0.0f) continue;
          uint8_t* p = img.at(x, y);
          for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(cov * avg[k] + (1.0f - cov) * p[k]);
          p[3] = 255;
        }
      }
    }
  }
  return img;
}

TEST(MosaicLayers, CellSizeFromTheBoxOrTheStoredCell) {
  struct Case {
    float w, h, cell, s;
    int64_t px;
  };
  for (const Case& c : {Case{300, 120, 0, 1, 10}, Case{60, 60, 0, 1, 8}, Case{600, 600, 0, 1, 24},
                        Case{300, 120, 0.4f, 1, 2}, Case{300, 120, 5, 1.5f, 8}, Case{300, 120, 7, 2, 14}}) {
    ShotLayer l = layer(OverlayMode::Mosaic);
    l.layer.content_mut().mosaic_cell = c.cell;
    EXPECT_EQ(mosaic_cell_px(l.layer.clamped(), {0, 0, c.w, c.h}, c.s), c.px)
        << c.w << "x" << c.h << " cell " << c.cell;
  }
}

TEST(MosaicLayers, EveryCellStyleMatchesThePlainReference) {
  struct Case {
    const char* what;
    uint32_t w, h;
    ShotLayer l;
  };
  const std::vector<Case> cases = {
      {"classic, cut-off cells", 97, 61, mosaic(OverlayMosaicStyle::Classic, {0.47f, 0.5f}, 0.71f, 0.6f)},
      {"classic, large, threaded", 900, 600,
       mosaic(OverlayMosaicStyle::Classic, {0.5f, 0.5f}, 0.9f, 0.6f, 13.0f)},
      {"stripes", 97, 61, mosaic(OverlayMosaicStyle::Stripes, {0.4f, 0.6f}, 0.6f, 0.7f, 5.0f)},
      {"stripes, large", 900, 600, mosaic(OverlayMosaicStyle::Stripes, {0.5f, 0.5f}, 0.8f, 0.5f)},
      {"dots", 97, 61, mosaic(OverlayMosaicStyle::Dots, {0.5f, 0.5f}, 0.75f, 0.55f, 9.0f)},
      {"dots, large, cut-off cells", 900, 600,
       mosaic(OverlayMosaicStyle::Dots, {0.51f, 0.49f}, 0.77f, 0.57f, 11.0f)},
      {"dots narrower than a cell", 97, 61,
       mosaic(OverlayMosaicStyle::Dots, {0.3f, 0.5f}, 0.09f, 0.5f, 20.0f)},
      {"at the right edge", 97, 61, mosaic(OverlayMosaicStyle::Classic, {1.0f, 0.2f}, 0.33f, 0.4f)},
  };
  for (const Case& c : cases) {
    const Image before = noise(c.w, c.h, c.w * 31 + c.h);
    Image got = before;
    got.draw(c.l);
    const ShotLayer clamped{c.l.mode, c.l.layer.clamped(), {}};
    const OverlayRect box = overlay::layer_bounds(clamped.layer, c.w, c.h);
    const Image expected = reference_mosaic(before, region_of(before, c.l), c.l.layer.content().mosaic_style,
                                            mosaic_cell_px(clamped.layer, box, 1.0f));
    EXPECT_EQ(differing_pixels(got, expected), 0u) << c.what;
    EXPECT_NE(got, before) << c.what;
  }
}

TEST(MosaicLayers, ClassicCellsAreCutOffAtTheRegionEdge) {
  // A 25 x 10 region with cells of 10: squares of 10, 10 and 5 columns.
  Image img = noise(25, 10, 5);
  img.draw(mosaic(OverlayMosaicStyle::Classic, {0.5f, 0.5f}, 1.0f, 0.4f, 10.0f));
  auto same = [&](int64_t a, int64_t b) { return std::equal(img.at(a, 3), img.at(a, 3) + 3, img.at(b, 3)); };
  EXPECT_TRUE(same(0, 9));
  EXPECT_FALSE(same(9, 10));
  EXPECT_TRUE(same(10, 19));
  EXPECT_FALSE(same(19, 20));
  EXPECT_TRUE(same(20, 24));
}

TEST(MosaicLayers, ClassicAndStripesKeepAlphaDotsSetItWhereTheyDraw) {
  Image img = noise(40, 40, 9);
  const Image before = img;
  img.draw(mosaic(OverlayMosaicStyle::Classic, {0.5f, 0.5f}, 1.0f, 1.0f));
  for (size_t i = 3; i < img.px.size(); i += 4) ASSERT_EQ(img.px[i], before.px[i]);

  Image dots = before;
  dots.draw(mosaic(OverlayMosaicStyle::Dots, {0.5f, 0.5f}, 1.0f, 1.0f, 10.0f));
  EXPECT_EQ(dots.at(5, 5)[3], 255);
  // The corners of a cell lie between the discs: they show a shade of the
  // cell's average, never the picture, and keep the picture's alpha.
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{9, 0}, std::pair{10, 19}, std::pair{19, 10}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    const int64_t xa = x / 10 * 10, ya = y / 10 * 10;
    EXPECT_EQ(dots.at(x, y)[3], before.at(x, y)[3]);
    EXPECT_TRUE(std::equal(dots.at(x, y), dots.at(x, y) + 3, dots.at(xa, ya)))
        << "every corner of the cell shows the same colour";
  }
}

TEST(MosaicLayers, SolidPaintsTheColourOrNothingWhenTransparent) {
  ShotLayer solid = mosaic(OverlayMosaicStyle::Solid, {0.5f, 0.5f}, 0.5f, 1.0f);
  solid.layer.round = 0.2f;
  solid.layer.opacity = 0.9f;
  Image got = noise(40, 40, 2);
  got.draw(solid);
  Image expected = noise(40, 40, 2);
  fill_rounded_rect(expected.target(), {220, 40, 30}, Blend::Over, {10, 10, 20, 20}, 0.2f, 0.9f, 0.0f);
  EXPECT_EQ(got, expected);

  solid.layer.color = OverlayColor::transparent();
  Image clear = noise(40, 40, 2);
  clear.draw(solid);
  EXPECT_EQ(clear, noise(40, 40, 2));
}

TEST(MosaicLayers, BlurStylesUseTheBoxBlurWithTheirRadius) {
  struct Case {
    const char* what;
    OverlayMosaicStyle style;
    std::optional<float> blur_radius;
    uint32_t radius;  // the radius the box blur gets
  };
  // The box is 60 x 30 on 120 x 80: a sixteenth of 30 is 1, raised to 2.
  for (const Case& c : {Case{"smooth, default", OverlayMosaicStyle::BlurSmooth, std::nullopt, 2},
                        Case{"smooth, stored", OverlayMosaicStyle::BlurSmooth, 9.4f, 9},
                        Case{"secure, stored, small region", OverlayMosaicStyle::BlurSecure, 62.0f, 64},
                        Case{"secure, default", OverlayMosaicStyle::BlurSecure, std::nullopt, 6}}) {
    ShotLayer m = mosaic(c.style, {0.5f, 0.5f}, 0.5f, 0.5f, 40.0f);  // one 40 px block: nothing to swap
    m.layer.content_mut().blur_radius = c.blur_radius;
    Image got = noise(120, 80, 4);
    got.draw(m);
    Image expected = noise(120, 80, 4);
    box_blur_rect(expected.target(), c.radius, {30, 25, 60, 30});
    EXPECT_EQ(got, expected) << c.what;
  }
}

TEST(MosaicLayers, SecureShuffleMovesWholeBlocksAndLosesNone) {
  Image img = noise(60, 42, 8);
  const Image before = img;
  shuffle_blocks(img.target(), {0, 0, 60, 42}, 6);  // 10 x 7 blocks
  EXPECT_NE(img, before);

  // Every block of the result is some block of the picture, and every block
  // of the picture appears exactly once.
  std::map<std::vector<uint8_t>, int> blocks;
  auto block = [](const Image& i, int q, int r) {
    std::vector<uint8_t> out;
    for (int y = 0; y < 6; ++y) out.insert(out.end(), i.at(q * 6, r * 6 + y), i.at(q * 6, r * 6 + y) + 24);
    return out;
  };
  for (int r = 0; r < 7; ++r)
    for (int q = 0; q < 10; ++q) ++blocks[block(before, q, r)];
  int moved = 0;
  for (int r = 0; r < 7; ++r) {
    for (int q = 0; q < 10; ++q) {
      const auto b = block(img, q, r);
      ASSERT_EQ(blocks[b]--, 1) << q << "," << r;
      moved += b != block(before, q, r);
    }
  }
  EXPECT_GT(moved, 35);

  // The same input shuffles the same way.
  Image again = before;
  shuffle_blocks(again.target(), {0, 0, 60, 42}, 6);
  EXPECT_EQ(again, img);
}

TEST(MosaicLayers, SecureShuffleLeavesPixelsOutsideTheRegionAndSmallRegions) {
  Image img = noise(50, 50, 12);
  const Image before = img;
  shuffle_blocks(img.target(), {5, 7, 5 + 27, 7 + 20}, 6);  // 4 x 3 blocks and a ragged rim
  for (uint32_t y = 0; y < 50; ++y) {
    for (uint32_t x = 0; x < 50; ++x) {
      // Only whole blocks move: the rim beyond 4 x 6 columns and 3 x 6 rows stays.
      const bool in_blocks = x >= 5 && x < 29 && y >= 7 && y < 25;
      if (!in_blocks) {
        ASSERT_TRUE(std::equal(img.at(x, y), img.at(x, y) + 4, before.at(x, y))) << x << "," << y;
      }
    }
  }
  Image small = before;
  shuffle_blocks(small.target(), {5, 5, 10, 10}, 6);
  EXPECT_EQ(small, before);
}

TEST(BlurLayers, RegionBlurRadiusFromTheBoxOrTheStoredRadius) {
  struct Case {
    std::optional<float> stored;
    uint32_t ref;  // reference canvas side (s = ref / 1080 within 0.75..4)
    uint32_t radius;
  };
  // Box 100 x 60 on 200 x 120: a twentieth of 60 is 3.
  for (const Case& c :
       {Case{std::nullopt, 200, 3}, Case{5.0f, 1080, 5}, Case{5.0f, 2160, 10}, Case{40.0f, 4320, 64}}) {
    ShotLayer b = layer(OverlayMode::Blur);
    b.layer.size = 0.5f;
    b.layer.aspect = 0.6f;  // 60.000002 px: the region starts at row 29
    if (c.stored) b.layer.content_mut().blur_radius = c.stored;
    Image got = noise(200, 120, 6);
    composite_layers_scaled(got.px, 200, 120, std::span<const ShotLayer>(&b, 1), c.ref, c.ref, c.ref);
    Image expected = noise(200, 120, 6);
    box_blur_rect(expected.target(), c.radius, overlay::layer_bounds(b.layer.clamped(), 200, 120));
    EXPECT_EQ(got, expected) << "radius " << c.radius;
  }
}

// The brush blur the plain way: blur the work rectangle, then put back every
// pixel farther than the brush from all segments.
Image reference_brush(Image img, const std::vector<PxPoint>& pts, float hb, uint32_t radius) {
  const Image before = img;
  float lo_x = 1e9f, lo_y = 1e9f, hi_x = -1e9f, hi_y = -1e9f;
  for (const PxPoint& p : pts) {
    lo_x = std::min(lo_x, p[0]), lo_y = std::min(lo_y, p[1]);
    hi_x = std::max(hi_x, p[0]), hi_y = std::max(hi_y, p[1]);
  }
  const float e = hb + radius + 2;
  const int64_t x0 = std::max<int64_t>(0, std::floor(lo_x - e)),
                x1 = std::min<int64_t>(img.w, std::ceil(hi_x + e));
  const int64_t y0 = std::max<int64_t>(0, std::floor(lo_y - e)),
                y1 = std::min<int64_t>(img.h, std::ceil(hi_y + e));
  box_blur_rect(img.target(), radius, {float(x0), float(y0), float(x1 - x0), float(y1 - y0)});
  const float reach = std::fmax(hb + 0.5f, 1.0f);
  for (int64_t y = y0; y < y1; ++y) {
    for (int64_t x = x0; x < x1; ++x) {
      bool near = false;
      for (size_t i = 0; i + 1 < pts.size() && !near; ++i) {
        const PxPoint a = pts[i], b = pts[i + 1];
        const float dx = b[0] - a[0], dy = b[1] - a[1], l2 = dx * dx + dy * dy;
        const float px = x + 0.5f, py = y + 0.5f;
        const float t =
            l2 < 1e-6f ? 0.0f : std::clamp(((px - a[0]) * dx + (py - a[1]) * dy) / l2, 0.0f, 1.0f);
        near = !(std::hypot(px - (a[0] + t * dx), py - (a[1] + t * dy)) > reach);
      }
      if (!near) std::copy_n(before.at(x, y), 4, img.at(x, y));
    }
  }
  return img;
}

TEST(BlurLayers, BrushBlurMatchesThePlainReference) {
  struct Case {
    const char* what;
    uint32_t w, h;
    std::vector<OverlayPoint> points;
    float stroke;
    std::optional<float> stored;
    float hb;
    uint32_t radius;
  };
  const std::vector<Case> cases = {
      // Over the page's lines of 12 rows the blur reaches a third of a line
      // with its margins (18 rows): 6 in place of the brush's own 3.
      {"zigzag over lines of text",
       160,
       100,
       {{0.1f, 0.2f}, {0.5f, 0.8f}, {0.9f, 0.3f}},
       12,
       std::nullopt,
       6,
       6},
      // Its reach cuts 7 rows of the line above (7 + 2 x 3 rows: 5).
      {"thin brush lifts to 8 px", 160, 100, {{0.2f, 0.5f}, {0.8f, 0.5f}}, 2, std::nullopt, 4, 5},
      {"stored radius held to 48", 160, 100, {{0.2f, 0.5f}, {0.8f, 0.5f}}, 10, 100.0f, 5, 48},
      {"two equal points: a disc", 160, 100, {{0.5f, 0.5f}, {0.5f, 0.5f}}, 30, std::nullopt, 15, 8},
      {"large, threaded",
       800,
       500,
       {{0.05f, 0.1f}, {0.4f, 0.9f}, {0.7f, 0.2f}, {0.95f, 0.95f}},
       60,
       20.0f,
       30,
       20},
  };
  for (const Case& c : cases) {
    ShotLayer b = layer(OverlayMode::Blur);
    b.layer.stroke_px = c.stroke;
    b.layer.content_mut().points = c.points;
    b.layer.content_mut().blur_radius = c.stored;
    const Image before = page(c.w, c.h);
    Image got = before;
    composite_layers_scaled(got.px, c.w, c.h, std::span<const ShotLayer>(&b, 1), 1080, 1080, 1080);
    std::vector<PxPoint> px;
    for (const OverlayPoint& p : c.points) px.push_back({p[0] * c.w, p[1] * c.h});
    const Image expected = reference_brush(before, px, c.hb, c.radius);
    EXPECT_EQ(differing_pixels(got, expected), 0u) << c.what;
    EXPECT_NE(got, before) << c.what;
  }
}

TEST(BlurLayers, BrushEdgeIsHard) {
  ShotLayer b = layer(OverlayMode::Blur);
  b.layer.stroke_px = 20;  // reach 10.5 px
  b.layer.content_mut().points = {{0.5f, 0.5f}, {0.5f, 0.5f}};
  const Image before = noise(100, 100, 1);
  Image img = before;
  composite_layers_scaled(img.px, 100, 100, std::span<const ShotLayer>(&b, 1), 1080, 1080, 1080);
  for (uint32_t y = 0; y < 100; ++y) {
    for (uint32_t x = 0; x < 100; ++x) {
      const float d = std::hypot(x + 0.5f - 50, y + 0.5f - 50);
      const bool same = std::equal(img.at(x, y), img.at(x, y) + 4, before.at(x, y));
      if (d > 10.5f) {
        ASSERT_TRUE(same) << x << "," << y;
      }
    }
  }
  EXPECT_FALSE(std::equal(img.at(50, 50), img.at(50, 50) + 3, before.at(50, 50)));
}

}  // namespace

namespace text_line {

// Paints the block [x0, x1) x [y0, y1) in one colour.
void paint(Image& img, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint8_t r, uint8_t g, uint8_t b) {
  for (uint32_t y = y0; y < y1; ++y) {
    for (uint32_t x = x0; x < x1; ++x) {
      uint8_t* p = img.at(x, y);
      p[0] = b, p[1] = g, p[2] = r;
    }
  }
}

// A line of glyph-like strokes from row `top`, `rows` high: stems two
// columns wide, four columns apart, with a bar across every third pair.
void strokes(Image& img, uint32_t x0, uint32_t x1, uint32_t top, uint32_t rows) {
  for (uint32_t x = x0; x + 2 <= x1; x += 6) {
    paint(img, x, top, x + 2, top + rows, 20, 20, 30);
    if ((x / 6) % 3 == 0) paint(img, x, top, std::min(x + 8, x1), top + 2, 20, 20, 30);
  }
}

}  // namespace text_line

// The line measure behind the hiding size: a line with blank rows around it,
// one cut off by the region's edge, one beside a solid mark (a tag, an
// avatar) on the same rows; a region through a picture measures nothing.
TEST(MosaicLayers, TextLineMeasureFindsTheLineBesideMarksAndAtTheEdge) {
  using text_line::paint;
  using text_line::strokes;
  // A 20-row line measures 20 + 2 x 4 rows of band margin.
  constexpr int64_t kLine = 20 + 2 * 4;
  struct Case {
    const char* name;
    PixelRange region;
    int64_t expected;
  };
  Image img(400, 200);
  strokes(img, 20, 200, 40, 20);              // the line, rows 40..59
  paint(img, 210, 30, 290, 70, 200, 30, 30);  // a red tag 40 rows high on the same rows
  paint(img, 300, 32, 336, 68, 40, 90, 200);  // an avatar, 36 x 36
  const Case cases[] = {
      {"blank rows around it", {10, 30, 200, 70}, kLine},
      {"beside a tag and an avatar", {10, 25, 380, 75}, kLine},
      {"its last rows cut off by the region", {10, 30, 200, 58}, 18 + 2 * 3},
      {"its first rows cut off by the region", {10, 43, 200, 70}, 17 + 2 * 3},
      {"the tag and the avatar alone", {200, 10, 390, 150}, 0},
      {"nothing but background", {10, 100, 200, 190}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_line_px(img.target(), c.region), c.expected) << c.name;
  }
  // A picture through the whole region is not a line however it is cut.
  Image photo = noise(200, 120, 9);
  EXPECT_EQ(text_line_px(photo.target(), {0, 0, 200, 120}), 0);
  EXPECT_EQ(text_line_px(photo.target(), {20, 10, 120, 40}), 0);
}
