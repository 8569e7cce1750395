// The overlay step of the compositor, its dash patterns and the outline
// parameter shared with the dashed camera border.
#include "render/overlays.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "render/dash.hpp"
#include "render/main_pass.hpp"
#include "render/render_golden.hpp"
#include "support/rng.hpp"

namespace {

namespace sh = orvel_render::shader;
namespace rr = orvel_render;
using orvel_render::Float4;
using orvel_render::Overlay;
using orvel_render::OverlayStep;
using orvel_render::Rgba;
using orvel_render::Uniforms;
using orvel_render::Vec2;
using orvel_render::VideoSampler;

// The on and off runs of a dash pattern over one period, measured by
// walking the stroke in small steps. The period is taken to start at the
// first whole longest mark (the dash of every pattern that has one).
std::vector<float> measured_runs(float w, float kind, float period) {
  constexpr float kStep = 0.005f;
  struct Mark {
    float start;
    float length;
  };
  std::vector<Mark> marks;  // whole on-runs
  bool prev = sh::dash_mask(0.0f, w, kind) > 0.5f;
  float run_start = -1.0f;  // unknown until the first off-to-on switch
  const int steps = static_cast<int>(4.0f * period / kStep) + 10;
  for (int i = 1; i < steps; ++i) {
    const float s = static_cast<float>(i) * kStep;
    const bool on = sh::dash_mask(s, w, kind) > 0.5f;
    if (on && !prev) run_start = s;
    if (!on && prev && run_start >= 0.0f) marks.push_back({run_start, s - run_start});
    prev = on;
  }
  float longest = 0.0f;
  for (const Mark& m : marks) longest = std::max(longest, m.length);
  size_t first = 0;
  while (first < marks.size() && marks[first].length < longest - 0.05f) ++first;
  std::vector<float> runs;
  for (size_t i = first; i + 1 < marks.size() && marks[i].start < marks[first].start + period - 0.05f; ++i) {
    runs.push_back(marks[i].length);
    runs.push_back(marks[i + 1].start - marks[i].start - marks[i].length);
  }
  return runs;
}

TEST(DashMaskTest, EveryKindRepeatsItsOnAndOffLengths) {
  struct Case {
    float kind;
    float width;
    std::vector<float> runs;  // on, off, on, off ... over one period
  };
  const Case cases[] = {
      {1, 2, {8.0f, 5.2f}},     // dashed: max(2.4 w, 8) and 0.65 of it
      {1, 10, {24.0f, 15.6f}},  // dashed, wide
      {2, 2, {1.6f, 3.4f}},     // dotted: period max(1.6 w, 5), dot max(0.55 w, 1.6)
      {2, 10, {5.5f, 10.5f}},
      {3, 2, {10.0f, 4.0f, 2.0f, 4.0f}},  // dash_dot
      {3, 10, {32.0f, 11.0f, 7.0f, 11.0f}},
      {4, 2, {18.0f, 6.0f}},  // long_dash
      {4, 10, {55.0f, 18.0f}},
      {5, 2, {4.0f, 3.0f}},  // short_dash
      {5, 10, {12.0f, 9.0f}},
      {6, 2, {10.0f, 4.0f, 2.0f, 4.0f, 2.0f, 4.0f}},         // dash_dot_dot
      {6.7f, 10, {32.0f, 11.0f, 7.0f, 11.0f, 7.0f, 11.0f}},  // anything above counts as dash_dot_dot
      {1.4f, 2, {8.0f, 5.2f}},                               // kinds round at the half
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " width " << c.width);
    float period = 0;
    for (float r : c.runs) period += r;
    EXPECT_NEAR(sh::dash_period(c.width, c.kind), period, 1e-3f);
    const std::vector<float> runs = measured_runs(c.width, c.kind, period);
    ASSERT_EQ(runs.size(), c.runs.size());
    for (size_t i = 0; i < runs.size(); ++i) EXPECT_NEAR(runs[i], c.runs[i], 0.02f) << "run " << i;
  }
}

TEST(DashMaskTest, SolidAndUnreadableKindsAreAlwaysOn) {
  for (float kind : {0.0f, 0.49f, -3.0f, NAN})
    for (float s : {-50.0f, 0.0f, 3.3f, 9999.0f})
      EXPECT_EQ(sh::dash_mask(s, 2.0f, kind), 1.0f) << kind << " " << s;
}

TEST(DashMaskTest, PhaseIsMeasuredFromTheOffsetNotFromTheStrokeStart) {
  // Dashed, width 2: period 13.2; 10000 mod 13.2 = 7.6, so the stroke starts
  // 0.4 px before the end of a dash, and negative positions (the angle
  // parameter of a round outline) continue the same pattern.
  EXPECT_EQ(sh::dash_mask(0.0f, 2.0f, 1.0f), 1.0f);
  EXPECT_EQ(sh::dash_mask(0.6f, 2.0f, 1.0f), 0.0f);
  EXPECT_EQ(sh::dash_mask(5.8f, 2.0f, 1.0f), 1.0f);
  EXPECT_EQ(sh::dash_mask(-7.0f, 2.0f, 1.0f), 1.0f);
  EXPECT_EQ(sh::dash_mask(-8.5f, 2.0f, 1.0f), 0.0f);
}

// A point on the outline of a rounded box, `t` pixels clockwise from the
// left end of the top edge, computed from the outline's own pieces.
std::pair<float, float> outline_point(float t, float bx, float by, float r) {
  const float ix = bx - r;
  const float iy = by - r;
  const float arc = std::numbers::pi_v<float> / 2.0f * r;
  struct Piece {
    float length;
    bool is_arc;
    float x0, y0, dx, dy;  // straight: start and direction; arc: centre and start angle in dx
  };
  const float hp = std::numbers::pi_v<float> / 2.0f;
  const Piece pieces[] = {
      {2 * ix, false, -ix, -by, 1, 0}, {arc, true, ix, -iy, -hp, 0},     {2 * iy, false, bx, -iy, 0, 1},
      {arc, true, ix, iy, 0, 0},       {2 * ix, false, ix, by, -1, 0},   {arc, true, -ix, iy, hp, 0},
      {2 * iy, false, -bx, iy, 0, -1}, {arc, true, -ix, -iy, 2 * hp, 0},
  };
  for (const Piece& p : pieces) {
    if (t <= p.length || &p == &pieces[7]) {
      if (!p.is_arc) return {p.x0 + p.dx * t, p.y0 + p.dy * t};
      const float a = p.dx + (r > 0 ? t / r : 0.0f);
      return {p.x0 + r * std::cos(a), p.y0 + r * std::sin(a)};
    }
    t -= p.length;
  }
  return {0, 0};
}

TEST(RoundedBoxAlongTest, WalksTheOutlineClockwiseByArcLength) {
  struct Case {
    float bx, by, r;
  };
  for (const Case c : {Case{60, 30, 10}, Case{60, 30, 0}, Case{40, 40, 40}, Case{50, 20, 20}}) {
    SCOPED_TRACE(testing::Message() << c.bx << "x" << c.by << " r " << c.r);
    const float perimeter = sh::rounded_box_perimeter(c.bx, c.by, c.r);
    for (float t = 0.25f; t < perimeter - 0.25f; t += 0.5f) {
      const auto [x, y] = outline_point(t, c.bx, c.by, c.r);
      ASSERT_NEAR(sh::rounded_box_along(x, y, c.bx, c.by, c.r), t, 2e-3f * perimeter) << "at " << t;
    }
  }
}

TEST(RoundedBoxAlongTest, PointsOffTheOutlineTakeTheirPieceAndRadiusIsClamped) {
  // Box 60 x 30 half-size, radius 10: sx = 100, sy = 40, arc = 5 pi.
  const float arc = 5.0f * std::numbers::pi_v<float>;
  // Inside, near the top edge: the top edge's position.
  EXPECT_NEAR(sh::rounded_box_along(0.0f, -25.0f, 60, 30, 10), 50.0f, 1e-4f);
  // Outside the right edge, level with its middle.
  EXPECT_NEAR(sh::rounded_box_along(90.0f, 0.0f, 60, 30, 10), 100.0f + arc + 20.0f, 1e-3f);
  // Far out beyond the bottom-left corner, on its diagonal: half the arc.
  EXPECT_NEAR(sh::rounded_box_along(-200.0f, 200.0f - 30.0f, 60, 30, 10),
              100 + arc + 40 + arc + 100 + arc / 2, 1e-3f);
  // A radius beyond the shorter half side is the capsule's radius.
  EXPECT_NEAR(sh::rounded_box_along(0.0f, 30.0f, 60, 30, 500), sh::rounded_box_along(0.0f, 30.0f, 60, 30, 30),
              1e-4f);
}

// ---------------------------------------------------------------------------
// The overlay step

// The card's top-left corner in these tests: overlay geometry is relative to it.
constexpr Vec2 kOrigin{20.0f, 10.0f};

Uniforms card_with(std::initializer_list<Overlay> slots) {
  Uniforms u;
  u.video_rect = {kOrigin.x, kOrigin.y, 200.0f, 120.0f};
  for (const Overlay& o : slots) u.overlays[u.overlay_count++] = o;
  return u;
}

// A white line or arrow from a to b (card pixels) of `stroke` px.
Overlay line(Vec2 a, Vec2 b, float stroke, int head, float dash = 0.0f) {
  Overlay o;
  o.mode = 3;
  o.geo = {a.x, a.y, b.x, b.y};
  o.look = {1.0f, 0.0f, 0.0f, stroke};
  o.color = {1.0f, 1.0f, 1.0f, dash};
  o.p0 = head;
  return o;
}

// A shape of `mode` centred at c (card pixels) of size w x h.
Overlay shape(int mode, int shape_kind, Vec2 c, float w, float h, Float4 look, Float4 color = {1, 1, 1, 0}) {
  Overlay o;
  o.mode = mode;
  o.shape = shape_kind;
  o.geo = {c.x, c.y, w, h};
  o.look = look;
  o.color = color;
  return o;
}

// A screen whose red channel tells the sampled x (x / 1000) and whose green
// channel the sampled y.
const auto position_screen = [](Vec2 p) { return Rgba{p.x / 1000.0f, p.y / 1000.0f, 0.0f, 1.0f}; };

// The colour at card pixel (x, y) over opaque black, through the step.
Rgba at(const Uniforms& u, float x, float y) {
  const OverlayStep step(u);
  return step.apply({0, 0, 0, 1}, kOrigin + Vec2{x, y}, VideoSampler::of(position_screen));
}

TEST(OverlayStepTest, MatchesThePerPixelReferenceEverywhere) {
  // Random slots of every mode, shape, head and dash kind; the step skips
  // pixels outside each slot's reach, and must never differ from the plain
  // reference that shades every slot at every pixel.
  test_support::Rng rng(0x0E71A5);
  const auto sampler = [](Vec2 p) {
    return Rgba{std::fmod(p.x, 7.0f) / 7.0f, std::fmod(p.y, 5.0f) / 5.0f, 0.5f, 1.0f};
  };
  for (int round = 0; round < 40; ++round) {
    Uniforms u;
    u.video_rect = {rng.uniform(-20, 40), rng.uniform(-20, 40), 160, 100};
    u.overlay_count = rng.between(1, 9);
    for (Overlay& o : u.overlays) {
      o.mode = rng.between(0, 6);
      o.shape = rng.between(0, 2);
      o.p0 = rng.between(0, 7);
      o.geo = {rng.uniform(-20, 180), rng.uniform(-20, 120), rng.uniform(0, 120), rng.uniform(0, 90)};
      o.look = {rng.uniform(0, 1), rng.uniform(0, 1), rng.uniform(0, 0.5f), rng.uniform(1, 24)};
      if (o.mode == 4) o.look.y = rng.uniform(2, 20);
      o.color = {rng.uniform(0, 1), rng.uniform(0, 1), rng.uniform(0, 1),
                 static_cast<float>(rng.between(0, 6))};
    }
    const OverlayStep step(u);
    for (int y = -30; y < 170; y += 1)
      for (int x = -30; x < 230; x += 1) {
        const Vec2 p{x + 0.5f, y + 0.5f};
        const Rgba c{0.2f, 0.4f, 0.6f, 0.8f};
        const Rgba want = rr::apply_overlays(u, c, p, VideoSampler::of(sampler));
        const Rgba got = step.apply(c, p, VideoSampler::of(sampler));
        ASSERT_TRUE(want.r == got.r && want.g == got.g && want.b == got.b && want.a == got.a)
            << "round " << round << " at " << x << "," << y;
      }
  }
}

TEST(OverlayStepTest, OnlyTheFirstEightSlotsAreRead) {
  Uniforms u = card_with({});
  for (int i = 0; i < 8; ++i) u.overlays[i] = shape(0, 2, {10.0f + 20.0f * i, 10}, 8, 8, {1, 0, 0, 0});
  u.overlay_count = 9;  // one more than there are slots
  EXPECT_EQ(at(u, 150, 10).r, 1.0f);
  u.overlay_count = -1;
  EXPECT_EQ(at(u, 150, 10).r, 0.0f);
  EXPECT_TRUE(OverlayStep(u).empty());
}

TEST(OverlayStepTest, FillDimHighlighterAndBlur) {
  // A fill mixes the tint in with its alpha of 1: a transparent pixel becomes half opaque.
  {
    const Uniforms u = card_with({shape(0, 1, {50, 50}, 40, 40, {0.5f, 0, 0.25f, 0}, {1, 0, 0, 0})});
    const Rgba c =
        OverlayStep(u).apply({0, 0, 0, 0}, kOrigin + Vec2{50, 50}, VideoSampler::of(position_screen));
    EXPECT_FLOAT_EQ(c.r, 0.5f);
    EXPECT_FLOAT_EQ(c.a, 0.5f);
  }
  // The spotlight darkens outside only and keeps alpha.
  {
    const Uniforms u = card_with({shape(1, 0, {50, 50}, 40, 40, {0.75f, 0, 0, 0})});
    const OverlayStep step(u);
    const Rgba grey{0.8f, 0.8f, 0.8f, 0.5f};
    const Rgba inside = step.apply(grey, kOrigin + Vec2{50, 50}, VideoSampler::of(position_screen));
    const Rgba outside = step.apply(grey, kOrigin + Vec2{190, 110}, VideoSampler::of(position_screen));
    EXPECT_FLOAT_EQ(inside.r, 0.8f);
    EXPECT_FLOAT_EQ(outside.r, 0.8f * 0.25f);
    EXPECT_FLOAT_EQ(outside.a, 0.5f);
  }
  // The highlighter multiplies the colour by a lightened ink and lifts it.
  {
    const Uniforms u = card_with({shape(6, 2, {50, 50}, 40, 40, {1, 0, 0, 0}, {1, 1, 0, 0})});
    const Rgba c = OverlayStep(u).apply({0.5f, 0.5f, 0.5f, 1}, kOrigin + Vec2{50, 50},
                                        VideoSampler::of(position_screen));
    EXPECT_NEAR(c.r, 0.5f * 1.0f + 0.14f, 1e-6f);
    EXPECT_NEAR(c.b, 0.5f * 0.38f, 1e-6f);
  }
  // Blur: 5 x 5 taps 0.45 r apart; on a vertical step edge at the pixel two
  // of the five columns fall on the bright side.
  {
    const Uniforms u = card_with({shape(5, 2, {50, 50}, 60, 60, {1, 0, 0, 10})});
    const auto edge = [](Vec2 p) { return Rgba{p.x < kOrigin.x + 50.0f ? 1.0f : 0.0f, 0, 0, 1}; };
    const Rgba c = OverlayStep(u).apply({0, 0, 0, 1}, kOrigin + Vec2{50.01f, 50}, VideoSampler::of(edge));
    EXPECT_NEAR(c.r, 10.0f / 25.0f, 1e-6f);
  }
}

TEST(OverlayStepTest, MosaicCellsAreAtLeastSixPixels) {
  // Cell size 4 asks for 4 px cells; the step draws 6 px ones, each showing
  // the screen at its cell's centre.
  const Uniforms u = card_with({shape(4, 2, {60, 60}, 100, 100, {1, 4, 0, 0})});
  for (float x = 20.5f; x < 40.0f; x += 1.0f) {
    const Rgba c = at(u, x, 31.5f);
    const float cell_centre = std::floor(x / 6.0f) * 6.0f + 3.0f;
    EXPECT_NEAR(c.r * 1000.0f, kOrigin.x + cell_centre, 1e-3f) << x;
    EXPECT_NEAR(c.g * 1000.0f, kOrigin.y + 33.0f, 1e-3f);
  }
}

TEST(OverlayStepTest, DashedStrokesLeaveTheirGapsOpen) {
  // A dashed line along y = 40 from x = 10: wherever the dash mask is off,
  // the line's own pixels stay dark; where it is on they are lit.
  const Uniforms u = card_with({line({10, 40}, {190, 40}, 2, 0, 1.0f)});
  int on = 0;
  int off = 0;
  for (float s = 20.25f; s < 150.0f; s += 0.5f) {
    const float c = at(u, 10.0f + s, 40.0f).r;
    if (sh::dash_mask(s, 2.0f, 1.0f) > 0.5f) {
      EXPECT_GT(c, 0.6f) << s;
      ++on;
    } else {
      EXPECT_EQ(c, 0.0f) << s;
      ++off;
    }
  }
  EXPECT_GT(on, 50);
  EXPECT_GT(off, 30);

  // A dashed outline of a rounded box: along its top edge the dash follows
  // the outline parameter.
  const Uniforms box = card_with({shape(2, 1, {100, 60}, 160, 80, {1, 0, 0.25f, 3}, {1, 1, 1, 3})});
  const float r = 40.0f * 0.25f;  // min half side x roundness
  for (float x = 40.5f; x < 160.0f; x += 1.0f) {
    const float c = at(box, x, 20.0f).r;
    const float s = sh::rounded_box_along(x - 100.0f, -40.0f, 80.0f, 40.0f, r);
    if (sh::dash_mask(s, 3.0f, 3.0f) > 0.5f) {
      EXPECT_GT(c, 0.5f) << x;
    } else {
      EXPECT_EQ(c, 0.0f) << x;
    }
  }
}

TEST(OverlayStepTest, TaperHeadIsAtMostNearlyHalfTheArrow) {
  // A 20 px arrow of stroke 4 would want an 11 px head (3.4 x 4 = 13.6 at
  // least 11) but gets 0.45 x 20 = 9 px: the neck sits 9 px behind the tip.
  const Uniforms u = card_with({line({10, 30}, {30, 30}, 4, 7)});
  EXPECT_GT(at(u, 22.5f, 37.0f).r, 0.99f);  // within the head's wing, 1.5 px ahead of the neck
  EXPECT_LT(at(u, 19.5f, 37.0f).r, 0.01f);  // 1.5 px behind the neck: beside the narrow shaft
  EXPECT_GT(at(u, 20.0f, 30.0f).r, 0.99f);  // the shaft itself
}

TEST(OverlayStepTest, TaperShaftHasNoSeam) {
  // The shaft widens from the tail to the neck; every pixel on its axis
  // (where the shaft is at least the soft edge's width) is fully covered, also where the quadrilateral's
  // diagonal crosses the axis and where shaft and head meet.
  const Uniforms u = card_with({line({10, 60}, {190, 60}, 8, 7)});
  for (float x = 20.0f; x < 186.0f; x += 0.25f) EXPECT_GT(at(u, x, 60.0f).r, 0.999f) << x;
}

TEST(OverlayStepTest, HeadStylesDrawWhereTheirShapesAre) {
  // A line from (20, 60) to (180, 60) of stroke 4: head length 10, the open
  // and filled wings 5.5 px to each side 10 px behind the tip, the stick's
  // ends 13.5 px behind and 3.8 px aside, the diamond 4.2 px and the disc
  // 2.8 px around the tip; the taper's head is 28.8 px long and 10.2 px wide
  // and its shaft narrows to 0.6 px at the tail.
  struct Probe {
    Vec2 at;
    bool covered;
  };
  struct Case {
    int head;
    std::vector<Probe> probes;
  };
  const Probe past_tip_no{{182.5f, 60}, false};
  const Case cases[] = {
      {0, {past_tip_no, {{171, 64}, false}, {{25, 61.5f}, true}}},
      {1, {past_tip_no, {{171, 64}, true}}},
      {2, {past_tip_no, {{171, 63}, true}, {{29, 63}, false}}},
      {3, {past_tip_no, {{171, 63}, true}, {{29, 63}, true}}},  // both ends
      {4, {past_tip_no, {{171, 63}, true}}},
      {5, {{{182.5f, 60}, true}, {{171, 64}, false}}},
      {6, {{{182.5f, 60}, true}, {{171, 64}, false}}},
      {7, {past_tip_no, {{168, 63}, true}, {{25, 61.5f}, false}}},  // replaces the line
  };
  for (const Case& c : cases) {
    const Uniforms u = card_with({line({20, 60}, {180, 60}, 4, c.head)});
    for (const Probe& p : c.probes)
      EXPECT_EQ(at(u, p.at.x, p.at.y).r > 0.5f, p.covered)
          << "head " << c.head << " at " << p.at.x << "," << p.at.y;
  }
}

TEST(OverlayStepTest, ZeroLengthArrowStaysAtItsPoint) {
  // Start and end on one point: the heads' triangles have no area. They
  // must not count every pixel of the card as on their edge (which would
  // tint the whole card half over); only the point's surroundings change.
  for (int head = 0; head < 8; ++head) {
    const Uniforms u = card_with({line({100, 60}, {100, 60}, 4, head)});
    for (const Vec2 far : {Vec2{10, 10}, Vec2{190, 110}, Vec2{100, 90}}) {
      EXPECT_EQ(at(u, far.x, far.y).r, 0.0f) << head;
      const Rgba ref = rr::apply_overlays(u, {0, 0, 0, 1}, kOrigin + far, VideoSampler::of(position_screen));
      EXPECT_EQ(ref.r, 0.0f) << head;
    }
  }
}

TEST(OverlayShapeDistanceTest, TriangleAndDiamond) {
  const Vec2 a{0, 0}, b{10, 0}, c{0, 10};
  EXPECT_NEAR(rr::sd_triangle({2, 2}, a, b, c), -2.0f, 1e-5f);
  EXPECT_NEAR(rr::sd_triangle({2, 2}, a, c, b), -2.0f, 1e-5f);  // either winding
  EXPECT_NEAR(rr::sd_triangle({-3, 5}, a, b, c), 3.0f, 1e-5f);
  EXPECT_NEAR(rr::sd_triangle({-3, -4}, a, b, c), 5.0f, 1e-5f);
  // A triangle without area is a line: nothing is inside it.
  EXPECT_NEAR(rr::sd_triangle({5, 0}, a, b, b), 0.0f, 1e-5f);
  EXPECT_NEAR(rr::sd_triangle({5, 3}, a, b, b), 3.0f, 1e-5f);
  EXPECT_NEAR(rr::sd_diamond({3, -4}, {1, 1}, 2), 5.0f, 1e-6f);
  EXPECT_NEAR(rr::sd_segment({5, 5}, {0, 0}, {10, 0}), 5.0f, 1e-6f);
  EXPECT_NEAR(rr::sd_segment({13, 4}, {0, 0}, {10, 0}), 5.0f, 1e-6f);
}

// ---------------------------------------------------------------------------
// Golden pictures: the overlays drawn by the main pass on a small card.

// A screen image with detail for mosaic and blur to act on: a diagonal
// colour ramp, dark "windows" and thin light lines.
std::vector<uint8_t> screen_image(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = px.data() + (size_t{y} * w + x) * 4;
      const bool window = (x / 25) % 2 == (y / 20) % 2 && x % 25 > 3 && y % 20 > 3;
      const bool line = y % 6 == 0 && x % 25 > 5 && x % 25 < 20;
      p[0] = static_cast<uint8_t>(80 + 150 * y / h);
      p[1] = static_cast<uint8_t>(60 + 120 * x / w);
      p[2] = static_cast<uint8_t>(200 - 100 * x / w);
      if (window) p[0] = p[1] = p[2] = 40;
      if (line) p[0] = p[1] = p[2] = 235;
      p[3] = 255;
    }
  return px;
}

std::vector<uint8_t> draw(const Uniforms& u, const std::vector<uint8_t>& screen, uint32_t sw, uint32_t sh) {
  const uint32_t w = static_cast<uint32_t>(u.out_size.x);
  const uint32_t h = static_cast<uint32_t>(u.out_size.y);
  std::vector<uint8_t> out(size_t{w} * h * 4);
  rr::Textures tex;
  tex.video = {screen.data(), sw, sh, size_t{sw} * 4};
  rr::fs_main_frame(u, tex, {out.data(), w, h, size_t{w} * 4});
  return out;
}

// A record drawing the whole screen image on a card that fills the output.
Uniforms full_card(uint32_t w, uint32_t h) {
  Uniforms u;
  u.out_size = {static_cast<float>(w), static_cast<float>(h)};
  u.bg0 = {0.1f, 0.1f, 0.12f, 1.0f};
  u.video_rect = {0, 0, static_cast<float>(w), static_cast<float>(h)};
  u.crop_uv = {0, 0, 1, 1};
  u.has_video = 1;
  return u;
}

TEST(OverlayGoldenTest, EveryShapeMode) {
  constexpr uint32_t kW = 240;
  constexpr uint32_t kH = 160;
  const std::vector<uint8_t> screen = screen_image(kW, kH);
  Uniforms u = full_card(kW, kH);
  const Overlay slots[] = {
      shape(1, 1, {60, 40}, 90, 56, {0.55f, 0.2f, 0.3f, 0}),                    // spotlight, soft rounded box
      shape(0, 0, {30, 30}, 36, 36, {0.6f, 0, 0, 0}, {1.0f, 0.3f, 0.2f, 0}),    // filled disc
      shape(2, 0, {60, 40}, 80, 50, {1, 0, 0, 3}, {1, 0.9f, 0.1f, 2}),          // dotted ellipse-ish ring
      shape(2, 1, {175, 40}, 90, 56, {1, 0, 0.3f, 4}, {0.2f, 0.9f, 1.0f, 3}),   // dash-dot rounded outline
      shape(4, 2, {50, 120}, 80, 56, {1, 8, 0, 0}),                             // mosaic, 8 px cells
      shape(5, 2, {130, 120}, 60, 56, {1, 0, 0, 8}),                            // blur
      shape(6, 2, {200, 120}, 60, 22, {0.9f, 0, 0, 0}, {1.0f, 0.9f, 0.0f, 0}),  // highlighter
      line({95, 75}, {225, 95}, 3, 2, 1.0f),                                    // dashed arrow
  };
  for (const Overlay& o : slots) u.overlays[u.overlay_count++] = o;
  render_test::expect_golden("overlays/modes", draw(u, screen, kW, kH), kW, kH);
}

TEST(OverlayGoldenTest, EveryArrowHeadAndDashKind) {
  constexpr uint32_t kW = 200;
  constexpr uint32_t kH = 180;
  const std::vector<uint8_t> screen = screen_image(kW, kH);
  Uniforms u = full_card(kW, kH);
  u.crop_uv = {0.25f, 0.25f, 0.5f, 0.5f};  // a zoomed screen under the arrows
  for (int head = 0; head < 8; ++head) {
    const float y = 14.0f + 21.0f * head;
    Overlay o =
        line({12, y}, {150 + 4.0f * head, y + 6}, 2.0f + head % 3 * 2.0f, head, static_cast<float>(head % 7));
    o.color = {0.95f, 0.25f + 0.1f * head, 0.3f, static_cast<float>(head % 7)};
    u.overlays[u.overlay_count++] = o;
  }
  render_test::expect_golden("overlays/arrows", draw(u, screen, kW, kH), kW, kH);
}

}  // namespace
