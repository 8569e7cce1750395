#include "app/document/shot_watermark.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/json.hpp"

namespace orvel_app {
namespace {

namespace json = orvel_core::json;

std::string written(const ShotWatermark& watermark) {
  json::Writer w;
  write_shot_watermark(w, watermark);
  return w.take();
}

json::Result<ShotWatermark> read_text(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  if (!v) return std::unexpected(v.error());
  return read_shot_watermark(*v);
}

TEST(ShotWatermark, DefaultsOfANewWatermark) {
  const ShotWatermark w;
  EXPECT_EQ(w.text, "");
  EXPECT_EQ(w.font, "");
  EXPECT_EQ(w.color, "#FFFFFF");
  EXPECT_EQ(w.anchor, WatermarkAnchor::Tile);
  EXPECT_EQ(w.opacity, 0.22f);
  EXPECT_EQ(w.size, 0.38f);
  EXPECT_EQ(w.spacing, 0.55f);
  EXPECT_EQ(w.angle, -28.0f);
  EXPECT_FALSE(w.bold);
  EXPECT_FALSE(w.digital);
}

TEST(ShotWatermark, WritesAllTenKeysInOrder) {
  EXPECT_EQ(written(ShotWatermark{}),
            "{\n"
            "  \"text\": \"\",\n"
            "  \"anchor\": \"tile\",\n"
            "  \"opacity\": 0.22,\n"
            "  \"size\": 0.38,\n"
            "  \"spacing\": 0.55,\n"
            "  \"angle\": -28.0,\n"
            "  \"font\": \"\",\n"
            "  \"color\": \"#FFFFFF\",\n"
            "  \"bold\": false,\n"
            "  \"digital\": false\n"
            "}");

  ShotWatermark custom;
  custom.text = "© \"Team\"";
  custom.anchor = WatermarkAnchor::BottomRight;
  custom.opacity = 1.0f;
  custom.size = std::numeric_limits<float>::quiet_NaN();
  custom.spacing = std::numeric_limits<float>::infinity();
  custom.angle = 0.1f;
  custom.font = "Noto Sans";
  custom.color = "#00FF7F";
  custom.bold = true;
  custom.digital = true;
  EXPECT_EQ(written(custom),
            "{\n"
            "  \"text\": \"© \\\"Team\\\"\",\n"
            "  \"anchor\": \"bottom_right\",\n"
            "  \"opacity\": 1.0,\n"
            "  \"size\": null,\n"
            "  \"spacing\": null,\n"
            "  \"angle\": 0.1,\n"
            "  \"font\": \"Noto Sans\",\n"
            "  \"color\": \"#00FF7F\",\n"
            "  \"bold\": true,\n"
            "  \"digital\": true\n"
            "}");
}

TEST(ShotWatermark, ReadsBackWhatItWrites) {
  ShotWatermark w;
  w.text = "内部资料";
  w.anchor = WatermarkAnchor::TopRight;
  w.opacity = 0.5f;
  w.size = 0.123456f;
  w.spacing = 2.0f;
  w.angle = 45.5f;
  w.font = "DejaVu Sans";
  w.color = "#123ABC";
  w.bold = true;
  auto back = read_text(written(w));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, w);
}

TEST(ShotWatermark, MissingKeysTakeDefaults) {
  auto empty = read_text("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, ShotWatermark{});

  // Integers are numbers too; unknown keys are skipped; the last duplicate counts.
  auto some =
      read_text(R"({"angle": -30, "anchor": {"top_left": null}, "extra": [1, 2], "text": "a", "text": "b"})");
  ASSERT_TRUE(some.has_value()) << some.error().text();
  EXPECT_EQ(some->angle, -30.0f);
  EXPECT_EQ(some->anchor, WatermarkAnchor::TopLeft);
  EXPECT_EQ(some->text, "b");
  EXPECT_EQ(some->opacity, 0.22f);
}

TEST(ShotWatermark, RefusesValuesThatDoNotFit) {
  for (const char* text : {
           R"(null)",
           R"("tile")",
           R"(1)",
           R"(true)",
           R"({"opacity": null})",
           R"({"text": null})",
           R"({"bold": null})",
           R"({"text": 1})",
           R"({"font": false})",
           R"({"color": ["#FFFFFF"]})",
           R"({"anchor": "Tile"})",
           R"({"anchor": "center"})",
           R"({"anchor": 0})",
           R"({"size": "0.4"})",
           R"({"bold": 1})",
           R"({"digital": "true"})",
       }) {
    EXPECT_FALSE(read_text(text).has_value()) << text;
  }
}

TEST(ShotWatermark, ComparesFieldByField) {
  ShotWatermark a;
  ShotWatermark b;
  EXPECT_EQ(a, b);
  b.digital = true;
  EXPECT_NE(a, b);
  b = a;
  b.opacity = 0.23f;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace orvel_app
