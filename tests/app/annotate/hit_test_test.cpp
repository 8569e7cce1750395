#include "app/annotate/hit_test.hpp"

#include <gtest/gtest.h>

#include "app/annotate/tools.hpp"
#include "drawing_fixture.hpp"

namespace {

using namespace drawing_test;

OverlayPoint uv(float x, float y) { return {x / 1000.0f, y / 500.0f}; }

TEST(HitTest, TheUpperSelectedLayersHandleWins) {
  auto m = laid_out_editor();
  add_box(*m, 100, 100, 200, 200);
  add_box(*m, 150, 150, 200, 200);  // shares the bottom-right corner
  select_layer(*m, 0);
  toggle_layer_selection(*m, 1);
  const CanvasHit hit = hit_test_canvas(*m, uv(200, 200));
  EXPECT_EQ(hit, (CanvasHit{HitKind::LayerHandle, 3, 1}));
}

TEST(HitTest, ARotatedBoxIsHitInsideItsTurnedBoxOnly) {
  auto m = laid_out_editor();
  add_box(*m, 300, 150, 500, 350);  // 200 x 200 around (400, 250)
  m->doc.layers_mut()[0].layer.rotate = 30.0f;
  EXPECT_EQ(hit_test_canvas(*m, uv(400, 250)).kind, HitKind::Layer);
  // A corner of the axis-aligned box lies outside the turned one.
  EXPECT_EQ(hit_test_canvas(*m, uv(305, 155)).kind, HitKind::Nothing);
  m->doc.layers_mut()[0].layer.rotate = 0.4f;  // tested unrotated
  EXPECT_EQ(hit_test_canvas(*m, uv(305, 155)).kind, HitKind::Layer);
}

TEST(HitTest, ArrowsAreHitWithinANormalisedDistance) {
  auto m = laid_out_editor();
  DrawnLayerStyle style;
  add_drawn_layer(m->doc, OverlayMode::Arrow, "#FF0000", style, {0.1f, 0.5f}, {0.9f, 0.5f}, 1000, 500, 4);
  // 0.019 of the height is 9.5 px; 0.019 of the width 19 px.
  EXPECT_EQ(hit_test_canvas(*m, {0.5f, 0.519f}).kind, HitKind::Layer);
  EXPECT_EQ(hit_test_canvas(*m, {0.5f, 0.521f}).kind, HitKind::Nothing);
}

TEST(HitTest, ThresholdConstraintAndDragLayers) {
  CanvasDrag d;
  d.start = {0.5f, 0.5f};
  d.current = {0.502f, 0.5f};  // 2 px on a 1000 px image
  EXPECT_FALSE(drag_past_threshold(d, 1000, 500));
  d.current = {0.503f, 0.5f};
  EXPECT_TRUE(drag_past_threshold(d, 1000, 500));

  const auto [end, shape] = constrain_shape_drag(AnnotateTool::Rectangle, true, {0.1f, 0.2f}, {0.2f, 0.28f},
                                                 OverlayShape::Rectangle, 1000, 500);
  EXPECT_EQ(shape, OverlayShape::Square);
  EXPECT_NEAR(end[0], 0.2f, 1e-6);
  EXPECT_NEAR(end[1], 0.4f, 1e-6);  // 100 px down on a 500 px image
  const auto [same, s2] = constrain_shape_drag(AnnotateTool::Rectangle, true, {0.1f, 0.2f}, {0.1003f, 0.2f},
                                               OverlayShape::Ellipse, 1000, 500);
  EXPECT_EQ(same[0], 0.1003f);
  EXPECT_EQ(s2, OverlayShape::Circle);
  EXPECT_EQ(
      constrain_shape_drag(AnnotateTool::Arrow, true, {0, 0}, {0.3f, 0.1f}, OverlayShape::Rectangle, 10, 10)
          .second,
      OverlayShape::Rectangle);

  auto m = laid_out_editor();
  EXPECT_FALSE(drag_layer_indices(*m));
  CanvasDrag crop;
  crop.kind = DragKind::CropNew;
  m->drag = crop;
  EXPECT_FALSE(drag_layer_indices(*m));
  CanvasDrag stroke;
  stroke.kind = DragKind::Stroke;
  m->drag = stroke;
  EXPECT_EQ(drag_layer_indices(*m), std::vector<size_t>{});
  m->drag = CanvasDrag{DragKind::LayerResize, {}, {}, 4};
  EXPECT_EQ(drag_layer_indices(*m), std::vector<size_t>{4});
}

TEST(HitTest, CursorRules) {
  // A corner's cursor points along the diagonal through that corner.
  const std::pair<uint8_t, CanvasCursor> handles[] = {
      {0, CanvasCursor::ResizeDiagonalDown}, {1, CanvasCursor::ResizeDiagonalUp},
      {2, CanvasCursor::ResizeDiagonalUp},   {3, CanvasCursor::ResizeDiagonalDown},
      {4, CanvasCursor::ResizeUpDown},       {5, CanvasCursor::ResizeUpDown},
      {6, CanvasCursor::ResizeLeftRight},    {7, CanvasCursor::ResizeLeftRight},
  };
  for (auto [h, c] : handles) EXPECT_EQ(handle_cursor_style(h), c) << int(h);

  auto m = laid_out_editor();
  add_box(*m, 100, 100, 200, 200);
  select_layer(*m, 0);
  m->hover_point = ViewPoint{0.2f, 0.4f};  // bottom-right handle
  EXPECT_EQ(canvas_cursor(*m), CanvasCursor::ResizeDiagonalDown);
  m->gesture.control_held = true;
  EXPECT_EQ(canvas_cursor(*m), CanvasCursor::Rotate);
  m->gesture.control_held = false;
  m->hover_point = ViewPoint{0.15f, 0.3f};
  EXPECT_EQ(canvas_cursor(*m), CanvasCursor::OpenHand);
  m->hover_point = ViewPoint{0.8f, 0.8f};
  EXPECT_EQ(canvas_cursor(*m), CanvasCursor::Arrow);
  m->zoom = 2.0f;
  EXPECT_EQ(canvas_cursor(*m), CanvasCursor::OpenHand);
  m->zoom = 1.0f;
  m->gesture.pan_key_held = true;
  EXPECT_EQ(canvas_cursor(*m), CanvasCursor::OpenHand);
  m->gesture.pan_key_held = false;
  choose_tool(*m, AnnotateTool::Highlighter, nullptr);
  EXPECT_EQ(canvas_cursor(*m), CanvasCursor::Hidden);
  choose_tool(*m, AnnotateTool::Pen, nullptr);
  EXPECT_EQ(canvas_cursor(*m), CanvasCursor::Crosshair);
  // The 3D tab: an open hand over the card, a closed one while it is
  // dragged, a crosshair while the focus point is picked; whatever the tool.
  m->props_tab = PropsTab::ThreeD;
  EXPECT_EQ(canvas_cursor(*m), CanvasCursor::OpenHand);
  m->focus_pick = true;
  EXPECT_EQ(canvas_cursor(*m), CanvasCursor::Crosshair);
  m->drag3d = 0;
  EXPECT_EQ(canvas_cursor(*m), CanvasCursor::ClosedHand);
}

TEST(HitTest, OverlaysNudgeResizeAndRotate) {
  auto m = laid_out_editor();
  ShotImageOverlay o;
  o.width = 100;
  o.height = 50;
  o.x = 400;
  o.y = 200;
  m->image_overlays.push_back(o);
  EXPECT_FALSE(nudge_image_overlay(*m, "left", false));  // nothing selected: not consumed
  m->selected_overlay = 0;
  EXPECT_TRUE(nudge_image_overlay(*m, "left", true));
  EXPECT_EQ(m->image_overlays[0].x, 390.0f);
  m->image_overlays[0].locked = true;
  EXPECT_TRUE(nudge_image_overlay(*m, "down", false));
  EXPECT_EQ(m->image_overlays[0].y, 200.0f);
  EXPECT_FALSE(nudge_image_overlay(*m, "x", false));

  // The top-left handle dragged outwards scales about the bottom-right corner.
  const ShotImageOverlay r = resize_image_overlay(o, 0, {0.4f, 0.4f}, {0.3f, 0.3f}, 1000, 500);
  EXPECT_NEAR(r.x + r.scale * 100, 500.0f, 0.01f);
  EXPECT_NEAR(r.y + r.scale * 50, 250.0f, 0.01f);
  EXPECT_GT(r.scale, 1.5f);
  const ShotImageOverlay big = resize_image_overlay(o, 0, {0.49f, 0.49f}, {-10.0f, -10.0f}, 1000, 500);
  EXPECT_EQ(big.scale, 8.0f);

  // Half a turn about the centre.
  m->gesture.overlay_start = o;
  m->drag = CanvasDrag{DragKind::OverlayRotate, {0.5f, 0.45f}, {0.4f, 0.45f}, 0};
  EXPECT_NEAR(std::abs(image_overlays_live(*m)[0].rotation), 180.0f, 0.01f);
}

}  // namespace
