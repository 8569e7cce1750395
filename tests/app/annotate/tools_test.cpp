#include "app/annotate/tools.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "app/annotate/live_layers.hpp"
#include "app/settings/screenshot.hpp"
#include "drawing_fixture.hpp"

namespace {

using namespace drawing_test;
using settings::ShotAnnotateMemory;
using settings::ShotAnnotateToolPrefs;

TEST(Tools, ChoosingTheCurrentToolReturnsToSelectAndKeepsTheSelection) {
  auto m = laid_out_editor();
  add_box(*m, 100, 100, 200, 200);
  choose_tool(*m, AnnotateTool::Arrow, nullptr);
  select_layer(*m, 0);
  choose_tool(*m, AnnotateTool::Arrow, nullptr);
  EXPECT_EQ(m->tool, AnnotateTool::Select);
  EXPECT_EQ(m->selected_layer, 0u);
  choose_tool(*m, AnnotateTool::Pen, nullptr);
  EXPECT_EQ(m->tool, AnnotateTool::Pen);
  EXPECT_FALSE(m->selected_layer);
}

TEST(Tools, CropKeepsAnActiveRectangleAndStartsWithTheWholeImage) {
  auto m = laid_out_editor();
  choose_tool(*m, AnnotateTool::Crop, nullptr);
  EXPECT_TRUE(m->crop_active);
  EXPECT_EQ(m->crop_rect, (NormRect{0, 0, 1, 1}));
  m->crop_rect = {0.1f, 0.1f, 0.5f, 0.5f};
  choose_tool(*m, AnnotateTool::Pen, nullptr);
  EXPECT_FALSE(m->crop_active);
  m->crop_active = true;
  choose_tool(*m, AnnotateTool::Crop, nullptr);
  EXPECT_EQ(m->crop_rect, (NormRect{0.1f, 0.1f, 0.5f, 0.5f}));
}

TEST(Tools, EachToolResetsToItsOwnDefaults) {
  struct Case {
    AnnotateTool tool;
    float stroke;
    const char* color;
    OverlayShape shape;
  };
  const Case cases[] = {
      {AnnotateTool::Arrow, 4.0f, "#EF4444", OverlayShape::Rectangle},
      {AnnotateTool::Ellipse, 4.0f, "#EF4444", OverlayShape::Ellipse},
      {AnnotateTool::Polygon, 4.0f, "#EF4444", OverlayShape::Polygon},
      {AnnotateTool::Highlighter, 24.0f, "#F5E642", OverlayShape::Rectangle},
      {AnnotateTool::Blur, 28.0f, "#EF4444", OverlayShape::Rectangle},
      {AnnotateTool::Pen, 6.0f, "#EF4444", OverlayShape::Rectangle},
      {AnnotateTool::Magnifier, 5.0f, "#F8FAFC", OverlayShape::Rectangle},
  };
  for (const Case& c : cases) {
    auto m = laid_out_editor();
    m->style.stroke_px = 17.0f;
    m->style.opacity = 0.3f;
    choose_tool(*m, c.tool, nullptr);
    SCOPED_TRACE(static_cast<int>(c.tool));
    EXPECT_EQ(m->style.stroke_px, c.stroke);
    EXPECT_EQ(m->style.color, c.color);
    EXPECT_EQ(m->style.shape, c.shape);
    EXPECT_FALSE(m->style.opacity);
  }
}

TEST(Tools, RememberedPrefsApplyWithTheirRules) {
  auto m = laid_out_editor();
  ShotAnnotateMemory memory;
  ShotAnnotateToolPrefs mag;
  mag.magnify = 10.0f;
  memory.set("magnifier", mag);
  ShotAnnotateToolPrefs shape;
  shape.shape = OverlayShape::Circle;
  shape.stroke_px = 9.0f;
  memory.set("shape", shape);
  ShotAnnotateToolPrefs step;
  step.step_format = StepNumberFormat::UpperRoman;
  step.step_text_color = "not a colour";
  memory.set("step", step);

  choose_tool(*m, AnnotateTool::Magnifier, &memory);
  EXPECT_EQ(m->style.magnify, 8.0f);
  mag.magnify = 1.0f;
  memory.set("magnifier", mag);
  choose_tool(*m, AnnotateTool::Select, &memory);
  choose_tool(*m, AnnotateTool::Magnifier, &memory);
  EXPECT_EQ(m->style.magnify, 1.5f);

  choose_tool(*m, AnnotateTool::Rectangle, &memory);
  EXPECT_EQ(m->style.shape, OverlayShape::Rectangle);
  EXPECT_EQ(m->style.stroke_px, 9.0f);

  // A document with a step keeps its numbering.
  m->doc.layers_mut().push_back({OverlayMode::Step, OverlayLayer::for_mode(OverlayMode::Step), std::nullopt});
  choose_tool(*m, AnnotateTool::Step, &memory);
  EXPECT_EQ(m->doc.step_format(), StepNumberFormat::Decimal);
  EXPECT_EQ(m->style.step_text_color, OverlayColor{});  // unparsable: black
  m->doc.replace_layers({});
  choose_tool(*m, AnnotateTool::Arrow, &memory);
  choose_tool(*m, AnnotateTool::Step, &memory);
  EXPECT_EQ(m->doc.step_format(), StepNumberFormat::UpperRoman);
}

TEST(Tools, RememberingStoresTheToolsFieldsOnlyWhenOn) {
  auto m = laid_out_editor();
  settings::ScreenshotSettings s;
  choose_tool(*m, AnnotateTool::Pen, nullptr);
  m->style.stroke_px = 12.0f;
  s.remember_annotate_style = false;
  EXPECT_FALSE(remember_tool_prefs(*m, s));
  EXPECT_TRUE(s.annotate_style_memory.is_empty());

  s.remember_annotate_style = true;
  ASSERT_TRUE(remember_tool_prefs(*m, s));
  const ShotAnnotateToolPrefs* pen = s.annotate_style_memory.get("pen");
  ASSERT_NE(pen, nullptr);
  ShotAnnotateToolPrefs expected;
  expected.color = "#EF4444";
  expected.stroke_px = 12.0f;
  expected.stroke_style = OverlayStrokeStyle::Solid;
  EXPECT_EQ(*pen, expected);                 // exactly color, stroke_px and stroke_style
  EXPECT_FALSE(remember_tool_prefs(*m, s));  // unchanged: nothing to save

  // With a selected layer, its mode decides the key.
  add_box(*m, 10, 10, 100, 100, OverlayMode::Outline);
  select_layer(*m, 0);
  ASSERT_TRUE(remember_tool_prefs(*m, s));
  EXPECT_NE(s.annotate_style_memory.get("shape"), nullptr);
}

TEST(Tools, HighlighterPresetIsTheNearest) {
  const std::pair<float, float> cases[] = {{19, 24}, {32, 24}, {33, 40}, {18, 14},
                                           {30, 24}, {40, 40}, {1, 14}};
  for (auto [stroke, preset] : cases) EXPECT_EQ(highlighter_preset(stroke), preset) << stroke;
  ToolStyle s;
  s.stroke_px = 24.0f;
  s.highlight_style = OverlayHighlightStyle::Marker;
  // A 28 px line on a display image half the base's height: 56 / 1.4 = 40.
  EXPECT_FLOAT_EQ(highlighter_width(s, text_band::TextBand{0, 0, 100, 28}, 1000, 500), 40.0f);
  // Away from text each brush paints a band as wide as the preset: the
  // stroke brushes paint 1.4, 1.7 and 1.9 times their width, a box its own.
  const std::pair<OverlayHighlightStyle, float> painted[] = {{OverlayHighlightStyle::Marker, 1.4f},
                                                             {OverlayHighlightStyle::Soft, 1.7f},
                                                             {OverlayHighlightStyle::Chisel, 1.9f},
                                                             {OverlayHighlightStyle::Rect, 1.0f}};
  for (auto [brush, factor] : painted) {
    s.highlight_style = brush;
    EXPECT_FLOAT_EQ(highlighter_width(s, std::nullopt, 1000, 500) * factor, 24.0f) << static_cast<int>(brush);
  }
}

TEST(Tools, DefaultColoursByMode) {
  EXPECT_EQ(mode_color_or_default("#112233", OverlayMode::Highlight), "#243044");
  EXPECT_EQ(mode_color_or_default("", OverlayMode::Highlighter), "#F5E642");
  EXPECT_EQ(mode_color_or_default("#112233", OverlayMode::Highlighter), "#112233");
  EXPECT_EQ(mode_color_or_default("", OverlayMode::Pen), "");
}

TEST(Tools, ToolStyleGoesOntoANewLayer) {
  ToolStyle s;
  s.color = "#00FF00";
  s.stroke_px = 100.0f;
  s.stroke_style = OverlayStrokeStyle::Dashed;
  s.opacity = 0.9f;
  OverlayLayer hl = OverlayLayer::for_mode(OverlayMode::Highlighter);
  apply_tool_style(s, OverlayMode::Highlighter, hl, 40.0f);
  EXPECT_EQ(hl.opacity, 0.62f);
  EXPECT_EQ(hl.stroke_px, 40.0f);
  EXPECT_TRUE(hl.dashed);
  OverlayLayer box = OverlayLayer::for_mode(OverlayMode::Box);
  apply_tool_style(s, OverlayMode::Box, box, 0.0f);
  EXPECT_EQ(box.stroke_px, 100.0f) << "a shape keeps the width its release keeps";
  OverlayLayer step = OverlayLayer::for_mode(OverlayMode::Step);
  apply_tool_style(s, OverlayMode::Step, step, 0.0f);
  EXPECT_EQ(step.stroke_px, 64.0f) << "a step marker is cut at its own limit";
  EXPECT_EQ(box.color, OverlayColor::rgb(0, 255, 0));
  OverlayLayer spot = OverlayLayer::for_mode(OverlayMode::Highlight);
  apply_tool_style(s, OverlayMode::Highlight, spot, 0.0f);
  EXPECT_EQ(spot.color, OverlayColor::rgb(0x24, 0x30, 0x44));
  EXPECT_EQ(spot.opacity, 0.36f);
}

// What the user set looks the same while a layer is dragged and once the
// release draws it: the layer shown under the pointer and the one committed
// carry the same style. Each case sets what one tool reads and says what
// both layers must show.
TEST(Tools, TheLayerShownWhileDraggingIsTheOneDrawn) {
  struct Case {
    const char* name;
    AnnotateTool tool;
    std::function<void(ToolStyle&)> set;
    std::function<void(const OverlayLayer&)> expect;
  };
  const Case cases[] = {
      {"a filled ellipse drawn as a circle", AnnotateTool::Ellipse,
       [](ToolStyle& s) {
         s.fill = true;
         s.shape = OverlayShape::Circle;
       },
       [](const OverlayLayer& l) {
         EXPECT_EQ(l.shape, OverlayShape::Circle);
         EXPECT_EQ(l.aspect, 1.0f);
       }},
      {"a square outline", AnnotateTool::Rectangle, [](ToolStyle& s) { s.shape = OverlayShape::Square; },
       [](const OverlayLayer& l) { EXPECT_EQ(l.aspect, 1.0f); }},
      {"a step larger than the largest", AnnotateTool::Step, [](ToolStyle& s) { s.step_size = 0.5f; },
       [](const OverlayLayer& l) { EXPECT_EQ(l.size, kMostStepSize); }},
      {"a step smaller than the least", AnnotateTool::Step, [](ToolStyle& s) { s.step_size = 0.001f; },
       [](const OverlayLayer& l) { EXPECT_EQ(l.size, kLeastStepSize); }},
      {"a step's own text colour", AnnotateTool::Step,
       [](ToolStyle& s) { s.step_text_color = OverlayColor::rgb(1, 2, 3); },
       [](const OverlayLayer& l) { EXPECT_EQ(l.content().text_color, OverlayColor::rgb(1, 2, 3)); }},
      {"a dashed, half-clear arrow", AnnotateTool::Arrow,
       [](ToolStyle& s) {
         s.stroke_style = OverlayStrokeStyle::Dashed;
         s.opacity = 0.5f;
         s.both_ends = true;
       },
       [](const OverlayLayer& l) {
         EXPECT_TRUE(l.dashed);
         EXPECT_EQ(l.opacity, 0.5f);
         EXPECT_TRUE(l.both_ends);
       }},
      {"a spotlight under the tool's opacity", AnnotateTool::Spotlight,
       [](ToolStyle& s) {
         s.opacity = 0.9f;
         s.spotlight_opacity = 0.5f;
       },
       [](const OverlayLayer& l) { EXPECT_EQ(l.opacity, 0.5f); }},
      {"a smooth blurred mosaic", AnnotateTool::Mosaic,
       [](ToolStyle& s) {
         s.mosaic_style = OverlayMosaicStyle::BlurSmooth;
         s.blur_radius = 20.0f;
       },
       [](const OverlayLayer& l) {
         EXPECT_EQ(l.content().mosaic_style, OverlayMosaicStyle::BlurSmooth);
         EXPECT_EQ(l.content().blur_radius, 20.0f);
       }},
      {"a magnifier", AnnotateTool::Magnifier, [](ToolStyle& s) { s.magnify = 3.0f; },
       [](const OverlayLayer& l) {
         EXPECT_EQ(l.content().magnify, 3.0f);
         EXPECT_EQ(l.shape, OverlayShape::Circle);
       }},
  };
  // The style a user sees of a layer: everything but where it lies (a
  // step's size, and the aspect of a circle or square, are style). A
  // spotlight and a mosaic draw no line, of any width.
  const auto style_of = [](const ShotLayer& shot) {
    OverlayLayer l = shot.layer;
    l.enabled = true;
    if (shot.mode == OverlayMode::Highlight || shot.mode == OverlayMode::Mosaic) l.stroke_px = 0.0f;
    l.center = {};
    if (shot.mode != OverlayMode::Step) l.size = 0.0f;
    if (l.shape != OverlayShape::Circle && l.shape != OverlayShape::Square) l.aspect = 0.0f;
    OverlayContent& c = l.content_mut();
    c.from = {};
    c.to = {};
    c.points.clear();
    return l;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = laid_out_editor();
    choose_tool(*m, c.tool, nullptr);
    c.set(m->style);
    canvas_press(*m, at(200, 150));
    canvas_move(*m, at(320, 260));
    canvas_move(*m, at(400, 300));
    const LayerList shown = live_layers(*m);
    ASSERT_FALSE(shown.empty());
    const size_t before = m->doc.layers().size();
    canvas_release(*m, at(400, 300));
    ASSERT_GT(m->doc.layers().size(), before);
    const ShotLayer& drawn = m->doc.layers()[before];
    EXPECT_EQ(shown.front().mode, drawn.mode);
    c.expect(shown.front().layer);
    c.expect(drawn.layer);
    EXPECT_TRUE(style_of(shown.front()) == style_of(drawn));
  }

  // A highlighter band (dragged over a line of text) by the same rule: never
  // opaque, and the rect style keeps its rounding.
  ToolStyle s;
  s.highlight_style = OverlayHighlightStyle::Rect;
  s.opacity = 1.0f;
  OverlayLayer shown = OverlayLayer::for_mode(OverlayMode::Highlighter);
  apply_tool_style(s, OverlayMode::Highlighter, shown, 24.0f);
  auto m = laid_out_editor();
  const size_t i = add_drawn_layer(m->doc, OverlayMode::Highlighter, "#F5E642",
                                   drawn_layer_style(s, OverlayMode::Highlighter, s.shape, false),
                                   {0.1f, 0.1f}, {0.5f, 0.15f}, 1000.0f, 500.0f, 24.0f);
  const OverlayLayer& drawn = m->doc.layers()[i].layer;
  for (const OverlayLayer* l : std::initializer_list<const OverlayLayer*>{&shown, &drawn}) {
    EXPECT_EQ(l->opacity, 0.62f);
    EXPECT_GE(l->round, 0.42f);
  }
}

TEST(Tools, FontListDropsHiddenNamesAndCaseDuplicates) {
  const std::vector<std::string> families{"Noto Sans", ".SF Hidden",  "lastresort",
                                          "   ",       "DejaVu Sans", "noto sans",
                                          "Arial",     "LASTRESORT",  "dejavu sans"};
  EXPECT_EQ(filter_font_names(families), (std::vector<std::string>{"Arial", "DejaVu Sans", "Noto Sans"}));
  EXPECT_TRUE(filter_font_names(std::vector<std::string>{}).empty());
}

}  // namespace
