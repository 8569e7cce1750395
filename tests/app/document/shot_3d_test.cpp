#include "app/document/shot_3d.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/document/shot_image_overlay.hpp"
#include "app/screenshot/image_io.hpp"
#include "support/golden.hpp"
#include "support/rng.hpp"

namespace {

using test_support::expect_golden;
using test_support::Rng;

namespace fs = std::filesystem;
using orvel_app::BokehShape;
using orvel_app::Shot3d;
using orvel_app::Shot3dPreset;
using namespace orvel_app::shot_3d;

using Bytes = std::vector<uint8_t>;
using Px = std::array<uint8_t, 4>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Image {
  uint32_t w, h;
  Bytes px;
  Image(uint32_t width, uint32_t height) : w(width), h(height), px(size_t{width} * height * 4) {}
  uint8_t* at(uint32_t x, uint32_t y) { return &px[(size_t{y} * w + x) * 4]; }
  Px get(uint32_t x, uint32_t y) const {
    const uint8_t* p = &px[(size_t{y} * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

Image noise(uint32_t w, uint32_t h, uint64_t seed) {
  Image img(w, h);
  Rng rng(seed);
  for (auto& b : img.px) b = static_cast<uint8_t>(rng.next());
  return img;
}

// A "screenshot": panels and stripes, opaque.
Image scene(uint32_t w, uint32_t h) {
  Image img(w, h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = img.at(x, y);
      const bool panel = x > w / 5 && x < w * 4 / 5 && y > h / 6 && y < h * 5 / 6;
      p[0] = panel ? 245 : static_cast<uint8_t>(60 + (x * 7) % 90);
      p[1] = panel ? (y % 6 < 2 ? 40 : 235) : static_cast<uint8_t>(40 + y % 50);
      p[2] = panel ? 240 : 120;
      p[3] = 255;
    }
  }
  return img;
}

// ---- the record -------------------------------------------------------------

TEST(Shot3d, ClampedHoldsEveryRange) {
  Shot3d wild;
  wild.yaw_deg = 70;
  wild.pitch_deg = -90;
  wild.roll_deg = 25;
  wild.height = -1;
  wild.focal_mm = 10;
  wild.aperture = 20;
  wild.focus_x = 2;
  wild.focus_y = kNaN;
  wild.shadow = 3;
  wild.reflection = -0.5f;
  wild.offset_x = -0.5f;
  wild.offset_y = std::numeric_limits<float>::infinity();
  wild.bokeh = BokehShape::Anamorphic;
  const Shot3d c = wild.clamped();
  EXPECT_EQ(c.yaw_deg, 50);
  EXPECT_EQ(c.pitch_deg, -35);
  EXPECT_EQ(c.roll_deg, 20);
  EXPECT_EQ(c.height, 0);
  EXPECT_EQ(c.focal_mm, 16);
  EXPECT_EQ(c.aperture, 16);
  EXPECT_EQ(c.focus_x, 1);
  EXPECT_EQ(c.focus_y, 0.5f);  // not a number: the default
  EXPECT_EQ(c.shadow, 1);
  EXPECT_EQ(c.reflection, 0);
  EXPECT_FLOAT_EQ(c.offset_x, -0.35f);
  EXPECT_FLOAT_EQ(c.offset_y, 0.35f);
  EXPECT_EQ(c.bokeh, BokehShape::Anamorphic);
  EXPECT_EQ(Shot3d{}.clamped(), Shot3d{});
}

TEST(Shot3d, MatchingPreset) {
  struct Case {
    float yaw, pitch, focal, height;
    std::optional<Shot3dPreset> want;
  };
  const Case cases[] = {
      {23, 11, 51, 0.45f, Shot3dPreset::Hero},    {0, 0, 50, 0, std::nullopt},
      {8, 28, 35, 0.28f, Shot3dPreset::Overhead}, {34, 6, 85, 0.36f, Shot3dPreset::Side},
      {4, 18, 18, 0.22f, Shot3dPreset::Corridor}, {23.6f, 12, 50, 0.42f, std::nullopt},  // yaw 1.6 away
      {22, 12, 52, 0.42f, std::nullopt},  // focal length exactly 2 away
  };
  for (const Case& c : cases) {
    Shot3d s;
    s.yaw_deg = c.yaw, s.pitch_deg = c.pitch, s.focal_mm = c.focal, s.height = c.height;
    EXPECT_EQ(s.matching_preset(), c.want) << c.yaw << " " << c.focal;
  }
  // Each preset's own values match it, also with roll, aperture and the rest changed.
  for (const Shot3dPreset p :
       {Shot3dPreset::Hero, Shot3dPreset::Overhead, Shot3dPreset::Side, Shot3dPreset::Corridor}) {
    Shot3d s = *Shot3d::from_preset(p);
    EXPECT_EQ(s.matching_preset(), p);
    s.aperture = 2, s.roll_deg = 9, s.reflection = 1, s.bokeh = BokehShape::Hexagon;
    EXPECT_EQ(s.matching_preset(), p);
  }
  EXPECT_FALSE(Shot3d::from_preset(Shot3dPreset::Flat).has_value());
  const Shot3d hero = *Shot3d::from_preset(Shot3dPreset::Hero);
  EXPECT_FLOAT_EQ(hero.aperture, 5.6f);
  EXPECT_FLOAT_EQ(hero.reflection, 0.16f);
  EXPECT_EQ(hero.roll_deg, 0);
  EXPECT_EQ(preset_element_id(Shot3dPreset::Corridor), "d3-preset-corridor");
  EXPECT_EQ(preset_label_key(Shot3dPreset::Hero), "shot-3d-preset-hero");
}

// ---- inverse bilinear ----------------------------------------------------------

TEST(InverseBilinear, EdgeCases) {
  const Quad rect = {{{10, 20}, {110, 20}, {110, 70}, {10, 70}}};
  const auto centre = inverse_bilinear({60, 45}, rect);
  ASSERT_TRUE(centre.has_value());
  EXPECT_FLOAT_EQ(centre->x, 0.5f);
  EXPECT_FLOAT_EQ(centre->y, 0.5f);
  EXPECT_FALSE(inverse_bilinear({5, 45}, rect).has_value());
  EXPECT_FALSE(inverse_bilinear({60, 71}, rect).has_value());
  const Quad point = {{{3, 3}, {3, 3}, {3, 3}, {3, 3}}};
  EXPECT_FALSE(inverse_bilinear({3, 3}, point).has_value());
}

// Random convex quads, tilted perspective-like trapezoids and quads that
// are parallelograms up to float rounding: the inverse finds the (u, v) the
// forward map started from.
TEST(InverseBilinear, RoundTripsTheForwardMap) {
  Rng rng(42);
  std::vector<Quad> quads;
  for (int i = 0; i < 200; ++i) {
    // A rectangle's corners each pushed inward, so the quad stays convex.
    const float x = rng.uniform(-50, 50), y = rng.uniform(-50, 50);
    const float w = rng.uniform(20, 800), h = rng.uniform(20, 600);
    const auto jitter = [&](float size) { return rng.uniform(0, size * 0.3f); };
    quads.push_back({{{x + jitter(w), y + jitter(h)},
                      {x + w - jitter(w), y + jitter(h)},
                      {x + w - jitter(w), y + h - jitter(h)},
                      {x + jitter(w), y + h - jitter(h)}}});
    // A parallelogram, with its fourth corner rounded in single precision.
    const float sx = rng.uniform(-0.3f, 0.3f) * w;
    quads.push_back({{{x, y}, {x + w, y + sx * 0.1f}, {x + w + sx, y + h + sx * 0.1f}, {x + sx, y + h}}});
  }
  // A quad turned by 90 degrees, where the x denominator nearly vanishes.
  quads.push_back({{{100, 0}, {100.0001f, 300}, {0, 300}, {0, 0}}});
  for (const Quad& q : quads) {
    for (int k = 0; k < 20; ++k) {
      const float u = rng.uniform(0.01f, 0.99f), v = rng.uniform(0.01f, 0.99f);
      const Point p = forward_bilinear(q, u, v);
      const auto back = inverse_bilinear(p, q);
      ASSERT_TRUE(back.has_value()) << u << "," << v;
      EXPECT_NEAR(back->x, u, 2e-3f);
      EXPECT_NEAR(back->y, v, 2e-3f);
    }
  }
}

// A row of points solved together gives each point's own answer, bit for
// bit, whether four at a time or one by one: rows through slanted quads,
// parallelograms (the quadratic's leading term vanishes), a quad turned so
// that the x denominator nearly vanishes, folded and collapsed quads and
// rows past the quad's ends, of every length around the vector's width.
TEST(InverseBilinear, ARowSolvedTogetherIsEachPointsOwnAnswer) {
  Rng rng(7);
  std::vector<Quad> quads = {
      {{{40, 30}, {330, 12}, {350, 210}, {28, 190}}},            // a tilted card
      {{{10, 20}, {110, 20}, {110, 70}, {10, 70}}},              // a rectangle
      {{{0, 0}, {200, 30}, {260, 130}, {60, 100}}},              // a parallelogram
      {{{100, 0}, {100.0001f, 300}, {0, 300}, {0, 0}}},          // turned by 90 degrees
      {{{0, 0}, {200, 200}, {200, 0}, {0, 200}}},                // folded over itself
      {{{3, 3}, {3, 3}, {3, 3}, {3, 3}}},                        // a point
      {{{0, 50}, {300, 50}, {300, 50.00001f}, {0, 50.00001f}}},  // a line
      {{{-80, -40}, {900, 10}, {840, 500}, {-20, 420}}},         // past the canvas on two sides
      {{{std::nanf(""), 0}, {100, 0}, {100, 100}, {0, 100}}},    // not a number
  };
  for (int i = 0; i < 40; ++i) {
    const float x = rng.uniform(-50, 50), y = rng.uniform(-50, 50);
    const float w = rng.uniform(20, 800), h = rng.uniform(20, 600);
    const auto jitter = [&](float size) { return rng.uniform(-size * 0.3f, size * 0.3f); };
    quads.push_back({{{x + jitter(w), y + jitter(h)},
                      {x + w + jitter(w), y + jitter(h)},
                      {x + w + jitter(w), y + h + jitter(h)},
                      {x + jitter(w), y + h + jitter(h)}}});
  }
  for (const Quad& q : quads) {
    const QuadInverse inverse(q);
    float lo = q[0].y, hi = q[0].y;
    for (const Point& p : q) lo = std::min(lo, p.y), hi = std::max(hi, p.y);
    for (int r = 0; r < 12; ++r) {
      const float y =
          std::isfinite(lo) ? lo - 5.0f + (hi - lo + 10.0f) * static_cast<float>(r) / 11.0f : 50.0f;
      for (size_t n = 0; n <= 13; ++n) {
        std::vector<float> xs(n);
        for (size_t k = 0; k < n; ++k) xs[k] = rng.uniform(-100, 1000);
        for (const bool vector : {true, false}) {
          std::vector<Point> out(n, Point{-7.0f, -7.0f});
          std::unique_ptr<bool[]> in(new bool[n + 1]);
          inverse.solve_row(xs.data(), y, n, out.data(), in.get(), vector);
          for (size_t k = 0; k < n; ++k) {
            Point one{-7.0f, -7.0f};
            const bool inside = inverse.solve(xs[k], y, one);
            ASSERT_EQ(in[k], inside) << "point " << xs[k] << "," << y << (vector ? " (vector)" : "");
            EXPECT_EQ(std::memcmp(&out[k], &one, sizeof one), 0)
                << "point " << xs[k] << "," << y << ": " << out[k].x << "," << out[k].y << " against "
                << one.x << "," << one.y << (vector ? " (vector)" : "");
          }
        }
      }
    }
  }
}

// ---- roll ------------------------------------------------------------------------

TEST(RollBgra, SmallAnglesCopyAndTenDegreesCutsCorners) {
  const Image img = scene(201, 101);
  EXPECT_EQ(roll_bgra(img.px, 201, 101, 0.1f), img.px);
  Bytes shortened(img.px.begin(), img.px.end() - 1);
  EXPECT_EQ(roll_bgra(shortened, 201, 101, 10), shortened);

  Image rolled(201, 101);
  rolled.px = roll_bgra(img.px, 201, 101, 10);
  ASSERT_EQ(rolled.px.size(), img.px.size());
  for (const auto& [x, y] : {std::pair{0u, 0u}, {200u, 0u}, {0u, 100u}, {200u, 100u}}) {
    EXPECT_EQ(rolled.get(x, y)[3], 0) << x << "," << y;
  }
  EXPECT_EQ(rolled.get(100, 50), img.get(100, 50));
}

TEST(RollBgra, Golden) {
  const Image img = scene(40, 30);
  expect_golden("effects", "roll_10", roll_bgra(img.px, 40, 30, 10), 40, 30);
}

// ---- reflection ----------------------------------------------------------------------

TEST(Reflection, HeightAndItsBounds) {
  EXPECT_FLOAT_EQ(*reflection_height(0.5f, 400, 1000), 0.95f * 0.55f * 400);
  EXPECT_FLOAT_EQ(*reflection_height(0.5f, 400, 300), 0.42f * 300);
  EXPECT_FLOAT_EQ(*reflection_height(0.02f, 2, 300), 12.0f);
  // 0.42 x 28 < 12: no room for the smallest reflection.
  EXPECT_FALSE(reflection_height(0.5f, 400, 28).has_value());
  EXPECT_TRUE(reflection_height(0.5f, 400, 29).has_value());
}

TEST(Reflection, LowCanvasesAndWeakStrengthsStayUntouched) {
  const Quad quad = {{{4, 2}, {36, 2}, {36, 12}, {4, 12}}};
  for (const uint32_t h : {3u, 20u, 28u}) {
    Image img = scene(40, h);
    const Bytes before = img.px;
    apply_reflection(img.px, 40, h, quad, 1.0f);
    EXPECT_EQ(img.px, before) << h;
  }
  Image img = scene(40, 60);
  const Bytes before = img.px;
  apply_reflection(img.px, 40, 60, quad, 0.019f);
  EXPECT_EQ(img.px, before);
}

TEST(Reflection, MirrorsAboveTheBaselineAndFades) {
  // Clear canvas with an opaque red card whose bottom edge is at y = 40.
  Image img(60, 100);
  for (uint32_t y = 10; y < 40; ++y) {
    for (uint32_t x = 10; x < 50; ++x) {
      uint8_t* p = img.at(x, y);
      p[2] = 255, p[3] = 255;
    }
  }
  const Bytes before = img.px;
  const Quad quad = {{{10, 10}, {50, 10}, {50, 40}, {10, 40}}};
  apply_reflection(img.px, 60, 100, quad, 1.0f);
  // Above the baseline nothing changes.
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 40 * 60 * 4, img.px.begin()));
  // Row 41: m = 1.5, e = 1.45 x 0.55 x 40 = 31.9; strength o = 0.72 k^2.
  const float e = 1.45f * 0.55f * 40.0f;
  const float k = 1.0f - 1.5f / e;
  const float w = 0.72f * k * k;
  EXPECT_EQ(img.get(30, 41), (Px{0, 0, uint8_t(std::lround(w * 255)), uint8_t(std::lround(w * 255))}));
  // Fainter further down, nothing past the reflection height.
  EXPECT_LT(img.get(30, 60)[2], img.get(30, 41)[2]);
  EXPECT_EQ(img.get(30, 75), (Px{0, 0, 0, 0}));
  // Columns outside the card reflect nothing.
  EXPECT_EQ(img.get(5, 41), (Px{0, 0, 0, 0}));
}

// A card whose bottom edge slants both ways, on a clear canvas: its own
// pixels keep their colours (the mirror runs along the edge, not across the
// card's lower corner), and under either end of the edge the first row below
// it already shows the card's bottom rows.
TEST(Reflection, ASlantedCardKeepsItsPixelsAndIsMirroredRightUnderItsEdge) {
  struct Card {
    Quad quad;
    float strength;
  };
  const Card cards[] = {
      {{{{20, 10}, {100, 14}, {100, 60}, {20, 44}}}, 1.0f},   // right end lower
      {{{{20, 12}, {100, 8}, {104, 40}, {16, 58}}}, 0.16f},   // left end lower
      {{{{30, 10}, {90, 10}, {86, 52}, {34, 48.5f}}}, 0.5f},  // barely slanted
  };
  for (const Card& c : cards) {
    Image img(120, 130);
    std::vector<bool> card(size_t{img.w} * img.h);
    for (uint32_t y = 0; y < img.h; ++y) {
      for (uint32_t x = 0; x < img.w; ++x) {
        if (!inverse_bilinear({static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f}, c.quad)) continue;
        card[size_t{y} * img.w + x] = true;
        uint8_t* p = img.at(x, y);
        p[0] = static_cast<uint8_t>(x * 2), p[1] = static_cast<uint8_t>(y * 4), p[2] = 200, p[3] = 255;
      }
    }
    const Bytes before = img.px;
    apply_reflection(img.px, img.w, img.h, c.quad, c.strength);
    size_t painted = 0;
    for (uint32_t y = 0; y < img.h; ++y) {
      for (uint32_t x = 0; x < img.w; ++x) {
        const size_t at = (size_t{y} * img.w + x) * 4;
        if (card[size_t{y} * img.w + x]) painted += !std::equal(&before[at], &before[at] + 4, &img.px[at]);
      }
    }
    EXPECT_EQ(painted, 0u) << "card pixels changed, strength " << c.strength;
    // The edge's ends, a few columns in: the second row under the edge holds
    // the reflection.
    for (const auto& [end, inward] : {std::pair{c.quad[3], 3.0f}, std::pair{c.quad[2], -3.0f}}) {
      const auto x = static_cast<uint32_t>(end.x + inward);
      uint32_t y = 0;
      while (y < img.h && (card[size_t{y} * img.w + x] || y < end.y - 4)) ++y;
      ASSERT_LT(y + 1, img.h);
      EXPECT_GT(img.get(x, y + 1)[3], 0) << "no reflection under (" << x << ", " << y << ")";
      EXPECT_GT(img.get(x, y + 1)[2], 0);
    }
  }
}

TEST(Reflection, Golden) {
  Image img = scene(64, 64);
  for (uint32_t y = 40; y < 64; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      uint8_t* p = img.at(x, y);
      p[0] = 40, p[1] = 30, p[2] = 30;
    }
  }
  const Quad quad = {{{12, 6}, {52, 10}, {50, 38}, {14, 40}}};
  apply_reflection(img.px, 64, 64, quad, 0.6f);
  expect_golden("effects", "reflection", img.px, 64, 64);
}

// ---- depth of field ----------------------------------------------------------------------

// The box blur as described, one output pixel at a time.
Bytes reference_blur(const Bytes& src, uint32_t w, uint32_t h, uint32_t radius, bool horizontal) {
  const int64_t r = std::max<uint32_t>(radius, 1);
  Bytes out(src.size());
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) {
        uint32_t sum = 0;
        for (int64_t k = -r; k <= r; ++k) {
          const int64_t sx = horizontal ? std::clamp<int64_t>(x + k, 0, w - 1) : x;
          const int64_t sy = horizontal ? y : std::clamp<int64_t>(y + k, 0, h - 1);
          sum += src[(sy * w + sx) * 4 + c];
        }
        out[(y * w + x) * 4 + c] = static_cast<uint8_t>(sum / (2 * r + 1));
      }
    }
  }
  return out;
}

TEST(BoxBlurPass, MatchesTheWindowAverage) {
  struct Case {
    uint32_t w, h, r;
  };
  // Small images, radii beyond the image, and one large enough for threads.
  const Case cases[] = {{1, 1, 3}, {7, 5, 1}, {7, 5, 24}, {130, 90, 6}, {400, 300, 24}, {90, 70, 40}};
  for (const Case& c : cases) {
    const Image img = noise(c.w, c.h, c.w * 31 + c.r);
    for (const bool horizontal : {true, false}) {
      Bytes fast(img.px.size());
      box_blur_pass(img.px, fast, c.w, c.h, c.r, horizontal);
      EXPECT_EQ(fast, reference_blur(img.px, c.w, c.h, c.r, horizontal))
          << c.w << "x" << c.h << " r" << c.r << (horizontal ? " across" : " down");
    }
  }
}

TEST(DepthOfField, Radii) {
  struct Case {
    float aperture;
    BokehShape bokeh;
    uint32_t rx, ry;
  };
  const Case cases[] = {
      {1.2f, BokehShape::Hexagon, 12, 12},
      {1.2f, BokehShape::Anamorphic, 24, 10},
      {1.2f, BokehShape::Circle, 14, 14},
      {7.3f, BokehShape::Circle, 6, 6},  // s^2 = 0.3455: R = 11.6 x 0.55
  };
  for (const Case& c : cases) {
    Shot3d look;
    look.aperture = c.aperture;
    look.bokeh = c.bokeh;
    const auto r = dof_radii(look);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->rx, c.rx) << c.aperture;
    EXPECT_EQ(r->ry, c.ry) << c.aperture;
  }
  Shot3d closed;
  closed.aperture = 7.4f;
  EXPECT_FALSE(dof_radii(closed).has_value());
}

// The depth of field as described, with the reference blur.
Bytes reference_dof(const Bytes& canvas, uint32_t W, uint32_t H, const Quad& quad, PoseAngles pose,
                    const Shot3d& look) {
  const float s = std::clamp((16.0f - look.aperture) / 14.8f, 0.0f, 1.0f);
  const DofRadii radii = *dof_radii(look);
  const Bytes blurred = reference_blur(reference_blur(canvas, W, H, radii.rx, true), W, H, radii.ry, false);
  const float sy = std::sin(pose.yaw), c = std::cos(pose.yaw) * std::sin(pose.pitch);
  const float d[4] = {sy - c, -sy - c, -sy + c, sy + c};
  const auto depth = [&](float u, float v) {
    const float top = d[0] + (d[1] - d[0]) * u, bottom = d[3] + (d[2] - d[3]) * u;
    return top + (bottom - top) * v;
  };
  const float G = depth(std::clamp(look.focus_x, 0.0f, 1.0f), std::clamp(look.focus_y, 0.0f, 1.0f));
  const float D =
      std::max(std::max({d[0], d[1], d[2], d[3], 0.0f}) - std::min({d[0], d[1], d[2], d[3], 0.0f}), 0.08f);
  const float F = std::max({G, d[0], d[1], d[2], d[3]}) + 0.8f * D;
  Quad unit;
  for (int k = 0; k < 4; ++k) unit[k] = {quad[k].x / float(W), quad[k].y / float(H)};
  Bytes out = canvas;
  for (uint32_t j = 0; j < H; ++j) {
    for (uint32_t i = 0; i < W; ++i) {
      const auto uv = inverse_bilinear({(float(i) + 0.5f) / float(W), (float(j) + 0.5f) / float(H)}, unit);
      const float z = uv ? depth(uv->x, uv->y) : F;
      float U = s * s * std::min(std::abs(z - G) / D, 1.0f);
      if (U < 0.04f) continue;
      U = std::clamp(std::pow(U, 0.85f), 0.0f, 1.0f);
      for (int ch = 0; ch < 4; ++ch) {
        const size_t at = (size_t{j} * W + i) * 4 + ch;
        const float sharp = canvas[at];
        out[at] = static_cast<uint8_t>(
            std::clamp(std::round(sharp + U * (float(blurred[at]) - sharp)), 0.0f, 255.0f));
      }
    }
  }
  return out;
}

TEST(DepthOfField, MatchesTheStepByStepReference) {
  const uint32_t W = 420, H = 260;  // threaded
  const Image base = scene(W, H);
  const Quad quad = {{{80, 40}, {360, 60}, {340, 230}, {100, 210}}};
  Shot3d look = *Shot3d::from_preset(Shot3dPreset::Hero);
  look.aperture = 1.6f;
  look.focus_x = 0.3f, look.focus_y = 0.6f;
  for (const BokehShape bokeh : {BokehShape::Circle, BokehShape::Anamorphic}) {
    look.bokeh = bokeh;
    Bytes fast = base.px;
    apply_dof(fast, W, H, quad, pose_angles(look), look);
    const Bytes slow = reference_dof(base.px, W, H, quad, pose_angles(look), look);
    size_t differ = 0;
    for (size_t i = 0; i < fast.size(); ++i) differ += fast[i] != slow[i];
    EXPECT_EQ(differ, 0u) << static_cast<int>(bokeh);
  }
}

TEST(DepthOfField, ClosedApertureChangesNothingFocusStaysSharp) {
  const Image base = scene(64, 48);
  const Quad quad = {{{10, 8}, {54, 12}, {50, 40}, {14, 36}}};
  Shot3d look;
  look.yaw_deg = 30, look.pitch_deg = 20;
  look.aperture = 7.4f;
  Bytes img = base.px;
  apply_dof(img, 64, 48, quad, pose_angles(look), look);
  EXPECT_EQ(img, base.px);

  // Wide open, focus at the capture's centre: the centre pixel stays sharp,
  // the background (outside the quad) gets the strongest blend.
  look.aperture = 1.2f;
  img = base.px;
  apply_dof(img, 64, 48, quad, pose_angles(look), look);
  const Point centre = forward_bilinear(quad, 0.5f, 0.5f);
  const auto cx = static_cast<uint32_t>(centre.x), cy = static_cast<uint32_t>(centre.y);
  Image out(64, 48);
  out.px = img;
  EXPECT_EQ(out.get(cx, cy), base.get(cx, cy));
  // Outside: U = min(|F - G| / D, 1) with F = max depth + 0.8 D, G = 0 here
  // (the centre of a symmetric depth field), so U >= 0.8.
  const DofRadii r = *dof_radii(look);
  const Bytes blurred = reference_blur(reference_blur(base.px, 64, 48, r.rx, true), 64, 48, r.ry, false);
  const float sy = std::sin(pose_angles(look).yaw);
  const float c = std::cos(pose_angles(look).yaw) * std::sin(pose_angles(look).pitch);
  const float D = 2 * (std::abs(sy) + std::abs(c));
  const float F = std::abs(sy) + std::abs(c) + 0.8f * D;
  const float U = std::pow(std::min(F / D, 1.0f), 0.85f);
  const float sharp = base.px[0];
  EXPECT_EQ(out.px[0], static_cast<uint8_t>(std::round(sharp + U * (float(blurred[0]) - sharp))));
}

TEST(DepthOfField, Golden) {
  Image img = scene(64, 48);
  const Quad quad = {{{10, 8}, {54, 12}, {50, 40}, {14, 36}}};
  Shot3d look = *Shot3d::from_preset(Shot3dPreset::Side);
  look.aperture = 1.2f;
  look.bokeh = BokehShape::Hexagon;
  apply_dof(img.px, 64, 48, quad, pose_angles(look), look);
  expect_golden("effects", "dof_hexagon", img.px, 64, 48);
}

// ---- warp -------------------------------------------------------------------------------

TEST(WarpIntoQuad, AnAlignedQuadCopiesTheCapture) {
  const Image src = scene(30, 20);
  Image canvas(50, 40);
  const Quad quad = {{{10, 5}, {40, 5}, {40, 25}, {10, 25}}};
  warp_into_quad(canvas.px, 50, 40, src.px, 30, 20, quad);
  for (uint32_t y = 0; y < 20; ++y) {
    for (uint32_t x = 0; x < 30; ++x) ASSERT_EQ(canvas.get(x + 10, y + 5), src.get(x, y)) << x << "," << y;
  }
  EXPECT_EQ(canvas.get(9, 5), (Px{0, 0, 0, 0}));
  EXPECT_EQ(canvas.get(40, 25), (Px{0, 0, 0, 0}));
}

}  // namespace
