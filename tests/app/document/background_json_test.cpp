#include "app/document/background_json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace orvel_app {
namespace {

namespace json = orvel_core::json;
using scene::CustomGradient;
using scene::GradientSpread;
using scene::GradientStop;
using ::testing::HasSubstr;

// The style written as the only key of an object, as documents hold it.
std::string written(const std::optional<BackgroundStyle>& style) {
  json::Writer w;
  w.begin_object();
  serialize_background_style(w, "style", style);
  w.end_object();
  return w.take();
}

json::Result<std::optional<BackgroundStyle>> read(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  return deserialize_background_style(*value);
}

BackgroundStyle read_ok(std::string_view text) {
  auto style = read(text);
  EXPECT_TRUE(style.has_value()) << (style ? "" : style.error().text());
  EXPECT_TRUE(style && style->has_value());
  return style && *style ? **style : BackgroundStyle{};
}

std::string read_error(std::string_view text) {
  auto style = read(text);
  EXPECT_FALSE(style.has_value()) << "read without error: " << text;
  return style ? "" : style.error().text();
}

// Reading what was written gives the same style back.
BackgroundStyle round_trip(const BackgroundStyle& style) {
  auto value = json::parse(written(style));
  EXPECT_TRUE(value.has_value());
  const json::Value* inner = value ? value->find("style") : nullptr;
  if (inner == nullptr) {
    ADD_FAILURE() << "no style written";
    return {};
  }
  auto back = deserialize_background_style(*inner);
  EXPECT_TRUE(back && *back) << (back ? "" : back.error().text());
  return back && *back ? **back : BackgroundStyle{};
}

TEST(BackgroundJson, EmptyObjectReadsDefaultsAndWritesEveryKeyButTheOptionalOnes) {
  const BackgroundStyle style = read_ok("{}");
  EXPECT_EQ(style, BackgroundStyle{});
  EXPECT_EQ(style.color, "#1C1C1E");
  EXPECT_EQ(style.color2, "#3A2A6A");
  EXPECT_EQ(style.align, BackgroundAlign::Center);
  EXPECT_EQ(written(style), R"({
  "style": {
    "aspect": "original",
    "fill": "solid",
    "color": "#1C1C1E",
    "color2": "#3A2A6A",
    "radius": 0.0,
    "canvas_radius": 0.0,
    "shadow": 0.0,
    "padding": 0.0,
    "inset": 0.0,
    "wallpaper": null,
    "wallpaper_pack": "star",
    "wallpaper_key": null,
    "wallpaper_random": false,
    "blur": 0.0,
    "image_fit": "cover",
    "align": "center",
    "frame": "none"
  }
})");
}

TEST(BackgroundJson, NullIsNoStyleBothWays) {
  auto none = read("null");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(written(std::nullopt), "{\n  \"style\": null\n}");
}

TEST(BackgroundJson, EveryFieldSurvivesARoundTrip) {
  BackgroundStyle style;
  style.aspect = BackgroundAspect::FourFive;
  style.aspect_label_key = "aspect-4-5";
  style.fill = BackgroundFill::Wallpaper;
  style.color = "#112233";
  style.color2 = "#44556677";
  style.gradient_id = 255;
  style.custom_gradient = CustomGradient{
      {{"#FF0000", 0.0f}, {"#00FF00", 0.25f}}, 33.5f, 0.1f, 0.9f, 1.75f, GradientSpread::Radial};
  style.radius = 12.5f;
  style.canvas_radius = 3.0f;
  style.shadow = 0.35f;
  style.padding = 0.08f;
  style.inset = 4.0f;
  style.wallpaper = "/home/u/Pictures/sky \"blue\".jpg";
  style.wallpaper_pack = WallpaperPack::Unsplash;
  style.wallpaper_key = "dunes";
  style.wallpaper_random = true;
  style.blur = 18.0f;
  style.image_fit = ImageFit::Contain;
  style.align = BackgroundAlign::BottomRight;
  style.frame = DeviceFrame::Safari;
  EXPECT_EQ(round_trip(style), style);
}

TEST(BackgroundJson, ArrayFormHoldsValuesInFieldOrder) {
  const BackgroundStyle style = read_ok(R"(["square", null, "gradient", "#000000"])");
  EXPECT_EQ(style.aspect, BackgroundAspect::Square);
  EXPECT_EQ(style.fill, BackgroundFill::Gradient);
  EXPECT_EQ(style.color, "#000000");
  EXPECT_EQ(style.color2, "#3A2A6A");  // left off at the end: default
  // 20 values and one more.
  EXPECT_THAT(read_error(R"(["original", null, "solid", "#1", "#2", null, null, 0, 0, 0, 0, 0,
                             null, "star", null, false, 0, "cover", "center", "none", "surplus"])"),
              HasSubstr("invalid length 21"));
}

TEST(BackgroundJson, GradientIdIsAnOptionalByte) {
  EXPECT_FALSE(read_ok(R"({"gradient_id": null})").gradient_id.has_value());
  EXPECT_FALSE(read_ok("{}").gradient_id.has_value());
  EXPECT_THAT(written(read_ok(R"({"gradient_id": null})")), ::testing::Not(HasSubstr("gradient_id")));
  EXPECT_EQ(read_ok(R"({"gradient_id": 7})").gradient_id, 7);
  for (const char* bad : {R"({"gradient_id": 300})", R"({"gradient_id": -1})", R"({"gradient_id": 2.5})",
                          R"({"gradient_id": "3"})"}) {
    EXPECT_THAT(read_error(bad), HasSubstr("invalid")) << bad;
  }
}

TEST(BackgroundJson, ShadowIsReadLenientlyAndWrittenAsANumber) {
  struct Case {
    const char* value;
    float strength;
  };
  const Case cases[] = {{"40", 0.4f},      {"1.5", 0.015f},    {"1", 1.0f},       {"-2", 0.0f},
                        {"0.25", 0.25f},   {"\"soft\"", 0.4f}, {"\"off\"", 0.0f}, {"\"strong\"", 1.0f},
                        {"\"75\"", 0.75f}, {"\"loud\"", 0.4f}};
  for (const Case& c : cases) {
    const BackgroundStyle style = read_ok(std::string(R"({"shadow": )") + c.value + "}");
    EXPECT_FLOAT_EQ(style.shadow, c.strength) << c.value;
    EXPECT_THAT(written(style), HasSubstr("\"shadow\": ")) << c.value;
  }
  for (const char* bad : {"true", "null", "[]", "{}"}) {
    EXPECT_THAT(read_error(std::string(R"({"shadow": )") + bad + "}"), HasSubstr("invalid type")) << bad;
  }
}

TEST(BackgroundJson, WordsAreExactAndErrorsListTheWords) {
  EXPECT_EQ(read_ok(R"({"fill": "blur"})").fill, BackgroundFill::Blur);
  EXPECT_EQ(read_ok(R"({"fill": {"image": null}})").fill, BackgroundFill::Image);
  EXPECT_THAT(read_error(R"({"fill": "Solid"})"),
              HasSubstr("unknown variant `Solid`, expected one of `solid`, `gradient`, `wallpaper`, `image`, "
                        "`transparent`, `blur`"));
  EXPECT_THAT(read_error(R"({"align": "middle"})"), HasSubstr("unknown variant `middle`"));
  EXPECT_THAT(read_error(R"({"frame": "iPhone"})"), HasSubstr("unknown variant `iPhone`"));
  EXPECT_EQ(read_ok(R"({"aspect": "four_five", "wallpaper_pack": "macos", "image_fit": "contain",
                        "align": "top_left", "frame": "mac_window"})"),
            ([] {
              BackgroundStyle s;
              s.aspect = BackgroundAspect::FourFive;
              s.wallpaper_pack = WallpaperPack::Macos;
              s.image_fit = ImageFit::Contain;
              s.align = BackgroundAlign::TopLeft;
              s.frame = DeviceFrame::MacWindow;
              return s;
            }()));
}

TEST(BackgroundJson, ValuesOfTheWrongTypeFail) {
  const char* bad[] = {R"({"color": null})",
                       R"({"color": 5})",
                       R"({"radius": "3"})",
                       R"({"radius": null})",
                       R"({"wallpaper": 3})",
                       R"({"wallpaper_random": 1})",
                       R"({"custom_gradient": 4})",
                       R"({"aspect_label_key": []})",
                       R"("solid")"};
  for (const char* text : bad) EXPECT_THAT(read_error(text), HasSubstr("invalid type")) << text;
}

TEST(BackgroundJson, UnknownKeysAreSkippedAndRepeatedKeysFail) {
  const BackgroundStyle style =
      read_ok(R"({"later": {"deep": [1, {"x": null}]}, "later": [], "radius": 4, "extra": "x"})");
  EXPECT_EQ(style.radius, 4.0f);
  EXPECT_EQ(read_error(R"({"radius": 1,
  "radius": 2})"),
            "duplicate field `radius` at line 2 column 3");
  EXPECT_THAT(read_error(R"({"custom_gradient": {"angle": 1, "angle": 2}})"),
              HasSubstr("duplicate field `angle`"));
}

TEST(BackgroundJson, CustomGradientDefaultsAndStops) {
  const BackgroundStyle empty = read_ok(R"({"custom_gradient": {}})");
  ASSERT_TRUE(empty.custom_gradient.has_value());
  EXPECT_EQ(*empty.custom_gradient, CustomGradient{});
  EXPECT_EQ(empty.custom_gradient->angle, 180.0f);
  EXPECT_THAT(written(empty), HasSubstr(R"("custom_gradient": {
      "spread": "linear",
      "angle": 180.0,
      "cx": 0.5,
      "cy": 0.5,
      "size": 1.0,
      "stops": []
    },)"));

  EXPECT_FALSE(read_ok(R"({"custom_gradient": null})").custom_gradient.has_value());
  EXPECT_THAT(read_error(R"({"custom_gradient": {"stops": [{"at": 0.5}]}})"),
              HasSubstr("missing field `color`"));
  EXPECT_THAT(read_error(R"({"custom_gradient": {"stops": [null]}})"), HasSubstr("invalid type"));
  EXPECT_THAT(read_error(R"({"custom_gradient": {"stops": [[]]}})"), HasSubstr("invalid length 0"));
  const BackgroundStyle only_color =
      read_ok(R"({"custom_gradient": {"stops": [{"color": "#FFF"}, ["#000", 1]]}})");
  EXPECT_EQ(only_color.custom_gradient->stops, (std::vector<GradientStop>{{"#FFF", 0.0f}, {"#000", 1.0f}}));

  BackgroundStyle many;
  many.custom_gradient = CustomGradient{};
  for (int i = 0; i < 9; ++i)
    many.custom_gradient->stops.push_back({"#0000" + std::to_string(10 + i), i / 8.0f});
  EXPECT_EQ(round_trip(many), many);  // more than the editor's six stops are kept
}

TEST(BackgroundJson, NumbersThatAreNotFiniteAreWrittenAsDefaultsSoTheFileReadsBack) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  BackgroundStyle style;
  style.blur = nan;
  style.radius = inf;
  style.custom_gradient = CustomGradient{{{"#FFFFFF", nan}}, nan, inf, -inf, nan, GradientSpread::Linear};
  const std::string text = written(style);
  // Only the absent wallpaper and wallpaper key are null.
  size_t nulls = 0;
  for (size_t at = text.find("null"); at != std::string::npos; at = text.find("null", at + 1)) ++nulls;
  EXPECT_EQ(nulls, 2u) << text;
  const BackgroundStyle back = round_trip(style);
  EXPECT_EQ(back.blur, 0.0f);
  EXPECT_EQ(back.radius, 0.0f);
  EXPECT_EQ(*back.custom_gradient, (CustomGradient{{{"#FFFFFF", 0.0f}}}));
}

TEST(BackgroundJson, ColoursAreKeptAsWritten) {
  // The content of colour texts is not checked here; drawing decides.
  EXPECT_EQ(read_ok(R"({"color": "not a colour", "color2": ""})").color, "not a colour");
}

}  // namespace
}  // namespace orvel_app
