// The watermark tab's model: the defaults and the remembered watermark, one
// undo entry per change (two when the first change creates it), the
// sliders' values at the ends of their tracks, the live value that outputs
// do not see, detaching from a preset, typed text, and what the settings
// remember.
#include "app/annotate/watermark.hpp"

#include <gtest/gtest.h>

#include "app/annotate/output.hpp"
#include "app/screenshot/bg_presets.hpp"
#include "app/settings/screenshot.hpp"
#include "support/sandbox.hpp"

namespace {

using namespace orvel_app::annotate;
using orvel_app::ShotWatermark;
using orvel_app::WatermarkAnchor;

std::unique_ptr<EditorModel> editor() {
  BaseImage img;
  img.pixels = std::make_shared<const std::vector<uint8_t>>(size_t{64} * 48 * 4, 0x80);
  img.width = 64;
  img.height = 48;
  img.rect = {0, 0, 64, 48};
  return std::make_unique<EditorModel>(OpeningShot{img, std::nullopt, false}, EditorSetup{});
}

TEST(Watermark, TheTabShowsTheDefaultsUntilTheFirstChangeCreatesIt) {
  auto m = editor();
  const ShotWatermark shown = watermark_shown(*m);
  EXPECT_EQ(shown.text, "");
  EXPECT_EQ(shown.color, "#FFFFFF");
  EXPECT_FLOAT_EQ(shown.opacity, 0.22f);
  EXPECT_FLOAT_EQ(shown.size, 0.38f);
  EXPECT_FLOAT_EQ(shown.spacing, 0.55f);
  EXPECT_FLOAT_EQ(shown.angle, -28.0f);
  EXPECT_EQ(shown.anchor, WatermarkAnchor::Tile);
  EXPECT_FALSE(shown.bold || shown.digital);
  EXPECT_FALSE(m->look.watermark);

  // The first change creates it; the creation is its one undo entry.
  edit_watermark(*m, std::nullopt, [](ShotWatermark& w) { w.anchor = WatermarkAnchor::BottomRight; });
  ASSERT_TRUE(m->look.watermark);
  EXPECT_EQ(m->look.watermark->anchor, WatermarkAnchor::BottomRight);
  EXPECT_EQ(m->undo_stack.size(), 1u);
  m->undo();
  EXPECT_FALSE(m->look.watermark);

  // The same choice again still records an entry.
  edit_watermark(*m, std::nullopt, [](ShotWatermark& w) { w.digital = true; });
  const size_t before = m->undo_stack.size();
  edit_watermark(*m, std::nullopt, [](ShotWatermark& w) { w.digital = true; });
  EXPECT_EQ(m->undo_stack.size(), before + 1);
}

TEST(Watermark, ANewWatermarkStartsFromTheRememberedOne) {
  auto m = editor();
  ShotWatermark remembered;
  remembered.text = "ACME";
  remembered.anchor = WatermarkAnchor::TopLeft;
  EXPECT_TRUE(ensure_watermark(*m, remembered));
  ASSERT_TRUE(m->look.watermark);
  EXPECT_EQ(*m->look.watermark, remembered);
  EXPECT_FALSE(ensure_watermark(*m, std::nullopt));  // one is there: nothing
  EXPECT_EQ(m->undo_stack.size(), 1u);
}

TEST(Watermark, SliderValuesAtTheEndsAndMiddleOfTheirTracks) {
  struct Case {
    WatermarkSlider s;
    float t;
    float value;
    const char* readout;
  };
  const Case cases[] = {
      {WatermarkSlider::Opacity, 0.0f, 0.05f, "5%"},       {WatermarkSlider::Opacity, 1.0f, 1.0f, "100%"},
      {WatermarkSlider::Opacity, -3.0f, 0.05f, "5%"},      {WatermarkSlider::Size, 0.384f, 0.38f, "38%"},
      {WatermarkSlider::Spacing, 1.0f, 1.0f, "100%"},      {WatermarkSlider::Angle, 0.5f, 0.0f, "0\u00B0"},
      {WatermarkSlider::Angle, 0.0f, -60.0f, "-60\u00B0"}, {WatermarkSlider::Angle, 1.0f, 60.0f, "60\u00B0"},
  };
  for (const Case& c : cases) {
    const float v = watermark_slider_value(c.s, c.t);
    EXPECT_FLOAT_EQ(v, c.value) << static_cast<int>(c.s) << " at " << c.t;
    EXPECT_EQ(watermark_slider_readout(c.s, v), c.readout);
    EXPECT_NEAR(watermark_slider_value(c.s, watermark_slider_fraction(c.s, v)), v, 1e-5f);
  }
}

TEST(Watermark, ADragIsLiveUntilItsReleaseWritesItWithOneEntry) {
  auto m = editor();
  // The press creates the watermark (one entry); moves record nothing.
  set_watermark_slider_live(*m, WatermarkSlider::Opacity, 0.2f, std::nullopt);
  set_watermark_slider_live(*m, WatermarkSlider::Opacity, 1.0f, std::nullopt);
  ASSERT_TRUE(m->look.watermark);
  EXPECT_EQ(m->undo_stack.size(), 1u);
  EXPECT_FLOAT_EQ(m->look.watermark->opacity, 0.22f);
  EXPECT_FLOAT_EQ(watermark_live(*m)->opacity, 1.0f);
  // What an output takes is the committed watermark.
  EXPECT_FLOAT_EQ(take_output_snapshot(*m).watermark->opacity, 0.22f);

  EXPECT_TRUE(commit_watermark_slider(*m, std::nullopt));
  EXPECT_EQ(m->undo_stack.size(), 2u);
  EXPECT_FLOAT_EQ(m->look.watermark->opacity, 1.0f);
  EXPECT_FALSE(m->watermark_drag);
  // A release without a drag does nothing.
  EXPECT_FALSE(commit_watermark_slider(*m, std::nullopt));
  EXPECT_EQ(m->undo_stack.size(), 2u);
  // Two undos return to no watermark.
  m->undo();
  m->undo();
  EXPECT_FALSE(m->look.watermark);
}

TEST(Watermark, AChangeDetachesTheLookFromItsPresetOnce) {
  test_support::TempDir presets{"wm-presets"};
  auto m = editor();
  m->bg_panel.store_folder = presets.path();
  m->look.preset_id = "ocean";
  const bool first = edit_watermark(*m, std::nullopt, [](ShotWatermark& w) { w.bold = true; });
  EXPECT_TRUE(first);
  EXPECT_FALSE(m->look.preset_id);
  // The look it leaves behind is stored as the last one used.
  orvel_app::shot_bg_preset::finish_remembering();
  EXPECT_FALSE(std::filesystem::is_empty(presets.path()));
  EXPECT_FALSE(edit_watermark(*m, std::nullopt, [](ShotWatermark& w) { w.bold = false; }));
}

TEST(Watermark, TypedTextKeepsToOneLine) { EXPECT_EQ(watermark_line("a\r\nb\tc"), "a  b c"); }

TEST(Watermark, RememberingWritesOnlyWhenOnAndDifferent) {
  auto m = editor();
  orvel_app::settings::ScreenshotSettings s;
  s.remember_annotate_style = true;
  EXPECT_FALSE(remember_watermark(*m, s));  // no watermark
  edit_watermark(*m, std::nullopt, [](ShotWatermark& w) { w.text = "Draft"; });
  EXPECT_TRUE(remember_watermark(*m, s));
  ASSERT_TRUE(s.annotate_style_memory.watermark);
  EXPECT_EQ(s.annotate_style_memory.watermark->text, "Draft");
  EXPECT_FALSE(remember_watermark(*m, s));  // the same again: no write
  s.remember_annotate_style = false;
  edit_watermark(*m, std::nullopt, [](ShotWatermark& w) { w.text = "Other"; });
  EXPECT_FALSE(remember_watermark(*m, s));
  EXPECT_EQ(s.annotate_style_memory.watermark->text, "Draft");
}

}  // namespace
