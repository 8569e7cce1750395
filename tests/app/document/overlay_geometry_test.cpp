#include "app/document/overlay_geometry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace orvel_app {
namespace {

using overlay::arrow_points;
using overlay::curve_knots;
using overlay::path_samples;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kEps = 1e-5f;

void expect_point(OverlayPoint got, OverlayPoint want, float eps = kEps) {
  EXPECT_NEAR(got[0], want[0], eps) << "x";
  EXPECT_NEAR(got[1], want[1], eps) << "y";
}

OverlayLayer arrow(OverlayPoint from, OverlayPoint to, std::vector<OverlayPoint> points = {},
                   OverlayPathKind kind = OverlayPathKind::Straight) {
  OverlayLayer layer = OverlayLayer::for_mode(OverlayMode::Arrow);
  layer.content_mut().from = from;
  layer.content_mut().to = to;
  layer.content_mut().points = std::move(points);
  layer.path_kind = kind;
  return layer;
}

// ---------------------------------------------------------------------------
// End points and curves

TEST(ArrowPoints, EndsAreClampedAndCoincidentEndsBecomeADiagonal) {
  struct Case {
    OverlayPoint from, to, center;
    OverlayPoint want_from, want_to;
  };
  const Case cases[] = {
      {{0.2f, 0.3f}, {0.8f, 0.6f}, {0.5f, 0.5f}, {0.2f, 0.3f}, {0.8f, 0.6f}},
      {{-0.5f, 0.3f}, {1.5f, 2.0f}, {0.5f, 0.5f}, {0.0f, 0.3f}, {1.0f, 1.0f}},
      // Coincident ends: a short rising diagonal through the centre.
      {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.34f, 0.5f}, {0.7f, 0.38f}},
      {{0.5f, 0.5f}, {0.503f, 0.497f}, {0.5f, 0.5f}, {0.34f, 0.5f}, {0.7f, 0.38f}},
      {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.05f, 0.05f}, {0.0f, 0.05f}, {0.25f, 0.0f}},
      // Ends that clamp onto one corner coincide too.
      {{-1.0f, -1.0f}, {-2.0f, -0.5f}, {0.5f, 0.5f}, {0.34f, 0.5f}, {0.7f, 0.38f}},
      // Not finite: the default end.
      {{kNaN, 0.3f}, {0.8f, kInf}, {0.5f, 0.5f}, {0.22f, 0.3f}, {0.8f, 0.32f}},
  };
  for (const Case& c : cases) {
    OverlayLayer layer = arrow(c.from, c.to);
    layer.center = c.center;
    const auto [from, to] = arrow_points(layer);
    SCOPED_TRACE(testing::Message() << c.from[0] << "," << c.from[1] << " -> " << c.to[0] << "," << c.to[1]);
    expect_point(from, c.want_from);
    expect_point(to, c.want_to);
  }
}

TEST(ArrowPoints, LayerWithoutContentUsesTheDefaultEnds) {
  const OverlayLayer box = OverlayLayer::for_mode(OverlayMode::Box);
  const auto [from, to] = arrow_points(box);
  expect_point(from, {0.22f, 0.52f});
  expect_point(to, {0.72f, 0.32f});
  EXPECT_FALSE(box.has_content());
}

TEST(PathSamples, CountsAndKnots) {
  // Straight layers give their two ends whatever knots they hold.
  const OverlayLayer straight = arrow({0.1f, 0.1f}, {0.9f, 0.9f}, {{0.5f, 0.2f}});
  EXPECT_EQ(path_samples(straight, 48), (std::vector<OverlayPoint>{{0.1f, 0.1f}, {0.9f, 0.9f}}));
  // A curved layer without interior knots is a straight line too.
  EXPECT_EQ(path_samples(arrow({0.1f, 0.1f}, {0.9f, 0.9f}, {}, OverlayPathKind::Curved), 48).size(), 2u);

  struct Case {
    size_t interior;
    uint32_t n;
    size_t steps;
  };
  const Case cases[] = {
      {1, 48, 24},  // 2 * 24 + 1 points
      {8, 48, 5},   // 9 segments of 5 steps: 46 points
      {1, 0, 4},    // max(n, 8) / 2 = 4
      {8, 8, 4},    // 8 / 9 = 0, raised to 4
      {2, 100, 33},
  };
  for (const Case& c : cases) {
    std::vector<OverlayPoint> interior;
    for (size_t i = 0; i < c.interior; ++i) {
      const float t = static_cast<float>(i + 1) / static_cast<float>(c.interior + 1);
      interior.push_back({t, (i % 2 == 0) ? 0.2f : 0.8f});
    }
    const OverlayLayer curved = arrow({0.0f, 0.5f}, {1.0f, 0.5f}, interior, OverlayPathKind::Curved);
    const std::vector<OverlayPoint> samples = path_samples(curved, c.n);
    const std::vector<OverlayPoint> knots = curve_knots(curved);
    SCOPED_TRACE(testing::Message() << c.interior << " knots, n " << c.n);
    ASSERT_EQ(samples.size(), (knots.size() - 1) * c.steps + 1);
    // The spline passes through every knot at the joints.
    for (size_t k = 0; k < knots.size(); ++k) expect_point(samples[k * c.steps], knots[k]);
  }
}

TEST(PathSamples, CatmullRomMidpoints) {
  // Knots (0, 0), (0.5, 1), (1, 0), the end knots repeated outside. At t =
  // 0.5 of the first span (p0 = p1 = (0, 0), p2 = (0.5, 1), p3 = (1, 0)):
  // 0.5 * (2 p1 + (p2 - p0) / 2 + (2 p0 - 5 p1 + 4 p2 - p3) / 4
  // + (3 p1 - p0 - 3 p2 + p3) / 8) = (0.21875, 0.5625); the second span
  // mirrors it.
  const OverlayLayer curved = arrow({0.0f, 0.0f}, {1.0f, 0.0f}, {{0.5f, 1.0f}}, OverlayPathKind::Curved);
  const std::vector<OverlayPoint> samples = path_samples(curved, 8);  // 4 steps a span
  ASSERT_EQ(samples.size(), 9u);
  expect_point(samples[2], {0.21875f, 0.5625f});
  expect_point(samples[6], {0.78125f, 0.5625f});
}

// ---------------------------------------------------------------------------
// Moves

TEST(OffsetSparse, MovesTheFreePointsButNotTheCentre) {
  OverlayLayer layer = arrow({0.1f, 0.2f}, {0.3f, 0.4f}, {{0.5f, 0.5f}});
  layer.content_mut().text_tail = OverlayPoint{0.9f, 0.9f};
  overlay::offset_sparse(layer, 0.5f, -0.5f);
  const OverlayContent& c = layer.content();
  expect_point(c.from, {0.6f, -0.3f});  // nothing is clamped
  expect_point(c.to, {0.8f, -0.1f});
  expect_point(c.points[0], {1.0f, 0.0f});
  expect_point(*c.text_tail, {1.4f, 0.4f});
  expect_point(layer.center, {0.47f, 0.42f});

  OverlayLayer box = OverlayLayer::for_mode(OverlayMode::Box);
  overlay::offset_sparse(box, 0.1f, 0.1f);
  EXPECT_FALSE(box.has_content());  // no record is created
}

TEST(RemapSliceY, ClosesTheBand) {
  struct Case {
    float y0, y1, v, want;
  };
  const Case cases[] = {
      {0.4f, 0.6f, 0.3f, 0.375f}, {0.4f, 0.6f, 0.5f, 0.5f},  // inside: collapses to y0, then scaled
      {0.4f, 0.6f, 0.7f, 0.625f}, {0.4f, 0.6f, 0.4f, 0.5f}, {0.4f, 0.6f, 0.6f, 0.5f},
      {0.4f, 0.6f, 1.0f, 1.0f},   {0.4f, 0.6f, 1.2f, 1.0f},  // clamped to 0..1
      {0.6f, 0.4f, 0.5f, 0.5f},   {0.6f, 0.4f, 0.9f, 0.9f},  // y1 < y0: nothing moves
      {0.0f, 1.0f, 0.5f, 0.0f},                              // the whole canvas: divided by 0.0001
  };
  for (const Case& c : cases) {
    OverlayLayer layer = arrow({0.2f, c.v}, {0.8f, c.v}, {{0.5f, c.v}});
    layer.center = {0.3f, c.v};
    layer.content_mut().text_tail = OverlayPoint{0.1f, c.v};
    overlay::remap_slice_y(layer, c.y0, c.y1);
    SCOPED_TRACE(testing::Message() << c.y0 << ".." << c.y1 << " at " << c.v);
    const OverlayContent& content = layer.content();
    for (const OverlayPoint& p :
         {layer.center, content.from, content.to, content.points[0], *content.text_tail}) {
      EXPECT_NEAR(p[1], c.want, kEps);
    }
    EXPECT_FLOAT_EQ(layer.center[0], 0.3f);  // x does not change
    EXPECT_FLOAT_EQ(content.from[0], 0.2f);
  }

  OverlayLayer plain = OverlayLayer::for_mode(OverlayMode::Box);
  plain.center = {0.5f, 0.7f};
  overlay::remap_slice_y(plain, 0.4f, 0.6f);
  EXPECT_NEAR(plain.center[1], 0.625f, kEps);
  EXPECT_FALSE(plain.has_content());
}

// ---------------------------------------------------------------------------
// Curve knots

TEST(ResetCurveControls, DefaultBulgeWithoutAStrayingTrail) {
  const OverlayPoint a{0.2f, 0.5f};
  const OverlayPoint b{0.8f, 0.5f};
  // Chord (0.6, 0); normal (0, 1); k = 0.28 * 0.6 = 0.168 to the positive side.
  const std::vector<OverlayPoint> want{{0.2f + 0.198f, 0.668f}, {0.2f + 0.402f, 0.668f}};
  const std::vector<std::vector<OverlayPoint>> trails{
      {},
      {{0.3f, 0.5f}, {0.5f, 0.5f}, {0.7f, 0.5f}},  // on the chord
      {{0.5f, 0.51f}},                             // 0.01 off: below 0.02
  };
  for (const auto& trail : trails) {
    OverlayLayer layer = arrow(a, b, {}, OverlayPathKind::Curved);
    const OverlayContent& c = overlay::reset_curve_controls_directed(layer, trail);
    ASSERT_EQ(c.points.size(), 2u) << trail.size();
    expect_point(c.points[0], want[0]);
    expect_point(c.points[1], want[1]);
  }
}

TEST(ResetCurveControls, BendsTowardsTheFarthestTrailPoint) {
  struct Case {
    std::vector<OverlayPoint> trail;
    float want_y;  // of both control points
  };
  const Case cases[] = {
      // 0.1 below the chord (negative area): bulge 0.16 (0.09 raised), k = 0.096.
      {{{0.5f, 0.4f}}, 0.5f - 0.096f},
      // 0.3 above: bulge 0.27, k = 0.162.
      {{{0.4f, 0.55f}, {0.5f, 0.8f}}, 0.5f + 0.162f},
      // 0.9 away: bulge capped at 0.48, k = 0.288.
      {{{0.5f, 1.4f}}, 0.5f + 0.288f},
      // Equal distances on both sides: the first one is kept.
      {{{0.5f, 0.2f}, {0.5f, 0.8f}}, 0.5f - 0.162f},
  };
  for (const Case& c : cases) {
    OverlayLayer layer = arrow({0.2f, 0.5f}, {0.8f, 0.5f}, {}, OverlayPathKind::Curved);
    const OverlayContent& content = overlay::reset_curve_controls_directed(layer, c.trail);
    EXPECT_NEAR(content.points[0][1], c.want_y, kEps);
    EXPECT_NEAR(content.points[1][1], c.want_y, kEps);
  }
}

TEST(ResetCurveControls, CreatesTheRecordAndClamps) {
  OverlayLayer box = OverlayLayer::for_mode(OverlayMode::Box);
  overlay::reset_curve_controls_directed(box, {});
  ASSERT_TRUE(box.has_content());
  EXPECT_EQ(box.content().points.size(), 2u);

  // A chord along the bottom edge bends off the canvas and is clamped.
  OverlayLayer low = arrow({0.1f, 1.0f}, {0.9f, 1.0f});
  for (const OverlayPoint& p : overlay::reset_curve_controls_directed(low, {}).points) {
    EXPECT_FLOAT_EQ(p[1], 1.0f);
  }
}

TEST(InsertCurveKnot, StraightArrowTurnsCurved) {
  OverlayLayer layer = arrow({0.1f, 0.5f}, {0.9f, 0.5f});
  const KnotInsert result = overlay::insert_curve_knot(layer, 0.5f, 0.6f);
  EXPECT_EQ(result, (KnotInsert{true, 0}));
  EXPECT_EQ(layer.path_kind, OverlayPathKind::Curved);
  ASSERT_EQ(layer.content().points.size(), 1u);
  expect_point(layer.content().points[0], {0.5f, 0.5f});  // projected onto the drawn line
}

TEST(InsertCurveKnot, CurvedWithoutKnotsGetsTheDefaultControlsFirst) {
  OverlayLayer layer = arrow({0.1f, 0.5f}, {0.9f, 0.5f}, {}, OverlayPathKind::Curved);
  // Default controls at x 0.364 and 0.636; a click near the end lands in
  // the last span.
  const KnotInsert result = overlay::insert_curve_knot(layer, 0.85f, 0.55f);
  ASSERT_TRUE(result.inserted);
  EXPECT_EQ(result.index, 2u);
  EXPECT_EQ(layer.content().points.size(), 3u);
}

TEST(InsertCurveKnot, RefusesANinthKnotAndClicksOnKnots) {
  std::vector<OverlayPoint> eight;
  for (int i = 1; i <= 8; ++i) eight.push_back({0.1f * static_cast<float>(i), 0.5f});
  OverlayLayer full = arrow({0.05f, 0.5f}, {0.95f, 0.5f}, eight, OverlayPathKind::Curved);
  EXPECT_FALSE(overlay::insert_curve_knot(full, 0.15f, 0.5f).inserted);
  EXPECT_EQ(full.content().points.size(), 8u);

  // Within 0.012 of the start knot: refused, and the straight layer stays straight.
  OverlayLayer straight = arrow({0.1f, 0.5f}, {0.9f, 0.5f});
  const KnotInsert near_start = overlay::insert_curve_knot(straight, 0.105f, 0.5f);
  EXPECT_EQ(near_start, (KnotInsert{false, 0}));
  EXPECT_EQ(straight.path_kind, OverlayPathKind::Straight);
  EXPECT_TRUE(straight.content().points.empty());

  // Near an interior knot: refused, index of the span it lies in.
  OverlayLayer one = arrow({0.1f, 0.5f}, {0.9f, 0.5f}, {{0.5f, 0.5f}}, OverlayPathKind::Curved);
  EXPECT_FALSE(overlay::insert_curve_knot(one, 0.505f, 0.5f).inserted);
  EXPECT_EQ(one.content().points.size(), 1u);
}

TEST(SetCurveControl, MovesOneKnotClamped) {
  OverlayLayer layer =
      arrow({0.1f, 0.5f}, {0.9f, 0.5f}, {{0.3f, 0.3f}, {0.6f, 0.6f}}, OverlayPathKind::Curved);
  overlay::set_curve_control(layer, 1, 1.4f, -0.2f);
  expect_point(layer.content().points[1], {1.0f, 0.0f});
  overlay::set_curve_control(layer, 2, 0.5f, 0.5f);  // past the knots: nothing
  EXPECT_EQ(layer.content().points.size(), 2u);

  OverlayLayer fresh = arrow({0.1f, 0.5f}, {0.9f, 0.5f}, {}, OverlayPathKind::Curved);
  overlay::set_curve_control(fresh, 0, 0.2f, 0.2f);
  ASSERT_EQ(fresh.content().points.size(), 2u);  // default controls first
  expect_point(fresh.content().points[0], {0.2f, 0.2f});
}

// ---------------------------------------------------------------------------
// Tapered arrow

TEST(TaperArrowPolygon, NoArrowForShortPaths) {
  EXPECT_TRUE(overlay::taper_arrow_polygon(std::vector<OverlayPoint>{}, 4).empty());
  EXPECT_TRUE(overlay::taper_arrow_polygon(std::vector<OverlayPoint>{{5, 5}}, 4).empty());
  EXPECT_TRUE(overlay::taper_arrow_polygon(std::vector<OverlayPoint>{{0, 0}, {0.9f, 0}}, 4).empty());
  EXPECT_TRUE(overlay::taper_arrow_polygon(std::vector<OverlayPoint>{{0, 0}, {kNaN, 0}}, 4).empty());
}

TEST(TaperArrowPolygon, StraightHundredPixels) {
  // Width 4: head 18 long (0.18 T wins over 3.4 w = 13.6), base at 82, head
  // half-width 10.2, shaft half-widths 0.55 at the tail and 2.32 at the base.
  const std::vector<OverlayPoint> outline =
      overlay::taper_arrow_polygon(std::vector<OverlayPoint>{{0, 0}, {100, 0}}, 4);
  const std::vector<OverlayPoint> want{{0, -0.55f}, {82, -2.32f}, {82, -10.2f}, {100, 0},
                                       {82, 10.2f}, {82, 2.32f},  {0, 0.55f}};
  ASSERT_EQ(outline.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    expect_point(outline[i], want[i], 1e-4f);
  }
}

TEST(TaperArrowPolygon, SidesFollowABentPath) {
  // An L: 60 px right, then 60 px down. Width 2: head max(min(11, 54), 21.6)
  // = 21.6, so the base lies on the second leg, 98.4 from the tail.
  const std::vector<OverlayPoint> path{{0, 0}, {60, 0}, {60, 60}};
  const std::vector<OverlayPoint> outline = overlay::taper_arrow_polygon(path, 2);
  // Left side: tail, corner, base; then head, tip, head; right side reversed.
  ASSERT_EQ(outline.size(), 9u);
  expect_point(outline[4], {60, 60});  // the tip
  // The base is at (60, 38.4); its direction is down, normal (-1, 0).
  const float h1 = std::max(0.58f * 2, 0.55f + 0.5f);
  expect_point(outline[2], {60 + h1, 38.4f}, 1e-3f);
  expect_point(outline[6], {60 - h1, 38.4f}, 1e-3f);
  // The corner point uses its own segment (down), widened part way.
  const float half = 0.55f + (h1 - 0.55f) * (60.0f / 98.4f);
  expect_point(outline[1], {60 + half, 0}, 1e-3f);
}

// ---------------------------------------------------------------------------
// Dash patterns

TEST(DashPattern, Lengths) {
  using S = OverlayStrokeStyle;
  struct Case {
    S style;
    float width;
    std::vector<DashEntry> want;
  };
  const Case cases[] = {
      {S::Solid, 4, {{true, 1000000}}},
      {S::Dotted, 10, {{true, 5.5f}, {false, 10.5f}}},
      {S::Dotted, 1, {{true, 1.6f}, {false, 3.4f}}},
      {S::Dashed, 1, {{true, 8}, {false, 5.2f}}},
      {S::Dashed, 0, {{true, 8}, {false, 5.2f}}},  // width at least 1
      {S::Dashed, 10, {{true, 24}, {false, 15.6f}}},
      {S::DashDot, 1, {{true, 10}, {false, 4}, {true, 2}, {false, 4}}},
      {S::DashDot, 10, {{true, 32}, {false, 11}, {true, 7}, {false, 11}}},
      {S::LongDash, 1, {{true, 18}, {false, 6}}},
      {S::LongDash, 10, {{true, 55}, {false, 18}}},
      {S::ShortDash, 1, {{true, 4}, {false, 3}}},
      {S::ShortDash, 10, {{true, 12}, {false, 9}}},
      {S::DashDotDot, 1, {{true, 10}, {false, 4}, {true, 2}, {false, 4}, {true, 2}, {false, 4}}},
  };
  for (const Case& c : cases) {
    const std::vector<DashEntry> got = overlay::dash_pattern(c.style, c.width);
    SCOPED_TRACE(testing::Message() << word(c.style) << " " << c.width);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].on, c.want[i].on);
      EXPECT_NEAR(got[i].length, c.want[i].length, 1e-4f);
    }
  }
}

TEST(PatternOn, WalksThePeriod) {
  using S = OverlayStrokeStyle;
  struct Case {
    S style;
    float distance;
    bool want;
  };
  const Case cases[] = {
      {S::Dashed, 7.9f, true},   {S::Dashed, 8.1f, false},   {S::Dashed, 13.3f, true},  // period 13.2
      {S::Dashed, 0.0f, true},   {S::Dashed, -0.1f, false},                             // wraps to 13.1
      {S::Dashed, -6.0f, true},                                                         // wraps to 7.2
      {S::Solid, 5e6f, true},    {S::Solid, -1.0f, true},    {S::DashDot, 11.0f, false},
      {S::DashDot, 15.0f, true}, {S::DashDot, 17.0f, false}, {S::Dashed, kNaN, true},  // no entry holds it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(overlay::pattern_on(c.style, c.distance, 1), c.want) << word(c.style) << " at " << c.distance;
  }
}

// ---------------------------------------------------------------------------
// Bounds

TEST(LayerBounds, BoxesOnTheCanvas) {
  struct Case {
    OverlayShape shape;
    OverlayPoint center;
    float size, aspect;
    OverlayRect want;
  };
  using S = OverlayShape;
  const Case cases[] = {
      // Circle: diameter from the shorter side.
      {S::Circle, {0.5f, 0.5f}, 0.2f, 3.0f, {450, 200, 100, 100}},
      {S::Rectangle, {0.5f, 0.5f}, 0.2f, 0.5f, {400, 200, 200, 100}},
      {S::Square, {0.5f, 0.5f}, 0.2f, 0.5f, {400, 150, 200, 200}},
      // Near the right edge: pushed inside.
      {S::Rectangle, {0.98f, 0.5f}, 0.2f, 0.5f, {800, 200, 200, 100}},
      // Larger than the canvas: limited to it, starting at 0.
      {S::Rectangle, {0.5f, 0.5f}, 1.0f, 2.0f, {0, 0, 1000, 500}},
      // At least 8 pixels a side, both alike.
      {S::Ellipse, {0.5f, 0.5f}, 0.0f, 0.004f, {496, 246, 8, 8}},
      // A thin box keeps its height, a flat one its width.
      {S::Rectangle, {0.5f, 0.5f}, 0.01f, 20.0f, {495, 150, 10, 200}},
      {S::Rectangle, {0.5f, 0.5f}, 0.6f, 0.02f, {200, 244, 600, 12}},
  };
  for (const Case& c : cases) {
    OverlayLayer layer = OverlayLayer::for_mode(OverlayMode::Box);
    layer.shape = c.shape;
    layer.center = c.center;
    layer.size = c.size;
    layer.aspect = c.aspect;
    const OverlayRect got = overlay::layer_bounds(layer, 1000, 500);
    SCOPED_TRACE(testing::Message() << word(c.shape) << " size " << c.size);
    EXPECT_NEAR(got.x, c.want.x, 1e-3f);
    EXPECT_NEAR(got.y, c.want.y, 1e-3f);
    EXPECT_NEAR(got.width, c.want.width, 1e-3f);
    EXPECT_NEAR(got.height, c.want.height, 1e-3f);
  }
}

TEST(LayerBounds, ValuesThatAreNotFiniteTakeTheirDefaults) {
  OverlayLayer layer = OverlayLayer::for_mode(OverlayMode::Box);
  layer.shape = OverlayShape::Rectangle;
  layer.center = {kNaN, kInf};
  layer.size = kNaN;
  layer.aspect = -kInf;
  // Centre (0.5, 0.5), size 0.36, aspect 1.
  const OverlayRect got = overlay::layer_bounds(layer, 1000, 500);
  EXPECT_NEAR(got.width, 360, 1e-3f);
  EXPECT_NEAR(got.height, 360, 1e-3f);
  EXPECT_NEAR(got.x, 320, 1e-3f);
  EXPECT_NEAR(got.y, 70, 1e-3f);
}

TEST(LayerBounds, MeasuresTheClampedLayer) {
  // The bounds of a layer and of its clamped copy agree, whatever it holds.
  const float values[] = {-2.0f, 0.0f, 0.01f, 0.3f, 1.0f, 9.0f, kNaN, kInf, -kInf};
  for (size_t shape = 0; shape < words<OverlayShape>().size(); ++shape) {
    for (float v : values) {
      OverlayLayer layer = OverlayLayer::for_mode(OverlayMode::Box);
      layer.shape = static_cast<OverlayShape>(shape);
      layer.size = v;
      layer.aspect = 1.5f - v;
      layer.center = {v, 0.5f * v};
      const OverlayRect raw = overlay::layer_bounds(layer, 640, 480);
      const OverlayRect clamped = overlay::layer_bounds(layer.clamped(), 640, 480);
      EXPECT_EQ(raw, clamped) << word(layer.shape) << " " << v;
      EXPECT_TRUE(std::isfinite(raw.x) && std::isfinite(raw.y) && std::isfinite(raw.width) &&
                  std::isfinite(raw.height));
    }
  }
}

TEST(RotatedAabb, EnclosesTheTurnedRectangle) {
  struct Case {
    float degrees;
    OverlayRect want;
  };
  const float diagonal = 30.0f / std::sqrt(2.0f);  // the 45-degree extent of a 10 x 20 box
  const Case cases[] = {
      {0.0f, {0, 0, 10, 20}},   {0.005f, {0, 0, 10, 20}},  // below 0.01: unchanged
      {kNaN, {0, 0, 10, 20}},   {kInf, {0, 0, 10, 20}},
      {90.0f, {-5, 5, 20, 10}}, {-90.0f, {-5, 5, 20, 10}},
      {180.0f, {0, 0, 10, 20}}, {45.0f, {5 - diagonal / 2, 10 - diagonal / 2, diagonal, diagonal}},
  };
  for (const Case& c : cases) {
    const OverlayRect got = overlay::rotated_aabb(0, 0, 10, 20, c.degrees);
    SCOPED_TRACE(c.degrees);
    EXPECT_NEAR(got.x, c.want.x, 1e-3f);
    EXPECT_NEAR(got.y, c.want.y, 1e-3f);
    EXPECT_NEAR(got.width, c.want.width, 1e-3f);
    EXPECT_NEAR(got.height, c.want.height, 1e-3f);
  }
}

// ---------------------------------------------------------------------------
// Timed overlays

struct TimedItem {
  uint64_t start_ms;
  uint64_t end_ms;
  int32_t z_order;
};

std::vector<size_t> active_indices(const std::vector<TimedItem>& items, uint64_t t) {
  std::vector<size_t> out;
  for (const auto& a : overlay::overlays_at(std::span<const TimedItem>(items), t)) {
    EXPECT_EQ(a.item, &items[a.index]);
    out.push_back(a.index);
  }
  return out;
}

TEST(OverlaysAt, TimeWindows) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const std::vector<TimedItem> items{
      {100, 100, 0},    // ends at its start: shown for exactly that millisecond
      {0, 200, 0},      // start <= t < end
      {150, 120, 0},    // ends before it starts: one millisecond too
      {kMax, kMax, 0},  // start + 1 saturates: never shown
      {kMax - 1, 5, 0},
  };
  EXPECT_THAT(active_indices(items, 99), testing::ElementsAre(1));
  EXPECT_THAT(active_indices(items, 100), testing::ElementsAre(0, 1));
  EXPECT_THAT(active_indices(items, 101), testing::ElementsAre(1));
  EXPECT_THAT(active_indices(items, 150), testing::ElementsAre(1, 2));
  EXPECT_THAT(active_indices(items, 200), testing::IsEmpty());
  EXPECT_THAT(active_indices(items, kMax - 1), testing::ElementsAre(4));
  EXPECT_THAT(active_indices(items, kMax), testing::IsEmpty());
}

TEST(OverlaysAt, StackingOrderWithStableTies) {
  const std::vector<TimedItem> items{{0, 10, 5}, {0, 10, -1},  {0, 10, 5},
                                     {0, 10, 0}, {20, 30, -9}, {0, 10, -1}};
  EXPECT_THAT(active_indices(items, 5), testing::ElementsAre(1, 5, 3, 0, 2));
}

TEST(OverlaysAt, TimingAccessor) {
  struct Other {
    uint64_t from, to;
  };
  const std::vector<Other> items{{0, 10}, {5, 6}};
  const auto active = overlay::overlays_at(std::span<const Other>(items), 5, [](const Other& o) {
    return overlay::OverlayTiming{o.from, o.to, -static_cast<int32_t>(o.from)};
  });
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active[0].index, 1u);
  EXPECT_EQ(active[1].index, 0u);
}

}  // namespace
}  // namespace orvel_app
