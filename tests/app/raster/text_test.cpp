// Text layers and step markers through the real text rasteriser (Qt's
// offscreen platform with the DejaVu fonts): sizes, padding, background,
// tail, glyph placement, the step label's fitting, and a golden picture.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>
#include <filesystem>

#include "app/document/text_fit.hpp"
#include "app/raster/bitmap_ops.hpp"
#include "app/raster/text_layer.hpp"
#include "app/raster/text_raster.hpp"
#include "raster_fixture.hpp"
#include "support/offscreen_gui.hpp"

namespace {

using namespace raster_test;
namespace text_raster = orvel_app::text_raster;

class TextLayers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::OffscreenGui::ensure(); }
  static void TearDownTestSuite() { test_support::OffscreenGui::remove_runtime_dir(); }
};

ShotLayer text_layer(std::string text) {
  ShotLayer t = layer(OverlayMode::Text, OverlayColor::rgb(20, 20, 20));
  t.layer.center = {0.5f, 0.5f};
  t.layer.size = 0.6f;
  t.layer.aspect = 0.3f;
  t.layer.content_mut().text = std::move(text);
  return t;
}

// The glyphs as the layer draws them: rendered, trimmed, pasted.
Bitmap glyphs(std::string_view text, uint32_t rgba, bool bold, std::optional<std::string_view> font,
              float size) {
  auto b = text_raster::rasterize_text_font(text, rgba, bold, font, size);
  EXPECT_TRUE(b.has_value());
  if (!b) return {};
  return trim_transparent(Bitmap{b->pixels, b->width, b->height});
}

TEST(TextLayerSizes, FontAndBackgroundRadiusInTargetPixels) {
  struct Case {
    const char* what;
    std::optional<float> text_size, bg_radius;
    float stroke;
    LayerScale sc;
    float font, radius;
  };
  for (const Case& c : {
           Case{"stroke 8 lifts to 12", std::nullopt, std::nullopt, 8, {1, 1, 1}, 12, 6},
           Case{"text size scaled by u", 20.0f, std::nullopt, 8, {2, 1, 2}, 40, 12},
           Case{"then by k", 20.0f, 10.0f, 8, {1, 0.5f, 0.5f}, 10, 5},
           Case{"k shrinks below 12", 20.0f, 10.0f, 8, {1, 0.25f, 0.25f}, 5, 2.5f},
           Case{"stroke as size", std::nullopt, 0.0f, 30, {1, 1, 1}, 30, 0},
           Case{"radius 100 held to 48, then 96", 300.0f, 100.0f, 8, {4, 1, 4}, 512, 96},
       }) {
    ShotLayer t = text_layer("x");
    t.layer.stroke_px = c.stroke;
    t.layer.content_mut().text_size = c.text_size;
    t.layer.content_mut().text_bg_radius_px = c.bg_radius;
    const OverlayLayer l = t.layer.clamped();
    EXPECT_FLOAT_EQ(text_layer_font_px(l, c.sc), c.font) << c.what;
    EXPECT_FLOAT_EQ(text_layer_bg_radius_px(l, c.sc), c.radius) << c.what;
  }
}

TEST_F(TextLayers, GlyphsSitAfterThePaddingCentredInTheBox) {
  ShotLayer t = text_layer("Hello");
  t.layer.content_mut().text_size = 20.0f;
  Image got(200, 100);
  got.draw(t);

  // Box 120 x 36 at (40, 32); no background: padding 0.22 F and 0.1 F.
  const Bitmap g = glyphs("Hello", 0xFF141414, false, "SF Pro Text", 20.0f);
  Image expected(200, 100);
  const float inner = 36.0f - 2.0f * 2.0f;
  blit_premultiplied(expected.target(), g, 40.0f + 4.4f, 32.0f + 2.0f + (inner - float(g.height)) / 2.0f,
                     1.0f);
  EXPECT_EQ(got, expected);
  EXPECT_NE(got, Image(200, 100));
}

TEST_F(TextLayers, BackgroundAndTailWithoutGlyphs) {
  // Box 120 x 36 at (40, 32); tail towards the bottom-left.
  auto base = [] {
    ShotLayer t = text_layer("Hi");
    t.layer.content_mut().text_bg_color = OverlayColor::rgb(250, 220, 80);
    t.layer.content_mut().text_tail = OverlayPoint{0.1f, 0.95f};
    t.layer.opacity = 0.9f;
    return t;
  };
  Image expected(200, 100);
  {
    const OverlayLayer l = base().layer.clamped();
    const auto tail = text_bubble_pts_on_canvas(l, 200, 100);
    ASSERT_TRUE(tail.has_value());
    fill_polygon(expected.target(), {250, 220, 80}, *tail, 0.9f);
    // About 120 x 36 at (40, 32), give or take the float rounding of the size.
    const OverlayRect box = text_layer_box(l, 200, 100);
    EXPECT_NEAR(box.height, 36.0f, 1e-4f);
    fill_rounded_rect(expected.target(), {250, 220, 80}, Blend::Over, box, 6.0f / box.height, 0.9f, 0.0f);
  }
  ShotLayer transparent = base();
  transparent.layer.color = OverlayColor::transparent();
  ShotLayer spaces = base();
  spaces.layer.content_mut().text = "   \n ";
  for (const ShotLayer& t : {transparent, spaces}) {
    Image got(200, 100);
    got.draw(t);
    EXPECT_EQ(got, expected);
  }
}

TEST_F(TextLayers, TransparentBackgroundKeepsThePaddingButPaintsNothing) {
  ShotLayer t = text_layer("Hi");
  t.layer.content_mut().text_bg_color = OverlayColor::transparent();
  t.layer.content_mut().text_tail = OverlayPoint{0.1f, 0.95f};
  t.layer.color = OverlayColor::transparent();
  Image got(200, 100);
  got.draw(t);
  EXPECT_EQ(got, Image(200, 100));
  // Nor does a tail without a background in a transparent layer colour.
  ShotLayer bare = t;
  bare.layer.content_mut().text_bg_color.reset();
  Image bare_img(200, 100);
  bare_img.draw(bare);
  EXPECT_EQ(bare_img, Image(200, 100));

  // With glyphs: the padding of a background (max(R, 0.28 F) = 6 at F = 14,
  // the stroke width), no black box behind them.
  t.layer.color = OverlayColor::rgb(20, 20, 20);
  Image with_text(200, 100);
  with_text.draw(t);
  ASSERT_EQ(t.layer.stroke_px, 14.0f);
  const Bitmap g = glyphs("Hi", 0xFF141414, false, "SF Pro Text", 14.0f);
  Image expected(200, 100);
  const OverlayRect box = text_layer_box(t.layer.clamped(), 200, 100);
  const float pad_y = std::fmax(3.0f, 0.16f * 14.0f);
  blit_premultiplied(expected.target(), g, box.x + 6.0f,
                     box.y + pad_y + (box.height - 2 * pad_y - float(g.height)) / 2.0f, 1.0f);
  EXPECT_EQ(with_text, expected);
}

TEST_F(TextLayers, RotationChangesNothing) {
  for (OverlayMode mode : {OverlayMode::Text, OverlayMode::Step}) {
    ShotLayer t = mode == OverlayMode::Text ? text_layer("Turn") : layer(OverlayMode::Step);
    t.layer.content_mut().text_bg_color = OverlayColor::rgb(200, 200, 255);
    Image plain(120, 80), turned(120, 80);
    plain.draw(t);
    t.layer.rotate = 33.0f;
    turned.draw(t);
    EXPECT_EQ(plain, turned) << static_cast<int>(mode);
  }
}

ShotLayer step(OverlayStepStyle style, std::string label) {
  ShotLayer s = layer(OverlayMode::Step, OverlayColor::rgb(30, 100, 220));
  s.layer.shape = OverlayShape::Circle;
  s.layer.size = 0.4f;  // 40 px on 100 x 100
  s.layer.content_mut().step_style = style;
  s.layer.content_mut().text = std::move(label);
  return s;
}

TEST_F(TextLayers, StepWithAnEmptyLabelShowsOne) {
  Image empty(100, 100), one(100, 100);
  empty.draw(step(OverlayStepStyle::Filled, "  "));
  one.draw(step(OverlayStepStyle::Filled, "1"));
  EXPECT_EQ(empty, one);
  // White label on the filled disc.
  EXPECT_EQ(one.at(50, 32)[2], 30);
  int white = 0;
  for (uint32_t y = 35; y < 65; ++y)
    for (uint32_t x = 35; x < 65; ++x) white += one.at(x, y)[0] > 240 && one.at(x, y)[2] > 240;
  EXPECT_GT(white, 10);
}

TEST_F(TextLayers, StepShapesAndLabelColours) {
  const OverlayRect box{30, 30, 40, 40};
  const Rgb col{30, 100, 220};
  struct Case {
    const char* what;
    OverlayStepStyle style;
    std::optional<OverlayColor> text_color;
    uint32_t label_rgba;
    float limit;  // L
  };
  for (const Case& c :
       {Case{"filled circle, white label", OverlayStepStyle::Filled, std::nullopt, 0xFFFFFFFF, 20},
        Case{"outline circle, layer colour", OverlayStepStyle::Outline, std::nullopt, 0xFFDC641E,
             40.0f * 0.42f},
        Case{"square", OverlayStepStyle::Square, OverlayColor::rgb(0, 0, 0), 0xFF000000, 20},
        Case{"square outline", OverlayStepStyle::SquareOutline, std::nullopt, 0xFFDC641E, 40.0f * 0.42f}}) {
    ShotLayer s = step(c.style, "7");
    s.layer.content_mut().text_color = c.text_color;
    Image got(100, 100);
    got.draw(s);

    Image expected(100, 100);
    switch (c.style) {
      case OverlayStepStyle::Filled:
        fill_ellipse(expected.target(), col, box, 1.0f, 0.0f);
        break;
      case OverlayStepStyle::Outline:
        stroke_ellipse(expected.target(), col, box, 0.12f * 40.0f, 1.0f, 0.0f);
        break;
      case OverlayStepStyle::Square:
        fill_rounded_rect(expected.target(), col, Blend::Over, box, 0.18f, 1.0f, 0.0f);
        break;
      case OverlayStepStyle::SquareOutline:
        stroke_rect(expected.target(), col, OverlayStrokeStyle::Solid, box, 0.12f * 40.0f, 1.0f, 0.18f, 0.0f);
        break;
    }
    // One character fits at its first size, 0.9 L.
    const Bitmap g = glyphs("7", c.label_rgba, true, std::nullopt, 0.9f * c.limit);
    ASSERT_LE(g.width, c.limit);
    ASSERT_LE(g.height, c.limit);
    blit_premultiplied(expected.target(), g, 30.0f + (40.0f - g.width) / 2.0f,
                       30.0f + (40.0f - g.height) / 2.0f, 1.0f);
    EXPECT_EQ(got, expected) << c.what;
  }
}

TEST_F(TextLayers, OutlineSquareStrokeIsAtLeastTwoPixels) {
  ShotLayer s = step(OverlayStepStyle::SquareOutline, "1");
  s.layer.shape = OverlayShape::Square;
  s.layer.size = 0.1f;  // 10 px: 0.12 m = 1.2, lifted to 2
  Image got(100, 100);
  got.draw(s);
  // The left edge at x = 45: two columns of stroke, the third inside is clear.
  EXPECT_EQ(got.at(45, 50)[2], 30);
  EXPECT_EQ(got.at(46, 50)[2], 30);
}

TEST_F(TextLayers, LabelThatNeverFitsIsDrawnAtTheFifthSize) {
  ShotLayer s = step(OverlayStepStyle::Filled, "WWWWWWWWWWWW");
  s.layer.size = 0.12f;  // 12 px marker, L = 6
  Image got(100, 100);
  got.draw(s);
  // The label reaches far beyond the 12 px marker on both sides.
  int outside = 0;
  for (uint32_t x = 0; x < 100; ++x) {
    if (x >= 44 && x < 56) continue;
    for (uint32_t y = 44; y < 56; ++y) outside += got.at(x, y)[0] != 240;
  }
  EXPECT_GT(outside, 20);
}

TEST_F(TextLayers, GoldenTextAndSteps) {
  std::vector<ShotLayer> layers;
  ShotLayer note = text_layer("Save first!\nthen export");
  note.layer.center = {0.32f, 0.3f};
  note.layer.size = 0.5f;
  note.layer.aspect = 0.36f;
  note.layer.content_mut().text_size = 14.0f;
  note.layer.content_mut().text_bold = true;
  note.layer.content_mut().text_bg_color = OverlayColor::rgb(255, 236, 140);
  note.layer.content_mut().text_tail = OverlayPoint{0.7f, 0.6f};
  layers.push_back(note);
  ShotLayer plain = text_layer("plain text");
  plain.layer.center = {0.3f, 0.8f};
  plain.layer.size = 0.4f;
  plain.layer.color = OverlayColor::rgb(200, 30, 30);
  layers.push_back(plain);
  const OverlayStepStyle styles[4] = {OverlayStepStyle::Filled, OverlayStepStyle::Outline,
                                      OverlayStepStyle::Square, OverlayStepStyle::SquareOutline};
  for (int i = 0; i < 4; ++i) {
    ShotLayer s = step(styles[i], std::to_string(i + 8));
    s.layer.center = {0.7f + 0.08f * (i % 2), 0.25f + 0.3f * (i / 2)};
    s.layer.size = 0.12f;
    layers.push_back(s);
  }
  Image img = page(220, 120);
  img.draw(layers);
  expect_golden("text_and_steps", img);
}

}  // namespace
