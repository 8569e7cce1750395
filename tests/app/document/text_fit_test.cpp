#include "app/document/text_fit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app/document/layer_edit.hpp"

namespace orvel_app::shot_annotate {
namespace {

constexpr float kEps = 1e-3f;

void expect_point(OverlayPoint got, OverlayPoint want, float eps = kEps) {
  EXPECT_NEAR(got[0], want[0], eps) << "x";
  EXPECT_NEAR(got[1], want[1], eps) << "y";
}

// A measurer with a fixed advance per character and a fixed line height,
// recording what it was asked.
struct FakeMeasure {
  float advance = 10.0f;
  float line_height = 20.0f;
  bool fails = false;

  struct Call {
    std::string text;
    std::string font;
    float size;
    bool bold;
  };
  std::vector<Call> calls;

  TextMeasure fn() {
    return [this](std::string_view text, std::string_view font, float size,
                  bool bold) -> std::optional<TextExtent> {
      calls.push_back({std::string(text), std::string(font), size, bold});
      if (fails) return std::nullopt;
      float widest = 0.0f;
      float lines = 0.0f;
      size_t start = 0;
      while (true) {
        const size_t feed = text.find('\n', start);
        const std::string_view line =
            text.substr(start, feed == std::string_view::npos ? feed : feed - start);
        widest = std::max(widest, advance * static_cast<float>(line.size()));
        lines += 1.0f;
        if (feed == std::string_view::npos) break;
        start = feed + 1;
      }
      return TextExtent{widest, line_height * lines};
    };
  }
};

OverlayLayer text_layer(float size_px) {
  OverlayLayer layer = OverlayLayer::for_mode(OverlayMode::Text);
  layer.content_mut().text_size = size_px;
  return layer;
}

// ---------------------------------------------------------------------------
// Wrapping and widths

TEST(WrapOverlayText, BreaksWhereTheEstimatedWidthRunsOut) {
  struct Case {
    std::string text;
    float font_px, width;
    std::string want;
  };
  const Case cases[] = {
      // a 6.8, b 13.6, space 17.0 fit; c would reach 23.8.
      {"ab cd", 10, 20, "ab \ncd"},
      {"abc", 10, 1000, "abc"},
      {"", 10, 20, ""},
      // Typed line feeds stay, a trailing empty part too.
      {"ab\ncd\n", 10, 20, "ab\ncd\n"},
      {"abcd\nefgh", 10, 20, "ab\ncd\nef\ngh"},
      // The width is at least the font size, and the first character of a
      // part is always placed.
      {"abc", 10, 1, "a\nb\nc"},
      // Other characters count 1.08 f: two of them at f = 10 pass 20.
      {"日本語", 10, 22, "日本\n語"},
      {"日本語", 10, 21, "日\n本\n語"},
      // The font size is at least 1.
      {"aaaa", 0, 2, "aa\naa"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrap_overlay_text(c.text, c.font_px, c.width), c.want) << '"' << c.text << '"';
  }
}

TEST(WrapOverlayText, UnwrapRemovesEveryBreak) {
  EXPECT_EQ(unwrap_overlay_soft_breaks("a\nb\r\nc\r"), "abc");
  EXPECT_EQ(unwrap_overlay_soft_breaks("日\n本"), "日本");
}

TEST(OverlayTextVisualWidth, WidestLine) {
  EXPECT_FLOAT_EQ(overlay_text_visual_width("", 10), 0);
  EXPECT_FLOAT_EQ(overlay_text_visual_width("a b", 10), 5.6f + 3 + 5.6f);
  EXPECT_FLOAT_EQ(overlay_text_visual_width("ab\n日本語\nc", 10), 30);
}

// ---------------------------------------------------------------------------
// Scales

TEST(TextScale, FollowsTheShorterSide) {
  struct Case {
    float w, h, want;
  };
  for (const Case c : {Case{1920, 1080, 1}, Case{800, 600, 0.75f}, Case{8000, 6000, 4}, Case{2160, 4000, 2},
                       Case{0, 0, 0.75f}}) {
    EXPECT_FLOAT_EQ(text_scale(c.w, c.h), c.want) << c.w << "x" << c.h;
  }
}

TEST(TextFontPx, SizeOrStrokeWithinLimits) {
  OverlayLayer layer = OverlayLayer::for_mode(OverlayMode::Text);  // stroke 14, no text size
  EXPECT_FLOAT_EQ(text_font_px(layer, 1920, 1080), 14);
  layer.stroke_px = 3;
  EXPECT_FLOAT_EQ(text_font_px(layer, 3840, 2160), 16);  // stroke at least 8, times 2
  EXPECT_FLOAT_EQ(text_font_px(layer, 800, 600), 12);    // 8 x 0.75 = 6, raised to 12
  layer.content_mut().text_size = 40;
  EXPECT_FLOAT_EQ(text_font_px(layer, 1920, 1080), 40);
  layer.content_mut().text_size = 300;
  EXPECT_FLOAT_EQ(text_font_px(layer, 8000, 6000), 512);
  layer.content_mut().text_size = std::numeric_limits<float>::quiet_NaN();  // counts as absent
  EXPECT_FLOAT_EQ(text_font_px(layer, 1920, 1080), 12);
}

// ---------------------------------------------------------------------------
// Fitting

TEST(FitTextLayer, BoxFitsTheMeasuredText) {
  FakeMeasure measure;
  OverlayLayer layer = text_layer(20);
  layer.shape = OverlayShape::Ellipse;
  // 810 x 810: ts 0.75 -> fp 15; padding 0.22 fp = 3.3 and 0.1 fp = 1.5.
  const std::string wrapped = fit_text_layer_from(layer, "Hello", 810, 810, 100, 200, measure.fn());
  EXPECT_EQ(wrapped, "Hello");
  ASSERT_EQ(measure.calls.size(), 1u);
  EXPECT_EQ(measure.calls[0].text, "Hello");
  EXPECT_EQ(measure.calls[0].font, "SF Pro Text");
  EXPECT_FLOAT_EQ(measure.calls[0].size, 15);
  EXPECT_FALSE(measure.calls[0].bold);
  // Box 50 + 6.6 by max(20 + 3, 15.75).
  EXPECT_EQ(layer.shape, OverlayShape::RoundedRect);
  EXPECT_NEAR(layer.size * 810, 56.6f, kEps);
  EXPECT_NEAR(layer.aspect, 23.0f / 56.6f, 1e-5f);
  // The top-left corner stays at (100, 200).
  const OverlayRect box = layer_box_px(layer, 810, 810);
  EXPECT_NEAR(box.x, 100, kEps);
  EXPECT_NEAR(box.y, 200, kEps);
}

TEST(FitTextLayer, WrapsToTheRoomOnTheRight) {
  FakeMeasure measure;
  OverlayLayer layer = text_layer(20);
  layer.content_mut().font = "  Mono  ";
  layer.content_mut().text_bold = true;
  // On 1920 x 1080, fp 20; left at 1800 leaves max(1920 - 1800 - 4, 40) = 116
  // pixels, less 2 x 4.4 of padding: 107.2 for text at 13.6 a character.
  const std::string wrapped = fit_text_layer_from(layer, "abcdefghijkl", 1920, 1080, 1800, 0, measure.fn());
  EXPECT_EQ(wrapped, "abcdefg\nhijkl");
  EXPECT_EQ(measure.calls[0].font, "Mono");
  EXPECT_TRUE(measure.calls[0].bold);
  EXPECT_NEAR(layer.size * 1920, 8.8f + 70, kEps);  // widest line 7 x 10

  // Near the right edge the room is still two font sizes, and the box is
  // cut to it.
  measure.advance = 100;
  EXPECT_EQ(fit_text_layer_from(layer, "abcdef", 1920, 1080, 1910, 0, measure.fn()), "ab\ncd\nef");
  EXPECT_NEAR(layer.size * 1920, 40, kEps);
}

// On 1080 x 1080 the text scale is 1, and no box below is narrow enough for
// the smallest size (0.02 of the width) to count.
TEST(FitTextLayer, WithoutARenderingTheEstimateIsUsed) {
  FakeMeasure measure;
  measure.fails = true;
  OverlayLayer layer = text_layer(20);
  fit_text_layer_from(layer, "ab\ncd\n", 1080, 1080, 0, 0, measure.fn());
  // Width 2 x 4.4 + max(2 x 11.2, 0.8 x 20); height 2 x 2 + 1.25 x 20 x 2
  // (the trailing empty line does not count).
  EXPECT_NEAR(layer.size * 1080, 8.8f + 22.4f, kEps);
  EXPECT_NEAR(layer.aspect * layer.size * 1080, 54, kEps);

  OverlayLayer no_measurer = text_layer(20);
  fit_text_layer_from(no_measurer, "abcdef", 1080, 1080, 0, 0, TextMeasure{});
  EXPECT_NEAR(no_measurer.size * 1080, 8.8f + 6 * 11.2f, kEps);
}

TEST(FitTextLayer, BackgroundPadding) {
  FakeMeasure measure;
  OverlayLayer layer = text_layer(20);
  layer.content_mut().text_bg_color = OverlayColor(0xFFFFFF);
  // Radius 6 by default: ph = max(6, 5.6) = 6, pv = max(3, 3.2) = 3.2.
  fit_text_layer_from(layer, "ab", 1080, 1080, 0, 0, measure.fn());
  EXPECT_NEAR(layer.size * 1080, 12 + 20, kEps);
  EXPECT_NEAR(layer.aspect * layer.size * 1080, 6.4f + 20, kEps);
  // A radius of 30: ph 30, pv 15.
  layer.content_mut().text_bg_radius_px = 30;
  fit_text_layer_from(layer, "ab", 1080, 1080, 0, 0, measure.fn());
  EXPECT_NEAR(layer.size * 1080, 60 + 20, kEps);
  EXPECT_NEAR(layer.aspect * layer.size * 1080, 30 + 20, kEps);
}

TEST(FitTextLayer, RefitStoresTheWrappedText) {
  FakeMeasure measure;
  OverlayLayer layer = text_layer(20);
  layer.center = {0.5f, 0.5f};
  const OverlayRect before = layer_box_px(layer, 1920, 1080);
  fit_text_layer(layer, "typed\nline", 1920, 1080, measure.fn());
  EXPECT_EQ(layer.content().text, "typedline");  // typed breaks do not survive
  EXPECT_EQ(measure.calls[0].text, "typedline");
  const OverlayRect after = layer_box_px(layer, 1920, 1080);
  EXPECT_NEAR(after.x, before.x, kEps);
  EXPECT_NEAR(after.y, before.y, kEps);
}

TEST(FitTextLayer, BlankTextFitsTheBoxToAW) {
  FakeMeasure measure;
  OverlayLayer layer = text_layer(20);
  layer.content_mut().text = "kept";
  fit_text_layer(layer, " \n\t ", 1080, 1080, measure.fn());
  EXPECT_EQ(layer.content().text, "kept");
  ASSERT_EQ(measure.calls.size(), 1u);
  EXPECT_EQ(measure.calls[0].text, "W");
  EXPECT_NEAR(layer.size * 1080, 8.8f + 16, kEps);  // max(10, 0.8 fp)

  OverlayLayer bare = OverlayLayer::for_mode(OverlayMode::Box);
  fit_text_layer(bare, "", 1080, 1080, measure.fn());
  EXPECT_FALSE(bare.has_content());  // nothing to store
}

// ---------------------------------------------------------------------------
// Bubble tails

TEST(TextBubble, NearestSide) {
  const OverlayRect box{0, 0, 100, 50};
  struct Case {
    OverlayPoint p;
    BubbleSide want;
  };
  const Case cases[] = {
      {{50, -10}, BubbleSide::Top},    {{120, 25}, BubbleSide::Right}, {{50, 70}, BubbleSide::Bottom},
      {{-5, 25}, BubbleSide::Left},    {{110, -10}, BubbleSide::Top},  // equally far from top and right
      {{-10, 60}, BubbleSide::Bottom},                                 // equally far from bottom and left
      {{50, 20}, BubbleSide::Top},                                     // inside: the nearest side too
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_bubble_nearest_side(box, c.p), c.want) << c.p[0] << "," << c.p[1];
  }
}

TEST(TextBubble, Triangle) {
  const OverlayRect box{100, 100, 200, 80};
  EXPECT_FALSE(text_bubble_triangle(box, {200, 185}, 20).has_value());  // 5 px below the midpoint
  EXPECT_FALSE(text_bubble_triangle(box, {200, 140}, 20).has_value());  // inside
  EXPECT_FALSE(text_bubble_triangle(box, {300, 180}, 20).has_value());  // on the edge counts as inside

  // 20 px below: the base is centred 1.5 px above the bottom edge; half base
  // min(max(min(10, 44), 6), 84) = 10.
  const auto below = text_bubble_triangle(box, {200, 200}, 20);
  ASSERT_TRUE(below.has_value());
  expect_point((*below)[0], {190, 178.5f});
  expect_point((*below)[1], {200, 200});
  expect_point((*below)[2], {210, 178.5f});

  // Left side, a small k: half base at least 6.
  const auto left = text_bubble_triangle(box, {60, 150}, 2);
  ASSERT_TRUE(left.has_value());
  expect_point((*left)[0], {101.5f, 134});
  expect_point((*left)[2], {101.5f, 146});

  // A large k on a short side: at most 0.42 of the side (33.6 of 80).
  const auto right = text_bubble_triangle(box, {400, 140}, 200);
  ASSERT_TRUE(right.has_value());
  expect_point((*right)[0], {298.5f, 140 - 17.6f});  // min(100, 17.6) = 0.22 L wins first
  const auto top = text_bubble_triangle({0, 0, 20, 20}, {10, -50}, 200);
  ASSERT_TRUE(top.has_value());
  expect_point((*top)[0], {10 - 6, 1.5f});  // max(min(100, 4.4), 6) = 6, within 8.4
}

TEST(TextBubble, OnCanvas) {
  OverlayLayer layer = text_layer(20);
  EXPECT_FALSE(text_bubble_pts_on_canvas(layer, 1920, 1080).has_value());  // no tail

  layer.center = {0.5f, 0.5f};
  layer.size = 0.1f;  // 192 px wide
  layer.aspect = 0.25f;
  layer.content_mut().text_tail = OverlayPoint{0.5f, 0.8f};
  const auto tail = text_bubble_pts_on_canvas(layer, 1920, 1080);
  ASSERT_TRUE(tail.has_value());
  // Bottom edge at 540 + 24; k = 20 x 1.15 = 23, half base 11.5.
  expect_point((*tail)[0], {960 - 11.5f, 562.5f});
  expect_point((*tail)[1], {960, 864});
  expect_point((*tail)[2], {960 + 11.5f, 562.5f});
}

}  // namespace
}  // namespace orvel_app::shot_annotate
