#include "app/annotate/live_layers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/annotate/hit_test.hpp"
#include "app/annotate/tools.hpp"
#include "drawing_fixture.hpp"

namespace {

using namespace drawing_test;

LiveRecord shape(uint8_t code, ViewRect box, float round = 0.0f, uint8_t sides = 6, float rotation = 0.0f) {
  LiveRecord r;
  r.kind = LiveRecord::Kind::Shape;
  r.shape_code = code;
  r.box = box;
  r.round = round;
  r.sides = sides;
  r.rotation = rotation;
  return r;
}

TEST(LiveLayers, ShapeOutlines) {
  EXPECT_EQ(shape_outline(shape(5, {0, 0, 100, 100}, 0, 2)).size(), 3u);
  EXPECT_EQ(shape_outline(shape(5, {0, 0, 100, 100}, 0, 20)).size(), 12u);
  const std::vector<ViewPoint> first = shape_outline(shape(5, {0, 0, 100, 100}, 0, 4));
  EXPECT_NEAR(first[0].x, 50.0f, 1e-4);  // the first vertex on top
  EXPECT_NEAR(first[0].y, 0.0f, 1e-4);
  EXPECT_EQ(shape_outline(shape(2, {0, 0, 100, 40})).size(), 4u);
  // Ellipses small and large: closed, every point on the ellipse, and no
  // chord more than a quarter pixel inside it (a large one dragged out
  // showed its corners).
  for (const ViewRect box : {ViewRect{0, 0, 100, 40}, ViewRect{10, 20, 1800, 900}}) {
    const std::vector<ViewPoint> e = shape_outline(shape(4, box));
    ASSERT_GE(e.size(), 25u);
    EXPECT_NEAR(e.front().x, e.back().x, 1e-2);
    EXPECT_NEAR(e.front().y, e.back().y, 1e-2);
    const float cx = box.x + box.w / 2, cy = box.y + box.h / 2, rx = box.w / 2, ry = box.h / 2;
    const auto inside_by = [&](ViewPoint p) {
      // Distance inside the ellipse along the ray from its centre.
      const float k = std::hypot((p.x - cx) / rx, (p.y - cy) / ry);
      return (1.0f - k) * std::hypot(p.x - cx, p.y - cy) / std::max(k, 1e-6f);
    };
    float most = 0;
    for (size_t i = 0; i + 1 < e.size(); ++i) {
      EXPECT_NEAR(inside_by(e[i]), 0.0f, 1e-2);
      most = std::max(most, inside_by({(e[i].x + e[i + 1].x) / 2, (e[i].y + e[i + 1].y) / 2}));
    }
    EXPECT_LT(most, 0.25f) << box.w << "x" << box.h;
  }
  // Rounding 0.6 of a 100 x 40 box is limited to half the shorter side: 20.
  const std::vector<ViewPoint> rounded = shape_outline(shape(2, {0, 0, 100, 40}, 0.6f));
  ASSERT_GE(rounded.size(), 28u);
  float min_x = 1e9f;
  for (const ViewPoint& p : rounded) {
    if (std::abs(p.y - 20.0f) < 1e-3f) min_x = std::min(min_x, p.x);
  }
  EXPECT_NEAR(min_x, 0.0f, 1e-3);
  EXPECT_NEAR(rounded.front().x, 80.0f, 1e-3);  // a 20 px corner
  // A rotation of 0.005 degrees turns nothing.
  EXPECT_EQ(shape_outline(shape(2, {0, 0, 100, 40}, 0, 6, 0.005f)), shape_outline(shape(2, {0, 0, 100, 40})));
}

TEST(LiveLayers, ArrowHeadsAndDashes) {
  const ArrowHeadPath thin = arrow_head_path(OverlayArrowHead::Open, {0, 0}, {100, 0}, 2.0f);
  ASSERT_EQ(thin.points.size(), 3u);
  EXPECT_NEAR(100.0f - thin.points[0].x, 8.0f, 1e-4);  // 6.4 raised to 8
  const ArrowHeadPath wide = arrow_head_path(OverlayArrowHead::Open, {0, 0}, {100, 0}, 5.0f);
  EXPECT_NEAR(100.0f - wide.points[0].x, 16.0f, 1e-4);
  EXPECT_TRUE(arrow_head_path(OverlayArrowHead::Taper, {0, 0}, {100, 0}, 5.0f).points.empty());
  EXPECT_TRUE(arrow_head_path(OverlayArrowHead::Filled, {0, 0}, {100, 0}, 5.0f).filled);
  EXPECT_EQ(circle_polygon({0, 0}, 3).size(), 25u);

  EXPECT_EQ(dash_segments(OverlayStrokeStyle::Solid, {0, 0}, {100, 0}, 2).size(), 1u);
  const auto dashes = dash_segments(OverlayStrokeStyle::Dashed, {0, 0}, {100, 0}, 2);
  EXPECT_GT(dashes.size(), 2u);
  for (const auto& [a, b] : dashes) EXPECT_LE(b.x, 100.0f);
  EXPECT_TRUE(dash_segments(OverlayStrokeStyle::Dashed, {0, 0}, {0.01f, 0}, 2).empty());
}

TEST(LiveLayers, PendingLayerFollowsTheDrag) {
  auto m = laid_out_editor();
  choose_tool(*m, AnnotateTool::Rectangle, nullptr);
  EXPECT_FALSE(pending_layer(*m, {0.1f, 0.1f}, {0.103f, 0.106f}));  // 3 x 3 px
  EXPECT_TRUE(pending_layer(*m, {0.1f, 0.1f}, {0.104f, 0.102f}));   // 4 x 1 px

  choose_tool(*m, AnnotateTool::Mosaic, nullptr);
  // 200 x 10 px becomes a flat strip at the start's height; 200 x 20 keeps it
  // only past 8 % of the width (16 px).
  const auto flat = pending_layer(*m, {0.1f, 0.5f}, {0.3f, 0.52f});
  ASSERT_TRUE(flat);
  const auto tall = pending_layer(*m, {0.1f, 0.5f}, {0.3f, 0.54f});
  ASSERT_TRUE(tall);
  EXPECT_LT(layer_box_image_px(*flat, 1000, 500).height, layer_box_image_px(*tall, 1000, 500).height);
}

TEST(LiveLayers, LivePaintingExceptWherePixelsBeneathMatter) {
  auto m = laid_out_editor();
  add_box(*m, 100, 100, 200, 200);
  add_box(*m, 300, 100, 400, 200, OverlayMode::Magnifier);
  select_layer(*m, 0);
  canvas_press(*m, at(150, 150));
  canvas_move(*m, at(180, 170));
  EXPECT_TRUE(drag_layers_paint_live(*m));
  const LayerList live = live_layers(*m);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_NEAR(live[0].layer.center[0], 0.18f, 1e-5);
  const std::vector<SelectionBox> boxes = selection_boxes_live(*m);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NEAR(boxes[0].box.x, 130.0f, 0.6f);
  canvas_release(*m, at(180, 170));

  select_layer(*m, 1);
  canvas_press(*m, at(350, 150));
  canvas_move(*m, at(380, 170));
  EXPECT_FALSE(drag_layers_paint_live(*m));
  EXPECT_TRUE(m->compose_dirty);
  canvas_release(*m, at(380, 170));
}

TEST(LiveLayers, RecordsForTheCanvas) {
  auto m = laid_out_editor();
  choose_tool(*m, AnnotateTool::Arrow, nullptr);
  canvas_press(*m, at(100, 100));
  canvas_move(*m, at(300, 200));
  const std::vector<LiveRecord> rec = live_layer_shapes(*m, live_layers(*m));
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].kind, LiveRecord::Kind::Arrow);
  EXPECT_NEAR(rec[0].points.back().x, 300.0f, 0.5f);
  canvas_release(*m, at(300, 200));

  choose_tool(*m, AnnotateTool::Step, nullptr);
  canvas_press(*m, at(500, 250));
  canvas_move(*m, at(503, 250));
  EXPECT_EQ(step_link_preview(*m).size(), 1u);  // 3 px: the step only
  canvas_move(*m, at(800, 250));
  EXPECT_EQ(step_link_preview(*m).size(), 3u);  // step, arrow, next step
  const std::vector<LiveLabel> labels = live_text_labels(*m, step_link_preview(*m));
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0].text, "1");
  EXPECT_EQ(labels[1].text, "2");
  canvas_release(*m, at(800, 250));
}

// The layer a drag shows and the one its release adds have one width, a wide
// remembered stroke too: shapes, arrows and pens keep up to 192 px, a step
// marker (and the arrow of its link) up to its own limits.
TEST(LiveLayers, TheDraggedLayerIsAsWideAsTheOneAdded) {
  struct Case {
    AnnotateTool tool;
    float width;
    float kept;
  };
  const Case cases[] = {
      {AnnotateTool::Rectangle, 100.0f, 100.0f}, {AnnotateTool::Rectangle, 300.0f, 192.0f},
      {AnnotateTool::Ellipse, 150.0f, 150.0f},   {AnnotateTool::Arrow, 120.0f, 120.0f},
      {AnnotateTool::Pen, 100.0f, 100.0f},       {AnnotateTool::Pen, 500.0f, 192.0f},
      {AnnotateTool::Step, 100.0f, 64.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.tool)) + " at " + std::to_string(c.width));
    auto m = laid_out_editor();
    choose_tool(*m, c.tool, nullptr);
    m->style.stroke_px = c.width;
    canvas_press(*m, at(100, 100));
    canvas_move(*m, at(200, 150));
    canvas_move(*m, at(300, 200));
    const LayerList live = live_layers(*m);
    ASSERT_FALSE(live.empty());
    canvas_release(*m, at(300, 200));
    const auto& added = m->doc.layers();
    ASSERT_EQ(added.size(), live.size());
    for (size_t i = 0; i < live.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(live[i].mode, added[i].mode);
      EXPECT_EQ(live[i].layer.stroke_px, added[i].layer.stroke_px);
    }
    EXPECT_EQ(added.front().layer.stroke_px, c.kept);
  }
}

}  // namespace
