// The 3D effects' loops checked against each other: the vector kernels of
// the depth of field give the plain kernels' bytes for every canvas, quad and
// lens (also when the scratch is reused at another size); the live
// preview's depth of field stays within a step of the exact one; the
// reflection is the bilinear mirror it is described as.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "app/document/shot_3d_effects.hpp"
#include "app/util/num.hpp"

namespace {

namespace shot_3d = orvel_app::shot_3d;
using orvel_app::BokehShape;
using orvel_app::Shot3d;
using shot_3d::DofDetail;
using shot_3d::EffectKernels;

// Text-like stripes over a gradient, with transparent and half-transparent
// patches, so that blurred and sharp bytes differ almost everywhere.
std::vector<uint8_t> canvas_fixture(uint32_t w, uint32_t h, uint32_t seed) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      const bool ink = (y / 3) % 4 == 0 && (x / 5) % 3 != 0;
      p[0] = ink ? 30 : static_cast<uint8_t>(x * 255 / std::max(w - 1, 1u));
      p[1] = ink ? 40 : static_cast<uint8_t>(y * 255 / std::max(h - 1, 1u));
      p[2] = static_cast<uint8_t>(rng() & 0xff);
      p[3] = x < w / 8 ? 0 : (y > h - h / 6 ? 120 : 255);
    }
  }
  return px;
}

shot_3d::Quad quad_of(uint32_t w, uint32_t h, float skew) {
  const auto fw = static_cast<float>(w);
  const auto fh = static_cast<float>(h);
  return {shot_3d::Point{0.15f * fw, (0.12f + skew) * fh}, shot_3d::Point{0.86f * fw, 0.1f * fh},
          shot_3d::Point{0.9f * fw, 0.84f * fh}, shot_3d::Point{0.1f * fw, (0.8f - skew) * fh}};
}

struct Case {
  std::string name;
  uint32_t w, h;
  float skew;
  float yaw, pitch;
  float aperture;
  BokehShape bokeh;
  float focus_x, focus_y;
};

std::vector<Case> dof_cases() {
  return {
      {"hero look", 301, 173, 0.05f, 0.396f, 0.171f, 5.6f, BokehShape::Circle, 0.5f, 0.5f},
      {"wide open, anamorphic", 257, 190, 0.1f, -0.7f, 0.3f, 1.2f, BokehShape::Anamorphic, 0.2f, 0.8f},
      {"hexagon, focus in a corner", 199, 121, -0.04f, 0.5f, -0.45f, 2.8f, BokehShape::Hexagon, 1.0f, 0.0f},
      {"just under the limit", 120, 90, 0.0f, 0.2f, 0.1f, 7.3f, BokehShape::Circle, 0.5f, 0.5f},
      {"narrowest canvas", 8, 40, 0.02f, 0.9f, 0.5f, 1.4f, BokehShape::Anamorphic, 0.5f, 0.5f},
      {"radius wider than the canvas", 9, 9, 0.0f, -0.9f, -0.5f, 1.2f, BokehShape::Anamorphic, 0.3f, 0.3f},
      {"odd width, flat pose", 333, 47, 0.0f, 0.0f, 0.0f, 4.0f, BokehShape::Circle, 0.5f, 0.5f},
      {"focus not a number", 64, 64, 0.03f, 0.3f, 0.2f, 3.0f, BokehShape::Circle, std::nanf(""), 0.5f},
      {"preview-sized hero", 1024, 576, 0.04f, 0.396f, 0.171f, 5.6f, BokehShape::Circle, 0.4f, 0.6f},
  };
}

Shot3d lens_of(const Case& c) {
  Shot3d look;
  look.aperture = c.aperture;
  look.bokeh = c.bokeh;
  look.focus_x = c.focus_x;
  look.focus_y = c.focus_y;
  return look;
}

std::vector<uint8_t> dof(const Case& c, DofDetail detail, EffectKernels kernels,
                         std::vector<uint8_t>& scratch) {
  std::vector<uint8_t> px = canvas_fixture(c.w, c.h, c.w * 7 + c.h);
  shot_3d::apply_dof(px, c.w, c.h, quad_of(c.w, c.h, c.skew), {c.yaw, c.pitch}, lens_of(c), scratch, detail,
                     kernels);
  return px;
}

TEST(DepthOfFieldKernels, VectorAndPlainLoopsGiveTheSameBytes) {
  // One scratch for every case: a reused scratch of another size changes
  // nothing.
  std::vector<uint8_t> scratch;
  for (const Case& c : dof_cases()) {
    const std::vector<uint8_t> sharp = canvas_fixture(c.w, c.h, c.w * 7 + c.h);
    for (const DofDetail detail : {DofDetail::Exact, DofDetail::Preview}) {
      const std::vector<uint8_t> plain = dof(c, detail, EffectKernels::Plain, scratch);
      const std::vector<uint8_t> best = dof(c, detail, EffectKernels::Best, scratch);
      EXPECT_NE(plain, sharp) << c.name << ": the case draws no depth of field";
      ASSERT_EQ(best.size(), plain.size());
      size_t differ = 0;
      for (size_t i = 0; i < best.size(); ++i) differ += best[i] != plain[i];
      EXPECT_EQ(differ, 0u) << c.name << ", detail " << static_cast<int>(detail);
    }
  }
}

TEST(DepthOfFieldKernels, ThePreviewStaysWithinAStepOfTheExactBlur) {
  std::vector<uint8_t> scratch;
  for (const Case& c : dof_cases()) {
    const std::vector<uint8_t> exact = dof(c, DofDetail::Exact, EffectKernels::Best, scratch);
    const std::vector<uint8_t> preview = dof(c, DofDetail::Preview, EffectKernels::Best, scratch);
    size_t differ = 0;
    int worst = 0;
    for (size_t i = 0; i < exact.size(); ++i) {
      const int d = std::abs(int{exact[i]} - int{preview[i]});
      differ += d != 0;
      worst = std::max(worst, d);
    }
    EXPECT_LE(worst, 1) << c.name;
    EXPECT_LE(differ * 100, exact.size()) << c.name << ": " << differ << " bytes differ";
  }
}

TEST(DepthOfFieldKernels, LeavesClosedLensesNarrowCanvasesAndShortBuffers) {
  Shot3d look;
  look.aperture = 7.4f;  // no depth of field
  std::vector<uint8_t> px = canvas_fixture(40, 30, 1);
  const std::vector<uint8_t> before = px;
  std::vector<uint8_t> scratch;
  for (const DofDetail detail : {DofDetail::Exact, DofDetail::Preview}) {
    look.aperture = 7.4f;
    shot_3d::apply_dof(px, 40, 30, quad_of(40, 30, 0.0f), {0.3f, 0.1f}, look, scratch, detail);
    EXPECT_EQ(px, before);
    look.aperture = 2.0f;
    shot_3d::apply_dof(px, 7, 30, quad_of(7, 30, 0.0f), {0.3f, 0.1f}, look, scratch, detail);  // too narrow
    EXPECT_EQ(px, before);
    shot_3d::apply_dof(std::span<uint8_t>(px).first(100), 40, 30, quad_of(40, 30, 0.0f), {0.3f, 0.1f}, look,
                       scratch, detail);  // buffer too short
    EXPECT_EQ(px, before);
  }
}

// A drag over a kept backdrop: each frame is the backdrop but for a band of
// columns in some rows (a card moving across it) and a few whole rows (its
// reflection). The depth of field that keeps the backdrop's blur gives the
// whole blur's bytes frame after frame: as the card moves (the columns of the
// last frame go back), the focus moves (the pixels off the capture take
// another amount), the aperture changes (another radius) and the backdrop
// is drawn again.
TEST(DepthOfFieldKernels, OverAKeptBackdropTheBytesAreTheWholeBlurs) {
  constexpr uint32_t W = 203;
  constexpr uint32_t H = 131;
  struct Frame {
    int shift;  // the card's move, px
    float yaw;
    float aperture;
    float focus_x, focus_y;  // (0, 1): the deepest corner, where the pixels off the capture blur less
    uint32_t backdrop;       // which backdrop: another one is drawn again
  };
  const Frame frames[] = {
      {0, 0.40f, 5.6f, 0.5f, 0.4f, 1},   {9, 0.42f, 5.6f, 0.5f, 0.4f, 1},  {-31, 0.44f, 5.6f, 0.0f, 1.0f, 1},
      {-31, 0.46f, 5.6f, 0.1f, 0.4f, 1}, {80, 0.48f, 2.0f, 0.1f, 0.4f, 1}, {-120, -0.3f, 2.0f, 0.7f, 0.4f, 1},
      {3, -0.32f, 2.0f, 0.7f, 0.4f, 2},  {5, -0.34f, 1.2f, 0.5f, 0.4f, 2},
  };
  for (const EffectKernels kernels : {EffectKernels::Best, EffectKernels::Plain}) {
    for (const DofDetail detail : {DofDetail::Exact, DofDetail::Preview}) {
      shot_3d::DofBackdrop kept;
      std::vector<uint8_t> backdrop;
      std::vector<uint8_t> scratch;
      uint32_t shown = 0;
      for (const Frame& f : frames) {
        if (f.backdrop != shown) {
          backdrop = canvas_fixture(W, H, 77 * f.backdrop);
          shown = f.backdrop;
        }
        kept.pixels = backdrop.data();
        kept.generation = f.backdrop;
        kept.changed.assign(H, {0, 0});
        std::vector<uint8_t> canvas = backdrop;
        const shot_3d::Quad quad = quad_of(W, H, 0.02f * static_cast<float>(f.shift) / 40.0f);
        for (uint32_t y = 0; y < H; ++y) {
          // The card: a slanted band of columns, cut off at either edge.
          const int x0 = static_cast<int>(y) / 2 + f.shift + 20;
          const auto first = static_cast<uint32_t>(std::clamp(x0, 0, static_cast<int>(W)));
          const auto end = static_cast<uint32_t>(std::clamp(x0 + 90, 0, static_cast<int>(W)));
          const bool card = y >= 14 && y < 100;
          const bool reflection = y >= 104 && y < 112;
          if (card && first < end) {
            kept.changed[y] = {first, end};
            for (uint32_t x = first; x < end; ++x) canvas[(size_t{y} * W + x) * 4 + (x + y) % 4] ^= 0x5a;
          }
          if (reflection) {
            kept.changed[y] = {0, W};
            for (uint32_t x = 0; x < W; x += 3) canvas[(size_t{y} * W + x) * 4 + 1] ^= 0x33;
          }
        }
        Shot3d look;
        look.aperture = f.aperture;
        look.focus_x = f.focus_x;
        look.focus_y = f.focus_y;
        std::vector<uint8_t> whole = canvas;
        shot_3d::apply_dof(whole, W, H, quad, {f.yaw, 0.2f}, look, scratch, detail, kernels);
        shot_3d::apply_dof(canvas, W, H, quad, {f.yaw, 0.2f}, look, scratch, detail, kernels, &kept);
        size_t differ = 0;
        for (size_t i = 0; i < whole.size(); ++i) differ += whole[i] != canvas[i];
        EXPECT_EQ(differ, 0u) << "kernels " << static_cast<int>(kernels) << ", detail "
                              << static_cast<int>(detail) << ", shift " << f.shift << ", aperture "
                              << f.aperture;
      }
    }
  }
}

// The reflection step by step: each pixel under the bottom edge mixes in
// the bilinear sample of the pixel as far above the edge (its height at the
// column's centre, that of the nearer corner beyond the edge's ends), with a
// strength that fades over the reflection's height.
std::vector<uint8_t> reference_reflection(std::vector<uint8_t> px, uint32_t w, uint32_t h,
                                          const shot_3d::Quad& quad, float strength) {
  const float r = std::isnan(strength) ? 0.0f : std::clamp(strength, 0.0f, 1.0f);
  if (h <= 3 || w <= 3 || r < 0.02f) return px;
  const auto reach =
      shot_3d::reflection_height(r, std::hypot(quad[2].x - quad[3].x, quad[2].y - quad[3].y), h);
  if (!reach) return px;
  const shot_3d::Point left = quad[3].x <= quad[2].x ? quad[3] : quad[2];
  const shot_3d::Point right = quad[3].x <= quad[2].x ? quad[2] : quad[3];
  const auto edge_at = [&](uint32_t j) {
    if (right.x - left.x <= 1e-3f) return (left.y + right.y) / 2.0f;
    const float x = std::clamp(static_cast<float>(j) + 0.5f, left.x, right.x);
    return left.y + (right.y - left.y) * ((x - left.x) / (right.x - left.x));
  };
  const std::vector<uint8_t> sharp = px;
  const auto to_byte = [](float v) { return orvel_app::num::to_byte(v); };
  for (uint32_t i = 0; i < h; ++i) {
    for (uint32_t j = 0; j < w; ++j) {
      const float edge = edge_at(j);
      const float m = static_cast<float>(i) + 0.5f - edge;
      if (m <= 0.5f || m > edge) continue;
      const float k = 1.0f - std::min(m / *reach, 1.0f);
      const float o = r * k * k * 0.72f;
      if (o < 0.01f) continue;
      const auto s =
          shot_3d::sample_bilinear_clear(sharp.data(), w, h, static_cast<float>(j) + 0.5f, edge - m);
      if (s[3] <= 7) continue;
      const float wt = o * static_cast<float>(s[3]) / 255.0f;
      uint8_t* d = px.data() + (size_t{i} * w + j) * 4;
      for (int c = 0; c < 3; ++c)
        d[c] = to_byte((1.0f - wt) * static_cast<float>(d[c]) + wt * static_cast<float>(s[c]));
      d[3] = std::max(d[3], to_byte(wt * static_cast<float>(s[3])));
    }
  }
  return px;
}

TEST(Reflection, MatchesTheStepByStepMirror) {
  struct Mirror {
    uint32_t w, h;
    float bottom;  // the bottom edge's height, a fraction of the canvas
    float slant;   // how much its right end drops
    float strength;
  };
  const std::vector<Mirror> cases = {
      {301, 173, 0.62f, 0.0f, 0.16f}, {257, 190, 0.55f, 0.08f, 1.0f},      {199, 121, 0.7f, -0.1f, 0.03f},
      {33, 64, 0.5f, 0.02f, 0.5f},    {5, 40, 0.6f, 0.0f, 0.8f},           {120, 90, 0.98f, 0.0f, 0.6f},
      {120, 90, 0.2f, 0.0f, 0.6f},    {64, 30, 0.5f, 0.0f, std::nanf("")}, {900, 500, 0.6f, 0.03f, 0.4f},
  };
  std::vector<uint8_t> band;
  for (const Mirror& c : cases) {
    const auto fw = static_cast<float>(c.w);
    const auto fh = static_cast<float>(c.h);
    const shot_3d::Quad quad{shot_3d::Point{0.2f * fw, 0.1f * fh}, shot_3d::Point{0.8f * fw, 0.12f * fh},
                             shot_3d::Point{0.85f * fw, (c.bottom + c.slant) * fh},
                             shot_3d::Point{0.15f * fw, c.bottom * fh}};
    const std::vector<uint8_t> sharp = canvas_fixture(c.w, c.h, c.w + 3 * c.h);
    std::vector<uint8_t> drawn = sharp;
    shot_3d::apply_reflection(drawn, c.w, c.h, quad, c.strength, band);
    const std::vector<uint8_t> reference = reference_reflection(sharp, c.w, c.h, quad, c.strength);
    size_t differ = 0;
    int worst = 0;
    for (size_t i = 0; i < drawn.size(); ++i) {
      const int d = std::abs(int{drawn[i]} - int{reference[i]});
      differ += d != 0;
      worst = std::max(worst, d);
    }
    EXPECT_EQ(worst, 0) << c.w << "x" << c.h << " bottom " << c.bottom << " strength " << c.strength << ", "
                        << differ << " bytes differ";
    // Every row it changes lies within the rows it names.
    const auto [first, end] = shot_3d::reflection_rows(c.w, c.h, quad, c.strength);
    const size_t row = size_t{c.w} * 4;
    size_t changed = 0;
    for (uint32_t y = 0; y < c.h; ++y) {
      const bool same = std::equal(drawn.begin() + static_cast<std::ptrdiff_t>(y * row),
                                   drawn.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
                                   sharp.begin() + static_cast<std::ptrdiff_t>(y * row));
      changed += !same;
      EXPECT_TRUE(same || (y >= first && y < end))
          << c.w << "x" << c.h << " row " << y << " outside the rows " << first << ".." << end;
    }
    EXPECT_LE(changed, end - first);
  }
}

}  // namespace

namespace {

// Canvases of random bytes, alpha included (much of it at or under the
// reflection's cut-off of 7), under cards at random places and slants, some
// of them reaching past the canvas's sides or top, and some level (where
// eight columns in a row mirror the same rows), on canvases whose widths end
// on and beside the vectors' widths.
TEST(Reflection, TheVectorLoopsGiveThePlainLoopsBytes) {
  std::mt19937 rng(84);
  const auto pick = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  const uint32_t widths[] = {4, 8, 9, 16, 17, 25, 64, 331, 1157};
  std::vector<uint8_t> band;
  for (int n = 0; n < 90; ++n) {
    const uint32_t w = widths[n % std::size(widths)];
    const auto h = static_cast<uint32_t>(pick(30.0f, 260.0f));
    const auto fw = static_cast<float>(w);
    const auto fh = static_cast<float>(h);
    const float bottom = pick(0.2f, 0.95f) * fh;
    const shot_3d::Quad quad{
        shot_3d::Point{pick(-0.3f, 0.4f) * fw, pick(-0.2f, 0.3f) * fh},
        shot_3d::Point{pick(0.6f, 1.3f) * fw, pick(-0.2f, 0.3f) * fh},
        shot_3d::Point{pick(0.6f, 1.3f) * fw, bottom + (n % 3 == 0 ? 0.0f : pick(-0.25f, 0.25f) * fh)},
        shot_3d::Point{pick(-0.3f, 0.4f) * fw, bottom}};
    const float strength = n % 7 == 0 ? 1.0f : pick(0.02f, 1.0f);
    std::vector<uint8_t> canvas(size_t{w} * h * 4);
    for (size_t i = 0; i < canvas.size(); ++i) {
      const uint32_t v = rng();
      canvas[i] = static_cast<uint8_t>(i % 4 == 3 && v % 3 == 0 ? v % 9 : v & 0xff);
    }
    std::vector<uint8_t> plain = canvas;
    std::vector<uint8_t> best = canvas;
    shot_3d::apply_reflection(plain, w, h, quad, strength, band, EffectKernels::Plain);
    shot_3d::apply_reflection(best, w, h, quad, strength, band, EffectKernels::Best);
    size_t differ = 0;
    for (size_t i = 0; i < plain.size(); ++i) differ += plain[i] != best[i];
    EXPECT_EQ(differ, 0u) << "case " << n << ": " << w << "x" << h << " strength " << strength;
    EXPECT_NE(plain, canvas) << "case " << n << " reflects nothing, so it checks nothing";
    // Only the rows it names change; the DoF of a held drag blurs those again.
    const auto [first, end] = shot_3d::reflection_rows(w, h, quad, strength);
    const size_t row = size_t{w} * 4;
    for (uint32_t y = 0; y < h; ++y) {
      if (y >= first && y < end) continue;
      EXPECT_TRUE(std::equal(plain.begin() + static_cast<std::ptrdiff_t>(y * row),
                             plain.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
                             canvas.begin() + static_cast<std::ptrdiff_t>(y * row)))
          << "case " << n << ": row " << y << " changed outside the rows " << first << ".." << end;
    }
  }
}

}  // namespace
