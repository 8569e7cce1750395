// Scene evaluation: effect nodes and their gating, the zoom viewport, the
// cursor and clicks, the camera, the overlay slots and the record as a whole.
#include "render/scene.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "render/layout.hpp"
#include "render/main_pass.hpp"
#include "render/render_golden.hpp"

namespace {

namespace sc = orvel_render::scene;
namespace as = orvel_app::scene;
using orvel_render::bits_float;
using orvel_render::Float4;
using orvel_render::Uniforms;

void expect_float4(const Float4& got, const Float4& want, float tol = 1e-4f) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
  EXPECT_NEAR(got.w, want.w, tol);
}

// A request for `d` at `t` drawing a 1600x1000 screen into a 1600x1000 output.
sc::SceneRequest request_for(const as::EditDecision& d, uint64_t t = 0) {
  sc::SceneRequest r;
  r.decision = &d;
  r.t_ms = t;
  r.source_width = 1600;
  r.source_height = 1000;
  r.out_width = 1600;
  r.out_height = 1000;
  return r;
}

std::vector<std::string> node_names(const std::vector<sc::EffectNode>& nodes) {
  std::vector<std::string> names;
  for (const sc::EffectNode& n : nodes) names.push_back(n.name);
  return names;
}

as::TimedOverlay timed(uint64_t id, orvel_app::OverlayMode mode, uint64_t start, uint64_t end,
                       int32_t z = 0) {
  as::TimedOverlay o;
  o.id = id;
  o.mode = mode;
  o.layer = orvel_app::OverlayLayer::for_mode(mode);
  o.layer.enabled = true;  // a new highlight starts switched off
  o.start_ms = start;
  o.end_ms = end;
  o.z_order = z;
  return o;
}

TEST(SceneEffectNodesTest, NodesFollowTheIdListAndCaptions) {
  as::EditDecision d;
  d.overlays = {timed(7, orvel_app::OverlayMode::Arrow, 100, 900),
                timed(9, orvel_app::OverlayMode::Box, 0, 50)};
  using Names = std::vector<std::string>;
  struct Case {
    std::optional<std::vector<std::string>> ids;
    bool captions;
    Names names;
  };
  const Case cases[] = {
      {std::nullopt,
       false,
       {"background", "device_frame", "zoom", "screen", "cursor", "pip", "overlay-7", "overlay-9"}},
      {std::nullopt,
       true,
       {"background", "device_frame", "zoom", "screen", "cursor", "pip", "overlay-7", "overlay-9",
        "subtitle"}},
      {std::vector<std::string>{}, true, {"screen", "pip"}},
      {std::vector<std::string>{"orvel.overlay", "orvel.zoom"},
       true,
       {"zoom", "screen", "pip", "overlay-7", "overlay-9"}},
      {std::vector<std::string>{"orvel.subtitle"},
       false,
       {"screen", "pip"}},  // captions off: no subtitle node
      {std::vector<std::string>{"orvel.subtitle", "orvel.cursor"},
       true,
       {"screen", "cursor", "pip", "subtitle"}},
  };
  for (const Case& c : cases) {
    d.captions.enabled = c.captions;
    const auto nodes = sc::effect_nodes_for(d, c.ids);
    EXPECT_EQ(node_names(nodes), c.names);
  }
  d.captions.enabled = false;
  const auto nodes = sc::effect_nodes_for(d, std::nullopt);
  ASSERT_EQ(nodes.size(), 8u);
  EXPECT_EQ(nodes[3].id, "orvel.screen");
  EXPECT_FALSE(nodes[3].start_ms.has_value());
  EXPECT_EQ(nodes[6].id, "orvel.overlay");
  EXPECT_EQ(nodes[6].start_ms, 100u);
  EXPECT_EQ(nodes[6].end_ms, 900u);
}

TEST(SceneGateTest, ScreenOnlySwitchesEveryGroupOffAndKeepsTheRest) {
  as::EditDecision d;
  d.background.fill = orvel_app::BackgroundFill::Gradient;
  d.background.color = "#FF0000";
  d.background.padding = 0.2f;
  d.background.shadow = 0.6f;
  d.background.frame = orvel_app::DeviceFrame::Chrome;
  d.zoom_segments.push_back({0.3, 0.3, 0, 1000, 2.0, 100, 100, true, true});
  d.overlays = {timed(1, orvel_app::OverlayMode::Box, 0, 100)};
  d.captions.enabled = true;
  d.pip.size = 0.4f;
  d.source_crop.left = 0.1f;

  const std::vector<std::string> screen_only{"orvel.screen"};
  const as::EditDecision g = sc::gate_edit_decision(d, screen_only);
  EXPECT_EQ(g.background.color, "#000000");
  EXPECT_EQ(g.background.color2, "#000000");
  EXPECT_EQ(g.background.fill, orvel_app::BackgroundFill::Solid);
  EXPECT_EQ(g.background.padding, 0.0f);
  EXPECT_EQ(g.background.shadow, 0.0f);
  EXPECT_EQ(g.background.frame, orvel_app::DeviceFrame::None);
  EXPECT_TRUE(g.zoom_segments.empty());
  EXPECT_FALSE(g.use_all_zoom_segments);
  EXPECT_FALSE(g.cursor.visible);
  EXPECT_TRUE(g.overlays.empty());
  EXPECT_FALSE(g.captions.enabled);
  // Screen and camera settings are never gated.
  EXPECT_EQ(g.pip, d.pip);
  EXPECT_EQ(g.source_crop, d.source_crop);
  // The original is untouched.
  EXPECT_EQ(d.background.color, "#FF0000");

  // Keeping the background but not the frame drops only the frame.
  const std::vector<std::string> keep_bg{"orvel.background", "orvel.zoom", "orvel.cursor", "orvel.overlay",
                                         "orvel.subtitle"};
  const as::EditDecision k = sc::gate_edit_decision(d, keep_bg);
  EXPECT_EQ(k.background.color, "#FF0000");
  EXPECT_EQ(k.background.padding, 0.2f);
  EXPECT_EQ(k.background.frame, orvel_app::DeviceFrame::None);
  EXPECT_EQ(k.zoom_segments.size(), 1u);
  EXPECT_TRUE(k.captions.enabled);
}

TEST(SceneParseRgbTest, OnlySixHexDigitsAreAColour) {
  struct Case {
    const char* text;
    Float4 want;
  };
  const Case cases[] = {
      {"  #12ab9F ", {0x12 / 255.0f, 0xAB / 255.0f, 0x9F / 255.0f, 1}},
      {"##FFFFFF", {1, 1, 1, 1}},
      {"000000", {0, 0, 0, 1}},
      {"#FFF", {0, 0, 0, 1}},
      {"#FFFFFF80", {0, 0, 0, 1}},
      {"#12AB9G", {0, 0, 0, 1}},
      {"", {0, 0, 0, 1}},
      {"# 12AB9F", {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    expect_float4(sc::parse_rgb(c.text), c.want, 1e-6f);
  }
}

TEST(SceneViewportTest, OnlyIncludedSegmentsCountWhenAsked) {
  // The second segment starts later and so decides while it runs; left out,
  // the first one holds.
  const std::vector<orvel_core::ZoomSegment> zooms{
      {0.25, 0.25, 0, 10000, 2.0, 0, 0, true, true},
      {0.75, 0.75, 1000, 2000, 4.0, 0, 0, false, true},
  };
  EXPECT_EQ(sc::viewport_at(zooms, 1500, true, 1), (as::Viewport{0.75, 0.75, 4.0}));
  EXPECT_EQ(sc::viewport_at(zooms, 1500, false, 1), (as::Viewport{0.25, 0.25, 2.0}));
  EXPECT_EQ(sc::viewport_at({}, 1500, true, 1), as::Viewport::neutral());
}

TEST(SceneFillTest, DefaultDecisionDrawsTheBareScreenOnASolidBackground) {
  const as::EditDecision d;
  for (uint64_t t : {0ull, 12345ull}) {
    const Uniforms u = sc::evaluate(request_for(d, t));
    expect_float4(u.bg0, {0x1C / 255.0f, 0x1C / 255.0f, 0x1E / 255.0f, 1});
    expect_float4(u.bg1, {0x3A / 255.0f, 0x2A / 255.0f, 0x6A / 255.0f, 1});
    EXPECT_EQ(u.bg_fill, 0);
    EXPECT_EQ(u.out_size.x, 1600.0f);
    EXPECT_EQ(u.out_size.y, 1000.0f);
    expect_float4(u.video_rect, {0, 0, 1600, 1000});
    expect_float4(u.crop_uv, {0, 0, 1, 1});
    EXPECT_EQ(u.has_video, 1);
    EXPECT_EQ(u.has_camera, 0);
    EXPECT_EQ(u.has_cursor, 0);
    EXPECT_EQ(u.overlay_count, 0);
    EXPECT_EQ(u.tail0, 0);
    expect_float4(u.cinematic, {});
    expect_float4(u.pip_rect, {});
    expect_float4(u.motion, {});
    EXPECT_EQ(u.pad0.x, 0.0f);
    EXPECT_EQ(u.pad0.y, 0.0f);
    EXPECT_EQ(u.has_keystroke, 0);
    // Unused slots hold zeros but a size of 1.
    for (const orvel_render::Overlay& o : u.overlays) EXPECT_EQ(o, orvel_render::Overlay{});
    EXPECT_EQ(u.overlays[0].geo.w, 1.0f);
  }
}

TEST(SceneFillTest, CameraTakesItsCornerOnlyWhenPresentAndVisible) {
  as::EditDecision d;
  sc::SceneRequest r = request_for(d);
  r.out_width = 1920;
  r.out_height = 1080;
  r.camera_present = true;
  r.camera_visible = true;
  Uniforms u = sc::evaluate(r);
  expect_float4(u.pip_rect, {1481.6f, 747.2f, 422.4f, 316.8f}, 1e-3f);
  EXPECT_EQ(u.has_camera, 1);
  EXPECT_EQ(u.pip_round, 0);
  expect_float4(u.pip_border, {1, 1, 1, 1});
  EXPECT_FLOAT_EQ(u.motion_extra.z, 2.5f);
  EXPECT_FLOAT_EQ(bits_float(u.tail1), 10.0f);
  EXPECT_FLOAT_EQ(bits_float(u.tail2), 0.45f);

  // Round: the radius is half the shorter side, whatever the shape says.
  d.pip.round = true;
  d.pip.shape = as::PipShape::Wide;
  d.pip.remove_background = true;
  d.pip.border_style = 3;
  u = sc::evaluate(r);
  EXPECT_EQ(u.pip_round, 1);
  EXPECT_NEAR(u.pip_rect.z / u.pip_rect.w, 16.0f / 9.0f, 1e-4f);
  EXPECT_NEAR(bits_float(u.tail1), u.pip_rect.w / 2.0f, 1e-3f);
  EXPECT_FLOAT_EQ(u.pad0.x, 0.32f);
  EXPECT_EQ(u.motion_extra.w, 3.0f);

  // A segment with an invalid corner counts as none: back to the settings.
  d = as::EditDecision{};
  d.pip.corner = as::PipCorner::TopLeft;
  as::PipSegment seg;
  seg.start_ms = 0;
  seg.end_ms = 100;
  seg.corner = static_cast<as::PipCorner>(9);
  d.pip_segments = {seg};
  u = sc::evaluate(r);
  EXPECT_NEAR(u.pip_rect.x, 16.0f, 1e-3f);
  EXPECT_NEAR(u.pip_rect.y, 16.0f, 1e-3f);

  for (auto [present, visible] : {std::pair{true, false}, std::pair{false, true}}) {
    r.camera_present = present;
    r.camera_visible = visible;
    u = sc::evaluate(r);
    EXPECT_EQ(u.has_camera, 0);
    expect_float4(u.pip_rect, {});
  }
}

TEST(SceneFillTest, SplitLayoutJoinsCameraAndScreenIntoOneCard) {
  as::EditDecision d;
  d.background.frame = orvel_app::DeviceFrame::MacWindow;
  d.pip.round = true;
  d.default_layout_mode = as::CameraLayoutMode::Split;
  sc::SceneRequest r = request_for(d);
  r.source_width = 1920;
  r.source_height = 1080;
  r.out_width = 1920;
  r.out_height = 1080;
  r.camera_present = true;
  r.camera_visible = true;
  Uniforms u = sc::evaluate(r);
  ASSERT_EQ(u.has_camera, 1);
  ASSERT_EQ(u.has_video, 1);
  // Side by side and touching: no device frame, square camera corners.
  EXPECT_NEAR(u.pip_rect.x + u.pip_rect.z, u.video_rect.x, 0.01f);
  EXPECT_NEAR(u.pip_rect.w, u.video_rect.w, 0.01f);
  EXPECT_EQ(u.pad0.y, 0.0f);
  EXPECT_EQ(u.pip_round, 0);

  // The overlay layout keeps the frame and the round camera.
  d.default_layout_mode = as::CameraLayoutMode::Overlay;
  u = sc::evaluate(r);
  EXPECT_EQ(u.pad0.y, 1.0f);
  EXPECT_EQ(u.pip_round, 1);

  // Camera only, without a camera: the screen comes back as the card.
  d.default_layout_mode = as::CameraLayoutMode::CameraOnly;
  r.camera_present = false;
  u = sc::evaluate(r);
  EXPECT_EQ(u.has_video, 1);
  EXPECT_GT(u.video_rect.z, 100.0f);

  // Camera only with a camera filling the output: no border, corners or shadow.
  r.camera_present = true;
  u = sc::evaluate(r);
  EXPECT_EQ(u.has_video, 0);
  EXPECT_EQ(u.has_camera, 1);
  expect_float4(u.pip_rect, {0, 0, 1920, 1080});
  expect_float4(u.pip_border, {});
  EXPECT_EQ(u.motion_extra.z, 0.0f);
  EXPECT_EQ(bits_float(u.tail1), 0.0f);
  EXPECT_EQ(bits_float(u.tail2), 0.0f);
}

TEST(SceneCursorTest, PositionIdleHidingAndSmoothing) {
  const std::vector<sc::CursorSample> samples{
      {1000, 0.1f, 0.2f}, {2000, 0.5f, 0.6f}, {2000, 0.9f, 0.9f}, {3000, 0.3f, 0.3f}};
  struct Case {
    const char* what;
    uint64_t t;
    bool smooth;
    uint32_t idle;
    bool shown;
    float x, y;
  };
  const Case cases[] = {
      {"before the first sample", 999, true, 0, false, 0, 0},
      {"on the first sample", 1000, true, 0, true, 0.1f, 0.2f},
      {"smoothed half way", 1500, true, 0, true, 0.3f, 0.4f},
      {"held without smoothing", 1500, false, 0, true, 0.1f, 0.2f},
      {"equal times: the last of them", 2000, true, 0, true, 0.9f, 0.9f},
      {"after the last sample", 9000, true, 0, true, 0.3f, 0.3f},
      {"idle exactly the limit", 4000, true, 1000, true, 0.3f, 0.3f},
      {"idle past the limit", 4001, true, 1000, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    as::EditDecision d;
    d.cursor.smooth = c.smooth;
    d.cursor.idle_hide_ms = c.idle;
    d.cursor.style = as::CursorStyle::TextBeam;
    sc::SceneRequest r = request_for(d, c.t);
    r.cursor_samples = samples;
    const Uniforms u = sc::evaluate(r);
    EXPECT_EQ(u.has_cursor, c.shown ? 1 : 0);
    EXPECT_NEAR(u.cursor.x, c.x, 1e-6f);
    EXPECT_NEAR(u.cursor.y, c.y, 1e-6f);
    EXPECT_EQ(u.cursor_kind, 4);  // text beam
  }
  // A hidden cursor shows nothing, samples or not.
  as::EditDecision hidden;
  hidden.cursor.visible = false;
  sc::SceneRequest r = request_for(hidden, 1500);
  r.cursor_samples = samples;
  EXPECT_EQ(sc::evaluate(r).has_cursor, 0);
}

TEST(SceneCursorTest, ClickPulseAndRippleLastFiveHundredFiftyMs) {
  const std::vector<sc::ClickSample> clicks{{1000, 0.25f, 0.75f}, {5000, 0.5f, 0.5f}};
  struct Case {
    uint64_t t;
    float progress;
    float size;  // cursor size: 4 x 22 = 88 clamps to 64, then the pulse
    float cx, cy;
  };
  const Case cases[] = {
      {999, 0, 64, 0, 0},                                 // before the click
      {1000, 0, 64 * (1 + 0.35f * 0.85f), 0.25f, 0.75f},  // pulse at its peak
      {1275, 0.5f, 64 * (1 + 0.35f * 0.5f * 0.85f), 0.25f, 0.75f},
      {1550, 1, 64, 0.25f, 0.75f},  // last step: progress 1, no pulse left
      {1551, 0, 64, 0, 0},          // gone
      {4999, 0, 64, 0, 0},          // the later click has not happened yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    as::EditDecision d;
    sc::SceneRequest r = request_for(d, c.t);
    r.clicks = clicks;
    const Uniforms u = sc::evaluate(r);
    EXPECT_NEAR(u.extra.w, c.progress, 1e-6f);
    EXPECT_NEAR(u.extra.z, c.size, 1e-3f);
    EXPECT_EQ(u.cursor.z, c.cx);
    EXPECT_EQ(u.cursor.w, c.cy);
  }
  // A weak click effect shows no clicks at all.
  as::EditDecision weak;
  weak.cursor.click_effect = 0.005f;
  sc::SceneRequest r = request_for(weak, 1100);
  r.clicks = clicks;
  EXPECT_EQ(sc::evaluate(r).extra.w, 0.0f);
  EXPECT_EQ(sc::evaluate(r).cursor.z, 0.0f);
}

TEST(SceneOverlayTest, ActiveDrawableOverlaysFillTheSlotsInStackingOrder) {
  using orvel_app::OverlayMode;
  as::EditDecision d;
  // Stacking order decides, not list order; text, pen and magnifier and a
  // switched-off layer take no slot; an item that has ended is not drawn.
  d.overlays.push_back(timed(1, OverlayMode::Text, 0, 100, -5));
  d.overlays.push_back(timed(2, OverlayMode::Outline, 0, 100, 2));
  d.overlays.push_back(timed(3, OverlayMode::Highlight, 0, 100, 1));
  d.overlays.push_back(timed(4, OverlayMode::Pen, 0, 100, 0));
  d.overlays.push_back(timed(5, OverlayMode::Magnifier, 0, 100, 0));
  d.overlays.push_back(timed(6, OverlayMode::Box, 0, 50, 0));
  as::TimedOverlay off = timed(7, OverlayMode::Box, 0, 100, 0);
  off.layer.enabled = false;
  d.overlays.push_back(off);
  const Uniforms u = sc::evaluate(request_for(d, 60));
  ASSERT_EQ(u.overlay_count, 2);
  EXPECT_EQ(u.overlays[0].mode, 1);  // highlight: dim outside
  EXPECT_EQ(u.overlays[1].mode, 2);  // outline

  // Nine drawable overlays at once: the ninth is left out.
  as::EditDecision many;
  for (uint64_t i = 0; i < 9; ++i)
    many.overlays.push_back(timed(i, OverlayMode::Blur, 0, 100, static_cast<int32_t>(i)));
  many.overlays.push_back(timed(99, OverlayMode::Text, 0, 100, 0));
  const Uniforms m = sc::evaluate(request_for(many, 10));
  EXPECT_EQ(m.overlay_count, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(m.overlays[i].mode, 5);
}

TEST(SceneOverlayTest, SlotGeometryLookAndShapeFromTheLayer) {
  using orvel_app::OverlayMode;
  using orvel_app::OverlayShape;
  as::EditDecision d;
  d.background.padding = 0.1f;  // the card is smaller than the output and offset

  as::TimedOverlay arrow = timed(1, OverlayMode::Arrow, 0, 100);
  arrow.layer.content_mut().from = {0.1f, 0.2f};
  arrow.layer.content_mut().to = {0.9f, 0.5f};
  arrow.layer.arrow_head = orvel_app::OverlayArrowHead::Taper;
  arrow.layer.stroke_px = 100.0f;  // beyond 64
  arrow.layer.dashed = true;
  arrow.layer.color = orvel_app::OverlayColor::rgb(255, 51, 0);
  arrow.layer.opacity = 0.5f;
  arrow.layer.feather = 0.0f;
  arrow.layer.round = 0.0f;
  d.overlays.push_back(arrow);

  as::TimedOverlay mosaic = timed(2, OverlayMode::Mosaic, 0, 100);
  mosaic.layer.shape = OverlayShape::Rectangle;
  mosaic.layer.center = {0.5f, 0.5f};
  mosaic.layer.size = 0.5f;
  mosaic.layer.aspect = 0.5f;
  mosaic.layer.round = 0.0f;
  mosaic.layer.stroke_px = 2.0f;  // cell size at least 4
  mosaic.layer.color = orvel_app::OverlayColor::transparent();
  d.overlays.push_back(mosaic);

  as::TimedOverlay outline = timed(3, OverlayMode::Outline, 0, 100);
  outline.layer.shape = OverlayShape::Square;
  outline.layer.round = 0.3f;
  outline.layer.feather = 3.0f;
  outline.layer.stroke_style = orvel_app::OverlayStrokeStyle::DashDotDot;
  d.overlays.push_back(outline);

  const Uniforms u = sc::evaluate(request_for(d, 0));
  ASSERT_EQ(u.overlay_count, 3);
  const float cw = u.video_rect.z;
  const float ch = u.video_rect.w;
  ASSERT_LT(cw, 1600.0f);

  const orvel_render::Overlay& a = u.overlays[0];
  EXPECT_EQ(a.mode, 3);
  expect_float4(a.geo, {0.1f * cw, 0.2f * ch, 0.9f * cw, 0.5f * ch}, 1e-3f);
  expect_float4(a.look, {0.5f, 0.0f, 0.0f, 64.0f});
  expect_float4(a.color, {1.0f, 0.2f, 0.0f, 1.0f});  // the older dashed flag: kind 1
  EXPECT_EQ(a.p0, 7);

  const orvel_render::Overlay& m = u.overlays[1];
  EXPECT_EQ(m.mode, 4);
  expect_float4(m.geo, {0.5f * cw, 0.5f * ch, 0.5f * cw, 0.25f * cw}, 1e-3f);
  EXPECT_EQ(m.look.y, 4.0f);
  expect_float4(m.color, {0, 0, 0, 0});  // transparent reads as black
  EXPECT_EQ(m.shape, 2);

  const orvel_render::Overlay& o = u.overlays[2];
  EXPECT_EQ(o.mode, 2);
  EXPECT_EQ(o.shape, 1);      // a square with rounding is a rounded box
  EXPECT_EQ(o.look.y, 0.5f);  // the layer's own limit
  EXPECT_FLOAT_EQ(o.look.z, 0.3f);
  EXPECT_EQ(o.color.w, 6.0f);

  // Shapes without rounding.
  struct ShapeCase {
    OverlayShape shape;
    float round;
    int32_t want;
  };
  for (const ShapeCase c :
       {ShapeCase{OverlayShape::Circle, 0.3f, 0}, ShapeCase{OverlayShape::Ellipse, 0.3f, 0},
        ShapeCase{OverlayShape::RoundedRect, 0.0f, 1}, ShapeCase{OverlayShape::Rectangle, 0.0f, 2},
        ShapeCase{OverlayShape::Rectangle, 0.006f, 1}, ShapeCase{OverlayShape::Square, 0.004f, 2},
        ShapeCase{OverlayShape::Polygon, 0.3f, 2}}) {
    as::EditDecision s;
    as::TimedOverlay box = timed(1, OverlayMode::Box, 0, 100);
    box.layer.shape = c.shape;
    box.layer.round = c.round;
    s.overlays.push_back(box);
    EXPECT_EQ(sc::evaluate(request_for(s)).overlays[0].shape, c.want) << static_cast<int>(c.shape);
  }
}

TEST(SceneMotionTest, ZoomAndCursorMotionOverSixteenMs) {
  as::EditDecision d;
  d.zoom_segments.push_back({0.5, 0.5, 1000, 3000, 2.0, 1000, 0, true, true});
  d.screen_motion_blur = true;
  d.zoom_motion_blur = true;
  d.cursor_trail = true;
  const std::vector<sc::CursorSample> samples{{0, 0.0f, 0.0f}, {1000, 1.0f, 0.5f}};
  sc::SceneRequest r = request_for(d, 500);
  r.cursor_samples = samples;

  Uniforms u = sc::evaluate(r);
  EXPECT_EQ(u.motion_extra.y, 7.0f);
  EXPECT_NEAR(u.motion.x, 0.484f, 1e-5f);  // the cursor at 484 ms
  EXPECT_NEAR(u.motion.y, 0.242f, 1e-5f);
  EXPECT_EQ(u.motion_extra.x, 0.0f);  // no zoom yet

  // Inside the ramp-in the scale grows and the crop's origin moves.
  r.t_ms = 1500;
  u = sc::evaluate(r);
  const as::Viewport now = sc::viewport_at(d.zoom_segments, 1500, true, 1);
  const as::Viewport before = sc::viewport_at(d.zoom_segments, 1484, true, 1);
  ASSERT_GT(now.scale, before.scale);
  EXPECT_NEAR(u.motion_extra.x, now.scale - before.scale, 1e-6f);
  const double size_before = 1.0 / before.scale;
  EXPECT_NEAR(u.motion.z, u.crop_uv.x - (0.5 - size_before / 2.0), 1e-6f);
  EXPECT_GT(u.motion.z, 0.0f);

  // Early in the recording the look-back stops at 0.
  r.t_ms = 5;
  u = sc::evaluate(r);
  EXPECT_NEAR(u.motion.x, 0.0f, 1e-6f);

  // The glass loupe has no motion at all, and draws the card flat.
  d.glass_loupe = true;
  d.transform3d_segments.push_back({});
  d.transform3d_segments[0].end_ms = 10000;
  d.transform3d_segments[0].from.yaw = 0.5f;
  d.transform3d_segments[0].to.yaw = 0.5f;
  r.t_ms = 1500;
  u = sc::evaluate(r);
  expect_float4(u.motion, {});
  EXPECT_EQ(u.motion_extra.y, 0.0f);
  EXPECT_EQ(u.tail0, 1);
  expect_float4(u.cinematic, {});
}

TEST(SceneFillTest, PoseTiltsAndShrinksTheCard) {
  as::EditDecision d;
  as::Transform3dSegment seg;
  seg.start_ms = 0;
  seg.end_ms = 1000;
  seg.from = {0.4f, -0.2f, 0.5f, 0.0f, 0.0f, 1.0f};
  seg.to = seg.from;
  d.transform3d_segments.push_back(seg);
  sc::SceneRequest r = request_for(d, 999);
  Uniforms u = sc::evaluate(r);
  EXPECT_EQ(u.cinematic.w, 1.0f);
  EXPECT_NEAR(u.cinematic.x, 0.4f, 0.01f);
  EXPECT_NEAR(u.cinematic.y, -0.2f, 0.01f);
  EXPECT_NEAR(u.cinematic.z, 0.5f, 0.01f);
  // The staged background raises the shadow, and the card shrinks inside it.
  EXPECT_GT(u.extra.y, 0.0f);
  EXPECT_LT(u.video_rect.z, 1600.0f * 0.98f);

  // A pure offset moves the card without tilting it.
  d.transform3d_segments[0].from = {0, 0, 0, 0.1f, 0.0f, 1.0f};
  d.transform3d_segments[0].to = d.transform3d_segments[0].from;
  u = sc::evaluate(r);
  expect_float4(u.cinematic, {});
  const auto staged = orvel_render::layout::layout_frame(
      1600, 1000, 1600, 1000, {},
      orvel_render::layout::cinematic_stage(d.background, d.transform3d_segments[0].to),
      as::Viewport::neutral(), {});
  EXPECT_NEAR(u.video_rect.x, staged.video_rect.x + 160.0f, 0.01f);
}

TEST(SceneFillTest, BackgroundFillModesAndTransparency) {
  using orvel_app::BackgroundFill;
  struct Case {
    BackgroundFill fill;
    bool texture;
    int32_t mode;
  };
  const Case cases[] = {
      {BackgroundFill::Solid, true, 0},       {BackgroundFill::Gradient, false, 1},
      {BackgroundFill::Gradient, true, 2},    {BackgroundFill::Wallpaper, false, 0},
      {BackgroundFill::Image, true, 2},       {BackgroundFill::Blur, true, 0},
      {BackgroundFill::Transparent, true, 0},
  };
  for (const Case& c : cases) {
    as::EditDecision d;
    d.background.fill = c.fill;
    d.background.color = "#FF8000";
    sc::SceneRequest r = request_for(d);
    r.has_background_texture = c.texture;
    const Uniforms u = sc::evaluate(r);
    EXPECT_EQ(u.bg_fill, c.mode) << static_cast<int>(c.fill);
    if (c.fill == BackgroundFill::Transparent) {
      expect_float4(u.bg0, {0, 0, 0, 0});
    } else {
      expect_float4(u.bg0, {1.0f, 128 / 255.0f, 0, 1});
    }
  }
}

TEST(SceneEvaluateTest, AnIdListEvaluatesTheGatedDecision) {
  as::EditDecision d;
  d.background.color = "#336699";
  d.background.shadow = 0.5f;
  d.background.frame = orvel_app::DeviceFrame::Safari;
  d.overlays.push_back(timed(1, orvel_app::OverlayMode::Box, 0, 100));
  const std::vector<sc::CursorSample> samples{{0, 0.5f, 0.5f}};
  sc::SceneRequest r = request_for(d, 10);
  r.cursor_samples = samples;

  const Uniforms all = sc::evaluate(r);
  EXPECT_EQ(all.has_cursor, 1);
  EXPECT_EQ(all.overlay_count, 1);
  EXPECT_EQ(all.pad0.y, 5.0f);

  r.enabled_ids = std::vector<std::string>{"orvel.screen"};
  const Uniforms gated = sc::evaluate(r);
  EXPECT_EQ(gated.has_cursor, 0);
  EXPECT_EQ(gated.overlay_count, 0);
  EXPECT_EQ(gated.pad0.y, 0.0f);
  EXPECT_EQ(gated.extra.y, 0.0f);
  expect_float4(gated.bg0, {0, 0, 0, 1});
  expect_float4(gated.video_rect, {0, 0, 1600, 1000});

  // The same as filling the gated decision directly, byte for byte.
  const as::EditDecision g = sc::gate_edit_decision(d, *r.enabled_ids);
  sc::SceneRequest direct = request_for(g, 10);
  direct.cursor_samples = samples;
  const Uniforms want = sc::fill_uniforms(direct);
  EXPECT_TRUE(gated == want);

  // fill_uniforms ignores the list.
  const Uniforms ignored = sc::fill_uniforms(r);
  EXPECT_TRUE(ignored == all);

  // Without a decision the defaults apply.
  sc::SceneRequest none = request_for(d, 10);
  none.decision = nullptr;
  const Uniforms defaults = sc::evaluate(none);
  expect_float4(defaults.bg0, {0x1C / 255.0f, 0x1C / 255.0f, 0x1E / 255.0f, 1});
}

TEST(SceneFillTest, UnreadableNumbersStillGiveAFiniteRecord) {
  // NaN and absurd values in the model, an empty output and an empty screen
  // image: the record must hold only finite numbers, so that no pass turns
  // one into a pixel index.
  as::EditDecision d;
  d.cursor.size = NAN;
  d.cursor.click_effect = INFINITY;
  d.pip.size = NAN;
  d.pip.border_width = -INFINITY;
  d.pip.corner_radius = NAN;
  d.pip.shadow = NAN;
  d.background.shadow = NAN;
  d.background.padding = INFINITY;
  d.background.radius = NAN;
  as::TimedOverlay o = timed(1, orvel_app::OverlayMode::Outline, 0, 100);
  o.layer.size = NAN;
  o.layer.opacity = INFINITY;
  o.layer.stroke_px = NAN;
  o.layer.center = {NAN, -INFINITY};
  d.overlays.push_back(o);
  const std::vector<sc::CursorSample> samples{{0, 0.5f, 0.5f}, {4, NAN, 0.5f}, {10, 0.5f, INFINITY}};
  const std::vector<sc::ClickSample> clicks{{0, 0.5f, 0.5f}, {1, INFINITY, 0.5f}};
  d.cursor_trail = true;
  for (auto [w, h] : {std::pair{0u, 0u}, std::pair{1u, 1u}, std::pair{640u, 360u}}) {
    sc::SceneRequest r = request_for(d, 5);
    r.out_width = w;
    r.out_height = h;
    r.source_width = 0;
    r.source_height = 0;
    r.camera_present = true;
    r.camera_visible = true;
    r.clicks = clicks;
    r.cursor_samples = samples;
    const Uniforms u = sc::evaluate(r);
    EXPECT_EQ(u.has_cursor, 0);   // the sample at 4 ms has no position
    EXPECT_EQ(u.cursor.z, 0.5f);  // the click at 1 ms has none either: the one at 0 shows
    const float* f = reinterpret_cast<const float*>(&u);
    // Every float field up to the int block, then cinematic, keystroke and the slots.
    for (size_t i = 0; i < offsetof(Uniforms, bg_fill) / 4; ++i)
      EXPECT_TRUE(std::isfinite(f[i])) << w << " " << i;
    for (float v : {u.cinematic.x, u.cinematic.y, u.cinematic.z, bits_float(u.tail1), bits_float(u.tail2)})
      EXPECT_TRUE(std::isfinite(v)) << w;
    for (int k = 0; k < u.overlay_count; ++k)
      for (float v : {u.overlays[k].geo.x, u.overlays[k].geo.y, u.overlays[k].geo.z, u.overlays[k].geo.w,
                      u.overlays[k].look.x, u.overlays[k].look.y, u.overlays[k].look.z, u.overlays[k].look.w})
        EXPECT_TRUE(std::isfinite(v)) << w;
  }
}

TEST(SceneGoldenTest, StyledFrameWithOverlaysCursorAndClick) {
  // The whole way from the edit model to pixels: a gradient background with
  // padding, shadow and rounded corners, a window frame, three annotations,
  // the cursor and a click ripple, drawn by the main pass.
  using orvel_app::OverlayMode;
  constexpr uint32_t kSrcW = 160, kSrcH = 100, kW = 320, kH = 220;
  std::vector<uint8_t> screen(size_t{kSrcW} * kSrcH * 4);
  for (uint32_t y = 0; y < kSrcH; ++y)
    for (uint32_t x = 0; x < kSrcW; ++x) {
      uint8_t* p = screen.data() + (size_t{y} * kSrcW + x) * 4;
      const bool bar = y < 12;
      const bool text = y > 20 && y % 8 < 3 && x > 12 && x < 12 + (y * 37) % 120;
      p[0] = bar ? 235 : (text ? 90 : 250);
      p[1] = bar ? 230 : (text ? 90 : 248);
      p[2] = bar ? 228 : (text ? 96 : 245);
      p[3] = 255;
    }

  as::EditDecision d;
  d.background.fill = orvel_app::BackgroundFill::Gradient;
  d.background.color = "#2B5876";
  d.background.color2 = "#4E4376";
  d.background.padding = 0.06f;
  d.background.shadow = 0.3f;
  d.background.radius = 10.0f;
  d.background.frame = orvel_app::DeviceFrame::MacWindow;
  d.cursor.size = 1.0f;
  as::TimedOverlay arrow = timed(1, OverlayMode::Arrow, 0, 1000, 2);
  arrow.layer.content_mut().from = {0.15f, 0.8f};
  arrow.layer.content_mut().to = {0.45f, 0.45f};
  arrow.layer.color = orvel_app::OverlayColor::rgb(255, 64, 64);
  arrow.layer.stroke_px = 3.0f;
  arrow.layer.arrow_head = orvel_app::OverlayArrowHead::Filled;
  d.overlays.push_back(arrow);
  as::TimedOverlay box = timed(2, OverlayMode::Outline, 0, 1000, 1);
  box.layer.shape = orvel_app::OverlayShape::RoundedRect;
  box.layer.center = {0.7f, 0.4f};
  box.layer.size = 0.4f;
  box.layer.aspect = 0.5f;
  box.layer.round = 0.2f;
  box.layer.stroke_px = 2.0f;
  box.layer.stroke_style = orvel_app::OverlayStrokeStyle::Dashed;
  box.layer.color = orvel_app::OverlayColor::rgb(40, 160, 255);
  box.layer.opacity = 1.0f;
  d.overlays.push_back(box);
  as::TimedOverlay spot = timed(3, OverlayMode::Highlight, 0, 1000, 0);
  spot.layer.shape = orvel_app::OverlayShape::Circle;
  spot.layer.center = {0.3f, 0.4f};
  spot.layer.size = 0.35f;
  spot.layer.opacity = 0.45f;
  spot.layer.feather = 0.3f;
  d.overlays.push_back(spot);

  const std::vector<sc::CursorSample> samples{{0, 0.6f, 0.7f}, {400, 0.8f, 0.5f}};
  const std::vector<sc::ClickSample> clicks{{100, 0.7f, 0.6f}};
  sc::SceneRequest r = request_for(d, 200);
  r.source_width = kSrcW;
  r.source_height = kSrcH;
  r.out_width = kW;
  r.out_height = kH;
  r.cursor_samples = samples;
  r.clicks = clicks;
  const Uniforms u = sc::evaluate(r);
  ASSERT_EQ(u.overlay_count, 3);
  ASSERT_EQ(u.has_cursor, 1);

  std::vector<uint8_t> out(size_t{kW} * kH * 4);
  orvel_render::Textures tex;
  tex.video = {screen.data(), kSrcW, kSrcH, size_t{kSrcW} * 4};
  orvel_render::fs_main_frame(u, tex, {out.data(), kW, kH, size_t{kW} * 4});
  render_test::expect_golden("overlays/scene_styled", out, kW, kH);
}

}  // namespace
