#include "app/document/project_doc.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "app/document/look_json.hpp"
#include "app/document/shot_package.hpp"

namespace orvel_app {
namespace {

namespace json = orvel_core::json;
using orvel_capture::CaptureRect;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kMinimal = R"({"meta": {"canvas": {"width": 10, "height": 5}}})";

ShotPackageProject read_ok(std::string_view text) {
  auto project = read_project(text);
  EXPECT_TRUE(project.has_value()) << (project ? "" : project.error().text());
  return project ? *project : ShotPackageProject{};
}

std::string read_error(std::string_view text) {
  auto project = read_project(text);
  EXPECT_FALSE(project.has_value()) << "read without error: " << text;
  return project ? "" : project.error().text();
}

ShotLayer text_layer() {
  ShotLayer e{OverlayMode::Text, OverlayLayer::for_mode(OverlayMode::Text), 7u};
  e.layer.content_mut().text = "Click \"here\"";
  e.layer.content_mut().text_size = 24.0f;
  e.layer.content_mut().text_color = OverlayColor::rgb(0x12, 0x34, 0x56);
  e.layer.color = OverlayColor::transparent();
  return e;
}

ShotLayer arrow_layer() {
  ShotLayer e{OverlayMode::Arrow, OverlayLayer::for_mode(OverlayMode::Arrow), std::nullopt};
  e.layer.content_mut().from = {0.1f, 0.2f};
  e.layer.content_mut().to = {0.9f, 0.8f};
  e.layer.content_mut().points = {{0.1f, 0.2f}, {0.5f, 0.1f}, {0.9f, 0.8f}};
  e.layer.path_kind = OverlayPathKind::Curved;
  e.layer.both_ends = true;
  return e;
}

// A document with something in every field.
ShotPackageProject full_project() {
  ShotPackageProject p;
  p.version = "1.0.0";
  p.meta = {1700000000,
            1700000100,
            "Glimara",
            {1920, 1080, 2.0},
            orvel_core::ShotMode::Area,
            CaptureRect{10.5, 20, 960, 540}};
  BackgroundStyle style;
  style.fill = BackgroundFill::Gradient;
  style.wallpaper = "wallpaper.png";
  p.background = {"background.png", style, orvel_core::OutSize{1600, 900}, 14.0f};
  Shot3d scene = stored_shot3d_defaults();
  scene.yaw_deg = 22.0f;
  p.scene_3d = scene;
  p.transform = {90, true, false};
  p.watermark = [] {
    ShotWatermark m;
    m.text = "CONFIDENTIAL";
    return m;
  }();
  p.step_start = 3;
  p.step_format = StepNumberFormat::UpperRoman;
  p.elements = {text_layer(), arrow_layer()};
  p.captures = {{"capture-0.png", 0, 0, 1, 0, CaptureRect{0, 0, 960, 540}, false},
                {"capture-1.png", 0, 560, 0.5f, 12.5f, CaptureRect{0, 0, 400, 300}, true}};
  p.overlays = {{"overlay-0.png", 5, 6, 0.75f, -30, 0.8f, ImageBlend::Difference, false, "after", true}};
  p.overlay_compare = {CompareMode::Flash, 750};
  return p;
}

TEST(ProjectDoc, MinimalDocumentReadsDefaults) {
  const ShotPackageProject p = read_ok(kMinimal);
  EXPECT_EQ(p.version, "1.0.0");
  EXPECT_EQ(p.meta.canvas.width, 10u);
  EXPECT_EQ(p.meta.canvas.device_pixel_ratio, 1.0);
  EXPECT_EQ(p.meta.mode, orvel_core::ShotMode::Display);
  EXPECT_EQ(p.meta.creator, "");
  EXPECT_EQ(p.background.src, "");  // no background block: no entry named
  EXPECT_FALSE(p.background.style.has_value());
  EXPECT_FALSE(p.scene_3d.has_value());
  EXPECT_EQ(p.transform, ShotTransform{});
  EXPECT_EQ(p.step_start, 1u);
  EXPECT_TRUE(p.elements.empty());
  EXPECT_TRUE(p.captures.empty());
  EXPECT_TRUE(p.overlays.empty());
  EXPECT_EQ(p.overlay_compare, ShotOverlayCompare{});
  EXPECT_EQ(read_ok(R"({"meta": {"canvas": [1, 2]}, "background": {}})").background.src, "background.png");
}

TEST(ProjectDoc, ReadingErrorsNameTheRuleAndPosition) {
  struct Bad {
    const char* text;
    const char* error;
  };
  const Bad bad[] = {
      {"{}", "missing field `meta` at line 1 column 1"},
      {R"({"meta": {"canvas": {"height": 1}}})", "missing field `width`"},
      {R"({"meta": {}})", "missing field `canvas`"},
      {R"({"meta": {"canvas": [1]}})", "invalid length 1"},
      {R"({"meta": {"canvas": {"width": -1, "height": 1}}})", "invalid value: integer `-1`, expected u32"},
      {R"({"meta": {"canvas": {"width": 1, "height": 1}, "mode": "fullscreen"}})",
       "unknown variant `fullscreen`"},
      {R"({"meta": {"canvas": {"width": 1, "height": 1}}, "elements": [{"layer": {}}]})",
       "missing field `mode`"},
      {R"({"meta": {"canvas": {"width": 1, "height": 1}}, "elements": [{"mode": "box"}]})",
       "missing field `layer`"},
      {R"({"meta": {"canvas": {"width": 1, "height": 1}}, "elements": [{"mode": "boxx", "layer": {}}]})",
       "unknown variant `boxx`"},
      {R"({"meta": {"canvas": {"width": 1, "height": 1}}, "elements": [{"mode": "box", "layer": {"size": "big"}}]})",
       "invalid type"},
      {R"({"meta": {"canvas": {"width": 1, "height": 1}}, "captures": [{"x": 1}]})", "missing field `src`"},
      {R"({"meta": {"canvas": {"width": 1, "height": 1}}, "overlays": [{"src": "o", "blend": "multiply"}]})",
       "unknown variant `multiply`, expected `normal` or `difference`"},
      {R"({"meta": {"canvas": {"width": 1, "height": 1}}, "overlay_compare": {"mode": "side"}})",
       "unknown variant `side`, expected `stacked` or `flash`"},
      {R"({"meta": {"canvas": {"width": 1, "height": 1}}, "step_format": "roman"})",
       "unknown variant `roman`"},
      {R"({"meta": {"canvas": {"width": 1, "height": 1}}, "transform": null})", "invalid type: null"},
      {R"({"meta": {"canvas": {"width": 1, "height": 1}}, "background": {"out_size": {"w": 1}}})",
       "invalid type"},
      {R"({"meta": {"canvas": {"width": 1, "height": 1}}, "elements": {}})", "invalid type"},
      {"{\"meta\": {\"canvas\": {\"width\": 1, \"height\": 1}},\n \"version\": 1}",
       "invalid type: integer `1`"},
      {"{\"meta\": 1, \"meta\": 2}", "duplicate field `meta`"},
      {"[]", "invalid length 1, expected struct ShotPackageProject with 12 elements"},
      {"\"project\"", "invalid type"},
      {"{\"meta\": ", "at line 1 column"},
  };
  for (const Bad& b : bad) EXPECT_THAT(read_error(b.text), HasSubstr(b.error)) << b.text;
}

TEST(ProjectDoc, EmptyDocumentHasTheDocumentedLayout) {
  ShotPackageProject p;
  p.meta.canvas = {3, 2, 1.0};
  EXPECT_EQ(write_project(p), R"({
  "version": "1.0.0",
  "meta": {
    "created_at": 0,
    "updated_at": 0,
    "creator": "",
    "canvas": {
      "width": 3,
      "height": 2,
      "device_pixel_ratio": 1.0
    },
    "mode": "display",
    "capture_rect": null
  },
  "background": {
    "src": "background.png"
  },
  "step_start": 1,
  "step_format": "decimal",
  "elements": []
})");
}

TEST(ProjectDoc, FullDocumentSurvivesARoundTrip) {
  const ShotPackageProject p = full_project();
  const std::string text = write_project(p);
  const ShotPackageProject back = read_ok(text);
  EXPECT_EQ(back, p);
  EXPECT_EQ(write_project(back), text);
  EXPECT_THAT(text, HasSubstr("\"group\": 7"));
  EXPECT_THAT(text, HasSubstr("\"color\": \"#00000000\""));
  EXPECT_THAT(text, HasSubstr("\"canvas_radius\": 14.0"));
  EXPECT_THAT(text, HasSubstr("\"out_size\": [\n      1600,\n      900\n    ]"));
}

TEST(ProjectDoc, KeysAreLeftOutAsDocumented) {
  ShotPackageProject p = full_project();
  p.overlays[0].name.clear();
  p.overlays[0].locked = false;
  p.captures[1].locked = false;
  p.captures[1].capture_rect.reset();
  p.meta.capture_rect.reset();
  p.background.canvas_radius = 0.0f;
  p.background.out_size.reset();
  p.background.style.reset();
  p.scene_3d.reset();
  p.watermark.reset();
  p.transform = {45, false, false};  // no quarter turn: the identity
  p.elements[0].group.reset();
  const std::string text = write_project(p);
  for (const char* absent : {"\"name\"", "\"locked\"", "\"style\"", "\"out_size\"", "\"canvas_radius\"",
                             "\"scene_3d\"", "\"watermark\"", "\"transform\"", "\"group\""}) {
    EXPECT_THAT(text, Not(HasSubstr(absent))) << absent;
  }
  EXPECT_THAT(text, HasSubstr("\"capture_rect\": null"));  // meta's is always written
  EXPECT_EQ(read_ok(text).captures[1].capture_rect, std::nullopt);
}

TEST(ProjectDoc, CompareBlockIsLeftOutOnlyForStackedAt500) {
  struct Case {
    ShotOverlayCompare compare;
    bool written;
  };
  const Case cases[] = {{{CompareMode::Stacked, 500}, false},
                        {{CompareMode::Flash, 500}, true},
                        {{CompareMode::Stacked, 200}, true}};
  for (const Case& c : cases) {
    ShotPackageProject p;
    p.overlay_compare = c.compare;
    const std::string text = write_project(p);
    EXPECT_EQ(text.find("overlay_compare") != std::string::npos, c.written);
    EXPECT_EQ(read_ok(text).overlay_compare, c.compare);
  }
}

TEST(ProjectDoc, ReaderCorrectsNothing) {
  const ShotPackageProject p = read_ok(R"({
    "version": "9.9",
    "meta": {"canvas": {"width": 0, "height": 0, "device_pixel_ratio": -3}},
    "step_start": 0,
    "captures": [{"src": "c", "scale": -1}],
    "overlays": [{"src": "o", "opacity": 3}, {"src": "p"}],
    "overlay_compare": {"flash_ms": 50}
  })");
  EXPECT_EQ(p.version, "9.9");
  EXPECT_EQ(p.meta.canvas.device_pixel_ratio, -3.0);
  EXPECT_EQ(p.step_start, 0u);
  EXPECT_EQ(p.captures[0].scale, -1.0f);
  EXPECT_EQ(p.overlays[0].opacity, 3.0f);
  EXPECT_EQ(p.overlays[1].opacity, 0.5f);  // absent: half transparent
  EXPECT_TRUE(p.overlays[1].visible);
  EXPECT_EQ(p.overlay_compare.flash_ms, 50u);
}

TEST(ProjectDoc, NestingIsLimitedTo128Levels) {
  // The root object is the first level; an unknown key holds the rest.
  const auto nested = [](int arrays) {
    return std::string(R"({"meta": {"canvas": [1, 1]}, "deep": )") + std::string(arrays, '[') +
           std::string(arrays, ']') + "}";
  };
  EXPECT_TRUE(read_project(nested(127)).has_value());
  EXPECT_THAT(read_error(nested(128)), HasSubstr("recursion limit exceeded"));
}

TEST(ProjectDoc, NumbersThatAreNotFiniteAreWrittenAsDefaults) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  ShotPackageProject p;
  p.meta.canvas.device_pixel_ratio = std::numeric_limits<double>::infinity();
  p.background.canvas_radius = nan;
  p.captures = {{"capture-0.png", nan, nan, nan, nan, CaptureRect{nan, 1, 2, 3}, false}};
  p.overlays = {{"overlay-0.png", nan, 1, std::numeric_limits<float>::infinity(), nan, nan,
                 ImageBlend::Normal, true, "", false}};
  const std::string text = write_project(p);
  EXPECT_THAT(text, Not(HasSubstr("null,")));
  const ShotPackageProject back = read_ok(text);
  EXPECT_EQ(back.meta.canvas.device_pixel_ratio, 1.0);
  EXPECT_EQ(back.background.canvas_radius, 0.0f);
  EXPECT_EQ(back.captures[0].scale, 1.0f);
  EXPECT_EQ(back.captures[0].capture_rect, (CaptureRect{0, 1, 2, 3}));
  EXPECT_EQ(back.overlays[0].opacity, 0.5f);
}

TEST(ProjectDoc, StepFormatFieldIsShared) {
  json::Writer w;
  w.begin_object();
  serialize_step_format_field(w, StepNumberFormat::LowerAlpha);
  w.end_object();
  EXPECT_EQ(w.text(), "{\n  \"step_format\": \"lower_alpha\"\n}");
  auto value = json::parse("\"upper_roman\"");
  EXPECT_EQ(deserialize_step_format(*value), StepNumberFormat::UpperRoman);
  EXPECT_FALSE(deserialize_step_format(*json::parse("\"Decimal\"")).has_value());
}

// The values the package saver puts into the document.
TEST(ProjectDoc, SaverHoldsValuesToWhatReadersExpect) {
  ShotImageOverlay low;
  low.opacity = -0.2f;
  ShotImageOverlay high;
  high.opacity = 1.7f;
  const ShotImageOverlay overlays[] = {low, high};
  ShotPackageContent content;
  content.base_width = 4;
  content.base_height = 3;
  content.device_pixel_ratio = 0.0;
  content.step_start = 0;
  content.flash_ms = 50;
  content.overlays = overlays;
  content.transform = {45, true, false};

  ShotPackageProject p = shot_package::build_project(content, 1234);
  EXPECT_EQ(p.meta.created_at, 1234u);
  EXPECT_EQ(p.meta.updated_at, 1234u);
  EXPECT_EQ(p.meta.creator, "Glimara");
  EXPECT_EQ(p.meta.canvas, (ShotPackageCanvas{4, 3, 1.0}));
  EXPECT_EQ(p.background.src, "background.png");
  EXPECT_EQ(p.step_start, 1u);
  EXPECT_EQ(p.overlay_compare.flash_ms, 200u);
  EXPECT_EQ(p.overlays[0].opacity, 0.0f);
  EXPECT_EQ(p.overlays[1].opacity, 1.0f);
  EXPECT_EQ(p.overlays[1].src, "overlay-1.png");
  EXPECT_EQ(p.transform, (ShotTransform{0, true, false}));
  EXPECT_THAT(write_project(p), HasSubstr("\"transform\": {\n    \"flip_h\": true\n  }"));

  content.created_at = 99;
  content.flash_ms = 5000;
  content.transform = {45, false, false};
  content.device_pixel_ratio = std::numeric_limits<double>::quiet_NaN();
  p = shot_package::build_project(content, 1234);
  EXPECT_EQ(p.meta.created_at, 99u);
  EXPECT_EQ(p.overlay_compare.flash_ms, 1000u);
  EXPECT_EQ(p.meta.canvas.device_pixel_ratio, 1.0);
  EXPECT_THAT(write_project(p), Not(HasSubstr("transform")));

  content.flash_ms = 500;
  EXPECT_THAT(write_project(shot_package::build_project(content, 1)), Not(HasSubstr("overlay_compare")));
  content.compare_mode = CompareMode::Flash;
  EXPECT_THAT(write_project(shot_package::build_project(content, 1)), HasSubstr("overlay_compare"));
}

}  // namespace
}  // namespace orvel_app
