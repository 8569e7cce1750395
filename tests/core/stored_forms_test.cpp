#include "core/stored_forms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace json = orvel_core::json;
using orvel_base::CaptureRect;
using orvel_core::OutSize;
using orvel_core::ShotMode;

namespace {

json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

// Writes one object holding whatever `fields` writes.
template <class F>
std::string object_text(F&& fields) {
  json::Writer w;
  w.begin_object();
  fields(w);
  w.end_object();
  return w.take();
}

std::string show(const json::Result<std::optional<CaptureRect>>& r) {
  if (!r) return r.error().text();
  if (!*r) return "none";
  const CaptureRect& c = **r;
  return json::format_f64(c.x) + " " + json::format_f64(c.y) + " " + json::format_f64(c.width) + " " +
         json::format_f64(c.height);
}

std::string show(const json::Result<std::optional<OutSize>>& r) {
  if (!r) return r.error().text();
  if (!*r) return "none";
  return std::to_string((*r)->width) + "x" + std::to_string((*r)->height);
}

TEST(StoredForms, CaptureRectWritesTheObjectForm) {
  std::string text = object_text([](json::Writer& w) {
    w.key("capture_rect");
    orvel_core::serialize_capture_rect(w, CaptureRect{0, -12.5, 1920, 1080.25});
    orvel_core::serialize_capture_rect_field(w, CaptureRect{1, 2, 3, 4});
    orvel_core::serialize_capture_rect_field(w, std::nullopt);
  });
  EXPECT_EQ(text,
            "{\n"
            "  \"capture_rect\": {\n"
            "    \"x\": 0.0,\n"
            "    \"y\": -12.5,\n"
            "    \"width\": 1920.0,\n"
            "    \"height\": 1080.25\n"
            "  },\n"
            "  \"capture_rect\": {\n"
            "    \"x\": 1.0,\n"
            "    \"y\": 2.0,\n"
            "    \"width\": 3.0,\n"
            "    \"height\": 4.0\n"
            "  },\n"
            "  \"capture_rect\": null\n"
            "}");
}

// A rectangle the file could not hold must not make the whole file unreadable.
TEST(StoredForms, NonFiniteRectanglesStayReadable) {
  std::string text = object_text([](json::Writer& w) {
    orvel_core::serialize_capture_rect_field(w, CaptureRect{1, NAN, 3, 4});
    w.key("object");
    orvel_core::serialize_capture_rect(w, CaptureRect{INFINITY, 2, 3, -INFINITY});
  });
  json::Value v = parsed(text);
  EXPECT_EQ(show(orvel_core::deserialize_capture_rect_opt(*v.find("capture_rect"))), "none");
  EXPECT_EQ(show(orvel_core::deserialize_capture_rect_opt(*v.find("object"))), "0.0 2.0 3.0 0.0");
}

TEST(StoredForms, CaptureRectRoundTrips) {
  const std::vector<CaptureRect> rects = {{0, 0, 0, 0},
                                          {10, 20, 300, 200},
                                          {-1920.5, 0.1, 1e-7, 3.4e38},
                                          {0.30000000000000004, -0.0, 1e300, 5e-324}};
  for (const CaptureRect& r : rects) {
    std::string text = object_text([&](json::Writer& w) { orvel_core::serialize_capture_rect_field(w, r); });
    auto back = orvel_core::deserialize_capture_rect_opt(*parsed(text).find("capture_rect"));
    ASSERT_TRUE(back && *back) << text;
    EXPECT_EQ(**back, r) << text;
    EXPECT_EQ(std::signbit((*back)->y), std::signbit(r.y));
  }
}

TEST(StoredForms, CaptureRectReadsNullObjectOrFourNumbers) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null", "none"},
      {"[10, 20, 300, 200]", "10.0 20.0 300.0 200.0"},
      {"[1.5, -2, 3e2, 4]", "1.5 -2.0 300.0 4.0"},
      {R"({"x": 1, "y": 2.5, "width": 3, "height": 4})", "1.0 2.5 3.0 4.0"},
      {R"({"height": 4, "width": 3, "y": 2, "x": 1, "extra": [1], "extra": 2})", "1.0 2.0 3.0 4.0"},
      {R"({"x": 1, "y": 2, "width": 3})", "missing field `height` at line 1 column 1"},
      {R"({"x": 1, "y": 2, "width": 3, "height": 4, "x": 5})", "duplicate field `x` at line 1 column 43"},
      {R"({"x": null, "y": 2, "width": 3, "height": 4})",
       "invalid type: null, expected f64 at line 1 column 7"},
      {"[1, 2, 3]", "invalid length 3, expected struct CaptureRect with 4 elements at line 1 column 1"},
      {"[]", "invalid length 0, expected struct CaptureRect with 4 elements at line 1 column 1"},
      {"[1, 2, 3, 4, 5]", "invalid length 5, expected fewer elements in array at line 1 column 1"},
      {"[1, 2, \"a\", 4]", "invalid type: string \"a\", expected f64 at line 1 column 8"},
      {"\"x\"", "invalid type: string \"x\", expected struct CaptureRect at line 1 column 1"},
      {"7", "invalid type: integer `7`, expected struct CaptureRect at line 1 column 1"},
  };
  for (const auto& [text, outcome] : cases) {
    EXPECT_EQ(show(orvel_core::deserialize_capture_rect_opt(parsed(text))), outcome) << text;
  }
}

TEST(StoredForms, OutSizeIsNullOrAPair) {
  EXPECT_EQ(object_text([](json::Writer& w) {
              orvel_core::serialize_out_size_field(w, OutSize{1920, 1080});
              orvel_core::serialize_out_size_field(w, std::nullopt);
            }),
            "{\n  \"out_size\": [\n    1920,\n    1080\n  ],\n  \"out_size\": null\n}");

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null", "none"},
      {"[1920, 1080]", "1920x1080"},
      {"[0, 4294967295]", "0x4294967295"},
      {R"({"width": 1920, "height": 1080})",
       "invalid type: map, expected a tuple of size 2 at line 1 column 1"},
      {"\"1920x1080\"", "invalid type: string \"1920x1080\", expected a tuple of size 2 at line 1 column 1"},
      {"[1920]", "invalid length 1, expected a tuple of size 2 at line 1 column 1"},
      {"[]", "invalid length 0, expected a tuple of size 2 at line 1 column 1"},
      {"[1, 2, 3]", "invalid length 3, expected fewer elements in array at line 1 column 1"},
      {"[1.5, 2]", "invalid type: floating point `1.5`, expected u32 at line 1 column 2"},
      {"[1920.0, 1080]", "invalid type: floating point `1920.0`, expected u32 at line 1 column 2"},
      {"[-1, 2]", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"[1, 4294967296]", "invalid value: integer `4294967296`, expected u32 at line 1 column 5"},
  };
  for (const auto& [text, outcome] : cases) {
    EXPECT_EQ(show(orvel_core::deserialize_out_size(parsed(text))), outcome) << text;
  }
}

TEST(StoredForms, ShotModeWords) {
  const std::vector<std::pair<ShotMode, std::string>> words = {{ShotMode::Display, "display"},
                                                               {ShotMode::Window, "window"},
                                                               {ShotMode::Area, "area"},
                                                               {ShotMode::Scrolling, "scrolling"}};
  for (const auto& [mode, word] : words) {
    EXPECT_EQ(orvel_core::word(mode), word);
    EXPECT_EQ(orvel_core::parse_word<ShotMode>(word).value(), mode);
    EXPECT_EQ(orvel_core::read_enum<ShotMode>(parsed("\"" + word + "\"")).value(), mode);
    EXPECT_EQ(object_text([&](json::Writer& w) { orvel_core::serialize_mode_field(w, mode); }),
              "{\n  \"mode\": \"" + word + "\"\n}");
  }
  EXPECT_EQ(orvel_core::read_enum<ShotMode>(parsed(R"({"area": null})")).value(), ShotMode::Area);
  EXPECT_FALSE(orvel_core::parse_word<ShotMode>("Display").has_value());
  EXPECT_EQ(orvel_core::read_enum<ShotMode>(parsed("\"Display\"")).error().text(),
            "unknown variant `Display`, expected one of `display`, `window`, `area`, `scrolling` at line 1 "
            "column 1");
  EXPECT_EQ(orvel_core::read_enum<ShotMode>(parsed("3")).error().message,
            "invalid type: integer `3`, expected string or map");
}

}  // namespace
