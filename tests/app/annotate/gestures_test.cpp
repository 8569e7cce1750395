#include "app/annotate/gestures.hpp"

#include <gtest/gtest.h>

#include "app/annotate/hit_test.hpp"
#include "app/annotate/tools.hpp"
#include "drawing_fixture.hpp"

namespace {

using namespace drawing_test;

// The box of layer `i` in image pixels.
OverlayRect box_px(const EditorModel& m, size_t i) {
  return layer_box_image_px(m.doc.layers()[i], 1000, 500);
}

TEST(Gestures, EveryDrawingToolCreatesItsLayerInOneUndoStep) {
  struct Case {
    AnnotateTool tool;
    OverlayMode mode;
  };
  const Case cases[] = {
      {AnnotateTool::Arrow, OverlayMode::Arrow},         {AnnotateTool::Rectangle, OverlayMode::Outline},
      {AnnotateTool::Ellipse, OverlayMode::Outline},     {AnnotateTool::Polygon, OverlayMode::Outline},
      {AnnotateTool::Spotlight, OverlayMode::Highlight}, {AnnotateTool::Mosaic, OverlayMode::Mosaic},
      {AnnotateTool::Blur, OverlayMode::Blur},           {AnnotateTool::Pen, OverlayMode::Pen},
      {AnnotateTool::Magnifier, OverlayMode::Magnifier}, {AnnotateTool::Step, OverlayMode::Step},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.tool));
    auto m = laid_out_editor();
    choose_tool(*m, c.tool, nullptr);
    drag(*m, {{100, 100}, {150, 160}, {300, 220}});
    ASSERT_FALSE(m->drag);
    ASSERT_FALSE(m->doc.layers().empty());
    EXPECT_EQ(m->doc.layers().front().mode, c.mode);
    EXPECT_EQ(m->undo_stack.size(), 1u);
    EXPECT_EQ(m->selected_layer, m->doc.layers().size() - 1);
    m->undo();
    EXPECT_TRUE(m->doc.layers().empty());
  }
}

TEST(Gestures, FilledShapesTakeTheirModes) {
  auto m = laid_out_editor();
  choose_tool(*m, AnnotateTool::Ellipse, nullptr);
  m->style.fill = true;
  drag(*m, {{100, 100}, {300, 200}});
  choose_tool(*m, AnnotateTool::Rectangle, nullptr);
  m->style.fill = true;
  drag(*m, {{400, 100}, {500, 200}});
  EXPECT_EQ(m->doc.layers()[0].mode, OverlayMode::Circle);
  EXPECT_EQ(m->doc.layers()[1].mode, OverlayMode::Box);
}

TEST(Gestures, ATinyDragAddsNothing) {
  auto m = laid_out_editor();
  choose_tool(*m, AnnotateTool::Rectangle, nullptr);
  drag(*m, {{100, 100}, {103, 103}});
  EXPECT_TRUE(m->doc.layers().empty());
  EXPECT_TRUE(m->undo_stack.empty());
  drag(*m, {{100, 100}, {104, 101}});
  EXPECT_EQ(m->doc.layers().size(), 1u);
}

TEST(Gestures, AltSquaresARectangleDrag) {
  auto m = laid_out_editor();
  choose_tool(*m, AnnotateTool::Rectangle, nullptr);
  drag(*m, {{100, 100}, {200, 140}}, Modifiers{.option = true});
  ASSERT_EQ(m->doc.layers().size(), 1u);
  const OverlayRect r = box_px(*m, 0);
  EXPECT_NEAR(r.width, 100.0f, 0.6f);
  EXPECT_NEAR(r.height, 100.0f, 0.6f);
  EXPECT_NEAR(r.x, 100.0f, 0.6f);
  EXPECT_NEAR(r.y, 100.0f, 0.6f);
  EXPECT_EQ(m->doc.layers()[0].layer.shape, OverlayShape::Square);
}

TEST(Gestures, ShiftLocksANewArrowToTheLongerAxis) {
  auto m = laid_out_editor();
  choose_tool(*m, AnnotateTool::Arrow, nullptr);
  drag(*m, {{100, 100}, {300, 130}}, Modifiers{.shift = true});
  const auto [from, to] = overlay::arrow_points(m->doc.layers()[0].layer);
  EXPECT_FLOAT_EQ(from[1], to[1]);
  EXPECT_NEAR(to[0], 0.3f, 1e-5);
}

TEST(Gestures, AltDragDuplicatesOnlyOnceMoved) {
  auto m = laid_out_editor();
  add_box(*m, 100, 100, 200, 200);
  // A click with Alt held copies nothing.
  canvas_press(*m, at(150, 150, {.option = true}));
  canvas_release(*m, at(150, 150, {.option = true}));
  EXPECT_EQ(m->doc.layers().size(), 1u);
  EXPECT_TRUE(m->undo_stack.empty());
  // 0.002 of 1000 px is 2 px: a 1 px move copies nothing either.
  canvas_press(*m, at(150, 150, {.option = true}));
  canvas_move(*m, at(151, 150, {.option = true}));
  EXPECT_EQ(m->doc.layers().size(), 1u);
  canvas_move(*m, at(250, 150, {.option = true}));
  canvas_move(*m, at(350, 150, {.option = true}));
  canvas_release(*m, at(350, 150, {.option = true}));
  ASSERT_EQ(m->doc.layers().size(), 2u);
  EXPECT_NEAR(box_px(*m, 0).x, 100.0f, 0.6f);  // the copy stays behind
  EXPECT_NEAR(box_px(*m, 1).x, 300.0f, 0.6f);  // the selection moved on
  // The copy and its move are one gesture: one undo step takes both back.
  EXPECT_EQ(m->undo_stack.size(), 1u);
  m->undo();
  EXPECT_EQ(m->doc.layers().size(), 1u);
  EXPECT_NEAR(box_px(*m, 0).x, 100.0f, 0.6f);
}

// Copies made by an Alt-drag of a group form a group of their own: a later
// click on a copy selects the copies, never the originals.
TEST(Gestures, AltDragCopiesOfAGroupFormTheirOwnGroup) {
  auto m = laid_out_editor();
  add_box(*m, 100, 100, 200, 200);
  add_box(*m, 300, 100, 400, 200);
  select_layer(*m, 0);
  toggle_layer_selection(*m, 1);
  ASSERT_TRUE(group_selected_layers(*m));
  const uint32_t original = *m->doc.layers()[0].group;
  drag(*m, {{150, 150}, {150, 250}, {150, 350}}, Modifiers{.option = true});
  ASSERT_EQ(m->doc.layers().size(), 4u);
  ASSERT_TRUE(m->doc.layers()[2].group && m->doc.layers()[3].group);
  EXPECT_NE(*m->doc.layers()[2].group, original);
  EXPECT_EQ(*m->doc.layers()[2].group, *m->doc.layers()[3].group);
  EXPECT_EQ(*m->doc.layers()[0].group, original);
  select_layer(*m, 2);
  EXPECT_EQ(sorted_selection(*m), (std::vector<size_t>{2, 3}));
}

TEST(Gestures, MoveResizeAndRotateEachUndoInOneStep) {
  auto m = laid_out_editor();
  add_box(*m, 100, 100, 200, 200);
  drag(*m, {{150, 150}, {170, 160}, {250, 180}});
  EXPECT_NEAR(box_px(*m, 0).x, 200.0f, 0.6f);
  ASSERT_EQ(m->undo_stack.size(), 1u);
  // Bottom-right handle of the selected box, now at (300, 230).
  const CanvasHit hit = hit_test_canvas(*m, {0.3f, 0.46f});
  ASSERT_EQ(hit.kind, HitKind::LayerHandle);
  EXPECT_EQ(hit.handle, 3);
  drag(*m, {{300, 230}, {340, 250}, {350, 280}});
  EXPECT_EQ(m->undo_stack.size(), 2u);
  EXPECT_GT(box_px(*m, 0).width, 120.0f);
  // Super on a corner rotates.
  drag(*m, {{350, 280}, {250, 380}}, Modifiers{.control = true});
  EXPECT_EQ(m->undo_stack.size(), 3u);
  EXPECT_GT(std::abs(m->doc.layers()[0].layer.rotate), 1.0f);
  m->undo();
  EXPECT_EQ(m->doc.layers()[0].layer.rotate, 0.0f);
}

TEST(Gestures, ADragReleasedOutsideTheCanvasCommitsThere) {
  auto m = laid_out_editor();
  choose_tool(*m, AnnotateTool::Rectangle, nullptr);
  canvas_press(*m, at(800, 300));
  canvas_move(*m, at(1100, 600));  // past the canvas
  canvas_release(*m, at(1100, 600));
  EXPECT_FALSE(m->drag);
  ASSERT_EQ(m->doc.layers().size(), 1u);
  EXPECT_EQ(m->undo_stack.size(), 1u);
  // The next press starts afresh and commits nothing twice.
  canvas_press(*m, at(100, 100));
  canvas_release(*m, at(100, 100));
  EXPECT_EQ(m->doc.layers().size(), 1u);
  EXPECT_EQ(m->undo_stack.size(), 1u);
}

TEST(Gestures, PressesFarOutsideTheImageStartNothing) {
  auto m = laid_out_editor();
  choose_tool(*m, AnnotateTool::Rectangle, nullptr);
  EXPECT_TRUE(canvas_press(*m, at(1040, 250)));
  EXPECT_TRUE(m->drag);
  canvas_release(*m, at(1040, 250));
  EXPECT_FALSE(canvas_press(*m, at(1060, 250)));
  EXPECT_FALSE(m->drag);
}

TEST(Gestures, PenPathIsSampledAboveTheMinimumDistance) {
  auto m = laid_out_editor();
  choose_tool(*m, AnnotateTool::Pen, nullptr);
  canvas_press(*m, at(100, 100));
  canvas_move(*m, at(101, 100));  // 0.001: dropped
  canvas_move(*m, at(103, 100));  // 0.003: kept
  canvas_move(*m, at(200, 150));
  EXPECT_EQ(m->gesture.stroke_points.size(), 3u);
  canvas_release(*m, at(200, 150));
  EXPECT_EQ(m->doc.layers()[0].layer.content().points.size(), 3u);
  EXPECT_TRUE(m->gesture.stroke_points.empty());
}

TEST(Gestures, EmptyCanvasStartsASliceBandAndCropDrawsARectangle) {
  auto m = laid_out_editor();
  drag(*m, {{500, 100}, {500, 200}});
  ASSERT_TRUE(m->slice_band);
  EXPECT_NEAR(m->slice_band->first, 0.2f, 1e-5);
  EXPECT_NEAR(m->slice_band->second, 0.4f, 1e-5);
  // Dragging the band's bottom edge.
  drag(*m, {{500, 200}, {500, 300}});
  EXPECT_NEAR(m->slice_band->second, 0.6f, 1e-5);

  choose_tool(*m, AnnotateTool::Crop, nullptr);
  // Inside the whole-image crop rectangle: a move of the whole rectangle
  // stays put, so start a new one from outside handles by shrinking first.
  m->crop_rect = {0.5f, 0.5f, 0.2f, 0.2f};
  drag(*m, {{100, 50}, {300, 200}});
  EXPECT_NEAR(m->crop_rect.x, 0.1f, 1e-5);
  EXPECT_NEAR(m->crop_rect.w, 0.2f, 1e-5);
  // A corner handle dragged past the opposite edge stops 0.02 before it.
  drag(*m, {{100, 50}, {900, 480}});
  EXPECT_NEAR(m->crop_rect.x, 0.28f, 1e-5);
  EXPECT_NEAR(m->crop_rect.w, 0.02f, 1e-5);
}

TEST(Gestures, ZoomedEmptyClickPansAndClearsTheSelection) {
  auto m = laid_out_editor();
  add_box(*m, 100, 100, 200, 200);
  select_layer(*m, 0);
  m->zoom = 1.5f;
  canvas_press(*m, at(500, 450));
  ASSERT_TRUE(m->pan_drag);
  canvas_release(*m, at(500, 450));
  EXPECT_FALSE(m->selected_layer);
  // Space held pans even on a layer, and a still click keeps the selection.
  select_layer(*m, 0);
  m->gesture.pan_key_held = true;
  canvas_press(*m, at(150, 150));
  canvas_move(*m, at(170, 160));
  EXPECT_FLOAT_EQ(m->pan_x, 20.0f);
  canvas_release(*m, at(170, 160));
  EXPECT_EQ(m->selected_layer, 0u);
}

TEST(Gestures, WheelPansByLinesAndZoomsByPixels) {
  auto m = laid_out_editor();
  canvas_wheel(*m, WheelInput{{500, 250}, false, 0.0f, 2.0f, {}});
  EXPECT_FLOAT_EQ(m->pan_y, -56.0f);
  EXPECT_FLOAT_EQ(m->zoom, 1.0f);
  m->pan_x = m->pan_y = 0.0f;

  // Zooming in about a point keeps the image point under it.
  const ViewPoint pointer{700, 300};
  const ViewPoint before = m->view_to_image_uv(pointer);
  for (int i = 0; i < 20; ++i) canvas_wheel(*m, WheelInput{pointer, true, 0.0f, -40.0f, {}});
  EXPECT_GT(m->zoom, 2.0f);
  const ViewPoint after = m->view_to_image_uv(pointer);
  EXPECT_NEAR(after.x, before.x, 1e-3);
  EXPECT_NEAR(after.y, before.y, 1e-3);
  EXPECT_EQ(m->display_budget, 4096u);
  for (int i = 0; i < 200; ++i) canvas_wheel(*m, WheelInput{pointer, true, 0.0f, -40.0f, {}});
  EXPECT_FLOAT_EQ(m->zoom, 8.0f);
  for (int i = 0; i < 400; ++i) canvas_wheel(*m, WheelInput{pointer, true, 0.0f, 40.0f, {}});
  EXPECT_FLOAT_EQ(m->zoom, 0.5f);

  // Near 1 the zoom snaps to 1 and the pan to nothing.
  m->zoom = 1.02f;
  m->pan_x = 13.0f;
  canvas_wheel(*m, WheelInput{pointer, true, 0.0f, 1.0f, {}});
  EXPECT_FLOAT_EQ(m->zoom, 1.0f);
  EXPECT_FLOAT_EQ(m->pan_x, 0.0f);

  // X11 mice give lines only: Ctrl+wheel zooms.
  canvas_wheel(*m, WheelInput{pointer, false, 0.0f, -1.0f, {.command = true}});
  EXPECT_FLOAT_EQ(m->zoom, 1.12f);
}

TEST(Gestures, StepClickAddsAStepAndADragAddsALink) {
  auto m = laid_out_editor();
  choose_tool(*m, AnnotateTool::Step, nullptr);
  drag(*m, {{100, 100}, {101, 101}});
  ASSERT_EQ(m->doc.layers().size(), 1u);
  drag(*m, {{500, 250}, {800, 250}});
  ASSERT_EQ(m->doc.layers().size(), 4u);
  EXPECT_EQ(m->doc.layers()[2].mode, OverlayMode::Arrow);
  EXPECT_EQ(m->doc.layers()[3].layer.content().text, "3");
  EXPECT_EQ(m->undo_stack.size(), 2u);
}

TEST(Gestures, DestructiveNoticeOnlyOncePerProcess) {
  reset_destructive_notice_for_tests();
  GestureHooks hooks;
  int asked = 0;
  hooks.destructive_notice = [&] {
    ++asked;
    return std::string("notice");
  };
  auto a = laid_out_editor();
  auto b = laid_out_editor();
  choose_tool(*a, AnnotateTool::Mosaic, nullptr);
  choose_tool(*b, AnnotateTool::Blur, nullptr);
  canvas_press(*a, at(100, 100), hooks);
  canvas_release(*a, at(100, 100));
  canvas_press(*b, at(100, 100), hooks);
  canvas_release(*b, at(100, 100));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(a->notice, "notice");
  EXPECT_FALSE(b->notice);
}

}  // namespace

namespace {

// A white 1000 x 500 shot with one line of four dark "words" between rows
// 200 and 216, each 80 px wide and 40 px apart.
std::unique_ptr<EditorModel> editor_with_text_line() {
  std::vector<uint8_t> px(size_t{1000} * 500 * 4, 0xFF);
  for (uint32_t y = 200; y < 216; ++y) {
    for (uint32_t word = 0; word < 4; ++word) {
      for (uint32_t x = 100 + word * 120; x < 180 + word * 120; ++x) {
        if (x % 5 >= 2) continue;
        uint8_t* p = &px[(size_t{y} * 1000 + x) * 4];
        p[0] = p[1] = p[2] = 0x20;
      }
    }
  }
  BaseImage shot = plain_shot(1000, 500);
  shot.pixels = std::make_shared<const std::vector<uint8_t>>(std::move(px));
  auto m = std::make_unique<EditorModel>(OpeningShot{shot, std::nullopt, false}, EditorSetup{});
  m->refresh_display_image(kDisplayBudgetFit, false);
  m->canvas_bounds.record(0.0f, 0.0f, 1000.0f, 500.0f);
  return m;
}

TEST(Gestures, HighlighterFollowsTheTextLineItIsDrawnAlong) {
  auto m = editor_with_text_line();
  choose_tool(*m, AnnotateTool::Highlighter, nullptr);
  // Off the text the mark goes where the hand goes, as wide as the preset.
  canvas_press(*m, at(500, 400));
  ASSERT_TRUE(m->drag);
  EXPECT_FALSE(m->gesture.drag_band);
  for (float x = 510; x <= 600; x += 10) canvas_move(*m, at(x, 420));
  canvas_release(*m, at(600, 420));
  ASSERT_EQ(m->doc.layers().size(), 1u);
  EXPECT_EQ(m->doc.layers()[0].mode, OverlayMode::Highlighter);
  EXPECT_NEAR(m->doc.layers()[0].layer.content().points.back()[1] * 500.0f, 420.0f, 1.0f)
      << "the stroke is not pulled onto a line";

  canvas_press(*m, at(130, 208));
  ASSERT_TRUE(m->drag);
  ASSERT_TRUE(m->gesture.drag_band);
  const text_band::TextBand first = *m->gesture.drag_band;
  EXPECT_LT(first.x + first.width, 300u);  // the first word only
  // The stroke sits on the line's centre, not where the pointer pressed.
  EXPECT_NEAR(m->gesture.stroke_points.front()[1] * 500.0f, first.y + first.height / 2.0f, 1.0f);
  for (float x = 140; x <= 470; x += 10) canvas_move(*m, at(x, 212));
  ASSERT_TRUE(m->gesture.drag_band);
  EXPECT_GT(m->gesture.drag_band->x + m->gesture.drag_band->width, 460u);  // grew to the fourth word
  for (const OverlayPoint& p : m->gesture.stroke_points)
    EXPECT_NEAR(p[1], m->gesture.stroke_points[0][1], 0.02f);
  canvas_release(*m, at(470, 212));
  ASSERT_EQ(m->doc.layers().size(), 2u);
  EXPECT_EQ(m->doc.layers()[1].mode, OverlayMode::Highlighter);
}

}  // namespace
