#include "app/annotate/editor_model.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "app/annotate/layer_create.hpp"
#include "app/annotate/look_edit.hpp"
#include "app/annotate/look_handlers.hpp"
#include "app/annotate/opening.hpp"
#include "support/sandbox.hpp"

namespace {

using namespace orvel_app::annotate;
using orvel_app::AnnotateDoc;
using orvel_app::LayerList;
using orvel_app::OverlayLayer;
using orvel_app::OverlayMode;
using orvel_app::ShotLayer;

BaseImage solid(uint32_t w, uint32_t h, uint8_t b = 0x10, uint8_t g = 0x20, uint8_t r = 0x30) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = b;
    px[i + 1] = g;
    px[i + 2] = r;
    px[i + 3] = 255;
  }
  BaseImage img;
  img.pixels = std::make_shared<const std::vector<uint8_t>>(std::move(px));
  img.width = w;
  img.height = h;
  img.rect = {0, 0, static_cast<double>(w), static_cast<double>(h)};
  return img;
}

std::unique_ptr<EditorModel> editor(uint32_t w = 400, uint32_t h = 300) {
  auto m = std::make_unique<EditorModel>(OpeningShot{solid(w, h), std::nullopt, false}, EditorSetup{});
  m->refresh_display_image(kDisplayBudgetFit, false);
  return m;
}

// A box layer appended through the edit path.
void add_box(EditorModel& m, float x) {
  m.edit(kDirtyCanvas, [&] {
    DrawnLayerStyle style;
    add_drawn_layer(m.doc, OverlayMode::Box, "#FF0000", style, {x, 0.2f}, {x + 0.1f, 0.4f},
                    static_cast<float>(m.shot.width), static_cast<float>(m.shot.height), 4.0f);
  });
}

TEST(EditorModel, OpensWithOneCaptureAndTheDefaults) {
  EditorSetup setup;
  setup.palette = {"#22C55E", "#3B82F6"};
  EditorModel m(OpeningShot{solid(3200, 1000), std::nullopt, false}, setup);
  EXPECT_EQ(m.display_size, (PixelSize{1600, 500}));
  EXPECT_EQ(m.style.color, "#22C55E");
  ASSERT_EQ(m.captures.size(), 1u);
  EXPECT_EQ(m.captures[0].id, 1u);
  EXPECT_EQ(m.tool, AnnotateTool::Select);
  EXPECT_EQ(m.props_tab, PropsTab::Annotate);
  EXPECT_FALSE(m.display_image);  // until the opening refresh
  EditorModel plain(OpeningShot{solid(10, 10), std::nullopt, false}, EditorSetup{});
  EXPECT_EQ(plain.style.color, "#EF4444");
  EXPECT_EQ(plain.style.text_bg_color, "#FFFFFF");
}

TEST(EditorModel, OpeningLookIsSkippedWhenReopeningOrAlreadyDrawnIn) {
  EditorSetup setup;
  setup.opening_look = Look{};
  setup.opening_look->transform.rotate = 90;
  EXPECT_EQ(EditorModel(OpeningShot{solid(4, 4), std::nullopt, false}, setup).look.transform.rotate, 90);
  EXPECT_EQ(EditorModel(OpeningShot{solid(4, 4), std::nullopt, true}, setup).look.transform.rotate, 0);
  setup.reopening = true;
  EXPECT_EQ(EditorModel(OpeningShot{solid(4, 4), std::nullopt, false}, setup).look.transform.rotate, 0);
}

TEST(EditorModel, UndoKeepsFortyEntriesAndRedoMirrorsIt) {
  auto m = editor();
  uint32_t seen = 0;
  m->on_changed = [&](uint32_t d) { seen |= d; };
  for (int i = 0; i < 41; ++i) add_box(*m, 0.01f * i);
  EXPECT_EQ(m->undo_stack.size(), 40u);
  EXPECT_TRUE(m->redo_stack.empty());
  EXPECT_NE(seen & kDirtyHistory, 0u);
  // The oldest entry left holds one layer: the first push went.
  EXPECT_EQ(m->undo_stack.front().layers->size(), 1u);
  for (int i = 0; i < 40; ++i) m->undo();
  EXPECT_EQ(m->redo_stack.size(), 40u);
  EXPECT_EQ(m->doc.layers().size(), 1u);
  m->undo();  // nothing left: no change
  EXPECT_EQ(m->redo_stack.size(), 40u);
  m->redo();
  EXPECT_EQ(m->doc.layers().size(), 2u);
  add_box(*m, 0.5f);
  EXPECT_TRUE(m->redo_stack.empty());
}

// A layer's entry holds the look as it was then, and every look choice
// after it is a step of its own: undo takes them back one by one, newest
// first, and the layer's undo leaves the look alone.
TEST(EditorModel, ALayerUndoNeverChangesTheLook) {
  test_support::TempDir store{"model-looks"};
  auto m = editor();
  m->bg_panel.store_folder = store.path();
  add_box(*m, 0.1f);
  choose_fill(*m, orvel_app::BackgroundFill::Gradient);
  ASSERT_TRUE(m->look.background);
  const orvel_app::BackgroundStyle chosen = *m->look.background;
  drag_background_slider(*m, BackgroundSlider::CanvasCorners, 14.0f / 48.0f);
  release_background_slider(*m);
  ASSERT_FLOAT_EQ(m->look.background->canvas_radius, 14.0f);

  m->undo();
  EXPECT_EQ(m->doc.layers().size(), 1u);
  EXPECT_FLOAT_EQ(m->look.background->canvas_radius, chosen.canvas_radius) << "the corners go first";
  m->undo();
  EXPECT_FALSE(m->look.background) << "then the gradient";
  EXPECT_EQ(m->doc.layers().size(), 1u);
  m->undo();
  EXPECT_TRUE(m->doc.layers().empty()) << "then the rectangle";
  m->redo();
  m->redo();
  EXPECT_EQ(m->doc.layers().size(), 1u);
  ASSERT_TRUE(m->look.background);
  EXPECT_EQ(m->look.background->fill, chosen.fill);

  // A turn chosen after a layer: the layer's undo keeps the look it left.
  choose_rotation(*m, 90);
  add_box(*m, 0.5f);
  m->undo();
  EXPECT_EQ(m->doc.layers().size(), 1u);
  EXPECT_EQ(m->look.transform.rotate, 90);
  m->undo();
  EXPECT_EQ(m->look.transform.rotate, 0);
  EXPECT_EQ(m->doc.layers().size(), 1u);
  ASSERT_TRUE(m->look.background) << "undoing the turn keeps the background it did not touch";
  m->redo();
  EXPECT_EQ(m->look.transform.rotate, 90);
}

// Every look choice, however it is made, is one undo step after a mirror
// and counts as an unsaved edit; a second undo takes the mirror back.
TEST(EditorModel, EveryLookChoiceIsOneUndoStepAndAnEdit) {
  using orvel_app::BackgroundFill;
  const auto no_setup = [](EditorModel&) {};
  const auto solid = [](EditorModel& m) { choose_fill(m, BackgroundFill::Solid); };
  const auto gradient = [](EditorModel& m) { choose_fill(m, BackgroundFill::Gradient); };
  struct Case {
    const char* name;
    std::function<void(EditorModel&)> before;  // made before the mirror
    std::function<void(EditorModel&)> choose;
  };
  const Case cases[] = {
      {"a solid tile", no_setup, solid},
      {"padding dragged", solid,
       [](EditorModel& m) {
         const size_t entries = m.undo_stack.size();
         drag_background_slider(m, BackgroundSlider::Padding, 0.2f);
         drag_background_slider(m, BackgroundSlider::Padding, 0.7f);
         EXPECT_EQ(m.undo_stack.size(), entries) << "no step while the slider is held";
         EXPECT_TRUE(m.has_unsaved_edits()) << "a held slider's look counts already";
         release_background_slider(m);
       }},
      {"a gradient kind", gradient,
       [](EditorModel& m) { gradient_set_kind(m, orvel_app::scene::GradientSpread::Radial); }},
      {"a gradient stop dragged", gradient,
       [](EditorModel& m) {
         gradient_track_press(m, 0.5f);
         gradient_track_move(m, 0.6f);
         gradient_track_release(m);
       }},
      {"an output size", no_setup,
       [](EditorModel& m) {
         choose_output_size(m, orvel_core::OutSize{1200, 800});
       }},
      {"a 3D look", no_setup, [](EditorModel& m) { choose_3d_look(m, orvel_app::Shot3dPreset::Hero); }},
      {"a turn", no_setup, [](EditorModel& m) { choose_rotation(m, 180); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir store{"model-looks"};
    auto m = editor();
    m->bg_panel.store_folder = store.path();
    c.before(*m);
    const size_t before = m->undo_stack.size();
    toggle_flip(*m, 0);
    ASSERT_TRUE(m->has_unsaved_edits());
    m->output_revision = m->revision;  // copied: nothing unsaved now
    ASSERT_FALSE(m->has_unsaved_edits());
    const UndoLook mirrored = undo_look_of(m->look);

    c.choose(*m);
    EXPECT_NE(undo_look_of(m->look), mirrored);
    EXPECT_TRUE(m->has_unsaved_edits()) << "the choice is an edit";
    m->undo();
    EXPECT_TRUE(undo_look_of(m->look) == mirrored) << "one undo takes back the choice alone";
    EXPECT_TRUE(m->look.transform.flip_h);
    EXPECT_FALSE(m->has_unsaved_edits());
    m->undo();
    EXPECT_FALSE(m->look.transform.flip_h) << "the next takes the mirror";
    EXPECT_EQ(m->undo_stack.size(), before);
  }
}

TEST(EditorModel, SnapshotsShareLayersAndPixels) {
  auto m = editor();
  add_box(*m, 0.1f);
  m->push_undo_entry();
  const UndoEntry& e = m->undo_stack.back();
  EXPECT_EQ(e.layers.get(), m->doc.shared_layers().get());
  EXPECT_EQ(e.base_pixels.get(), m->shot.pixels.get());
  EXPECT_EQ(e.display_image.get(), m->display_image.get());
  EXPECT_EQ((*e.captures)[0].image.get(), m->captures[0].image.get());
}

TEST(EditorModel, RestoringAnEntryWithoutCapturesMakesOneOfItsBase) {
  auto m = editor();
  UndoEntry e = m->capture_undo_entry();
  e.captures.reset();
  m->selected_layer = 0;
  m->restore_undo_entry(e);
  ASSERT_EQ(m->captures.size(), 1u);
  EXPECT_EQ(m->captures[0].x, 0.0f);
  EXPECT_EQ(m->captures[0].scale, 1.0f);
  EXPECT_EQ(m->captures[0].width, 400u);
  EXPECT_FALSE(m->selected_layer);
}

TEST(EditorModel, UndoAcrossAnAppendRestoresTheBaseAndItsDisplayImage) {
  auto m = editor(400, 300);
  const auto before = m->shot.pixels;
  m->append_capture(solid(200, 100));
  EXPECT_EQ(m->captures.size(), 2u);
  EXPECT_EQ(m->shot.height, 300u + 16u + 100u);
  m->undo();
  EXPECT_EQ(m->shot.pixels.get(), before.get());
  EXPECT_EQ(m->shot.height, 300u);
  EXPECT_EQ(m->display_size, (PixelSize{400, 300}));
  EXPECT_EQ(m->captures.size(), 1u);
}

TEST(EditorModel, AppendPlacesBelowWithTheGapAndRefusesPastTheLimits) {
  auto m = editor(400, 300);
  m->texts.add_capture_limit = [] { return std::string("limit 12"); };
  m->texts.add_capture_too_tall = [] { return std::string("too tall"); };
  m->append_capture(solid(300, 200));
  ASSERT_EQ(m->captures.size(), 2u);
  EXPECT_EQ(m->captures[1].x, 0.0f);
  EXPECT_EQ(m->captures[1].y, 316.0f);
  EXPECT_EQ(m->captures[1].id, 2u);
  EXPECT_EQ(m->selected_capture, 1u);
  for (int i = 0; i < 10; ++i) m->append_capture(solid(10, 10));
  EXPECT_EQ(m->captures.size(), 12u);
  EXPECT_FALSE(m->notice);
  const size_t undo = m->undo_stack.size();
  m->append_capture(solid(10, 10));
  EXPECT_EQ(m->captures.size(), 12u);
  EXPECT_EQ(m->notice, "limit 12");
  EXPECT_FALSE(m->may_add_capture());
  EXPECT_EQ(m->undo_stack.size(), undo);

  auto tall = editor(100, 16000);
  tall->texts = m->texts;
  add_box(*tall, 0.2f);
  const auto layers = tall->doc.shared_layers();
  const size_t tall_undo = tall->undo_stack.size();
  tall->append_capture(solid(100, 400));
  EXPECT_EQ(tall->notice, "too tall");
  EXPECT_EQ(tall->captures.size(), 1u);
  EXPECT_EQ(tall->doc.shared_layers().get(), layers.get());
  EXPECT_EQ(tall->undo_stack.size(), tall_undo);
}

TEST(EditorModel, AppendKeepsLayersAtTheirPixelsAndRefusesTinyShots) {
  auto m = editor(400, 300);
  add_box(*m, 0.5f);
  const float cx_px = m->doc.layers()[0].layer.center[0] * 400.0f;
  const float cy_px = m->doc.layers()[0].layer.center[1] * 300.0f;
  m->append_capture(solid(800, 100));
  EXPECT_EQ(m->shot.width, 800u);
  EXPECT_NEAR(m->doc.layers()[0].layer.center[0] * 800.0f, cx_px, 0.01);
  EXPECT_NEAR(m->doc.layers()[0].layer.center[1] * static_cast<float>(m->shot.height), cy_px, 0.01);
  m->texts.failed = [] { return std::string("failed"); };
  m->append_capture(solid(1, 50));
  EXPECT_EQ(m->notice, "failed");
  EXPECT_EQ(m->captures.size(), 2u);
}

TEST(EditorModel, RemovingACaptureTakesTheLayersOnIt) {
  auto m = editor(400, 300);
  m->append_capture(solid(400, 300));
  // One layer on each capture: the canvas is 400 x 616, the second starts at 316.
  add_box(*m, 0.3f);
  m->edit(kDirtyCanvas, [&] {
    DrawnLayerStyle style;
    add_drawn_layer(m->doc, OverlayMode::Box, "#00FF00", style, {0.2f, 0.8f}, {0.4f, 0.9f}, 400, 616, 4);
  });
  ASSERT_EQ(m->doc.layers().size(), 2u);
  EditorModel& e = *m;
  const size_t pushes = e.undo_stack.size();
  e.remove_capture(1);
  EXPECT_EQ(e.captures.size(), 1u);
  EXPECT_EQ(e.doc.layers().size(), 1u);
  EXPECT_EQ(e.shot.height, 300u);
  EXPECT_EQ(e.undo_stack.size(), pushes + 1);
  e.remove_capture(0);  // the last capture stays
  EXPECT_EQ(e.captures.size(), 1u);
  EXPECT_EQ(e.undo_stack.size(), pushes + 1);
}

TEST(EditorModel, DisplaySizesFollowTheBudget) {
  struct Case {
    uint32_t w, h, budget;
    PixelSize want;
  };
  for (const Case& c : {Case{4000, 3000, 1600, {1600, 1200}}, Case{1000, 20000, 1600, {819, 16384}},
                        Case{1600, 16384, 1600, {1600, 16384}}, Case{3200, 1000, 1600, {1600, 500}},
                        Case{3840, 2160, 3200, {3200, 1800}}, Case{0, 5, 1600, {1, 5}}}) {
    EXPECT_EQ(display_size_for(c.w, c.h, c.budget), c.want) << c.w << "x" << c.h;
  }
  EXPECT_EQ(display_budget_for_zoom(1.0f), 1600u);
  EXPECT_EQ(display_budget_for_zoom(1.5f), 3200u);
  EXPECT_EQ(display_budget_for_zoom(2.5f), 4096u);
  EXPECT_EQ(display_budget_for_zoom(0.5f), 1600u);
  EXPECT_EQ(render_size_for(16385, 10), (PixelSize{16384, 10}));
  EXPECT_EQ(initial_preview_size_for(4096, 100), (PixelSize{2048, 50}));
}

// The rows the canvas paints straight, with nothing beneath: the first run
// of rows opaque throughout.
TEST(EditorModel, OpaqueRowsAreTheFirstRunOfRowsOpaqueThroughout) {
  constexpr uint32_t w = 9, h = 8;
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> see_through;  // (x, y) of pixels not opaque
    OpaqueRows want;
  };
  const Case cases[] = {
      {"opaque", {}, {0, h}},
      {"rounded corners", {{0, 0}, {8, 0}, {0, 1}, {0, 7}, {8, 6}}, {2, 6}},
      {"a hole in the middle ends the run", {{4, 0}, {4, 4}}, {1, 4}},
      {"the last pixel of a row", {{8, 3}}, {0, 3}},
      {"no opaque row", {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}, {8, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> px(size_t{w} * h * 4, 255);
    for (const auto& [x, y] : c.see_through) px[(size_t{y} * w + x) * 4 + 3] = 254;
    const OpaqueRows rows = opaque_rows_of(px, w, h);
    EXPECT_EQ(rows, c.want) << rows.first << ".." << rows.end;
    EXPECT_EQ(rows.count(), c.want.end - c.want.first);
  }
  // Pixels too short for the size are no picture.
  EXPECT_EQ(opaque_rows_of(std::vector<uint8_t>(w * 4), w, h).count(), 0u);
  EXPECT_EQ(opaque_rows_of({}, 0, 0).count(), 0u);
}

TEST(EditorModel, ShortBuffersScaleByNearestSamplesWithTransparentGaps) {
  std::vector<uint8_t> half(4000 * 10 * 4 / 2, 200);
  const ScaledPixels s = scale_for_display(half, 4000, 10, 1600);
  EXPECT_EQ(s.width, 1600u);
  EXPECT_EQ(s.height, 4u);
  EXPECT_EQ(s.pixels[0], 200);
  EXPECT_EQ(s.pixels.back(), 0);
  // A whole buffer of one colour stays that colour through the filter.
  const BaseImage img = solid(3000, 40);
  const ScaledPixels t = scale_for_display(*img.pixels, 3000, 40, 1600);
  ASSERT_EQ(t.width, 1600u);
  for (size_t i = 0; i < t.pixels.size(); i += 4) {
    ASSERT_EQ(t.pixels[i + 2], 0x30);
    ASSERT_EQ(t.pixels[i + 3], 255);
  }
}

// A refresh that needs no scaling must still supersede a scaling job that is
// running: its late result would otherwise replace the current picture.
TEST(EditorModel, AnUnscaledRefreshSupersedesRunningScalingJobs) {
  auto m = editor(3840, 2160);
  std::vector<DisplayJob> jobs;
  m->spawn_display_job = [&](DisplayJob j) { jobs.push_back(std::move(j)); };
  m->refresh_display_image(3200, true);
  ASSERT_EQ(jobs.size(), 1u);
  // A crop (here: a smaller base) makes scaling unnecessary.
  m->shot = solid(800, 600);
  m->refresh_display_image(1600, false);
  EXPECT_EQ(m->display_size, (PixelSize{800, 600}));
  const auto current = m->display_image;
  EXPECT_FALSE(m->install_display(jobs[0].generation, scale_for_display(*jobs[0].pixels, 3840, 2160, 3200)));
  EXPECT_EQ(m->display_image.get(), current.get());
  EXPECT_EQ(m->display_size, (PixelSize{800, 600}));
}

TEST(EditorModel, OnlyTheNewestScalingResultIsShown) {
  auto m = editor(3840, 2160);
  std::vector<DisplayJob> jobs;
  m->spawn_display_job = [&](DisplayJob j) { jobs.push_back(std::move(j)); };
  m->refresh_display_image(3200, true);
  m->refresh_display_image(2000, true);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_TRUE(m->install_display(jobs[1].generation, scale_for_display(*jobs[1].pixels, 3840, 2160, 2000)));
  EXPECT_FALSE(m->install_display(jobs[0].generation, scale_for_display(*jobs[0].pixels, 3840, 2160, 3200)));
  EXPECT_EQ(m->display_size, (PixelSize{2000, 1125}));
}

// A stand-in for the beautifier's crop to content: takes `border` pixels off
// every side.
std::function<BaseImage(BaseImage)> trim_by(uint32_t border) {
  return [border](BaseImage b) {
    const uint32_t w = b.width - 2 * border, h = b.height - 2 * border;
    std::vector<uint8_t> px(size_t{w} * h * 4);
    for (uint32_t y = 0; y < h; ++y)
      std::memcpy(&px[size_t{y} * w * 4], &(*b.pixels)[(size_t{y + border} * b.width + border) * 4],
                  size_t{w} * 4);
    const double density = b.width / b.rect.width;
    return BaseImage{
        std::make_shared<const std::vector<uint8_t>>(std::move(px)), w, h, {0, 0, w / density, h / density}};
  };
}

// The opening shot is trimmed and scaled off the UI thread; its result
// becomes the base, the one capture and what a revert returns to, unless a
// display refresh came first.
TEST(EditorModel, TheOpeningResultReplacesTheShotUnlessADisplayRefreshCameFirst) {
  struct Case {
    const char* name;
    uint32_t w, h, border;
    PixelSize base, display;
    bool shown_at_once;  // fits the budget untrimmed: shown before the result
  };
  const Case cases[] = {
      {"small, trimmed", 400, 300, 20, {360, 260}, {360, 260}, true},
      {"large, trimmed and scaled", 3840, 2160, 40, {3760, 2080}, {1600, 885}, false},
      {"large, trimmed to fit", 1680, 1000, 40, {1600, 920}, {1600, 920}, false},
      {"large, nothing trimmed", 3200, 1000, 0, {3200, 1000}, {1600, 500}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorModel m(OpeningShot{solid(c.w, c.h), std::nullopt, false}, EditorSetup{});
    const BaseImage opened = m.shot;
    const uint64_t g = begin_opening(m);
    EXPECT_EQ(m.display_image != nullptr, c.shown_at_once);
    OpeningResult r = prepare_opening(opened, c.border ? trim_by(c.border) : nullptr);
    EXPECT_EQ(r.trimmed.has_value(), c.border > 0);
    ASSERT_TRUE(install_opening(m, g, std::move(r)));
    EXPECT_EQ((PixelSize{m.shot.width, m.shot.height}), c.base);
    EXPECT_EQ(m.display_size, c.display);
    ASSERT_TRUE(m.display_image);
    EXPECT_EQ(m.display_image->size(), size_t{c.display.width} * c.display.height * 4);
    ASSERT_EQ(m.captures.size(), 1u);
    EXPECT_EQ(m.captures[0].image, m.shot.pixels);
    EXPECT_EQ((PixelSize{m.captures[0].width, m.captures[0].height}), c.base);
    EXPECT_EQ(m.captures[0].id, 1u);
    EXPECT_EQ(m.initial_image, m.shot.pixels);
    EXPECT_EQ(m.initial_captures.size(), 1u);
    EXPECT_EQ(m.initial_size, c.base);
    EXPECT_DOUBLE_EQ(m.initial_rect.width, c.base.width);
    if (c.border) {
      // The first pixel kept is the one inside the border.
      EXPECT_EQ(std::memcmp(m.shot.pixels->data(),
                            opened.pixels->data() + (size_t{c.border} * c.w + c.border) * 4, 4),
                0);
    } else {
      EXPECT_EQ(m.shot.pixels, opened.pixels);
    }
  }

  // A refresh before the result arrives: the result is dropped whole.
  EditorModel m(OpeningShot{solid(3840, 2160), std::nullopt, false}, EditorSetup{});
  const BaseImage opened = m.shot;
  const uint64_t g = begin_opening(m);
  m.refresh_display_image(3200, false);
  EXPECT_FALSE(install_opening(m, g, prepare_opening(opened, trim_by(40))));
  EXPECT_EQ(m.shot.pixels, opened.pixels);
  EXPECT_EQ(m.captures[0].width, 3840u);
}

TEST(EditorModel, ZoomKeepsThePointUnderThePointerAndAsksForLargerImages) {
  auto m = editor(3840, 2160);
  std::vector<DisplayJob> jobs;
  m->spawn_display_job = [&](DisplayJob j) { jobs.push_back(std::move(j)); };
  m->canvas_bounds.record(0, 52, 1244, 748);
  const ViewPoint anchor{300, 200};
  const ViewPoint uv = m->view_to_image_uv(anchor);
  m->zoom_about(2.0f, anchor);
  const ViewPoint after = m->view_to_image_uv(anchor);
  EXPECT_NEAR(after.x, uv.x, 1e-4);
  EXPECT_NEAR(after.y, uv.y, 1e-4);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].budget, 3200u);
  EXPECT_TRUE(m->display_image) << "the old display image stays until the new one arrives";
  m->zoom_about(20.0f, anchor);
  EXPECT_EQ(m->zoom, 8.0f);
  m->pan_by(10, -4);
  EXPECT_TRUE(m->panned());
  m->reset_zoom();
  EXPECT_FALSE(m->zoomed());
  EXPECT_FALSE(m->panned());
  EXPECT_EQ(m->display_budget, 1600u);
}

TEST(EditorModel, HoverReadsTheBasePixelAndNotifiesOnlyOnChange) {
  auto m = editor(100, 50);
  m->canvas_bounds.record(0, 0, 100, 50);
  int notes = 0;
  m->on_changed = [&](uint32_t) { ++notes; };
  m->update_hover_color({10, 10});
  EXPECT_EQ(m->hover_color, "#302010");
  m->update_hover_color({10.3f, 10.2f});
  EXPECT_EQ(notes, 1);
  m->update_hover_color({100, 50});  // the very edge reads the last pixel
  EXPECT_EQ(m->hover_color, "#302010");
  m->update_hover_color({150, 10});
  EXPECT_FALSE(m->hover_color);
  EXPECT_EQ(notes, 2);
}

TEST(EditorModel, ComposeBurnsLayersIntoTheDisplayImage) {
  auto m = editor(400, 300);
  add_box(*m, 0.4f);
  auto job = m->take_compose_job();
  ASSERT_TRUE(job);
  EXPECT_FALSE(m->take_compose_job()) << "one compose at a time";
  CanvasPicture pic = run_compose(*job);
  EXPECT_NE(pic.pixels.get(), m->display_image.get());
  EXPECT_NE(*pic.pixels, *m->display_image);
  EXPECT_TRUE(m->install_compose(job->generation, pic));
  EXPECT_EQ(m->shown_picture().pixels.get(), pic.pixels.get());
  // A result for a superseded job is dropped.
  auto next = m->take_compose_job();
  ASSERT_TRUE(next);
  EXPECT_FALSE(m->install_compose(next->generation - 1, pic));
}

TEST(EditorModel, LayerRowsSelectToggleAndDelete) {
  auto m = editor(400, 300);
  m->append_capture(solid(100, 100));
  m->selected_layer = 0;
  m->select_layer_row(LayerRowKind::Capture, 0);
  EXPECT_EQ(m->selected_capture, 0u);
  EXPECT_FALSE(m->selected_layer);
  m->open_layer_menu(LayerRowKind::Capture, 1, {900, 10});
  ASSERT_TRUE(m->layer_menu);
  EXPECT_EQ(m->selected_capture, 1u);
  const size_t undo = m->undo_stack.size();
  m->toggle_row_locked(LayerRowKind::Capture, 1);
  EXPECT_TRUE(m->captures[1].locked);
  EXPECT_EQ(m->undo_stack.size(), undo) << "locking is not an edit";
  m->delete_layer_row(LayerRowKind::Capture, 1);
  EXPECT_FALSE(m->layer_menu);
  EXPECT_EQ(m->captures.size(), 1u);
}

}  // namespace
