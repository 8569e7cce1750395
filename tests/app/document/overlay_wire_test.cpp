#include "app/document/overlay_wire.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace orvel_app {
namespace {

namespace json = orvel_core::json;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

json::Result<OverlayLayerWire> read(const std::string& text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  return OverlayLayerWire::deserialize(*value);
}

// Reads a record that must be valid and converts it to a layer.
OverlayLayer layer_of(const std::string& text) {
  auto wire = read(text);
  EXPECT_TRUE(wire.has_value()) << text << ": " << (wire ? "" : wire.error().text());
  return wire ? from_wire(std::move(*wire)) : OverlayLayer();
}

std::string written(const OverlayLayer& layer) {
  json::Writer w;
  w.begin_object();
  serialize_layer_field(w, layer);
  w.end_object();
  return w.take();
}

// The layer written as an element's "layer" entry and read back.
OverlayLayer round_trip(const OverlayLayer& layer) {
  const std::string text = written(layer);
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  const json::Value* record = value ? value->find("layer") : nullptr;
  EXPECT_NE(record, nullptr);
  if (!record) return OverlayLayer();
  auto wire = OverlayLayerWire::deserialize(*record);
  EXPECT_TRUE(wire.has_value()) << text << ": " << (wire ? "" : wire.error().text());
  return wire ? from_wire(std::move(*wire)) : OverlayLayer();
}

// ---------------------------------------------------------------------------
// Reading

TEST(OverlayWireRead, EmptyRecordsAreTheDefaultLayer) {
  for (const std::string text :
       {"{}", "[]", R"({"mode": "arrow", "group": 3, "extra": {"nested": [1, {}]}})"}) {
    const OverlayLayer layer = layer_of(text);
    SCOPED_TRACE(text);
    EXPECT_TRUE(layer.enabled);
    EXPECT_EQ(layer.shape, OverlayShape::Circle);
    EXPECT_EQ(layer.center, (OverlayPoint{0.5f, 0.5f}));
    EXPECT_EQ(layer.size, 0.36f);
    EXPECT_EQ(layer.aspect, 1.0f);
    EXPECT_EQ(layer.opacity, 0.55f);
    EXPECT_EQ(layer.feather, 0.0f);
    EXPECT_EQ(layer.round, 0.16f);
    EXPECT_EQ(layer.color, OverlayColor(0x000000));
    EXPECT_EQ(layer.stroke_px, 8.0f);
    EXPECT_EQ(layer.polygon_sides, 6);
    EXPECT_EQ(layer.rotate, 0.0f);
    EXPECT_EQ(layer.stroke_style, OverlayStrokeStyle::Solid);
    EXPECT_FALSE(layer.dashed);
    EXPECT_EQ(layer.arrow_head, OverlayArrowHead::Open);
    EXPECT_FALSE(layer.both_ends);
    EXPECT_EQ(layer.path_kind, OverlayPathKind::Straight);
    EXPECT_EQ(layer.stroke_motion, OverlayStrokeMotion::Static);
    EXPECT_FALSE(layer.stroke_reverse);
    EXPECT_TRUE(layer.stroke_loop);
    EXPECT_EQ(layer.stroke_speed, 0.45f);
    EXPECT_EQ(layer.fade_in_ms + layer.fade_out_ms, 0u);
    EXPECT_FALSE(layer.has_content());
  }
}

TEST(OverlayWireRead, ArrayFormListsTheValuesInOrder) {
  const OverlayLayer short_form = layer_of(R"([false, "square"])");
  EXPECT_FALSE(short_form.enabled);
  EXPECT_EQ(short_form.shape, OverlayShape::Square);
  EXPECT_EQ(short_form.size, 0.36f);

  const OverlayLayer longer = layer_of(R"([true, "ellipse", [0.1, 0.2], 0.5, 2, 1, 0.25, 12, 0.1, "#abc"])");
  EXPECT_EQ(longer.center, (OverlayPoint{0.1f, 0.2f}));
  EXPECT_EQ(longer.aspect, 2.0f);
  EXPECT_EQ(longer.content().blur_radius, 12.0f);
  EXPECT_EQ(longer.color, OverlayColor(0xAABBCC));
}

TEST(OverlayWireRead, BothArrowHeadSetsBothEnds) {
  const OverlayLayer layer = layer_of(R"({"arrow_head": "both", "both_ends": false})");
  EXPECT_TRUE(layer.both_ends);
  EXPECT_EQ(layer.arrow_head, OverlayArrowHead::Both);
  EXPECT_THAT(written(layer), testing::HasSubstr(R"("both_ends": true)"));
}

TEST(OverlayWireRead, ColourTexts) {
  struct Case {
    std::string text;
    uint32_t word;
    std::string written;
  };
  const Case cases[] = {
      {"transparent", OverlayColor::kTransparentWord, "#00000000"},
      {"#00000000", OverlayColor::kTransparentWord, "#00000000"},
      {"TRANSPARENT", OverlayColor::kTransparentWord, "#00000000"},
      {"#abc", 0xAABBCC, "#AABBCC"},
      {" ef4444 ", 0xEF4444, "#EF4444"},
      {"red", 0x000000, "#000000"},  // no colour: black, not an error
      {"", 0x000000, "#000000"},
  };
  for (const Case& c : cases) {
    const OverlayLayer layer = layer_of(R"({"color": ")" + c.text + R"(", "text_color": ")" + c.text +
                                        R"(", "text_bg_color": ")" + c.text + R"("})");
    SCOPED_TRACE(c.text);
    EXPECT_EQ(layer.color, OverlayColor(c.word));
    EXPECT_EQ(layer.content().text_color, OverlayColor(c.word));  // present, black when unreadable
    EXPECT_EQ(layer.content().text_bg_color, OverlayColor(c.word));
    const OverlayLayerWire back = OverlayLayerWire::from_layer(layer);
    EXPECT_EQ(back.color, c.written);
    EXPECT_EQ(back.text_color, c.written);
    EXPECT_EQ(back.text_bg_color, c.written);
  }
  EXPECT_EQ(OverlayLayerWire::from_layer(layer_of("{}")).text_color, std::nullopt);
  // Any word from 0x1000000 up is transparent.
  OverlayLayer high;
  high.color = OverlayColor(0x7000000);
  EXPECT_EQ(OverlayLayerWire::from_layer(high).color, "#00000000");
}

TEST(OverlayWireRead, NullAndAbsentOptionalValuesAreTheSame) {
  const OverlayLayer with_null = layer_of(R"({"text_size": null, "magnify": null, "text_tail": null})");
  EXPECT_EQ(with_null, layer_of("{}"));
  EXPECT_THAT(written(with_null), testing::HasSubstr(R"("text_size": null)"));
  EXPECT_THAT(written(with_null), testing::HasSubstr(R"("blur_radius": null)"));
  EXPECT_THAT(written(with_null), testing::Not(testing::HasSubstr("magnify")));
  EXPECT_THAT(written(with_null), testing::Not(testing::HasSubstr("text_tail")));
}

TEST(OverlayWireRead, EmptyFontAndPointsAreAcceptedAndLeftOut) {
  const OverlayLayer layer = layer_of(R"({"font": "", "points": []})");
  EXPECT_FALSE(layer.has_content());
  const std::string text = written(layer);
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("\"font\"")));
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("\"points\"")));
}

TEST(OverlayWireRead, ContentRecordOnlyForValuesOffTheirDefaults) {
  struct Case {
    std::string text;
    bool content;
  };
  const Case cases[] = {
      {R"({"from": [0.22, 0.52], "to": [0.72, 0.32]})", false},
      {R"({"from": [0.2, 0.52]})", true},
      {R"({"to": [0.72, 0.33]})", true},
      {R"({"step_style": "filled", "highlight_style": "rect", "mosaic_style": "classic", "mosaic_cell": 0})",
       false},
      {R"({"mosaic_cell": 4})", true},
      {R"({"mosaic_style": "dots"})", true},
      {R"({"highlight_style": "soft"})", true},
      {R"({"step_style": "outline"})", true},
      {R"({"text": "x"})", true},
      {R"({"font": "Mono"})", true},
      {R"({"points": [[0.1, 0.2]]})", true},
      {R"({"text_bold": true})", true},
      {R"({"step_custom": true})", true},
      {R"({"blur_radius": 5})", true},
      {R"({"text_tail": [0.5, 0.5]})", true},
      {R"({"text_bg_radius_px": 0})", true},
      {R"({"magnify": 2})", true},
      {R"({"from": [1e39, 0.52]})", true},  // beyond f32: an infinity, not the default
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layer_of(c.text).has_content(), c.content) << c.text;
  }
}

TEST(OverlayWireRead, OutOfRangeValuesAreStoredAsWritten) {
  const OverlayLayer layer =
      layer_of(R"({"size": -3, "polygon_sides": 0, "fade_in_ms": 60000, "rotate": 725, "stroke_px": 1e39})");
  EXPECT_EQ(layer.size, -3.0f);
  EXPECT_EQ(layer.polygon_sides, 0);
  EXPECT_EQ(layer.fade_in_ms, 60000u);
  EXPECT_EQ(layer.rotate, 725.0f);
  EXPECT_EQ(layer.stroke_px, kInf);
}

TEST(OverlayWireRead, Errors) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"("layer")", "invalid type: string \"layer\", expected struct OverlayLayerWire"},
      {"5", "invalid type: integer `5`, expected struct OverlayLayerWire"},
      {"null", "invalid type: null, expected struct OverlayLayerWire"},
      {R"({"polygon_sides": 300})", "invalid value: integer `300`, expected u8"},
      {R"({"polygon_sides": -1})", "invalid value: integer `-1`, expected u8"},
      {R"({"polygon_sides": 6.5})", "invalid type: floating point `6.5`, expected u8"},
      {R"({"fade_in_ms": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"center": [0.5]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"center": [0.5, 0.5, 0.5]})", "invalid length 3, expected fewer elements in array"},
      {R"({"center": {"x": 0.5}})", "invalid type: map, expected a tuple of size 2"},
      {R"({"center": [0.5, "a"]})", "invalid type: string \"a\", expected f32"},
      {R"({"points": [[0.5, 0.5], [1]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"points": {}})", "invalid type: map, expected a sequence"},
      {R"({"size": null})", "invalid type: null, expected f32"},
      {R"({"size": "1"})", "invalid type: string \"1\", expected f32"},
      {R"({"enabled": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"text": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"color": null})", "invalid type: null, expected a string"},
      {R"({"shape": "Circle"})",
       "unknown variant `Circle`, expected one of `circle`, `rounded_rect`, `rectangle`, `square`, "
       "`ellipse`, "
       "`polygon`"},
      {R"({"path_kind": "bent"})", "unknown variant `bent`, expected `straight` or `curved`"},
      {R"({"size": 1, "size": 2})", "duplicate field `size`"},
      {R"({"text_size": null, "text_size": 12})", "duplicate field `text_size`"},
  };
  for (const Case& c : cases) {
    const auto got = read(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().message, c.message) << c.text;
  }

  // 42 values in the array form.
  std::string long_array = "[true";
  for (int i = 1; i < 42; ++i) long_array += ", null";
  long_array += "]";
  const auto surplus = read(long_array);
  ASSERT_FALSE(surplus.has_value());
  EXPECT_EQ(surplus.error().message, "invalid length 42, expected fewer elements in array");

  // The unit-variant object form of a word is accepted.
  EXPECT_EQ(layer_of(R"({"shape": {"square": null}})").shape, OverlayShape::Square);
}

TEST(OverlayWireRead, ErrorsCarryTheirPosition) {
  const auto got = read("{\n  \"size\": 1,\n  \"size\": 2\n}");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().pos, (json::Position{3, 3}));
  EXPECT_THAT(got.error().text(), testing::StartsWith("duplicate field `size` at line 3 column"));
}

// ---------------------------------------------------------------------------
// Writing

TEST(OverlayWireWrite, KeyOrderAndLayout) {
  OverlayLayer layer = OverlayLayer::for_mode(OverlayMode::Text);
  OverlayContent& c = layer.content_mut();
  c.text = "Hi \"there\"";
  c.text_size = 24.0f;
  c.text_bg_color = OverlayColor(0xFFFFFF);
  c.text_color = OverlayColor::transparent();
  c.text_bg_radius_px = 6.0f;
  c.font = "Mono";
  c.magnify = 2.5f;
  c.text_tail = OverlayPoint{0.1f, 0.9f};
  c.points = {{0.25f, 0.5f}};
  layer.fade_out_ms = 300;
  EXPECT_EQ(written(layer), R"({
  "layer": {
    "enabled": true,
    "shape": "rounded_rect",
    "center": [
      0.5,
      0.5
    ],
    "size": 0.28,
    "aspect": 0.38,
    "opacity": 1.0,
    "feather": 0.0,
    "blur_radius": null,
    "round": 0.22,
    "color": "#EF4444",
    "stroke_px": 14.0,
    "text": "Hi \"there\"",
    "text_size": 24.0,
    "text_bold": false,
    "text_bg_color": "#FFFFFF",
    "text_color": "#00000000",
    "text_bg_radius_px": 6.0,
    "step_style": "filled",
    "step_custom": false,
    "highlight_style": "rect",
    "font": "Mono",
    "polygon_sides": 6,
    "rotate": 0.0,
    "mosaic_style": "classic",
    "mosaic_cell": 0.0,
    "magnify": 2.5,
    "text_tail": [
      0.1,
      0.9
    ],
    "from": [
      0.22,
      0.52
    ],
    "to": [
      0.72,
      0.32
    ],
    "points": [
      [
        0.25,
        0.5
      ]
    ],
    "dashed": false,
    "stroke_style": "solid",
    "arrow_head": "open",
    "both_ends": false,
    "path_kind": "straight",
    "stroke_motion": "static",
    "stroke_reverse": false,
    "stroke_loop": true,
    "stroke_speed": 0.45,
    "fade_in_ms": 0,
    "fade_out_ms": 300
  }
})");
}

TEST(OverlayWireWrite, RoundTripsEveryField) {
  OverlayLayer layer;
  layer.enabled = false;
  layer.shape = OverlayShape::Polygon;
  layer.center = {0.1234567f, 0.7654321f};
  layer.size = 0.33333334f;
  layer.aspect = 1.5f;
  layer.opacity = 0.1f;
  layer.feather = 0.3f;
  layer.round = 0.45f;
  layer.color = OverlayColor(0x010203);
  layer.stroke_px = 7.25f;
  layer.polygon_sides = 9;
  layer.rotate = -33.3f;
  layer.dashed = true;
  layer.stroke_style = OverlayStrokeStyle::DashDotDot;
  layer.arrow_head = OverlayArrowHead::Taper;
  layer.both_ends = true;
  layer.path_kind = OverlayPathKind::Curved;
  layer.stroke_motion = OverlayStrokeMotion::March;
  layer.stroke_reverse = true;
  layer.stroke_loop = false;
  layer.stroke_speed = 0.9f;
  layer.fade_in_ms = 4294967295u;
  layer.fade_out_ms = 1;
  OverlayContent& c = layer.content_mut();
  c.text = "Ünïcode\n\t\"quoted\"";
  c.font = "DejaVu Sans";
  c.points = {{0.1f, 0.2f}, {-0.5f, 2.0f}, {1e-7f, 3.4028235e38f}};
  c.text_size = 18.5f;
  c.text_bg_color = OverlayColor(0xABCDEF);
  c.text_color = OverlayColor(0x000001);
  c.text_bg_radius_px = 3.0f;
  c.blur_radius = 33.0f;
  c.magnify = 4.0f;
  c.from = {0.0f, 1.0f};
  c.to = {1.0f, 0.0f};
  c.text_tail = OverlayPoint{-0.25f, 1.25f};
  c.mosaic_cell = 17.5f;
  c.text_bold = true;
  c.step_custom = true;
  c.step_style = OverlayStepStyle::SquareOutline;
  c.highlight_style = OverlayHighlightStyle::Spotlight;
  c.mosaic_style = OverlayMosaicStyle::BlurSecure;
  EXPECT_EQ(round_trip(layer), layer);

  // Layers of every kind with their defaults.
  for (size_t i = 0; i < words<OverlayMode>().size(); ++i) {
    const OverlayLayer plain = OverlayLayer::for_mode(static_cast<OverlayMode>(i));
    const OverlayLayer back = round_trip(plain);
    if (plain.has_content() && plain.content() == OverlayContent()) {
      // A record holding only defaults is not recreated.
      EXPECT_FALSE(back.has_content()) << i;
      EXPECT_EQ(back.content(), plain.content()) << i;
    } else {
      EXPECT_EQ(back, plain) << i;
    }
  }
}

TEST(OverlayWireWrite, TheLayerItselfIsNotChanged) {
  const OverlayLayer layer = OverlayLayer::for_mode(OverlayMode::Step);
  const OverlayLayer copy = layer;
  written(layer);
  EXPECT_EQ(layer, copy);
}

// ---------------------------------------------------------------------------
// Values that are not finite

TEST(OverlayWireNonFinite, WriterPutsTheKeyDefaultSoTheFileReadsBack) {
  OverlayLayer layer = OverlayLayer::for_mode(OverlayMode::Box);
  layer.center = {kNaN, 0.25f};
  layer.size = kInf;
  layer.aspect = -kInf;
  layer.opacity = kNaN;
  layer.feather = kNaN;
  layer.round = kNaN;
  layer.stroke_px = kNaN;
  layer.rotate = kInf;
  layer.stroke_speed = kNaN;
  OverlayContent& c = layer.content_mut();
  c.blur_radius = kNaN;
  c.text_size = kInf;
  c.text_bg_radius_px = kNaN;
  c.magnify = kNaN;
  c.text_tail = OverlayPoint{0.5f, kNaN};
  c.from = {kInf, 0.1f};
  c.to = {0.9f, kNaN};
  c.points = {{kNaN, 0.5f}, {0.25f, 0.75f}};
  c.mosaic_cell = kNaN;
  c.text = "kept";

  const std::string text = written(layer);
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("\"text_bg_radius_px\"")));
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("\"magnify\"")));
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("\"text_tail\"")));
  const OverlayLayer back = round_trip(layer);
  EXPECT_EQ(back.center, (OverlayPoint{0.5f, 0.25f}));
  EXPECT_EQ(back.size, 0.36f);
  EXPECT_EQ(back.aspect, 1.0f);
  EXPECT_EQ(back.opacity, 0.55f);
  EXPECT_EQ(back.feather, 0.0f);
  EXPECT_EQ(back.round, 0.16f);
  EXPECT_EQ(back.stroke_px, 8.0f);
  EXPECT_EQ(back.rotate, 0.0f);
  EXPECT_EQ(back.stroke_speed, 0.45f);
  const OverlayContent& bc = back.content();
  EXPECT_EQ(bc.blur_radius, std::nullopt);
  EXPECT_EQ(bc.text_size, std::nullopt);
  EXPECT_EQ(bc.text_bg_radius_px, std::nullopt);
  EXPECT_EQ(bc.magnify, std::nullopt);
  EXPECT_EQ(bc.text_tail, std::nullopt);
  EXPECT_EQ(bc.from, (OverlayPoint{0.22f, 0.1f}));
  EXPECT_EQ(bc.to, (OverlayPoint{0.9f, 0.32f}));
  EXPECT_EQ(bc.points, (std::vector<OverlayPoint>{{0.0f, 0.5f}, {0.25f, 0.75f}}));
  EXPECT_EQ(bc.mosaic_cell, 0.0f);
  EXPECT_EQ(bc.text, "kept");

  // The record keeps the values as they were; only the written text differs.
  EXPECT_TRUE(std::isnan(OverlayLayerWire::from_layer(layer).opacity));
}

TEST(OverlayWireNonFinite, ClampedPutsTheFieldDefault) {
  OverlayLayer layer = OverlayLayer::for_mode(OverlayMode::Mosaic);
  layer.center = {kNaN, 2.0f};
  layer.size = kNaN;
  layer.aspect = kInf;
  layer.opacity = -kInf;
  layer.feather = kNaN;
  layer.round = kInf;
  layer.stroke_px = kNaN;
  layer.rotate = kNaN;
  layer.stroke_speed = kInf;
  OverlayContent& c = layer.content_mut();
  c.blur_radius = kNaN;
  c.text_size = -kInf;
  c.text_bg_radius_px = kInf;
  c.magnify = kNaN;
  c.text_tail = OverlayPoint{kInf, 0.5f};
  c.from = {kNaN, 0.3f};
  c.to = {0.6f, kInf};
  c.points = {{kNaN, -kInf}, {0.2f, 0.4f}};
  c.mosaic_cell = kNaN;
  const OverlayLayer stored = layer;

  const OverlayLayer out = layer.clamped();
  EXPECT_EQ(out.center, (OverlayPoint{0.5f, 1.0f}));
  EXPECT_EQ(out.size, 0.36f);
  EXPECT_EQ(out.aspect, 1.0f);
  EXPECT_EQ(out.opacity, 0.55f);
  EXPECT_EQ(out.feather, 0.0f);
  EXPECT_EQ(out.round, 0.16f);
  EXPECT_EQ(out.stroke_px, 8.0f);
  EXPECT_EQ(out.rotate, 0.0f);
  EXPECT_EQ(out.stroke_speed, 0.45f);
  const OverlayContent& oc = out.content();
  EXPECT_EQ(oc.blur_radius, std::nullopt);
  EXPECT_EQ(oc.text_size, std::nullopt);
  EXPECT_EQ(oc.text_bg_radius_px, std::nullopt);
  EXPECT_EQ(oc.magnify, std::nullopt);
  EXPECT_EQ(oc.text_tail, std::nullopt);
  EXPECT_EQ(oc.from, (OverlayPoint{0.22f, 0.3f}));
  EXPECT_EQ(oc.to, (OverlayPoint{0.6f, 0.32f}));
  EXPECT_EQ(oc.points, (std::vector<OverlayPoint>{{0.0f, 0.0f}, {0.2f, 0.4f}}));
  EXPECT_EQ(oc.mosaic_cell, 0.0f);

  // The stored layer keeps what it holds.
  EXPECT_TRUE(std::isnan(layer.size));
  EXPECT_TRUE(std::isnan(layer.content().mosaic_cell));
  EXPECT_EQ(layer.content().text_tail.has_value(), stored.content().text_tail.has_value());

  // A package value beyond the f32 range is an infinity, drawn as the default.
  EXPECT_EQ(layer_of(R"({"size": 1e39})").clamped().size, 0.36f);
}

TEST(OverlayWireNonFinite, MosaicCellIsAtLeastOnePixelWhenSet) {
  const std::pair<float, float> cases[] = {
      {0.0f, 0.0f}, {0.3f, 1.0f},  {1.0f, 1.0f}, {12.5f, 12.5f}, {-4.0f, 0.0f},  // none: automatic
      {kInf, 0.0f}, {-kInf, 0.0f}, {kNaN, 0.0f}, {1e30f, 1e30f},
  };
  for (const auto& [cell, want] : cases) {
    OverlayLayer layer = OverlayLayer::for_mode(OverlayMode::Mosaic);
    layer.content_mut().mosaic_cell = cell;
    EXPECT_EQ(layer.clamped().content().mosaic_cell, want) << cell;
  }
}

}  // namespace
}  // namespace orvel_app
