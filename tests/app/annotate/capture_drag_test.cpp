// Captures on a multi-capture canvas moved, scaled and turned with the
// select tool: the press lifts the capture, the moves show it live with its
// snap guides, and the release commits it in one undo step with the layers
// that lay on it, the canvas refitted to the captures' union.
#include <gtest/gtest.h>

#include <cmath>

#include "app/annotate/gestures.hpp"
#include "app/annotate/hit_test.hpp"
#include "app/annotate/live_layers.hpp"
#include "drawing_fixture.hpp"

namespace {

using namespace drawing_test;

// A 400 x 200 shot with a second 400 x 200 capture appended below it (16 px
// apart), laid out so that view pixels are canvas pixels.
std::unique_ptr<EditorModel> two_captures() {
  auto m = laid_out_editor(400, 200);
  m->append_capture(plain_shot(400, 200));
  m->canvas_bounds.record(0.0f, 0.0f, static_cast<float>(m->shot.width), static_cast<float>(m->shot.height));
  m->undo_stack.clear();
  return m;
}

OverlayRect box_of(const EditorModel& m, size_t i) {
  return layer_box_image_px(m.doc.layers()[i], static_cast<float>(m.shot.width),
                            static_cast<float>(m.shot.height));
}

TEST(CaptureDrag, TheCanvasStartsWithTwoCapturesOneBelowTheOther) {
  auto m = two_captures();
  ASSERT_EQ(m->captures.size(), 2u);
  EXPECT_EQ(m->shot.width, 400u);
  EXPECT_EQ(m->shot.height, 416u);
  EXPECT_FLOAT_EQ(m->captures[1].y, 216.0f);
}

TEST(CaptureDrag, AMoveCarriesTheLayersOnTheCaptureAndUndoesInOneStep) {
  auto m = two_captures();
  const size_t on = add_box(*m, 100, 300, 150, 350);  // on the second capture
  const size_t off = add_box(*m, 100, 50, 150, 100);  // on the first
  const OverlayRect on_before = box_of(*m, on);
  const OverlayRect off_before = box_of(*m, off);
  m->undo_stack.clear();

  canvas_press(*m, at(200, 300));
  ASSERT_TRUE(m->drag);
  EXPECT_EQ(m->drag->kind, DragKind::CaptureMove);
  EXPECT_EQ(m->selected_capture, 1u);
  EXPECT_FALSE(lifted_capture(*m)) << "a press alone leaves the capture where it lies";
  canvas_move(*m, at(230, 310));
  canvas_move(*m, at(260, 330));
  ASSERT_TRUE(lifted_capture(*m)) << "past the threshold the capture is lifted";
  EXPECT_NEAR(captures_live(*m).captures[1].x, 60.0f, 0.01f);
  EXPECT_EQ(m->captures[1].x, 0.0f) << "the drag changes nothing before the release";
  canvas_release(*m, at(260, 330));

  ASSERT_FALSE(m->drag);
  EXPECT_FALSE(lifted_capture(*m));
  EXPECT_FLOAT_EQ(m->captures[1].x, 60.0f);
  EXPECT_FLOAT_EQ(m->captures[1].y, 246.0f);
  EXPECT_EQ(m->shot.width, 460u) << "the canvas grows to the captures' union";
  EXPECT_EQ(m->shot.height, 446u);
  EXPECT_EQ(m->undo_stack.size(), 1u);
  const OverlayRect on_after = box_of(*m, on);
  const OverlayRect off_after = box_of(*m, off);
  EXPECT_NEAR(on_after.x - on_before.x, 60.0f, 0.5f);
  EXPECT_NEAR(on_after.y - on_before.y, 30.0f, 0.5f);
  EXPECT_NEAR(off_after.x, off_before.x, 0.5f);
  EXPECT_NEAR(off_after.y, off_before.y, 0.5f);

  m->undo();
  EXPECT_FLOAT_EQ(m->captures[1].x, 0.0f);
  EXPECT_EQ(m->shot.width, 400u);
  EXPECT_NEAR(box_of(*m, on).x, on_before.x, 0.5f);
}

TEST(CaptureDrag, AMoveSnapsToTheOtherCapturesEdgesAndShowsItsGuide) {
  auto m = two_captures();
  canvas_press(*m, at(200, 300));
  canvas_move(*m, at(203, 290));  // top edge 10 px up: 6 px from the first capture's bottom
  ASSERT_TRUE(m->gesture.snap_guide);
  EXPECT_TRUE(m->gesture.snap_guide->y_active);
  EXPECT_FLOAT_EQ(m->gesture.snap_guide->y, 200.0f);
  const std::vector<GuideLine> lines = snap_guide_lines(*m);
  ASSERT_FALSE(lines.empty());
  canvas_release(*m, at(203, 290));
  EXPECT_FALSE(m->gesture.snap_guide);
  EXPECT_FLOAT_EQ(m->captures[1].y, 200.0f);
  EXPECT_FLOAT_EQ(m->captures[1].x, 0.0f) << "3 px across snaps back to the left edge";
}

TEST(CaptureDrag, AClickOrAMoveThatSnapsBackLeavesNoUndoEntry) {
  auto m = two_captures();
  canvas_press(*m, at(200, 300));
  canvas_release(*m, at(200, 300));
  EXPECT_EQ(m->selected_capture, 1u) << "the click selects the capture";
  // 4 px right, past the drag threshold: the left edge pulls it back.
  canvas_press(*m, at(200, 300));
  canvas_move(*m, at(204, 300));
  canvas_release(*m, at(204, 300));
  EXPECT_TRUE(m->undo_stack.empty());
  EXPECT_FLOAT_EQ(m->captures[1].x, 0.0f);
  EXPECT_FLOAT_EQ(m->captures[1].y, 216.0f);
}

TEST(CaptureDrag, HandlesOfTheSelectedCaptureScaleAndTurnIt) {
  struct Case {
    const char* name;
    Modifiers mods;
    DragKind kind;
    ViewPoint to;
  };
  const Case cases[] = {
      // In along the diagonal by 5 %.
      {"corner", {}, DragKind::CaptureResize, {380, 406}},
      // Round the centre (200, 316) by about 10 degrees.
      {"control-corner", Modifiers{.control = true}, DragKind::CaptureRotate, {420, 380}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = two_captures();
    canvas_press(*m, at(200, 300));
    canvas_release(*m, at(200, 300));
    ASSERT_EQ(m->selected_capture, 1u);
    // The bottom-right corner of the second capture.
    ASSERT_EQ(hit_test_canvas(*m, {400.0f / 400.0f, 416.0f / 416.0f}).kind, HitKind::CaptureHandle);
    canvas_press(*m, at(400, 416, c.mods));
    ASSERT_TRUE(m->drag);
    EXPECT_EQ(m->drag->kind, c.kind);
    EXPECT_TRUE(lifted_capture(*m)) << "a scale or a turn lifts the capture at once";
    ASSERT_TRUE(capture_selection_box(*m));
    canvas_move(*m, at(c.to.x, c.to.y, c.mods));
    canvas_release(*m, at(c.to.x, c.to.y, c.mods));
    EXPECT_EQ(m->undo_stack.size(), 1u);
    const CanvasCapture& k = m->captures[1];
    if (c.kind == DragKind::CaptureResize) {
      EXPECT_NEAR(k.scale, 0.95f, 0.01f);
      EXPECT_FLOAT_EQ(k.rotation, 0.0f);
      EXPECT_NEAR(k.x, 0.0f, 0.01f) << "the opposite corner stays";
      EXPECT_NEAR(k.y, 216.0f, 0.01f);
    } else {
      EXPECT_FLOAT_EQ(k.scale, 1.0f);
      EXPECT_GT(std::abs(k.rotation), 0.05f);
      EXPECT_LE(std::abs(k.rotation), 180.0f);
    }
  }
}

TEST(CaptureDrag, ALockedCaptureCutsASliceBandInstead) {
  auto m = two_captures();
  m->captures[1].locked = true;
  canvas_press(*m, at(200, 300));
  ASSERT_TRUE(m->drag);
  EXPECT_EQ(m->drag->kind, DragKind::SliceNew);
}

TEST(CaptureDrag, UndoDuringACaptureDragDropsTheDrag) {
  auto m = two_captures();
  m->push_undo_entry();
  add_box(*m, 10, 10, 50, 50);
  canvas_press(*m, at(200, 300));
  canvas_move(*m, at(260, 330));
  m->undo();
  EXPECT_FALSE(m->drag);
  EXPECT_FALSE(lifted_capture(*m));
  canvas_release(*m, at(260, 330));
  EXPECT_EQ(m->redo_stack.size(), 1u) << "the release pushes nothing that would clear the redo";
  EXPECT_FLOAT_EQ(m->captures[1].x, 0.0f);
}

}  // namespace
