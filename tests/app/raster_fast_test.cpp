// The layer rasteriser's fast fills and strokes against the coverage
// primitives they stand in for, over random shapes on random pictures:
// every byte must match, on small shapes drawn on one thread and on large
// ones split across the work pool.
#include <gtest/gtest.h>

#include "app/raster/bitmap_ops.hpp"
#include "app/raster/blur_layers.hpp"
#include "app/raster/fill_layers.hpp"
#include "raster_fixture.hpp"

namespace {

using namespace raster_test;
using test_support::Rng;

OverlayRect random_box(Rng& rng, float w, float h, float max_side) {
  const float bw = rng.uniform(0.2f, max_side), bh = rng.uniform(0.2f, max_side);
  return {rng.uniform(-0.3f * bw, w - 0.7f * bw), rng.uniform(-0.3f * bh, h - 0.7f * bh), bw, bh};
}

float random_rotation(Rng& rng) {
  switch (rng.below(4)) {
    case 0:
      return 0.0f;
    case 1:
      return 0.005f;  // below the threshold: not applied
    default:
      return rng.uniform(-180.0f, 180.0f);
  }
}

float random_opacity(Rng& rng) {
  switch (rng.below(5)) {
    case 0:
      return 1.0f;
    case 1:
      return 0.0f;
    default:
      return rng.uniform(0.0f, 1.2f);
  }
}

Rgb random_rgb(Rng& rng) { return {rng.byte(), rng.byte(), rng.byte()}; }

TEST(FastFills, MatchThePrimitivesByteForByte) {
  Rng rng(2024);
  struct Size {
    uint32_t w, h;
    float max_side;
  };
  // Small shapes stay on one thread; the large ones are split across rows.
  for (const Size& size : {Size{61, 47, 50}, Size{700, 420, 700}}) {
    for (int i = 0; i < (size.w > 100 ? 15 : 60); ++i) {
      const Image before = noise(size.w, size.h, rng.next());
      const OverlayRect box = random_box(rng, float(size.w), float(size.h), size.max_side);
      const Rgb col = random_rgb(rng);
      const float rot = random_rotation(rng), opacity = random_opacity(rng);
      const float rounding = rng.below(3) == 0 ? 0.0f : rng.uniform(0.0f, 0.6f);
      const float stroke = rng.uniform(0.5f, 30.0f);
      const Blend blend = rng.below(2) ? Blend::Over : Blend::Multiply;

      Image fast_img = before, ref = before;
      fast::fill_rounded_rect(fast_img.target(), col, blend, box, rounding, opacity, rot);
      fill_rounded_rect(ref.target(), col, blend, box, rounding, opacity, rot);
      ASSERT_EQ(differing_pixels(fast_img, ref), 0u) << "rounded rect " << i << " of " << size.w;

      fast_img = before, ref = before;
      fast::fill_ellipse(fast_img.target(), col, box, opacity, rot);
      fill_ellipse(ref.target(), col, box, opacity, rot);
      ASSERT_EQ(differing_pixels(fast_img, ref), 0u) << "ellipse " << i << " of " << size.w;

      fast_img = before, ref = before;
      fast::stroke_ellipse(fast_img.target(), col, box, stroke, opacity, rot);
      stroke_ellipse(ref.target(), col, box, stroke, opacity, rot);
      ASSERT_EQ(differing_pixels(fast_img, ref), 0u) << "ring " << i << " of " << size.w;
    }
  }
}

TEST(FastFills, SolidPolylinesMatchThePrimitive) {
  Rng rng(77);
  struct Size {
    uint32_t w, h;
  };
  for (const Size& size : {Size{64, 48}, Size{900, 500}}) {
    for (int i = 0; i < (size.w > 100 ? 20 : 60); ++i) {
      const Image before = noise(size.w, size.h, rng.next());
      std::vector<PxPoint> pts;
      const int n = rng.between(2, 12);
      for (int k = 0; k < n; ++k) {
        // Now and then a point repeats or lies off the picture.
        if (k > 0 && rng.below(8) == 0) {
          pts.push_back(pts.back());
          continue;
        }
        pts.push_back({rng.uniform(-40.0f, size.w + 40.0f), rng.uniform(-40.0f, size.h + 40.0f)});
      }
      if (rng.below(6) == 0) pts = {{size.w / 2.0f, size.h / 3.0f}, {size.w / 2.0f + 200.0f, size.h / 3.0f}};
      const bool closed = rng.below(3) == 0;
      const float width = rng.uniform(0.3f, 40.0f), opacity = random_opacity(rng);
      const Rgb col = random_rgb(rng);
      Image fast_img = before, ref = before;
      fast::stroke_polyline(fast_img.target(), col, pts, closed, OverlayStrokeStyle::Solid, width, opacity);
      stroke_polyline(ref.target(), col, pts, closed, OverlayStrokeStyle::Solid, width, opacity);
      ASSERT_EQ(differing_pixels(fast_img, ref), 0u) << "polyline " << i << " of " << size.w;
    }
  }
}

TEST(FastFills, PolygonsMatchThePrimitive) {
  Rng rng(31);
  for (const uint32_t side : {50u, 600u}) {
    for (int i = 0; i < 30; ++i) {
      const Image before = noise(side, side, rng.next());
      std::vector<PxPoint> pts;
      const int n = rng.between(3, 14);  // random, self-crossing more often than not
      for (int k = 0; k < n; ++k) pts.push_back({rng.uniform(-20.0f, side + 20.0f), rng.uniform(-20.0f, side + 20.0f)});
      if (rng.below(5) == 0) pts[1][1] = pts[0][1];  // a horizontal edge
      const float opacity = random_opacity(rng);
      const Rgb col = random_rgb(rng);
      Image fast_img = before, ref = before;
      fast::fill_polygon(fast_img.target(), col, pts, opacity);
      fill_polygon(ref.target(), col, pts, opacity);
      ASSERT_EQ(differing_pixels(fast_img, ref), 0u) << "polygon " << i << " of " << side;
    }
  }
}

TEST(FastBlur, MatchesTheBoxBlurByteForByte) {
  Rng rng(99);
  struct Case {
    uint32_t w, h;
    int count;
  };
  // Small rectangles on one thread, large ones over the pool; radii up to
  // 64 and one past it (handed to the box blur itself); white and black
  // pictures push the window sums to their extremes.
  for (const Case& c : {Case{40, 30, 60}, Case{800, 450, 8}}) {
    for (int i = 0; i < c.count; ++i) {
      Image before = noise(c.w, c.h, rng.next());
      if (i % 7 == 1) std::fill(before.px.begin(), before.px.end(), 255);
      if (i % 7 == 2) std::fill(before.px.begin(), before.px.end(), 0);
      const OverlayRect rect = random_box(rng, float(c.w), float(c.h), float(std::max(c.w, c.h)));
      const uint32_t radius = i % 9 == 0 ? 64 : i % 11 == 0 ? 65 : rng.below(40);
      Image fast_img = before, ref = before;
      fast::box_blur_rect(fast_img.target(), radius, rect);
      box_blur_rect(ref.target(), radius, rect);
      ASSERT_EQ(differing_pixels(fast_img, ref), 0u) << i << " radius " << radius << " of " << c.w;
    }
  }
}

TEST(FastFills, RowSpanNeverLeavesOutANearPixel) {
  Rng rng(5);
  for (int i = 0; i < 2000; ++i) {
    const PxPoint a{rng.uniform(-50, 150), rng.uniform(-50, 150)};
    const PxPoint b = rng.below(10) == 0 ? a : PxPoint{rng.uniform(-50, 150), rng.uniform(-50, 150)};
    const float reach = rng.uniform(0.5f, 20.0f);
    const float py = static_cast<float>(rng.between(-60, 160)) + 0.5f;
    const auto [x0, x1] = fast::segment_row_span(a, b, py, reach, -100, 300);
    for (int64_t x = -100; x < 300; ++x) {
      if (x >= x0 && x < x1) continue;
      // Distance from the pixel centre to the segment, in double.
      const double px = x + 0.5, dx = b[0] - a[0], dy = b[1] - a[1], l2 = dx * dx + dy * dy;
      const double t = l2 == 0 ? 0.0 : std::clamp(((px - a[0]) * dx + (py - a[1]) * dy) / l2, 0.0, 1.0);
      ASSERT_GT(std::hypot(px - (a[0] + t * dx), py - (a[1] + t * dy)), reach) << i << " x " << x;
    }
  }
}

}  // namespace
