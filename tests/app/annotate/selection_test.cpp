#include "app/annotate/selection.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "drawing_fixture.hpp"

namespace {

using namespace drawing_test;

void set_groups(EditorModel& m, std::vector<std::optional<uint32_t>> groups) {
  LayerList& layers = m.doc.layers_mut();
  for (size_t i = 0; i < groups.size(); ++i) layers[i].group = groups[i];
}

class Selection : public ::testing::Test {
 protected:
  void SetUp() override {
    layer_clipboard::clear();
    m = laid_out_editor();
    for (int i = 0; i < 4; ++i) add_box(*m, 100.0f * i + 10, 10, 100.0f * i + 60, 60);
  }
  std::unique_ptr<EditorModel> m;
};

TEST_F(Selection, ClickingAGroupedLayerSelectsTheGroup) {
  set_groups(*m, {std::nullopt, 3, std::nullopt, 3});
  select_layer(*m, 3);
  EXPECT_EQ(m->selected_layer, 3u);
  EXPECT_EQ(m->selection, (std::vector<size_t>{1}));
  EXPECT_EQ(sorted_selection(*m), (std::vector<size_t>{1, 3}));
}

TEST_F(Selection, ToggleRemovesAWholeGroupAndPromotesTheLast) {
  set_groups(*m, {std::nullopt, 3, std::nullopt, 3});
  select_layer(*m, 0);
  toggle_layer_selection(*m, 1);  // adds 1 and 3
  EXPECT_EQ(sorted_selection(*m), (std::vector<size_t>{0, 1, 3}));
  EXPECT_EQ(m->selected_layer, 1u);
  toggle_layer_selection(*m, 3);  // the group is fully selected: removed
  EXPECT_EQ(sorted_selection(*m), (std::vector<size_t>{0}));
  EXPECT_EQ(m->selected_layer, 0u);
}

TEST_F(Selection, DistributeHorizontallyPacksWithEqualGaps) {
  auto e = laid_out_editor();
  // Three boxes 100 px wide (0.1 of the width) at x 0.6, 0.1 and 0.25.
  add_box(*e, 600, 10, 700, 60);
  add_box(*e, 100, 10, 200, 60);
  add_box(*e, 250, 10, 350, 60);
  select_layer(*e, 0);
  toggle_layer_selection(*e, 1);
  toggle_layer_selection(*e, 2);
  const size_t undo_before = e->undo_stack.size();
  ASSERT_TRUE(align_selected_layers(*e, 6));
  EXPECT_EQ(e->undo_stack.size(), undo_before + 1);
  const float x[] = {0.6f, 0.1f, 0.35f};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(layer_norm_rect(e->doc.layers()[i], 1000, 500).x, x[i], 1e-5) << i;
  }
}

TEST_F(Selection, AlignNeedsTwoLayers) {
  select_layer(*m, 2);
  const size_t undo_before = m->undo_stack.size();
  EXPECT_FALSE(align_selected_layers(*m, 0));
  EXPECT_EQ(m->undo_stack.size(), undo_before);
  toggle_layer_selection(*m, 0);
  ASSERT_TRUE(align_selected_layers(*m, 2));  // right edges meet
  EXPECT_NEAR(layer_norm_rect(m->doc.layers()[0], 1000, 500).right(), 0.26f, 1e-5);
}

TEST_F(Selection, GroupTakesTheNextIdAndUngroupRemovesWholeGroups) {
  set_groups(*m, {1, 4, std::nullopt, std::nullopt});
  select_layer(*m, 2);
  toggle_layer_selection(*m, 3);
  ASSERT_TRUE(group_selected_layers(*m));
  EXPECT_EQ(m->doc.layers()[2].group, 5u);
  EXPECT_EQ(m->doc.layers()[3].group, 5u);

  set_groups(*m, {std::numeric_limits<uint32_t>::max(), std::nullopt, std::nullopt, std::nullopt});
  select_layer(*m, 1);
  toggle_layer_selection(*m, 2);
  ASSERT_TRUE(group_selected_layers(*m));
  EXPECT_EQ(m->doc.layers()[1].group, std::numeric_limits<uint32_t>::max());  // saturates

  set_groups(*m, {7, 7, 7, std::nullopt});
  m->selected_layer = 3;
  m->selection = {0};
  const size_t undo_before = m->undo_stack.size();
  ASSERT_TRUE(ungroup_selected_layers(*m));
  EXPECT_EQ(m->undo_stack.size(), undo_before + 1);
  for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(m->doc.layers()[i].group) << i;
  EXPECT_FALSE(ungroup_selected_layers(*m));
  EXPECT_EQ(m->undo_stack.size(), undo_before + 1);
}

TEST_F(Selection, PasteOffsetsFromTheCopiedPlaceEachTime) {
  select_layer(*m, 1);
  const OverlayPoint c = m->doc.layers()[1].layer.center;
  layer_clipboard::copy_selected(*m);
  ASSERT_TRUE(layer_clipboard::paste(*m));
  ASSERT_TRUE(layer_clipboard::paste(*m));
  ASSERT_EQ(m->doc.layers().size(), 6u);
  for (size_t i : {4u, 5u}) {
    EXPECT_NEAR(m->doc.layers()[i].layer.center[0], c[0] + 0.03f, 1e-6);
    EXPECT_NEAR(m->doc.layers()[i].layer.center[1], c[1] + 0.03f, 1e-6);
  }
  EXPECT_EQ(m->selected_layer, 5u);
}

TEST_F(Selection, PastedCopiesKeepTheirGroups) {
  // The originals: group 2 (layers 0, 1) and group 4 (layer 2).
  set_groups(*m, {2, 2, 4, std::nullopt});
  select_layer(*m, 0);
  toggle_layer_selection(*m, 2);
  layer_clipboard::copy_selected(*m);

  // Pasted into another editor that has a group 9 of its own.
  auto other = laid_out_editor();
  add_box(*other, 10, 300, 50, 350);
  set_groups(*other, {9});
  ASSERT_TRUE(layer_clipboard::paste(*other));
  const LayerList& l = other->doc.layers();
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].group, 9u);
  EXPECT_EQ(l[1].group, 2u);
  EXPECT_EQ(l[2].group, 2u);
  EXPECT_EQ(l[3].group, 4u);
  select_layer(*other, 1);
  EXPECT_EQ(sorted_selection(*other), (std::vector<size_t>{1, 2}));

  // In the same editor the copies form one group with their originals.
  ASSERT_TRUE(layer_clipboard::paste(*m));
  select_layer(*m, 0);
  EXPECT_EQ(sorted_selection(*m), (std::vector<size_t>{0, 1, 4, 5}));
}

TEST_F(Selection, PastedStepsContinueTheNumberingAndCentresClamp) {
  auto e = laid_out_editor();
  e->doc.layers_mut().push_back({OverlayMode::Step, OverlayLayer::for_mode(OverlayMode::Step), std::nullopt});
  e->doc.renumber_steps();
  e->doc.layers_mut()[0].layer.center = {2.49f, 0.5f};
  select_layer(*e, 0);
  layer_clipboard::copy_selected(*e);
  ASSERT_TRUE(layer_clipboard::paste(*e));
  EXPECT_EQ(e->doc.layers()[1].layer.center[0], 2.5f);
  EXPECT_EQ(e->doc.layers()[1].layer.content().text, "2");
}

TEST_F(Selection, CopyWithNothingSelectedKeepsTheClipboard) {
  select_layer(*m, 0);
  layer_clipboard::copy_selected(*m);
  deselect_all(*m);
  layer_clipboard::copy_selected(*m);
  EXPECT_EQ(layer_clipboard::contents().size(), 1u);
  m->selected_layer = 42;  // an index past the list
  layer_clipboard::copy_selected(*m);
  EXPECT_TRUE(layer_clipboard::contents().empty());
  const size_t undo_before = m->undo_stack.size();
  EXPECT_FALSE(layer_clipboard::paste(*m));
  EXPECT_EQ(m->undo_stack.size(), undo_before);
}

TEST_F(Selection, DeleteRemovesTheSelectedLayersInOneStep) {
  select_layer(*m, 1);
  toggle_layer_selection(*m, 3);
  const size_t undo_before = m->undo_stack.size();
  ASSERT_TRUE(delete_selection(*m));
  EXPECT_EQ(m->doc.layers().size(), 2u);
  EXPECT_EQ(m->undo_stack.size(), undo_before + 1);
  EXPECT_FALSE(m->selected_layer);
  EXPECT_FALSE(delete_selection(*m));
  m->undo();
  EXPECT_EQ(m->doc.layers().size(), 4u);
}

}  // namespace
