#include "app/document/overlay_layer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace orvel_app {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// ---------------------------------------------------------------------------
// OverlayColor

TEST(OverlayColor, Parse) {
  struct Case {
    std::string text;
    std::optional<OverlayColor> expected;
  };
  const auto opaque = [](uint32_t word) { return std::optional<OverlayColor>(OverlayColor(word)); };
  const std::optional<OverlayColor> transparent = OverlayColor::transparent();
  const Case cases[] = {
      {"#EF4444", opaque(0xEF4444)},
      {"  #ef4444\t\n", opaque(0xEF4444)},
      {"ef4444", opaque(0xEF4444)},
      {"##EF4444", opaque(0xEF4444)},
      {"#abc", opaque(0xAABBCC)},
      {"fff", opaque(0xFFFFFF)},
      {"\u00A0#123\u3000", opaque(0x112233)},  // Unicode white space is trimmed too
      {"#+ab", opaque(0x00AABB)},              // the plus sign is taken by the number reader
      {"#+abcde", opaque(0x0ABCDE)},
      {"transparent", transparent},
      {"Transparent", transparent},
      {" TRANSPARENT ", transparent},
      {"#00000000", transparent},
      {"", std::nullopt},
      {"#", std::nullopt},
      {"#ab", std::nullopt},
      {"#abcd", std::nullopt},
      {"#abcde", std::nullopt},
      {"#abcdef0", std::nullopt},
      {"#abcdef01", std::nullopt},
      {"00000000", std::nullopt},  // only with the leading "#"
      {"#ggg", std::nullopt},
      {"#12345g", std::nullopt},
      {"#-12", std::nullopt},
      {"#++ab", std::nullopt},
      {"#0x1", std::nullopt},
      {"transparen", std::nullopt},
      {"#é12", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = OverlayColor::parse(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << '"' << c.text << '"';
    if (got) {
      EXPECT_EQ(got->to_hex(), c.expected->to_hex()) << '"' << c.text << '"';
    }
  }
}

TEST(OverlayColor, HexAndChannels) {
  EXPECT_EQ(OverlayColor(0x00000A).to_hex(), "#00000A");
  EXPECT_EQ(OverlayColor(0xEF4444).to_hex(), "#EF4444");
  EXPECT_EQ(OverlayColor::rgb(1, 2, 3).to_hex(), "#010203");
  EXPECT_EQ(OverlayColor::transparent().to_hex(), "#00000000");

  const OverlayColor above(0x2FFFFFF);  // any word from 0x1000000 up is transparent
  EXPECT_TRUE(above.is_transparent());
  EXPECT_EQ(above, OverlayColor::transparent());
  EXPECT_EQ(above.to_hex(), "#00000000");
  EXPECT_EQ(above.red() + above.green() + above.blue(), 0);
  EXPECT_NE(OverlayColor(0), OverlayColor::transparent());

  const OverlayColor c(0xA1B2C3);
  EXPECT_EQ(c.red(), 0xA1);
  EXPECT_EQ(c.green(), 0xB2);
  EXPECT_EQ(c.blue(), 0xC3);
}

// ---------------------------------------------------------------------------
// Kind defaults

TEST(OverlayLayer, ForModeDefaults) {
  struct Row {
    OverlayMode mode;
    const char* color;
    float opacity, feather, cx, cy, size, aspect, round;
    OverlayShape shape;
    float stroke_px;
  };
  using S = OverlayShape;
  const Row rows[] = {
      {OverlayMode::Mask, "#000000", 0.92f, 0.06f, 0.5f, 0.5f, 0.28f, 1.0f, 0.18f, S::RoundedRect, 8},
      {OverlayMode::Highlight, "#243044", 0.36f, 0.18f, 0.5f, 0.5f, 0.42f, 1.0f, 0.16f, S::Circle, 8},
      {OverlayMode::Arrow, "#EF4444", 1.0f, 0.12f, 0.47f, 0.42f, 0.36f, 1.0f, 0.16f, S::Circle, 12},
      {OverlayMode::Box, "#EF4444", 0.88f, 0.0f, 0.5f, 0.5f, 0.22f, 0.72f, 0.12f, S::RoundedRect, 8},
      {OverlayMode::Outline, "#EF4444", 1.0f, 0.0f, 0.5f, 0.5f, 0.24f, 0.7f, 0.0f, S::Rectangle, 4},
      {OverlayMode::Circle, "#EF4444", 0.88f, 0.0f, 0.5f, 0.5f, 0.2f, 1.0f, 0.16f, S::Circle, 8},
      {OverlayMode::Text, "#EF4444", 1.0f, 0.0f, 0.5f, 0.5f, 0.28f, 0.38f, 0.22f, S::RoundedRect, 14},
      {OverlayMode::Mosaic, "#FFFFFF", 1.0f, 0.0f, 0.5f, 0.5f, 0.24f, 0.7f, 0.08f, S::RoundedRect, 12},
      {OverlayMode::Highlighter, "#F5E642", 0.42f, 0.04f, 0.5f, 0.5f, 0.34f, 0.22f, 0.48f, S::RoundedRect,
       24},
      {OverlayMode::Step, "#EF4444", 1.0f, 0.0f, 0.5f, 0.5f, 0.11f, 1.0f, 0.16f, S::Circle, 18},
      {OverlayMode::Blur, "#C5D0DC", 0.9f, 0.08f, 0.5f, 0.5f, 0.24f, 0.7f, 0.1f, S::RoundedRect, 16},
      {OverlayMode::Pen, "#EF4444", 1.0f, 0.0f, 0.5f, 0.5f, 0.36f, 1.0f, 0.16f, S::Circle, 6},
      {OverlayMode::Magnifier, "#F8FAFC", 1.0f, 0.0f, 0.5f, 0.5f, 0.18f, 1.0f, 0.16f, S::Circle, 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(word(r.mode)));
    const OverlayLayer l = OverlayLayer::for_mode(r.mode);
    EXPECT_EQ(l.color.to_hex(), r.color);
    EXPECT_FLOAT_EQ(l.opacity, r.opacity);
    EXPECT_FLOAT_EQ(l.feather, r.feather);
    EXPECT_FLOAT_EQ(l.center[0], r.cx);
    EXPECT_FLOAT_EQ(l.center[1], r.cy);
    EXPECT_FLOAT_EQ(l.size, r.size);
    EXPECT_FLOAT_EQ(l.aspect, r.aspect);
    EXPECT_FLOAT_EQ(l.round, r.round);
    EXPECT_EQ(l.shape, r.shape);
    EXPECT_FLOAT_EQ(l.stroke_px, r.stroke_px);
    // The values every kind shares.
    EXPECT_EQ(l.enabled, r.mode != OverlayMode::Highlight);
    EXPECT_EQ(l.polygon_sides, 6);
    EXPECT_EQ(l.rotate, 0.0f);
    EXPECT_FLOAT_EQ(l.stroke_speed, 0.45f);
    EXPECT_EQ(l.arrow_head, OverlayArrowHead::Open);
    EXPECT_EQ(l.stroke_style, OverlayStrokeStyle::Solid);
    EXPECT_EQ(l.path_kind, OverlayPathKind::Straight);
    EXPECT_EQ(l.stroke_motion, OverlayStrokeMotion::Static);
    EXPECT_FALSE(l.dashed || l.both_ends || l.stroke_reverse);
    EXPECT_TRUE(l.stroke_loop);
    EXPECT_EQ(l.fade_in_ms + l.fade_out_ms, 0u);
  }
}

TEST(OverlayLayer, ForModeContent) {
  for (size_t i = 0; i < words<OverlayMode>().size(); ++i) {
    const auto mode = static_cast<OverlayMode>(i);
    const bool with_content = mode == OverlayMode::Arrow || mode == OverlayMode::Text ||
                              mode == OverlayMode::Step || mode == OverlayMode::Highlighter ||
                              mode == OverlayMode::Magnifier;
    EXPECT_EQ(OverlayLayer::for_mode(mode).has_content(), with_content) << word(mode);
  }

  const OverlayContent arrow = OverlayLayer::for_mode(OverlayMode::Arrow).content();
  EXPECT_EQ(arrow, OverlayContent());
  EXPECT_EQ(arrow.from, (OverlayPoint{0.22f, 0.52f}));
  EXPECT_EQ(arrow.to, (OverlayPoint{0.72f, 0.32f}));

  EXPECT_EQ(OverlayLayer::for_mode(OverlayMode::Text).content().text, "Text");
  EXPECT_EQ(OverlayLayer::for_mode(OverlayMode::Highlighter).content().highlight_style,
            OverlayHighlightStyle::Marker);
  const OverlayContent step = OverlayLayer::for_mode(OverlayMode::Step).content();
  EXPECT_EQ(step.text, "1");
  EXPECT_TRUE(step.text_bold);
  EXPECT_EQ(step.step_style, OverlayStepStyle::Filled);
  EXPECT_EQ(OverlayLayer::for_mode(OverlayMode::Magnifier).content().magnify, 2.0f);
}

TEST(OverlayLayer, ContentIsCreatedOnDemandAndCopiedDeeply) {
  OverlayLayer layer = OverlayLayer::for_mode(OverlayMode::Box);
  EXPECT_FALSE(layer.has_content());
  EXPECT_EQ(layer.content(), OverlayContent());  // readers see the defaults

  layer.content_mut().text = "note";
  ASSERT_TRUE(layer.has_content());
  EXPECT_EQ(layer.content().text, "note");
  EXPECT_EQ(OverlayLayer::for_mode(OverlayMode::Box).content().text, "");  // the shared record stays clean

  OverlayLayer copy = layer;
  copy.content_mut().text = "changed";
  EXPECT_EQ(layer.content().text, "note");
  EXPECT_NE(copy, layer);
  copy = layer;
  EXPECT_EQ(copy, layer);

  // Presence counts: an explicit default record is not the same as none.
  OverlayLayer with_default = OverlayLayer::for_mode(OverlayMode::Box);
  with_default.content_mut();
  EXPECT_NE(with_default, OverlayLayer::for_mode(OverlayMode::Box));
}

// ---------------------------------------------------------------------------
// Clamping

TEST(OverlayLayer, ClampedRotation) {
  const std::pair<float, float> cases[] = {
      {540.0f, -180.0f},  {-190.0f, 170.0f}, {180.0f, -180.0f},
      {-180.0f, -180.0f}, {179.5f, 179.5f},  {0.0f, 0.0f},
      {725.0f, 5.0f},     {kNaN, 0.0f},      {std::numeric_limits<float>::infinity(), 0.0f},
  };
  for (const auto& [rotate, expected] : cases) {
    OverlayLayer layer = OverlayLayer::for_mode(OverlayMode::Box);
    layer.rotate = rotate;
    EXPECT_FLOAT_EQ(layer.clamped().rotate, expected) << rotate;
  }
}

TEST(OverlayLayer, ClampedRanges) {
  OverlayLayer low = OverlayLayer::for_mode(OverlayMode::Box);
  low.size = 0.0f;
  low.aspect = 0.0f;
  low.opacity = -1.0f;
  low.feather = -1.0f;
  low.center = {-0.5f, -2.0f};
  low.round = -1.0f;
  low.stroke_px = 0.0f;
  low.polygon_sides = 0;
  low.stroke_speed = 0.0f;
  const OverlayLayer a = low.clamped();
  EXPECT_FLOAT_EQ(a.size, overlay::kLeastSize);
  EXPECT_FLOAT_EQ(a.aspect, overlay::kLeastAspect);
  EXPECT_EQ(a.opacity, 0.0f);
  EXPECT_EQ(a.feather, 0.0f);
  EXPECT_EQ(a.center, (OverlayPoint{0.0f, 0.0f}));
  EXPECT_EQ(a.round, 0.0f);
  EXPECT_EQ(a.stroke_px, 1.0f);
  EXPECT_EQ(a.polygon_sides, 3);
  EXPECT_FLOAT_EQ(a.stroke_speed, 0.05f);

  OverlayLayer high = OverlayLayer::for_mode(OverlayMode::Box);
  high.size = 2.0f;
  high.aspect = 20000.0f;
  high.opacity = 3.0f;
  high.feather = 0.9f;
  high.center = {1.5f, 9.0f};
  high.round = 0.9f;
  high.stroke_px = 500.0f;
  high.polygon_sides = 200;
  high.stroke_speed = 4.0f;
  high.fade_in_ms = 5000;
  high.fade_out_ms = 2001;
  const OverlayLayer b = std::move(high).clamped();
  EXPECT_EQ(b.size, 1.0f);
  EXPECT_EQ(b.aspect, overlay::kMostAspect);
  EXPECT_EQ(b.opacity, 1.0f);
  EXPECT_EQ(b.feather, 0.5f);
  EXPECT_EQ(b.center, (OverlayPoint{1.0f, 1.0f}));
  EXPECT_EQ(b.round, 0.5f);
  EXPECT_EQ(b.stroke_px, 192.0f);
  EXPECT_EQ(b.polygon_sides, 12);
  EXPECT_EQ(b.stroke_speed, 1.0f);
  EXPECT_EQ(b.fade_in_ms, 2000u);
  EXPECT_EQ(b.fade_out_ms, 2000u);

  OverlayLayer nan = OverlayLayer::for_mode(OverlayMode::Box);
  nan.opacity = kNaN;
  nan.size = kNaN;
  // Non-finite values come back as the field's default, so nothing downstream
  // casts a NaN to an integer.
  EXPECT_EQ(nan.clamped().opacity, 0.55f);
  EXPECT_EQ(nan.clamped().size, 0.36f);
}

TEST(OverlayLayer, ClampedAspectFollowsShape) {
  const std::pair<OverlayShape, float> cases[] = {
      {OverlayShape::Ellipse, 3.0f}, {OverlayShape::Rectangle, 3.0f}, {OverlayShape::Polygon, 3.0f},
      {OverlayShape::Square, 1.0f},  {OverlayShape::Circle, 1.0f},    {OverlayShape::RoundedRect, 3.0f},
  };
  for (const auto& [shape, expected] : cases) {
    OverlayLayer layer = OverlayLayer::for_mode(OverlayMode::Box);
    layer.shape = shape;
    layer.aspect = 3.0f;
    EXPECT_EQ(layer.clamped().aspect, expected) << word(shape);
  }
}

TEST(OverlayLayer, ClampedContent) {
  OverlayLayer plain = OverlayLayer::for_mode(OverlayMode::Box);
  EXPECT_FALSE(plain.clamped().has_content());  // clamping creates no record

  OverlayLayer layer = OverlayLayer::for_mode(OverlayMode::Text);
  OverlayContent& c = layer.content_mut();
  c.blur_radius = 0.0f;
  c.text_size = 300.0f;
  c.text_bg_radius_px = -4.0f;
  c.magnify = 10.0f;
  c.from = {-1.0f, 2.0f};
  c.to = {0.3f, 1.5f};
  c.points = {{-0.1f, 0.5f}, {1.1f, 0.25f}};
  c.text_tail = OverlayPoint{5.0f, -5.0f};
  c.mosaic_cell = 900.0f;
  c.text = repeat("ab", 150);
  const OverlayLayer original = layer;

  const OverlayLayer clamped = layer.clamped();
  const OverlayContent& out = clamped.content();
  EXPECT_EQ(out.blur_radius, 1.0f);
  EXPECT_EQ(out.text_size, 256.0f);
  EXPECT_EQ(out.text_bg_radius_px, 0.0f);
  EXPECT_EQ(out.magnify, 8.0f);
  EXPECT_EQ(out.from, (OverlayPoint{0.0f, 1.0f}));
  EXPECT_EQ(out.to, (OverlayPoint{0.3f, 1.0f}));
  EXPECT_EQ(out.points, (std::vector<OverlayPoint>{{0.0f, 0.5f}, {1.0f, 0.25f}}));
  EXPECT_EQ(out.text_tail, (OverlayPoint{5.0f, -5.0f}));  // not clamped
  EXPECT_EQ(out.mosaic_cell, 900.0f);                     // not clamped
  EXPECT_EQ(out.text.size(), 200u);
  EXPECT_EQ(layer, original);  // the const overload leaves the layer alone

  OverlayLayer absent = OverlayLayer::for_mode(OverlayMode::Text);
  absent.content_mut().text_size.reset();
  EXPECT_FALSE(absent.clamped().content().text_size.has_value());
  EXPECT_FALSE(absent.clamped().content().blur_radius.has_value());
}

// ---------------------------------------------------------------------------
// Step labels

TEST(StepNumber, Format) {
  struct Case {
    StepNumberFormat format;
    uint32_t n;
    const char* expected;
  };
  using F = StepNumberFormat;
  const Case cases[] = {
      {F::Decimal, 0, "1"},
      {F::Decimal, 42, "42"},
      {F::UpperAlpha, 0, "A"},
      {F::UpperAlpha, 1, "A"},
      {F::UpperAlpha, 26, "Z"},
      {F::UpperAlpha, 27, "AA"},
      {F::UpperAlpha, 28, "AB"},
      {F::UpperAlpha, 702, "ZZ"},
      {F::UpperAlpha, 703, "AAA"},
      {F::LowerAlpha, 28, "ab"},
      {F::UpperRoman, 1, "I"},
      {F::UpperRoman, 4, "IV"},
      {F::UpperRoman, 1994, "MCMXCIV"},
      {F::UpperRoman, 4000, "MMMCMXCIX"},
      {F::LowerRoman, 9, "ix"},
      {F::LowerRoman, 0, "i"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_step_number(c.format, c.n), c.expected) << word(c.format) << ' ' << c.n;
  }
  EXPECT_FALSE(format_step_number(F::UpperAlpha, std::numeric_limits<uint32_t>::max()).empty());
}

TEST(StepLabel, Sanitize) {
  EXPECT_EQ(overlay::sanitize_step_label("a b\tc"), "abc");
  EXPECT_EQ(overlay::sanitize_step_label("Introduction12345"), "Introduction");  // first 12 characters
  EXPECT_EQ(overlay::sanitize_step_label("\x01"
                                         "a\x7f"
                                         "b\u0085c\u00A0d\u3000"),
            "abcd");
  EXPECT_EQ(overlay::sanitize_step_label("\u2003步骤一"), "步骤一");
  EXPECT_EQ(overlay::sanitize_step_label(repeat("步", 13)), repeat("步", 12));  // characters, not bytes
  EXPECT_EQ(overlay::sanitize_step_label("a\xff"
                                         "b"),
            "ab");  // stray bytes are dropped
  EXPECT_EQ(overlay::sanitize_step_label(""), "");
}

TEST(StepLabel, TruncateOverlayText) {
  std::string two_byte = repeat("é", 200);
  EXPECT_EQ(overlay::truncate_overlay_text(two_byte), repeat("é", 200));  // 400 bytes stay whole

  std::string longer = repeat("é", 201);
  EXPECT_EQ(overlay::truncate_overlay_text(longer), repeat("é", 200));

  std::string ascii = repeat("x", 250);
  EXPECT_EQ(overlay::truncate_overlay_text(ascii).size(), 200u);

  std::string mixed = repeat("x", 199) + "😀😀";
  EXPECT_EQ(overlay::truncate_overlay_text(mixed), repeat("x", 199) + "😀");

  std::string empty;
  EXPECT_EQ(overlay::truncate_overlay_text(empty), "");
}

TEST(StepLabel, Shift) {
  struct Case {
    const char* label;
    StepNumberFormat format;
    int32_t step;
    const char* expected;
  };
  using F = StepNumberFormat;
  const Case cases[] = {
      // Step 0 only cleans the label.
      {" 3 ", F::Decimal, 0, "3"},
      {"", F::Decimal, 0, ""},
      // An empty label starts at the first number of the format.
      {"", F::LowerRoman, 1, "i"},
      {"  ", F::UpperAlpha, -1, "A"},
      // Dotted numbers.
      {"7", F::Decimal, 1, "8"},
      {"1", F::Decimal, -1, "1"},
      {"2.9", F::Decimal, 1, "2.10"},
      {"3.2", F::Decimal, -1, "3.1"},
      {"3.1", F::Decimal, -1, "3"},
      {"1.0", F::Decimal, -1, "1"},
      {"+3", F::Decimal, 1, "4"},
      {"007", F::Decimal, 1, "8"},
      {"4294967295", F::Decimal, 1, "2147483647"},
      {"5", F::UpperRoman, 1, "6"},  // numbers win over the format
      // Roman numerals.
      {"IV", F::Decimal, 1, "V"},
      {"ix", F::Decimal, 1, "x"},
      {"MIX", F::Decimal, 1, "MX"},
      {"MMMCMXCIX", F::Decimal, 1, "MMMCMXCIX"},
      {"I", F::UpperRoman, 1, "II"},
      {"i", F::LowerRoman, -1, "i"},
      {"Iv", F::Decimal, 1, "v"},  // any lower-case letter makes the result lower case
      // Letters (a single character is not tried as a numeral).
      {"I", F::Decimal, 1, "J"},
      {"IIII", F::Decimal, 1, "IIIJ"},  // not a canonical numeral
      {"Z", F::UpperAlpha, 1, "AA"},
      {"aa", F::LowerAlpha, -1, "z"},
      {"A", F::UpperAlpha, -1, "A"},
      {"AB", F::Decimal, 1, "AC"},
      {"Ab", F::Decimal, 1, "Ab2"},  // mixed case is a word, not a number
      // Trailing numbers.
      {"Step 3", F::Decimal, 1, "Step4"},
      {"A007", F::Decimal, 1, "A8"},
      {"A1", F::Decimal, -1, "A1"},
      {".5", F::Decimal, 1, ".6"},
      {"1..2", F::Decimal, 1, "1..3"},
      {"x4294967296", F::Decimal, 1, "x42949672962"},  // the number overflows: rule of last resort
      // Anything else.
      {"Intro", F::Decimal, 1, "Intro2"},
      {"Intro", F::Decimal, -1, "Intro"},
      {"步骤", F::Decimal, 1, "步骤2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shift_step_label(c.label, c.format, c.step), c.expected)
        << '"' << c.label << "\" " << word(c.format) << ' ' << c.step;
  }
}

}  // namespace
}  // namespace orvel_app
