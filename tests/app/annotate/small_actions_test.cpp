#include "app/annotate/small_actions.hpp"

#include <gtest/gtest.h>

#include "app/annotate/tools.hpp"
#include "app/document/overlay_geometry.hpp"
#include "drawing_fixture.hpp"

namespace {

using namespace drawing_test;

// Two arrows drawn with the arrow tool across the 1000 x 500 canvas: one
// along y = 100 and one along y = 300, the second on top.
std::unique_ptr<EditorModel> two_arrows() {
  auto m = laid_out_editor();
  choose_tool(*m, AnnotateTool::Arrow, nullptr);
  drag(*m, {{100, 100}, {500, 100}, {900, 100}});
  drag(*m, {{100, 300}, {500, 300}, {900, 300}});
  return m;
}

size_t knots(const EditorModel& m, size_t i) { return overlay::curve_knots(m.doc.layers()[i].layer).size(); }

TEST(ArrowKnot, ADoublePressOnAnArrowInsertsAKnotAsOneStep) {
  struct Case {
    const char* name;
    AnnotateTool tool;
    ViewPoint at;
    std::optional<size_t> arrow;  // the arrow that gets the knot
  };
  const Case cases[] = {
      {"select tool, lower arrow", AnnotateTool::Select, {500, 300}, 1},
      {"select tool, upper arrow", AnnotateTool::Select, {400, 101}, 0},
      {"arrow tool, upper arrow", AnnotateTool::Arrow, {600, 100}, 0},
      {"empty canvas", AnnotateTool::Select, {500, 450}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = two_arrows();
    const size_t layers = m->doc.layers().size();
    const size_t undo = m->undo_stack.size();
    choose_tool(*m, c.tool, nullptr);
    m->tool = c.tool;  // choosing the current tool again would leave it
    canvas_press(*m, at(c.at.x, c.at.y, {}, 2));
    if (c.arrow) {
      EXPECT_EQ(knots(*m, *c.arrow), 3u);
      EXPECT_EQ(m->selected_layer, c.arrow);
      EXPECT_EQ(m->undo_stack.size(), undo + 1);
      ASSERT_TRUE(m->drag);
      EXPECT_EQ(m->drag->kind, DragKind::ArrowHandle);  // the new knot follows the pointer
      EXPECT_EQ(m->tool, AnnotateTool::Select);
      m->undo();
      EXPECT_EQ(knots(*m, *c.arrow), 2u);
      EXPECT_EQ(m->doc.layers().size(), layers);
      continue;
    } else {
      EXPECT_EQ(m->undo_stack.size(), undo);
    }
    EXPECT_EQ(m->doc.layers().size(), layers);
  }
}

TEST(ArrowKnot, NoKnotOnAHandleNorNextToAKnot) {
  auto m = two_arrows();
  choose_tool(*m, AnnotateTool::Select, nullptr);
  m->tool = AnnotateTool::Select;
  m->selected_layer = 1;
  const size_t undo = m->undo_stack.size();
  m->redo_stack.push_back(m->capture_undo_entry());
  EXPECT_FALSE(insert_arrow_knot(*m, {0.9f, 0.6f}));  // the end handle
  ASSERT_TRUE(insert_arrow_knot(*m, {0.5f, 0.6f}));
  EXPECT_FALSE(insert_arrow_knot(*m, {0.502f, 0.6f}));  // too close to the new knot
  EXPECT_EQ(m->undo_stack.size(), undo + 1);
}

TEST(HoverColour, TabCopiesTheReadOutAndSaysSoForAWhile) {
  auto m = laid_out_editor();
  std::string put;
  EXPECT_FALSE(copy_hover_color(*m, [&](const std::string& t) { put = t; }));
  EXPECT_TRUE(put.empty());
  m->update_hover_color({10, 10});
  ASSERT_TRUE(m->hover_color);
  EXPECT_TRUE(copy_hover_color(*m, [&](const std::string& t) { put = t; }));
  EXPECT_EQ(put, "#F0F0F0");
  const auto at = *m->hover_color_copied_at;
  EXPECT_TRUE(hover_color_copied(*m, at + std::chrono::milliseconds(1190)));
  EXPECT_FALSE(hover_color_copied(*m, at + std::chrono::milliseconds(1200)));
  EXPECT_TRUE(hover_color_copied(*m, at - std::chrono::seconds(1)));
}

TEST(Recognition, OutcomeOfALayout) {
  using vision_ocr::OcrLayout;
  using vision_ocr::OcrLine;
  EXPECT_EQ(ocr_outcome(OcrLayout{}), OcrOutcome::Empty);
  EXPECT_EQ(ocr_outcome(OcrLayout{{OcrLine{" \t"}}}), OcrOutcome::Empty);
  EXPECT_EQ(ocr_outcome(OcrLayout{{OcrLine{"Hello"}}}), OcrOutcome::Layout);
  EXPECT_EQ(ocr_outcome(ocr_layout_job(nullptr, 0, 0)), OcrOutcome::Failed);
}

}  // namespace
