// The edit model's defaults, copies and time lookups.
#include "app/scene/edit_decision.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <variant>

namespace orvel_app::scene {
namespace {

constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();

TEST(SceneEditDecision, DefaultsDrawAPlainFrame) {
  const EditDecision d;
  EXPECT_TRUE(d.pip_segments.empty());
  EXPECT_TRUE(d.zoom_segments.empty());
  EXPECT_TRUE(d.overlays.empty());
  EXPECT_TRUE(d.camera_layout_segments.empty());
  EXPECT_TRUE(d.transform3d_segments.empty());
  EXPECT_EQ(d.zoom_easing, 1);
  EXPECT_FALSE(d.glass_loupe);
  EXPECT_FALSE(d.cursor_trail);
  EXPECT_FALSE(d.screen_motion_blur);
  EXPECT_FALSE(d.zoom_motion_blur);
  EXPECT_TRUE(d.source_crop.is_none());
  EXPECT_TRUE(d.use_all_zoom_segments);
  EXPECT_EQ(d.default_layout_mode, CameraLayoutMode::Overlay);
  EXPECT_EQ(d.default_split, SplitArrangement::CameraLeft);
  EXPECT_FALSE(d.captions.enabled);
}

TEST(SceneEditDecision, DefaultBackgroundIsSolidDarkGrey) {
  const BackgroundStyle& bg = EditDecision{}.background;
  EXPECT_EQ(bg.color, "#1C1C1E");
  EXPECT_EQ(bg.color2, "#3A2A6A");
  EXPECT_EQ(bg.fill, BackgroundFill::Solid);
  EXPECT_EQ(bg.frame, DeviceFrame::None);
  EXPECT_EQ(bg.aspect, BackgroundAspect::Original);
  EXPECT_EQ(bg.align, BackgroundAlign::Center);
  EXPECT_EQ(bg.image_fit, ImageFit::Cover);
  EXPECT_EQ(bg.wallpaper_pack, WallpaperPack::Star);
  EXPECT_FALSE(bg.wallpaper_random);
  EXPECT_FALSE(bg.aspect_label_key || bg.gradient_id || bg.custom_gradient || bg.wallpaper ||
               bg.wallpaper_key);
  for (float v : {bg.radius, bg.canvas_radius, bg.shadow, bg.padding, bg.inset, bg.blur}) EXPECT_EQ(v, 0.0f);
}

TEST(SceneEditDecision, DefaultCursorAndCamera) {
  const EditDecision d;
  EXPECT_EQ(d.cursor.color, "#8B7CF6");
  EXPECT_EQ(d.cursor.size, 4.0f);
  EXPECT_EQ(d.cursor.click_effect, 0.35f);
  EXPECT_EQ(d.cursor.idle_hide_ms, 0u);
  EXPECT_TRUE(d.cursor.visible);
  EXPECT_TRUE(d.cursor.smooth);
  EXPECT_EQ(d.cursor.style, CursorStyle::Arrow);

  EXPECT_EQ(d.pip.border_color, "#FFFFFF");
  EXPECT_TRUE(std::holds_alternative<PipDefaultCorner>(d.pip.placement));
  EXPECT_EQ(d.pip.size, 0.22f);
  EXPECT_EQ(d.pip.border_width, 2.5f);
  EXPECT_EQ(d.pip.corner_radius, 10.0f);
  EXPECT_EQ(d.pip.shadow, 0.45f);
  EXPECT_FALSE(d.pip.round || d.pip.mirror || d.pip.remove_background);
  EXPECT_TRUE(d.pip.border);
  EXPECT_EQ(d.pip.corner, PipCorner::BottomRight);
  EXPECT_FALSE(d.pip.shape.has_value());
  EXPECT_EQ(d.pip.border_style, 0);
  EXPECT_EQ(d.pip.effective_shape(), PipShape::Standard);
  EXPECT_FLOAT_EQ(d.pip.aspect(), 4.0f / 3.0f);
}

TEST(SceneEditDecision, CopiesAreIndependent) {
  EditDecision original;
  TimedOverlay item;
  item.id = 7;
  item.mode = OverlayMode::Text;
  item.layer = OverlayLayer::for_mode(OverlayMode::Text);
  item.layer.content_mut().text = "hello";
  original.overlays.push_back(item);
  original.background.custom_gradient = CustomGradient::from_pair("#000000", "#FFFFFF");

  EditDecision copy = original;
  EXPECT_EQ(copy, original);
  copy.overlays[0].layer.content_mut().text = "changed";
  copy.background.custom_gradient->add_stop();
  copy.pip_segments.push_back({});
  EXPECT_EQ(original.overlays[0].layer.content().text, "hello");
  EXPECT_EQ(original.background.custom_gradient->stops.size(), 2u);
  EXPECT_TRUE(original.pip_segments.empty());
  EXPECT_NE(copy, original);
}

TEST(SceneEditDecision, CursorStylesMapToShaderShapes) {
  const uint8_t want[] = {0, 1, 0, 2, 3, 3, 5, 4, 6, 7};
  for (uint8_t style = 0; style < 10; ++style) {
    EXPECT_EQ(cursor_shader_shape(static_cast<CursorStyle>(style)), want[style]) << int(style);
  }
  EXPECT_EQ(cursor_shader_shape(static_cast<CursorStyle>(10)), 0);
  EXPECT_EQ(cursor_shader_shape(static_cast<CursorStyle>(255)), 0);
}

TEST(SceneEditDecision, CameraShapeRoundnessAndAspect) {
  struct Case {
    std::optional<PipShape> shape;
    bool round;
    PipShape want_shape;
    float want_aspect;
    bool want_round;
  };
  const Case cases[] = {
      {std::nullopt, false, PipShape::Standard, 4.0f / 3.0f, false},
      {std::nullopt, true, PipShape::Circle, 1.0f, true},
      {PipShape::Square, true, PipShape::Square, 1.0f, true},      // the flag wins
      {PipShape::Wide, true, PipShape::Wide, 16.0f / 9.0f, true},  // a capsule
      {PipShape::Wide, false, PipShape::Wide, 16.0f / 9.0f, false},
      {PipShape::Portrait, false, PipShape::Portrait, 0.75f, false},
      {PipShape::Circle, false, PipShape::Circle, 1.0f, true},
  };
  for (const Case& c : cases) {
    PipSettings pip;
    pip.shape = c.shape;
    pip.round = c.round;
    SCOPED_TRACE(testing::Message() << (c.shape ? int(*c.shape) : 5) << " round " << c.round);
    EXPECT_EQ(pip.effective_shape(), c.want_shape);
    EXPECT_FLOAT_EQ(pip.aspect(), c.want_aspect);
    EXPECT_EQ(pip.is_round(), c.want_round);
  }
}

TEST(SceneEditDecision, CornerAnchors) {
  EXPECT_EQ(pip_corner_anchor(PipCorner::BottomRight), 7);
  EXPECT_EQ(pip_corner_anchor(PipCorner::BottomLeft), 5);
  EXPECT_EQ(pip_corner_anchor(PipCorner::TopRight), 2);
  EXPECT_EQ(pip_corner_anchor(PipCorner::TopLeft), 0);
  EXPECT_EQ(pip_corner_anchor(static_cast<PipCorner>(4)), std::nullopt);
}

PipSegment pip_seg(uint64_t start, uint64_t end, PipPlacement placement,
                   PipCorner corner = PipCorner::BottomRight) {
  PipSegment s;
  s.start_ms = start;
  s.end_ms = end;
  s.placement = placement;
  s.corner = corner;
  return s;
}

TEST(SceneEditDecision, PipPlacementOverTime) {
  EditDecision d;
  d.pip.corner = PipCorner::TopLeft;  // the settings' default corner: anchor 0
  d.pip_segments = {
      pip_seg(1000, 2000, PipAnchor{4}),
      pip_seg(1500, 3000, PipFree{0.3f, 0.4f}),                            // hidden by the first until 2000
      pip_seg(3000, 4000, PipDefaultCorner{}, PipCorner::TopRight),        // its own corner
      pip_seg(4000, 5000, PipDefaultCorner{}, static_cast<PipCorner>(9)),  // invalid corner
      pip_seg(4000, 6000, PipAnchor{1}),                                   // not consulted at 4000..4999
  };
  struct Case {
    uint64_t t;
    PipPlacement want;
  };
  const Case cases[] = {
      {0, PipAnchor{0}},    {999, PipAnchor{0}},         {1000, PipAnchor{4}},
      {1999, PipAnchor{4}}, {2000, PipFree{0.3f, 0.4f}}, {2999, PipFree{0.3f, 0.4f}},
      {3000, PipAnchor{2}}, {4000, PipAnchor{0}},        {4999, PipAnchor{0}},
      {5000, PipAnchor{1}}, {6000, PipAnchor{0}},        {kForever, PipAnchor{0}},
  };
  for (const Case& c : cases) EXPECT_EQ(pip_placement_at(d, c.t), c.want) << "t = " << c.t;

  // The settings' own placement applies outside the segments as it is.
  d.pip.placement = PipFree{0.9f, 0.1f};
  EXPECT_EQ(pip_placement_at(d, 0), PipPlacement(PipFree{0.9f, 0.1f}));
  EXPECT_EQ(pip_placement_at(d, 4500), PipPlacement(PipFree{0.9f, 0.1f}));
}

TEST(SceneEditDecision, EmptySegmentsNeverPlaceTheCamera) {
  EditDecision d;
  d.pip_segments = {pip_seg(1000, 1000, PipAnchor{3})};
  EXPECT_EQ(pip_placement_at(d, 1000), PipPlacement(PipAnchor{7}));
}

TEST(SceneEditDecision, TimedOverlayIsActiveInItsSpan) {
  struct Case {
    uint64_t start, end, t;
    bool want;
  };
  const Case cases[] = {
      {100, 200, 99, false},
      {100, 200, 100, true},
      {100, 200, 199, true},
      {100, 200, 200, false},
      {100, 100, 100, true},
      {100, 100, 101, false},
      {100, 50, 100, true},
      {100, 50, 101, false},
      {kForever, kForever, kForever, false},  // start + 1 saturates
      {0, kForever, kForever - 1, true},
  };
  for (const Case& c : cases) {
    TimedOverlay item;
    item.start_ms = c.start;
    item.end_ms = c.end;
    EXPECT_EQ(item.active_at(c.t), c.want) << c.start << ".." << c.end << " at " << c.t;
  }
}

}  // namespace
}  // namespace orvel_app::scene
