// The layer rasteriser: the loop and its skipping rules, the simple families
// (filled shapes, outlines, pen), arrows, highlighters and magnifiers, drawn
// into real BGRA buffers and checked against the primitives, hand-computed
// pixels, plain reference loops and golden pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "app/raster/arrow_layer.hpp"
#include "app/raster/highlight_layer.hpp"
#include "raster_fixture.hpp"

namespace {

using namespace raster_test;

constexpr float kPi = std::numbers::pi_v<float>;

// ---- the loop ---------------------------------------------------------------

TEST(CompositeLayers, DrawsNothingOnBadTargetsOrEmptyLists) {
  ShotLayer box = layer(OverlayMode::Box);
  box.layer.size = 1.0f;
  const std::vector<ShotLayer> one{box};
  struct Case {
    const char* what;
    uint32_t w, h;
    size_t bytes;
    bool with_layers;
  };
  for (const Case& c :
       {Case{"short buffer", 16, 16, 16 * 16 * 4 - 1, true}, Case{"zero width", 0, 16, 1024, true},
        Case{"zero height", 16, 0, 1024, true}, Case{"empty list", 16, 16, 16 * 16 * 4, false}}) {
    std::vector<uint8_t> px(c.bytes, 7);
    const std::vector<uint8_t> before = px;
    composite_layers_scaled(px, c.w, c.h,
                            c.with_layers ? std::span<const ShotLayer>(one) : std::span<const ShotLayer>(),
                            16, 16, 16);
    EXPECT_EQ(px, before) << c.what;
  }
}

TEST(CompositeLayers, ALongerBufferIsDrawnOnlyWithinTheImage) {
  ShotLayer box = layer(OverlayMode::Box);
  box.layer.size = 1.0f;
  box.layer.aspect = 1.0f;
  box.layer.round = 0.0f;
  std::vector<uint8_t> px(8 * 8 * 4 + 64, 9);
  composite_layers_scaled(px, 8, 8, std::span<const ShotLayer>(&box, 1), 8, 8, 8);
  EXPECT_EQ(px[0], 30);  // blue of (220, 40, 30)
  for (size_t i = 8 * 8 * 4; i < px.size(); ++i) ASSERT_EQ(px[i], 9) << i;
}

TEST(CompositeLayers, SkipsHiddenLayersAndDrawsTheRest) {
  ShotLayer left = layer(OverlayMode::Box, OverlayColor::rgb(0, 0, 255));
  left.layer.center = {0.25f, 0.5f};
  left.layer.size = 0.3f;
  ShotLayer right = left;
  right.layer.center = {0.75f, 0.5f};

  ShotLayer disabled = layer(OverlayMode::Box);
  disabled.layer.enabled = false;
  ShotLayer highlight = layer(OverlayMode::Highlight);
  highlight.layer.enabled = true;
  ShotLayer spotlight = layer(OverlayMode::Highlighter);
  spotlight.layer.content_mut().highlight_style = OverlayHighlightStyle::Spotlight;
  ShotLayer transparent_box = layer(OverlayMode::Box, OverlayColor::transparent());
  ShotLayer transparent_arrow = layer(OverlayMode::Arrow, OverlayColor::transparent());
  for (ShotLayer* hidden : {&disabled, &highlight, &spotlight, &transparent_box, &transparent_arrow}) {
    hidden->layer.size = 1.0f;
    hidden->layer.aspect = 1.0f;
  }

  Image expected = page(80, 40);
  expected.draw(std::vector<ShotLayer>{left, right});
  Image got = page(80, 40);
  got.draw(std::vector<ShotLayer>{disabled, left, highlight, spotlight, transparent_box, transparent_arrow,
                                  right});
  EXPECT_EQ(got, expected);
  EXPECT_NE(got, page(80, 40));
}

TEST(CompositeLayers, TransparentColourStillPixelatesMosaics) {
  ShotLayer mosaic = layer(OverlayMode::Mosaic, OverlayColor::transparent());
  mosaic.layer.size = 1.0f;
  mosaic.layer.aspect = 1.0f;
  Image img = noise(48, 48, 3);
  img.draw(mosaic);
  EXPECT_NE(img, noise(48, 48, 3));
}

TEST(CompositeLayers, LaterLayersCoverEarlierOnes) {
  ShotLayer red = layer(OverlayMode::Box, OverlayColor::rgb(255, 0, 0));
  red.layer.size = 1.0f;
  red.layer.aspect = 1.0f;
  ShotLayer green = red;
  green.layer.color = OverlayColor::rgb(0, 255, 0);
  Image img(10, 10);
  img.draw(std::vector<ShotLayer>{red, green});
  EXPECT_EQ(img.at(5, 5)[1], 255);
  EXPECT_EQ(img.at(5, 5)[2], 0);
}

TEST(CompositeLayers, NeverChangesTheCallersList) {
  ShotLayer wild = layer(OverlayMode::Box);
  wild.layer.size = 7.0f;
  wild.layer.opacity = 3.0f;
  wild.layer.rotate = 725.0f;
  wild.layer.polygon_sides = 40;
  wild.layer.content_mut().blur_radius = 500.0f;
  const std::vector<ShotLayer> layers{wild};
  const std::vector<ShotLayer> before = layers;
  Image img(20, 20);
  img.draw(layers);
  EXPECT_EQ(layers, before);
}

TEST(LayerScale, FactorsOfTheReferenceCanvas) {
  struct Case {
    uint32_t ref_w, ref_h, out_w;
    float u, k;
  };
  for (const Case& c : {Case{1080, 1080, 1080, 1.0f, 1.0f}, Case{540, 540, 1080, 0.75f, 2.0f},
                        Case{3840, 2160, 1920, 2.0f, 0.5f}, Case{10000, 9000, 10000, 4.0f, 1.0f},
                        Case{0, 0, 100, 0.75f, 100.0f}}) {
    const LayerScale sc = layer_scale(c.ref_w, c.ref_h, c.out_w);
    EXPECT_FLOAT_EQ(sc.u, c.u) << c.ref_w << "x" << c.ref_h;
    EXPECT_FLOAT_EQ(sc.k, c.k) << c.ref_w << "x" << c.ref_h;
    EXPECT_FLOAT_EQ(sc.s, c.u * c.k) << c.ref_w << "x" << c.ref_h;
  }
}

// ---- filled shapes, outlines, pen ---------------------------------------------

TEST(ShapeLayers, TheShapeFieldNotTheModeDecidesTheForm) {
  for (OverlayMode mode : {OverlayMode::Mask, OverlayMode::Box, OverlayMode::Circle}) {
    ShotLayer l = layer(mode);
    l.layer.shape = OverlayShape::Rectangle;
    l.layer.center = {0.5f, 0.5f};
    l.layer.size = 0.5f;
    l.layer.aspect = 0.5f;
    l.layer.round = 0.0f;
    Image got(40, 40);
    got.draw(l);
    Image expected(40, 40);
    fill_rounded_rect(expected.target(), {220, 40, 30}, Blend::Over, {10, 15, 20, 10}, 0.0f, 1.0f, 0.0f);
    EXPECT_EQ(got, expected) << static_cast<int>(mode);
  }
}

TEST(ShapeLayers, PolygonSidesAreHeldToThreeToTwelve) {
  struct Case {
    uint8_t stored;
    int drawn;
  };
  for (const Case& c : {Case{0, 3}, Case{5, 5}, Case{20, 12}}) {
    ShotLayer l = layer(OverlayMode::Box);
    l.layer.shape = OverlayShape::Polygon;
    l.layer.polygon_sides = c.stored;
    l.layer.size = 0.8f;
    l.layer.aspect = 0.6f;
    Image got(50, 50);
    got.draw(l);
    // Box 40 x 24 about (25, 25); the first vertex straight above the centre.
    std::vector<PxPoint> v;
    for (int i = 0; i < c.drawn; ++i) {
      const float a = 2.0f * kPi * static_cast<float>(i) / static_cast<float>(c.drawn) - kPi / 2.0f;
      v.push_back({25.0f + 20.0f * std::cos(a), 25.0f + 12.0f * std::sin(a)});
    }
    Image expected(50, 50);
    fill_polygon(expected.target(), {220, 40, 30}, v, 1.0f);
    EXPECT_EQ(got, expected) << int{c.stored};
  }
}

TEST(ShapeLayers, RotatedPolygonTurnsEveryVertexAboutTheCentre) {
  ShotLayer l = layer(OverlayMode::Box);
  l.layer.shape = OverlayShape::Polygon;
  l.layer.polygon_sides = 4;
  l.layer.size = 0.6f;
  l.layer.aspect = 1.0f;
  l.layer.rotate = 45.0f;
  Image got(50, 50);
  got.draw(l);
  // A diamond turned by 45 degrees is an axis-aligned square of half-diagonal 15.
  const float d = 15.0f / std::sqrt(2.0f);
  const std::vector<PxPoint> square{{25 + d, 25 - d}, {25 + d, 25 + d}, {25 - d, 25 + d}, {25 - d, 25 - d}};
  Image expected(50, 50);
  fill_polygon(expected.target(), {220, 40, 30}, square, 1.0f);
  EXPECT_LE(differing_pixels(got, expected), 2u);
}

TEST(ShapeLayers, OutlinesFollowTheirShapeAndStyle) {
  ShotLayer l = layer(OverlayMode::Outline);
  l.layer.center = {0.5f, 0.5f};
  l.layer.size = 0.8f;
  l.layer.aspect = 0.5f;
  l.layer.stroke_px = 3.0f;
  l.layer.round = 0.1f;
  const OverlayRect box{8, 20, 64, 32};
  const Rgb col{220, 40, 30};

  struct Case {
    const char* what;
    OverlayShape shape;
    OverlayStrokeStyle style;
    bool dashed_flag;
  };
  for (const Case& c :
       {Case{"rect dashed by flag", OverlayShape::Rectangle, OverlayStrokeStyle::Solid, true},
        Case{"rect long dash", OverlayShape::RoundedRect, OverlayStrokeStyle::LongDash, false},
        Case{"solid ellipse", OverlayShape::Ellipse, OverlayStrokeStyle::Solid, false},
        Case{"dashed polygon", OverlayShape::Polygon, OverlayStrokeStyle::Dashed, false}}) {
    ShotLayer o = l;
    o.layer.shape = c.shape;
    o.layer.stroke_style = c.style;
    o.layer.dashed = c.dashed_flag;
    Image got(80, 72);
    got.draw(o);
    Image expected(80, 72);
    const OverlayStrokeStyle style = c.dashed_flag ? OverlayStrokeStyle::Dashed : c.style;
    if (c.shape == OverlayShape::Ellipse) {
      stroke_ellipse(expected.target(), col, box, 3.0f, 1.0f, 0.0f);
    } else if (c.shape == OverlayShape::Polygon) {
      std::vector<PxPoint> v;
      for (int i = 0; i < 6; ++i) {
        const float a = 2.0f * kPi * static_cast<float>(i) / 6.0f - kPi / 2.0f;
        v.push_back({40.0f + 32.0f * std::cos(a), 36.0f + 16.0f * std::sin(a)});
      }
      stroke_polyline(expected.target(), col, v, true, style, 3.0f, 1.0f);
    } else {
      stroke_rect(expected.target(), col, style, box, 3.0f, 1.0f, 0.1f, 0.0f);
    }
    EXPECT_EQ(got, expected) << c.what;
  }
}

TEST(ShapeLayers, DottedEllipseIsAChainOfDiscsOfHalfTheStroke) {
  ShotLayer l = layer(OverlayMode::Outline, OverlayColor::rgb(0, 0, 0));
  l.layer.shape = OverlayShape::Circle;
  l.layer.size = 0.8f;
  l.layer.stroke_px = 4.0f;
  l.layer.stroke_style = OverlayStrokeStyle::Dotted;
  Image got(50, 50);
  got.draw(l);
  // Radius 20 about (25, 25): dots of 2.2 px every 6.4 px of arc, gaps between.
  int dark_runs = 0;
  bool in_dot = false;
  for (int i = 0; i < 720; ++i) {
    const float t = 2.0f * kPi * static_cast<float>(i) / 720.0f;
    const auto x = static_cast<uint32_t>(25.0f + 20.0f * std::cos(t));
    const auto y = static_cast<uint32_t>(25.0f + 20.0f * std::sin(t));
    const bool dark = got.at(x, y)[0] < 128;
    if (dark && !in_dot) ++dark_runs;
    in_dot = dark;
  }
  // About 2 pi 20 / 6.4 = 19.6 dots.
  EXPECT_GE(dark_runs, 17);
  EXPECT_LE(dark_runs, 21);
  EXPECT_EQ(got.at(25, 25)[0], 240);  // the inside stays
}

TEST(ShapeLayers, PenDrawsItsPointsOrFromToWithFewerThanTwo) {
  ShotLayer pen = layer(OverlayMode::Pen);
  pen.layer.stroke_px = 3.0f;
  pen.layer.content_mut().from = {0.1f, 0.1f};
  pen.layer.content_mut().to = {0.9f, 0.8f};
  pen.layer.content_mut().points = {{0.5f, 0.5f}};
  Image got(60, 40);
  got.draw(pen);
  Image expected(60, 40);
  const std::vector<PxPoint> line{{6, 4}, {54, 32}};
  stroke_polyline(expected.target(), {220, 40, 30}, line, false, OverlayStrokeStyle::Solid, 3.0f, 1.0f);
  EXPECT_EQ(got, expected);

  pen.layer.content_mut().points = {{0.1f, 0.5f}, {0.5f, 0.1f}, {0.9f, 0.5f}};
  pen.layer.stroke_style = OverlayStrokeStyle::Dotted;
  Image got2(60, 40);
  got2.draw(pen);
  Image expected2(60, 40);
  const std::vector<PxPoint> path{{6, 20}, {30, 4}, {54, 20}};
  stroke_polyline(expected2.target(), {220, 40, 30}, path, false, OverlayStrokeStyle::Dotted, 3.0f, 1.0f);
  EXPECT_EQ(got2, expected2);
}

// ---- arrows -------------------------------------------------------------------

ShotLayer straight_arrow(OverlayArrowHead head, float stroke) {
  ShotLayer a = layer(OverlayMode::Arrow);
  a.layer.arrow_head = head;
  a.layer.stroke_px = stroke;
  a.layer.content_mut().from = {0.1f, 0.5f};
  a.layer.content_mut().to = {0.9f, 0.5f};
  return a;  // (20, 50) to (180, 50) on 200 x 100
}

TEST(ArrowLayers, HeadLengthAndCutFollowTheStrokeWidth) {
  const Rgb col{220, 40, 30};
  struct Case {
    OverlayArrowHead head;
    float stroke;
    float m;    // head length
    float cut;  // the line loses this at the end
  };
  for (const Case& c :
       {Case{OverlayArrowHead::Filled, 2, 12, 12}, Case{OverlayArrowHead::Filled, 10, 35, 35},
        Case{OverlayArrowHead::Open, 10, 35, 0}, Case{OverlayArrowHead::Stick, 4, 14, 0},
        Case{OverlayArrowHead::Diamond, 4, 14, 19.6f}, Case{OverlayArrowHead::Circle, 4, 14, 3.2f},
        Case{OverlayArrowHead::None, 4, 14, 0}}) {
    Image got(200, 100);
    got.draw(straight_arrow(c.head, c.stroke));
    Image expected(200, 100);
    const std::vector<PxPoint> line{{20, 50}, {180 - c.cut, 50}};
    stroke_polyline(expected.target(), col, line, false, OverlayStrokeStyle::Solid, c.stroke, 1.0f);
    draw_arrow_head(expected.target(), col, c.head, {180, 50}, {1, 0}, c.m, c.stroke / 2.0f, 1.0f);
    EXPECT_EQ(differing_pixels(got, expected), 0u) << static_cast<int>(c.head) << " stroke " << c.stroke;
  }
}

TEST(ArrowLayers, BothHeadsAreFilledAndCutAtBothEnds) {
  const Rgb col{220, 40, 30};
  ShotLayer both = straight_arrow(OverlayArrowHead::Both, 2);
  ShotLayer flag = straight_arrow(OverlayArrowHead::Filled, 2);
  flag.layer.both_ends = true;
  Image expected(200, 100);
  const std::vector<PxPoint> line{{32, 50}, {168, 50}};
  stroke_polyline(expected.target(), col, line, false, OverlayStrokeStyle::Solid, 2, 1.0f);
  draw_arrow_head(expected.target(), col, OverlayArrowHead::Filled, {180, 50}, {1, 0}, 12, 1, 1.0f);
  draw_arrow_head(expected.target(), col, OverlayArrowHead::Filled, {20, 50}, {-1, 0}, 12, 1, 1.0f);
  for (const ShotLayer& a : {both, flag}) {
    Image got(200, 100);
    got.draw(a);
    EXPECT_EQ(differing_pixels(got, expected), 0u) << static_cast<int>(a.layer.arrow_head);
  }
}

TEST(ArrowLayers, OpenHeadLineReachesTheTip) {
  Image img(200, 100);
  img.draw(straight_arrow(OverlayArrowHead::Open, 6));
  // The line's round cap covers the tip itself and a pixel beyond.
  EXPECT_EQ(img.at(180, 50)[2], 220);
  EXPECT_EQ(img.at(182, 50)[2], 220);
}

TEST(ArrowLayers, LineShorterThanItsCutDrawsOnlyTheHeads) {
  ShotLayer a = straight_arrow(OverlayArrowHead::Filled, 4);
  a.layer.content_mut().from = {0.45f, 0.5f};
  a.layer.content_mut().to = {0.5f, 0.5f};  // 10 px, cut 14
  Image got(200, 100);
  got.draw(a);
  Image expected(200, 100);
  draw_arrow_head(expected.target(), {220, 40, 30}, OverlayArrowHead::Filled, {100, 50}, {1, 0}, 14, 2, 1.0f);
  EXPECT_EQ(got, expected);
}

TEST(ArrowLayers, CoincidentEndsUseTheSubstitutedDefault) {
  ShotLayer a = straight_arrow(OverlayArrowHead::Open, 3);
  a.layer.center = {0.5f, 0.5f};
  a.layer.content_mut().from = {0.4f, 0.4f};
  a.layer.content_mut().to = {0.4f, 0.4f};
  ShotLayer b = a;
  b.layer.content_mut().from = {0.34f, 0.5f};
  b.layer.content_mut().to = {0.7f, 0.38f};
  Image got(200, 100), expected(200, 100);
  got.draw(a);
  expected.draw(b);
  EXPECT_EQ(got, expected);
  EXPECT_NE(got, Image(200, 100));
}

TEST(ArrowLayers, TaperIsOneFilledOutlineWhateverTheOtherFields) {
  ShotLayer a = straight_arrow(OverlayArrowHead::Taper, 6);
  a.layer.stroke_style = OverlayStrokeStyle::Dotted;
  a.layer.both_ends = true;
  Image got(200, 100);
  got.draw(a);
  const std::vector<OverlayPoint> path{{20, 50}, {180, 50}};
  Image expected(200, 100);
  fill_polygon(expected.target(), {220, 40, 30}, overlay::taper_arrow_polygon(path, 6), 1.0f);
  EXPECT_EQ(got, expected);
  EXPECT_NE(got, Image(200, 100));
}

TEST(ArrowLayers, CurvedDashedArrowKeepsItsPhaseAlongThePath) {
  ShotLayer a = straight_arrow(OverlayArrowHead::Filled, 3);
  a.layer.path_kind = OverlayPathKind::Curved;
  a.layer.stroke_style = OverlayStrokeStyle::Dashed;
  a.layer.content_mut().points = {{0.3f, 0.15f}, {0.7f, 0.85f}};
  Image got(200, 100);
  got.draw(a);

  // One dashed polyline through every sample (the phase runs on across the
  // bends), shortened by the head.
  std::vector<PxPoint> samples;
  for (const OverlayPoint& p : overlay::path_samples(a.layer.clamped(), 48))
    samples.push_back({p[0] * 200, p[1] * 100});
  const size_t n = samples.size();
  const float len = std::hypot(samples[n - 1][0] - samples[n - 2][0], samples[n - 1][1] - samples[n - 2][1]);
  const PxPoint dir{(samples[n - 1][0] - samples[n - 2][0]) / std::fmax(len, 1.0f),
                    (samples[n - 1][1] - samples[n - 2][1]) / std::fmax(len, 1.0f)};
  Image expected(200, 100);
  const Rgb col{220, 40, 30};
  stroke_polyline(expected.target(), col, trim_polyline_end(samples, 12), false, OverlayStrokeStyle::Dashed,
                  3, 1.0f);
  draw_arrow_head(expected.target(), col, OverlayArrowHead::Filled, samples.back(), dir, 12, 1.5f, 1.0f);
  EXPECT_EQ(got, expected);
}

// ---- highlighter ----------------------------------------------------------------

TEST(HighlighterLayers, NearlyWhiteBlendsOverDarkerColoursMultiply) {
  EXPECT_EQ(highlighter_blend(OverlayColor::rgb(250, 250, 200)), Blend::Over);     // luminance about 244
  EXPECT_EQ(highlighter_blend(OverlayColor::rgb(245, 230, 66)), Blend::Multiply);  // about 216
  EXPECT_EQ(highlighter_blend(OverlayColor::rgb(255, 255, 255)), Blend::Over);

  // Black text under a yellow marker stays black; the paper turns yellow.
  ShotLayer h = layer(OverlayMode::Highlighter, OverlayColor::rgb(245, 230, 66));
  h.layer.content_mut().highlight_style = OverlayHighlightStyle::Rect;
  h.layer.size = 1.0f;
  h.layer.aspect = 1.0f;
  h.layer.round = 0.0f;
  Image img(20, 20, 255, 255, 255);
  img.at(5, 5)[0] = img.at(5, 5)[1] = img.at(5, 5)[2] = 0;
  img.draw(h);
  EXPECT_EQ(img.at(5, 5)[0], 0);
  EXPECT_EQ(img.at(5, 5)[2], 0);
  EXPECT_LT(img.at(10, 10)[0], 200);  // blue drops
  EXPECT_EQ(img.at(10, 10)[2], 255 - static_cast<int>(std::ceil(0.7f * (255 - 245))));
}

TEST(HighlighterLayers, OpacityIsHeldToItsRangePerStyle) {
  struct Case {
    OverlayHighlightStyle style;
    float opacity;
    float used;
  };
  const Rgb col{40, 120, 230};
  for (const Case& c :
       {Case{OverlayHighlightStyle::Rect, 1.0f, 0.7f}, Case{OverlayHighlightStyle::Rect, 0.1f, 0.22f},
        Case{OverlayHighlightStyle::Marker, 1.0f, 0.62f}, Case{OverlayHighlightStyle::Marker, 0.1f, 0.22f}}) {
    ShotLayer h = layer(OverlayMode::Highlighter, OverlayColor::rgb(40, 120, 230));
    h.layer.content_mut().highlight_style = c.style;
    h.layer.opacity = c.opacity;
    h.layer.size = 0.5f;
    h.layer.aspect = 0.5f;
    h.layer.round = 0.0f;
    h.layer.stroke_px = 10.0f;
    h.layer.content_mut().points = {{0.2f, 0.5f}, {0.8f, 0.5f}};
    Image got(60, 60);
    got.draw(h);
    Image expected(60, 60);
    if (c.style == OverlayHighlightStyle::Rect) {
      fill_rounded_rect(expected.target(), col, Blend::Multiply, {15, 22.5f, 30, 15}, 0.0f, c.used, 0.0f);
    } else {
      // A marker of two points is one stamp; through the mask it matches a segment.
      draw_segment(expected.target(), col, Blend::Multiply, {12, 30}, {48, 30}, 7.0f, c.used);
    }
    EXPECT_EQ(got, expected) << static_cast<int>(c.style) << " at " << c.opacity;
  }
}

// The highlighter stroke drawn the plain way: per pixel the strongest stamp
// coverage, then one blend.
Image reference_highlighter(Image img, const std::vector<std::array<float, 6>>& stamps, Rgb col, Blend blend,
                            float o) {
  for (uint32_t y = 0; y < img.h; ++y) {
    for (uint32_t x = 0; x < img.w; ++x) {
      float m = 0;
      for (const auto& s : stamps) {
        const float px = x + 0.5f, py = y + 0.5f;
        const float dx = s[2] - s[0], dy = s[3] - s[1], l2 = dx * dx + dy * dy;
        float t = l2 < 1e-8f ? 0.0f : std::clamp(((px - s[0]) * dx + (py - s[1]) * dy) / l2, 0.0f, 1.0f);
        const float d = std::hypot(px - (s[0] + t * dx), py - (s[1] + t * dy));
        m = std::fmax(m, std::clamp(s[4] - d + 0.5f, 0.0f, 1.0f) * s[5]);
      }
      if (m > 0) {
        Image one(1, 1);
        std::copy_n(img.at(x, y), 4, one.px.data());
        fill_rounded_rect(one.target(), col, blend, {-10, -10, 30, 30}, 0, std::fmin(m * o, 1.0f), 0);
        std::copy_n(one.px.data(), 4, img.at(x, y));
      }
    }
  }
  return img;
}

TEST(HighlighterLayers, SoftStrokeMaskMatchesThePlainReference) {
  // A bendy soft stroke across two lines on a picture large enough for the
  // mask to be split over threads.
  ShotLayer h = layer(OverlayMode::Highlighter, OverlayColor::rgb(120, 200, 90));
  h.layer.content_mut().highlight_style = OverlayHighlightStyle::Soft;
  h.layer.stroke_px = 40.0f;
  h.layer.opacity = 0.5f;
  h.layer.content_mut().points = {{0.05f, 0.3f}, {0.5f, 0.36f}, {0.95f, 0.33f}, {0.6f, 0.45f}};
  const uint32_t w = 600, hgt = 300;
  Image got = page(w, hgt);
  got.draw(h);

  const float v = 40 * 0.85f;
  std::vector<std::array<float, 6>> stamps;
  const std::vector<PxPoint> pts{{30, 90}, {300, 108}, {570, 99}, {360, 135}};
  for (size_t i = 0; i + 1 < pts.size(); ++i) {
    stamps.push_back({pts[i][0], pts[i][1], pts[i + 1][0], pts[i + 1][1], 1.45f * v, 0.4f});
    stamps.push_back({pts[i][0], pts[i][1], pts[i + 1][0], pts[i + 1][1], v, 1.0f});
  }
  const Image expected = reference_highlighter(page(w, hgt), stamps, {120, 200, 90}, Blend::Multiply, 0.5f);
  EXPECT_EQ(differing_pixels(got, expected), 0u);
}

TEST(HighlighterLayers, WavyLineStraightensAndJumpsLeaveGaps) {
  ShotLayer h = layer(OverlayMode::Highlighter, OverlayColor::rgb(0, 0, 0));
  h.layer.stroke_px = 20.0f;  // v = 14
  h.layer.opacity = 0.62f;

  // Within 0.45 v of height: one straight stroke at the mean height.
  h.layer.content_mut().points = {{0.1f, 0.50f}, {0.5f, 0.52f}, {0.9f, 0.51f}};
  Image wavy(200, 100);
  wavy.draw(h);
  ShotLayer straight = h;
  straight.layer.content_mut().points = {{0.1f, 0.51f}, {0.9f, 0.51f}};
  Image flat(200, 100);
  flat.draw(straight);
  EXPECT_EQ(wavy, flat);

  // Exactly two points stay as they are, even nearly flat.
  ShotLayer two = h;
  two.layer.content_mut().points = {{0.1f, 0.50f}, {0.9f, 0.52f}};
  Image tilted(200, 100);
  tilted.draw(two);
  EXPECT_NE(tilted, flat);

  // A jump of more than 1.15 v between two points is left out.
  ShotLayer jump = h;
  jump.layer.content_mut().points = {{0.1f, 0.2f}, {0.4f, 0.2f}, {0.45f, 0.8f}, {0.9f, 0.8f}};
  Image gap(200, 100);
  gap.draw(jump);
  EXPECT_EQ(gap.at(85, 50)[0], 240);  // halfway down the jump: untouched
  EXPECT_LT(gap.at(40, 20)[0], 240);
  EXPECT_LT(gap.at(150, 80)[0], 240);
}

TEST(HighlighterLayers, ChiselLaysAFlatNibEveryPixel) {
  ShotLayer h = layer(OverlayMode::Highlighter, OverlayColor::rgb(0, 0, 0));
  h.layer.content_mut().highlight_style = OverlayHighlightStyle::Chisel;
  h.layer.stroke_px = 10.0f;  // v = 9.5, nib 19 px across
  h.layer.opacity = 0.5f;
  h.layer.content_mut().points = {{0.1f, 0.5f}, {0.9f, 0.5f}};
  Image img(100, 60);
  img.draw(h);
  // Horizontal travel: a band from y = 30 - 9.5 to 30 + 9.5 (plus the nib's
  // round ends), each pixel darkened once.
  const uint8_t mid = img.at(50, 30)[0];
  EXPECT_EQ(mid, 120);  // 240 x (1 - 0.5)
  EXPECT_EQ(img.at(50, 22)[0], mid);
  EXPECT_EQ(img.at(50, 37)[0], mid);
  EXPECT_EQ(img.at(50, 45)[0], 240);
}

// ---- magnifier ------------------------------------------------------------------

// A picture whose bytes encode the pixel position: blue = x, green = y.
Image coordinates(uint32_t w, uint32_t h) {
  Image img(w, h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      img.at(x, y)[0] = static_cast<uint8_t>(x);
      img.at(x, y)[1] = static_cast<uint8_t>(y);
      img.at(x, y)[2] = 0;
    }
  }
  return img;
}

TEST(MagnifierLayers, LensShowsTheImageUnderItsCentreEnlarged) {
  ShotLayer m = layer(OverlayMode::Magnifier, OverlayColor::transparent());
  m.layer.shape = OverlayShape::Circle;
  m.layer.size = 0.5f;  // 100 px across on 200 x 200, centre (100, 100)
  Image img = coordinates(200, 200);
  img.draw(m);
  // Pixel centre (100.5, 100.5) samples (100.25, 100.25): 100 after rounding.
  EXPECT_EQ(img.at(100, 100)[0], 100);
  EXPECT_EQ(img.at(100, 100)[1], 100);
  // Near the edge, 40 px right of the centre, the lens shows 20 px right.
  EXPECT_EQ(img.at(140, 100)[0], 120);
  // Outside the lens nothing changes; with a transparent colour there is no ring.
  EXPECT_EQ(img.at(152, 100)[0], 152);
  EXPECT_EQ(img.at(151, 100)[0], 151);
}

TEST(MagnifierLayers, ZoomIsHeldToItsRangeAndTheRingFollowsTheColour) {
  ShotLayer m = layer(OverlayMode::Magnifier, OverlayColor::rgb(255, 255, 255));
  m.layer.shape = OverlayShape::Circle;
  m.layer.size = 0.5f;
  m.layer.stroke_px = 4.0f;
  m.layer.content_mut().magnify = 20.0f;  // held to 8
  Image img = coordinates(200, 200);
  img.draw(m);
  // 40 px right of the centre shows 5 px right.
  EXPECT_EQ(img.at(140, 100)[0], 105);
  // The ring, 4 px wide on the edge at x = 150.
  EXPECT_EQ(img.at(150, 100)[2], 255);
  EXPECT_EQ(img.at(155, 100)[2], 0);
}

TEST(MagnifierLayers, OtherShapesUseARoundedBox) {
  ShotLayer m = layer(OverlayMode::Magnifier, OverlayColor::transparent());
  m.layer.shape = OverlayShape::Polygon;
  m.layer.size = 0.5f;
  m.layer.aspect = 1.0f;
  m.layer.round = 0.0f;
  Image img = coordinates(200, 200);
  img.draw(m);
  // A square lens from 50 to 150: its corner pixel is inside.
  EXPECT_EQ(img.at(52, 52)[0], 76);  // 100 + (52.5 - 100) / 2 = 76.25
  m.layer.round = 0.5f;              // radius 0.5 x 0.5 x 100 = 25
  Image rounded = coordinates(200, 200);
  rounded.draw(m);
  EXPECT_EQ(rounded.at(52, 52)[0], 52);
}

// ---- golden pictures --------------------------------------------------------------

std::vector<ShotLayer> vector_scene() {
  std::vector<ShotLayer> out;
  auto add = [&](ShotLayer l) { out.push_back(std::move(l)); };
  ShotLayer box = layer(OverlayMode::Box, OverlayColor::rgb(40, 120, 230));
  box.layer.center = {0.18f, 0.25f};
  box.layer.size = 0.22f;
  box.layer.aspect = 0.6f;
  box.layer.round = 0.25f;
  box.layer.opacity = 0.8f;
  box.layer.rotate = 12.0f;
  add(box);
  ShotLayer ellipse = layer(OverlayMode::Circle, OverlayColor::rgb(250, 180, 20));
  ellipse.layer.shape = OverlayShape::Ellipse;
  ellipse.layer.center = {0.45f, 0.25f};
  ellipse.layer.size = 0.2f;
  ellipse.layer.aspect = 0.6f;
  ellipse.layer.rotate = -30.0f;
  add(ellipse);
  ShotLayer star = layer(OverlayMode::Mask, OverlayColor::rgb(30, 160, 80));
  star.layer.shape = OverlayShape::Polygon;
  star.layer.polygon_sides = 5;
  star.layer.center = {0.72f, 0.25f};
  star.layer.size = 0.18f;
  add(star);
  ShotLayer outline = layer(OverlayMode::Outline, OverlayColor::rgb(200, 30, 120));
  outline.layer.center = {0.2f, 0.72f};
  outline.layer.size = 0.3f;
  outline.layer.aspect = 0.5f;
  outline.layer.stroke_px = 3.0f;
  outline.layer.round = 0.2f;
  outline.layer.stroke_style = OverlayStrokeStyle::DashDot;
  add(outline);
  ShotLayer ring = layer(OverlayMode::Outline, OverlayColor::rgb(20, 20, 20));
  ring.layer.shape = OverlayShape::Ellipse;
  ring.layer.center = {0.9f, 0.3f};
  ring.layer.size = 0.14f;
  ring.layer.aspect = 1.4f;
  ring.layer.stroke_px = 3.0f;
  ring.layer.stroke_style = OverlayStrokeStyle::Dotted;
  add(ring);
  ShotLayer pen = layer(OverlayMode::Pen, OverlayColor::rgb(90, 40, 160));
  pen.layer.stroke_px = 4.0f;
  pen.layer.content_mut().points = {{0.42f, 0.6f}, {0.5f, 0.8f}, {0.56f, 0.62f}, {0.64f, 0.85f}};
  add(pen);
  ShotLayer arrow = layer(OverlayMode::Arrow, OverlayColor::rgb(230, 50, 40));
  arrow.layer.stroke_px = 3.0f;
  arrow.layer.arrow_head = OverlayArrowHead::Filled;
  arrow.layer.both_ends = true;
  arrow.layer.content_mut().from = {0.7f, 0.9f};
  arrow.layer.content_mut().to = {0.95f, 0.6f};
  add(arrow);
  ShotLayer curved = layer(OverlayMode::Arrow, OverlayColor::rgb(20, 140, 200));
  curved.layer.stroke_px = 2.0f;
  curved.layer.arrow_head = OverlayArrowHead::Open;
  curved.layer.path_kind = OverlayPathKind::Curved;
  curved.layer.stroke_style = OverlayStrokeStyle::Dashed;
  curved.layer.content_mut().from = {0.05f, 0.95f};
  curved.layer.content_mut().to = {0.4f, 0.92f};
  curved.layer.content_mut().points = {{0.2f, 0.5f}};
  add(curved);
  ShotLayer taper = layer(OverlayMode::Arrow, OverlayColor::rgb(0, 0, 0));
  taper.layer.stroke_px = 5.0f;
  taper.layer.arrow_head = OverlayArrowHead::Taper;
  taper.layer.content_mut().from = {0.6f, 0.45f};
  taper.layer.content_mut().to = {0.85f, 0.5f};
  add(taper);
  ShotLayer marker = layer(OverlayMode::Highlighter, OverlayColor::rgb(245, 230, 66));
  marker.layer.stroke_px = 12.0f;
  marker.layer.content_mut().points = {{0.3f, 0.47f}, {0.55f, 0.48f}};
  add(marker);
  ShotLayer lens = layer(OverlayMode::Magnifier, OverlayColor::rgb(255, 255, 255));
  lens.layer.shape = OverlayShape::Circle;
  lens.layer.center = {0.12f, 0.45f};
  lens.layer.size = 0.25f;
  lens.layer.stroke_px = 2.0f;
  add(lens);
  return out;
}

TEST(LayerGoldens, VectorScene) {
  Image img = page(200, 120);
  img.draw(vector_scene());
  expect_golden("vector_scene", img);
}

TEST(LayerGoldens, ScaledSceneFromAHalfSizeReference) {
  // The same layers for a 400 x 240 export of a 200 x 120 canvas: positions
  // follow the target, reference-pixel sizes (the mosaic cell) grow by k.
  std::vector<ShotLayer> layers = vector_scene();
  ShotLayer mosaic = layer(OverlayMode::Mosaic);
  mosaic.layer.center = {0.5f, 0.25f};
  mosaic.layer.size = 0.3f;
  mosaic.layer.aspect = 0.5f;
  mosaic.layer.content_mut().mosaic_cell = 4.0f;
  layers.push_back(mosaic);
  Image img = page(400, 240);
  composite_layers_scaled(img.px, 400, 240, layers, 200, 120, 400);
  expect_golden("vector_scene_2x", img);
}

}  // namespace
