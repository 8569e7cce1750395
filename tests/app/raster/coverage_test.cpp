#include "app/raster/coverage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "support/rng.hpp"

namespace {

using test_support::Rng;

using namespace orvel_app::shot_annotate;
using orvel_app::OverlayArrowHead;
using orvel_app::OverlayRect;
using orvel_app::OverlayStrokeStyle;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A BGRA image owned by the test.
struct Image {
  Image(uint32_t width, uint32_t height, std::array<uint8_t, 4> bgra = {235, 235, 235, 255})
      : w(width), h(height), px(size_t{width} * height * 4) {
    for (size_t i = 0; i < px.size(); i += 4) std::copy(bgra.begin(), bgra.end(), px.begin() + i);
  }
  Target target() { return {px, w, h}; }
  const uint8_t* at(uint32_t x, uint32_t y) const { return px.data() + (size_t{y} * w + x) * 4; }
  uint8_t* at(uint32_t x, uint32_t y) { return px.data() + (size_t{y} * w + x) * 4; }

  uint32_t w, h;
  std::vector<uint8_t> px;
};

// Largest difference of any byte.
int max_diff(const Image& a, const Image& b) {
  int worst = 0;
  for (size_t i = 0; i < a.px.size(); ++i) worst = std::max(worst, std::abs(a.px[i] - b.px[i]));
  return worst;
}

// A noisy opaque background so that blends are checked on many values.
Image noise_image(uint32_t w, uint32_t h, Rng& rng) {
  Image img(w, h);
  for (size_t i = 0; i < img.px.size(); ++i) img.px[i] = (i % 4 == 3) ? 255 : rng.byte();
  return img;
}

// ---- golden images ------------------------------------------------------

// Goldens are PAM files (RGBA) under tests/app/data/raster. Setting
// GLIMARA_UPDATE_GOLDEN=1 rewrites them from the current output; a mismatch
// leaves the actual image in the build folder for a look.
std::string pam_bytes(const Image& img) {
  std::ostringstream out;
  out << "P7\nWIDTH " << img.w << "\nHEIGHT " << img.h
      << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  for (size_t i = 0; i < img.px.size(); i += 4) {
    const char rgba[4] = {static_cast<char>(img.px[i + 2]), static_cast<char>(img.px[i + 1]),
                          static_cast<char>(img.px[i]), static_cast<char>(img.px[i + 3])};
    out.write(rgba, 4);
  }
  return out.str();
}

std::optional<Image> read_pam(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string word;
  uint32_t w = 0, h = 0;
  while (in >> word && word != "ENDHDR") {
    if (word == "WIDTH") in >> w;
    if (word == "HEIGHT") in >> h;
  }
  if (!in || w == 0 || h == 0) return std::nullopt;
  in.get();  // the newline after ENDHDR
  Image img(w, h);
  for (size_t i = 0; i < img.px.size(); i += 4) {
    char rgba[4];
    if (!in.read(rgba, 4)) return std::nullopt;
    img.px[i] = static_cast<uint8_t>(rgba[2]);
    img.px[i + 1] = static_cast<uint8_t>(rgba[1]);
    img.px[i + 2] = static_cast<uint8_t>(rgba[0]);
    img.px[i + 3] = static_cast<uint8_t>(rgba[3]);
  }
  return img;
}

void expect_golden(const std::string& name, const Image& actual, int tolerance) {
  const std::filesystem::path golden =
      std::filesystem::path(GLIMARA_SOURCE_DIR) / "tests/app/data/raster" / (name + ".pam");
  if (const char* update = std::getenv("GLIMARA_UPDATE_GOLDEN"); update && *update == '1') {
    std::filesystem::create_directories(golden.parent_path());
    std::ofstream(golden, std::ios::binary) << pam_bytes(actual);
    return;
  }
  const auto expected = read_pam(golden);
  ASSERT_TRUE(expected) << "missing golden " << golden;
  ASSERT_EQ(expected->w, actual.w);
  ASSERT_EQ(expected->h, actual.h);
  const int diff = max_diff(*expected, actual);
  if (diff > tolerance) {
    const auto dir = std::filesystem::path(GLIMARA_BINARY_DIR) / "raster-actual";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / (name + ".pam"), std::ios::binary) << pam_bytes(actual);
  }
  EXPECT_LE(diff, tolerance) << name << ": actual image written under " << GLIMARA_BINARY_DIR
                             << "/raster-actual";
}

constexpr Rgb kRed{210, 40, 30};
constexpr Rgb kBlue{30, 80, 200};
constexpr Rgb kGreen{20, 150, 60};

TEST(CoverageGolden, DiscsAndEllipses) {
  Image img(96, 32);
  fill_disc(img.target(), kRed, 12.4f, 15.8f, 7.3f, 1.0f);
  fill_disc(img.target(), kBlue, 18.0f, 20.0f, 6.0f, 0.5f);
  fill_disc(img.target(), kGreen, 27.5f, 4.5f, 0.2f, 1.0f);  // radius raised to 0.5
  fill_ellipse(img.target(), kBlue, {32, 6, 28, 14}, 1.0f, 30.0f);
  stroke_ellipse(img.target(), kRed, {64, 3, 28, 24}, 3.0f, 0.8f, -20.0f);
  expect_golden("discs_ellipses", img, 1);
}

TEST(CoverageGolden, Polygons) {
  Image img(64, 32);
  // A five-pointed star drawn as one self-crossing path: the even-odd rule
  // leaves its centre pentagon empty.
  std::vector<PxPoint> star;
  for (int i = 0; i < 5; ++i) {
    const double a = -M_PI / 2 + i * 4 * M_PI / 5;
    star.push_back({static_cast<float>(16 + 14 * std::cos(a)), static_cast<float>(16.5 + 14 * std::sin(a))});
  }
  fill_polygon(img.target(), kRed, star, 1.0f);
  const PxPoint tri[3] = {{-6, 4}, {12, 28}, {-2, 30}};  // partly left of the canvas
  fill_polygon(img.target(), kGreen, tri, 0.6f);
  const PxPoint quad[4] = {{40, 3}, {61, 10}, {50, 29}, {36.5f, 20.5f}};
  fill_polygon(img.target(), kBlue, quad, 1.0f);
  expect_golden("polygons", img, 0);
}

TEST(CoverageGolden, RoundedRectsAndOutlines) {
  Image img(128, 40);
  for (uint32_t y = 0; y < img.h; ++y) {
    for (uint32_t x = 96; x < 128; ++x) img.at(x, y)[(x / 4) % 3] = 120;  // stripes under the multiply
  }
  fill_rounded_rect(img.target(), kBlue, Blend::Over, {4, 6, 24, 16}, 0.3f, 1.0f, 15.0f);
  stroke_rect(img.target(), kRed, OverlayStrokeStyle::Solid, {4, 26, 26, 11}, 2.0f, 1.0f, 0.0f, 0.0f);
  stroke_rect(img.target(), kGreen, OverlayStrokeStyle::Solid, {34, 4, 26, 32}, 3.0f, 1.0f, 0.25f, 0.0f);
  stroke_rect(img.target(), kRed, OverlayStrokeStyle::Solid, {66, 8, 24, 22}, 2.5f, 0.8f, 0.0f, 20.0f);
  fill_rounded_rect(img.target(), {250, 220, 40}, Blend::Multiply, {98, 4, 26, 32}, 0.5f, 1.0f, 0.0f);
  expect_golden("rects_outlines", img, 1);
}

TEST(CoverageGolden, Strokes) {
  Image img(128, 56);
  draw_segment(img.target(), kBlue, Blend::Over, {4, 6}, {40, 14}, 2.5f, 1.0f);
  const PxPoint zigzag[5] = {{4, 22}, {14, 34}, {24, 22}, {34, 34}, {44, 22}};
  stroke_polyline(img.target(), kRed, zigzag, false, OverlayStrokeStyle::Solid, 4.0f, 0.6f);
  const PxPoint square[4] = {{52, 4}, {76, 4}, {76, 28}, {52, 28}};
  stroke_polyline(img.target(), kGreen, square, true, OverlayStrokeStyle::Dashed, 2.0f, 1.0f);
  const PxPoint line[2] = {{4, 44}, {60, 50}};
  stroke_polyline(img.target(), kBlue, line, false, OverlayStrokeStyle::Dotted, 3.0f, 1.0f);
  const PxPoint wave[3] = {{64, 40}, {90, 52}, {124, 40}};
  stroke_polyline(img.target(), kRed, wave, false, OverlayStrokeStyle::DashDot, 1.5f, 1.0f);
  stroke_rect(img.target(), kBlue, OverlayStrokeStyle::LongDash, {84, 4, 38, 26}, 2.0f, 1.0f, 0.3f, 0.0f);
  expect_golden("strokes", img, 1);
}

TEST(CoverageGolden, ArrowHeads) {
  Image img(160, 24);
  const OverlayArrowHead heads[8] = {
      OverlayArrowHead::None,  OverlayArrowHead::Open,    OverlayArrowHead::Filled, OverlayArrowHead::Both,
      OverlayArrowHead::Stick, OverlayArrowHead::Diamond, OverlayArrowHead::Circle, OverlayArrowHead::Taper};
  for (int i = 0; i < 8; ++i) {
    const float x = 4.0f + 20.0f * static_cast<float>(i);
    draw_segment(img.target(), kBlue, Blend::Over, {x, 12}, {x + 14, 12}, 1.0f, 1.0f);
    draw_arrow_head(img.target(), kRed, heads[i], {x + 16, 12}, {1, 0}, 9.0f, 1.0f, 1.0f);
  }
  expect_golden("arrow_heads", img, 1);
}

// ---- the bounded paths against whole-canvas references --------------------

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The blends, written out from their definitions.
void ref_blend(uint8_t* p, Rgb c, Blend blend, float a) {
  a = clamp01(a);
  if (!(a > 0.0f)) return;
  const float col[3] = {static_cast<float>(c.b), static_cast<float>(c.g), static_cast<float>(c.r)};
  for (int i = 0; i < 3; ++i) {
    const float old = p[i];
    const float v =
        blend == Blend::Over ? a * col[i] + (1.0f - a) * old : (1.0f - a) * old + a * (col[i] / 255.0f * old);
    p[i] = static_cast<uint8_t>(std::min(v, 255.0f));
  }
  p[3] = 255;
}

// Evaluates cov at every pixel centre of the image, or of the pixel box
// [x0, x1) x [y0, y1) when one is given.
struct RefBox {
  float x0 = -1e9f, y0 = -1e9f, x1 = 1e9f, y1 = 1e9f;
};

void ref_paint(Image& img, Rgb c, Blend blend, float opacity, const std::function<float(float, float)>& cov,
               RefBox box = {}) {
  for (uint32_t y = 0; y < img.h; ++y) {
    for (uint32_t x = 0; x < img.w; ++x) {
      if (x < box.x0 || x >= box.x1 || y < box.y0 || y >= box.y1) continue;
      ref_blend(img.at(x, y), c, blend, opacity * cov(x + 0.5f, y + 0.5f));
    }
  }
}

PxPoint unrotate(float px, float py, float cx, float cy, float deg) {
  if (!std::isfinite(deg) || std::fabs(deg) < 0.01f) return {px, py};
  const float a = -deg * (3.14159265358979323846f / 180.0f);
  const float dx = px - cx, dy = py - cy;
  return {cx + dx * std::cos(a) - dy * std::sin(a), cy + dy * std::cos(a) + dx * std::sin(a)};
}

float box_dist(PxPoint p, float cx, float cy, float hx, float hy, float r) {
  const float qx = std::fabs(p[0] - cx) - (hx - r), qy = std::fabs(p[1] - cy) - (hy - r);
  return std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - r;
}

float seg_dist(float px, float py, PxPoint a, PxPoint b) {
  const float dx = b[0] - a[0], dy = b[1] - a[1];
  const float len2 = dx * dx + dy * dy;
  const float t = len2 < 1e-8f ? 0.0f : std::clamp(((px - a[0]) * dx + (py - a[1]) * dy) / len2, 0.0f, 1.0f);
  return std::hypot(px - (a[0] + t * dx), py - (a[1] + t * dy));
}

// Random boxes: inside, across an edge, or wholly off the canvas.
OverlayRect random_box(Rng& rng) {
  return {rng.uniform(-30, 60), rng.uniform(-30, 50), rng.uniform(-2, 45), rng.uniform(-2, 40)};
}

// Random rotations, a few of them below the threshold.
float random_rotation(Rng& rng) {
  const float r = rng.uniform(-180, 180);
  return rng.next() % 5 == 0 ? r / 20000.0f : r;
}

constexpr int kCases = 300;
constexpr uint32_t kW = 56, kH = 44;

// Each case draws the same random shape with the library and with the
// whole-canvas reference; float evaluation order may differ by one level.
void compare_with_reference(const std::function<void(Rng&, Image&, Image&)>& draw_both) {
  Rng rng(7);
  for (int i = 0; i < kCases; ++i) {
    Image fast = noise_image(kW, kH, rng);
    Image ref = fast;
    draw_both(rng, fast, ref);
    ASSERT_LE(max_diff(fast, ref), 1) << "case " << i;
  }
}

TEST(CoverageReference, Disc) {
  compare_with_reference([](Rng& rng, Image& fast, Image& ref) {
    const float cx = rng.uniform(-10, 66), cy = rng.uniform(-10, 54), r = rng.uniform(-1, 20);
    const float op = rng.uniform(0, 1.2f);
    fill_disc(fast.target(), kRed, cx, cy, r, op);
    const float rr = std::max(r, 0.5f);
    ref_paint(ref, kRed, Blend::Over, op,
              [&](float px, float py) { return clamp01(rr - std::hypot(px - cx, py - cy) + 0.5f); });
  });
}

TEST(CoverageReference, EllipseFilledAndStroked) {
  compare_with_reference([](Rng& rng, Image& fast, Image& ref) {
    const OverlayRect b = random_box(rng);
    const float rot = random_rotation(rng), op = rng.uniform(0.1f, 1), sw = rng.uniform(0, 9);
    const bool stroked = rng.next() % 2;
    if (stroked) {
      stroke_ellipse(fast.target(), kBlue, b, sw, op, rot);
    } else {
      fill_ellipse(fast.target(), kBlue, b, op, rot);
    }
    const float cx = b.x + b.width / 2, cy = b.y + b.height / 2;
    const float rx = std::max(b.width / 2, 1.0f), ry = std::max(b.height / 2, 1.0f);
    const float s = std::max(sw, 1.0f) / 2;
    // The coverage scales with the smaller radius, so a long thin ellipse
    // has a faint fringe past its box; the drawn range is the (turned) box
    // plus the margin all the same.
    const float margin = stroked ? s + 1 : 1;
    float ext_x = b.width / 2, ext_y = b.height / 2;
    if (std::isfinite(rot) && std::fabs(rot) >= 0.01f) {
      const float a = rot * (3.14159265358979323846f / 180.0f);
      const float ex = std::fabs(ext_x * std::cos(a)) + std::fabs(ext_y * std::sin(a));
      ext_y = std::fabs(ext_x * std::sin(a)) + std::fabs(ext_y * std::cos(a));
      ext_x = ex;
    }
    const RefBox range{std::floor(cx - ext_x - margin), std::floor(cy - ext_y - margin),
                       std::ceil(cx + ext_x + margin), std::ceil(cy + ext_y + margin)};
    ref_paint(
        ref, kBlue, Blend::Over, op,
        [&](float px, float py) {
          const PxPoint p = unrotate(px, py, cx, cy, rot);
          const float d = std::hypot((p[0] - cx) / rx, (p[1] - cy) / ry);
          const float e = std::min(rx, ry) * (d - 1);
          return stroked ? clamp01(s - std::fabs(e) + 0.5f) : clamp01(0.5f - e);
        },
        range);
  });
}

TEST(CoverageReference, RoundedRectBothBlends) {
  compare_with_reference([](Rng& rng, Image& fast, Image& ref) {
    const OverlayRect b = random_box(rng);
    const float rot = random_rotation(rng), op = rng.uniform(0.1f, 1), f = rng.uniform(-0.1f, 0.6f);
    const Blend blend = rng.next() % 2 ? Blend::Over : Blend::Multiply;
    fill_rounded_rect(fast.target(), kGreen, blend, b, f, op, rot);
    const float hx = b.width / 2, hy = b.height / 2, cx = b.x + hx, cy = b.y + hy;
    const float want = f * std::min(b.width, b.height);
    const float r = want > 0.25f ? std::min({want, std::max(hx, 0.0f), std::max(hy, 0.0f)}) : 0.0f;
    ref_paint(ref, kGreen, blend, op, [&](float px, float py) {
      return clamp01(0.5f - box_dist(unrotate(px, py, cx, cy, rot), cx, cy, hx, hy, r));
    });
  });
}

TEST(CoverageReference, Segment) {
  compare_with_reference([](Rng& rng, Image& fast, Image& ref) {
    const PxPoint a{rng.uniform(-20, 76), rng.uniform(-20, 64)};
    const PxPoint b = rng.next() % 8 == 0 ? a : PxPoint{rng.uniform(-20, 76), rng.uniform(-20, 64)};
    const float hw = rng.uniform(0, 6), op = rng.uniform(0.1f, 1);
    draw_segment(fast.target(), kRed, Blend::Over, a, b, hw, op);
    const float h = std::max(hw, 0.5f);
    ref_paint(ref, kRed, Blend::Over, op,
              [&](float px, float py) { return clamp01(h - seg_dist(px, py, a, b) + 0.5f); });
  });
}

std::vector<PxPoint> random_points(Rng& rng, size_t n) {
  std::vector<PxPoint> pts;
  for (size_t i = 0; i < n; ++i) pts.push_back({rng.uniform(-15, 71), rng.uniform(-15, 59)});
  return pts;
}

TEST(CoverageReference, PolygonIsPerPixelEvenOddWithAntiAliasedEdges) {
  Rng rng(11);
  for (int i = 0; i < kCases; ++i) {
    Image fast = noise_image(kW, kH, rng);
    Image ref = fast;
    const auto pts = random_points(rng, 3 + rng.next() % 9);
    const float op = rng.uniform(-0.2f, 1.2f);
    fill_polygon(fast.target(), kBlue, pts, op);
    // The inside test of every pixel walks every edge, and so does the
    // distance to the outline that anti-aliases the edge over one pixel.
    ref_paint(ref, kBlue, Blend::Over, clamp01(op), [&](float px, float py) {
      bool inside = false;
      float d = INFINITY;
      for (size_t k = 0, j = pts.size() - 1; k < pts.size(); j = k++) {
        const PxPoint q = pts[k], p = pts[j];
        if ((py < q[1]) != (py < p[1]) &&
            px < q[0] + (py - q[1]) * (p[0] - q[0]) / (p[1] - q[1] + 1.1920929e-7f)) {
          inside = !inside;
        }
        d = std::fmin(d, EdgeDistance(q, p).distance(px, py));
      }
      return inside ? clamp01(0.5f + d) : clamp01(0.5f - d);
    });
    ASSERT_EQ(max_diff(fast, ref), 0) << "case " << i;
  }
}

TEST(CoverageReference, SolidPolylineBlendsEachPixelOnce) {
  compare_with_reference([](Rng& rng, Image& fast, Image& ref) {
    const auto pts = random_points(rng, 2 + rng.next() % 5);
    const bool closed = rng.next() % 2;
    const float w = rng.uniform(0, 10), op = rng.uniform(0.1f, 1);
    stroke_polyline(fast.target(), kGreen, pts, closed, OverlayStrokeStyle::Solid, w, op);
    const float hw = std::max(w, 1.0f) / 2;
    ref_paint(ref, kGreen, Blend::Over, op, [&](float px, float py) {
      float cov = 0;
      for (size_t k = 0; k + 1 < pts.size(); ++k)
        cov = std::max(cov, clamp01(hw - seg_dist(px, py, pts[k], pts[k + 1]) + 0.5f));
      if (closed) cov = std::max(cov, clamp01(hw - seg_dist(px, py, pts.back(), pts.front()) + 0.5f));
      return cov;
    });
  });
}

// The outline of a solid, unrounded, unrotated rectangle: four bands, each
// pixel blended once with the strongest band's coverage.
TEST(CoverageReference, RectBands) {
  compare_with_reference([](Rng& rng, Image& fast, Image& ref) {
    const OverlayRect b = random_box(rng);
    const float sw = rng.uniform(0, 12), op = rng.uniform(0.1f, 1);
    stroke_rect(fast.target(), kRed, OverlayStrokeStyle::Solid, b, sw, op, 0.0f, 0.0f);
    const float F = std::max(sw, 1.0f);
    const OverlayRect bands[4] = {{b.x, b.y, b.width, F},
                                  {b.x, b.y + b.height - F, b.width, F},
                                  {b.x, b.y, F, b.height},
                                  {b.x + b.width - F, b.y, F, b.height}};
    ref_paint(ref, kRed, Blend::Over, op, [&](float px, float py) {
      float cov = 0;
      for (const auto& band : bands) {
        const float hx = band.width / 2, hy = band.height / 2;
        cov = std::max(cov, clamp01(0.5f - box_dist({px, py}, band.x + hx, band.y + hy, hx, hy, 0)));
      }
      return cov;
    });
  });
}

TEST(CoverageReference, RectRing) {
  compare_with_reference([](Rng& rng, Image& fast, Image& ref) {
    const OverlayRect b = random_box(rng);
    const float sw = rng.uniform(0, 12), op = rng.uniform(0.1f, 1);
    const float f = rng.uniform(0.006f, 0.6f);
    const float rot = rng.next() % 3 == 0 ? 0.0f : random_rotation(rng);
    stroke_rect(fast.target(), kBlue, OverlayStrokeStyle::Solid, b, sw, op, f, rot);
    const float F = std::max(sw, 1.0f);
    const float hx = b.width / 2, hy = b.height / 2, cx = b.x + hx, cy = b.y + hy;
    const float R0 = std::max(std::min(b.width, b.height) * f, 1.0f);
    const float R = std::min({R0, std::max(hx, 0.0f), std::max(hy, 0.0f)});
    const float ihx = std::max((b.width - 2 * F) / 2, 0.0f), ihy = std::max((b.height - 2 * F) / 2, 0.0f);
    const float ir = std::min({std::max(R0 - F, 0.0f), ihx, ihy});
    const bool inner = b.width - 2 * F > 0.5f && b.height - 2 * F > 0.5f;
    ref_paint(ref, kBlue, Blend::Over, op, [&](float px, float py) {
      const PxPoint p = unrotate(px, py, cx, cy, rot);
      const float o = clamp01(0.5f - box_dist(p, cx, cy, hx, hy, R));
      const float n = inner ? clamp01(0.5f - box_dist(p, cx, cy, ihx, ihy, ir)) : 0.0f;
      return clamp01(o - n);
    });
  });
}

// Broken strokes walked position by position over the whole path, without
// the library's limit to the visible part of each segment.
void ref_broken_stroke(Image& img, Rgb c, std::span<const PxPoint> pts, bool closed, OverlayStrokeStyle style,
                       float width, float op) {
  const float w = std::max(width, 1.0f), hw = w / 2;
  float counter = 0;
  std::vector<std::pair<PxPoint, PxPoint>> segs;
  for (size_t i = 0; i + 1 < pts.size(); ++i) segs.push_back({pts[i], pts[i + 1]});
  if (closed) segs.push_back({pts.back(), pts.front()});
  for (const auto& [a, b] : segs) {
    const float L = std::max(std::hypot(b[0] - a[0], b[1] - a[1]), 0.001f);
    auto pos = [&](float s) {
      return PxPoint{a[0] + (b[0] - a[0]) * (s / L), a[1] + (b[1] - a[1]) * (s / L)};
    };
    bool run = false;
    float start = 0;
    for (int i = 0; i <= static_cast<int>(std::ceil(L)); ++i) {
      const float s = std::min(static_cast<float>(i), L);
      if (style == OverlayStrokeStyle::Dotted) {
        if (orvel_app::overlay::pattern_on(style, counter + s, w)) {
          fill_disc(img.target(), c, pos(s)[0], pos(s)[1], hw, op);
        }
        continue;
      }
      const bool on = orvel_app::overlay::pattern_on(style, counter + s, w);
      if (on && !run) {
        run = true;
        start = s;
      }
      if (!on && run) {
        run = false;
        if (s - start > 0.25f) draw_segment(img.target(), c, Blend::Over, pos(start), pos(s), hw, op);
      }
    }
    if (run) draw_segment(img.target(), c, Blend::Over, pos(start), b, hw, op);
    counter += L;
  }
}

TEST(CoverageReference, BrokenStrokesAcrossTheCanvasEdges) {
  const OverlayStrokeStyle styles[6] = {OverlayStrokeStyle::Dashed,    OverlayStrokeStyle::Dotted,
                                        OverlayStrokeStyle::DashDot,   OverlayStrokeStyle::LongDash,
                                        OverlayStrokeStyle::ShortDash, OverlayStrokeStyle::DashDotDot};
  Rng rng(5);
  for (int i = 0; i < kCases; ++i) {
    Image fast = noise_image(kW, kH, rng);
    Image ref = fast;
    std::vector<PxPoint> pts;
    for (size_t k = 0, n = 2 + rng.next() % 4; k < n; ++k)
      pts.push_back({rng.uniform(-80, 136), rng.uniform(-80, 124)});
    const bool closed = rng.next() % 2;
    const auto style = styles[rng.next() % 6];
    const float w = rng.uniform(0, 6), op = rng.uniform(0.2f, 1);
    stroke_polyline(fast.target(), kRed, pts, closed, style, w, op);
    ref_broken_stroke(ref, kRed, pts, closed, style, w, op);
    ASSERT_LE(max_diff(fast, ref), 1) << "case " << i << " style " << static_cast<int>(style);
  }
}

// ---- rules and edge cases ---------------------------------------------------

TEST(CoverageBlend, OverAndMultiplyArithmetic) {
  Image img(2, 1, {100, 200, 50, 0});
  // Half coverage from the disc edge is awkward to pin; a box with opacity
  // 0.5 covers its pixel fully.
  fill_rounded_rect(img.target(), {200, 40, 250}, Blend::Over, {0, 0, 1, 1}, 0.0f, 0.5f, 0.0f);
  // Colour red 200 lands in byte 2: 0.5 x 200 + 0.5 x 50 = 125.
  EXPECT_EQ(img.at(0, 0)[2], 125);
  EXPECT_EQ(img.at(0, 0)[1], 120);  // 0.5 x 40 + 0.5 x 200
  EXPECT_EQ(img.at(0, 0)[0], 175);  // 0.5 x 250 + 0.5 x 100
  EXPECT_EQ(img.at(0, 0)[3], 255);
  EXPECT_EQ(img.at(1, 0)[3], 0) << "untouched pixels keep their alpha";

  fill_rounded_rect(img.target(), {128, 255, 0}, Blend::Multiply, {1, 0, 1, 1}, 0.0f, 1.0f, 0.0f);
  EXPECT_EQ(img.at(1, 0)[2], 25);   // 128 / 255 x 50 = 25.1, truncated
  EXPECT_EQ(img.at(1, 0)[1], 200);  // white keeps
  EXPECT_EQ(img.at(1, 0)[0], 0);    // black clears
  EXPECT_EQ(img.at(1, 0)[3], 255);
}

TEST(CoverageEdges, PolygonWithTwoPointsDrawsNothing) {
  Image img(16, 16), before = img;
  const PxPoint two[2] = {{0, 0}, {16, 16}};
  fill_polygon(img.target(), kRed, two, 1.0f);
  EXPECT_EQ(img.px, before.px);
}

TEST(CoverageEdges, StarCentreStaysEmpty) {
  Image img(32, 32), before = img;
  std::vector<PxPoint> star;
  for (int i = 0; i < 5; ++i) {
    const double a = -M_PI / 2 + i * 4 * M_PI / 5;
    star.push_back({static_cast<float>(16 + 14 * std::cos(a)), static_cast<float>(16 + 14 * std::sin(a))});
  }
  fill_polygon(img.target(), kRed, star, 1.0f);
  EXPECT_EQ(img.at(15, 15)[2], before.at(15, 15)[2]) << "centre pentagon";
  EXPECT_EQ(img.at(15, 5)[2], kRed.r) << "upper point";
}

TEST(CoverageEdges, SmallRoundingIsSquareAndLargeRoundingIsLimited) {
  // 0.05 on a 4 x 4 box asks for 0.2 px: drawn as a plain box.
  Image a(8, 8), b(8, 8);
  fill_rounded_rect(a.target(), kRed, Blend::Over, {2.3f, 1.6f, 4, 4}, 0.05f, 1.0f, 0.0f);
  fill_rounded_rect(b.target(), kRed, Blend::Over, {2.3f, 1.6f, 4, 4}, 0.0f, 1.0f, 0.0f);
  EXPECT_EQ(a.px, b.px);

  // 0.5 on 10 x 40 gives radius 5: the short sides are half circles.
  Image c(12, 42), d(12, 42);
  fill_rounded_rect(c.target(), kRed, Blend::Over, {1, 1, 10, 40}, 0.5f, 1.0f, 0.0f);
  for (const float cy : {6.0f, 36.0f}) fill_disc(d.target(), kRed, 6.0f, cy, 5.0f, 1.0f);
  // Above row 6 and below row 36 the box is its two end caps.
  for (uint32_t y = 0; y < 42; ++y) {
    for (uint32_t x = 0; x < 12; ++x) {
      if (y > 5 && y < 36) continue;
      EXPECT_NEAR(c.at(x, y)[2], d.at(x, y)[2], 1) << x << "," << y;
    }
  }
  EXPECT_EQ(c.at(1, 1)[2], 235) << "the corner pixel lies outside the cap";
}

TEST(CoverageEdges, RotationThresholds) {
  // A long thin shape turns visibly at its ends even for 0.02 degrees.
  const OverlayRect box{10, 10, 1800, 12};
  auto draw = [&](auto fn, float rot) {
    Image img(1820, 32);
    fn(img.target(), rot);
    return img.px;
  };
  const std::vector<std::function<void(Target, float)>> filled = {
      [&](Target t, float r) { fill_rounded_rect(t, kRed, Blend::Over, box, 0.0f, 1.0f, r); },
      [&](Target t, float r) { fill_ellipse(t, kRed, box, 1.0f, r); },
      [&](Target t, float r) { stroke_ellipse(t, kRed, box, 3.0f, 1.0f, r); },
  };
  for (const auto& fn : filled) {
    EXPECT_EQ(draw(fn, 0.005f), draw(fn, 0.0f)) << "0.005 degrees is ignored";
    EXPECT_NE(draw(fn, 0.02f), draw(fn, 0.0f)) << "0.02 degrees turns filled shapes";
  }
  auto outline = [&](Target t, float r) {
    stroke_rect(t, kRed, OverlayStrokeStyle::Solid, box, 3.0f, 1.0f, 0.0f, r);
  };
  EXPECT_EQ(draw(outline, 0.02f), draw(outline, 0.0f)) << "a solid outline keeps its bands to 0.05 degrees";
  EXPECT_NE(draw(outline, 0.06f), draw(outline, 0.0f));
}

TEST(CoverageEdges, SegmentWithEqualEndsIsADisc) {
  Image a(20, 20), b(20, 20);
  draw_segment(a.target(), kBlue, Blend::Over, {9.3f, 8.7f}, {9.3f, 8.7f}, 3.0f, 0.9f);
  fill_disc(b.target(), kBlue, 9.3f, 8.7f, 3.0f, 0.9f);
  EXPECT_EQ(a.px, b.px);
}

TEST(CoverageEdges, ClosedSolidSquareBlendsCornersOnce) {
  Image img(40, 40);
  const PxPoint square[4] = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
  stroke_polyline(img.target(), kRed, square, true, OverlayStrokeStyle::Solid, 4.0f, 0.5f);
  // The corner pixel is covered by two segments but blended once, like an
  // edge pixel.
  EXPECT_EQ(img.at(10, 10)[2], img.at(20, 10)[2]);
  EXPECT_EQ(img.at(29, 29)[2], img.at(29, 20)[2]);
}

TEST(CoverageEdges, DashPhaseRunsOnAcrossCorners) {
  // Width 1 dashes: 8 on, 5.2 off, period 13.2. The first side is 20 long:
  // on 0-8, off 8-13.2, on from 14 (the next whole step) into the corner,
  // going on for 1.2 along the second side before the next gap.
  Image img(40, 40);
  const PxPoint square[4] = {{5.5f, 5.5f}, {25.5f, 5.5f}, {25.5f, 25.5f}, {5.5f, 25.5f}};
  stroke_polyline(img.target(), kRed, square, true, OverlayStrokeStyle::Dashed, 1.0f, 1.0f);
  auto painted = [&](uint32_t x, uint32_t y) { return img.at(x, y)[2] != 235; };
  EXPECT_TRUE(painted(9, 5));
  EXPECT_FALSE(painted(16, 5)) << "gap on the first side";
  EXPECT_TRUE(painted(22, 5)) << "dash running into the corner";
  EXPECT_TRUE(painted(25, 6)) << "the same dash goes on after the corner";
  EXPECT_FALSE(painted(25, 10)) << "then a gap: the phase was not restarted";
}

TEST(CoverageEdges, TrimPolylineEnd) {
  struct Case {
    const char* name;
    std::vector<PxPoint> points;
    float cut;
    std::vector<PxPoint> expected;
  };
  const std::vector<Case> cases = {
      {"cut 9.8 of 10 leaves the first point", {{0, 0}, {10, 0}}, 9.8f, {{0, 0}}},
      {"no cut", {{0, 0}, {10, 0}}, 0.0f, {{0, 0}, {10, 0}}},
      {"negative cut", {{0, 0}, {10, 0}}, -3.0f, {{0, 0}, {10, 0}}},
      {"NaN cut", {{0, 0}, {10, 0}}, kNaN, {{0, 0}, {10, 0}}},
      {"one point", {{4, 4}}, 2.0f, {{4, 4}}},
      {"within the last segment", {{0, 0}, {10, 0}, {10, 10}}, 4.0f, {{0, 0}, {10, 0}, {10, 6}}},
      {"into the first segment", {{0, 0}, {10, 0}, {10, 10}}, 13.0f, {{0, 0}, {7, 0}}},
      {"cut longer than the line", {{0, 0}, {3, 4}}, 50.0f, {{0, 0}}},
  };
  for (const Case& c : cases) {
    const auto got = trim_polyline_end(c.points, c.cut);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i][0], c.expected[i][0], 1e-4) << c.name;
      EXPECT_NEAR(got[i][1], c.expected[i][1], 1e-4) << c.name;
    }
  }
}

TEST(CoverageEdges, CircleArrowHeadIsADiscOfOnePointSixHalfWidths) {
  Image a(24, 24), b(24, 24);
  draw_arrow_head(a.target(), kRed, OverlayArrowHead::Circle, {12, 12}, {1, 0}, 10.0f, 2.0f, 1.0f);
  fill_disc(b.target(), kRed, 12, 12, 3.2f, 1.0f);
  EXPECT_EQ(a.px, b.px);
}

TEST(CoverageEdges, FrameCornersMatchEdgesAtHalfOpacity) {
  Image img(30, 30);
  stroke_rect(img.target(), kBlue, OverlayStrokeStyle::Solid, {5, 5, 20, 20}, 2.0f, 0.5f, 0.0f, 0.0f);
  EXPECT_EQ(img.at(5, 5)[0], img.at(15, 5)[0]);
  EXPECT_EQ(img.at(24, 24)[0], img.at(24, 15)[0]);
  EXPECT_EQ(img.at(15, 15)[0], 235) << "inside stays";
}

// Every drawing operation, called with degenerate or hostile values.
std::vector<std::pair<std::string, std::function<void(Target)>>> hostile_calls() {
  std::vector<std::pair<std::string, std::function<void(Target)>>> calls;
  for (const float v : {kNaN, kInf, -kInf, 1e30f, -1e30f}) {
    const std::string n = std::to_string(v);
    calls.push_back({"disc centre " + n, [v](Target t) { fill_disc(t, kRed, v, 5, 3, 1); }});
    calls.push_back({"disc radius " + n, [v](Target t) { fill_disc(t, kRed, 5, 5, v, 1); }});
    calls.push_back({"ellipse box " + n, [v](Target t) { fill_ellipse(t, kRed, {v, 0, 10, 10}, 1, 0); }});
    calls.push_back({"ellipse size " + n, [v](Target t) {
                       stroke_ellipse(t, kRed, {0, 0, v, 10}, 2, 1, 30);
                     }});
    calls.push_back({"ellipse rotation " + n, [v](Target t) {
                       fill_ellipse(t, kRed, {0, 0, 10, 10}, 1, v);
                     }});
    calls.push_back({"polygon " + n, [v](Target t) {
                       const PxPoint p[3] = {{0, 0}, {v, 5}, {10, 10}};
                       fill_polygon(t, kRed, p, 1);
                     }});
    calls.push_back({"rounded rect " + n, [v](Target t) {
                       fill_rounded_rect(t, kRed, Blend::Multiply, {0, 0, 10, v}, v, 1, v);
                     }});
    calls.push_back({"segment " + n, [v](Target t) {
                       draw_segment(t, kRed, Blend::Over, {0, 0}, {v, 3}, 2, 1);
                     }});
    calls.push_back({"opacity " + n, [v](Target t) { fill_disc(t, kRed, 5, 5, 3, v); }});
    for (const auto style :
         {OverlayStrokeStyle::Solid, OverlayStrokeStyle::Dotted, OverlayStrokeStyle::DashDot}) {
      calls.push_back({"polyline " + n, [v, style](Target t) {
                         const PxPoint p[3] = {{1, 1}, {v, 4}, {8, -v}};
                         stroke_polyline(t, kRed, p, true, style, 2, 1);
                       }});
      calls.push_back({"polyline width " + n, [v, style](Target t) {
                         const PxPoint p[2] = {{1, 1}, {8, 9}};
                         stroke_polyline(t, kRed, p, false, style, v, 1);
                       }});
      calls.push_back({"outline " + n, [v, style](Target t) {
                         stroke_rect(t, kRed, style, {1, 1, v, 8}, 2, 1, 0.2f, 10);
                       }});
      calls.push_back({"outline rounding " + n, [v, style](Target t) {
                         stroke_rect(t, kRed, style, {1, 1, 8, 8}, v, 1, v, v);
                       }});
    }
    for (int h = 0; h < 8; ++h) {
      calls.push_back({"arrow head " + n, [v, h](Target t) {
                         draw_arrow_head(t, kRed, static_cast<OverlayArrowHead>(h), {5, 5}, {v, 0}, v, 1, 1);
                       }});
    }
  }
  calls.push_back({"negative sizes", [](Target t) {
                     fill_ellipse(t, kRed, {5, 5, -4, -4}, 1, 0);
                     fill_rounded_rect(t, kRed, Blend::Over, {5, 5, -4, 3}, 0.3f, 1, 0);
                     stroke_rect(t, kRed, OverlayStrokeStyle::Solid, {5, 5, -4, -3}, 2, 1, 0, 0);
                   }});
  return calls;
}

TEST(CoverageEdges, HostileValuesTerminateAndStayInBounds) {
  // The image lives inside a larger buffer whose guard bytes must survive.
  for (const auto& [name, call] : hostile_calls()) {
    std::vector<uint8_t> buffer(16 * 12 * 4 + 64, 0xAB);
    Target t{std::span<uint8_t>(buffer).subspan(32, 16 * 12 * 4), 16, 12};
    call(t);
    for (size_t i = 0; i < 32; ++i) {
      ASSERT_EQ(buffer[i], 0xAB) << name;
      ASSERT_EQ(buffer[buffer.size() - 1 - i], 0xAB) << name;
    }
  }
}

TEST(CoverageEdges, ShapesWhollyOffTheCanvasDrawNothing) {
  Image img(20, 20), before = img;
  fill_disc(img.target(), kRed, -10, 5, 4, 1);
  fill_ellipse(img.target(), kRed, {25, 0, 10, 10}, 1, 45);
  fill_rounded_rect(img.target(), kRed, Blend::Over, {0, -30, 10, 10}, 0.2f, 1, 0);
  draw_segment(img.target(), kRed, Blend::Over, {-40, -5}, {60, -5}, 2, 1);
  const PxPoint far[3] = {{100, 100}, {140, 100}, {120, 130}};
  fill_polygon(img.target(), kRed, far, 1);
  stroke_polyline(img.target(), kRed, far, true, OverlayStrokeStyle::Dashed, 3, 1);
  stroke_rect(img.target(), kRed, OverlayStrokeStyle::Solid, {30, 30, 10, 10}, 2, 1, 0.3f, 10);
  EXPECT_EQ(img.px, before.px);
}

TEST(CoverageEdges, ShortBuffersAndEmptyTargets) {
  // A buffer one byte short of its last row leaves that row alone.
  std::vector<uint8_t> buffer(8 * 4 * 4 - 1, 7);
  const Target t{buffer, 8, 4};
  EXPECT_EQ(t.rows(), 3u);
  fill_rounded_rect(t, kRed, Blend::Over, {0, 0, 8, 4}, 0, 1, 0);
  stroke_polyline(t, kRed, std::vector<PxPoint>{{0, 3.5f}, {8, 3.5f}}, false, OverlayStrokeStyle::Solid, 3,
                  1);
  for (size_t i = 3 * 8 * 4; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 7) << i;
  EXPECT_EQ(buffer[0], kRed.b);

  std::vector<uint8_t> none;
  fill_disc({none, 0, 0}, kRed, 0, 0, 5, 1);
  fill_disc({none, 10, 10}, kRed, 0, 0, 5, 1);
  EXPECT_EQ(rotated_pixel_bounds(0, 0, {0, 0, 10, 10}, 1, 0).empty(), true);
}

TEST(CoverageEdges, RotatedPixelBounds) {
  struct Case {
    OverlayRect box;
    float margin, rotation;
    PixelRange expected;
  };
  const Case cases[] = {
      {{2.5f, 3.2f, 4, 5}, 1, 0, {1, 2, 8, 10}},
      {{2.5f, 3.2f, 4, 5}, 1, 0.005f, {1, 2, 8, 10}},
      // 90 degrees about the centre (4.5, 5.7): 5 wide, 4 high.
      {{2.5f, 3.2f, 4, 5}, 0.25f, 90, {1, 3, 8, 8}},
      {{-10, -10, 5, 5}, 1, 0, {0, 0, 0, 0}},
      {{90, 90, 50, 50}, 0, 0, {90, 90, 100, 100}},
  };
  for (const Case& c : cases) {
    const PixelRange r = rotated_pixel_bounds(100, 100, c.box, c.margin, c.rotation);
    if (c.expected.empty()) {
      EXPECT_TRUE(r.empty());
      continue;
    }
    EXPECT_EQ(r.x0, c.expected.x0);
    EXPECT_EQ(r.y0, c.expected.y0);
    EXPECT_EQ(r.x1, c.expected.x1);
    EXPECT_EQ(r.y1, c.expected.y1);
  }
}

}  // namespace
