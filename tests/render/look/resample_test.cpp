#include "render/look/resample.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

namespace look = orvel_render::look;

// Bytes unlike their neighbours in every channel, so a pixel read from the
// wrong place or a channel from the wrong pixel shows.
std::vector<uint8_t> noise(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  uint32_t s = 2463534242u;
  for (uint8_t& b : px) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    b = static_cast<uint8_t>(s);
  }
  return px;
}

uint8_t at(const std::vector<uint8_t>& px, uint32_t w, uint32_t x, uint32_t y, int c) {
  return px[(size_t{y} * w + x) * 4 + static_cast<size_t>(c)];
}

struct Size {
  uint32_t w, h;
};

// Each halved pixel is the rounded mean of the 2 x 2 it covers, an odd last
// column or row counted twice; sizes around the vector steps and odd ones.
TEST(ResampleTest, HalvingAveragesEachTwoByTwo) {
  for (const Size s :
       {Size{1, 1}, Size{2, 2}, Size{3, 5}, Size{17, 4}, Size{64, 3}, Size{71, 9}, Size{130, 7}}) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
    const std::vector<uint8_t> src = noise(s.w, s.h);
    std::vector<uint8_t> out;
    look::halve_pixels(src, s.w, s.h, out);
    const uint32_t hw = (s.w + 1) / 2, hh = (s.h + 1) / 2;
    ASSERT_EQ(out.size(), size_t{hw} * hh * 4);
    int wrong = 0;
    for (uint32_t y = 0; y < hh; ++y) {
      for (uint32_t x = 0; x < hw; ++x) {
        const uint32_t x1 = std::min(2 * x + 1, s.w - 1), y1 = std::min(2 * y + 1, s.h - 1);
        for (int c = 0; c < 4; ++c) {
          const unsigned sum = at(src, s.w, 2 * x, 2 * y, c) + at(src, s.w, x1, 2 * y, c) +
                               at(src, s.w, 2 * x, y1, c) + at(src, s.w, x1, y1, c);
          wrong += at(out, hw, x, y, c) != (sum + 2) / 4;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// Enlarged twice, each pixel is 9/16 of the source pixel it lies in, 3/16
// of each neighbour towards it and 1/16 of the one diagonally towards it,
// edges repeating; a size one short of twice crops the last column or row.
TEST(ResampleTest, EnlargingTwiceKeepsPixelCentres) {
  struct Case {
    Size src, out;
  };
  for (const Case k : {Case{{1, 1}, {2, 2}}, Case{{1, 1}, {1, 1}}, Case{{3, 2}, {6, 4}}, Case{{5, 3}, {9, 5}},
                       Case{{16, 2}, {32, 3}}, Case{{37, 6}, {73, 12}}, Case{{100, 4}, {200, 7}}}) {
    SCOPED_TRACE(testing::Message() << k.src.w << "x" << k.src.h << " to " << k.out.w << "x" << k.out.h);
    const std::vector<uint8_t> src = noise(k.src.w, k.src.h);
    std::vector<uint8_t> out(size_t{k.out.w} * k.out.h * 4, 0);
    look::enlarge_pixels_twice(src, k.src.w, k.src.h, out, k.out.w, k.out.h);
    // The source pixel an output pixel lies in, and the one beside it
    // towards its centre.
    const auto pair = [](uint32_t X, uint32_t n) {
      const uint32_t own = X / 2;
      const uint32_t next = X % 2 == 0 ? (own == 0 ? 0 : own - 1) : std::min(own + 1, n - 1);
      return std::pair{own, next};
    };
    int wrong = 0;
    for (uint32_t Y = 0; Y < k.out.h; ++Y) {
      const auto [j, jn] = pair(Y, k.src.h);
      for (uint32_t X = 0; X < k.out.w; ++X) {
        const auto [i, in] = pair(X, k.src.w);
        for (int c = 0; c < 4; ++c) {
          const unsigned sum = 9u * at(src, k.src.w, i, j, c) + 3u * at(src, k.src.w, in, j, c) +
                               3u * at(src, k.src.w, i, jn, c) + at(src, k.src.w, in, jn, c);
          wrong += at(out, k.out.w, X, Y, c) != (sum + 8) / 16;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// An opaque source enlarges opaque: the canvas paints such rows straight.
TEST(ResampleTest, EnlargingOpaquePixelsKeepsThemOpaque) {
  std::vector<uint8_t> src = noise(21, 5);
  for (size_t i = 3; i < src.size(); i += 4) src[i] = 255;
  std::vector<uint8_t> out(size_t{41} * 10 * 4);
  look::enlarge_pixels_twice(src, 21, 5, out, 41, 10);
  for (size_t i = 3; i < out.size(); i += 4) ASSERT_EQ(out[i], 255) << "pixel " << i / 4;
}

// The rows said to stay opaque are the very rows that do when the rows
// around the opaque ones are see-through, whatever the sizes and where the
// opaque run lies; none are said when no source row is opaque.
TEST(ResampleTest, EnlargedRowsWithinAnOpaqueRunAreTheRowsThatStayOpaque) {
  struct Case {
    uint32_t h, H, first, end;
  };
  const Case cases[] = {
      {6, 12, 0, 6},                               // all opaque
      {6, 11, 0, 6},                               // an odd height cuts the last row's twin
      {6, 12, 0, 4},                               // see-through at the bottom
      {6, 12, 2, 6},                               // and at the top
      {9, 18, 3, 5},                               // two opaque rows in the middle
      {9, 17, 4, 5},                               // one
      {1, 2, 0, 1},  {1, 1, 0, 1}, {5, 10, 2, 2},  // one source row; an empty run
  };
  constexpr uint32_t w = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.h << " rows to " << c.H << ", opaque " << c.first << ".." << c.end);
    std::vector<uint8_t> src = noise(w, c.h);
    for (uint32_t y = 0; y < c.h; ++y)
      for (uint32_t x = 0; x < w; ++x) src[(size_t{y} * w + x) * 4 + 3] = y >= c.first && y < c.end ? 255 : 0;
    const uint32_t W = 2 * w - 1;
    std::vector<uint8_t> out(size_t{W} * c.H * 4);
    look::enlarge_pixels_twice(src, w, c.h, out, W, c.H);
    std::vector<bool> opaque(c.H, true);
    for (uint32_t Y = 0; Y < c.H; ++Y)
      for (uint32_t X = 0; X < W; ++X) opaque[Y] = opaque[Y] && out[(size_t{Y} * W + X) * 4 + 3] == 255;
    const look::RowRun run = look::enlarged_rows_within({c.first, c.end}, c.h, c.H);
    for (uint32_t Y = 0; Y < c.H; ++Y) EXPECT_EQ(Y >= run.first && Y < run.end, opaque[Y]) << "row " << Y;
  }
}

// A run of rows made on its own (a draft's rows enlarged into a window,
// whose rows lie further apart) is those rows of the whole enlargement, and
// nothing beside them is touched.
TEST(ResampleTest, RowsEnlargedOnTheirOwnAreThoseOfTheWholeEnlargement) {
  struct Case {
    uint32_t w, h, W, H, first, end;
  };
  const Case cases[] = {
      {21, 9, 42, 18, 0, 18},
      {21, 9, 41, 17, 5, 12},
      {21, 9, 42, 18, 17, 18},
      {8, 4, 16, 8, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " to " << c.W << "x" << c.H << ", rows "
                                    << c.first << ".." << c.end);
    const std::vector<uint8_t> src = noise(c.w, c.h);
    std::vector<uint8_t> whole(size_t{c.W} * c.H * 4);
    look::enlarge_pixels_twice(src, c.w, c.h, whole, c.W, c.H);
    // Into rows 3 pixels longer than the picture's, guarded on both sides.
    const size_t row = size_t{c.W} * 4, stride = row + 12;
    std::vector<uint8_t> window(stride * (c.end - c.first), 0xAB);
    look::enlarge_rows_twice(src, c.w, c.h, window.data(), stride, c.W, c.H, c.first, c.end);
    std::vector<uint8_t> part(whole.size(), 0xCD);
    look::enlarge_pixels_twice(src, c.w, c.h, part, c.W, c.H, c.first, c.end);
    for (uint32_t Y = 0; Y < c.H; ++Y) {
      const bool in = Y >= c.first && Y < c.end;
      for (size_t i = 0; i < row; ++i) {
        ASSERT_EQ(part[Y * row + i], in ? whole[Y * row + i] : 0xCD) << "row " << Y << " byte " << i;
        if (in) {
          ASSERT_EQ(window[(Y - c.first) * stride + i], whole[Y * row + i]) << "row " << Y << " byte " << i;
        }
      }
      if (in) {
        for (size_t i = row; i < stride; ++i)
          ASSERT_EQ(window[(Y - c.first) * stride + i], 0xAB) << "past row " << Y;
      }
    }
  }
}

}  // namespace
