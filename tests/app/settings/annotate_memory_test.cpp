#include "app/settings/annotate_memory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/document/overlay_layer.hpp"
#include "core/json.hpp"

namespace orvel_app::settings {
namespace {

namespace json = orvel_core::json;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

constexpr std::string_view kToolNames[] = {"arrow", "shape", "highlighter", "spotlight", "mosaic",
                                           "blur",  "text",  "step",        "pen",       "magnifier"};

std::string written(const ShotAnnotateMemory& m) {
  json::Writer w;
  write_annotate_memory(w, m);
  return w.take();
}

json::Result<ShotAnnotateMemory> read_text(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  if (!v) return std::unexpected(v.error());
  return read_annotate_memory(*v);
}

ShotAnnotateMemory read_ok(const std::string& text) {
  auto m = read_text(text);
  EXPECT_TRUE(m.has_value()) << text << ": " << (m ? "" : m.error().text());
  return m ? *m : ShotAnnotateMemory{};
}

// Every field of an entry set, so that the key order shows in full.
ShotAnnotateToolPrefs full_prefs() {
  ShotAnnotateToolPrefs p;
  p.color = "#EF4444";
  p.stroke_px = 3.0f;
  p.opacity = 0.5f;
  p.text_size = 18.0f;
  p.text_bold = true;
  p.text_bg = false;
  p.text_bg_color = "#1C1C1E";
  p.text_bg_radius_px = 6.0f;
  p.font = "Noto Sans";
  p.highlight_style = OverlayHighlightStyle::Chisel;
  p.mosaic_style = OverlayMosaicStyle::BlurSecure;
  p.mosaic_cell = 12.5f;
  p.step_style = OverlayStepStyle::SquareOutline;
  p.step_size = 0.08f;
  p.step_format = StepNumberFormat::LowerRoman;
  p.step_text_color = "#00000000";
  p.shape = OverlayShape::Polygon;
  p.fill = true;
  p.round = 0.25f;
  p.arrow_head = OverlayArrowHead::Circle;
  p.both_ends = true;
  p.path_kind = OverlayPathKind::Curved;
  p.stroke_style = OverlayStrokeStyle::DashDotDot;
  p.polygon_sides = 255;
  p.spotlight_opacity = 0.7f;
  p.spotlight_blur = 4.0f;
  p.blur_radius = 16.0f;
  p.magnify = 2.0f;
  return p;
}

// ---------------------------------------------------------------------------
// Writing and reading

TEST(AnnotateMemory, DefaultIsEmpty) {
  const ShotAnnotateMemory m;
  EXPECT_TRUE(m.is_empty());
  EXPECT_EQ(written(m), "{}");
  EXPECT_EQ(read_ok("{}"), m);
}

TEST(AnnotateMemory, WritesPresentFieldsInKeyOrder) {
  ShotAnnotateMemory m;
  m.magnifier = ShotAnnotateToolPrefs{};  // written last of the tools, whatever the order of setting
  m.arrow = full_prefs();
  m.watermark = ShotWatermark{};
  EXPECT_EQ(written(m),
            "{\n"
            "  \"arrow\": {\n"
            "    \"color\": \"#EF4444\",\n"
            "    \"stroke_px\": 3.0,\n"
            "    \"opacity\": 0.5,\n"
            "    \"text_size\": 18.0,\n"
            "    \"text_bold\": true,\n"
            "    \"text_bg\": false,\n"
            "    \"text_bg_color\": \"#1C1C1E\",\n"
            "    \"text_bg_radius_px\": 6.0,\n"
            "    \"font\": \"Noto Sans\",\n"
            "    \"highlight_style\": \"chisel\",\n"
            "    \"mosaic_style\": \"blur_secure\",\n"
            "    \"mosaic_cell\": 12.5,\n"
            "    \"step_style\": \"square_outline\",\n"
            "    \"step_size\": 0.08,\n"
            "    \"step_format\": \"lower_roman\",\n"
            "    \"step_text_color\": \"#00000000\",\n"
            "    \"shape\": \"polygon\",\n"
            "    \"fill\": true,\n"
            "    \"round\": 0.25,\n"
            "    \"arrow_head\": \"circle\",\n"
            "    \"both_ends\": true,\n"
            "    \"path_kind\": \"curved\",\n"
            "    \"stroke_style\": \"dash_dot_dot\",\n"
            "    \"polygon_sides\": 255,\n"
            "    \"spotlight_opacity\": 0.7,\n"
            "    \"spotlight_blur\": 4.0,\n"
            "    \"blur_radius\": 16.0,\n"
            "    \"magnify\": 2.0\n"
            "  },\n"
            "  \"magnifier\": {},\n"
            "  \"watermark\": {\n"
            "    \"text\": \"\",\n"
            "    \"anchor\": \"tile\",\n"
            "    \"opacity\": 0.22,\n"
            "    \"size\": 0.38,\n"
            "    \"spacing\": 0.55,\n"
            "    \"angle\": -28.0,\n"
            "    \"font\": \"\",\n"
            "    \"color\": \"#FFFFFF\",\n"
            "    \"bold\": false,\n"
            "    \"digital\": false\n"
            "  }\n"
            "}");
}

TEST(AnnotateMemory, RoundTripsEveryEntry) {
  ShotAnnotateMemory m;
  for (std::string_view tool : kToolNames) {
    ShotAnnotateToolPrefs p = full_prefs();
    p.font = std::string(tool);  // tell the entries apart
    ASSERT_TRUE(m.set(tool, p));
  }
  m.watermark = ShotWatermark{};
  m.watermark->text = "draft";
  m.watermark->anchor = WatermarkAnchor::BottomLeft;

  const std::string text = written(m);
  const ShotAnnotateMemory back = read_ok(text);
  EXPECT_EQ(back, m);
  EXPECT_EQ(written(back), text);
}

TEST(AnnotateMemory, ReadsEmptyForms) {
  for (const char* text : {"{}", R"({"arrow": null})", R"({"watermark": null, "pen": null})",
                           R"({"crop": {"color": 1}, "select": "x"})"}) {
    const ShotAnnotateMemory m = read_ok(text);
    EXPECT_TRUE(m.is_empty()) << text;
    EXPECT_EQ(written(m), "{}") << text;
  }
}

TEST(AnnotateMemory, ReadsEntries) {
  const ShotAnnotateMemory empty_entry = read_ok(R"({"arrow": {}})");
  ASSERT_TRUE(empty_entry.arrow.has_value());
  EXPECT_EQ(*empty_entry.arrow, ShotAnnotateToolPrefs{});
  EXPECT_FALSE(empty_entry.is_empty());
  EXPECT_EQ(written(empty_entry), "{\n  \"arrow\": {}\n}");

  const ShotAnnotateMemory integer = read_ok(R"({"arrow": {"stroke_px": 3}})");
  EXPECT_EQ(integer.arrow->stroke_px, 3.0f);
  EXPECT_EQ(written(integer), "{\n  \"arrow\": {\n    \"stroke_px\": 3.0\n  }\n}");

  // Values are stored as they stand, neither clamped nor checked.
  const ShotAnnotateMemory raw =
      read_ok(R"({"shape": {"stroke_px": -3, "color": "blue", "polygon_sides": 0}})");
  EXPECT_EQ(raw.shape->stroke_px, -3.0f);
  EXPECT_EQ(raw.shape->color, "blue");
  EXPECT_EQ(raw.shape->polygon_sides, 0);

  // null is none; unknown keys are skipped.
  const ShotAnnotateMemory nulls =
      read_ok(R"({"arrow": {"arrow_head": null, "text_color": "#FFFFFF", "feather": 0.2, "opacity": 0.9}})");
  EXPECT_FALSE(nulls.arrow->arrow_head.has_value());
  EXPECT_EQ(nulls.arrow->opacity, 0.9f);
  EXPECT_EQ(written(nulls), "{\n  \"arrow\": {\n    \"opacity\": 0.9\n  }\n}");

  // The last of duplicate keys counts, at both levels.
  const ShotAnnotateMemory dup =
      read_ok(R"({"pen": {"stroke_px": 1, "stroke_px": 2}, "step": {}, "step": null})");
  EXPECT_EQ(dup.pen->stroke_px, 2.0f);
  EXPECT_FALSE(dup.step.has_value());

  // The unit-variant form of a word.
  const ShotAnnotateMemory unit = read_ok(R"({"arrow": {"arrow_head": {"taper": null}}})");
  EXPECT_EQ(unit.arrow->arrow_head, OverlayArrowHead::Taper);
}

TEST(AnnotateMemory, ReadsWatermark) {
  const ShotAnnotateMemory m = read_ok(R"({"watermark": {}})");
  ASSERT_TRUE(m.watermark.has_value());
  EXPECT_EQ(*m.watermark, ShotWatermark{});
  EXPECT_FALSE(m.is_empty());
  const std::string text = written(m);
  EXPECT_NE(text.find("\"digital\": false"), std::string::npos);
  EXPECT_EQ(read_ok(text), m);
}

TEST(AnnotateMemory, RefusesValuesThatDoNotFit) {
  for (const char* text : {
           R"(null)",
           R"("arrow")",
           R"(1)",
           R"(true)",
           R"({"arrow": "x"})",
           R"({"arrow": 1})",
           R"({"arrow": false})",
           R"({"shape": {"polygon_sides": 6.0}})",
           R"({"shape": {"polygon_sides": 300}})",
           R"({"shape": {"polygon_sides": -1}})",
           R"({"shape": {"polygon_sides": 6e0}})",
           R"({"arrow": {"arrow_head": "Open"}})",
           R"({"arrow": {"arrow_head": 1}})",
           R"({"arrow": {"stroke_px": "3"}})",
           R"({"arrow": {"color": 16711680}})",
           R"({"text": {"text_bold": 1}})",
           R"({"text": {"font": ["Noto"]}})",
           R"({"shape": {"shape": "oval"}})",
           R"({"step": {"step_format": "roman"}})",
           R"({"watermark": {"opacity": null}})",
           R"({"watermark": "tile"})",
           R"({"watermark": 0})",
       }) {
    EXPECT_FALSE(read_text(text).has_value()) << text;
  }
}

TEST(AnnotateMemory, NonFiniteFloatsAreWrittenAsNullAndReadAsNone) {
  ShotAnnotateMemory m;
  ShotAnnotateToolPrefs p;
  p.stroke_px = kNaN;
  p.opacity = std::numeric_limits<float>::infinity();
  ASSERT_TRUE(m.set("pen", p));
  const std::string text = written(m);
  EXPECT_EQ(text, "{\n  \"pen\": {\n    \"stroke_px\": null,\n    \"opacity\": null\n  }\n}");
  const ShotAnnotateMemory back = read_ok(text);
  ASSERT_TRUE(back.pen.has_value());
  EXPECT_EQ(*back.pen, ShotAnnotateToolPrefs{});
}

// ---------------------------------------------------------------------------
// get and set

TEST(AnnotateMemory, GetAndSetByToolName) {
  ShotAnnotateMemory m;
  for (std::string_view tool : kToolNames) {
    EXPECT_EQ(m.get(tool), nullptr) << tool;
    ShotAnnotateToolPrefs p;
    p.font = std::string(tool);
    EXPECT_TRUE(m.set(tool, p)) << tool;
    ASSERT_NE(m.get(tool), nullptr) << tool;
    EXPECT_EQ(m.get(tool)->font, tool);
  }

  m.watermark = ShotWatermark{};
  const ShotAnnotateMemory before = m;
  for (std::string_view name : {"Arrow", "crop", "select", "watermark", "", "arrow "}) {
    EXPECT_EQ(m.get(name), nullptr) << name;
    EXPECT_FALSE(m.set(name, full_prefs())) << name;
  }
  EXPECT_EQ(m, before);
}

TEST(AnnotateMemory, SetReportsChanges) {
  ShotAnnotateMemory m;
  ShotAnnotateToolPrefs p;
  p.color = "#EF4444";
  p.stroke_px = 4.0f;
  EXPECT_TRUE(m.set("arrow", p));
  EXPECT_FALSE(m.set("arrow", p));  // same prefs again

  ShotAnnotateToolPrefs none_vs_value = p;
  none_vs_value.both_ends = false;
  EXPECT_TRUE(m.set("arrow", none_vs_value));  // a none never equals a value
  EXPECT_EQ(m.get("arrow")->both_ends, false);

  ShotAnnotateToolPrefs zero = none_vs_value;
  zero.stroke_px = -0.0f;
  ShotAnnotateToolPrefs positive_zero = none_vs_value;
  positive_zero.stroke_px = 0.0f;
  EXPECT_TRUE(m.set("arrow", zero));
  EXPECT_FALSE(m.set("arrow", positive_zero));  // floats compare by value

  ShotAnnotateToolPrefs nan = p;
  nan.opacity = kNaN;
  EXPECT_TRUE(m.set("pen", nan));
  EXPECT_TRUE(m.set("pen", nan));  // a stored NaN never equals anything
}

TEST(AnnotateMemory, ToolNameForMode) {
  const std::pair<OverlayMode, std::optional<std::string_view>> cases[] = {
      {OverlayMode::Mask, std::nullopt},
      {OverlayMode::Highlight, "spotlight"},
      {OverlayMode::Arrow, "arrow"},
      {OverlayMode::Box, "shape"},
      {OverlayMode::Outline, "shape"},
      {OverlayMode::Circle, "shape"},
      {OverlayMode::Text, "text"},
      {OverlayMode::Mosaic, "mosaic"},
      {OverlayMode::Highlighter, "highlighter"},
      {OverlayMode::Step, "step"},
      {OverlayMode::Blur, "blur"},
      {OverlayMode::Pen, "pen"},
      {OverlayMode::Magnifier, "magnifier"},
  };
  for (const auto& [mode, name] : cases) EXPECT_EQ(tool_name_for_mode(mode), name) << word(mode);
}

// ---------------------------------------------------------------------------
// from_layer

TEST(AnnotateFromLayer, MaskAndBlurWithoutRadiusGiveNothing) {
  EXPECT_EQ(ShotAnnotateToolPrefs::from_layer(OverlayMode::Mask, OverlayLayer::for_mode(OverlayMode::Mask)),
            ShotAnnotateToolPrefs{});
  EXPECT_EQ(ShotAnnotateToolPrefs::from_layer(OverlayMode::Blur, OverlayLayer::for_mode(OverlayMode::Blur)),
            ShotAnnotateToolPrefs{});

  OverlayLayer blur = OverlayLayer::for_mode(OverlayMode::Blur);
  blur.content_mut().blur_radius = 12.0f;
  ShotAnnotateToolPrefs expected;
  expected.blur_radius = 12.0f;
  EXPECT_EQ(ShotAnnotateToolPrefs::from_layer(OverlayMode::Blur, blur), expected);
}

TEST(AnnotateFromLayer, Spotlight) {
  OverlayLayer layer = OverlayLayer::for_mode(OverlayMode::Highlight);
  ShotAnnotateToolPrefs expected;
  expected.spotlight_opacity = layer.opacity;
  EXPECT_EQ(ShotAnnotateToolPrefs::from_layer(OverlayMode::Highlight, layer), expected);

  layer.content_mut().blur_radius = 5.0f;
  expected.spotlight_blur = 5.0f;
  EXPECT_EQ(ShotAnnotateToolPrefs::from_layer(OverlayMode::Highlight, layer), expected);
}

TEST(AnnotateFromLayer, ArrowAndEffectiveStrokeStyle) {
  struct Case {
    OverlayStrokeStyle style;
    bool dashed;
    OverlayStrokeStyle expected;
  };
  const Case cases[] = {
      {OverlayStrokeStyle::Solid, false, OverlayStrokeStyle::Solid},
      {OverlayStrokeStyle::Solid, true, OverlayStrokeStyle::Dashed},
      {OverlayStrokeStyle::Dotted, false, OverlayStrokeStyle::Dotted},
      {OverlayStrokeStyle::Dotted, true, OverlayStrokeStyle::Dotted},
  };
  for (const Case& c : cases) {
    OverlayLayer layer = OverlayLayer::for_mode(OverlayMode::Arrow);
    layer.stroke_style = c.style;
    layer.dashed = c.dashed;
    layer.arrow_head = OverlayArrowHead::Diamond;
    layer.both_ends = true;
    layer.path_kind = OverlayPathKind::Curved;
    const auto p = ShotAnnotateToolPrefs::from_layer(OverlayMode::Arrow, layer);
    EXPECT_EQ(p.stroke_style, c.expected);
    EXPECT_EQ(p.color, "#EF4444");
    EXPECT_EQ(p.stroke_px, 12.0f);
    EXPECT_EQ(p.opacity, 1.0f);
    EXPECT_EQ(p.arrow_head, OverlayArrowHead::Diamond);
    EXPECT_EQ(p.both_ends, true);
    EXPECT_EQ(p.path_kind, OverlayPathKind::Curved);
    EXPECT_FALSE(p.shape || p.step_format || p.magnify);

    const auto pen = ShotAnnotateToolPrefs::from_layer(OverlayMode::Pen, layer);
    EXPECT_EQ(pen.stroke_style, c.expected);
    EXPECT_FALSE(pen.arrow_head.has_value());
  }
}

TEST(AnnotateFromLayer, Shapes) {
  for (OverlayMode mode : {OverlayMode::Box, OverlayMode::Outline, OverlayMode::Circle}) {
    OverlayLayer layer = OverlayLayer::for_mode(mode);
    layer.polygon_sides = 9;
    layer.color = OverlayColor::transparent();
    const auto p = ShotAnnotateToolPrefs::from_layer(mode, layer);
    EXPECT_EQ(p.shape, layer.shape) << word(mode);
    EXPECT_EQ(p.round, layer.round);
    EXPECT_EQ(p.polygon_sides, 9);
    EXPECT_EQ(p.fill, mode != OverlayMode::Outline);
    EXPECT_EQ(p.stroke_style, OverlayStrokeStyle::Solid);
    EXPECT_EQ(p.color, "#00000000");
    EXPECT_EQ(p.stroke_px, layer.stroke_px);
  }
}

TEST(AnnotateFromLayer, TextContrastBackground) {
  struct Case {
    OverlayColor color;
    const char* expected;
  };
  const Case cases[] = {
      {OverlayColor(0xFFFFFF), "#1C1C1E"},           {OverlayColor(0xF5E642), "#1C1C1E"},
      {OverlayColor::rgb(160, 160, 160), "#1C1C1E"}, {OverlayColor(0xEF4444), "#FFFFFF"},
      {OverlayColor::rgb(159, 159, 159), "#FFFFFF"}, {OverlayColor(0x000000), "#FFFFFF"},
      {OverlayColor::transparent(), "#FFFFFF"},
  };
  for (const Case& c : cases) {
    OverlayLayer layer = OverlayLayer::for_mode(OverlayMode::Text);
    layer.color = c.color;
    const auto p = ShotAnnotateToolPrefs::from_layer(OverlayMode::Text, layer);
    EXPECT_EQ(p.text_bg_color, c.expected) << c.color.to_hex();
    EXPECT_EQ(p.text_bg, false);
    EXPECT_EQ(p.text_bg_radius_px, 6.0f);
    EXPECT_EQ(p.text_size, 14.0f);  // the line width stands in for a missing text size
    EXPECT_EQ(p.text_bold, false);
    EXPECT_FALSE(p.stroke_px.has_value());
    EXPECT_FALSE(p.font.has_value());
    EXPECT_EQ(p.color, c.color.to_hex());
  }
}

TEST(AnnotateFromLayer, TextWithContent) {
  OverlayLayer layer = OverlayLayer::for_mode(OverlayMode::Text);
  OverlayContent& c = layer.content_mut();
  c.text_bg_color = OverlayColor(0x112233);
  c.text_bg_radius_px = 10.0f;
  c.text_size = 30.0f;
  c.text_bold = true;
  c.font = "Noto Serif";
  layer.opacity = 0.8f;
  const auto p = ShotAnnotateToolPrefs::from_layer(OverlayMode::Text, layer);
  ShotAnnotateToolPrefs expected;
  expected.color = "#EF4444";
  expected.opacity = 0.8f;
  expected.text_size = 30.0f;
  expected.text_bold = true;
  expected.text_bg = true;
  expected.text_bg_color = "#112233";
  expected.text_bg_radius_px = 10.0f;
  expected.font = "Noto Serif";
  EXPECT_EQ(p, expected);
}

TEST(AnnotateFromLayer, Step) {
  OverlayLayer layer = OverlayLayer::for_mode(OverlayMode::Step);
  layer.size = 0.08f;
  layer.stroke_px = 40.0f;
  auto p = ShotAnnotateToolPrefs::from_layer(OverlayMode::Step, layer);
  EXPECT_EQ(p.step_size, 0.08f);
  EXPECT_FALSE(p.stroke_px.has_value());
  EXPECT_EQ(p.step_style, OverlayStepStyle::Filled);
  EXPECT_FALSE(p.step_text_color.has_value());
  EXPECT_FALSE(p.step_format.has_value());  // the editor adds its own numbering
  EXPECT_FALSE(p.font.has_value());

  layer.content_mut().text_color = OverlayColor(0x0000FF);
  layer.content_mut().font = "DejaVu Sans";
  layer.content_mut().step_style = OverlayStepStyle::Square;
  p = ShotAnnotateToolPrefs::from_layer(OverlayMode::Step, layer);
  EXPECT_EQ(p.step_text_color, "#0000FF");
  EXPECT_EQ(p.font, "DejaVu Sans");
  EXPECT_EQ(p.step_style, OverlayStepStyle::Square);
}

TEST(AnnotateFromLayer, Magnifier) {
  const std::pair<std::optional<float>, float> cases[] = {
      {10.0f, 8.0f}, {1.0f, 1.5f}, {std::nullopt, 2.0f}, {3.5f, 3.5f}};
  for (const auto& [magnify, expected] : cases) {
    OverlayLayer layer = OverlayLayer::for_mode(OverlayMode::Magnifier);
    layer.content_mut().magnify = magnify;
    const auto p = ShotAnnotateToolPrefs::from_layer(OverlayMode::Magnifier, layer);
    EXPECT_EQ(p.magnify, expected);
    EXPECT_EQ(p.color, "#F8FAFC");
    EXPECT_EQ(p.stroke_px, 5.0f);
    EXPECT_FALSE(p.opacity.has_value());
  }
}

// A layer without a content record reads as if it held the default one.
TEST(AnnotateFromLayer, LayerWithoutContent) {
  const OverlayLayer bare = OverlayLayer::for_mode(OverlayMode::Box);
  ASSERT_FALSE(bare.has_content());

  const auto mosaic = ShotAnnotateToolPrefs::from_layer(OverlayMode::Mosaic, bare);
  ShotAnnotateToolPrefs expected;
  expected.color = "#EF4444";
  expected.mosaic_style = OverlayMosaicStyle::Classic;
  expected.mosaic_cell = 0.0f;
  EXPECT_EQ(mosaic, expected);

  EXPECT_EQ(ShotAnnotateToolPrefs::from_layer(OverlayMode::Magnifier, bare).magnify, 2.0f);
  EXPECT_EQ(ShotAnnotateToolPrefs::from_layer(OverlayMode::Highlighter, bare).highlight_style,
            OverlayHighlightStyle::Rect);
  const auto text = ShotAnnotateToolPrefs::from_layer(OverlayMode::Text, bare);
  EXPECT_EQ(text.text_size, bare.stroke_px);
  EXPECT_EQ(text.text_bg, false);
  EXPECT_EQ(ShotAnnotateToolPrefs::from_layer(OverlayMode::Step, bare).step_style, OverlayStepStyle::Filled);
  EXPECT_FALSE(bare.has_content());  // reading created nothing
}

TEST(AnnotateFromLayer, Highlighter) {
  const OverlayLayer layer = OverlayLayer::for_mode(OverlayMode::Highlighter);
  ShotAnnotateToolPrefs expected;
  expected.color = "#F5E642";
  expected.stroke_px = 24.0f;
  expected.opacity = 0.42f;
  expected.highlight_style = OverlayHighlightStyle::Marker;
  EXPECT_EQ(ShotAnnotateToolPrefs::from_layer(OverlayMode::Highlighter, layer), expected);
}

}  // namespace
}  // namespace orvel_app::settings
