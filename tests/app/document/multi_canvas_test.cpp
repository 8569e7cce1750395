#include "app/document/multi_canvas.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "app/screenshot/image_io.hpp"
#include "support/golden.hpp"

namespace {

using test_support::expect_golden;

namespace fs = std::filesystem;
using orvel_app::CanvasCapture;
using orvel_app::CanvasPixels;
using orvel_app::LayerList;
using orvel_app::OverlayLayer;
using orvel_app::OverlayMode;
using orvel_app::OverlayPoint;
using orvel_app::OverlayShape;
using orvel_app::ShotLayer;
using orvel_app::SnapGuide;
using namespace orvel_app::shot_canvas;

using Bytes = std::vector<uint8_t>;
using Px = std::array<uint8_t, 4>;

// A w x h capture whose pixel (x, y) is (x, y, 200, 255), at (x, y).
CanvasCapture capture(uint32_t id, uint32_t w, uint32_t h, float x = 0, float y = 0, float scale = 1,
                      float rotation = 0) {
  Bytes px(size_t{w} * h * 4);
  for (uint32_t j = 0; j < h; ++j) {
    for (uint32_t i = 0; i < w; ++i) {
      uint8_t* p = &px[(size_t{j} * w + i) * 4];
      p[0] = static_cast<uint8_t>(i);
      p[1] = static_cast<uint8_t>(j);
      p[2] = 200;
      p[3] = 255;
    }
  }
  CanvasCapture c;
  c.image = std::make_shared<const Bytes>(std::move(px));
  c.id = id;
  c.width = w;
  c.height = h;
  c.x = x;
  c.y = y;
  c.scale = scale;
  c.rotation = rotation;
  return c;
}

Px at(const CanvasPixels& img, uint32_t x, uint32_t y) {
  const uint8_t* p = &img.pixels[(size_t{y} * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// ---- placement -------------------------------------------------------------------

TEST(MultiCanvas, AppendBelowAndBounds) {
  EXPECT_EQ(append_below({}, 16), (OverlayPoint{0, 0}));
  const CanvasCapture one = capture(1, 200, 100);
  EXPECT_EQ(append_below({&one, 1}, 16), (OverlayPoint{0, 116}));
  EXPECT_EQ(append_below({&one, 1}, -5), (OverlayPoint{0, 100}));
  // Turned a quarter, 200 x 100 stands 200 high about its centre (100, 50).
  const CanvasCapture turned = capture(2, 200, 100, 0, 0, 1, 90);
  EXPECT_NEAR(append_below({&turned, 1}, 16)[1], 166.0f, 1e-3f);

  const CanvasCapture list[] = {capture(1, 100, 50, 10, 20), capture(2, 40, 40, -30, 100, 0.5f)};
  const auto b = captures_bounds(list);
  EXPECT_FLOAT_EQ(b.x, -30);
  EXPECT_FLOAT_EQ(b.y, 20);
  EXPECT_FLOAT_EQ(b.width, 140);
  EXPECT_FLOAT_EQ(b.height, 100);
  EXPECT_FLOAT_EQ(captures_bounds({}).width, 1);
}

TEST(MultiCanvas, LayerOnCapture) {
  const CanvasCapture c = capture(1, 100, 20, 50, 50, 1, 90);  // stands 20 wide, 100 high about (100, 60)
  OverlayLayer layer;
  struct Case {
    float px, py;
    bool on;
  };
  const Case cases[] = {
      {100, 60, true}, {100, 105, true}, {140, 60, false}, {100, 115, false}, {91, 30, true}};
  for (const Case& k : cases) {
    layer.center = {k.px / 200.0f, k.py / 200.0f};
    EXPECT_EQ(layer_on_capture(layer, c, 200, 200), k.on) << k.px << "," << k.py;
  }
}

TEST(MultiCanvas, SnapCaptureMove) {
  // Alone, a capture snaps to the canvas edge 0.
  const CanvasCapture alone = capture(1, 100, 50);
  auto r = snap_capture_move({&alone, 1}, 0, 5, 300, 8);
  EXPECT_FLOAT_EQ(r.x, 0);
  EXPECT_FLOAT_EQ(r.y, 300);
  ASSERT_TRUE(r.guide.has_value());
  EXPECT_EQ(*r.guide, (SnapGuide{true, 0, false, 0}));
  // Exactly the distance away: no snap.
  r = snap_capture_move({&alone, 1}, 0, 8, 300, 8);
  EXPECT_FLOAT_EQ(r.x, 8);
  EXPECT_FALSE(r.guide.has_value());
  // Out of range index: unchanged.
  r = snap_capture_move({&alone, 1}, 3, 5, 5, 8);
  EXPECT_FLOAT_EQ(r.x, 5);
  EXPECT_FALSE(r.guide.has_value());

  // Next to another capture: its left edge meets the other's right edge,
  // and the centres line up vertically.
  const CanvasCapture two[] = {capture(1, 100, 80, 0, 0), capture(2, 60, 40, 300, 300)};
  r = snap_capture_move(two, 1, 103, 17, 8);
  EXPECT_FLOAT_EQ(r.x, 100);
  EXPECT_FLOAT_EQ(r.y, 20);
  ASSERT_TRUE(r.guide.has_value());
  EXPECT_EQ(*r.guide, (SnapGuide{true, 100, true, 40}));
}

// ---- pixels -----------------------------------------------------------------------

TEST(MultiCanvas, CropPixels) {
  const CanvasCapture c = capture(1, 6, 4);
  EXPECT_FALSE(crop_pixels(*c.image, 6, 4, 6, 0, 2, 2).has_value());
  EXPECT_FALSE(crop_pixels(*c.image, 6, 4, 0, 0, 0, 2).has_value());
  const auto part = crop_pixels(*c.image, 6, 4, 4, 2, 10, 10);  // shortened to 2 x 2
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(part->width, 2u);
  EXPECT_EQ(part->height, 2u);
  EXPECT_EQ(at(*part, 1, 1), (Px{5, 3, 200, 255}));
  // Rows beyond the buffer stay zero.
  const auto cut = crop_pixels({c.image->data(), 6 * 4 * 3}, 6, 4, 0, 2, 6, 2);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(at(*cut, 0, 0), (Px{0, 2, 200, 255}));
  EXPECT_EQ(at(*cut, 0, 1), (Px{0, 0, 0, 0}));
}

TEST(MultiCanvas, CompositeFastPathCopiesPixelsExactly) {
  // Scale 1.005, rotation 0.02 and (10.004, 5) still count as a plain copy.
  const CanvasCapture near = capture(1, 20, 10, 10.004f, 5, 1.005f, 0.02f);
  const CanvasPixels img = composite_captures({&near, 1}, 40, 20, false);
  for (uint32_t y = 0; y < 10; ++y) {
    for (uint32_t x = 0; x < 20; ++x)
      ASSERT_EQ(at(img, x + 10, y + 5), (Px{uint8_t(x), uint8_t(y), 200, 255}));
  }
  EXPECT_EQ(at(img, 9, 5), (Px{0, 0, 0, 0}));
  EXPECT_EQ(at(img, 30, 5), (Px{0, 0, 0, 0}));
  // Partly off the canvas on the top-left: clipped.
  const CanvasCapture off = capture(1, 20, 10, -5, -3);
  EXPECT_EQ(at(composite_captures({&off, 1}, 10, 10, false), 0, 0), (Px{5, 3, 200, 255}));
  // A zero size canvas is one clear pixel.
  EXPECT_EQ(composite_captures({}, 0, 0, true).pixels.size(), 4u);
}

TEST(MultiCanvas, CompositeShadow) {
  const CanvasCapture c = capture(1, 10, 10, 20, 20);
  const CanvasPixels img = composite_captures({&c, 1}, 50, 50, true);
  // Pixel centre (15.5, 25.5) is 4.5 from the card: round((1 - 4.5/8)^2 x 48) = 9.
  EXPECT_EQ(at(img, 15, 25), (Px{0, 0, 0, 9}));
  // Touching the card (d = 0.5): no shadow; 7.5 below: too faint to round up.
  EXPECT_EQ(at(img, 19, 25), (Px{0, 0, 0, 0}));
  EXPECT_EQ(at(img, 25, 37), (Px{0, 0, 0, 0}));
  // Above, the shadow reaches only 2.8 pixels: centre 2.5 above has it
  // (round(0.6875^2 x 48) = 23), centre 3.5 above lies outside the window.
  EXPECT_EQ(at(img, 25, 17), (Px{0, 0, 0, 23}));
  EXPECT_EQ(at(img, 25, 16), (Px{0, 0, 0, 0}));
  // Below it reaches 8: centre 3.5 below.
  EXPECT_EQ(at(img, 25, 33), (Px{0, 0, 0, 15}));
  EXPECT_EQ(at(img, 25, 25), (Px{5, 5, 200, 255}));
}

// The resampling path as written, for comparing with the threaded drawing.
void reference_draw(Bytes& dst, uint32_t W, uint32_t H, const CanvasCapture& c) {
  const float s = std::max(c.scale, 0.05f);
  const float dw = std::max(s * float(c.width), 1.0f), dh = std::max(s * float(c.height), 1.0f);
  const auto b = orvel_app::overlay::rotated_aabb(c.x, c.y, dw, dh, c.rotation);
  const float a = -c.rotation * std::numbers::pi_v<float> / 180.0f;
  const float ca = std::cos(a), sa = std::sin(a);
  const float cx = c.x + dw / 2, cy = c.y + dh / 2;
  for (int64_t j = std::max<int64_t>(std::floor(b.y), 0); j < std::min<int64_t>(std::ceil(b.y + b.height), H);
       ++j) {
    for (int64_t i = std::max<int64_t>(std::floor(b.x), 0);
         i < std::min<int64_t>(std::ceil(b.x + b.width), W); ++i) {
      float px = float(i) + 0.5f, py = float(j) + 0.5f;
      if (std::abs(c.rotation) >= 0.01f) {
        const float dx = px - cx, dy = py - cy;
        px = cx + ca * dx - sa * dy;
        py = cy + sa * dx + ca * dy;
      }
      const float u = (px - c.x) / s, v = (py - c.y) / s;
      if (u < 0 || v < 0 || u >= float(c.width) || v >= float(c.height)) continue;
      const Px src = sample_bilinear(*c.image, c.width, c.height, u, v);
      uint8_t* d = &dst[(size_t(j) * W + size_t(i)) * 4];
      const float A = float(src[3]) / 255.0f;
      if (A <= 0.001f) continue;
      if (A >= 0.999f || d[3] == 0) {
        std::copy(src.begin(), src.end(), d);
        continue;
      }
      const float B = float(d[3]) / 255.0f, out = A + (1 - A) * B;
      if (out <= 0.001f) {
        d[0] = d[1] = d[2] = d[3] = 0;
        continue;
      }
      for (int k = 0; k < 3; ++k)
        d[k] = uint8_t(std::min(int((float(src[k]) * A + float(d[k]) * B * (1 - A)) / out), 255));
      d[3] = uint8_t(std::round(out * 255));
    }
  }
}

TEST(MultiCanvas, CompositeMatchesTheStepByStepReference) {
  CanvasCapture a = capture(1, 300, 200, 20.5f, 10.25f, 1.3f, 17);
  CanvasCapture b = capture(2, 250, 180, 200, 150, 0.8f, -95);
  // Half-transparent pixels exercise the mixing branch.
  Bytes px = *b.image;
  for (size_t i = 3; i < px.size(); i += 8) px[i] = 100;
  b.image = std::make_shared<const Bytes>(std::move(px));
  const CanvasCapture list[] = {a, b};
  const CanvasPixels fast = composite_captures(list, 600, 420, false);
  Bytes slow(size_t{600} * 420 * 4, 0);
  for (const auto& c : list) reference_draw(slow, 600, 420, c);
  size_t differ = 0;
  for (size_t i = 0; i < slow.size(); ++i) differ += slow[i] != fast.pixels[i];
  EXPECT_EQ(differ, 0u);
}

TEST(MultiCanvas, CompositeGolden) {
  const CanvasCapture list[] = {capture(1, 24, 16, 4, 4), capture(2, 20, 14, 30, 10, 1.2f, 12),
                                capture(3, 16, 10, 10, 30, 0.75f)};
  const CanvasPixels img = composite_captures(list, 64, 48, true);
  expect_golden("effects", "canvas_composite", img.pixels, 64, 48);
}

// ---- crop and slice ------------------------------------------------------------------

TEST(MultiCanvas, CropCaptureKeepsTheScaleAndLocks) {
  const CanvasCapture c = capture(7, 40, 20, 10, 10, 2.0f);  // shows 80 x 40
  const auto part = crop_capture(c, 30, 20, 1000, 1000);
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(part->width, 30u);   // source columns 10..39
  EXPECT_EQ(part->height, 15u);  // rows 5..19
  EXPECT_FLOAT_EQ(part->x, 30);
  EXPECT_FLOAT_EQ(part->y, 20);
  EXPECT_FLOAT_EQ(part->scale, 2.0f);
  EXPECT_TRUE(part->locked);
  EXPECT_EQ(part->id, 7u);
  EXPECT_EQ((*part->image)[0], 10);
  EXPECT_EQ((*part->image)[1], 5);
  EXPECT_FALSE(crop_capture(c, 89.5f, 0, 1000, 1000).has_value());  // less than a pixel left
}

TEST(MultiCanvas, CropCapturesUnrotatedAndBaked) {
  std::vector<CanvasCapture> list = {capture(1, 100, 60, 0, 0), capture(2, 50, 30, 300, 300),
                                     capture(3, 60, 40, 40, 40, 1, 30)};
  const CanvasPixels before = composite_captures(list, 200, 200, false);
  crop_captures(list, 20, 30, 90, 70);
  ASSERT_EQ(list.size(), 2u);  // the capture outside is gone
  EXPECT_EQ(list[0].id, 1u);
  EXPECT_FLOAT_EQ(list[0].x, 0);
  EXPECT_FLOAT_EQ(list[0].y, 0);
  EXPECT_EQ(list[0].width, 80u);
  EXPECT_EQ(list[0].height, 30u);
  // The rotated one is now unrotated at scale 1 and holds only what showed.
  EXPECT_EQ(list[1].id, 3u);
  EXPECT_EQ(list[1].rotation, 0);
  EXPECT_EQ(list[1].scale, 1);
  EXPECT_TRUE(list[1].locked);
  EXPECT_LE(list[1].x + float(list[1].width), 90);
  EXPECT_LE(list[1].y + float(list[1].height), 70);
  // The cropped canvas shows exactly what that part of the old canvas showed.
  const CanvasPixels after = composite_captures(list, 90, 70, false);
  for (uint32_t y = 0; y < 70; ++y) {
    for (uint32_t x = 0; x < 90; ++x) {
      const Px old = at(before, x + 20, y + 30);
      const Px now = at(after, x, y);
      if (old[3] < 9) continue;  // trimmed away as invisible
      // Baking resamples at shifted coordinates: rounding may differ by one.
      for (int ch = 0; ch < 4; ++ch) ASSERT_NEAR(now[ch], old[ch], 1) << x << "," << y;
    }
  }
}

// A capture the band crosses stays one picture: the rows above and below
// the band joined, so that no shadow falls between two halves.
TEST(MultiCanvas, SliceThroughTheMiddleJoinsTheRowsAndLocks) {
  std::vector<CanvasCapture> list = {capture(4, 50, 100, 0, 0), capture(9, 20, 20, 0, 200)};
  slice_captures(list, 60, 40);  // either order
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, 4u);
  EXPECT_EQ(list[0].height, 80u);
  EXPECT_FLOAT_EQ(list[0].y, 0);
  EXPECT_TRUE(list[0].locked);
  EXPECT_EQ((*list[0].image)[(size_t{39} * 50) * 4 + 1], 39);  // the last row above the band
  EXPECT_EQ((*list[0].image)[(size_t{40} * 50) * 4 + 1], 60);  // then source row 60
  EXPECT_FLOAT_EQ(list[1].y, 180);                             // below the band: moved up
  EXPECT_FALSE(list[1].locked);
  const CanvasPixels joined = composite_captures(list, 50, 260, true);
  for (uint32_t y = 36; y < 44; ++y) {
    EXPECT_EQ(at(joined, 10, y), (Px{10, static_cast<uint8_t>(y < 40 ? y : y + 20), 200, 255})) << y;
  }

  // A scaled capture loses the source rows under the band.
  std::vector<CanvasCapture> scaled = {capture(1, 40, 100, 0, 0, 2.0f)};
  slice_captures(scaled, 40, 80);
  ASSERT_EQ(scaled.size(), 1u);
  EXPECT_EQ(scaled[0].height, 80u);
  EXPECT_EQ((*scaled[0].image)[(size_t{20} * 40) * 4 + 1], 40);

  std::vector<CanvasCapture> same = {capture(1, 50, 100)};
  slice_captures(same, 50, 50.9f);
  EXPECT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].height, 100u);
  EXPECT_FALSE(same[0].locked);

  // A band over a capture's top keeps only its part below, moved up.
  std::vector<CanvasCapture> top = {capture(2, 30, 50, 0, 20)};
  slice_captures(top, 0, 40);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].height, 30u);
  EXPECT_FLOAT_EQ(top[0].y, 0);
  EXPECT_EQ((*top[0].image)[1], 20);
}

TEST(MultiCanvas, SliceMovesRotatedCapturesWhole) {
  std::vector<CanvasCapture> list = {capture(1, 40, 100, 0, 0, 1, 10), capture(2, 40, 100, 100, 0, 1, 10)};
  slice_captures(list, 10, 30);  // band middle 20 is above both centres (50)
  EXPECT_FLOAT_EQ(list[0].y, -20);
  EXPECT_TRUE(list[0].locked);
  std::vector<CanvasCapture> low = {capture(1, 40, 100, 0, 0, 1, 10)};
  slice_captures(low, 70, 90);  // middle 80 is below the centre
  EXPECT_FLOAT_EQ(low[0].y, 0);
  EXPECT_TRUE(low[0].locked);
  // A capture wholly inside the band disappears.
  std::vector<CanvasCapture> inside = {capture(1, 40, 10, 0, 20)};
  slice_captures(inside, 10, 40);
  EXPECT_TRUE(inside.empty());
}

// ---- layers -------------------------------------------------------------------------

ShotLayer layer_at(OverlayMode mode, OverlayPoint centre) {
  ShotLayer s;
  s.mode = mode;
  s.layer = OverlayLayer::for_mode(mode);
  s.layer.center = centre;
  return s;
}

TEST(MultiCanvasLayers, Translate) {
  LayerList layers = {layer_at(OverlayMode::Box, {0.5f, 0.5f}), layer_at(OverlayMode::Arrow, {0.2f, 0.2f})};
  const OverlayPoint from = layers[1].layer.content().from;
  const size_t idx[] = {0, 1, 7};
  translate_layers_px(layers, idx, 20, -10, 200, 100);
  EXPECT_FLOAT_EQ(layers[0].layer.center[0], 0.6f);
  EXPECT_FLOAT_EQ(layers[0].layer.center[1], 0.4f);
  // An arrow's ends move with it, also when they were only the defaults.
  ASSERT_TRUE(layers[1].layer.has_content());
  EXPECT_FLOAT_EQ(layers[1].layer.content().from[0], from[0] + 0.1f);
  EXPECT_FLOAT_EQ(layers[1].layer.content().from[1], from[1] - 0.1f);
  const LayerList before = layers;
  translate_layers_px(layers, idx, 1e-7f, 0, 100, 100);
  EXPECT_EQ(layers, before);
}

TEST(MultiCanvasLayers, ScaleAroundClampsTheFactor) {
  LayerList layers = {layer_at(OverlayMode::Text, {0.5f, 0.5f})};
  layers[0].layer.content_mut().text_size = 20;
  layers[0].layer.stroke_px = 4;
  layers[0].layer.size = 0.1f;
  const size_t idx[] = {0};
  const LayerList before = layers;
  scale_layers_around_px(layers, idx, {0, 0}, 1.00005f, 100, 100);
  EXPECT_EQ(layers, before);
  scale_layers_around_px(layers, idx, {0, 0}, 20, 100, 100);  // acts as 8
  EXPECT_FLOAT_EQ(layers[0].layer.center[0], 4.0f);
  EXPECT_FLOAT_EQ(layers[0].layer.size, 0.8f);
  EXPECT_FLOAT_EQ(*layers[0].layer.content().text_size, 160);
  EXPECT_FLOAT_EQ(layers[0].layer.stroke_px, 32);
}

TEST(MultiCanvasLayers, RotateAroundWrapsTheAngle) {
  LayerList layers = {layer_at(OverlayMode::Box, {0.75f, 0.5f})};
  layers[0].layer.rotate = 170;
  const size_t idx[] = {0};
  rotate_layers_around_px(layers, idx, {100, 100}, 200, 200, 200);
  EXPECT_NEAR(layers[0].layer.rotate, 10.0f, 1e-4f);
  // (150, 100) turned 200 degrees clockwise about (100, 100).
  const float a = 200.0f * std::numbers::pi_v<float> / 180.0f;
  EXPECT_NEAR(layers[0].layer.center[0], (100 + 50 * std::cos(a)) / 200, 1e-5f);
  EXPECT_NEAR(layers[0].layer.center[1], (100 + 50 * std::sin(a)) / 200, 1e-5f);
  const LayerList before = layers;
  rotate_layers_around_px(layers, idx, {0, 0}, 0.005f, 200, 200);
  rotate_layers_around_px(layers, idx, {0, 0}, std::nanf(""), 200, 200);
  EXPECT_EQ(layers, before);
}

TEST(MultiCanvasLayers, RemapKeepsPixels) {
  LayerList layers = {layer_at(OverlayMode::Box, {0.5f, 0.5f}), layer_at(OverlayMode::Circle, {0.25f, 0.5f})};
  layers[0].layer.shape = OverlayShape::Rectangle;
  layers[0].layer.size = 0.2f;
  layers[1].layer.shape = OverlayShape::Circle;
  layers[1].layer.size = 0.2f;
  // A 200 x 100 canvas grows to 400 x 300 with the old one at (100, 50).
  const LayerList out = remap_layers_keep_pixels(layers, 200, 100, 400, 300, 100, 50);
  EXPECT_FLOAT_EQ(out[0].layer.center[0], 200.0f / 400);
  EXPECT_FLOAT_EQ(out[0].layer.center[1], 100.0f / 300);
  EXPECT_FLOAT_EQ(out[0].layer.size, 0.1f);                 // width ratio 200 / 400
  EXPECT_FLOAT_EQ(out[1].layer.size, 0.2f * 100.0f / 300);  // shorter sides 100 / 300
  EXPECT_FLOAT_EQ(layers[0].layer.center[0], 0.5f);         // the input is untouched
}

}  // namespace
