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
      for (int k = 0; k < n; ++k)
        pts.push_back({rng.uniform(-20.0f, side + 20.0f), rng.uniform(-20.0f, side + 20.0f)});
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

TEST(FastFills, SegmentsAndArrowHeadsMatchThePrimitives) {
  Rng rng(404);
  const OverlayArrowHead heads[] = {
      OverlayArrowHead::None, OverlayArrowHead::Open,    OverlayArrowHead::Stick,  OverlayArrowHead::Filled,
      OverlayArrowHead::Both, OverlayArrowHead::Diamond, OverlayArrowHead::Circle, OverlayArrowHead::Taper};
  struct Size {
    uint32_t w, h;
    int count;
  };
  // Small heads stay on one thread; the long segments of the large picture
  // are split across rows.
  for (const Size& size : {Size{64, 48, 80}, Size{900, 600, 16}}) {
    for (int i = 0; i < size.count; ++i) {
      const Image before = noise(size.w, size.h, rng.next());
      const float fw = float(size.w), fh = float(size.h);
      const PxPoint from{rng.uniform(-30.0f, fw + 30.0f), rng.uniform(-30.0f, fh + 30.0f)};
      // Now and then a zero-length, horizontal or vertical segment.
      PxPoint to{rng.uniform(-30.0f, fw + 30.0f), rng.uniform(-30.0f, fh + 30.0f)};
      if (i % 9 == 1) to = from;
      if (i % 9 == 2) to[1] = from[1];
      if (i % 9 == 3) to[0] = from[0];
      const float half = rng.uniform(0.1f, 25.0f), opacity = random_opacity(rng);
      const Rgb col = random_rgb(rng);
      const Blend blend = rng.below(2) ? Blend::Over : Blend::Multiply;
      Image fast_img = before, ref = before;
      fast::draw_segment(fast_img.target(), col, blend, from, to, half, opacity);
      draw_segment(ref.target(), col, blend, from, to, half, opacity);
      ASSERT_EQ(differing_pixels(fast_img, ref), 0u) << "segment " << i << " of " << size.w;

      const float angle = rng.uniform(-4.0f, 4.0f);
      const PxPoint dir{std::cos(angle), std::sin(angle)};
      const float length = rng.uniform(1.0f, size.w > 100 ? 300.0f : 40.0f);
      const OverlayArrowHead head = heads[rng.below(std::size(heads))];
      fast_img = before, ref = before;
      fast::draw_arrow_head(fast_img.target(), col, head, to, dir, length, half, opacity);
      draw_arrow_head(ref.target(), col, head, to, dir, length, half, opacity);
      ASSERT_EQ(differing_pixels(fast_img, ref), 0u) << "head " << int(head) << " " << i << " of " << size.w;
    }
  }
}

TEST(FastFills, FullWeightRunsMatchTheBlendOfEveryByte) {
  // The four- and eight-pixel lanes of a run against the one-pixel blend,
  // for every old byte in every channel, both blends, weights near 0 and 1
  // and full (the plain fill).
  Rng rng(12);
  std::vector<uint8_t> ramp(256 * 4 + 12);  // a tail that is not a multiple of four pixels
  for (size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<uint8_t>(k / 4 + (k % 4) * 85);
  for (int i = 0; i < 200; ++i) {
    const Rgb col = i < 4 ? Rgb{255, 0, 128} : random_rgb(rng);
    const float weights[] = {1.0f, 1e-7f, 0.5f, 0.99999994f, 1.0f / 255.0f};
    const float a = i < 20 ? weights[i % 5] : rng.uniform(1e-6f, 1.0f);
    const Blend blend = i % 2 ? Blend::Multiply : Blend::Over;
    const fast::BlendTable table(col, blend, a);
    // Runs starting at every pixel offset within the wide stores' alignment.
    const size_t skip = static_cast<size_t>(i % 9) * 4;
    std::vector<uint8_t> run = ramp, each = ramp;
    table.apply_run(run.data() + skip, static_cast<int64_t>((run.size() - skip) / 4));
    for (size_t k = skip; k < each.size(); k += 4) blend_pixel(each.data() + k, col, blend, a);
    ASSERT_EQ(run, each) << i << " weight " << a << " from byte " << skip;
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

TEST(FastFills, RowInsideAndNearBoundTheFloatDistance) {
  // The full-coverage run of a row: every pixel in it is nearer than the
  // radius in float (as the strokes measure), and it is not empty for a
  // row through the middle of a wide segment. Every pixel outside the near
  // span is farther than the radius.
  Rng rng(6);
  int runs = 0;
  for (int i = 0; i < 3000; ++i) {
    const float span = i % 3 == 0 ? 4000.0f : 150.0f;  // coordinates of a 4K picture too
    const PxPoint a{rng.uniform(-50, span), rng.uniform(-50, span)};
    PxPoint b = rng.below(10) == 0 ? a : PxPoint{rng.uniform(-50, span), rng.uniform(-50, span)};
    if (rng.below(10) == 0) b[1] = a[1];
    const float radius = rng.uniform(-1.0f, 20.0f);
    const float py = static_cast<float>(rng.between(-60, static_cast<int>(span) + 60)) + 0.5f;
    const auto [x0, x1] = fast::segment_row_inside(a, b, py, radius, -100, static_cast<int64_t>(span) + 100);
    runs += x0 < x1;
    const float dx = b[0] - a[0], dy = b[1] - a[1], l2 = dx * dx + dy * dy;
    auto distance = [&](int64_t x) {
      const float px = static_cast<float>(x) + 0.5f;
      const float t = l2 < 1e-8f ? 0.0f : std::clamp(((px - a[0]) * dx + (py - a[1]) * dy) / l2, 0.0f, 1.0f);
      const float ex = px - (a[0] + t * dx), ey = py - (a[1] + t * dy);
      return std::sqrt(ex * ex + ey * ey);
    };
    for (int64_t x = x0; x < x1; ++x) ASSERT_LE(distance(x), radius) << i << " x " << x;
    const int64_t hi = static_cast<int64_t>(span) + 100;
    const auto [n0, n1] = fast::segment_row_near(a, b, py, radius, -100, hi);
    if (x0 < x1) {
      ASSERT_LE(n0, x0);
      ASSERT_GE(n1, x1);
    }
    for (int64_t x = std::max<int64_t>(-100, n0 - 60); x < std::min(hi, n1 + 60); ++x) {
      if (x >= n0 && x < n1) continue;
      ASSERT_GT(distance(x), radius) << i << " x " << x;
    }
  }
  EXPECT_GT(runs, 100);
  const auto [x0, x1] = fast::segment_row_inside({10, 50}, {200, 50}, 50.5f, 8.0f, 0, 300);
  // Centre (2.5, 50.5) is 7.52 from the end (10, 50), inside 8 less the
  // margin; centre 1.5 is 8.51 away. The same at the other end.
  EXPECT_EQ(x0, 2);
  EXPECT_EQ(x1, 208);
}

}  // namespace
