// Image overlays and the compare on the editor model: limits, placement,
// swap with the capture beneath, the opacity slider's one undo entry, the
// flash state and its generations, and what outputs draw.
#include "app/annotate/overlays.hpp"

#include <gtest/gtest.h>

#include "app/annotate/output.hpp"

namespace {

using namespace orvel_app::annotate;
using orvel_app::ImageBlend;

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

std::unique_ptr<EditorModel> editor(uint32_t w = 1000, uint32_t h = 1000) {
  return std::make_unique<EditorModel>(OpeningShot{solid(w, h), std::nullopt, false}, EditorSetup{});
}

OverlayRefusal add(EditorModel& m, uint32_t w, uint32_t h, uint8_t r = 200) {
  const BaseImage img = solid(w, h, 0, 0, r);
  return add_image_overlay(m, img.pixels, w, h, "pic");
}

TEST(ImageOverlays, AddFitsSelectsAndRefusesPastTheLimits) {
  auto m = editor();
  ASSERT_EQ(add(*m, 4000, 3000), OverlayRefusal::None);
  ASSERT_EQ(m->image_overlays.size(), 1u);
  const auto& o = m->image_overlays[0];
  EXPECT_FLOAT_EQ(o.scale, 0.25f);
  EXPECT_FLOAT_EQ(o.x, 0.0f);
  EXPECT_FLOAT_EQ(o.y, 125.0f);
  EXPECT_FLOAT_EQ(o.opacity, 0.5f);
  EXPECT_EQ(o.id, 1u);
  EXPECT_EQ(m->selected_overlay, std::optional<size_t>(0));
  EXPECT_EQ(m->undo_stack.size(), 1u);

  EXPECT_EQ(add(*m, 0, 10), OverlayRefusal::BadImage);
  EXPECT_EQ(add(*m, 8193, 1), OverlayRefusal::TooBig);
  EXPECT_EQ(check_new_overlay(*m, 8193, 1), OverlayRefusal::TooBig);
  EXPECT_EQ(check_new_overlay(*m, 8192, 8192), OverlayRefusal::None);
  for (int i = 1; i < 8; ++i) ASSERT_EQ(add(*m, 200, 100), OverlayRefusal::None);
  EXPECT_EQ(m->image_overlays.back().id, 8u);
  EXPECT_FLOAT_EQ(m->image_overlays.back().scale, 1.0f) << "a fit never enlarges";
  EXPECT_FLOAT_EQ(m->image_overlays.back().x, 400.0f);
  EXPECT_EQ(add(*m, 10, 10), OverlayRefusal::Limit);
  EXPECT_EQ(check_new_overlay(*m, 10, 10), OverlayRefusal::Limit);
  EXPECT_EQ(m->image_overlays.size(), 8u);
  EXPECT_EQ(m->undo_stack.size(), 8u) << "refusals push nothing";
}

TEST(ImageOverlays, CenterAndFitLeaveALockedOverlayAlone) {
  auto m = editor();
  add(*m, 200, 100);
  auto& o = m->image_overlays[0];
  o.x = 5;
  o.scale = 2.0f;
  center_image_overlay(*m);
  EXPECT_FLOAT_EQ(m->image_overlays[0].x, 300.0f);
  EXPECT_FLOAT_EQ(m->image_overlays[0].scale, 2.0f);
  fit_image_overlay(*m);
  EXPECT_FLOAT_EQ(m->image_overlays[0].scale, 1.0f);
  m->image_overlays[0].locked = true;
  m->image_overlays[0].x = 7;
  const size_t undo = m->undo_stack.size();
  center_image_overlay(*m);
  fit_image_overlay(*m);
  EXPECT_FLOAT_EQ(m->image_overlays[0].x, 7.0f);
  EXPECT_EQ(m->undo_stack.size(), undo);
  set_image_overlay_blend(*m, ImageBlend::Difference);
  EXPECT_EQ(m->image_overlays[0].blend, ImageBlend::Difference) << "blend still applies";
}

TEST(ImageOverlays, SwapExchangesPicturesWithTheCaptureBeneath) {
  auto m = editor(300, 200);
  add(*m, 120, 80, 250);
  const auto overlay_pixels = m->image_overlays[0].image;
  const auto shot_pixels = m->captures[0].image;
  swap_image_overlay_with_base(*m);
  EXPECT_EQ(m->captures[0].image, overlay_pixels);
  EXPECT_EQ(m->image_overlays[0].image, shot_pixels);
  EXPECT_EQ(m->shot.width, 120u) << "the canvas is refitted to its captures";
  EXPECT_EQ(m->image_overlays[0].width, 300u);
  EXPECT_FLOAT_EQ(m->image_overlays[0].scale, 0.4f);
  m->undo();
  EXPECT_EQ(m->shot.width, 300u);
}

TEST(ImageOverlays, OpacitySliderCommitsOnceAndOutputsUseWhatIsShown) {
  auto m = editor(100, 100);
  add(*m, 100, 100, 255);
  m->image_overlays[0].opacity = 0.3f;
  const size_t undo_before = m->undo_stack.size();
  set_overlay_opacity_live(*m, 0.8f);
  set_overlay_opacity_live(*m, 0.554f);
  EXPECT_EQ(m->undo_stack.size(), undo_before);
  EXPECT_FLOAT_EQ(*m->gesture.overlay_opacity_live, 0.55f);
  commit_overlay_opacity(*m);
  EXPECT_FALSE(m->gesture.overlay_opacity_live);
  EXPECT_FLOAT_EQ(m->image_overlays[0].opacity, 0.55f);
  EXPECT_EQ(m->undo_stack.size(), undo_before + 1);
  m->undo();
  EXPECT_FLOAT_EQ(m->image_overlays[0].opacity, 0.3f);

  // Outputs: as shown, hidden, and at full opacity for the compare GIF.
  OutputSnapshot s = take_output_snapshot(*m);
  s.layers = std::make_shared<const orvel_app::LayerList>();
  auto red_at_centre = [&](const OutputSnapshot& snap) {
    return (*output_base(snap).pixels)[(50 * 100 + 50) * 4 + 2];
  };
  const uint8_t shown = red_at_centre(s);
  EXPECT_GT(shown, 0x30);
  EXPECT_LT(shown, 255);
  s.hide_overlays = true;
  EXPECT_EQ(red_at_centre(s), 0x30);
  s.hide_overlays = false;
  s.full_opacity = true;
  EXPECT_EQ(red_at_centre(s), 255);
}

TEST(ImageOverlays, FlashStartsStopsAndOldTimersEnd) {
  auto m = editor();
  add(*m, 100, 100);
  int started = 0;
  m->restart_compare_flash = [&] {
    ++started;
    begin_compare_flash(*m);
  };
  set_compare_mode(*m, true);
  EXPECT_TRUE(m->compare_flash);
  EXPECT_TRUE(m->compare_flash_phase);
  EXPECT_EQ(started, 1);
  const uint64_t gen = m->compare_flash_generation;
  EXPECT_TRUE(compare_flash_tick(*m, gen));
  EXPECT_FALSE(m->overlays_visible);
  set_flash_interval(*m, 150);
  EXPECT_EQ(m->compare_flash_ms, 200u);
  EXPECT_EQ(started, 2) << "a running flash restarts with the new interval";
  EXPECT_FALSE(compare_flash_tick(*m, gen)) << "the old timer ends";
  toggle_compare_flash(*m);
  EXPECT_FALSE(m->compare_flash_phase);
  EXPECT_TRUE(m->overlays_visible);
  EXPECT_TRUE(m->compare_flash) << "the mode stays flash";
  toggle_compare_flash(*m);
  EXPECT_TRUE(m->compare_flash_phase);
  EXPECT_EQ(flash_tick_ms(100), 200u);
  EXPECT_EQ(flash_tick_ms(5000), 1000u);
  remove_image_overlay(*m, 0);
  EXPECT_FALSE(m->compare_flash);
  EXPECT_FALSE(m->compare_flash_phase);
  EXPECT_TRUE(m->overlays_visible);
}

}  // namespace
