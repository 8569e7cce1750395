#include "render/main_pass.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "render/render_golden.hpp"

namespace {

using namespace orvel_render;

// An owned BGRA picture.
struct Picture {
  std::vector<uint8_t> px;
  uint32_t w = 0;
  uint32_t h = 0;

  ImageView view() const { return {px.data(), w, h, size_t{w} * 4}; }
  const uint8_t* at(uint32_t x, uint32_t y) const { return px.data() + (size_t{y} * w + x) * 4; }
};

// The screen image of the fixtures: four coloured quadrants with a white
// diagonal and a dark one-pixel border, so that crops, zooms, tilts and blurs
// show in the pictures.
Picture screen_fixture(uint32_t w = 48, uint32_t h = 32) {
  Picture p{std::vector<uint8_t>(size_t{w} * h * 4), w, h};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* q = p.px.data() + (size_t{y} * w + x) * 4;
      const bool right = x >= w / 2;
      const bool bottom = y >= h / 2;
      const uint8_t r = right ? 230 : 40, g = bottom ? 200 : 60, b = (right != bottom) ? 220 : 50;
      q[0] = b, q[1] = g, q[2] = r, q[3] = 255;
      if (x * h / w == y) q[0] = q[1] = q[2] = 255;
      if (x == 0 || y == 0 || x == w - 1 || y == h - 1) q[0] = q[1] = q[2] = 20;
    }
  }
  return p;
}

// A camera image: a skin-coloured disc (the person) on a flat green backdrop.
Picture camera_fixture(uint32_t w = 32, uint32_t h = 24) {
  Picture p{std::vector<uint8_t>(size_t{w} * h * 4), w, h};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* q = p.px.data() + (size_t{y} * w + x) * 4;
      const float dx = (x + 0.5f) - w * 0.6f, dy = (y + 0.5f) - h * 0.55f;
      const bool person = dx * dx + dy * dy < (h * 0.3f) * (h * 0.3f);
      q[0] = person ? 150 : 40, q[1] = person ? 180 : 200, q[2] = person ? 230 : 50, q[3] = 255;
    }
  }
  return p;
}

Picture render(const Uniforms& u, const Textures& t, uint32_t w, uint32_t h) {
  Picture out{std::vector<uint8_t>(size_t{w} * h * 4, 0), w, h};
  fs_main_frame(u, t, {out.px.data(), w, h, size_t{w} * 4});
  return out;
}

Float4 rgba(float r, float g, float b, float a = 1) { return {r, g, b, a}; }

// A card with a rounded outline and a shadow on a gradient.
Uniforms card_uniforms(uint32_t w, uint32_t h) {
  Uniforms u;
  u.out_size = {float(w), float(h)};
  u.bg0 = rgba(0.95f, 0.55f, 0.35f);
  u.bg1 = rgba(0.35f, 0.25f, 0.75f);
  u.bg_fill = 1;
  u.video_rect = {float(w) * 0.2f, float(h) * 0.18f, float(w) * 0.6f, float(h) * 0.6f};
  u.crop_uv = {0, 0, 1, 1};
  u.extra = {6, 0.5f, 0, 0};
  u.has_video = 1;
  return u;
}

TEST(MainPassBackground, FillsWithColourGradientOrImage) {
  const uint32_t w = 8, h = 10;
  Uniforms u;
  u.out_size = {float(w), float(h)};
  u.bg0 = rgba(0.2f, 0.4f, 0.6f, 0.8f);
  u.bg1 = rgba(1, 0, 1, 1);

  // Solid: bg0 everywhere, nothing else drawn.
  const Picture solid = render(u, {}, w, h);
  for (uint32_t i = 0; i < w * h; ++i) {
    const uint8_t* q = solid.px.data() + i * 4;
    ASSERT_EQ(q[0], 153);
    ASSERT_EQ(q[1], 102);
    ASSERT_EQ(q[2], 51);
    ASSERT_EQ(q[3], 204);
  }

  // Gradient: each row mixes by its centre's height.
  u.bg_fill = 1;
  const Picture grad = render(u, {}, w, h);
  for (uint32_t y = 0; y < h; ++y) {
    const float t = (y + 0.5f) / h;
    EXPECT_NEAR(grad.at(3, y)[2], (0.2f + 0.8f * t) * 255, 0.51f) << y;
    EXPECT_NEAR(grad.at(3, y)[1], 0.4f * (1 - t) * 255, 0.51f) << y;
  }

  // Image: stretched over the output; an absent image reads as opaque black.
  u.bg_fill = 2;
  const Picture none = render(u, {}, w, h);
  EXPECT_EQ(none.at(4, 4)[3], 255);
  EXPECT_EQ(none.at(4, 4)[2], 0);
  Picture bg{{0, 0, 255, 255, 255, 0, 0, 255}, 2, 1};  // red | blue
  Textures t;
  t.background = bg.view();
  const Picture img = render(u, t, w, h);
  EXPECT_EQ(img.at(0, 0)[2], 255);  // left edge clamps to red
  EXPECT_EQ(img.at(7, 9)[0], 255);  // right edge clamps to blue
  // Between the texel centres (output x 2 and 6) the two mix linearly:
  // x = 3.5 lies 3/8 of the way from red to blue.
  EXPECT_EQ(img.at(3, 0)[2], uint8_t(255 * 0.625f + 0.5f));
  EXPECT_EQ(img.at(4, 0)[2], uint8_t(255 * 0.375f + 0.5f));
}

TEST(MainPassShadow, StrengthThresholdTransparencyAndCanvasScale) {
  const uint32_t w = 160, h = 120;
  Uniforms u = card_uniforms(w, h);
  u.video_rect = {60, 40, 40, 30};
  u.has_video = 0;  // keep only background and shadow
  u.bg_fill = 0;
  u.bg0 = rgba(1, 1, 1);

  for (const float s : {0.0f, 0.02f}) {
    u.extra.y = s;
    const Picture p = render(u, {}, w, h);
    for (size_t i = 0; i < p.px.size(); ++i) ASSERT_EQ(p.px[i], 255) << "shadow " << s << " byte " << i;
  }

  // On a transparent background the shadow alone makes pixels opaque, and
  // only below and around the card; the card area itself stays clear.
  u.bg0 = rgba(0, 0, 0, 0);
  u.extra.y = 0.8f;
  const Picture p = render(u, {}, w, h);
  EXPECT_EQ(p.at(1, 1)[3], 0);
  EXPECT_EQ(p.at(w / 2, h / 2)[3], 0) << "under the card";
  const uint8_t below = p.at(w / 2, uint32_t(u.video_rect.y + u.video_rect.w) + 2)[3];
  EXPECT_GT(below, 40);
  EXPECT_EQ(p.at(w / 2, uint32_t(u.video_rect.y + u.video_rect.w) + 2)[2], 0);

  // A still's canvas scale (1.01..8) scales offset and blur; a cursor size
  // (14) does not.
  u.bg0 = rgba(1, 1, 1);
  u.extra = {6, 0.5f, 0, 0};
  const Picture plain = render(u, {}, w, h);
  u.extra.z = 14;
  EXPECT_EQ(render(u, {}, w, h).px, plain.px);
  u.extra.z = 4;
  const Picture scaled = render(u, {}, w, h);
  // Far below the card (the 1x shadow ends at 70 + 14 + 26): only the 4x
  // shadow reaches.
  const uint32_t row = h - 4;
  EXPECT_EQ(plain.at(w / 2, row)[0], 255);
  EXPECT_LT(scaled.at(w / 2, row)[0], 250);
}

TEST(MainPassGolden, CardWithShadowAndRoundedCorners) {
  const uint32_t w = 96, h = 72;
  const Picture screen = screen_fixture();
  Textures t;
  t.video = screen.view();
  const Picture p = render(card_uniforms(w, h), t, w, h);
  render_test::expect_golden("main_pass/card", p.px, w, h);
}

TEST(MainPassGolden, CroppedZoomedAndTiltedCards) {
  const uint32_t w = 96, h = 72;
  const Picture screen = screen_fixture();
  Textures t;
  t.video = screen.view();
  struct Case {
    std::string name;
    Float4 crop;
    Float4 cinematic;
  };
  const Case cases[] = {
      {"zoom", {0.25f, 0.25f, 0.5f, 0.5f}, {}},
      {"tilt_yaw", {0, 0, 1, 1}, {0.45f, 0.0f, 0.5f, 1}},
      {"tilt_pitch", {0, 0, 1, 1}, {-0.2f, 0.35f, 0.6f, 1}},
  };
  for (const Case& c : cases) {
    Uniforms u = card_uniforms(w, h);
    u.crop_uv = c.crop;
    u.cinematic = c.cinematic;
    render_test::expect_golden("main_pass/" + c.name, render(u, t, w, h).px, w, h);
  }
}

TEST(MainPassGolden, DeviceFrames) {
  const uint32_t w = 120, h = 120;
  const Picture screen = screen_fixture();
  Textures t;
  t.video = screen.view();
  const char* names[] = {"", "mac_window", "iphone", "ipad", "chrome", "safari"};
  for (int kind = 1; kind <= 5; ++kind) {
    Uniforms u = card_uniforms(w, h);
    u.bg_fill = 0;
    u.bg0 = rgba(0.25f, 0.45f, 0.65f);
    u.extra = {4, 0.3f, 0, 0};
    u.pad0.y = float(kind);
    // The card sits below the frame's top bar, as the layout places it.
    u.video_rect = {20, 55, 80, 50};
    render_test::expect_golden(std::string("main_pass/frame_") + names[kind], render(u, t, w, h).px, w, h);
  }
}

TEST(MainPassLoupe, DrawnOnlyWhenZoomed) {
  const uint32_t w = 96, h = 72;
  const Picture screen = screen_fixture();
  Textures t;
  t.video = screen.view();
  Uniforms u = card_uniforms(w, h);
  const Picture flat = render(u, t, w, h);
  u.tail0 = 1;
  EXPECT_EQ(render(u, t, w, h).px, flat.px) << "zoom 1 draws no loupe";

  // Zoom 2 (crop width 0.5): full amount; the card still shows the whole
  // image around the lens.
  u.crop_uv = {0.4f, 0.3f, 0.5f, 0.5f};
  const Picture loupe = render(u, t, w, h);
  render_test::expect_golden("main_pass/loupe", loupe.px, w, h);
  EXPECT_EQ(std::memcmp(loupe.at(22, 15), flat.at(22, 15), 4), 0) << "far from the lens";
}

TEST(MainPassCursor, ShapesClickRippleAndTrail) {
  const uint32_t cell = 40;
  const Picture screen = screen_fixture();
  Textures t;
  t.video = screen.view();
  // One cell per shape, side by side: kinds 0..7, then a ripple and a trail.
  const uint32_t cells = 10;
  Picture strip{std::vector<uint8_t>(size_t{cell} * cells * cell * 4), cell * cells, cell};
  auto cell_frame = [&](int kind, auto&& edit) {
    Uniforms u;
    u.out_size = {float(cell), float(cell)};
    u.bg0 = rgba(0.1f, 0.1f, 0.1f);
    u.video_rect = {0, 0, float(cell), float(cell)};
    u.crop_uv = {0, 0, 1, 1};
    u.has_video = 1;
    u.has_cursor = 1;
    u.cursor_kind = kind;
    u.cursor_color = rgba(0.55f, 0.49f, 0.96f);
    u.cursor = {0.5f, 0.5f, 0, 0};
    u.extra = {0, 0, 30, 0};
    edit(u);
    return render(u, t, cell, cell);
  };
  for (uint32_t i = 0; i < cells; ++i) {
    const Picture p = cell_frame(i < 8 ? int(i) : 0, [&](Uniforms& u) {
      if (i == 8) {  // a click 10 % into its ripple
        u.cursor = {0.3f, 0.3f, 0.5f, 0.5f};
        u.extra.w = 0.1f;
      }
      if (i == 9) {  // trail behind a cursor that moved from the top-left
        u.motion = {0.1f, 0.1f, 0, 0};
        u.motion_extra.y = 1;
      }
    });
    for (uint32_t y = 0; y < cell; ++y) {
      std::memcpy(strip.px.data() + (size_t{y} * strip.w + i * cell) * 4, p.px.data() + size_t{y} * cell * 4,
                  cell * 4);
    }
  }
  render_test::expect_golden("main_pass/cursors", strip.px, strip.w, strip.h);

  // Kinds outside 0..7 draw the pointer.
  auto same = [](Uniforms&) {};
  EXPECT_EQ(cell_frame(9, same).px, cell_frame(0, same).px);
  // A finished ripple (progress 1) draws nothing.
  const Picture done = cell_frame(0, [](Uniforms& u) {
    u.cursor = {0.5f, 0.5f, 0.2f, 0.2f};
    u.extra.w = 1;
  });
  EXPECT_EQ(done.px, cell_frame(0, same).px);
  // The cursor belongs to the card: outside it nothing is drawn.
  const Picture off = cell_frame(0, [](Uniforms& u) { u.video_rect = {0, 0, 10, 10}; });
  EXPECT_EQ(off.at(20, 20)[0], uint8_t(0.1f * 255 + 0.5f));
}

TEST(MainPassMotionBlur, TapsFollowThePanAndOnlyWhenItMoves) {
  const uint32_t w = 64, h = 16;
  // Vertical one-pixel stripes: any horizontal blur greys them.
  Picture stripes{std::vector<uint8_t>(size_t{w} * h * 4), w, h};
  for (uint32_t i = 0; i < w * h; ++i) {
    const uint8_t v = (i % w) % 2 ? 255 : 0;
    std::memset(stripes.px.data() + i * 4, v, 3);
    stripes.px[i * 4 + 3] = 255;
  }
  Textures t;
  t.video = stripes.view();
  Uniforms u;
  u.out_size = {float(w), float(h)};
  u.video_rect = {0, 0, float(w), float(h)};
  u.crop_uv = {0, 0, 1, 1};
  u.has_video = 1;
  const Picture sharp = render(u, t, w, h);
  EXPECT_EQ(sharp.at(10, 8)[0], 0);
  EXPECT_EQ(sharp.at(11, 8)[0], 255);

  u.motion_extra.y = 2;   // screen blur
  u.motion.z = 0.00001f;  // below the threshold: one tap
  EXPECT_EQ(render(u, t, w, h).px, sharp.px);

  u.motion.z = 3.0f / w;  // a 3 px pan
  const Picture blurred = render(u, t, w, h);
  EXPECT_GT(blurred.at(10, 8)[0], 60);
  EXPECT_LT(blurred.at(11, 8)[0], 200);

  u.tail0 = 1;  // loupe mode never blurs
  EXPECT_EQ(render(u, t, w, h).px, sharp.px);

  // Zoom blur scales the taps about the crop centre: the centre column
  // stays nearly sharp while the edges smear.
  u.tail0 = 0;
  u.motion = {};
  u.motion_extra = {0.2f, 4, 0, 0};
  const Picture zoomed = render(u, t, w, h);
  EXPECT_LE(std::abs(zoomed.at(w / 2, 8)[0] - sharp.at(w / 2, 8)[0]), 8);
  EXPECT_GT(std::abs(zoomed.at(4, 8)[0] - sharp.at(4, 8)[0]), 40);
}

Uniforms pip_uniforms(uint32_t w, uint32_t h) {
  Uniforms u = card_uniforms(w, h);
  u.video_rect = {8, 8, 80, 56};
  u.extra = {6, 0, 0, 0};
  u.has_camera = 1;
  u.pip_rect = {60, 40, 40, 30};
  u.pip_border = rgba(1, 1, 1);
  u.motion_extra.z = 2.5f;
  u.tail1 = float_bits(8);
  u.tail2 = float_bits(0.45f);
  return u;
}

TEST(MainPassPip, KeyedBorderedMirroredAndDashed) {
  const uint32_t w = 112, h = 84;
  const Picture screen = screen_fixture();
  const Picture cam = camera_fixture();
  Textures t;
  t.video = screen.view();
  t.camera = cam.view();

  Uniforms u = pip_uniforms(w, h);
  render_test::expect_golden("main_pass/pip", render(u, t, w, h).px, w, h);

  u.pad0.x = 0.32f;  // key out the green backdrop
  u.pip_mirror = 1;
  u.pip_round = 1;
  u.pip_rect = {64, 36, 36, 36};
  u.tail1 = float_bits(18);
  u.motion_extra.w = 1;  // dashed border
  const Picture keyed = render(u, t, w, h);
  render_test::expect_golden("main_pass/pip_keyed_round", keyed.px, w, h);
  // The backdrop is gone: inside the circle but above the person the card
  // shows through unchanged.
  u.has_camera = 0;
  const Picture bare = render(u, t, w, h);
  EXPECT_EQ(std::memcmp(keyed.at(82, 40), bare.at(82, 40), 4), 0);
}

TEST(MainPassPip, BorderIsSolidAtItsWidth) {
  const uint32_t w = 112, h = 84;
  const Picture cam = camera_fixture();
  Textures t;
  t.camera = cam.view();
  Uniforms u = pip_uniforms(w, h);
  u.has_video = 0;
  u.bg_fill = 0;
  u.bg0 = rgba(0, 0, 0);
  u.tail2 = float_bits(0);  // no camera shadow
  u.pip_border = rgba(1, 0, 0);
  // The camera spans x 60..100 at rows 40..70; its left edge column 60 is
  // the middle of the ring. The border is red at full strength along the
  // outline whatever its width, and reaches half its width on each side.
  struct Case {
    float width;
    uint32_t left_x, right_x;  // columns just inside the ring's two edges
  };
  for (const Case c : {Case{2.5f, 59, 60}, Case{16, 53, 66}}) {
    u.motion_extra.z = c.width;
    const Picture p = render(u, t, w, h);
    for (const uint32_t x : {c.left_x, c.right_x}) {
      EXPECT_GE(p.at(x, 55)[2], 200) << "width " << c.width << " column " << x;
      EXPECT_LE(p.at(x, 55)[1], 60) << "width " << c.width << " column " << x;
    }
    // Beyond the ring: background outside, camera inside.
    EXPECT_EQ(p.at(c.left_x - 4, 55)[2], 0) << c.width;
    EXPECT_EQ(p.at(c.right_x + 4, 55)[1], 200) << c.width;
  }

  // Dashed (kind 1): 8 px dashes and 5.2 px gaps along the left edge.
  u.motion_extra = {0, 0, 2.5f, 1};
  const Picture dashed = render(u, t, w, h);
  int on = 0, off = 0;
  for (uint32_t y = 50; y < 64; ++y) (dashed.at(59, y)[2] >= 200 ? on : off) += 1;
  EXPECT_GE(on, 5);
  EXPECT_GE(off, 3);
}

TEST(MainPassPip, JoinedCameraSharesTheCardsOutline) {
  const uint32_t w = 112, h = 84;
  const Picture screen = screen_fixture();
  const Picture cam = camera_fixture();
  Textures t;
  t.video = screen.view();
  t.camera = cam.view();
  Uniforms u = pip_uniforms(w, h);
  u.video_rect = {8, 20, 60, 40};
  u.pip_rect = {68, 20, 36, 40};  // right of the card, same top and height
  u.extra = {10, 0.4f, 0, 0};
  const Picture joined = render(u, t, w, h);
  render_test::expect_golden("main_pass/pip_joined", joined.px, w, h);

  // Square corners where camera and card meet, no own border: a pixel
  // just inside the camera's top-left corner shows the camera's backdrop.
  const uint8_t* seam = joined.at(69, 22);
  EXPECT_EQ(seam[1], 200);  // green backdrop, untouched by border or rounding
  // The shared outline rounds the union's outer corner.
  EXPECT_LT(std::abs(int(joined.at(103, 20)[1]) - 200), 150);
  EXPECT_NE(joined.at(103, 20)[1], 200);
}

TEST(MainPassKeystroke, HudImageIsMixedByItsAlpha) {
  const uint32_t w = 20, h = 20;
  Uniforms u;
  u.out_size = {float(w), float(h)};
  u.bg0 = rgba(0, 0, 0, 0.5f);
  u.has_keystroke = 1;
  u.keystroke_rect = {4, 4, 8, 8};
  Picture hud{{255, 255, 255, 128}, 1, 1};
  Textures t;
  t.keystroke = hud.view();
  const Picture p = render(u, t, w, h);
  EXPECT_EQ(p.at(8, 8)[0], 128);
  EXPECT_EQ(p.at(8, 8)[3], 128) << "alpha unchanged";
  EXPECT_EQ(p.at(2, 2)[0], 0);
  u.keystroke_rect.z = 1.5f;  // narrower than 2 px: not drawn
  EXPECT_EQ(render(u, t, w, h).at(8, 8)[0], 0);
}

// Everything at once, for the checks that must hold whatever is drawn.
Uniforms busy_uniforms(uint32_t w, uint32_t h) {
  Uniforms u = pip_uniforms(w, h);
  u.extra = {8, 0.6f, 24, 0.3f};
  u.pad0 = {0.32f, 4};
  u.cinematic = {0.3f, 0.1f, 0.4f, 1};
  u.crop_uv = {0.1f, 0.1f, 0.7f, 0.7f};
  u.has_cursor = 1;
  u.cursor = {0.4f, 0.5f, 0.5f, 0.5f};
  u.cursor_color = rgba(1, 0.2f, 0.2f);
  u.motion = {0.3f, 0.4f, 0.01f, 0.0f};
  u.motion_extra = {0.1f, 7, 3, 2};
  u.overlay_count = 1;
  u.overlays[0].geo = {30, 20, 20, 14};
  u.overlays[0].look = {0.6f, 0, 0, 2};
  u.overlays[0].color = rgba(1, 1, 0, 0);
  u.overlays[0].shape = 1;
  return u;
}

TEST(MainPassFrame, ThreadedMatchesSerialAndKeepsRowPadding) {
  const uint32_t w = 173, h = 131;  // odd sizes: uneven row bands
  const Picture screen = screen_fixture();
  const Picture cam = camera_fixture();
  Textures t;
  t.video = screen.view();
  t.camera = cam.view();
  const Uniforms u = busy_uniforms(w, h);

  const size_t stride = size_t{w} * 4 + 12;
  std::vector<uint8_t> threaded(stride * h, 0xAB);
  std::vector<uint8_t> serial(stride * h, 0xAB);
  fs_main_frame(u, t, {threaded.data(), w, h, stride});
  fs_main_frame_serial(u, t, {serial.data(), w, h, stride});
  EXPECT_EQ(threaded, serial);
  for (uint32_t y = 0; y < h; ++y) {
    for (size_t i = size_t{w} * 4; i < stride; ++i) ASSERT_EQ(threaded[y * stride + i], 0xAB) << y;
  }
}

TEST(MainPassFrame, OverlaysDrawOnTheCardOnly) {
  const uint32_t w = 96, h = 72;
  const Picture screen = screen_fixture();
  Textures t;
  t.video = screen.view();
  Uniforms u = card_uniforms(w, h);
  const Picture plain = render(u, t, w, h);
  u.overlay_count = 1;
  u.overlays[0].geo = {20, 15, 16, 12};  // centre and size on the card
  u.overlays[0].look = {1, 0, 0, 2};
  u.overlays[0].color = rgba(1, 1, 0, 0);
  u.overlays[0].shape = 2;
  const Picture drawn = render(u, t, w, h);
  const uint32_t cx = uint32_t(u.video_rect.x + 20), cy = uint32_t(u.video_rect.y + 15);
  EXPECT_EQ(drawn.at(cx, cy)[2], 255);
  EXPECT_EQ(drawn.at(cx, cy)[1], 255);
  EXPECT_EQ(drawn.at(cx, cy)[0], 0);
  EXPECT_EQ(std::memcmp(drawn.at(2, 2), plain.at(2, 2), 4), 0);
}

TEST(MainPassFrame, WildRecordsStayInsideTheTarget) {
  const uint32_t w = 16, h = 12;
  const Picture screen = screen_fixture();
  Textures t;
  t.video = screen.view();
  t.camera = screen.view();
  const float nan = std::nanf("");
  const float inf = INFINITY;
  Uniforms u = busy_uniforms(w, h);
  u.out_size = {nan, -5};
  u.video_rect = {nan, inf, -inf, 1e30f};
  u.crop_uv = {inf, nan, 0, -1};
  u.pad0 = {nan, 1e12f};
  u.extra = {nan, inf, nan, nan};
  u.cinematic = {nan, inf, 1e9f, 1};
  u.pip_rect = {-1e30f, nan, 1e30f, 0};
  u.tail1 = float_bits(nan);
  u.motion_extra = {nan, 1e9f, inf, nan};
  u.cursor_kind = -3;
  std::vector<uint8_t> out(size_t{w} * h * 4 + 64, 0xCD);
  fs_main_frame(u, t, {out.data(), w, h, size_t{w} * 4});
  for (size_t i = size_t{w} * h * 4; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCD);

  // An unusable target is left alone.
  fs_main_frame(u, t, {out.data(), w, h, 8});
  fs_main_frame(u, t, {nullptr, w, h, size_t{w} * 4});
}

}  // namespace

namespace {

// The tilted card maps output pixels to card positions by inverting the
// bilinear map of its corners; points of the screen image placed on the
// card must come back where they were, for any tilt the poses allow.
TEST(MainPassCardMapping, TiltedCardRoundTrips) {
  const Textures none;
  struct Pose {
    float yaw, pitch, persp;
  };
  for (const Pose pose : {Pose{0.0f, 0.0f, 0.0f}, Pose{0.45f, 0.0f, 0.5f}, Pose{-0.9f, 0.5f, 0.7f},
                          Pose{0.3f, -0.5f, 1.0f}, Pose{0.0f, 0.4f, 0.0f}}) {
    Uniforms u;
    u.out_size = {400, 300};
    u.video_rect = {80, 60, 240, 160};
    u.crop_uv = {0.2f, 0.1f, 0.5f, 0.6f};
    u.cinematic = {pose.yaw, pose.pitch, pose.persp, 1};
    const MainPass pass(u, none);
    for (float ly = 0.05f; ly < 1.0f; ly += 0.1f) {
      for (float lx = 0.05f; lx < 1.0f; lx += 0.1f) {
        const Vec2 s{0.2f + lx * 0.5f, 0.1f + ly * 0.6f};
        const CardHit hit = pass.map_card(pass.source_to_pixel(s));
        EXPECT_NEAR(hit.uv.x, lx, 2e-3f) << pose.yaw << " " << pose.pitch << " at " << lx << "," << ly;
        EXPECT_NEAR(hit.uv.y, ly, 2e-3f) << pose.yaw << " " << pose.pitch << " at " << lx << "," << ly;
        EXPECT_GT(hit.inside, 0.99f);
      }
    }
    // Far outside the card nothing is inside. (The strongest tilts magnify
    // the near edge several times over, so "far" is far.)
    const CardHit far = pass.map_card({-5000, -4000});
    EXPECT_EQ(far.inside, 0.0f) << pose.yaw << " " << pose.pitch << " uv " << far.uv.x << "," << far.uv.y;
  }
}

}  // namespace
