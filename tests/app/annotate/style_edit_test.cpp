#include "app/annotate/style_edit.hpp"

#include <gtest/gtest.h>

#include "app/annotate/colour_targets.hpp"
#include "drawing_fixture.hpp"

namespace {

using namespace drawing_test;
using K = PropSlider;
using S = PropsSection;

size_t add_layer(EditorModel& m, OverlayMode mode) {
  m.doc.layers_mut().push_back(ShotLayer{mode, OverlayLayer::for_mode(mode), std::nullopt});
  return m.doc.layers().size() - 1;
}

TEST(StyleEdit, PropertySliderMaps) {
  struct Case {
    K k;
    float t;
    float v;
  };
  const Case cases[] = {
      {K::Stroke, 0.0f, 1.0f},
      {K::Stroke, 1.0f, 20.0f},
      {K::Stroke, 0.5f, 10.5f},
      {K::Opacity, 0.0f, 0.05f},
      {K::Opacity, 1.0f, 1.0f},
      {K::Roundness, 1.0f, 0.5f},
      {K::Roundness, 0.5f, 0.25f},
      {K::TextSize, 0.02f, 12.0f},
      {K::TextSize, 0.25f, 24.0f},
      {K::TextSize, 0.5f, 38.0f},
      {K::TextSize, 0.7f, 48.0f},
      {K::TextSize, 1.0f, 64.0f},
      {K::BlockSize, 0.0f, 4.0f},
      {K::BlockSize, 1.0f, 32.0f},
      {K::Blur, 0.0f, 2.0f},
      {K::Blur, 1.0f, 24.0f},
      {K::TextBackgroundRadius, 0.51f, 12.0f},
      {K::Magnify, 1.0f, 8.0f},
      {K::Magnify, 0.0f, 1.5f},
      // Outside the track: the ends.
      {K::Stroke, -3.0f, 1.0f},
      {K::Magnify, 7.0f, 8.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(prop_slider_value(c.k, c.t), c.v) << int(c.k) << " at " << c.t;
  }
  // Text sizes from the pointer value u = 12 + 52 t: 13 gives 12, 17 gives
  // 18, 16.4 gives 16.5.
  EXPECT_FLOAT_EQ(prop_slider_value(K::TextSize, (13.0f - 12.0f) / 52.0f), 12.0f);
  EXPECT_FLOAT_EQ(prop_slider_value(K::TextSize, (17.0f - 12.0f) / 52.0f), 18.0f);
  EXPECT_FLOAT_EQ(prop_slider_value(K::TextSize, (16.4f - 12.0f) / 52.0f), 16.5f);
  EXPECT_FLOAT_EQ(track_fraction(50, 100, 200), 0.0f);
  EXPECT_FLOAT_EQ(track_fraction(400, 100, 200), 1.0f);
  EXPECT_FLOAT_EQ(track_fraction(150, 100, 200), 0.25f);
  EXPECT_FLOAT_EQ(track_fraction(0.5f, 0, 0), 0.5f);  // width raised to 1
}

TEST(StyleEdit, ReadOutsAndKnobs) {
  EXPECT_EQ(prop_slider_readout(K::Stroke, 2.5f), "2.5");
  EXPECT_EQ(prop_slider_readout(K::Stroke, 3.0f), "3");
  EXPECT_EQ(prop_slider_readout(K::Opacity, 0.55f), "55%");
  EXPECT_EQ(prop_slider_readout(K::TextBackgroundRadius, 12.0f), "12px");
  EXPECT_EQ(prop_slider_readout(K::Magnify, 2.0f), "2.0\u00d7");
  EXPECT_FALSE(prop_slider_readout(K::BlockSize, 0.0f));  // "Auto"
  EXPECT_FALSE(prop_slider_readout(K::Blur, -1.0f));
  EXPECT_FLOAT_EQ(prop_slider_knob(K::BlockSize, 0.0f), 10.0f / 28.0f);
  EXPECT_FLOAT_EQ(prop_slider_knob(K::Blur, 0.0f), 8.0f / 22.0f);
  EXPECT_FLOAT_EQ(prop_slider_knob(K::Stroke, 40.0f), 1.0f);
}

TEST(StyleEdit, SliderOverASelectedLayerHoldsItsValueUntilTheReleaseCommitsOnce) {
  auto m = laid_out_editor();
  int remembered = 0;
  m->style_hooks.remember_tool_prefs = [&] { ++remembered; };
  int notified = 0;
  m->on_changed = [&](uint32_t) { ++notified; };
  const size_t arrow = add_layer(*m, OverlayMode::Arrow);
  m->selected_layer = arrow;
  const float before = m->doc.layers()[arrow].layer.opacity;
  for (float t : {0.1f, 0.3f, 0.6f}) set_prop_slider(*m, K::Opacity, t);
  EXPECT_EQ(m->doc.layers()[arrow].layer.opacity, before);
  ASSERT_TRUE(m->live_slider);
  EXPECT_FLOAT_EQ(prop_slider_shown(*m, K::Opacity), 0.62f);
  EXPECT_FLOAT_EQ(layers_as_shown(*m)[arrow].layer.opacity, 0.62f);
  // The same value again asks for nothing.
  const int n = notified;
  set_prop_slider(*m, K::Opacity, 0.6f);
  EXPECT_EQ(notified, n);
  // Another slider's release leaves the value held.
  commit_prop_slider(*m, K::Stroke);
  EXPECT_TRUE(m->live_slider);
  EXPECT_TRUE(m->undo_stack.empty());
  commit_prop_slider(*m, K::Opacity);
  EXPECT_FALSE(m->live_slider);
  EXPECT_EQ(m->undo_stack.size(), 1u);
  EXPECT_FLOAT_EQ(m->doc.layers()[arrow].layer.opacity, 0.62f);
  EXPECT_FLOAT_EQ(*m->style.opacity, 0.62f);
  EXPECT_EQ(remembered, 1);
  // A release with nothing held only remembers.
  commit_prop_slider(*m, K::Opacity);
  EXPECT_EQ(m->undo_stack.size(), 1u);
  EXPECT_EQ(remembered, 2);
  m->undo();
  EXPECT_EQ(m->doc.layers()[arrow].layer.opacity, before);
}

TEST(StyleEdit, SliderReleaseWritesTheSpotlightsOwnDefaults) {
  auto m = laid_out_editor();
  const size_t spot = add_layer(*m, OverlayMode::Highlight);
  m->selected_layer = spot;
  m->style.opacity.reset();
  set_prop_slider(*m, K::Opacity, 1.0f);
  commit_prop_slider(*m, K::Opacity);
  EXPECT_FLOAT_EQ(m->doc.layers()[spot].layer.opacity, 1.0f);
  EXPECT_FLOAT_EQ(m->style.spotlight_opacity, 1.0f);
  EXPECT_FALSE(m->style.opacity);
  set_prop_slider(*m, K::Blur, 0.0f);
  commit_prop_slider(*m, K::Blur);
  EXPECT_FLOAT_EQ(*m->doc.layers()[spot].layer.content().blur_radius, 2.0f);
  EXPECT_FLOAT_EQ(m->style.spotlight_blur, 2.0f);
}

TEST(StyleEdit, SliderWithoutAFittingLayerWritesTheToolAtOnce) {
  auto m = laid_out_editor();
  m->tool = AnnotateTool::Spotlight;
  set_prop_slider(*m, K::Opacity, 0.0f);
  EXPECT_FLOAT_EQ(m->style.spotlight_opacity, 0.05f);
  EXPECT_FALSE(m->style.opacity);
  set_prop_slider(*m, K::Blur, 0.0f);
  EXPECT_FLOAT_EQ(m->style.spotlight_blur, 2.0f);
  m->tool = AnnotateTool::Select;
  set_prop_slider(*m, K::Opacity, 1.0f);
  EXPECT_FLOAT_EQ(*m->style.opacity, 1.0f);
  set_prop_slider(*m, K::Magnify, 0.0f);
  EXPECT_FLOAT_EQ(m->style.magnify, 1.5f);
  // A blur layer takes no stroke live: the tool's stroke changes.
  const size_t blur = add_layer(*m, OverlayMode::Blur);
  m->selected_layer = blur;
  set_prop_slider(*m, K::Stroke, 1.0f);
  EXPECT_FALSE(m->live_slider);
  EXPECT_FLOAT_EQ(m->style.stroke_px, 20.0f);
  EXPECT_TRUE(m->undo_stack.empty());
}

TEST(StyleEdit, TextSizeCommitRefitsTheTextLayer) {
  auto m = laid_out_editor();
  std::vector<size_t> refits;
  m->style_hooks.refit_text_layer = [&](size_t i) { refits.push_back(i); };
  const size_t text = add_layer(*m, OverlayMode::Text);
  m->selected_layer = text;
  set_prop_slider(*m, K::Roundness, 0.5f);  // does not apply to text
  set_prop_slider(*m, K::TextSize, 0.25f);
  commit_prop_slider(*m, K::TextSize);
  EXPECT_EQ(*m->doc.layers()[text].layer.content().text_size, 24.0f);
  EXPECT_EQ(refits, std::vector<size_t>{text});
  // The layer went away during the drag: an entry, no write.
  set_prop_slider(*m, K::TextSize, 1.0f);
  m->doc.layers_mut().clear();
  commit_prop_slider(*m, K::TextSize);
  EXPECT_EQ(m->undo_stack.size(), 2u);
}

TEST(StyleEdit, ShownValues) {
  auto m = laid_out_editor();
  const size_t text = add_layer(*m, OverlayMode::Text);
  m->doc.layers_mut()[text].layer.content_mut().text_bg_radius_px = 60.0f;
  m->selected_layer = text;
  EXPECT_FLOAT_EQ(prop_slider_shown(*m, K::TextBackgroundRadius), 48.0f);
  const size_t step = add_layer(*m, OverlayMode::Step);
  m->selected_layer = step;
  m->doc.layers_mut()[step].layer.content_mut().text_size.reset();
  EXPECT_FLOAT_EQ(prop_slider_shown(*m, K::TextSize), 18.0f);
  const size_t arrow = add_layer(*m, OverlayMode::Arrow);
  m->doc.layers_mut()[arrow].layer.arrow_head = OverlayArrowHead::Both;
  m->selected_layer = arrow;
  EXPECT_EQ(shown_arrow_head(*m), OverlayArrowHead::Filled);
  EXPECT_TRUE(shown_both_ends(*m));
  const size_t outline = add_layer(*m, OverlayMode::Outline);
  m->doc.layers_mut()[outline].layer.dashed = true;
  m->selected_layer = outline;
  EXPECT_EQ(shown_stroke_style(*m), OverlayStrokeStyle::Dashed);
  m->selected_layer.reset();
  m->style.mosaic_cell = 0.0f;
  EXPECT_FLOAT_EQ(prop_slider_shown(*m, K::BlockSize), 0.0f);
}

TEST(StyleEdit, SectionsPerLayerAndTool) {
  auto m = laid_out_editor();
  struct Case {
    std::optional<OverlayMode> mode;
    AnnotateTool tool;
    std::vector<S> sections;
  };
  const Case cases[] = {
      {std::nullopt, AnnotateTool::Select, {S::Color, S::Stroke, S::Hint}},
      {OverlayMode::Text,
       AnnotateTool::Select,
       {S::TextBackground, S::Opacity, S::Font, S::TextSize, S::BoldAndColor, S::Footer}},
      {std::nullopt,
       AnnotateTool::Text,
       {S::TextBackground, S::Stroke, S::Font, S::TextSize, S::BoldAndColor}},
      {OverlayMode::Step,
       AnnotateTool::Select,
       {S::Color, S::StepTextColor, S::Opacity, S::Step, S::Font, S::TextSize, S::Footer}},
      {OverlayMode::Highlight, AnnotateTool::Select, {S::Roundness, S::Opacity, S::Blur, S::Footer}},
      {OverlayMode::Arrow, AnnotateTool::Select, {S::Color, S::Line, S::Stroke, S::Opacity, S::Footer}},
      {std::nullopt, AnnotateTool::Rectangle, {S::Color, S::LineStyle, S::Fill, S::Stroke, S::Roundness}},
      {std::nullopt, AnnotateTool::Highlighter, {S::Color, S::Brush}},
      {OverlayMode::Mosaic, AnnotateTool::Select, {S::Color, S::Mosaic, S::Footer}},
      {std::nullopt, AnnotateTool::Magnifier, {S::Magnify, S::Color, S::Stroke}},
      {OverlayMode::Blur, AnnotateTool::Select, {S::Stroke, S::Blur, S::Footer}},
      {std::nullopt, AnnotateTool::Crop, {S::CropHint}},
  };
  for (const Case& c : cases) {
    m->doc.layers_mut().clear();
    m->selected_layer.reset();
    m->tool = c.tool;
    if (c.mode) m->selected_layer = add_layer(*m, *c.mode);
    if (c.mode == OverlayMode::Highlight) m->doc.layers_mut()[0].layer.shape = OverlayShape::RoundedRect;
    EXPECT_EQ(props_sections(*m), c.sections) << (c.mode ? int(*c.mode) : -1) << " tool " << int(c.tool);
  }
  // A selection that indexes no layer: the tool's sections and the footer.
  m->doc.layers_mut().clear();
  m->tool = AnnotateTool::Select;
  m->selected_layer = 5;
  EXPECT_EQ(props_sections(*m), (std::vector<S>{S::Color, S::Stroke, S::Footer}));
}

TEST(StyleEdit, ChoicesFollowTheEditRule) {
  auto m = laid_out_editor();
  int remembered = 0;
  m->style_hooks.remember_tool_prefs = [&] { ++remembered; };
  const size_t arrow = add_layer(*m, OverlayMode::Arrow);
  m->selected_layer = arrow;
  m->open_menu = 0;
  choose_stroke_style(*m, OverlayStrokeStyle::Dashed);
  EXPECT_EQ(m->open_menu, kMenuNone);
  EXPECT_TRUE(m->doc.layers()[arrow].layer.dashed);
  EXPECT_EQ(m->style.stroke_style, OverlayStrokeStyle::Dashed);
  choose_stroke_style(*m, OverlayStrokeStyle::Solid);
  EXPECT_FALSE(m->doc.layers()[arrow].layer.dashed);
  EXPECT_EQ(m->undo_stack.size(), 2u);
  EXPECT_EQ(remembered, 2);

  // Curved seeds knots once; an edited curve is kept; straight drops them.
  choose_path_kind(*m, OverlayPathKind::Curved);
  ASSERT_FALSE(m->doc.layers()[arrow].layer.content().points.empty());
  m->doc.layers_mut()[arrow].layer.content_mut().points[0] = {0.1f, 0.9f};
  choose_path_kind(*m, OverlayPathKind::Curved);
  EXPECT_EQ(m->doc.layers()[arrow].layer.content().points[0], (OverlayPoint{0.1f, 0.9f}));
  choose_path_kind(*m, OverlayPathKind::Straight);
  EXPECT_TRUE(m->doc.layers()[arrow].layer.content().points.empty());

  // A legacy "both" head: both ends off leaves a filled head.
  m->doc.layers_mut()[arrow].layer.arrow_head = OverlayArrowHead::Both;
  toggle_both_ends(*m);
  EXPECT_FALSE(m->doc.layers()[arrow].layer.both_ends);
  EXPECT_EQ(m->doc.layers()[arrow].layer.arrow_head, OverlayArrowHead::Filled);
  choose_arrow_head(*m, OverlayArrowHead::Diamond);
  EXPECT_EQ(m->doc.layers()[arrow].layer.arrow_head, OverlayArrowHead::Diamond);

  // A selection that indexes no layer still pushes an entry and sets the tool.
  const size_t undo = m->undo_stack.size();
  m->selected_layer = 9;
  choose_arrow_head(*m, OverlayArrowHead::Stick);
  EXPECT_EQ(m->undo_stack.size(), undo + 1);
  EXPECT_EQ(m->style.arrow_head, OverlayArrowHead::Stick);
}

TEST(StyleEdit, FillSidesBoldAndBrush) {
  auto m = laid_out_editor();
  const size_t ellipse = add_layer(*m, OverlayMode::Circle);
  m->doc.layers_mut()[ellipse].layer.shape = OverlayShape::Ellipse;
  m->selected_layer = ellipse;
  const bool fill_before = m->style.fill;
  toggle_fill(*m);
  EXPECT_EQ(m->doc.layers()[ellipse].mode, OverlayMode::Outline);
  toggle_fill(*m);
  EXPECT_EQ(m->doc.layers()[ellipse].mode, OverlayMode::Circle);
  EXPECT_EQ(m->style.fill, fill_before);
  const size_t polygon = add_layer(*m, OverlayMode::Box);
  m->doc.layers_mut()[polygon].layer.shape = OverlayShape::Polygon;
  m->selected_layer = polygon;
  toggle_fill(*m);
  toggle_fill(*m);
  EXPECT_EQ(m->doc.layers()[polygon].mode, OverlayMode::Box);

  struct Sides {
    uint8_t stored;
    bool up;
    uint8_t want;
  };
  for (const Sides& s : {Sides{12, true, 12}, Sides{3, false, 3}, Sides{2, true, 3}, Sides{2, false, 3},
                         Sides{6, true, 7}, Sides{20, false, 12}}) {
    m->doc.layers_mut()[polygon].layer.polygon_sides = s.stored;
    step_polygon_sides(*m, s.up);
    EXPECT_EQ(m->doc.layers()[polygon].layer.polygon_sides, s.want) << int(s.stored) << s.up;
  }

  // Bold without a text layer flips the tool only, no entry.
  m->selected_layer.reset();
  const size_t undo = m->undo_stack.size();
  toggle_text_bold(*m);
  EXPECT_TRUE(m->style.text_bold);
  EXPECT_EQ(m->undo_stack.size(), undo);
  const size_t text = add_layer(*m, OverlayMode::Text);
  m->selected_layer = text;
  toggle_text_bold(*m);
  EXPECT_TRUE(m->doc.layers()[text].layer.content().text_bold);
  EXPECT_EQ(m->undo_stack.size(), undo + 1);

  const size_t hl = add_layer(*m, OverlayMode::Highlighter);
  m->selected_layer = hl;
  choose_highlighter_width(*m, 40.0f);
  EXPECT_FLOAT_EQ(m->doc.layers()[hl].layer.stroke_px, 40.0f);
  EXPECT_FLOAT_EQ(m->style.stroke_px, 40.0f);
  choose_highlight_style(*m, OverlayHighlightStyle::Soft);
  EXPECT_EQ(m->doc.layers()[hl].layer.content().highlight_style, OverlayHighlightStyle::Soft);

  const size_t undo2 = m->undo_stack.size();
  set_mosaic_erase(*m, true);
  EXPECT_TRUE(m->style.mosaic_erase);
  EXPECT_EQ(m->undo_stack.size(), undo2);
}

TEST(StyleEdit, OneMenuOpenAtATime) {
  auto m = laid_out_editor();
  toggle_menu(*m, 1);
  EXPECT_EQ(m->open_menu, 1);
  toggle_menu(*m, 2);
  EXPECT_EQ(m->open_menu, 2);
  toggle_menu(*m, 2);
  EXPECT_EQ(m->open_menu, kMenuNone);
}

}  // namespace
