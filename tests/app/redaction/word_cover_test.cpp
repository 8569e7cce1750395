#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/redaction/glyph_cover.hpp"

namespace {

using orvel_app::text_band::PixelBox;
using orvel_app::text_band::word_cover;

constexpr uint32_t kW = 400, kH = 120;

// A white page with glyphs as dark blocks: three lines, each of words of
// 8 x 12 px glyphs two columns apart, words 10 columns apart.
struct Page {
  std::vector<uint8_t> px = std::vector<uint8_t>(size_t{kW} * kH * 4, 255);
  std::vector<std::vector<PixelBox>> words;  // per line, the ink box of each word

  void glyph(int64_t x, int64_t y) {
    for (int64_t r = y; r < y + 12; ++r)
      for (int64_t c = x; c < x + 8; ++c) {
        uint8_t* p = &px[(size_t(r) * kW + size_t(c)) * 4];
        p[0] = p[1] = p[2] = 20;
      }
  }
  // A line at row y with words of these many glyphs from x.
  void line(int64_t x, int64_t y, std::vector<int> letters) {
    words.emplace_back();
    for (int n : letters) {
      for (int k = 0; k < n; ++k) glyph(x + 10 * k, y);
      words.back().push_back({x, y, x + 10 * n - 2, y + 12});
      x += 10 * n + 8;
    }
  }
  std::vector<PixelBox> all_words() const {
    std::vector<PixelBox> out;
    for (const auto& l : words) out.insert(out.end(), l.begin(), l.end());
    return out;
  }
};

Page three_lines() {
  Page p;
  p.line(10, 10, {6, 4, 8});
  p.line(10, 40, {3, 9, 5});
  p.line(10, 70, {7, 7});
  return p;
}

bool covered(const std::vector<PixelBox>& pieces, int64_t x, int64_t y) {
  for (const PixelBox& b : pieces)
    if (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1) return true;
  return false;
}

bool covers_box(const std::vector<PixelBox>& pieces, const PixelBox& b) {
  for (int64_t y = b.y0; y < b.y1; ++y)
    for (int64_t x = b.x0; x < b.x1; ++x)
      if (!covered(pieces, x, y)) return false;
  return true;
}

bool touches_box(const std::vector<PixelBox>& pieces, const PixelBox& b) {
  for (int64_t y = b.y0; y < b.y1; ++y)
    for (int64_t x = b.x0; x < b.x1; ++x)
      if (covered(pieces, x, y)) return true;
  return false;
}

struct Case {
  std::string what;
  PixelBox drawn;
  bool read;                                      // whether the recogniser's word boxes are given
  std::vector<std::pair<size_t, size_t>> hidden;  // (line, word) covered whole
  std::vector<std::pair<size_t, size_t>> kept;    // (line, word) left untouched
  // (line, word) of a line the box only grazes: covered only where drawn
  std::vector<std::pair<size_t, size_t>> grazed = {};
};

bool covered_outside(const std::vector<PixelBox>& pieces, const PixelBox& b, const PixelBox& drawn) {
  for (int64_t y = b.y0; y < b.y1; ++y)
    for (int64_t x = b.x0; x < b.x1; ++x) {
      const bool in_drawn = x >= drawn.x0 && x < drawn.x1 && y >= drawn.y0 && y < drawn.y1;
      if (!in_drawn && covered(pieces, x, y)) return true;
    }
  return false;
}

TEST(WordCover, CoversTouchedWordsWholeAndNothingElse) {
  const Page page = three_lines();
  const std::vector<PixelBox> words = page.all_words();
  const Case cases[] = {
      // A short drag in the middle of the second word of the first line.
      {"inside a word", {90, 14, 95, 20}, true, {{0, 1}}, {{0, 0}, {0, 2}, {1, 1}}},
      // From the middle of a word rightwards: its first half too.
      {"from a word's middle", {40, 13, 200, 21}, true, {{0, 0}, {0, 1}, {0, 2}}, {{1, 0}, {1, 1}}},
      // Two lines whose words end at different columns: the second line's
      // last word lies beyond the first line's, and is not touched.
      {"two lines", {20, 14, 90, 46}, true, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, {{0, 2}, {1, 2}, {2, 0}}},
      // A flat strip on the leading between lines touches nothing but blank.
      {"leading", {20, 26, 200, 34}, true, {}, {{0, 0}, {1, 0}, {1, 1}}},
      // Without the recogniser's boxes the word the ink shows goes whole.
      {"unread", {90, 14, 95, 20}, false, {{0, 1}}, {{0, 0}, {0, 2}, {1, 1}}},
      // A box over a line that reaches a row or two into the next keeps
      // that line's every other pixel, read or not.
      {"grazing the line below",
       {20, 14, 90, 42},
       true,
       {{0, 0}, {0, 1}},
       {{0, 2}, {2, 0}},
       {{1, 0}, {1, 1}}},
      {"grazing the line below, unread",
       {20, 14, 90, 42},
       false,
       {{0, 0}, {0, 1}},
       {{0, 2}},
       {{1, 0}, {1, 1}}},
      {"grazing the line above",
       {100, 20, 160, 48},
       true,
       {{1, 1}, {1, 2}},
       {{1, 0}, {2, 0}},
       {{0, 1}, {0, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto cover = word_cover(page.px, kW, kH, c.drawn,
                                  c.read ? std::span<const PixelBox>(words) : std::span<const PixelBox>());
    ASSERT_FALSE(cover.pieces.empty());
    EXPECT_TRUE(covers_box(cover.pieces, c.drawn)) << "the drawn box is covered";
    for (auto [l, w] : c.hidden)
      EXPECT_TRUE(covers_box(cover.pieces, page.words[l][w])) << "word " << l << "." << w << " whole";
    for (auto [l, w] : c.kept)
      EXPECT_FALSE(touches_box(cover.pieces, page.words[l][w])) << "word " << l << "." << w << " untouched";
    for (auto [l, w] : c.grazed)
      EXPECT_FALSE(covered_outside(cover.pieces, page.words[l][w], c.drawn))
          << "word " << l << "." << w << " covered beyond the drawn box";
    for (size_t i = 0; i < cover.pieces.size(); ++i)
      for (size_t j = i + 1; j < cover.pieces.size(); ++j) {
        const PixelBox &a = cover.pieces[i], &b = cover.pieces[j];
        EXPECT_FALSE(a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1) << "pieces overlap";
      }
    if (!c.hidden.empty()) {
      EXPECT_GE(cover.text_px, 12) << "the strength follows the words' height";
    }
  }
  // Unread, a cut glyph is covered whole.
  const auto unread = word_cover(page.px, kW, kH, {90, 14, 95, 20}, {});
  EXPECT_TRUE(covers_box(unread.pieces, {88, 10, 96, 22}));
}

TEST(WordCover, AWordBoxFarTallerThanTheOthersIsNoWord) {
  const Page page = three_lines();
  std::vector<PixelBox> words = page.all_words();
  words.push_back({0, 0, 300, 110});  // a picture read as text
  const auto cover = word_cover(page.px, kW, kH, {90, 14, 95, 20}, words);
  EXPECT_TRUE(covers_box(cover.pieces, page.words[0][1]));
  EXPECT_FALSE(touches_box(cover.pieces, page.words[1][0]));
}

}  // namespace
