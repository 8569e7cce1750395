// Segment easing, the 3D poses of the screen card and the camera layouts
// over time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "app/scene/camera_layout.hpp"
#include "app/scene/easing.hpp"
#include "app/scene/transform3d.hpp"

namespace orvel_app::scene {
namespace {

constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();

void expect_pose_near(const Pose3d& got, const Pose3d& want, float tol = 1e-5f) {
  EXPECT_NEAR(got.yaw, want.yaw, tol);
  EXPECT_NEAR(got.pitch, want.pitch, tol);
  EXPECT_NEAR(got.perspective, want.perspective, tol);
  EXPECT_NEAR(got.offset_x, want.offset_x, tol);
  EXPECT_NEAR(got.offset_y, want.offset_y, tol);
  EXPECT_NEAR(got.scale, want.scale, tol);
}

void expect_rect_near(const RectF& got, const RectF& want, float tol = 1e-3f) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.w, want.w, tol);
  EXPECT_NEAR(got.h, want.h, tol);
}

// ---------------------------------------------------------------------------
// Easing

TEST(SceneEasing, CurvesAtTheirEdgesAndMiddle) {
  struct Case {
    SegmentEasing easing;
    float p;
    float want;
  };
  const Case cases[] = {
      {SegmentEasing::Linear, 0.3f, 0.3f},
      {SegmentEasing::Linear, 1.5f, 1.0f},  // progress is limited to 0..1
      {SegmentEasing::Linear, -0.5f, 0.0f},
      {SegmentEasing::Smooth, 0.25f, 0.15625f},
      {SegmentEasing::Smooth, 0.5f, 0.5f},
      {SegmentEasing::Smooth, 1.0f, 1.0f},
      {SegmentEasing::EaseOut, 0.5f, 0.75f},
      {SegmentEasing::EaseOut, 1.0f, 1.0f},
      {SegmentEasing::Spring, 0.0f, 0.0f},
      {SegmentEasing::Spring, 0.5f, 1.0431838f},  // overshoots
      {SegmentEasing::Spring, 1.0f, 0.9095299f},
      {static_cast<SegmentEasing>(200), 0.5f, 1.0431838f},  // every byte from 3 is the spring
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ease(c.easing, c.p), c.want, 1e-6) << int(c.easing) << " at " << c.p;
  }
}

TEST(SceneEasing, SpringStaysBelowItsCap) {
  for (int i = 0; i <= 1000; ++i) {
    const float v = ease(SegmentEasing::Spring, i / 1000.0f);
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.12f);
  }
}

// ---------------------------------------------------------------------------
// Pose3d

TEST(ScenePose3d, ClampsEveryFieldAndMeasuresStrength) {
  const Pose3d wild{2.0f, -1.0f, 0.9f, 0.5f, -0.5f, 3.0f};
  EXPECT_EQ(wild.clamped(), (Pose3d{0.9f, -0.5f, 0.7f, 0.35f, -0.35f, 1.35f}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ((Pose3d{nan, nan, nan, nan, nan, nan}).clamped(), Pose3d::flat());

  EXPECT_FLOAT_EQ(Pose3d::flat().strength(), 0.0f);
  EXPECT_FLOAT_EQ(wild.strength(), 1.0f);
  EXPECT_NEAR((Pose3d{0.333f, 0, 0, 0, 0, 1}).strength(), 0.12333f, 1e-5);
  EXPECT_NEAR((Pose3d{0, 0.25f, 0.35f, 0, 0, 1}).strength(), 1.0f / 3.0f, 1e-6);
}

// ---------------------------------------------------------------------------
// transform3d

Transform3dSegment move_to(uint64_t start, uint64_t end, Pose3d to) {
  Transform3dSegment s;
  s.start_ms = start;
  s.end_ms = end;
  s.to = to;
  s.from_previous = true;
  s.easing = SegmentEasing::Linear;
  s.style = 9;
  return s;
}

TEST(SceneTransform3d, NoSegmentsIsFlatAlways) {
  for (uint64_t t : {uint64_t{0}, uint64_t{1000}, kForever}) {
    EXPECT_EQ(transform3d::transform3d_pose_at({}, t), Pose3d::flat());
  }
}

TEST(SceneTransform3d, MovesThenRelaxesBackToFlat) {
  const std::vector<Transform3dSegment> segs{move_to(1000, 2000, {0.333f, 0, 0, 0, 0, 1})};
  // The relaxation lasts 360 + floor(540 x 0.12333) = 426 ms.
  struct Case {
    uint64_t t;
    float yaw;
  };
  const Case cases[] = {
      {0, 0.0f},       {999, 0.0f},  {1000, 0.0f}, {1500, 0.1665f},  {2000, 0.333f},
      {2213, 0.1665f}, {2426, 0.0f}, {5000, 0.0f}, {kForever, 0.0f},
  };
  for (const Case& c : cases) {
    const Pose3d got = transform3d::transform3d_pose_at(segs, c.t);
    EXPECT_NEAR(got.yaw, c.yaw, 1e-5) << "t = " << c.t;
    EXPECT_EQ(got.scale, 1.0f);
  }
}

TEST(SceneTransform3d, HeldScaleRelaxesTowardOne) {
  const std::vector<Transform3dSegment> segs{move_to(0, 1000, {0, 0, 0, 0.2f, 0, 0.6f})};
  // A pose without turn or depth relaxes over 360 ms.
  expect_pose_near(transform3d::held_pose_at(segs, 1000), {0, 0, 0, 0.2f, 0, 0.6f});
  expect_pose_near(transform3d::held_pose_at(segs, 1180), {0, 0, 0, 0.1f, 0, 0.8f});
  expect_pose_near(transform3d::held_pose_at(segs, 1360), Pose3d::flat());
  expect_pose_near(transform3d::held_pose_at(segs, 999), Pose3d::flat());
}

TEST(SceneTransform3d, HeldPoseComesFromTheLastEndedSegmentInListOrder) {
  // Both have ended at 1000; the later in the list wins although it ended earlier.
  const std::vector<Transform3dSegment> segs{move_to(0, 1000, {0.2f, 0, 0, 0, 0, 1}),
                                             move_to(0, 500, {0.4f, 0, 0, 0, 0, 1})};
  EXPECT_NEAR(transform3d::held_pose_at(segs, 1000).yaw, 0.0f, 1e-6);  // the 0.4 pose has relaxed
  EXPECT_NEAR(transform3d::held_pose_at(segs, 500).yaw, 0.4f, 1e-6);
}

TEST(SceneTransform3d, FirstCoveringSegmentInListOrderWins) {
  const Transform3dSegment a = move_to(0, 2000, {0.2f, 0, 0, 0, 0, 1});
  const Transform3dSegment b = move_to(500, 1500, {-0.4f, 0, 0, 0, 0, 1});
  const std::vector<Transform3dSegment> ab{a, b};
  const std::vector<Transform3dSegment> ba{b, a};
  EXPECT_NEAR(transform3d::transform3d_pose_at(ab, 1000).yaw, 0.1f, 1e-6);
  EXPECT_NEAR(transform3d::transform3d_pose_at(ba, 1000).yaw, -0.2f, 1e-6);
}

TEST(SceneTransform3d, SegmentWithoutLengthLastsItsStartMillisecond) {
  // Listed first, the empty segment takes over from the long one at 500 ms only.
  const std::vector<Transform3dSegment> segs{move_to(500, 500, {-0.5f, 0, 0, 0, 0, 1}),
                                             move_to(0, 1000, {0.4f, 0, 0, 0, 0, 1})};
  EXPECT_NEAR(transform3d::transform3d_pose_at(segs, 499).yaw, 0.1996f, 1e-5);
  EXPECT_NEAR(transform3d::transform3d_pose_at(segs, 500).yaw, -0.5f, 1e-6);
  EXPECT_NEAR(transform3d::transform3d_pose_at(segs, 501).yaw, 0.2004f, 1e-5);
}

TEST(SceneTransform3d, OwnStartPoseFadesInFromThePreviousPose) {
  const Transform3dSegment a = move_to(0, 1000, {0.5f, 0, 0, 0, 0, 1});
  Transform3dSegment b = move_to(1000, 3000, {0, 0.2f, 0, 0, 0, 1});
  b.from_previous = false;
  b.from = {0, 0.2f, 0, 0, 0, 1};
  const std::vector<Transform3dSegment> segs{a, b};
  // Lead-in: min(2000 / 2, 360 + floor(540 x strength 0.1333)) = 432 ms.
  expect_pose_near(transform3d::transform3d_pose_at(segs, 1000), {0.5f, 0, 0, 0, 0, 1});
  expect_pose_near(transform3d::transform3d_pose_at(segs, 1216), {0.25f, 0.1f, 0, 0, 0, 1});
  expect_pose_near(transform3d::transform3d_pose_at(segs, 1432), {0, 0.2f, 0, 0, 0, 1});
  expect_pose_near(transform3d::transform3d_pose_at(segs, 2500), {0, 0.2f, 0, 0, 0, 1});
}

TEST(SceneTransform3d, ShortSegmentFadesInOverHalfItsLength) {
  Transform3dSegment s = move_to(0, 100, {0.6f, 0, 0, 0, 0, 1});
  s.from_previous = false;
  s.from = {0.6f, 0, 0, 0, 0, 1};
  const std::vector<Transform3dSegment> segs{s};
  EXPECT_NEAR(transform3d::transform3d_pose_at(segs, 25).yaw, 0.3f, 1e-5);  // smooth(0.5) of 50 ms
  EXPECT_NEAR(transform3d::transform3d_pose_at(segs, 50).yaw, 0.6f, 1e-6);
}

TEST(SceneTransform3d, SpringIsClampedToTheTargetPose) {
  std::vector<Transform3dSegment> segs{move_to(0, 1000, {0.5f, 0, 0, 0, 0, 1})};
  segs[0].easing = SegmentEasing::Spring;
  EXPECT_NEAR(transform3d::transform3d_pose_at(segs, 500).yaw, 0.5f, 1e-6);
  for (uint64_t t = 0; t < 1000; t += 10) EXPECT_LE(transform3d::transform3d_pose_at(segs, t).yaw, 0.5f);
}

TEST(SceneTransform3d, StyleFlourishesHalfway) {
  struct Case {
    uint8_t style;
    float intensity;
    Pose3d to;
    Pose3d want;  // at half time, linear, from flat
  };
  const Case cases[] = {
      {0, 1.0f, {0, 0, 0.4f, 0, 0, 1.2f}, {0, 0.035f, 0.1464086f, 0, 0, 1.0870551f}},
      {1, 1.0f, {0.4f, 0, 0.4f, 0, 0, 1.2f}, {0.1681793f, 0, 0.2602684f, 0, 0, 1.1231144f}},
      {2, 1.0f, Pose3d::flat(), {0, 0, 0, 0, 0.018f, 1}},
      {2, 0.1f, Pose3d::flat(), {0, 0, 0, 0, 0.0045f, 1}},  // intensity at least 0.25
      {3, 1.0f, {0.3f, 0, 0, 0, 0, 1}, {-0.43f, 0.09f, 0.11f, 0, 0, 1}},
      {4, 1.0f, {0.4f, 0, 0, 0, 0, 1}, {0.25f, 0, 0, 0, 0, 1}},
      {5, 1.0f, {0.2f, 0, 0.4f, 0, 0, 1}, {-0.36f, 0.14f, 0.2f, 0, 0, 1}},
      {6, 1.0f, {0, 0.2f, 0, 0, 0, 1}, {0, 0.1231144f, 0.05f, 0, 0, 1}},
      {7, 1.0f, {0.2f, 0, 0.4f, 0, 0, 1}, {-0.06f, 0, 0.2f, 0, 0, 1}},
      {8, 1.0f, {0.4f, 0.2f, 0, 0.1f, 0, 1}, {0.2828427f, 0.1414214f, 0, 0.05f, 0, 1}},
      {9, 1.0f, {0.4f, 0.2f, 0, 0.1f, 0, 1}, {0.2f, 0.1f, 0, 0.05f, 0, 1}},
      {77, 1.0f, {0.4f, 0.2f, 0, 0.1f, 0, 1}, {0.2f, 0.1f, 0, 0.05f, 0, 1}},  // unknown: no flourish
  };
  for (const Case& c : cases) {
    std::vector<Transform3dSegment> segs{move_to(0, 1000, c.to)};
    segs[0].style = c.style;
    segs[0].intensity = c.intensity;
    SCOPED_TRACE(testing::Message() << "style " << int(c.style));
    expect_pose_near(transform3d::transform3d_pose_at(segs, 500), c.want);
    // The move starts from the previous pose, except that style 7 holds at
    // least half the depth change from the first moment.
    const Pose3d start = c.style == 7 ? Pose3d{0, 0, 0.2f, 0, 0, 1} : Pose3d::flat();
    expect_pose_near(transform3d::transform3d_pose_at(segs, 0), start);
  }
}

TEST(SceneTransform3d, WobbleSwaysAHeldPose) {
  std::vector<Transform3dSegment> segs{move_to(0, 1000, Pose3d::flat())};
  segs[0].wobble = true;
  // At 1000 ms the angle is 1000 / 3200 of a turn.
  expect_pose_near(transform3d::held_pose_at(segs, 1000), {0.0147821f, 0.0002809f, 0.0164832f, 0, 0, 1});
  segs[0].intensity = 0.1f;  // at least 0.2
  expect_pose_near(transform3d::held_pose_at(segs, 1000),
                   {0.2f * 0.0147821f, 0.2f * 0.0002809f, 0.2f * 0.0164832f, 0, 0, 1});
  // The relaxation takes the wobble along.
  expect_pose_near(transform3d::held_pose_at(segs, 1360), Pose3d::flat());
}

// ---------------------------------------------------------------------------
// camera_layout::layout_pose

constexpr RectF kScreen{100, 100, 800, 600};
constexpr RectF kCamera{1500, 800, 300, 200};

TEST(SceneCameraLayout, SingleSourceModes) {
  EXPECT_EQ(camera_layout::layout_pose(CameraLayoutMode::Overlay, SplitArrangement::CameraLeft, kScreen,
                                       kCamera, 1920, 1080),
            (LayoutPose{kScreen, kCamera, 1, 1}));
  EXPECT_EQ(camera_layout::layout_pose(CameraLayoutMode::CameraOnly, SplitArrangement::CameraLeft, kScreen,
                                       kCamera, 1920, 1080),
            (LayoutPose{{500, 400, 0, 0}, {0, 0, 1920, 1080}, 0, 1}));
  const LayoutPose screen_only{kScreen, {1650, 900, 0, 0}, 1, 0};
  EXPECT_EQ(camera_layout::layout_pose(CameraLayoutMode::ScreenOnly, SplitArrangement::CameraLeft, kScreen,
                                       kCamera, 1920, 1080),
            screen_only);
  EXPECT_EQ(camera_layout::layout_pose(static_cast<CameraLayoutMode>(9), SplitArrangement::CameraLeft,
                                       kScreen, kCamera, 1920, 1080),
            screen_only);
  // The camera fills an output of at least 1 x 1.
  EXPECT_EQ(camera_layout::layout_pose(CameraLayoutMode::CameraOnly, SplitArrangement::CameraLeft, kScreen,
                                       kCamera, 0, -5)
                .camera,
            (RectF{0, 0, 1, 1}));
}

TEST(SceneCameraLayout, SplitPlacesBothWithTheirAspects) {
  const RectF screen{0, 0, 1920, 1080};
  const RectF camera{0, 0, 1280, 720};
  // Gap 48.6 is limited to 48; side by side the pair is 1824 wide, h = 1824 / 3.556 = 513.
  struct Case {
    SplitArrangement arrangement;
    RectF want_camera;
    RectF want_screen;
  };
  const float w = 874.6667f;  // stacked: 984 x 0.8889
  const Case cases[] = {
      {SplitArrangement::CameraLeft, {48, 283.5f, 912, 513}, {960, 283.5f, 912, 513}},
      {SplitArrangement::CameraRight, {960, 283.5f, 912, 513}, {48, 283.5f, 912, 513}},
      {SplitArrangement::CameraTop, {522.6667f, 48, w, 492}, {522.6667f, 540, w, 492}},
      {SplitArrangement::CameraBottom, {522.6667f, 540, w, 492}, {522.6667f, 48, w, 492}},
      {static_cast<SplitArrangement>(7), {522.6667f, 540, w, 492}, {522.6667f, 48, w, 492}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.arrangement));
    const LayoutPose p =
        camera_layout::layout_pose(CameraLayoutMode::Split, c.arrangement, screen, camera, 1920, 1080);
    expect_rect_near(p.camera, c.want_camera);
    expect_rect_near(p.screen, c.want_screen);
    EXPECT_EQ(p.screen_alpha, 1.0f);
    EXPECT_EQ(p.camera_alpha, 1.0f);
  }
  // Rectangles of 2 px or less count as 16:9: the same layout without a camera.
  const LayoutPose none = camera_layout::layout_pose(CameraLayoutMode::Split, SplitArrangement::CameraLeft,
                                                     screen, RectF{}, 1920, 1080);
  expect_rect_near(none.camera, {48, 283.5f, 912, 513});
}

TEST(SceneCameraLayout, SplitOfATallOutputIsLimitedByWidth) {
  // 1080 x 1920: gap 48; side by side A = 3.556 > 984 / 1824, so h = 984 / 3.556.
  const LayoutPose p = camera_layout::layout_pose(CameraLayoutMode::Split, SplitArrangement::CameraLeft,
                                                  {0, 0, 1920, 1080}, {0, 0, 1280, 720}, 1080, 1920);
  expect_rect_near(p.camera, {48, 960 - 138.375f, 492, 276.75f});
  expect_rect_near(p.screen, {540, 960 - 138.375f, 492, 276.75f});
}

// ---------------------------------------------------------------------------
// camera_layout::layout_blend_at

CameraLayoutSegment layout_seg(uint64_t start, uint64_t end, uint32_t ramp_in, uint32_t ramp_out,
                               CameraLayoutMode mode) {
  CameraLayoutSegment s;
  s.start_ms = start;
  s.end_ms = end;
  s.ramp_in_ms = ramp_in;
  s.ramp_out_ms = ramp_out;
  s.mode = mode;
  s.arrangement = SplitArrangement::CameraRight;
  return s;
}

constexpr CameraLayout kDefault{CameraLayoutMode::Overlay, SplitArrangement::CameraLeft};
constexpr CameraLayout kSplit{CameraLayoutMode::Split, SplitArrangement::CameraRight};
constexpr CameraLayout kCamOnly{CameraLayoutMode::CameraOnly, SplitArrangement::CameraRight};
constexpr CameraLayout kScrOnly{CameraLayoutMode::ScreenOnly, SplitArrangement::CameraRight};

struct BlendCase {
  uint64_t t;
  LayoutBlend want;
};

void expect_blends(const std::vector<CameraLayoutSegment>& segs, std::initializer_list<BlendCase> cases) {
  for (const BlendCase& c : cases) {
    const LayoutBlend got = camera_layout::layout_blend_at(segs, c.t, kDefault.mode, kDefault.arrangement);
    EXPECT_EQ(got.from, c.want.from) << "t = " << c.t;
    EXPECT_EQ(got.to, c.want.to) << "t = " << c.t;
    EXPECT_NEAR(got.progress, c.want.progress, 1e-5) << "t = " << c.t;
  }
}

TEST(SceneCameraLayout, BlendOutsideSegmentsIsTheDefault) {
  expect_blends({}, {{0, {kDefault, kDefault, 1}}, {kForever, {kDefault, kDefault, 1}}});
}

TEST(SceneCameraLayout, BlendRampsInAndOutOfOneSegment) {
  expect_blends({layout_seg(1000, 2000, 200, 300, CameraLayoutMode::Split)},
                {
                    {999, {kDefault, kDefault, 1}},
                    {1000, {kDefault, kSplit, 0}},
                    {1100, {kDefault, kSplit, 0.5f}},
                    {1200, {kSplit, kSplit, 1}},
                    {1699, {kSplit, kSplit, 1}},
                    {1700, {kSplit, kDefault, 0}},
                    {1850, {kSplit, kDefault, 0.5f}},
                    {1999, {kSplit, kDefault, 299.0f / 300.0f}},
                    {2000, {kDefault, kDefault, 1}},
                });
}

TEST(SceneCameraLayout, AdjacentSegmentsChangeOnlyWithTheSecondsRampIn) {
  expect_blends({layout_seg(1000, 2000, 0, 300, CameraLayoutMode::Split),
                 layout_seg(2000, 3000, 400, 0, CameraLayoutMode::CameraOnly)},
                {
                    {1850, {kSplit, kSplit, 1}},
                    {2000, {kSplit, kCamOnly, 0}},
                    {2200, {kSplit, kCamOnly, 0.5f}},
                    {2400, {kCamOnly, kCamOnly, 1}},
                    {3000, {kDefault, kDefault, 1}},
                });
}

TEST(SceneCameraLayout, SegmentsWithAGapBlendTowardEachOther) {
  expect_blends({layout_seg(1000, 2000, 0, 300, CameraLayoutMode::Split),
                 layout_seg(2500, 3000, 200, 0, CameraLayoutMode::ScreenOnly)},
                {
                    {1850, {kSplit, kScrOnly, 0.5f}},
                    {2100, {kDefault, kDefault, 1}},
                    {2600, {kSplit, kScrOnly, 0.5f}},
                });
}

TEST(SceneCameraLayout, RampsLongerThanTheSegment) {
  // The ramp-in runs to the end; no ramp-out is left.
  expect_blends({layout_seg(1000, 1100, 500, 500, CameraLayoutMode::Split)},
                {{1050, {kDefault, kSplit, 0.1f}}, {1099, {kDefault, kSplit, 0.198f}}});
}

TEST(SceneCameraLayout, FirstCoveringSegmentInListOrderWins) {
  expect_blends({layout_seg(0, 5000, 0, 0, CameraLayoutMode::Split),
                 layout_seg(1000, 2000, 0, 0, CameraLayoutMode::CameraOnly)},
                {{1500, {kSplit, kSplit, 1}}});
}

TEST(SceneCameraLayout, SpringKeepsItsOvershootInTheBlend) {
  std::vector<CameraLayoutSegment> segs{layout_seg(1000, 3000, 1000, 0, CameraLayoutMode::CameraOnly)};
  segs[0].easing = SegmentEasing::Spring;
  const LayoutBlend blend = camera_layout::layout_blend_at(segs, 1500, kDefault.mode, kDefault.arrangement);
  EXPECT_NEAR(blend.progress, 1.0431838f, 1e-5);
  // At 0.999 and above the target layout is drawn as it is.
  const LayoutPose pose = camera_layout::layout_pose_at(segs, 1500, kDefault.mode, kDefault.arrangement,
                                                        kScreen, kCamera, 1920, 1080);
  EXPECT_EQ(pose, camera_layout::layout_pose(CameraLayoutMode::CameraOnly, SplitArrangement::CameraRight,
                                             kScreen, kCamera, 1920, 1080));
}

// ---------------------------------------------------------------------------
// camera_layout::layout_pose_at

TEST(SceneCameraLayout, PoseAtMixesRectanglesAndOpacities) {
  const std::vector<CameraLayoutSegment> segs{layout_seg(0, 1000, 500, 0, CameraLayoutMode::CameraOnly)};
  const auto at = [&](uint64_t t) {
    return camera_layout::layout_pose_at(segs, t, kDefault.mode, kDefault.arrangement, kScreen, kCamera, 1920,
                                         1080);
  };
  const LayoutPose overlay{kScreen, kCamera, 1, 1};
  const LayoutPose camera_only{{500, 400, 0, 0}, {0, 0, 1920, 1080}, 0, 1};
  EXPECT_EQ(at(0), overlay);
  const LayoutPose half = at(250);
  expect_rect_near(half.screen, {300, 250, 400, 300});
  expect_rect_near(half.camera, {750, 400, 1110, 640});
  EXPECT_FLOAT_EQ(half.screen_alpha, 0.5f);
  EXPECT_FLOAT_EQ(half.camera_alpha, 1.0f);
  EXPECT_EQ(at(500), camera_only);
  EXPECT_EQ(at(1000), overlay);
}

}  // namespace
}  // namespace orvel_app::scene
