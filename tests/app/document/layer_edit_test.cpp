#include "app/document/layer_edit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orvel_app::shot_annotate {
namespace {

constexpr float kEps = 1e-4f;

void expect_point(OverlayPoint got, OverlayPoint want, float eps = kEps) {
  EXPECT_NEAR(got[0], want[0], eps) << "x";
  EXPECT_NEAR(got[1], want[1], eps) << "y";
}

void expect_rect(OverlayRect got, OverlayRect want, float eps = kEps) {
  EXPECT_NEAR(got.x, want.x, eps) << "x";
  EXPECT_NEAR(got.y, want.y, eps) << "y";
  EXPECT_NEAR(got.width, want.width, eps) << "width";
  EXPECT_NEAR(got.height, want.height, eps) << "height";
}

// A layer whose box on a W x H canvas is the pixel rectangle r.
OverlayLayer layer_with_box(OverlayMode mode, OverlayShape shape, OverlayRect r, float w, float h) {
  OverlayLayer layer = OverlayLayer::for_mode(mode);
  layer.shape = shape;
  layer.center = {(r.x + r.width / 2) / w, (r.y + r.height / 2) / h};
  layer.size = shape == OverlayShape::Circle ? r.width / std::min(w, h) : r.width / w;
  layer.aspect = r.height / r.width;
  return layer;
}

// ---------------------------------------------------------------------------
// Hit tests

TEST(HitBoxHandle, CornersAndEdgeBands) {
  const OverlayRect box{0, 0, 100, 100};
  using B = BoxHandle;
  struct Case {
    OverlayPoint p;
    float r;
    BoxHandle want;
  };
  const Case cases[] = {
      {{2, 3}, 10, B::TopLeft},
      {{98, -4}, 10, B::TopRight},
      {{-5, 105}, 10, B::BottomLeft},
      {{100, 100}, 10, B::BottomRight},
      {{9, -9}, 10, B::None},  // 12.7 from the corner, inside the edge
                               // band's 10-pixel inset
      {{50, -9}, 10, B::Top},
      {{50, 9}, 10, B::Top},
      {{50, 109}, 10, B::Bottom},
      {{50, 111}, 10, B::None},
      {{-10, 50}, 10, B::Left},
      {{110, 50}, 10, B::Right},
      {{111, 50}, 10, B::None},
      {{50, 50}, 10, B::None},
      {{5, 95}, 10, B::BottomLeft},
      {{50, 0}, 0.2f, B::Top},  // the radius is at least 1
      {{50, 1.5f}, 0.2f, B::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hit_box_handle(box, c.p, c.r), c.want) << c.p[0] << "," << c.p[1];
  }
}

TEST(HitBoxHandle, DegenerateBoxesAndTies) {
  EXPECT_EQ(hit_box_handle({0, 0, 1, 100}, {0, 0}, 10), BoxHandle::None);
  EXPECT_EQ(hit_box_handle({0, 0, 100, 1}, {0, 0}, 10), BoxHandle::None);
  // A 10-pixel-high box: equally far from top_right and bottom_right.
  EXPECT_EQ(hit_box_handle({0, 0, 100, 10}, {104, 5}, 10), BoxHandle::BottomRight);
  EXPECT_EQ(hit_box_handle({0, 0, 100, 10}, {-4, 5}, 10), BoxHandle::BottomLeft);
}

TEST(HitBoxHandle, RotatedUsesOnlyTheEightTurnedPoints) {
  const OverlayRect box{0, 0, 100, 100};
  // Below 0.5 degrees the edge bands count.
  EXPECT_EQ(hit_box_handle_rotated(0.4f, box, {30, -5}, 10), BoxHandle::Top);
  EXPECT_EQ(hit_box_handle_rotated(0.6f, box, {30, -5}, 10), BoxHandle::None);
  EXPECT_EQ(hit_box_handle_rotated(0.6f, box, {50, 0}, 10), BoxHandle::Top);
  // A quarter turn clockwise: the top midpoint lands on the right.
  EXPECT_EQ(hit_box_handle_rotated(90, box, {100, 50}, 5), BoxHandle::Top);
  EXPECT_EQ(hit_box_handle_rotated(90, box, {100, 0}, 5), BoxHandle::TopLeft);
  EXPECT_EQ(hit_box_handle_rotated(-90, box, {100, 50}, 5), BoxHandle::Bottom);
  // The nearest of the turned points wins: at 45 degrees the right
  // midpoint lies at (85.4, 85.4) and bottom_right at (50, 120.7).
  EXPECT_EQ(hit_box_handle_rotated(45, box, {80, 90}, 20), BoxHandle::Right);
  EXPECT_EQ(hit_box_handle_rotated(45, box, {52, 118}, 20), BoxHandle::BottomRight);
  EXPECT_EQ(hit_box_handle_rotated(45, {0, 0, 1, 100}, {0, 0}, 10), BoxHandle::None);
}

// ---------------------------------------------------------------------------
// Resizing

TEST(ApplyBoxResize, EdgesKeepSixteenPixels) {
  constexpr float W = 400;
  constexpr float H = 400;
  const OverlayLayer before =
      layer_with_box(OverlayMode::Box, OverlayShape::Rectangle, {100, 100, 100, 40}, W, H);
  OverlayLayer target = before;
  // Dragging top_left by (+200, 0): 16 pixels wide, the right edge stays.
  apply_box_resize(target, OverlayMode::Box, BoxHandle::TopLeft, before, {0.5f, 0.5f}, {1.0f, 0.5f}, W, H);
  expect_rect(layer_box_px(target, W, H), {184, 100, 16, 40});

  struct Case {
    BoxHandle handle;
    OverlayPoint drag_px;
    OverlayRect want;
  };
  const Case cases[] = {
      {BoxHandle::BottomRight, {20, 10}, {100, 100, 120, 50}},
      {BoxHandle::Top, {50, -20}, {100, 80, 100, 60}},      // x of a vertical handle ignored
      {BoxHandle::Bottom, {0, -100}, {100, 100, 100, 16}},  // kept 16 high
      {BoxHandle::Left, {-30, 50}, {70, 100, 130, 40}},
      {BoxHandle::Right, {-200, 0}, {100, 100, 16, 40}},
      {BoxHandle::TopRight, {10, -10}, {100, 90, 110, 50}},
      {BoxHandle::BottomLeft, {-10, 10}, {90, 100, 110, 50}},
      // The right edge stops at 2 W; the box keeps its height.
      {BoxHandle::BottomRight, {2000, 0}, {100, 100, 700, 40}},
  };
  for (const Case& c : cases) {
    OverlayLayer out = before;
    const OverlayPoint start{0.5f, 0.5f};
    apply_box_resize(out, OverlayMode::Box, c.handle, before, start,
                     {start[0] + c.drag_px[0] / W, start[1] + c.drag_px[1] / H}, W, H);
    SCOPED_TRACE(static_cast<int>(c.handle));
    expect_rect(layer_box_px(out, W, H), c.want, 1e-2f);
  }
}

TEST(ApplyBoxResize, CirclesStaySquare) {
  constexpr float W = 1000;
  constexpr float H = 1000;
  const OverlayLayer before =
      layer_with_box(OverlayMode::Circle, OverlayShape::Circle, {400, 400, 100, 100}, W, H);
  struct Case {
    BoxHandle handle;
    OverlayPoint drag_px;
    OverlayRect want;
  };
  const Case cases[] = {
      // bottom_right by (0, +50): side 150, the left edge moves 50 left, the top stays.
      {BoxHandle::BottomRight, {0, 50}, {350, 400, 150, 150}},
      {BoxHandle::TopLeft, {0, -50}, {400, 350, 150, 150}},
      {BoxHandle::Right, {50, 0}, {400, 375, 150, 150}},
      {BoxHandle::Top, {0, -50}, {375, 350, 150, 150}},
      {BoxHandle::Left, {-20, 0}, {380, 390, 120, 120}},
  };
  for (const Case& c : cases) {
    OverlayLayer out = before;
    apply_box_resize(out, OverlayMode::Circle, c.handle, before, {0.5f, 0.5f},
                     {0.5f + c.drag_px[0] / W, 0.5f + c.drag_px[1] / H}, W, H);
    SCOPED_TRACE(static_cast<int>(c.handle));
    expect_rect(layer_box_px(out, W, H), c.want, 1e-2f);
    EXPECT_EQ(out.aspect, 1.0f);
  }
}

TEST(ApplyBoxResize, TextStepsAndNoHandleAreLeftAlone) {
  for (OverlayMode mode : {OverlayMode::Text, OverlayMode::Step}) {
    const OverlayLayer before = OverlayLayer::for_mode(mode);
    OverlayLayer target = before;
    target.opacity = 0.3f;  // the editor's own state: untouched
    apply_box_resize(target, mode, BoxHandle::BottomRight, before, {0.5f, 0.5f}, {0.9f, 0.9f}, 800, 600);
    EXPECT_EQ(target.opacity, 0.3f);
    EXPECT_EQ(target.size, before.size);
  }
  const OverlayLayer box = OverlayLayer::for_mode(OverlayMode::Box);
  OverlayLayer target = box;
  apply_box_resize(target, OverlayMode::Box, BoxHandle::None, box, {0.5f, 0.5f}, {0.9f, 0.9f}, 800, 600);
  EXPECT_EQ(target, box);
}

TEST(ApplyBoxResize, PointListsScaleWithTheirBox) {
  constexpr float W = 1000;
  constexpr float H = 500;
  OverlayLayer before = OverlayLayer::for_mode(OverlayMode::Highlighter);  // rounded_rect
  before.content_mut().points = {{0.1f, 0.2f}, {0.3f, 0.6f}, {0.2f, 0.4f}};
  // Points box: (100, 100) to (300, 300). Drag bottom_right by (+200, -100).
  OverlayLayer target = before;
  apply_box_resize(target, OverlayMode::Highlighter, BoxHandle::BottomRight, before, {0.3f, 0.6f},
                   {0.5f, 0.4f}, W, H);
  const OverlayContent& c = target.content();
  ASSERT_EQ(c.points.size(), 3u);
  expect_point(c.points[0], {0.1f, 0.2f});
  expect_point(c.points[1], {0.5f, 0.4f});
  expect_point(c.points[2], {0.3f, 0.3f});
  expect_point(c.from, c.points.front());
  expect_point(c.to, c.points.back());
  expect_point(target.center, {0.3f, 0.3f});
  EXPECT_EQ(target.size, before.size);  // the box of a stroke is its points
}

TEST(ApplyBoxResize, TurnedBoxesResizeAlongTheirOwnAxes) {
  constexpr float W = 1000;
  constexpr float H = 1000;
  OverlayLayer before = layer_with_box(OverlayMode::Box, OverlayShape::Rectangle, {400, 450, 200, 100}, W, H);
  before.rotate = 90;
  // Turned a quarter clockwise, the box's right handle sits below the
  // centre; dragging it down by 50 pixels widens the box by 50.
  OverlayLayer target = before;
  apply_box_resize(target, OverlayMode::Box, BoxHandle::Right, before, {0.5f, 0.6f}, {0.5f, 0.65f}, W, H);
  EXPECT_NEAR(target.size * W, 250, 1e-2f);
  EXPECT_NEAR(target.aspect * target.size * W, 100, 1e-2f);
  EXPECT_EQ(target.rotate, 90.0f);
}

TEST(ApplyLayerRotate, AddsTheSweptAngle) {
  OverlayLayer before = OverlayLayer::for_mode(OverlayMode::Box);
  before.center = {0.5f, 0.5f};
  before.rotate = 170;
  OverlayLayer target;
  // From the right of the centre to below it: a quarter turn clockwise.
  apply_layer_rotate(target, before, {0.7f, 0.5f}, {0.5f, 0.9f}, 1000, 500);
  EXPECT_NEAR(target.rotate, 260, 1e-3f);  // not wrapped
  EXPECT_EQ(target.size, before.size);
  // The canvas's aspect counts: (0.1, 0.2) on 1000 x 500 is 45 degrees.
  apply_layer_rotate(target, before, {0.6f, 0.5f}, {0.6f, 0.7f}, 1000, 500);
  EXPECT_NEAR(target.rotate, 170 + 45, 1e-3f);
}

TEST(ApplyDragGeometry, ClicksMoveAndDragsShape) {
  OverlayLayer box = OverlayLayer::for_mode(OverlayMode::Box);
  const float size = box.size;
  apply_drag_geometry(box, OverlayMode::Box, 0.2f, 0.3f, 0.203f, 0.303f, 1000, 1000);  // 3 px: a click
  expect_point(box.center, {0.2f, 0.3f});
  EXPECT_EQ(box.size, size);
  apply_drag_geometry(box, OverlayMode::Box, -4.0f, 0.3f, -1.5f, 0.3f, 1000, 1000);  // clamped, then a click
  expect_point(box.center, {-1.5f, 0.3f});
  EXPECT_EQ(box.size, size);

  struct Case {
    OverlayMode mode;
    OverlayShape shape;
    OverlayRect drag;  // x0, y0, x1, y1
    float size, aspect;
  };
  using M = OverlayMode;
  using S = OverlayShape;
  const Case cases[] = {
      {M::Box, S::Rectangle, {0.1f, 0.1f, 0.3f, 0.2f}, 0.2f, 0.5f},
      {M::Box, S::Rectangle, {0.3f, 0.2f, 0.1f, 0.1f}, 0.2f, 0.5f},  // any direction
      // A box keeps its drawn height and width, each at least 8 px.
      {M::Box, S::Rectangle, {0.1f, 0.1f, 0.11f, 0.9f}, 0.01f, 80.0f},
      {M::Box, S::Rectangle, {0.1f, 0.1f, 0.9f, 0.101f}, 0.8f, 0.01f},
      {M::Mosaic, S::Rectangle, {0.1f, 0.1f, 0.11f, 0.9f}, 0.01f, 80.0f},
      {M::Mosaic, S::Rectangle, {0.1f, 0.1f, 0.9f, 0.105f}, 0.8f, 0.01f},
      {M::Mosaic, S::Rectangle, {0.1f, 0.1f, 0.105f, 0.103f}, 0.008f, 1.0f},
      {M::Box, S::Square, {0.1f, 0.1f, 0.3f, 0.2f}, 0.2f, 1.0f},
      {M::Circle, S::Circle, {0.1f, 0.1f, 0.3f, 0.5f}, 0.4f, 1.0f},
      {M::Box, S::Rectangle, {-3.0f, 0.1f, 5.0f, 0.2f}, 4.0f, 0.025f},  // clamped to -1.5..2.5 and 4
  };
  for (const Case& c : cases) {
    OverlayLayer layer = OverlayLayer::for_mode(c.mode);
    layer.shape = c.shape;
    apply_drag_geometry(layer, c.mode, c.drag.x, c.drag.y, c.drag.width, c.drag.height, 1000, 1000);
    SCOPED_TRACE(testing::Message() << word(c.mode) << " " << c.drag.x << "," << c.drag.y << " "
                                    << c.drag.width << "," << c.drag.height);
    EXPECT_NEAR(layer.size, c.size, 1e-4f);
    EXPECT_NEAR(layer.aspect, c.aspect, 1e-4f);
  }
}

TEST(ApplyDragGeometry, ArrowsTakeTheDraggedEnds) {
  OverlayLayer straight = OverlayLayer::for_mode(OverlayMode::Arrow);
  apply_drag_geometry(straight, OverlayMode::Arrow, 0.1f, 0.2f, 0.5f, 0.8f, 1000, 1000);
  expect_point(straight.content().from, {0.1f, 0.2f});
  expect_point(straight.content().to, {0.5f, 0.8f});
  expect_point(straight.center, {0.3f, 0.5f});
  EXPECT_TRUE(straight.content().points.empty());

  OverlayLayer curved = OverlayLayer::for_mode(OverlayMode::Arrow);
  curved.path_kind = OverlayPathKind::Curved;
  curved.content_mut().points = {{0.9f, 0.9f}};
  apply_drag_geometry(curved, OverlayMode::Arrow, 0.1f, 0.5f, 0.7f, 0.5f, 1000, 1000);
  ASSERT_EQ(curved.content().points.size(), 2u);  // recomputed controls
  expect_point(curved.content().points[0], {0.298f, 0.668f});
}

// ---------------------------------------------------------------------------
// Erasing mosaic

TEST(RectSubtract, Pieces) {
  const OverlayRect a{0, 0, 10, 10};
  struct Case {
    OverlayRect a, b;
    std::vector<OverlayRect> want;
  };
  const Case cases[] = {
      {{0, 0, 0, 10}, {0, 0, 5, 5}, {}},
      {a, {10, 0, 5, 5}, {a}},  // touching only: no strict overlap
      {a, {20, 20, 5, 5}, {a}},
      {a, {-1, -1, 12, 12}, {}},
      {a, {0, 0, 10, 10}, {}},
      {a, {3, 3, 4, 4}, {{0, 0, 10, 3}, {0, 7, 10, 3}, {0, 3, 3, 4}, {7, 3, 3, 4}}},
      {a, {-5, 4, 20, 2}, {{0, 0, 10, 4}, {0, 6, 10, 4}}},
      {a, {5, -5, 20, 20}, {{0, 0, 5, 10}}},
      {a, {0, 0, 10, 3}, {{0, 3, 10, 7}}},
  };
  for (const Case& c : cases) {
    const std::vector<OverlayRect> got = rect_subtract(c.a, c.b);
    SCOPED_TRACE(testing::Message() << c.b.x << "," << c.b.y << " " << c.b.width << "x" << c.b.height);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) expect_rect(got[i], c.want[i]);
  }
}

TEST(EraseMosaicLayers, CutsUnrotatedMosaicsOnly) {
  constexpr float W = 1000;
  constexpr float H = 1000;
  // A mosaic over (100, 100)-(300, 300).
  ShotLayer mosaic{OverlayMode::Mosaic,
                   layer_with_box(OverlayMode::Mosaic, OverlayShape::Rectangle, {100, 100, 200, 200}, W, H),
                   7u};
  mosaic.layer.content_mut().mosaic_cell = 12;
  ShotLayer turned = mosaic;
  turned.layer.rotate = 10;
  const ShotLayer box{OverlayMode::Box,
                      layer_with_box(OverlayMode::Box, OverlayShape::Rectangle, {100, 100, 200, 200}, W, H),
                      std::nullopt};
  const std::vector<ShotLayer> layers{box, mosaic, turned};

  // The middle: four pieces, each a copy with its own box.
  const LayerList middle = erase_mosaic_layers(layers, {0.15f, 0.15f, 0.1f, 0.1f}, W, H);
  ASSERT_EQ(middle.size(), 6u);
  EXPECT_EQ(middle[0], box);
  EXPECT_EQ(middle[5], turned);
  const OverlayRect want[] = {
      {100, 100, 200, 50}, {100, 250, 200, 50}, {100, 150, 50, 100}, {250, 150, 50, 100}};
  for (size_t i = 0; i < 4; ++i) {
    const ShotLayer& piece = middle[1 + i];
    EXPECT_EQ(piece.mode, OverlayMode::Mosaic);
    EXPECT_EQ(piece.group, 7u);
    EXPECT_EQ(piece.layer.content().mosaic_cell, 12);
    expect_rect(layer_box_px(piece.layer, W, H), want[i], 1e-2f);
  }

  // Erasing from 3 pixels inside the left edge leaves no piece for that
  // strip, only the part to the right.
  const LayerList strip =
      erase_mosaic_layers(std::vector<ShotLayer>{mosaic}, {0.103f, 0.0f, 0.097f, 1.0f}, W, H);
  ASSERT_EQ(strip.size(), 1u);
  expect_rect(layer_box_px(strip[0].layer, W, H), {200, 100, 100, 200}, 1e-2f);
  // Cutting the whole layer into slivers removes it.
  EXPECT_TRUE(
      erase_mosaic_layers(std::vector<ShotLayer>{mosaic}, {0.102f, 0.102f, 0.196f, 0.196f}, W, H).empty());

  // Not overlapped: copied unchanged. Covered: gone.
  EXPECT_EQ(erase_mosaic_layers(std::vector<ShotLayer>{mosaic}, {0.5f, 0.5f, 0.1f, 0.1f}, W, H).front(),
            mosaic);
  EXPECT_TRUE(erase_mosaic_layers(std::vector<ShotLayer>{mosaic}, {0, 0, 1, 1}, W, H).empty());
}

// ---------------------------------------------------------------------------
// Moving onto another canvas

TEST(RemapLayersToCanvas, TurnsFlipsAndPlaces) {
  struct Case {
    CanvasTurn turn;
    OverlayPoint want;
    float rotate;
  };
  const Case cases[] = {
      {{0, false, false}, {0.1f, 0.2f}, 0},     {{90, false, false}, {0.8f, 0.1f}, 90},
      {{180, false, false}, {0.9f, 0.8f}, 180}, {{270, false, false}, {0.2f, 0.9f}, 270},
      {{45, false, false}, {0.1f, 0.2f}, 0},  // not a quarter turn: none
      {{0, true, false}, {0.9f, 0.2f}, 0},      {{0, false, true}, {0.1f, 0.8f}, 0},
      {{90, true, false}, {0.8f, 0.9f}, 90},  // flips first, then the turn
  };
  for (const Case& c : cases) {
    ShotLayer text{OverlayMode::Text, OverlayLayer::for_mode(OverlayMode::Text), std::nullopt};
    text.layer.center = {0.1f, 0.2f};
    text.layer.content_mut().text_tail = OverlayPoint{0.1f, 0.2f};
    text.layer.content_mut().points = {{0.1f, 0.2f}};
    const LayerList out =
        remap_layers_to_canvas(std::vector<ShotLayer>{text}, {0, 0, 1, 1}, c.turn, 100, 100);
    SCOPED_TRACE(testing::Message() << c.turn.rotate << " " << c.turn.flip_h << c.turn.flip_v);
    expect_point(out[0].layer.center, c.want);
    expect_point(*out[0].layer.content().text_tail, c.want);
    expect_point(out[0].layer.content().points[0], c.want);
    EXPECT_EQ(out[0].layer.rotate, c.rotate);
  }
}

TEST(RemapLayersToCanvas, ScalesIntoThePlacement) {
  ShotLayer mosaic{OverlayMode::Mosaic, OverlayLayer::for_mode(OverlayMode::Mosaic), 3u};
  mosaic.layer.center = {0.5f, 0.5f};
  mosaic.layer.stroke_px = 10;
  mosaic.layer.size = 0.4f;
  mosaic.layer.aspect = 0.7f;
  mosaic.layer.content_mut().blur_radius = 8.0f;
  mosaic.layer.content_mut().mosaic_cell = 6.0f;
  mosaic.layer.content_mut().text_size = 20.0f;
  ShotLayer automatic = mosaic;
  automatic.layer.content_mut().mosaic_cell = 0.0f;
  automatic.layer.stroke_px = 190;
  automatic.layer.size = 0.001f;
  // Bare arrow: its default ends move with the canvas too.
  const ShotLayer bare{OverlayMode::Arrow, OverlayLayer::for_mode(OverlayMode::Box), std::nullopt};

  // Placed in the right half of a canvas twice as wide: s = 2000 * 0.5 / 1000 = 1.
  const LayerList same = remap_layers_to_canvas(std::vector<ShotLayer>{mosaic, automatic, bare},
                                                {0.5f, 0.0f, 0.5f, 1.0f}, CanvasTurn{}, 1000, 2000);
  expect_point(same[0].layer.center, {0.75f, 0.5f});
  EXPECT_FLOAT_EQ(same[0].layer.stroke_px, 10);
  EXPECT_FLOAT_EQ(same[0].layer.size, 0.2f);
  EXPECT_FLOAT_EQ(same[0].layer.aspect, 0.7f);
  EXPECT_EQ(same[0].group, 3u);
  expect_point(same[2].layer.content().from, {0.61f, 0.52f});

  // Doubled: s = 4000 * 0.5 / 1000 = 2.
  const LayerList doubled = remap_layers_to_canvas(std::vector<ShotLayer>{mosaic, automatic},
                                                   {0.5f, 0.0f, 0.5f, 1.0f}, CanvasTurn{}, 1000, 4000);
  EXPECT_FLOAT_EQ(doubled[0].layer.stroke_px, 20);
  EXPECT_FLOAT_EQ(*doubled[0].layer.content().blur_radius, 16);
  EXPECT_FLOAT_EQ(doubled[0].layer.content().mosaic_cell, 12);
  EXPECT_FLOAT_EQ(*doubled[0].layer.content().text_size, 20);  // text sizes stay
  EXPECT_FLOAT_EQ(doubled[1].layer.stroke_px, 192);            // clamped
  EXPECT_FLOAT_EQ(doubled[1].layer.content().mosaic_cell, 0);  // automatic stays automatic
  EXPECT_FLOAT_EQ(doubled[1].layer.size, 0.002f);              // at least 0.002
}

TEST(RemapLayersToCanvas, AcceptsAnyTransformRecord) {
  struct Transform {
    uint16_t rotate = 270;
    bool flip_h = false;
    bool flip_v = true;
  };
  ShotLayer box{OverlayMode::Box, OverlayLayer::for_mode(OverlayMode::Box), std::nullopt};
  box.layer.center = {0.1f, 0.2f};
  const LayerList out =
      remap_layers_to_canvas(std::vector<ShotLayer>{box}, {0, 0, 1, 1}, Transform{}, 10, 10);
  expect_point(out[0].layer.center, {0.8f, 0.9f});  // flip_v: (0.1, 0.8); 270: (0.8, 0.9)
}

// ---------------------------------------------------------------------------
// Removing pixel rows

std::vector<uint8_t> numbered_rows(uint32_t w, uint32_t h) {
  std::vector<uint8_t> pixels(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (size_t i = 0; i < size_t{w} * 4; ++i) pixels[y * w * 4 + i] = static_cast<uint8_t>(y);
  }
  return pixels;
}

TEST(SpliceOutRows, RemovesTheBand) {
  const std::vector<uint8_t> pixels = numbered_rows(3, 6);
  const auto out = splice_out_rows(pixels, 3, 6, 1, 3);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->height, 4u);
  ASSERT_EQ(out->pixels.size(), 3u * 4 * 4);
  const uint8_t want_rows[] = {0, 3, 4, 5};
  for (uint32_t y = 0; y < 4; ++y) EXPECT_EQ(out->pixels[y * 12], want_rows[y]) << y;

  const auto tail = splice_out_rows(pixels, 3, 6, 4, 100);  // end row past the image
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(tail->height, 4u);
  EXPECT_EQ(tail->pixels.back(), 3);
}

TEST(SpliceOutRows, NothingToRemove) {
  const std::vector<uint8_t> pixels = numbered_rows(3, 6);
  struct Case {
    uint32_t w, h, r0, r1;
    size_t len;
  };
  const Case cases[] = {
      {3, 6, 0, 6, pixels.size()},                                 // every row
      {3, 6, 0, 100, pixels.size()}, {3, 6, 2, 2, pixels.size()},  // empty band
      {3, 6, 4, 2, pixels.size()},   {3, 6, 7, 9, pixels.size()},     {0, 6, 1, 2, pixels.size()},
      {3, 0, 0, 1, pixels.size()},   {3, 6, 1, 2, pixels.size() - 1},  // buffer too short
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(splice_out_rows(std::span(pixels.data(), c.len), c.w, c.h, c.r0, c.r1).has_value())
        << c.w << "x" << c.h << " " << c.r0 << ".." << c.r1;
  }
}

}  // namespace
// A drawn box is stored, measured and drawn at the size the hand made it, on
// small and large canvases alike: boxes far narrower or flatter than 2 % of
// the picture keep both sides, and only a side under 8 px grows to 8.
TEST(ApplyDragGeometry, ABoxKeepsTheSizeItWasDrawn) {
  const struct {
    float w, h;
  } canvases[] = {{640, 400}, {1000, 1000}, {1920, 1080}, {3840, 2160}, {16384, 8192}};
  const struct {
    float bw, bh;
  } boxes[] = {{12, 300}, {20, 40}, {30, 9}, {400, 10}, {10, 10}, {5, 120}, {160, 3}, {250, 180}};
  for (const auto& c : canvases) {
    for (const auto& b : boxes) {
      for (const OverlayMode mode : {OverlayMode::Mosaic, OverlayMode::Box, OverlayMode::Highlight}) {
        SCOPED_TRACE(testing::Message()
                     << word(mode) << " " << b.bw << "x" << b.bh << " on " << c.w << "x" << c.h);
        OverlayLayer layer = OverlayLayer::for_mode(mode);
        layer.shape = OverlayShape::Rectangle;
        const float x0 = 0.3f, y0 = 0.2f;
        apply_drag_geometry(layer, mode, x0, y0, x0 + b.bw / c.w, y0 + b.bh / c.h, c.w, c.h);
        const float want_w = std::max(b.bw, 8.0f), want_h = std::max(b.bh, 8.0f);
        const OverlayRect box = layer_box_px(layer, c.w, c.h);
        EXPECT_NEAR(box.width, want_w, 0.05f);
        EXPECT_NEAR(box.height, want_h, 0.05f);
        // What the picture is drawn from: the clamped layer's bounds.
        const OverlayRect drawn = overlay::layer_bounds(layer.clamped(), c.w, c.h);
        EXPECT_NEAR(drawn.width, want_w, 0.05f);
        EXPECT_NEAR(drawn.height, want_h, 0.05f);
        EXPECT_NEAR(drawn.x + drawn.width / 2, (x0 + b.bw / c.w / 2) * c.w, 0.05f);
      }
    }
  }
}

}  // namespace orvel_app::shot_annotate
