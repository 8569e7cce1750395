#include "app/redaction/word_finder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using orvel_app::text_band::find_ink_lines;
using orvel_app::text_band::InkLine;
using orvel_app::text_band::PixelBox;
using orvel_app::text_band::touches_line;

constexpr uint32_t kW = 480, kH = 160;

// A page of blocks standing for glyphs: x-height letters, ascenders,
// descenders and specks (the dot of a token), on a ground of any colour.
struct Page {
  std::vector<uint8_t> px;
  explicit Page(uint8_t ground = 255, uint8_t ink = 20) : px(size_t{kW} * kH * 4, ground), ink_(ink) {}
  void block(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    for (int64_t r = y0; r < y1; ++r)
      for (int64_t c = x0; c < x1; ++c) {
        uint8_t* p = &px[(size_t(r) * kW + size_t(c)) * 4];
        p[0] = p[1] = p[2] = ink_;
      }
  }
  // A word of `n` letters 8 wide, 2 apart, on the line whose x-height runs
  // from `top` for 10 rows; every third letter an ascender (4 rows up), the
  // last a descender (4 rows down). Its ink box is returned.
  PixelBox word(int64_t x, int64_t top, int n, int64_t pitch = 10) {
    PixelBox ink{x, top, x, top + 10};
    for (int k = 0; k < n; ++k) {
      const int64_t y0 = k % 3 == 1 ? top - 4 : top, y1 = k == n - 1 ? top + 14 : top + 10;
      block(x + pitch * k, y0, x + pitch * k + 8, y1);
      ink.x1 = x + pitch * k + 8;
      ink.y0 = std::min(ink.y0, y0);
      ink.y1 = std::max(ink.y1, y1);
    }
    return ink;
  }

 private:
  uint8_t ink_;
};

bool inside(const PixelBox& inner, const PixelBox& outer) {
  return inner.x0 >= outer.x0 && inner.x1 <= outer.x1 && inner.y0 >= outer.y0 && inner.y1 <= outer.y1;
}

struct Ground {
  const char* what;
  uint8_t ground, ink;
};

// Lines and their words come from the ink alone, on light and dark grounds:
// each word one box on the line's whole rows, the core on the x-height.
TEST(WordFinder, FindsLinesAndTheirWordsFromTheInk) {
  for (const Ground g : {Ground{"dark on white", 255, 20}, Ground{"light on a terminal", 16, 200},
                         Ground{"dark on grey", 200, 60}}) {
    SCOPED_TRACE(g.what);
    Page page(g.ground, g.ink);
    const PixelBox a = page.word(20, 30, 5), b = page.word(80, 30, 7), c = page.word(172, 30, 4);
    const PixelBox next = page.word(20, 62, 6);
    const std::vector<InkLine> lines = find_ink_lines(page.px, kW, kH, {100, 34, 110, 38});
    ASSERT_EQ(lines.size(), 1u) << "only the line the area reaches";
    const InkLine& line = lines.front();
    ASSERT_EQ(line.words.size(), 3u);
    const PixelBox expected[] = {a, b, c};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(inside(expected[i], line.words[i])) << "word " << i;
      EXPECT_LE(line.words[i].x1 - line.words[i].x0, expected[i].x1 - expected[i].x0 + 2) << "word " << i;
      EXPECT_EQ(line.words[i].y0, line.ink.y0 - 1) << "the line's whole rows";
      EXPECT_EQ(line.words[i].y1, line.ink.y1 + 1);
    }
    EXPECT_EQ(line.core_y0, 30);
    EXPECT_EQ(line.core_y1, 40);
    EXPECT_FALSE(inside(next, line.ink));
  }
}

// A speck between two letters (the dot of "deploy@orchard.internal")
// keeps the token one word; a speck in a word space does not join words.
TEST(WordFinder, ASpeckInsideATokenKeepsItOneWord) {
  Page page;
  page.word(20, 40, 4, 12);
  page.block(66, 48, 68, 50);  // the dot, 2 x 2, between two letters 12 apart
  page.word(68 + 2, 40, 4, 12);
  const std::vector<InkLine> lines = find_ink_lines(page.px, kW, kH, {30, 42, 40, 46});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines.front().words.size(), 1u);
}

struct TouchCase {
  const char* what;
  PixelBox drawn;
  bool touches;
};

// A box touches the line whose x-height it overlaps, or whose ink rows hold
// its middle (a press along the top or the bottom ink row); one that only
// grazes a neighbour's descenders or ascenders does not touch it.
TEST(WordFinder, TouchesTheLinesOfItsMiddleAndOfTheXHeightItOverlaps) {
  Page page;
  page.word(20, 40, 8);
  const std::vector<InkLine> lines = find_ink_lines(page.px, kW, kH, {20, 36, 120, 54});
  ASSERT_EQ(lines.size(), 1u);
  const InkLine& line = lines.front();
  const TouchCase cases[] = {
      {"on the x-height", {30, 42, 60, 46}, true},
      {"along the bottom ink row", {20, 50, 100, 57}, true},
      {"along the top ink row", {20, 32, 100, 40}, true},
      {"grazing the descenders from below", {20, 52, 100, 70}, false},
      {"grazing the ascenders from above", {20, 20, 100, 38}, false},
      {"a slice of the x-height's top row from above", {20, 30, 100, 41}, false},
      {"a quarter of the x-height from below", {20, 47, 100, 70}, true},
      {"beside the line", {200, 40, 240, 50}, false},
  };
  for (const TouchCase& c : cases) EXPECT_EQ(touches_line(line, c.drawn), c.touches) << c.what;
}

// A dot in a monospaced token stands in a cell as wide as a letter's: the
// blanks either side of it are wider than the letter gaps, narrower than a
// space, and the token stays one word.
TEST(WordFinder, ADotInAMonospacedTokenKeepsItOneWord) {
  Page page;
  // Letters 8 wide in cells of 10 (gaps of 2); the dot, 2 x 2, in the
  // middle of its own cell (gaps of 6); a space after the token (12).
  const PixelBox first = page.word(20, 40, 7);
  page.block(20 + 70 + 4, 48, 20 + 70 + 6, 50);
  const PixelBox second = page.word(20 + 80, 40, 6);
  const PixelBox next = page.word(20 + 80 + 60 + 12, 40, 4);
  const std::vector<InkLine> lines = find_ink_lines(page.px, kW, kH, {30, 42, 40, 46});
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines.front().words.size(), 2u);
  EXPECT_TRUE(inside(first, lines.front().words[0]));
  EXPECT_TRUE(inside(second, lines.front().words[0]));
  EXPECT_TRUE(inside(next, lines.front().words[1]));
}

// A solid block of ink wider than tall at the height of the letters around
// it (letters of small text run together by their anti-aliased edges,
// Chinese characters touching) is a word of their line, not a bar.
TEST(WordFinder, ASolidBlockAtTheTextsHeightIsAWord) {
  Page page;
  page.word(20, 30, 4);
  page.block(70, 30, 91, 40);
  page.word(100, 30, 4);
  const std::vector<InkLine> lines = find_ink_lines(page.px, kW, kH, {20, 32, 60, 36});
  ASSERT_EQ(lines.size(), 1u);
  const InkLine& line = lines.front();
  EXPECT_EQ(line.ink.y0, 26);
  EXPECT_EQ(line.ink.y1, 44);
  EXPECT_TRUE(std::any_of(line.words.begin(), line.words.end(),
                          [](const PixelBox& w) { return w.x0 <= 70 && w.x1 >= 91; }));
}

// Grain scattered over the leading above a line (a photo's) takes no part
// in the line's rows.
TEST(WordFinder, SpecksAboveALineDoNotHeightenIt) {
  Page page;
  page.word(20, 40, 8);
  for (int64_t x = 24; x < 100; x += 9) page.block(x, 28 + x % 3, x + 2, 30 + x % 3);
  const std::vector<InkLine> lines = find_ink_lines(page.px, kW, kH, {20, 42, 100, 48});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines.front().ink.y0, 36);
  EXPECT_EQ(lines.front().ink.y1, 54);
}

TEST(WordFinder, NothingForABlankAreaOrATooSmallBuffer) {
  Page page;
  page.word(20, 40, 5);
  EXPECT_TRUE(find_ink_lines(page.px, kW, kH, {20, 100, 200, 140}).empty());
  EXPECT_TRUE(find_ink_lines(std::span<const uint8_t>(page.px).first(100), kW, kH, {20, 40, 60, 50}).empty());
  EXPECT_TRUE(find_ink_lines(page.px, kW, kH, {60, 40, 60, 50}).empty());
}

}  // namespace
