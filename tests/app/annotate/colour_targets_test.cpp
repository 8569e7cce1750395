#include "app/annotate/colour_targets.hpp"

#include <gtest/gtest.h>

#include "app/annotate/style_edit.hpp"
#include "app/screenshot/bg_presets.hpp"
#include "drawing_fixture.hpp"
#include "support/sandbox.hpp"

namespace {

using namespace drawing_test;
using Tag = ColorTarget::Tag;

size_t add_layer(EditorModel& m, OverlayMode mode) {
  m.doc.layers_mut().push_back(ShotLayer{mode, OverlayLayer::for_mode(mode), std::nullopt});
  return m.doc.layers().size() - 1;
}

// An editor whose look memory goes to `folder`.
std::unique_ptr<EditorModel> editor_in(const test_support::TempDir& folder) {
  auto m = laid_out_editor();
  m->bg_panel.store_folder = folder.path();
  return m;
}

bool remembered(const test_support::TempDir& folder) {
  orvel_app::shot_bg_preset::finish_remembering();
  return !std::filesystem::is_empty(folder.path());
}

struct Counts {
  int tool = 0, watermark = 0, refit = 0, rewrap = 0;
};

void watch(EditorModel& m, Counts& c) {
  m.style_hooks.remember_tool_prefs = [&c] { ++c.tool; };
  m.style_hooks.remember_watermark = [&c] { ++c.watermark; };
  m.style_hooks.refit_text_layer = [&c](size_t) { ++c.refit; };
  m.style_hooks.rewrap_edit_text = [&c] { ++c.rewrap; };
}

TEST(ColourTargets, ElementIdsPerTarget) {
  struct Case {
    ColorTarget t;
    const char* swatch;
    const char* none;
    const char* custom;
    ColorPanelTarget panel;
  };
  const Case cases[] = {
      {{Tag::Stroke},
       "shot-color-#EF4444",
       "shot-color-transparent",
       "shot-color-custom",
       ColorPanelTarget::Stroke},
      {{Tag::TextBackground},
       "shot-text-bg-#EF4444",
       "shot-text-bg-none",
       "shot-text-bg-custom",
       ColorPanelTarget::TextBackground},
      {{Tag::StepText},
       "shot-text-color-#EF4444",
       "shot-text-color-none",
       "shot-text-color-custom",
       ColorPanelTarget::StepText},
      {{Tag::Watermark},
       "shot-wm-color-#EF4444",
       "shot-wm-color-none",
       "shot-wm-color-custom",
       ColorPanelTarget::Watermark},
      {{Tag::BackgroundSolid},
       "shot-bg-sc-#EF4444",
       "shot-bg-sc-transparent",
       "shot-bg-sc-custom",
       ColorPanelTarget::BackgroundColor1},
      {{Tag::BackgroundColor1},
       "shot-bg-c1-#EF4444",
       "shot-bg-c1-transparent",
       "shot-bg-c1-custom",
       ColorPanelTarget::BackgroundColor1},
      {{Tag::BackgroundColor2},
       "shot-bg-c2-#EF4444",
       "shot-bg-c2-transparent",
       "shot-bg-c2-custom",
       ColorPanelTarget::BackgroundColor2},
      {ColorTarget::gradient_stop(2), "shot-bg-st2-#EF4444", "shot-bg-st2-transparent", "shot-bg-st2-custom",
       ColorPanelTarget::GradientStop},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(color_target_element_id(c.t, "#EF4444"), c.swatch);
    EXPECT_EQ(color_target_none_id(c.t), c.none);
    EXPECT_EQ(color_target_custom_id(c.t), c.custom);
    EXPECT_EQ(color_panel_target_of(c.t), c.panel);
  }
}

TEST(ColourTargets, HexRgbAndLightness) {
  struct Case {
    const char* text;
    uint32_t rgb;
  };
  const Case cases[] = {
      {"##00FF00", 0x00FF00}, {"  #00ff00  ", 0x00FF00}, {"#0F0", 0x888888}, {"#00FF00AA", 0x888888},
      {"", 0x888888},         {"#GG0000", 0x888888},
  };
  for (const Case& c : cases) EXPECT_EQ(hex_rgb(c.text), c.rgb) << c.text;
  // The eight row-2 colours, white and yellow are light; the other row-1
  // colours are dark.
  for (size_t i = 0; i < SWATCH_COLORS.size(); ++i) {
    const bool light = i >= 8 || SWATCH_COLORS[i] == "#FFFFFF" || SWATCH_COLORS[i] == "#EAB308";
    EXPECT_EQ(swatch_is_light(SWATCH_COLORS[i]), light) << SWATCH_COLORS[i];
  }
  EXPECT_FALSE(swatch_is_light("#00000000"));
}

TEST(ColourTargets, SwatchMarks) {
  auto m = laid_out_editor();
  const ColorTarget stroke{Tag::Stroke};
  SwatchMarks a = swatch_marks(*m, stroke, "#ef4444", false);
  EXPECT_EQ(a.selected, 1u);
  EXPECT_FALSE(a.custom);
  SwatchMarks b = swatch_marks(*m, stroke, "#EF4444FF", false);
  EXPECT_FALSE(b.selected);
  EXPECT_TRUE(b.custom);
  EXPECT_FALSE(b.custom_rgb);  // no fill: the plus icon
  SwatchMarks c = swatch_marks(*m, stroke, "#123456", false);
  EXPECT_EQ(c.custom_rgb, 0x123456u);
  SwatchMarks d = swatch_marks(*m, stroke, "#EF4444", true);
  EXPECT_FALSE(d.selected);
  EXPECT_FALSE(d.custom);
  EXPECT_FALSE(d.panel_open);
  // The dialog bound to stop 1 marks stop 1's block only.
  m->color_panel = ColorPanelBinding{ColorPanelTarget::GradientStop, 1};
  EXPECT_TRUE(swatch_marks(*m, ColorTarget::gradient_stop(1), "#FFFFFF", true).panel_open);
  EXPECT_FALSE(swatch_marks(*m, ColorTarget::gradient_stop(2), "#FFFFFF", true).panel_open);
  EXPECT_FALSE(swatch_marks(*m, stroke, "#FFFFFF", true).panel_open);
}

TEST(ColourTargets, StrokeColourOnASelectedLayerIsOneUndoEntryAndTheToolsColour) {
  const test_support::TempDir folder{"colour-targets"};
  auto m = editor_in(folder);
  Counts n;
  watch(*m, n);
  const size_t box = add_box(*m, 10, 10, 100, 100);
  m->selected_layer = box;
  set_target_color(*m, {Tag::Stroke}, "#3B82F6");
  EXPECT_EQ(m->undo_stack.size(), 1u);
  EXPECT_EQ(m->doc.layers()[box].layer.color.to_hex(), "#3B82F6");
  EXPECT_EQ(m->style.color, "#3B82F6");
  EXPECT_EQ(n.tool, 1);
  m->undo();
  EXPECT_EQ(m->doc.layers()[box].layer.color.to_hex(), "#FF0000");
  // An unreadable colour gives black; nothing selected changes only the tool.
  m->selected_layer = box;
  set_layer_color(*m, "nonsense");
  EXPECT_EQ(m->doc.layers()[box].layer.color.to_hex(), "#000000");
  m->selected_layer.reset();
  const size_t undo = m->undo_stack.size();
  set_target_color(*m, {Tag::Stroke}, "#22C55E");
  EXPECT_EQ(m->undo_stack.size(), undo);
  EXPECT_EQ(m->style.color, "#22C55E");
  // The none swatch makes it transparent.
  clear_target_color(*m, {Tag::Stroke});
  EXPECT_EQ(m->style.color, "#00000000");
}

TEST(ColourTargets, StrokeColourGoesToTheWatermarkOnItsTab) {
  const test_support::TempDir folder{"colour-targets"};
  auto m = editor_in(folder);
  Counts n;
  watch(*m, n);
  m->style_hooks.remembered_watermark = [] {
    ShotWatermark w;
    w.text = "mine";
    return std::optional<ShotWatermark>(w);
  };
  m->look.preset_id = "p1";
  m->props_tab = PropsTab::Watermark;
  set_layer_color(*m, "#ef4444");
  ASSERT_TRUE(m->look.watermark);
  EXPECT_EQ(m->look.watermark->text, "mine");
  EXPECT_EQ(m->look.watermark->color, "#ef4444");  // stored as given
  EXPECT_FALSE(m->look.preset_id);
  EXPECT_TRUE(remembered(folder));
  EXPECT_EQ(n.watermark, 1);
  EXPECT_EQ(m->undo_stack.size(), 1u);
  set_target_color(*m, {Tag::Watermark}, "#000000");
  EXPECT_EQ(m->undo_stack.size(), 2u);
  m->undo();
  EXPECT_EQ(m->look.watermark->color, "#ef4444");
}

TEST(ColourTargets, TextBackgroundOnAndOff) {
  const test_support::TempDir folder{"colour-targets"};
  auto m = editor_in(folder);
  Counts n;
  watch(*m, n);
  const size_t text = add_layer(*m, OverlayMode::Text);
  const size_t box = add_box(*m, 10, 10, 100, 100);
  // A non-text layer selected: nothing at all.
  m->selected_layer = box;
  set_target_color(*m, {Tag::TextBackground}, "#FDE68A");
  EXPECT_TRUE(m->undo_stack.empty());
  EXPECT_FALSE(m->style.text_bg);
  EXPECT_EQ(n.tool, 0);
  // A text layer: switched on with the tool's radius, refitted, one entry.
  m->selected_layer = text;
  m->style.text_bg_radius_px = 9.0f;
  m->pending_text_bg_color = PendingColor{text, "#123456"};
  set_target_color(*m, {Tag::TextBackground}, "#FDE68A");
  EXPECT_EQ(m->undo_stack.size(), 1u);
  const OverlayContent& c = m->doc.layers()[text].layer.content();
  EXPECT_EQ(c.text_bg_color->to_hex(), "#FDE68A");
  EXPECT_EQ(c.text_bg_radius_px, 9.0f);
  EXPECT_TRUE(m->style.text_bg);
  EXPECT_EQ(m->style.text_bg_color, "#FDE68A");
  EXPECT_FALSE(m->pending_text_bg_color);
  EXPECT_EQ(n.refit, 1);
  EXPECT_EQ(text_background_hex(*m), "#FDE68A");
  EXPECT_TRUE(text_background_on(*m));
  // Off keeps the colour for later, one entry.
  m->style.text_bg_color = "#000000";
  clear_target_color(*m, {Tag::TextBackground});
  EXPECT_EQ(m->undo_stack.size(), 2u);
  EXPECT_FALSE(m->doc.layers()[text].layer.content().text_bg_color);
  EXPECT_EQ(m->style.text_bg_color, "#FDE68A");
  EXPECT_FALSE(m->style.text_bg);
  EXPECT_EQ(text_background_hex(*m), "#00000000");
  // Nothing selected: only the tool, no entry.
  m->selected_layer.reset();
  set_target_color(*m, {Tag::TextBackground}, "#FFFFFF");
  clear_target_color(*m, {Tag::TextBackground});
  EXPECT_EQ(m->undo_stack.size(), 2u);
  EXPECT_FALSE(m->style.text_bg);
}

TEST(ColourTargets, StepNumberColour) {
  const test_support::TempDir folder{"colour-targets"};
  auto m = editor_in(folder);
  const size_t step = add_layer(*m, OverlayMode::Step);
  const size_t box = add_box(*m, 10, 10, 100, 100);
  m->selected_layer = box;
  set_target_color(*m, {Tag::StepText}, "#A855F7");
  EXPECT_TRUE(m->undo_stack.empty());  // the box is left alone
  EXPECT_EQ(m->style.step_text_color->to_hex(), "#A855F7");
  m->selected_layer = step;
  set_target_color(*m, {Tag::StepText}, "nope");
  EXPECT_EQ(m->undo_stack.size(), 1u);
  EXPECT_EQ(m->doc.layers()[step].layer.content().text_color->to_hex(), "#000000");
  EXPECT_EQ(step_text_color_hex(*m), "#000000");
  // The none swatch leaves it.
  clear_target_color(*m, {Tag::StepText});
  EXPECT_EQ(m->undo_stack.size(), 1u);
}

// Each colour of the background is a step of its own.
TEST(ColourTargets, BackgroundColoursAndStopsAreUndoSteps) {
  const test_support::TempDir folder{"colour-targets"};
  auto m = editor_in(folder);
  Counts n;
  watch(*m, n);
  set_background_color(*m, false, "#FFFFFF");  // no background: nothing
  EXPECT_FALSE(remembered(folder));
  set_gradient_stop_color(*m, 3, "#FFFFFF");
  EXPECT_EQ(m->bg_panel.selected_gradient_stop, 3u);  // recorded even so
  m->look.background = BackgroundStyle{};
  m->look.background->color = "#111111";
  m->look.background->color2 = "#222222";
  m->look.background->gradient_id = 4;
  m->look.preset_id = "p";
  m->settle_look();  // the background as chosen before: a step of its own
  set_target_color(*m, {Tag::BackgroundColor2}, "#EF4444");
  EXPECT_EQ(m->look.background->color2, "#EF4444");
  EXPECT_FALSE(m->look.background->gradient_id);
  EXPECT_FALSE(m->look.preset_id);
  EXPECT_TRUE(remembered(folder));
  ASSERT_EQ(m->undo_stack.size(), 2u);
  m->undo();
  ASSERT_TRUE(m->look.background);
  EXPECT_EQ(m->look.background->color2, "#222222") << "the colour undoes on its own";
  m->redo();
  EXPECT_EQ(m->look.background->color2, "#EF4444");
  clear_target_color(*m, {Tag::BackgroundSolid});
  EXPECT_EQ(m->look.background->color, "#00000000");

  // A stop without a custom gradient: the pair first, then the stop, then
  // the ends back into the pair.
  m->look.background->color = "#111111";
  set_target_color(*m, ColorTarget::gradient_stop(0), "#3B82F6");
  ASSERT_TRUE(m->look.background->custom_gradient);
  ASSERT_EQ(m->look.background->custom_gradient->stops.size(), 2u);
  EXPECT_EQ(m->look.background->custom_gradient->stops[0].color, "#3B82F6");
  EXPECT_EQ(m->look.background->custom_gradient->stops[1].color, "#EF4444");
  EXPECT_EQ(m->look.background->color, "#3B82F6");
  EXPECT_EQ(m->look.background->color2, "#EF4444");
  const size_t steps = m->undo_stack.size();
  set_gradient_stop_color(*m, 7, "#000000");  // past the stops: no stop changes
  EXPECT_EQ(m->look.background->custom_gradient->stops[0].color, "#3B82F6");
  EXPECT_EQ(m->undo_stack.size(), steps) << "nothing changed: no step";

  // The dialog's path ignores letter case and keeps the preset.
  m->look.preset_id = "q";
  m->compose_dirty = false;
  apply_panel_background_color(*m, "#ef4444", true);
  EXPECT_FALSE(m->compose_dirty);
  apply_panel_background_color(*m, "#00FF00", true);
  EXPECT_EQ(m->look.background->color2, "#00FF00");
  EXPECT_TRUE(m->compose_dirty);
  EXPECT_EQ(m->look.preset_id, "q");
}

TEST(ColourTargets, DialogStartColour) {
  const test_support::TempDir folder{"colour-targets"};
  EXPECT_EQ(panel_rgb_of("#EF4444"), (PanelRgb{0xEF / 255.0f, 0x44 / 255.0f, 0x44 / 255.0f}));
  EXPECT_EQ(panel_rgb_of("#00000000"), kPanelFallback);
  EXPECT_EQ(panel_rgb_of("nope"), kPanelFallback);
  EXPECT_EQ(panel_color_text(1.0f, 0.5f, 0.0f), "#FF8000");
  EXPECT_EQ(panel_color_text(2.0f, -1.0f, 0.002f), "#FF0001");
  auto m = editor_in(folder);
  EXPECT_EQ(color_panel_start_text(*m, {Tag::Watermark}), "#FFFFFF");
  EXPECT_EQ(color_panel_start_text(*m, {Tag::BackgroundColor1}), "#1C1C1E");
  EXPECT_EQ(color_panel_start_text(*m, {Tag::BackgroundColor2}), "#3A2A6A");
  EXPECT_EQ(color_panel_start_text(*m, ColorTarget::gradient_stop(0)), "#888888");
  // An off text background opens at the fallback violet.
  EXPECT_EQ(open_color_panel(*m, {Tag::TextBackground}), kPanelFallback);
  // A second opening, for any target, is ignored while it is open.
  EXPECT_FALSE(open_color_panel(*m, {Tag::Stroke}));
  EXPECT_EQ(m->color_panel->target, ColorPanelTarget::TextBackground);
}

TEST(ColourTargets, DialogPreviewsOnTheLayerAndCommitsOnceOnClose) {
  const test_support::TempDir folder{"colour-targets"};
  auto m = editor_in(folder);
  Counts n;
  watch(*m, n);
  const size_t box = add_box(*m, 10, 10, 100, 100);
  m->selected_layer = box;
  ASSERT_TRUE(open_color_panel(*m, {Tag::Stroke}));
  for (const char* c : {"#101010", "#202020", "#303030"}) color_panel_preview(*m, c);
  EXPECT_TRUE(m->undo_stack.empty());
  EXPECT_EQ(m->doc.layers()[box].layer.color.to_hex(), "#FF0000");  // stored colour kept
  EXPECT_EQ(shown_color_text(*m), "#303030");
  EXPECT_EQ(layers_as_shown(*m)[box].layer.color.to_hex(), "#303030");
  color_panel_closed(*m);
  EXPECT_EQ(m->undo_stack.size(), 1u);
  EXPECT_EQ(m->doc.layers()[box].layer.color.to_hex(), "#303030");
  EXPECT_FALSE(m->pending_color);
  EXPECT_FALSE(m->color_panel);
  EXPECT_EQ(n.tool, 1);
  m->undo();
  EXPECT_EQ(m->doc.layers()[box].layer.color.to_hex(), "#FF0000");

  // Without a selection the tool's colour changes live, no entry; letter
  // case alone is no change.
  m->selected_layer.reset();
  ASSERT_TRUE(open_color_panel(*m, {Tag::Stroke}));
  color_panel_preview(*m, "#ABCDEF");
  color_panel_preview(*m, "#abcdef");
  EXPECT_EQ(m->style.color, "#ABCDEF");
  color_panel_closed(*m);
  EXPECT_EQ(m->undo_stack.size(), 0u);  // the undo above emptied it
  EXPECT_EQ(n.tool, 2);

  // A previewed layer that went away is dropped after its entry.
  const size_t text = add_layer(*m, OverlayMode::Text);
  m->selected_layer = text;
  ASSERT_TRUE(open_color_panel(*m, {Tag::TextBackground}));
  color_panel_preview(*m, "#00FF00");
  EXPECT_EQ(text_background_hex(*m), "#00FF00");
  m->doc.layers_mut().pop_back();
  color_panel_closed(*m);
  EXPECT_EQ(m->undo_stack.size(), 1u);
}

TEST(ColourTargets, DialogOnBackgroundColoursAppliesLive) {
  const test_support::TempDir folder{"colour-targets"};
  auto m = editor_in(folder);
  m->look.background = BackgroundStyle{};
  ASSERT_TRUE(open_color_panel(*m, {Tag::BackgroundColor2}));
  m->look.background->gradient_id = 2;
  color_panel_preview(*m, "#445566");
  EXPECT_EQ(m->look.background->color2, "#445566");
  EXPECT_FALSE(m->look.background->gradient_id);
  EXPECT_TRUE(m->undo_stack.empty()) << "no step while the dialog previews";
  color_panel_closed(*m);
  EXPECT_EQ(m->undo_stack.size(), 1u) << "the dialog's colour is one step, taken when it closes";
}

TEST(ColourTargets, CopiedConfirmationLastsOnePointTwoSeconds) {
  const test_support::TempDir folder{"colour-targets"};
  auto m = editor_in(folder);
  const auto t0 = EditorModel::Clock::now();
  m->hover_color_copied_at = t0;
  EXPECT_FALSE(expire_hover_color_copied(*m, t0 + std::chrono::milliseconds(1199)));
  EXPECT_TRUE(m->hover_color_copied_at);
  EXPECT_TRUE(expire_hover_color_copied(*m, t0 + std::chrono::milliseconds(1200)));
  EXPECT_FALSE(m->hover_color_copied_at);
}

}  // namespace
