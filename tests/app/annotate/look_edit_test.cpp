// The 3D and transform edits of the editor model: one undo entry per edit,
// the starting tilt that a press makes, the snap-back of a small canvas drag,
// the lens chip's reach, and the rotation and flip chips.
#include "app/annotate/look_edit.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/document/look_state.hpp"
#include "app/screenshot/bg_presets.hpp"
#include "support/sandbox.hpp"

namespace {

using namespace orvel_app::annotate;
using orvel_app::BokehShape;
using orvel_app::Shot3d;
using orvel_app::Shot3dPreset;
namespace look = orvel_app::look;

std::unique_ptr<EditorModel> editor() {
  std::vector<uint8_t> px(size_t{400} * 300 * 4, 200);
  BaseImage img{std::make_shared<const std::vector<uint8_t>>(std::move(px)), 400, 300, {0, 0, 400, 300}};
  auto m = std::make_unique<EditorModel>(OpeningShot{img, std::nullopt, false}, EditorSetup{});
  m->refresh_display_image(kDisplayBudgetFit, false);
  m->canvas_bounds.record(0, 0, 800, 600);
  m->props_tab = PropsTab::ThreeD;
  // The remembered look goes to a folder of the test's own.
  static test_support::TempDir store("look-edit-store");
  m->bg_panel.store_folder = store.path();
  return m;
}

// The look last used, as the preset store keeps it.
std::optional<orvel_app::shot_bg_preset::ShotBgLast> last_look(const test_support::TempDir& store) {
  return orvel_app::shot_bg_preset::load_index_in(store.path()).last;
}

TEST(LookEdit, ALookChipIsOneEntryAndFlatUndoesToEveryValue) {
  auto m = editor();
  test_support::TempDir store("look-edit");
  m->bg_panel.store_folder = store.path();
  m->look.preset_id = "s1";
  choose_3d_look(*m, Shot3dPreset::Side);
  ASSERT_TRUE(m->look.shot3d);
  EXPECT_EQ(m->look.shot3d->focal_mm, 85.0f);
  EXPECT_EQ(m->look.shot3d->yaw_deg, 34.0f);
  EXPECT_FALSE(m->look.preset_id) << "a 3D edit detaches the look from its preset";
  const auto last = last_look(store);
  ASSERT_TRUE(last && last->three_d) << "and remembers it";
  EXPECT_EQ(last->three_d->focal_mm, 85.0f);
  EXPECT_FALSE(last->preset_id);
  EXPECT_EQ(m->undo_stack.size(), 1u);
  choose_bokeh(*m, BokehShape::Anamorphic);
  choose_3d_look(*m, Shot3dPreset::Flat);
  EXPECT_FALSE(m->look.shot3d);
  EXPECT_EQ(m->undo_stack.size(), 3u);
  m->undo();
  ASSERT_TRUE(m->look.shot3d);
  EXPECT_EQ(m->look.shot3d->bokeh, BokehShape::Anamorphic);
  EXPECT_EQ(m->look.shot3d->focal_mm, 85.0f);
  // The selected look again is another entry.
  choose_3d_look(*m, Shot3dPreset::Hero);
  choose_3d_look(*m, Shot3dPreset::Hero);
  EXPECT_EQ(m->undo_stack.size(), 4u);
}

TEST(LookEdit, TeleWithoutATiltMakesTheProductLookAndOneUndoRemovesIt) {
  auto m = editor();
  choose_lens(*m, 2);
  ASSERT_TRUE(m->look.shot3d);
  EXPECT_EQ(m->look.shot3d->focal_mm, 85.0f);
  EXPECT_EQ(m->look.shot3d->yaw_deg, 22.0f);
  ASSERT_EQ(m->undo_stack.size(), 1u);
  m->undo();
  EXPECT_FALSE(m->look.shot3d);
}

TEST(LookEdit, TheLensChipWithinSixTenthsOfAMillimetre) {
  struct Case {
    bool has_3d;
    float mm;
    std::optional<int> chip;
  };
  const Case cases[] = {
      {true, 49.5f, 1}, {true, 49.3f, std::nullopt}, {true, 24.59f, 0},
      {true, 85.0f, 2}, {true, 35.0f, std::nullopt}, {false, 50.0f, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(selected_lens(c.has_3d, c.mm), c.chip) << c.mm;
}

// The fault mended here: the press made the starting tilt without an entry,
// and the release's entry then held that tilt, so undo went back to it.
TEST(LookEdit, AFirstSliderDragWithoutATiltUndoesToNoTilt) {
  auto m = editor();
  drag_3d_slider(*m, 0, 0.5f);
  ASSERT_TRUE(m->look.shot3d);
  EXPECT_EQ(m->look.shot3d->yaw_deg, 22.0f) << "the stored tilt is the starting one until the release";
  EXPECT_EQ(shot3d_live(*m)->yaw_deg, 0.0f) << "the panel and canvas show the pressed value";
  EXPECT_TRUE(m->undo_stack.empty());
  drag_3d_slider(*m, 0, 0.0f);
  EXPECT_EQ(shot3d_live(*m)->yaw_deg, -50.0f);
  release_3d_slider(*m);
  EXPECT_FALSE(m->shot3d_slider_drag);
  EXPECT_EQ(m->look.shot3d->yaw_deg, -50.0f);
  EXPECT_EQ(m->look.shot3d->pitch_deg, 12.0f);
  ASSERT_EQ(m->undo_stack.size(), 1u);
  m->undo();
  EXPECT_FALSE(m->look.shot3d) << "one undo removes the tilt the drag made";
  m->redo();
  ASSERT_TRUE(m->look.shot3d);
  EXPECT_EQ(m->look.shot3d->yaw_deg, -50.0f);
  // A later drag on the existing tilt undoes to it.
  drag_3d_slider(*m, 5, 0.0f);
  release_3d_slider(*m);
  EXPECT_FLOAT_EQ(m->look.shot3d->aperture, 1.2f);
  m->undo();
  ASSERT_TRUE(m->look.shot3d);
  EXPECT_FLOAT_EQ(m->look.shot3d->aperture, 5.6f);
  // A release with nothing held does nothing.
  const size_t entries = m->undo_stack.size();
  release_3d_slider(*m);
  EXPECT_EQ(m->undo_stack.size(), entries);
}

TEST(LookEdit, ASliderMovingOntoAnotherContinuesThereAndCommitsOnce) {
  auto m = editor();
  choose_3d_look(*m, Shot3dPreset::Hero);
  drag_3d_slider(*m, 3, 0.427f);
  EXPECT_FLOAT_EQ(shot3d_live(*m)->height, 0.43f);
  drag_3d_slider(*m, 6, 1.0f);
  release_3d_slider(*m);
  EXPECT_FLOAT_EQ(m->look.shot3d->shadow, 1.0f);
  EXPECT_FLOAT_EQ(m->look.shot3d->height, 0.42f);
  EXPECT_EQ(m->undo_stack.size(), 2u);
}

TEST(LookEdit, TheFocusPickArmsWithoutAnEntryAndItsPressUndoesToNoTilt) {
  auto m = editor();
  toggle_focus_pick(*m);
  EXPECT_TRUE(m->focus_pick);
  ASSERT_TRUE(m->look.shot3d);
  EXPECT_TRUE(m->undo_stack.empty());
  toggle_focus_pick(*m);
  EXPECT_TRUE(m->look.shot3d) << "disarming leaves the tilt";
  EXPECT_EQ(m->undo_stack.size(), 1u) << "the tilt left is a step of its own";
  m->undo();
  EXPECT_FALSE(m->look.shot3d);
  toggle_focus_pick(*m);
  // The press sets the focus under the pointer (outside the image: clamped).
  press_3d_canvas(*m, {-500.0f, -500.0f}, false);
  EXPECT_FALSE(m->focus_pick);
  EXPECT_FALSE(m->drag3d);
  EXPECT_EQ(m->look.shot3d->focus_x, 0.0f);
  EXPECT_EQ(m->look.shot3d->focus_y, 0.0f);
  ASSERT_EQ(m->undo_stack.size(), 1u);
  m->undo();
  EXPECT_FALSE(m->look.shot3d);
}

TEST(LookEdit, ACanvasDragTurnsTheCardAndASmallOneSnapsBack) {
  auto m = editor();
  choose_3d_look(*m, Shot3dPreset::Hero);
  const size_t entries = m->undo_stack.size();
  // Turned by 0.18 degrees and moved by nothing: a click.
  press_3d_canvas(*m, {400, 300}, false);
  move_3d_drag(*m, {401, 300});
  EXPECT_FLOAT_EQ(m->look.shot3d->yaw_deg, 22.18f);
  finish_3d_drag(*m);
  EXPECT_FLOAT_EQ(m->look.shot3d->yaw_deg, 22.0f);
  EXPECT_EQ(m->undo_stack.size(), entries);
  // Moved by 0.0012 (Shift): still a click.
  press_3d_canvas(*m, {400, 300}, true);
  move_3d_drag(*m, {400, 299});
  finish_3d_drag(*m);
  EXPECT_FLOAT_EQ(m->look.shot3d->offset_y, 0.0f);
  EXPECT_EQ(m->undo_stack.size(), entries);
  // Moved by 0.0024: kept, with one entry holding the start.
  press_3d_canvas(*m, {400, 300}, true);
  move_3d_drag(*m, {400, 298});
  finish_3d_drag(*m);
  EXPECT_FLOAT_EQ(m->look.shot3d->offset_y, 0.0024f);
  EXPECT_EQ(m->undo_stack.size(), entries + 1);
  // A turn of 0.36 degrees is kept with one entry.
  press_3d_canvas(*m, {400, 300}, false);
  move_3d_drag(*m, {402, 300});
  finish_3d_drag(*m);
  EXPECT_FLOAT_EQ(m->look.shot3d->yaw_deg, 22.36f);
  EXPECT_EQ(m->undo_stack.size(), entries + 2);
  m->undo();
  EXPECT_FLOAT_EQ(m->look.shot3d->yaw_deg, 22.0f);
  EXPECT_FLOAT_EQ(m->look.shot3d->offset_y, 0.0024f);
}

TEST(LookEdit, ARightDragMovesTheCardOnlyInThe3dTabAndUndoesToNoTilt) {
  auto m = editor();
  m->props_tab = PropsTab::Background;
  EXPECT_FALSE(press_3d_right(*m, {400, 300}));
  EXPECT_FALSE(m->look.shot3d);
  m->props_tab = PropsTab::ThreeD;
  ASSERT_TRUE(press_3d_right(*m, {400, 300}));
  ASSERT_TRUE(m->look.shot3d) << "the press makes the starting tilt";
  move_3d_drag(*m, {500, 100});
  EXPECT_FLOAT_EQ(m->look.shot3d->offset_x, 0.12f);
  EXPECT_FLOAT_EQ(m->look.shot3d->offset_y, 0.24f);
  EXPECT_FLOAT_EQ(m->look.shot3d->yaw_deg, 22.0f) << "moving does not turn";
  move_3d_drag(*m, {900, 300});
  EXPECT_FLOAT_EQ(m->look.shot3d->offset_x, 0.35f);
  finish_3d_drag(*m);
  ASSERT_EQ(m->undo_stack.size(), 1u);
  m->undo();
  EXPECT_FALSE(m->look.shot3d);
  // A right press while the focus pick is armed does nothing.
  toggle_focus_pick(*m);
  EXPECT_FALSE(press_3d_right(*m, {400, 300}));
}

TEST(LookEdit, AClickThatMadeTheTiltKeepsItWithTheEntryThatRemovesIt) {
  auto m = editor();
  press_3d_canvas(*m, {400, 300}, false);
  finish_3d_drag(*m);
  ASSERT_TRUE(m->look.shot3d);
  ASSERT_EQ(m->undo_stack.size(), 1u);
  m->undo();
  EXPECT_FALSE(m->look.shot3d);
}

TEST(LookEdit, TheWheelLiftsTheCardInThe3dTabOnly) {
  auto m = editor();
  EXPECT_FALSE(wheel_3d_lift(*m, false, 1.0f)) << "without a tilt the wheel pans and zooms";
  choose_3d_look(*m, Shot3dPreset::Hero);
  ASSERT_TRUE(wheel_3d_lift(*m, false, -1.0f));
  EXPECT_FLOAT_EQ(m->look.shot3d->height, 0.42f + 1.6f * 0.08f);
  // A large pixel step is held to a factor of 0.88.
  ASSERT_TRUE(wheel_3d_lift(*m, true, 40.0f));
  EXPECT_NEAR(m->look.shot3d->height, 0.42f + 1.6f * 0.08f - 1.6f * 0.12f, 1e-5);
  ASSERT_TRUE(wheel_3d_lift(*m, true, 0.01f));
  EXPECT_EQ(m->undo_stack.size(), 3u) << "a step under 0.0005 changes nothing";
  m->props_tab = PropsTab::Transform;
  EXPECT_FALSE(wheel_3d_lift(*m, false, 1.0f));
}

TEST(LookEdit, LeavingThe3dTabDisarmsTheFocusPickAndTheDrag) {
  auto m = editor();
  toggle_focus_pick(*m);
  leave_3d_tab(*m);
  EXPECT_FALSE(m->focus_pick);
  press_3d_canvas(*m, {400, 300}, false);
  leave_3d_tab(*m);
  EXPECT_FALSE(m->drag3d);
  finish_3d_drag(*m);
  EXPECT_TRUE(m->undo_stack.empty());
}

TEST(LookEdit, RotationChipsNormaliseAndFlipsToggle) {
  auto m = editor();
  m->look.transform.rotate = 45;
  m->recorded_look = undo_look_of(m->look);  // as a package opens with it
  choose_rotation(*m, 0);
  EXPECT_TRUE(m->undo_stack.empty()) << "45 counts as 0";
  choose_rotation(*m, 90);
  choose_rotation(*m, 90);
  EXPECT_EQ(m->look.transform.rotate, 90);
  EXPECT_EQ(m->undo_stack.size(), 1u);
  toggle_flip(*m, 0);
  toggle_flip(*m, 0);
  EXPECT_FALSE(m->look.transform.flip_h);
  toggle_flip(*m, 1);
  EXPECT_TRUE(m->look.transform.flip_v);
  EXPECT_EQ(m->undo_stack.size(), 4u);
  // A transform edit remembers the look only when it leaves a preset.
  test_support::TempDir store("look-edit");
  m->bg_panel.store_folder = store.path();
  toggle_flip(*m, 1);
  EXPECT_FALSE(last_look(store));
  m->look.preset_id = "s2";
  toggle_flip(*m, 1);
  const auto last = last_look(store);
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->transform.flip_v);
  EXPECT_FALSE(m->look.preset_id);
}

}  // namespace
