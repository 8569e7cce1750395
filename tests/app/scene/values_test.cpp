// Colour readers, custom gradients, the shadow-strength reader and source
// crops of the edit model.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/document/colors.hpp"
#include "app/document/custom_gradient.hpp"
#include "app/document/project_values.hpp"
#include "app/scene/source_crop.hpp"
#include "core/json.hpp"

namespace orvel_app::scene {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---------------------------------------------------------------------------
// parse_hex_rgba

TEST(SceneColors, ParseHexReadsEveryForm) {
  struct Case {
    const char* text;
    Rgba8 want;
  };
  const Case cases[] = {
      {"#1C1C1E", {0x1C, 0x1C, 0x1E, 255}},
      {"  ##12ab9F\t", {0x12, 0xAB, 0x9F, 255}},  // spaces and repeated signs are ignored
      {"3A2A6A", {0x3A, 0x2A, 0x6A, 255}},
      {"#11223344", {0x11, 0x22, 0x33, 0x44}},
      {"#00000000", {0, 0, 0, 0}},
      {"#FFF", {0, 15, 255, 255}},           // no short form: one number 0xFFF
      {"1234567", {0x23, 0x45, 0x67, 255}},  // seven digits: the low 24 bits
      {"#1122334G", {0, 0, 0, 0}},           // eight characters, not all hex
      {"", kFallbackGrey},
      {"#", kFallbackGrey},
      {"   ", kFallbackGrey},
      {"#12345G", kFallbackGrey},
      {"#123456789", kFallbackGrey},  // more than eight digits
      {"red", kFallbackGrey},
      {"#12 34 56", {0, 0, 0, 0}},  // eight characters again
      {"#12 345", kFallbackGrey},
  };
  for (const Case& c : cases) {
    const Rgba8 got = parse_hex_rgba(c.text);
    EXPECT_EQ(got, c.want) << '"' << c.text << "\" gave " << int(got.r) << ',' << int(got.g) << ','
                           << int(got.b) << ',' << int(got.a);
  }
}

TEST(SceneColors, MixRoundsHalfAwayAndPicksTheDigitCount) {
  struct Case {
    const char* a;
    const char* b;
    float t;
    const char* want;
  };
  const Case cases[] = {
      {"#000000", "#FFFFFF80", 0.5f, "#808080C0"},  // alpha 191.5 rounds up; eight digits
      {"#1C1C1E", "#3A2A6A", 0.5f, "#2B2344"},      // two opaque colours: six digits
      {"#ff0000", "#0000ff", 0.25f, "#BF0040"},     // 191.25 down, 63.75 up; upper case
      {"#000000", "#FFFFFF", 2.0f, "#FFFFFF"},      // t is limited to 0..1
      {"#000000", "#FFFFFF", -1.0f, "#000000"},      {"#000000", "#FFFFFF", kNaN, "#000000"},
      {"not a colour", "#000000", 0.0f, "#888888"},  // the grey fallback mixes like any colour
      {"#10203040", "#10203040", 0.3f, "#10203040"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mix_hex_colors(c.a, c.b, c.t), c.want) << c.a << " + " << c.b << " @ " << c.t;
  }
}

// ---------------------------------------------------------------------------
// CustomGradient

CustomGradient gradient_of(std::vector<GradientStop> stops) {
  CustomGradient g;
  g.stops = std::move(stops);
  return g;
}

TEST(SceneGradient, FromPairHasTheDocumentedShape) {
  const CustomGradient g = CustomGradient::from_pair("#1C1C1E", "#3A2A6A");
  const std::vector<GradientStop> want{{"#1C1C1E", 0.0f}, {"#3A2A6A", 1.0f}};
  EXPECT_EQ(g.stops, want);
  EXPECT_EQ(g.angle, 180.0f);
  EXPECT_EQ(g.cx, 0.5f);
  EXPECT_EQ(g.cy, 0.5f);
  EXPECT_EQ(g.size, 1.0f);
  EXPECT_EQ(g.spread, GradientSpread::Linear);
  // A default gradient is what a reader makes of an empty stored object.
  EXPECT_EQ(CustomGradient{}, gradient_of({}));
}

TEST(SceneGradient, SortedStopsClampAndKeepEqualPositionsInOrder) {
  const CustomGradient g =
      gradient_of({{"#A", 0.8f}, {"#B", -0.2f}, {"#C", 0.8f}, {"#D", 1.5f}, {"#E", kNaN}});
  const std::vector<GradientStop> want{{"#B", 0.0f}, {"#E", 0.0f}, {"#A", 0.8f}, {"#C", 0.8f}, {"#D", 1.0f}};
  EXPECT_EQ(g.sorted_stops(), want);
  // Reading never reorders what is stored.
  EXPECT_EQ(g.stops.front().color, "#A");
}

TEST(SceneGradient, ColorAtMixesNeighboursAndHoldsTheEnds) {
  const CustomGradient two = gradient_of({{"#FFFFFF", 0.8f}, {"#000000", 0.2f}});  // stored out of order
  const CustomGradient seam =
      gradient_of({{"#000000", 0.0f}, {"#FF0000", 0.5f}, {"#0000FF", 0.5f}, {"#FFFFFF", 1.0f}});
  struct Case {
    const CustomGradient* g;
    float x;
    const char* want;
  };
  const Case cases[] = {
      {&two, 0.1f, "#000000"},  // before the first stop
      {&two, 0.2f, "#000000"},
      {&two, 0.9f, "#FFFFFF"},  // after the last stop
      {&two, 0.8f, "#FFFFFF"},
      {&two, 0.5f, "#808080"},
      {&two, -3.0f, "#000000"},
      {&two, kNaN, "#000000"},
      // Two stops at one position: a hard edge, the left side ending on the first of them.
      {&seam, 0.5f, "#FF0000"},
      {&seam, 0.6f, "#3333FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.g->color_at(c.x), c.want) << "x = " << c.x;
  EXPECT_EQ(CustomGradient{}.color_at(0.5f), "#888888");
}

TEST(SceneGradient, InsertStopAppendsAwayFromTheEnds) {
  struct Case {
    float x;
    float want_at;
    const char* want_color;
  };
  const Case cases[] = {
      {0.0f, 0.02f, "#050505"},  // 0.02 x 255 = 5.1
      {1.0f, 0.98f, "#FAFAFA"},
      {0.5f, 0.5f, "#808080"},
      {kNaN, 0.02f, "#050505"},
  };
  for (const Case& c : cases) {
    CustomGradient g = CustomGradient::from_pair("#000000", "#FFFFFF");
    EXPECT_EQ(g.insert_stop_at(c.x), 2u);
    ASSERT_EQ(g.stops.size(), 3u);
    EXPECT_FLOAT_EQ(g.stops[2].at, c.want_at) << "x = " << c.x;
    EXPECT_EQ(g.stops[2].color, c.want_color) << "x = " << c.x;
  }
}

TEST(SceneGradient, InsertStopOnAFullGradientPicksTheNearest) {
  const CustomGradient full = gradient_of({{"#000000", 0.0f},
                                           {"#111111", 0.25f},
                                           {"#222222", 0.75f},
                                           {"#333333", 1.0f},
                                           {"#444444", 0.125f},
                                           {"#555555", 0.875f}});
  struct Case {
    float x;
    size_t want;
  };
  const Case cases[] = {
      {0.5f, 1},  // 0.25 and 0.75 are equally near: the first
      {0.9f, 5}, {0.1f, 4}, {-1.0f, 0}, {7.0f, 3},
  };
  for (const Case& c : cases) {
    CustomGradient g = full;
    EXPECT_EQ(g.insert_stop_at(c.x), c.want) << "x = " << c.x;
    EXPECT_EQ(g, full);
  }
}

TEST(SceneGradient, AddStopFillsTheWidestGap) {
  CustomGradient pair = CustomGradient::from_pair("#1C1C1E", "#3A2A6A");
  EXPECT_EQ(pair.add_stop(), 2u);
  EXPECT_EQ(pair.stops[2], (GradientStop{"#2B2344", 0.5f}));

  CustomGradient uneven = gradient_of({{"#000000", 0.0f}, {"#FFFFFF", 1.0f}, {"#FF0000", 0.2f}});
  EXPECT_EQ(uneven.add_stop(), 3u);
  EXPECT_FLOAT_EQ(uneven.stops[3].at, 0.6f);
  EXPECT_EQ(uneven.stops[3].color, "#FF8080");

  CustomGradient even = gradient_of({{"#000000", 0.0f}, {"#000000", 0.5f}, {"#000000", 1.0f}});
  even.add_stop();
  EXPECT_FLOAT_EQ(even.stops[3].at, 0.25f);  // equally wide gaps: the first

  CustomGradient tight = gradient_of({{"#000000", 0.0f}, {"#000000", 0.01f}});
  tight.add_stop();
  EXPECT_FLOAT_EQ(tight.stops[2].at, 0.02f);  // the middle 0.005 moves off the end
}

TEST(SceneGradient, AddStopStartsFromWhiteWithFewerThanTwoStops) {
  CustomGradient empty;
  EXPECT_EQ(empty.add_stop(), 0u);
  EXPECT_EQ(empty.stops, (std::vector<GradientStop>{{"#FFFFFF", 0.5f}}));
  EXPECT_EQ(empty.add_stop(), 1u);
  EXPECT_EQ(empty.stops[1], (GradientStop{"#FFFFFF", 0.5f}));
}

TEST(SceneGradient, NeitherOperationAddsASeventhStop) {
  CustomGradient g = CustomGradient::from_pair("#000000", "#FFFFFF");
  for (int i = 0; i < 4; ++i) g.add_stop();
  ASSERT_EQ(g.stops.size(), CustomGradient::kMaxStops);
  const CustomGradient full = g;
  EXPECT_EQ(g.add_stop(), 5u);
  EXPECT_EQ(g, full);
  g.insert_stop_at(0.3f);
  EXPECT_EQ(g, full);
}

TEST(SceneGradient, SyncEndsFollowsPositions) {
  const auto [first, last] =
      gradient_of({{"#BBBBBB", 0.9f}, {"#AAAAAA", 0.1f}, {"#CCCCCC", 0.5f}}).sync_ends();
  EXPECT_EQ(first, "#AAAAAA");
  EXPECT_EQ(last, "#BBBBBB");
  const auto [none_first, none_last] = CustomGradient{}.sync_ends();
  EXPECT_EQ(none_first, "#1C1C1E");
  EXPECT_EQ(none_last, "#1C1C1E");
}

TEST(SceneGradient, BakeKeyNamesEverythingThatChangesTheImage) {
  const CustomGradient pair = CustomGradient::from_pair("#1C1C1E", "#3A2A6A");
  EXPECT_EQ(pair.bake_key(), "Linear|180|0.50|0.50|1.00|#1C1C1E@0.000,#3A2A6A@1.000");
  EXPECT_EQ(CustomGradient{}.bake_key(), "Linear|180|0.50|0.50|1.00|");

  CustomGradient radial = gradient_of({{"#FF0000", 0.125f}, {"#00FF00CC", 0.3333f}});
  radial.spread = GradientSpread::Radial;
  radial.angle = 45.6f;
  radial.cx = 0.25f;
  radial.cy = 0.75f;
  radial.size = 1.5f;
  EXPECT_EQ(radial.bake_key(), "Radial|46|0.25|0.75|1.50|#FF0000@0.125,#00FF00CC@0.333");

  // Stops are listed as stored, so a reordering is a different key.
  CustomGradient swapped = pair;
  std::swap(swapped.stops[0], swapped.stops[1]);
  EXPECT_NE(swapped.bake_key(), pair.bake_key());
}

// ---------------------------------------------------------------------------
// project::deserialize_shadow_strength

TEST(SceneShadowStrength, ReadsNumbersWordsAndTexts) {
  struct Case {
    const char* json;
    float want;
  };
  const Case cases[] = {
      {"50", 0.5f},
      {"0.3", 0.3f},
      {"1", 1.0f},
      {"0", 0.0f},
      {"250", 1.0f},
      {"40", 0.4f},
      {"1.5", 0.015f},
      {"150.0", 1.0f},
      {"-3", 0.0f},
      {"-0.5", 0.0f},
      {"1.0", 1.0f},
      {"\"soft\"", 0.4f},
      {"\"strong\"", 1.0f},
      {"\"off\"", 0.0f},
      {"\"35\"", 0.35f},
      {"\"0.25\"", 0.25f},
      {"\"-7\"", 0.0f},
      {"\"abc\"", 0.4f},
      {"\"\"", 0.4f},
      {"\"nan\"", 0.4f},
      {"\"Soft\"", 0.4f},  // not the word: no number either
      {"18446744073709551615", 1.0f},
  };
  for (const Case& c : cases) {
    const auto value = orvel_core::json::parse(c.json);
    ASSERT_TRUE(value) << c.json;
    const auto got = project::deserialize_shadow_strength(*value);
    ASSERT_TRUE(got) << c.json << ": " << got.error().text();
    EXPECT_FLOAT_EQ(*got, c.want) << c.json;
  }
}

TEST(SceneShadowStrength, OtherTypesAreInvalidTypeErrors) {
  for (const char* json : {"true", "false", "null", "[]", "[0.5]", "{}"}) {
    const auto value = orvel_core::json::parse(json);
    ASSERT_TRUE(value) << json;
    const auto got = project::deserialize_shadow_strength(*value);
    ASSERT_FALSE(got) << json;
    EXPECT_EQ(got.error().message.rfind("invalid type: ", 0), 0u) << got.error().message;
  }
}

TEST(SceneShadowStrength, DefaultSecondColour) { EXPECT_EQ(project::default_bg_color2(), "#3A2A6A"); }

// ---------------------------------------------------------------------------
// SourceCrop

TEST(SceneSourceCrop, NormalisesToKeepSomethingVisible) {
  struct Case {
    SourceCrop crop;
    SourceCrop::Normalized want;
  };
  const Case cases[] = {
      {{0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f}},
      {{0.2f, 0.1f, 0.3f, 0.05f}, {0.2f, 0.1f, 0.3f, 0.05f, 0.5f, 0.85f}},
      {{0.6f, 0.0f, 0.6f, 0.0f}, {0.46f, 0.0f, 0.46f, 0.0f, 0.08f, 1.0f}},
      {{0.5f, 0.0f, 0.5f, 0.0f}, {0.46f, 0.0f, 0.46f, 0.0f, 0.08f, 1.0f}},
      {{0.0f, 0.92f, 0.0f, 0.92f}, {0.0f, 0.46f, 0.0f, 0.46f, 1.0f, 0.08f}},
      {{0.9f, 0.0f, 0.1f, 0.0f}, {0.828f, 0.0f, 0.092f, 0.0f, 0.08f, 1.0f}},  // shares of the excess
      {{1.5f, 0.0f, 0.0f, 0.0f}, {0.92f, 0.0f, 0.0f, 0.0f, 0.08f, 1.0f}},
      {{-0.3f, kNaN, 0.1f, 0.0f}, {0.0f, 0.0f, 0.1f, 0.0f, 0.9f, 1.0f}},
  };
  for (const Case& c : cases) {
    const SourceCrop::Normalized n = c.crop.normalized();
    SCOPED_TRACE(testing::Message() << c.crop.left << ' ' << c.crop.top << ' ' << c.crop.right << ' '
                                    << c.crop.bottom);
    EXPECT_NEAR(n.left, c.want.left, 1e-6);
    EXPECT_NEAR(n.top, c.want.top, 1e-6);
    EXPECT_NEAR(n.right, c.want.right, 1e-6);
    EXPECT_NEAR(n.bottom, c.want.bottom, 1e-6);
    EXPECT_NEAR(n.visible_width, c.want.visible_width, 1e-6);
    EXPECT_NEAR(n.visible_height, c.want.visible_height, 1e-6);
    EXPECT_GE(n.visible_width, SourceCrop::kMinVisible);
    EXPECT_GE(n.visible_height, SourceCrop::kMinVisible);
  }
}

TEST(SceneSourceCrop, MapsCropLocalRectanglesIntoTheImage) {
  const RectF got = SourceCrop{0.1f, 0.2f, 0.3f, 0.0f}.map_local_uv({0.5f, 0.5f, 0.5f, 0.25f});
  EXPECT_NEAR(got.x, 0.4f, 1e-6);
  EXPECT_NEAR(got.y, 0.6f, 1e-6);
  EXPECT_NEAR(got.w, 0.3f, 1e-6);
  EXPECT_NEAR(got.h, 0.2f, 1e-6);
  const RectF whole{0.0f, 0.0f, 1.0f, 1.0f};
  EXPECT_EQ(SourceCrop{}.map_local_uv(whole), whole);
}

TEST(SceneSourceCrop, RemapsTheViewportCentre) {
  struct Case {
    SourceCrop crop;
    Viewport in;
    Viewport want;
  };
  const Case cases[] = {
      {{}, {0.3, 0.7, 2.0}, {0.3, 0.7, 2.0}},
      {{}, {1.7, -0.2, 3.0}, {1.7, -0.2, 3.0}},  // no crop: not even limited
      {{0.0004f, 0.0005f, 0.0f, 0.0f}, {0.3, 0.7, 2.0}, {0.3, 0.7, 2.0}},
      {{-0.2f, 0.0f, 0.0f, 0.0f}, {0.3, 0.7, 2.0}, {0.3, 0.7, 2.0}},
      {{0.5f, 0.0f, 0.0f, 0.0f}, {0.25, 0.5, 2.0}, {0.0, 0.5, 2.0}},
      {{0.5f, 0.0f, 0.0f, 0.0f}, {0.75, 0.5, 2.0}, {0.5, 0.5, 2.0}},
      {{0.0f, 0.25f, 0.0f, 0.25f}, {0.5, 0.625, 4.0}, {0.5, 0.75, 4.0}},
      {{0.0f, 0.25f, 0.0f, 0.25f}, {0.5, 0.95, 4.0}, {0.5, 1.0, 4.0}},
  };
  for (const Case& c : cases) {
    const Viewport got = c.crop.remap_viewport(c.in);
    EXPECT_NEAR(got.x, c.want.x, 1e-6) << c.in.x;
    EXPECT_NEAR(got.y, c.want.y, 1e-6) << c.in.y;
    EXPECT_EQ(got.scale, c.want.scale);
  }
}

}  // namespace
}  // namespace orvel_app::scene
