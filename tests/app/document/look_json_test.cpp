#include "app/document/look_json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace orvel_app {
namespace {

namespace json = orvel_core::json;
using ::testing::HasSubstr;

json::Value parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json::Value{};
}

// The writer's text of one field inside an object.
template <class Write>
std::string object_with(Write write) {
  json::Writer w;
  w.begin_object();
  write(w);
  w.end_object();
  return w.take();
}

// --- Shot3d ---------------------------------------------------------------

std::string written_3d(const Shot3d& scene) {
  return object_with([&](json::Writer& w) { serialize_shot3d(w, "scene_3d", scene); });
}

Shot3d read_3d(std::string_view text) {
  auto scene = deserialize_shot3d(parse(text));
  EXPECT_TRUE(scene && *scene) << text << ": " << (scene ? "none" : scene.error().text());
  return scene && *scene ? **scene : Shot3d{};
}

// The 3D block read back from what was written.
Shot3d round_trip_3d(const Shot3d& scene) {
  const json::Value doc = parse(written_3d(scene));
  const json::Value* inner = doc.find("scene_3d");
  if (inner == nullptr) {
    ADD_FAILURE() << "no scene_3d written";
    return {};
  }
  auto back = deserialize_shot3d(*inner);
  EXPECT_TRUE(back && *back) << (back ? "none" : back.error().text());
  return back && *back ? **back : Shot3d{};
}

TEST(Shot3dJson, EmptyObjectIsTheStoredDefaultAndWritesNothing) {
  const Shot3d scene = read_3d("{}");
  EXPECT_EQ(scene, stored_shot3d_defaults());
  EXPECT_EQ(scene.yaw_deg, 0.0f);
  EXPECT_EQ(scene.focal_mm, 50.0f);
  EXPECT_EQ(scene.aperture, 8.0f);
  EXPECT_EQ(scene.focus_x, 0.5f);
  EXPECT_EQ(scene.bokeh, BokehShape::Circle);
  EXPECT_EQ(scene.shadow, 0.4f);
  EXPECT_EQ(scene.offset_y, 0.0f);
  EXPECT_EQ(written_3d(scene), "{\n  \"scene_3d\": {}\n}");
  EXPECT_EQ(read_3d("[]"), stored_shot3d_defaults());
}

TEST(Shot3dJson, KeysAreWrittenOnlyWhenTheyDifferFromTheStoredDefault) {
  struct Case {
    const char* name;
    void (*set)(Shot3d&);
    const char* expect_key;  // nullptr: nothing written
  };
  const Case cases[] = {
      {"shadow 0 is written", [](Shot3d& s) { s.shadow = 0.0f; }, "\"shadow\": 0.0"},
      {"shadow 0.4 is not", [](Shot3d& s) { s.shadow = 0.4f; }, nullptr},
      {"lens 50.04 is within tolerance", [](Shot3d& s) { s.focal_mm = 50.04f; }, nullptr},
      {"lens 50.1 is written", [](Shot3d& s) { s.focal_mm = 50.1f; }, "\"focal_mm\": 50.1"},
      {"aperture 8.04 is within tolerance", [](Shot3d& s) { s.aperture = 8.04f; }, nullptr},
      {"aperture 8.1 is written", [](Shot3d& s) { s.aperture = 8.1f; }, "\"aperture\": 8.1"},
      {"focus 0.50005 is within tolerance", [](Shot3d& s) { s.focus_x = 0.50005f; }, nullptr},
      {"focus 0.5002 is written", [](Shot3d& s) { s.focus_y = 0.5002f; }, "\"focus_y\": 0.5002"},
      {"bokeh hexagon", [](Shot3d& s) { s.bokeh = BokehShape::Hexagon; }, "\"bokeh\": \"hexagon\""},
      {"yaw", [](Shot3d& s) { s.yaw_deg = -12.5f; }, "\"yaw_deg\": -12.5"},
      {"offset", [](Shot3d& s) { s.offset_x = 0.25f; }, "\"offset_x\": 0.25"},
  };
  for (const Case& c : cases) {
    Shot3d scene = stored_shot3d_defaults();
    c.set(scene);
    const std::string text = written_3d(scene);
    if (c.expect_key == nullptr) {
      EXPECT_EQ(text, "{\n  \"scene_3d\": {}\n}") << c.name;
    } else {
      EXPECT_THAT(text, HasSubstr(c.expect_key)) << c.name;
    }
  }
}

TEST(Shot3dJson, RoundTripsKeepValuesOutsideTheTolerances) {
  Shot3d scene = stored_shot3d_defaults();
  scene.yaw_deg = 22.0f;
  scene.pitch_deg = 12.0f;
  scene.roll_deg = -3.0f;
  scene.height = 0.42f;
  scene.focal_mm = 85.0f;
  scene.aperture = 5.6f;
  scene.focus_x = 0.25f;
  scene.focus_y = 0.75f;
  scene.bokeh = BokehShape::Anamorphic;
  scene.shadow = 0.0f;
  scene.reflection = 0.16f;
  scene.offset_x = -0.1f;
  scene.offset_y = 0.3f;
  EXPECT_EQ(round_trip_3d(scene), scene);

  Shot3d near = stored_shot3d_defaults();
  near.focal_mm = 50.04f;
  near.focus_x = 0.50005f;
  EXPECT_EQ(round_trip_3d(near), stored_shot3d_defaults());  // within tolerance: back as the default
}

TEST(Shot3dJson, NullIsNoneAndBadValuesFail) {
  auto none = deserialize_shot3d(parse("null"));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(object_with([](json::Writer& w) { serialize_shot3d(w, "three_d", std::nullopt); }),
            "{\n  \"three_d\": null\n}");
  struct Bad {
    const char* text;
    const char* error;
  };
  const Bad bad[] = {
      {R"({"bokeh": "star"})", "unknown variant `star`, expected one of `circle`, `hexagon`, `anamorphic`"},
      {R"({"bokeh": "Circle"})", "unknown variant `Circle`"},
      {R"({"yaw_deg": null})", "invalid type: null"},
      {R"({"yaw_deg": "5"})", "invalid type"},
      {R"({"height": 1, "height": 2})", "duplicate field `height`"},
      {"[0,0,0,0,50,8,0.5,0.5,\"circle\",0.4,0,0,0,1]", "invalid length 14"},
      {"true", "invalid type"},
  };
  for (const Bad& b : bad) {
    auto scene = deserialize_shot3d(parse(b.text));
    ASSERT_FALSE(scene.has_value()) << b.text;
    EXPECT_THAT(scene.error().text(), HasSubstr(b.error)) << b.text;
  }
}

TEST(Shot3dJson, NumbersThatAreNotFiniteAreWrittenAsTheDefault) {
  Shot3d scene = stored_shot3d_defaults();
  scene.yaw_deg = std::numeric_limits<float>::quiet_NaN();
  scene.focal_mm = std::numeric_limits<float>::infinity();
  scene.shadow = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(written_3d(scene), "{\n  \"scene_3d\": {}\n}");
}

// --- ShotTransform --------------------------------------------------------

std::string written_transform(const ShotTransform& t) {
  return object_with([&](json::Writer& w) { serialize_transform_field(w, t); });
}

TEST(TransformJson, WritesOnlyWhatIsSet) {
  EXPECT_EQ(written_transform({}), "{\n  \"transform\": {}\n}");
  EXPECT_EQ(written_transform({90, false, false}), "{\n  \"transform\": {\n    \"rotate\": 90\n  }\n}");
  EXPECT_EQ(written_transform({0, false, true}), "{\n  \"transform\": {\n    \"flip_v\": true\n  }\n}");
  EXPECT_EQ(
      written_transform({270, true, true}),
      "{\n  \"transform\": {\n    \"rotate\": 270,\n    \"flip_h\": true,\n    \"flip_v\": true\n  }\n}");
}

TEST(TransformJson, ReadsObjectsAndArraysAndKeepsOddRotations) {
  struct Case {
    const char* text;
    ShotTransform expected;
  };
  const Case cases[] = {{"{}", {}},
                        {R"({"rotate": 180})", {180, false, false}},
                        {R"({"flip_h": true, "other": [1]})", {0, true, false}},
                        {R"({"rotate": 45})", {45, false, false}},
                        {R"([90, false, true])", {90, false, true}},
                        {R"({"rotate": 65535})", {65535, false, false}}};
  for (const Case& c : cases) {
    auto t = deserialize_transform(parse(c.text));
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error().text();
    EXPECT_EQ(*t, c.expected) << c.text;
  }
  EXPECT_EQ(written_transform({45, false, false}), "{\n  \"transform\": {\n    \"rotate\": 45\n  }\n}");
}

TEST(TransformJson, BadValuesFail) {
  struct Bad {
    const char* text;
    const char* error;
  };
  const Bad bad[] = {{R"({"rotate": 70000})", "invalid value: integer `70000`, expected u16"},
                     {R"({"rotate": -90})", "invalid value: integer `-90`"},
                     {R"({"rotate": 90.5})", "invalid type"},
                     {R"({"flip_h": 1})", "invalid type"},
                     {"null", "invalid type: null"},
                     {R"({"flip_v": true, "flip_v": false})", "duplicate field `flip_v`"}};
  for (const Bad& b : bad) {
    auto t = deserialize_transform(parse(b.text));
    ASSERT_FALSE(t.has_value()) << b.text;
    EXPECT_THAT(t.error().text(), HasSubstr(b.error)) << b.text;
  }
}

// --- ShotWatermark --------------------------------------------------------

std::string written_watermark(const std::optional<ShotWatermark>& m) {
  return object_with([&](json::Writer& w) { serialize_watermark_field(w, m); });
}

TEST(WatermarkJson, OnlyTextReadsDefaultsAndWritesAllTenKeys) {
  auto m = deserialize_watermark(parse(R"({"text": "DRAFT"})"));
  ASSERT_TRUE(m && *m);
  ShotWatermark expected;
  expected.text = "DRAFT";
  EXPECT_EQ(**m, expected);
  EXPECT_EQ(m->value().anchor, WatermarkAnchor::Tile);
  EXPECT_EQ(m->value().angle, -28.0f);
  EXPECT_EQ(m->value().color, "#FFFFFF");
  EXPECT_EQ(written_watermark(**m), R"({
  "watermark": {
    "text": "DRAFT",
    "anchor": "tile",
    "opacity": 0.22,
    "size": 0.38,
    "spacing": 0.55,
    "angle": -28.0,
    "font": "",
    "color": "#FFFFFF",
    "bold": false,
    "digital": false
  }
})");
}

TEST(WatermarkJson, RoundTripAndNull) {
  ShotWatermark m{
      "© me", WatermarkAnchor::BottomRight, 0.5f, 0.2f, 0.9f, 15.0f, "DejaVu Sans", "#FF000080", true, true};
  const json::Value doc = parse(written_watermark(m));
  auto back = deserialize_watermark(*doc.find("watermark"));
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, m);
  auto positional = deserialize_watermark(parse(R"(["x", "top_left"])"));
  ASSERT_TRUE(positional && *positional);
  EXPECT_EQ(positional->value().anchor, WatermarkAnchor::TopLeft);

  auto none = deserialize_watermark(parse("null"));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(written_watermark(std::nullopt), "{\n  \"watermark\": null\n}");
}

TEST(WatermarkJson, BadValuesFail) {
  struct Bad {
    const char* text;
    const char* error;
  };
  const Bad bad[] = {
      {R"({"anchor": "center"})",
       "unknown variant `center`, expected one of `tile`, `top_left`, `top_right`, `bottom_left`, "
       "`bottom_right`"},
      {R"({"text": null})", "invalid type: null"},
      {R"({"color": 16777215})", "invalid type"},
      {R"({"opacity": "0.5"})", "invalid type"},
      {R"({"bold": "yes"})", "invalid type"},
      // Unlike the settings file, a stored look refuses a repeated key.
      {R"({"text": "a", "text": "b"})", "duplicate field `text`"},
  };
  for (const Bad& b : bad) {
    auto m = deserialize_watermark(parse(b.text));
    ASSERT_FALSE(m.has_value()) << b.text;
    EXPECT_THAT(m.error().text(), HasSubstr(b.error)) << b.text;
  }
}

TEST(WatermarkJson, NumbersThatAreNotFiniteAreWrittenAsDefaults) {
  ShotWatermark m;
  m.opacity = std::numeric_limits<float>::quiet_NaN();
  m.angle = -std::numeric_limits<float>::infinity();
  const json::Value doc = parse(written_watermark(m));
  auto back = deserialize_watermark(*doc.find("watermark"));
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, ShotWatermark{});
}

TEST(WatermarkJson, FieldIndexFollowsTheKeyOrder) {
  EXPECT_EQ(watermark_field_index("text"), 0u);
  EXPECT_EQ(watermark_field_index("anchor"), 1u);
  EXPECT_EQ(watermark_field_index("digital"), 9u);
  EXPECT_EQ(watermark_field_index("Digital"), std::nullopt);
  EXPECT_EQ(watermark_field_index("position"), std::nullopt);
}

}  // namespace
}  // namespace orvel_app
