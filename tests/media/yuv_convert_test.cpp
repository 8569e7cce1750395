#include "media/yuv_convert.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace orvel_media {
namespace {

// A picture and its three planes, with strides wider than the rows so that
// a write past a row's end shows.
struct Image {
  int width, height;
  std::vector<uint8_t> bgra;
  std::vector<uint8_t> y, u, v;
  static constexpr int kPad = 40;

  Image(int w, int h)
      : width(w),
        height(h),
        bgra(size_t(w + kPad) * h * 4),
        y(size_t(w + kPad) * h, 0xee),
        u(size_t(w / 2 + kPad) * h / 2, 0xee),
        v(size_t(w / 2 + kPad) * h / 2, 0xee) {}
  ptrdiff_t stride() const { return ptrdiff_t{width + kPad} * 4; }
  Planes420 planes() {
    return Planes420{y.data(), u.data(), v.data(), width + kPad, width / 2 + kPad, width / 2 + kPad};
  }
  uint8_t* pixel(int x, int yy) { return &bgra[size_t(yy) * stride() + size_t(x) * 4]; }
};

// The conversion as the formulas state it, in floating point.
struct Yuv {
  double y, u, v;
};
Yuv exact(double b, double g, double r) {
  const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return {16 + 219 * luma / 255, 128 + 224 * (b - luma) / (1.8556 * 255),
          128 + 224 * (r - luma) / (1.5748 * 255)};
}

TEST(YuvConvertTest, VectorAndPlainCodeGiveTheSameBytes) {
  if (!i420_conversion_is_vectorised()) GTEST_SKIP() << "no 256-bit vectors on this processor";
  std::mt19937 random(7);
  // Widths around the 32 pixels the vector code takes at once, and a
  // screen's; the extremes of every channel are among the random bytes.
  for (int w : {2, 30, 32, 34, 62, 64, 66, 98, 1922}) {
    SCOPED_TRACE("width " + std::to_string(w));
    Image a(w, 6), b(w, 6);
    for (size_t i = 0; i < a.bgra.size(); ++i)
      a.bgra[i] = b.bgra[i] = static_cast<uint8_t>(random() % 4 == 0 ? 255 * (random() & 1) : random());
    bgra_to_i420_rows(a.bgra.data(), a.stride(), w, 0, 3, a.planes());
    bgra_to_i420_rows_plain(b.bgra.data(), b.stride(), w, 0, 3, b.planes());
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.u, b.u);
    EXPECT_EQ(a.v, b.v);
  }
}

TEST(YuvConvertTest, FollowsStudioRangeBt709WithinRounding) {
  std::mt19937 random(11);
  Image img(70, 8);
  for (size_t i = 0; i < img.bgra.size(); ++i) img.bgra[i] = static_cast<uint8_t>(random());
  bgra_to_i420_rows(img.bgra.data(), img.stride(), img.width, 0, img.height / 2, img.planes());
  const Planes420 p = img.planes();
  double worst_y = 0, worst_c = 0;
  for (int yy = 0; yy < img.height; ++yy) {
    for (int x = 0; x < img.width; ++x) {
      const uint8_t* s = img.pixel(x, yy);
      worst_y = std::max(worst_y, std::abs(exact(s[0], s[1], s[2]).y - p.y[yy * p.y_stride + x]));
    }
  }
  for (int cy = 0; cy < img.height / 2; ++cy) {
    for (int cx = 0; cx < img.width / 2; ++cx) {
      double b = 0, g = 0, r = 0;
      for (int k = 0; k < 4; ++k) {
        const uint8_t* s = img.pixel(2 * cx + k % 2, 2 * cy + k / 2);
        b += s[0] / 4.0, g += s[1] / 4.0, r += s[2] / 4.0;
      }
      const Yuv want = exact(b, g, r);
      worst_c = std::max(worst_c, std::abs(want.u - p.u[cy * p.u_stride + cx]));
      worst_c = std::max(worst_c, std::abs(want.v - p.v[cy * p.v_stride + cx]));
    }
  }
  EXPECT_LE(worst_y, 0.51);
  EXPECT_LE(worst_c, 0.51);
  // Nothing beyond the rows' ends was written.
  EXPECT_EQ(p.y[img.width], 0xee);
  EXPECT_EQ(p.u[img.width / 2], 0xee);
  EXPECT_EQ(p.v[img.width / 2], 0xee);
}

TEST(YuvConvertTest, KnownColours) {
  struct Case {
    uint8_t b, g, r;
    int y, u, v;
  };
  // Black and white at the ends of the studio range, greys neutral, and the
  // primaries where BT.709 puts them.
  const Case cases[] = {{0, 0, 0, 16, 128, 128},        {255, 255, 255, 235, 128, 128},
                        {128, 128, 128, 126, 128, 128}, {0, 0, 255, 63, 102, 240},
                        {0, 255, 0, 173, 42, 26},       {255, 0, 0, 32, 240, 118}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b));
    Image img(64, 2);
    for (int x = 0; x < 64; ++x) {
      for (int yy = 0; yy < 2; ++yy) {
        uint8_t* s = img.pixel(x, yy);
        s[0] = c.b, s[1] = c.g, s[2] = c.r, s[3] = static_cast<uint8_t>(x);  // alpha plays no part
      }
    }
    bgra_to_i420_rows(img.bgra.data(), img.stride(), 64, 0, 1, img.planes());
    for (int x : {0, 31, 63}) EXPECT_EQ(img.y[x], c.y) << x;
    for (int x : {0, 15, 31}) {
      EXPECT_EQ(img.u[x], c.u) << x;
      EXPECT_EQ(img.v[x], c.v) << x;
    }
  }
}

}  // namespace
}  // namespace orvel_media
