// The 1x reduction and the scaler against their definitions written out
// (box average, triangle filter), on random pictures and at the edges.
#include <ImfRgbaFile.h>
#include <avif/avif.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define QOI_NO_STDIO
#include <qoi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/screenshot/image_io.hpp"
#include "app/screenshot/image_io_fixture.hpp"
#include "support/sandbox.hpp"

namespace orvel_app::screenshot {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run_output;
using test_support::TempDir;

// ---------------------------------------------------------------------------
// Scaling

// The box reduction written out from its definition.
ScaledImage reference_downscale(const Bgra& img, double s) {
  const auto side = [&](uint32_t v) { return static_cast<uint32_t>(std::max<double>(std::round(v / s), 1)); };
  ScaledImage out{{}, side(img.width), side(img.height)};
  out.pixels.assign(size_t{out.width} * out.height * 4, 0);
  for (uint32_t oy = 0; oy < out.height; ++oy) {
    const auto y0 = static_cast<uint32_t>(std::floor(s * oy));
    const auto y1 =
        std::max(std::min<uint32_t>(img.height, static_cast<uint32_t>(std::floor(s * (oy + 1)))), y0 + 1);
    for (uint32_t ox = 0; ox < out.width; ++ox) {
      const auto x0 = static_cast<uint32_t>(std::floor(s * ox));
      const auto x1 =
          std::max(std::min<uint32_t>(img.width, static_cast<uint32_t>(std::floor(s * (ox + 1)))), x0 + 1);
      for (int c = 0; c < 4; ++c) {
        uint64_t sum = 0;
        for (uint32_t y = y0; y < y1; ++y) {
          for (uint32_t x = x0; x < x1; ++x) sum += img.px[(size_t{y} * img.width + x) * 4 + c];
        }
        out.pixels[(size_t{oy} * out.width + ox) * 4 + c] =
            static_cast<uint8_t>(sum / ((y1 - y0) * (x1 - x0)));
      }
    }
  }
  return out;
}

Bgra random_image(std::mt19937& rng, uint32_t w, uint32_t h) {
  Bgra img{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  for (auto& b : img.px) b = static_cast<uint8_t>(rng());
  return img;
}

TEST(DownscaleTo1xTest, MatchesTheBoxAverageOnRandomImages) {
  std::mt19937 rng(5);
  const double scales[] = {1.02, 1.25, 1.5, 2.0, 2.5, 3.0, 4.0, 7.3};
  for (int round = 0; round < 24; ++round) {
    const uint32_t w = 1 + rng() % 90, h = 1 + rng() % 70;
    const double s = scales[round % std::size(scales)];
    const Bgra img = random_image(rng, w, h);
    auto got = downscale_to_1x(img.px, w, h, s);
    ASSERT_TRUE(got);
    const ScaledImage want = reference_downscale(img, s);
    ASSERT_EQ(got->width, want.width) << w << "x" << h << " @" << s;
    ASSERT_EQ(got->height, want.height);
    EXPECT_TRUE(got->pixels == want.pixels) << w << "x" << h << " @" << s;
  }
}

TEST(DownscaleTo1xTest, EdgeCases) {
  std::mt19937 rng(6);
  const Bgra img = random_image(rng, 3, 3);
  auto same = downscale_to_1x(img.px, 3, 3, 1.01);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->width, 3u);
  EXPECT_TRUE(same->pixels == img.px);

  // 3 / 2 rounds to 2; the last output column averages source column 2 alone.
  auto half = downscale_to_1x(img.px, 3, 3, 2.0);
  ASSERT_TRUE(half);
  ASSERT_EQ(half->width, 2u);
  ASSERT_EQ(half->height, 2u);
  for (int c = 0; c < 4; ++c) {
    const unsigned top = img.px[(0 * 3 + 2) * 4 + c], below = img.px[(1 * 3 + 2) * 4 + c];
    EXPECT_EQ(half->pixels[(0 * 2 + 1) * 4 + c], (top + below) / 2);
    EXPECT_EQ(half->pixels[(1 * 2 + 1) * 4 + c], img.px[(2 * 3 + 2) * 4 + c]);
  }

  // A huge or infinite scale leaves one pixel, the average of everything.
  for (double s : {1e9, std::numeric_limits<double>::infinity()}) {
    auto one = downscale_to_1x(img.px, 3, 3, s);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->width, 1u);
    EXPECT_EQ(one->height, 1u);
    unsigned sum = 0;
    for (int i = 0; i < 9; ++i) sum += img.px[i * 4];
    EXPECT_EQ(one->pixels[0], sum / 9);
  }
  auto nan = downscale_to_1x(img.px, 3, 3, std::nan(""));
  ASSERT_TRUE(nan);
  EXPECT_EQ(nan->width, 3u);

  // A short buffer or no pixels: an error, not a read past the end.
  auto short_buf = downscale_to_1x(std::span(img.px).first(35), 3, 3, 2.0);
  ASSERT_FALSE(short_buf);
  EXPECT_EQ(short_buf.error().kind(), ScreenshotError::Kind::Encode);
  EXPECT_FALSE(downscale_to_1x(img.px, 0, 3, 2.0));
}

// The triangle filter written out from its definition, in doubles.
ScaledImage reference_scale(const Bgra& img, uint32_t nw, uint32_t nh) {
  auto taps = [](uint32_t old_size, uint32_t new_size, uint32_t o) {
    const double r = double(old_size) / new_size, t = std::max(r, 1.0), c = (o + 0.5) * r;
    const auto left = static_cast<int64_t>(std::clamp(std::floor(c - t), 0.0, old_size - 1.0));
    const auto right = static_cast<int64_t>(std::clamp(std::ceil(c + t), double(left + 1), double(old_size)));
    std::vector<std::pair<int64_t, double>> w;
    double sum = 0;
    for (int64_t i = left; i < right; ++i) {
      const double v = std::max(0.0, 1.0 - std::abs((i - (c - 0.5)) / t));
      w.emplace_back(i, v);
      sum += v;
    }
    for (auto& [i, v] : w) v /= sum;
    return w;
  };
  std::vector<double> mid(size_t{img.width} * nh * 4, 0.0);
  for (uint32_t oy = 0; oy < nh; ++oy) {
    for (auto [y, wy] : taps(img.height, nh, oy)) {
      for (size_t i = 0; i < size_t{img.width} * 4; ++i) {
        mid[oy * size_t{img.width} * 4 + i] += wy * img.px[y * size_t{img.width} * 4 + i];
      }
    }
  }
  ScaledImage out{std::vector<uint8_t>(size_t{nw} * nh * 4), nw, nh};
  for (uint32_t oy = 0; oy < nh; ++oy) {
    for (uint32_t ox = 0; ox < nw; ++ox) {
      for (int c = 0; c < 4; ++c) {
        double acc = 0;
        for (auto [x, wx] : taps(img.width, nw, ox)) acc += wx * mid[(oy * size_t{img.width} + x) * 4 + c];
        out.pixels[(size_t{oy} * nw + ox) * 4 + c] =
            static_cast<uint8_t>(std::clamp(std::round(acc), 0.0, 255.0));
      }
    }
  }
  return out;
}

TEST(ScaleBgraTest, MatchesTheTriangleFilterOnRandomImages) {
  std::mt19937 rng(8);
  const float factors[] = {0.05f, 0.1f, 0.33f, 0.5f, 0.66f, 0.75f, 0.9f, 0.998f};
  for (int round = 0; round < 24; ++round) {
    const uint32_t w = 2 + rng() % 120, h = 2 + rng() % 90;
    const float f = factors[round % std::size(factors)];
    const Bgra img = random_image(rng, w, h);
    auto got = scale_bgra(img.px, w, h, f);
    ASSERT_TRUE(got);
    const auto nw = std::max<uint32_t>(static_cast<uint32_t>(std::round(f * float(w))), 1);
    const auto nh = std::max<uint32_t>(static_cast<uint32_t>(std::round(f * float(h))), 1);
    if (nw == w && nh == h) {
      EXPECT_TRUE(got->pixels == img.px);
      continue;
    }
    ASSERT_EQ(got->width, nw);
    ASSERT_EQ(got->height, nh);
    const ScaledImage want = reference_scale(img, nw, nh);
    // Single against double precision: at most one code apart.
    for (size_t i = 0; i < want.pixels.size(); ++i) {
      ASSERT_LE(std::abs(int{got->pixels[i]} - int{want.pixels[i]}), 1)
          << w << "x" << h << " @" << f << " at " << i;
    }
  }
}

TEST(ScaleBgraTest, EdgeCases) {
  std::mt19937 rng(9);
  const Bgra img = random_image(rng, 100, 60);
  auto tiny = scale_bgra(img.px, 100, 60, 0.01f);  // held to 0.05
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->width, 5u);
  EXPECT_EQ(tiny->height, 3u);

  for (float f : {0.9995f, 1.0f, 2.0f, std::nanf("")}) {
    auto same = scale_bgra(img.px, 100, 60, f);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->width, 100u);
    EXPECT_TRUE(same->pixels == img.px) << f;
  }

  const Bgra one = random_image(rng, 1, 1);
  auto still_one = scale_bgra(one.px, 1, 1, 0.5f);
  ASSERT_TRUE(still_one);
  EXPECT_EQ(still_one->width, 1u);
  EXPECT_EQ(still_one->height, 1u);
  EXPECT_TRUE(still_one->pixels == one.px);

  // A buffer one byte short, or no pixels: an error rather than a buffer
  // that does not match its size.
  EXPECT_FALSE(scale_bgra(std::span(img.px).first(img.px.size() - 1), 100, 60, 0.5f));
  EXPECT_FALSE(scale_bgra(img.px, 0, 60, 0.5f));
  // A longer buffer is fine; the extra bytes are not part of the image.
  std::vector<uint8_t> longer = img.px;
  longer.resize(longer.size() + 7, 0xAB);
  auto copy = scale_bgra(longer, 100, 60, 1.0f);
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->pixels == img.px);
}

}  // namespace
}  // namespace orvel_app::screenshot
