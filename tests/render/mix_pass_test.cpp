// The transition pass that blends two finished frames.
#include "render/mix_pass.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "render/render_golden.hpp"
#include "support/rng.hpp"

namespace {

namespace rr = orvel_render;
using rr::MixMode;
using rr::MixUniforms;

// A BGRA frame owned by the test.
struct Frame {
  uint32_t w = 0;
  uint32_t h = 0;
  std::vector<uint8_t> px;

  Frame(uint32_t width, uint32_t height) : w(width), h(height), px(size_t{width} * height * 4) {}
  uint8_t* at(uint32_t x, uint32_t y) { return px.data() + (size_t{y} * w + x) * 4; }
  const uint8_t* at(uint32_t x, uint32_t y) const { return px.data() + (size_t{y} * w + x) * 4; }
  rr::ImageView view() const { return {px.data(), w, h, size_t{w} * 4}; }
  rr::Target target() { return {px.data(), w, h, size_t{w} * 4}; }
};

Frame random_frame(uint32_t w, uint32_t h, uint64_t seed) {
  test_support::Rng rng(seed);
  Frame f(w, h);
  for (uint8_t& b : f.px) b = rng.byte();
  return f;
}

Frame uniform_frame(uint32_t w, uint32_t h, uint8_t b, uint8_t g, uint8_t r, uint8_t a = 255) {
  Frame f(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = f.at(x, y);
      p[0] = b;
      p[1] = g;
      p[2] = r;
      p[3] = a;
    }
  return f;
}

Frame mixed(MixMode mode, float progress, const Frame& a, const Frame& b) {
  Frame out(a.w, a.h);
  const MixUniforms u{
      static_cast<int32_t>(mode), progress, {static_cast<float>(a.w), static_cast<float>(a.h)}};
  rr::fs_mix_frame(u, a.view(), b.view(), out.target());
  return out;
}

// Largest channel difference between two pixels.
int pixel_diff(const uint8_t* p, const uint8_t* q) {
  int d = 0;
  for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int{p[c]} - int{q[c]}));
  return d;
}

const std::vector<uint8_t> kBlack{0, 0, 0, 255};
const std::vector<uint8_t> kWhite{255, 255, 255, 255};

TEST(MixPassTest, EveryModeStartsOnItsFirstFrameAndEndsOnItsSecond) {
  const Frame a = random_frame(32, 24, 1);
  const Frame b = random_frame(32, 24, 2);
  const Frame black = uniform_frame(32, 24, 0, 0, 0);
  struct Case {
    MixMode mode;
    const Frame* start;
    const Frame* end;
  };
  const Case cases[] = {
      {MixMode::Crossfade, &a, &b},   {MixMode::FadeBlack, &a, &b},  {MixMode::FadeWhite, &a, &b},
      {MixMode::SlideLeft, &a, &b},   {MixMode::SlideRight, &a, &b}, {MixMode::FadeIn, &black, &b},
      {MixMode::FadeOut, &a, &black}, {MixMode::FadeUp, &a, &b},     {MixMode::FadeDown, &a, &b},
      {MixMode::FadeLeft, &a, &b},    {MixMode::FadeRight, &a, &b},  {MixMode::FadeZoom, &a, &b},
      {MixMode::FadeBlur, &a, &b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rr::mix_mode_name(c.mode));
    EXPECT_EQ(mixed(c.mode, 0.0f, a, b).px, c.start->px);
    EXPECT_EQ(mixed(c.mode, 1.0f, a, b).px, c.end->px);
    // Progress is limited to 0..1; NaN reads as 0.
    EXPECT_EQ(mixed(c.mode, -3.0f, a, b).px, c.start->px);
    EXPECT_EQ(mixed(c.mode, 7.0f, a, b).px, c.end->px);
    EXPECT_EQ(mixed(c.mode, NAN, a, b).px, c.start->px);
  }
}

TEST(MixPassTest, FadesThroughBlackOrWhiteAndCrossfadesInBetween) {
  const Frame a = random_frame(16, 8, 3);
  const Frame b = random_frame(16, 8, 4);
  const Frame black_mid = mixed(MixMode::FadeBlack, 0.5f, a, b);
  const Frame white_mid = mixed(MixMode::FadeWhite, 0.5f, a, b);
  const Frame cross = mixed(MixMode::Crossfade, 0.5f, a, b);
  const Frame unknown = mixed(static_cast<MixMode>(42), 0.5f, a, b);
  EXPECT_EQ(unknown.px, cross.px);  // an unknown mode is a crossfade
  for (uint32_t y = 0; y < a.h; ++y)
    for (uint32_t x = 0; x < a.w; ++x) {
      EXPECT_EQ(std::vector<uint8_t>(black_mid.at(x, y), black_mid.at(x, y) + 4), kBlack);
      EXPECT_EQ(std::vector<uint8_t>(white_mid.at(x, y), white_mid.at(x, y) + 4), kWhite);
      for (int c = 0; c < 4; ++c) {
        const float want = (a.at(x, y)[c] + b.at(x, y)[c]) / 2.0f;
        EXPECT_LE(std::abs(cross.at(x, y)[c] - want), 0.51f);
      }
    }
  // A quarter of the way through black: three quarters of a.
  const Frame quarter = mixed(MixMode::FadeBlack, 0.125f, a, b);
  EXPECT_NEAR(quarter.at(3, 3)[2], a.at(3, 3)[2] * 0.75f, 0.51f);
  EXPECT_NEAR(quarter.at(3, 3)[3], a.at(3, 3)[3] * 0.75f + 63.75f, 0.51f);  // black is opaque
}

TEST(MixPassTest, SlidesPushTheSecondFrameIn) {
  // 32 px wide, a quarter of the way: 8 px of b have come in.
  const Frame a = random_frame(32, 4, 5);
  const Frame b = random_frame(32, 4, 6);
  const Frame left = mixed(MixMode::SlideLeft, 0.25f, a, b);
  const Frame right = mixed(MixMode::SlideRight, 0.25f, a, b);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 32; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      // Left: a moves left by 8, b enters on the right.
      const uint8_t* want_left = x < 24 ? a.at(x + 8, y) : b.at(x - 24, y);
      EXPECT_EQ(pixel_diff(left.at(x, y), want_left), 0);
      // Right: b enters on the left, a moves right by 8.
      const uint8_t* want_right = x < 8 ? b.at(x + 24, y) : a.at(x - 8, y);
      EXPECT_EQ(pixel_diff(right.at(x, y), want_right), 0);
    }
}

TEST(MixPassTest, DriftingFadesShowBlackBeyondTheFrameEdge) {
  // 100 px along the drift. Half way: b is sampled 2 % back, a 1 % ahead, so
  // the rows or columns at the far edge take black for a's half.
  const Frame a = uniform_frame(100, 100, 200, 200, 200);
  const Frame b = uniform_frame(100, 100, 40, 40, 40);
  struct Case {
    MixMode mode;
    uint32_t edge_x, edge_y;      // a pixel where a's sample leaves the frame
    uint32_t b_edge_x, b_edge_y;  // a pixel where b's sample leaves the frame
  };
  const Case cases[] = {
      {MixMode::FadeUp, 50, 99, 50, 0},
      {MixMode::FadeDown, 50, 0, 50, 99},
      {MixMode::FadeLeft, 0, 50, 99, 50},
      {MixMode::FadeRight, 99, 50, 0, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rr::mix_mode_name(c.mode));
    const Frame out = mixed(c.mode, 0.5f, a, b);
    EXPECT_EQ(out.at(50, 50)[0], 120);                  // both inside: (200 + 40) / 2
    EXPECT_EQ(out.at(c.edge_x, c.edge_y)[0], 20);       // black and b
    EXPECT_EQ(out.at(c.b_edge_x, c.b_edge_y)[0], 100);  // a and black
    EXPECT_EQ(out.at(c.edge_x, c.edge_y)[3], 255);
  }
  // The zoom fade: b starts slightly small, so its corners are black half way.
  const Frame zoom = mixed(MixMode::FadeZoom, 0.5f, a, b);
  EXPECT_EQ(zoom.at(50, 50)[0], 120);
  EXPECT_EQ(zoom.at(0, 0)[0], 100);
  EXPECT_EQ(zoom.at(99, 99)[0], 100);
}

TEST(MixPassTest, BlurFadeBlursByPixelsOfTheOutput) {
  // One-pixel stripes. At p = 1/16, a is blurred with a 1 px tent: every
  // pixel becomes half its own value and a quarter of each neighbour's, i.e.
  // mid grey; b is blurred by 15 px, whose taps land on the other stripe
  // colour, mid grey too. A crossfade would keep the stripes.
  Frame stripes(64, 8);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      const uint8_t v = x % 2 == 0 ? 255 : 0;
      uint8_t* p = stripes.at(x, y);
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  const Frame out = mixed(MixMode::FadeBlur, 1.0f / 16.0f, stripes, stripes);
  for (uint32_t x = 16; x < 48; ++x) EXPECT_NEAR(out.at(x, 4)[1], 127.5f, 1.0f) << x;
  const Frame cross = mixed(MixMode::Crossfade, 1.0f / 16.0f, stripes, stripes);
  EXPECT_EQ(cross.px, stripes.px);

  // A uniform frame stays itself under any blur: the weights sum to 1.
  const Frame red = uniform_frame(40, 30, 0, 0, 255);
  const Frame blue = uniform_frame(40, 30, 255, 0, 0);
  const Frame half = mixed(MixMode::FadeBlur, 0.5f, red, blue);
  for (uint32_t y = 0; y < 30; y += 7)
    for (uint32_t x = 0; x < 40; x += 9) {
      EXPECT_NEAR(half.at(x, y)[0], 127.5f, 0.51f);
      EXPECT_NEAR(half.at(x, y)[2], 127.5f, 0.51f);
    }
}

TEST(MixPassTest, ThreadedFrameEqualsSerialFrame) {
  const Frame a = random_frame(257, 131, 7);
  const Frame b = random_frame(257, 131, 8);
  for (int mode = 0; mode <= 12; ++mode) {
    const MixUniforms u{mode, 0.37f, {257.0f, 131.0f}};
    Frame threaded(257, 131);
    Frame serial(257, 131);
    rr::fs_mix_frame(u, a.view(), b.view(), threaded.target());
    rr::fs_mix_frame_serial(u, a.view(), b.view(), serial.target());
    EXPECT_EQ(threaded.px, serial.px) << mode;
  }
}

TEST(MixPassTest, ModeNamesRoundTrip) {
  for (int i = 0; i <= 12; ++i) {
    const auto mode = static_cast<MixMode>(i);
    EXPECT_EQ(rr::mix_mode_from_name(rr::mix_mode_name(mode)), mode);
  }
  EXPECT_EQ(rr::mix_mode_name(MixMode::FadeBlur), "fadeblur");
  EXPECT_EQ(rr::mix_mode_from_name("slideleft"), MixMode::SlideLeft);
  EXPECT_FALSE(rr::mix_mode_from_name("SlideLeft").has_value());
  EXPECT_FALSE(rr::mix_mode_from_name("").has_value());
}

TEST(MixPassGoldenTest, EveryModeAtFortyPercent) {
  // Frame a: warm with a dark disc on the left; frame b: cool with a light
  // bar at the bottom. Each tile is one mode at progress 0.4, in mode order
  // left to right, top to bottom.
  constexpr uint32_t kTw = 48, kTh = 32, kCols = 5, kRows = 3;
  Frame a(kTw, kTh);
  Frame b(kTw, kTh);
  for (uint32_t y = 0; y < kTh; ++y)
    for (uint32_t x = 0; x < kTw; ++x) {
      const float dx = x - 14.0f, dy = y - 16.0f;
      const bool disc = dx * dx + dy * dy < 81.0f;
      uint8_t* pa = a.at(x, y);
      pa[0] = disc ? 30 : 40;
      pa[1] = disc ? 30 : static_cast<uint8_t>(120 + 3 * y);
      pa[2] = disc ? 40 : 230;
      pa[3] = 255;
      const bool bar = y > 22 && x > 6 && x < 42;
      uint8_t* pb = b.at(x, y);
      pb[0] = bar ? 240 : 200;
      pb[1] = bar ? 240 : static_cast<uint8_t>(90 + 2 * x);
      pb[2] = bar ? 240 : 40;
      pb[3] = 255;
    }
  Frame sheet(kTw * kCols, kTh * kRows);
  for (int mode = 0; mode <= 12; ++mode) {
    const Frame tile = mixed(static_cast<MixMode>(mode), 0.4f, a, b);
    const uint32_t ox = (mode % kCols) * kTw;
    const uint32_t oy = (mode / kCols) * kTh;
    for (uint32_t y = 0; y < kTh; ++y)
      std::copy(tile.at(0, y), tile.at(0, y) + kTw * 4, sheet.at(ox, oy + y));
  }
  render_test::expect_golden("overlays/mix_modes", sheet.px, sheet.w, sheet.h);
}

}  // namespace
