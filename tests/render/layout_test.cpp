#include "render/layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

namespace layout = orvel_render::layout;
namespace sc = orvel_app::scene;
using layout::RectF;
using orvel_app::BackgroundAlign;
using orvel_app::BackgroundAspect;
using orvel_app::BackgroundStyle;
using orvel_app::DeviceFrame;

void expect_rect(const RectF& got, const RectF& want, const std::string& what, float tol = 0.01f) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.w, want.w, tol) << what;
  EXPECT_NEAR(got.h, want.h, tol) << what;
}

struct FrameCase {
  std::string name;
  uint32_t out_w, out_h, src_w, src_h;
  BackgroundStyle bg;
  sc::SourceCrop crop;
  sc::Viewport viewport;
  layout::DisplaySize display;
  RectF card;
  RectF crop_uv;
};

BackgroundStyle bg_with(auto&& edit) {
  BackgroundStyle bg;
  edit(bg);
  return bg;
}

TEST(LayoutFrame, PlacesTheCardForEachBackground) {
  const std::vector<FrameCase> cases = {
      {"default background fills the output",
       1600,
       1000,
       1600,
       1000,
       {},
       {},
       {},
       {},
       {0, 0, 1600, 1000},
       {0, 0, 1, 1}},
      // (0.5 x 52 + 16) x 2 = 84 px of room off each side: frame 1465.6 x 916, centred.
      {"shadow room",
       1600,
       1000,
       1600,
       1000,
       bg_with([](auto& b) { b.shadow = 0.5f; }),
       {},
       {},
       {},
       {67.2f, 42, 1465.6f, 916},
       {0, 0, 1, 1}},
      {"a faint shadow takes no room",
       1600,
       1000,
       1600,
       1000,
       bg_with([](auto& b) { b.shadow = 0.01f; }),
       {},
       {},
       {},
       {0, 0, 1600, 1000},
       {0, 0, 1, 1}},
      // The available area never drops below 80 x 80: the card sticks out.
      {"tiny output", 60, 60, 100, 100, {}, {}, {}, {}, {0, 0, 80, 80}, {0, 0, 1, 1}},
      // Margin 0.1 + 0.1 on each side of a 1000 x 1000 frame: card 600 x 337.5.
      {"padding and inset",
       1000,
       1000,
       1920,
       1080,
       bg_with([](auto& b) {
         b.padding = 0.1f;
         b.inset = 0.1f;
         b.aspect = BackgroundAspect::Square;
       }),
       {},
       {},
       {},
       {200, 331.25f, 600, 337.5f},
       {0, 0, 1, 1}},
      // Margins are capped at 0.48 of the frame.
      {"padding cap",
       1000,
       1000,
       1000,
       1000,
       bg_with([](auto& b) {
         b.padding = 0.4f;
         b.inset = 0.5f;
       }),
       {},
       {},
       {},
       {480, 480, 40, 40},
       {0, 0, 1, 1}},
      // Widescreen frame 1000 x 562.5 in a square output; the chrome box is
      // the card, aligned bottom-right in the frame and the frame in the output.
      {"aspect preset with alignment",
       1000,
       1000,
       500,
       500,
       bg_with([](auto& b) {
         b.aspect = BackgroundAspect::Widescreen;
         b.align = BackgroundAlign::BottomRight;
       }),
       {},
       {},
       {},
       {437.5f, 437.5f, 562.5f, 562.5f},
       {0, 0, 1, 1}},
      {"top-left alignment",
       1000,
       1000,
       500,
       500,
       bg_with([](auto& b) {
         b.aspect = BackgroundAspect::Widescreen;
         b.align = BackgroundAlign::TopLeft;
       }),
       {},
       {},
       {},
       {0, 0, 562.5f, 562.5f},
       {0, 0, 1, 1}},
      // A 54 x 600 / 800 = 40.5 px bar is raised to 42; the card is fitted
      // again inside the bar and 1 px sides: 557 high, 742.67 wide.
      {"chrome frame",
       800,
       600,
       800,
       600,
       bg_with([](auto& b) { b.frame = DeviceFrame::Chrome; }),
       {},
       {},
       {},
       {28.667f, 42, 742.667f, 557},
       {0, 0, 1, 1}},
      {"iphone frame",
       1000,
       1000,
       1000,
       1000,
       bg_with([](auto& b) { b.frame = DeviceFrame::Iphone; }),
       {},
       {},
       {},
       {32, 32, 936, 936},
       {0, 0, 1, 1}},
      // Both sides cut 0.5: each gives up its share to 0.46; the card keeps
      // the visible aspect 0.08 / 1 of a square image.
      {"crop beyond its limit",
       1000,
       1000,
       1000,
       1000,
       {},
       {0.5f, 0, 0.5f, 0},
       {},
       {},
       {460, 0, 80, 1000},
       {0.46f, 0, 0.08f, 1}},
      // Zoom is at most 20x.
      {"zoom limit",
       1000,
       1000,
       1000,
       1000,
       {},
       {},
       {0.5, 0.5, 50},
       {},
       {0, 0, 1000, 1000},
       {0.475f, 0.475f, 0.05f, 0.05f}},
      // A zoom into the corner of a cropped image: the centre is remapped into
      // the crop (0.25 of the cut-down width is its left edge), then clamped.
      {"zoom inside a crop",
       1000,
       1000,
       1000,
       1000,
       {},
       {0.5f, 0, 0, 0},
       {0.25, 0.5, 2},
       {},
       {250, 0, 500, 1000},
       {0.5f, 0.25f, 0.25f, 0.5f}},
      // Display size within 4 % of the pixel aspect decides the frame: 1 : 1
      // rather than 1001 : 1000.
      {"display size absorbs rounding",
       2000,
       1000,
       1001,
       1000,
       {},
       {},
       {},
       {1000, 1000},
       {500, 0.5f, 1000, 999.001f},
       {0, 0, 1, 1}},
      {"display size of another aspect is ignored",
       2000,
       1000,
       1001,
       1000,
       {},
       {},
       {},
       {1500, 1000},
       {499.5f, 0, 1001, 1000},
       {0, 0, 1, 1}},
  };
  for (const FrameCase& c : cases) {
    const layout::FrameLayout got =
        layout::layout_frame(c.out_w, c.out_h, c.src_w, c.src_h, c.display, c.bg, c.viewport, c.crop);
    expect_rect(got.video_rect, c.card, c.name + " card");
    expect_rect(got.crop_uv, c.crop_uv, c.name + " crop", 1e-5f);
  }
}

TEST(LayoutFrame, RadiusIsClampedAndSizesSurviveBadInput) {
  BackgroundStyle bg;
  bg.radius = 300;
  EXPECT_EQ(layout::layout_frame(100, 100, 100, 100, {}, bg, {}, {}).radius, 48.0f);
  bg.radius = -4;
  EXPECT_EQ(layout::layout_frame(100, 100, 100, 100, {}, bg, {}, {}).radius, 0.0f);

  // A zero-sized source, NaN margins and a NaN zoom still give a finite card.
  bg.padding = std::nanf("");
  bg.shadow = std::nanf("");
  const auto got = layout::layout_frame(0, 0, 0, 0, {}, bg, {std::nan(""), 0.5, std::nan("")}, {});
  for (const float v : {got.video_rect.x, got.video_rect.y, got.video_rect.w, got.video_rect.h, got.crop_uv.x,
                        got.crop_uv.w}) {
    EXPECT_TRUE(std::isfinite(v));
  }
  EXPECT_EQ(got.video_rect.w, 80.0f);
}

TEST(LayoutDeviceInsets, FollowTheCardsShorterSide) {
  struct Case {
    int kind;
    float w, h;
    layout::Insets want;
  };
  const Case cases[] = {
      {0, 800, 600, {0, 0, 0, 0}},     {1, 800, 800, {28, 1, 1, 1}},
      {1, 100, 2000, {22, 1, 1, 1}},   // minimum bar
      {1, 4000, 4000, {40, 1, 1, 1}},  // maximum bar
      {2, 390, 800, {18, 18, 18, 18}}, {3, 600, 600, {14, 14, 14, 14}},
      {4, 600, 900, {42, 1, 1, 1}},    // 40.5 raised to 42
      {5, 1600, 1600, {68, 1, 1, 1}},  // 100 capped at 68
      {9, 800, 800, {0, 0, 0, 0}},     // unknown kinds draw nothing
  };
  for (const Case& c : cases) {
    const layout::Insets got = layout::device_insets(c.kind, c.w, c.h);
    EXPECT_NEAR(got.top, c.want.top, 1e-4) << c.kind;
    EXPECT_NEAR(got.right, c.want.right, 1e-4) << c.kind;
    EXPECT_NEAR(got.bottom, c.want.bottom, 1e-4) << c.kind;
    EXPECT_NEAR(got.left, c.want.left, 1e-4) << c.kind;
  }
}

TEST(LayoutCinematic, StageRaisesTheLookInProportionToTheTilt) {
  BackgroundStyle bg;
  bg.shadow = 0.1f;
  bg.padding = 0.2f;
  bg.radius = 4;
  EXPECT_EQ(layout::cinematic_stage(bg, sc::Pose3d::flat()), bg);

  // A shift alone is not flat, but has no tilt strength: nothing changes.
  sc::Pose3d shifted;
  shifted.offset_x = 0.1f;
  EXPECT_EQ(layout::cinematic_stage(bg, shifted), bg);

  // Full strength: yaw 0.9 alone gives s = 1 / 3.
  sc::Pose3d pose;
  pose.yaw = 0.9f;
  const BackgroundStyle staged = layout::cinematic_stage(bg, pose);
  EXPECT_NEAR(staged.shadow, 0.1f + (0.42f - 0.1f) / 3, 1e-6);
  EXPECT_NEAR(staged.padding, 0.2f, 1e-6);  // already above 0.12
  EXPECT_NEAR(staged.radius, 4 + (12 - 4) / 3.0f, 1e-5);
}

TEST(LayoutCinematic, FitScaleKeepsTiltedCornersInside) {
  EXPECT_EQ(layout::cinematic_fit_scale(sc::Pose3d::flat()), 1.0f);

  sc::Pose3d extreme{0.9f, 0.5f, 0.7f, 0, 0, 1};
  const float k = layout::cinematic_fit_scale(extreme);
  EXPECT_GE(k, 0.35f);
  EXPECT_LT(k, 1.0f);

  // Pitch alone without perspective shortens y and leaves x: nothing sticks
  // out, the scale stays 1.
  sc::Pose3d pitch{0, 0.4f, 0, 0, 0, 1};
  EXPECT_FLOAT_EQ(layout::cinematic_fit_scale(pitch), 1.0f);

  // Yaw 0.3 with perspective 0.5: the near edge (x = -1) has
  // w = 1 - sin(0.3) x 0.5, and its corners' y = 1 / w is the largest
  // coordinate, so the scale is w.
  sc::Pose3d yaw{0.3f, 0, 0.5f, 0, 0, 1};
  EXPECT_NEAR(layout::cinematic_fit_scale(yaw), 1 - std::sin(0.3f) * 0.5f, 1e-5);

  sc::Pose3d nan_pose{std::nanf(""), 0, 0.5f, 0, 0, 1};
  EXPECT_TRUE(std::isfinite(layout::cinematic_fit_scale(nan_pose)));
}

TEST(LayoutCinematic, PlaceCardShrinksScalesAndShifts) {
  const RectF card{100, 100, 400, 200};
  EXPECT_EQ(layout::cinematic_place_card(card, sc::Pose3d::flat(), 1000, 500), card);

  // Scale and offset without rotation: about the centre (300, 200); a
  // positive offset_y moves the card up.
  sc::Pose3d moved{0, 0, 0, 0.1f, 0.2f, 0.5f};
  expect_rect(layout::cinematic_place_card(card, moved, 1000, 500), {290, 45, 220, 110},
              "offset and scale (scale clamped to 0.55)");

  // Offsets beyond 0.35 are limited.
  sc::Pose3d far{0, 0, 0, 2.0f, -2.0f, 1};
  expect_rect(layout::cinematic_place_card(card, far, 1000, 500), {100 + 350, 100 + 175, 400, 200},
              "far offset");

  // A rotation shrinks by the fit scale times 0.98, keeping the centre.
  sc::Pose3d yaw{0.3f, 0, 0.5f, 0, 0, 1};
  const float k = layout::cinematic_fit_scale(yaw) * 0.98f;
  expect_rect(layout::cinematic_place_card(card, yaw, 1000, 500),
              {300 - 200 * k, 200 - 100 * k, 400 * k, 200 * k}, "rotation");
}

TEST(LayoutPip, PlacesTheCameraAtAnchorsAndFreePoints) {
  sc::PipSettings pip;
  // Default: 0.22 x 1920 = 422.4 wide, 4:3, bottom-right corner.
  expect_rect(layout::pip_rect(1920, 1080, pip, sc::PipDefaultCorner{}), {1481.6f, 747.2f, 422.4f, 316.8f},
              "default", 0.02f);

  struct Case {
    uint8_t code;
    float x, y;
  };
  const float w = 422.4f, h = 316.8f;
  const Case anchors[] = {{0, 16, 16},
                          {1, (1920 - w) / 2, 16},
                          {2, 1920 - w - 16, 16},
                          {3, 16, (1080 - h) / 2},
                          {4, 1920 - w - 16, (1080 - h) / 2},
                          {5, 16, 1080 - h - 16},
                          {6, (1920 - w) / 2, 1080 - h - 16},
                          {7, 1920 - w - 16, 1080 - h - 16}};
  for (const Case& c : anchors) {
    expect_rect(layout::pip_rect(1920, 1080, pip, sc::PipAnchor{c.code}), {c.x, c.y, w, h},
                "anchor " + std::to_string(c.code), 0.02f);
  }

  pip.corner = sc::PipCorner::TopLeft;
  expect_rect(layout::pip_rect(1920, 1080, pip, sc::PipDefaultCorner{}), {16, 16, w, h}, "corner setting",
              0.02f);

  // Free placement centres on the point, kept 16 px inside the edges.
  expect_rect(layout::pip_rect(1920, 1080, pip, sc::PipFree{0.5f, 0.5f}),
              {(1920 - w) / 2, (1080 - h) / 2, w, h}, "free centre", 0.02f);
  expect_rect(layout::pip_rect(1920, 1080, pip, sc::PipFree{1.0f, 0.0f}), {1920 - w - 16, 16, w, h},
              "free edge", 0.02f);

  // Size limits, the 80 px minimum and the shapes.
  pip.size = 2.0f;
  pip.shape = sc::PipShape::Wide;
  expect_rect(layout::pip_rect(1000, 1000, pip, sc::PipAnchor{0}), {16, 16, 550, 550 * 9 / 16.0f},
              "largest wide", 0.02f);
  pip.size = 0.0f;
  pip.shape.reset();
  pip.round = true;
  expect_rect(layout::pip_rect(100, 100, pip, sc::PipAnchor{0}), {16, 16, 80, 80}, "smallest round", 0.02f);

  // Too small an output for the camera: the upper bound is raised to 16,
  // and an anchor never goes negative.
  expect_rect(layout::pip_rect(100, 100, pip, sc::PipFree{0.9f, 0.9f}), {16, 16, 80, 80},
              "free in tiny output");
  expect_rect(layout::pip_rect(100, 100, pip, sc::PipAnchor{7}), {4, 4, 80, 80}, "anchor in tiny output");
}

}  // namespace
