#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/redaction/text_span.hpp"

namespace orvel_app::text_band {
void PrintTo(const TextBand& b, std::ostream* os) {
  *os << "{x " << b.x << ", y " << b.y << ", w " << b.width << ", h " << b.height << "}";
}
}  // namespace orvel_app::text_band

namespace {

using namespace orvel_app::text_band;

struct Rgb {
  uint8_t r, g, b;
};
constexpr Rgb kPaper{250, 250, 250};
constexpr Rgb kInk{20, 20, 30};
constexpr Rgb kDarkPaper{30, 34, 40};
constexpr Rgb kLightInk{225, 225, 220};

// Stroke rows of the little font: glyphs are 16 rows tall, x-height from row 6.
constexpr uint32_t kGlyphRows = 16;
constexpr uint32_t kXHeight = 6;

class Canvas {
 public:
  Canvas(uint32_t width, uint32_t height, Rgb background)
      : width_(width), height_(height), pixels_(size_t{width} * height * 4) {
    fill(0, 0, width, height, background);
  }

  void fill(uint32_t x, uint32_t y, uint32_t w, uint32_t h, Rgb c) {
    for (uint32_t row = y; row < y + h && row < height_; ++row) {
      for (uint32_t col = x; col < x + w && col < width_; ++col) {
        uint8_t* p = pixels_.data() + (size_t{row} * width_ + col) * 4;
        p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255;
      }
    }
  }

  // Draws `text` with its top-left stroke pixel at (x, y) in a tiny stroke
  // font: l (ascender stem), h, n, o, i, '.', '#' (a solid box like an icon),
  // '_' (a low rule) and ' ' (a word space of `space` columns). Glyphs sit 2
  // columns apart. Returns the column after the last stroke.
  uint32_t text(uint32_t x, uint32_t y, std::string_view text, Rgb c, uint32_t space = 5, uint32_t gap = 2) {
    uint32_t last_end = x;
    for (char ch : text) {
      uint32_t advance = 0;
      switch (ch) {
        case 'l':
          fill(x, y, 2, kGlyphRows, c);
          advance = 2;
          break;
        case 'h':
        case 'n':
          fill(x, ch == 'h' ? y : y + kXHeight, 2, ch == 'h' ? kGlyphRows : kGlyphRows - kXHeight, c);
          fill(x, y + kXHeight, 7, 2, c);
          fill(x + 5, y + kXHeight, 2, kGlyphRows - kXHeight, c);
          advance = 7;
          break;
        case 'o':
          fill(x, y + kXHeight, 7, 2, c);
          fill(x, y + kGlyphRows - 2, 7, 2, c);
          fill(x, y + kXHeight, 2, kGlyphRows - kXHeight, c);
          fill(x + 5, y + kXHeight, 2, kGlyphRows - kXHeight, c);
          advance = 7;
          break;
        case 'i':
          fill(x, y + 2, 2, 2, c);
          fill(x, y + kXHeight, 2, kGlyphRows - kXHeight, c);
          advance = 2;
          break;
        case '.':
          fill(x, y + kGlyphRows - 2, 2, 2, c);
          advance = 2;
          break;
        case '#':
          fill(x, y, 24, kGlyphRows, c);
          advance = 24;
          break;
        case '_':
          fill(x, y + kGlyphRows - 2, 60, 2, c);
          advance = 60;
          break;
        case ' ':
          x += space - gap;  // the glyph gap below makes up the rest
          continue;
      }
      last_end = x + advance;
      x += advance + gap;
    }
    return last_end;
  }

  std::optional<TextBand> detect(int64_t x, int64_t y) const {
    return detect_text_band(pixels_, width_, height_, x, y);
  }

  const std::vector<uint8_t>& pixels() const { return pixels_; }

 private:
  uint32_t width_;
  uint32_t height_;
  std::vector<uint8_t> pixels_;  // BGRA
};

// The band of a line whose strokes cover columns [first, end) and rows
// [top, top + 16): one halo pixel of edge ink around the strokes makes the
// line 18 rows high, then 3 rows and 3 columns of margin on each side.
TextBand line_band(uint32_t first, uint32_t end, uint32_t top) {
  const uint32_t left = first - 1 - 3;
  const uint32_t right = end + 3;  // (end - 1) + 1 halo + 3 margin
  return TextBand{left, top - 1 - 3, right - left + 1, kGlyphRows + 2 + 6};
}

TEST(DetectTextBandTest, FindsTheLineOnLightAndDarkBackgrounds) {
  const struct {
    const char* name;
    Rgb paper, ink;
  } themes[] = {{"dark on light", kPaper, kInk}, {"light on dark", kDarkPaper, kLightInk}};
  for (const auto& t : themes) {
    Canvas c(400, 200, t.paper);
    c.text(20, 40, "hollo hillo", t.ink);  // a line above, to stay out of
    const uint32_t end = c.text(30, 90, "hill noon holl", t.ink);
    c.text(20, 140, "nohl", t.ink);  // and one below
    const TextBand expected = line_band(30, end, 90);
    // On a stem, on the arch of an h, at the top and bottom of the strokes.
    for (auto [x, y] : {std::pair{30, 100}, {62, 96}, {31, 90}, {40, 105}}) {
      EXPECT_EQ(c.detect(x, y), expected) << t.name << " at " << x << "," << y;
    }
  }
}

// A line that starts with short letters: a press on them, where the strip
// around the point sees none of the tall ones, still finds the line's whole
// height, as a press on the tall letters does.
TEST(DetectTextBandTest, APressOnShortLettersFindsTheWholeLine) {
  Canvas c(400, 200, kPaper);
  const uint32_t end = c.text(30, 90, "nonnonnon nonnon hill", kInk);
  const TextBand expected = line_band(30, end, 90);
  for (auto [x, y] : {std::pair{30, 100}, {31, 98}, {80, 100}, {end - 2, 100}}) {
    EXPECT_EQ(c.detect(x, y), expected) << "at " << x << "," << y;
  }
}

// A press on the line's first word, whose glyphs stop at the baseline, still
// takes in a descender further along; a window's edge beside the line, inked
// from the top of the picture to its bottom, does not carry the band down
// with it.
TEST(DetectTextBandTest, APressAtTheStartReachesDescendersFurtherAlongBesideAWindowEdge) {
  for (const bool edge : {false, true}) {
    Canvas c(400, 200, kPaper);
    if (edge) c.fill(6, 0, 1, 200, kInk);
    const uint32_t end = c.text(30, 90, "nonnon hill nonnon", kInk);
    c.fill(end - 7, 90 + kGlyphRows, 2, 6, kInk);  // a descender under the last word
    const auto band = c.detect(31, 98);
    ASSERT_TRUE(band) << "edge " << edge;
    EXPECT_LE(band->y, 90u) << "edge " << edge;
    EXPECT_GE(band->y + band->height, 90u + kGlyphRows + 6) << "edge " << edge;
  }
}

TEST(DetectTextBandTest, WalksOverWordSpacesAndPunctuationButNotFarOrForeignInk) {
  const uint32_t top = 50;
  // Line height g = 18: near gap a = 8, blank limit b = 28, after a short
  // piece c = 46 blank columns. Blank columns between glyphs are the gap less
  // the two halo columns.
  const struct {
    const char* name;
    const char* tail;  // drawn after "hill", starting at the given gap
    uint32_t gap;      // columns between the strokes of "hill" and the tail
    bool joined;
  } cases[] = {
      {"word space", "noon", 6, true},
      {"wide word space", "noon", 10, true},                 // 8 blank columns, the near gap
      {"word past the near gap", "noon", 11, false},         // 9 blank columns
      {"full stop far off", ".", 25, true},                  // short pieces join up to b blanks
      {"full stop beyond the blank limit", ".", 31, false},  // 29 blank columns
      {"solid box past the near gap", "#", 12, false},       // dense, wide: an icon
      {"underline after a gap", "_", 20, true},              // low runs are part of the line
  };
  for (const auto& c : cases) {
    Canvas canvas(400, 120, kPaper);
    const uint32_t word_end = canvas.text(40, top, "hill", kInk);
    const uint32_t tail_end = canvas.text(word_end + c.gap, top, c.tail, kInk);
    const auto band = canvas.detect(41, top + 8);
    ASSERT_TRUE(band) << c.name;
    EXPECT_EQ(*band, line_band(40, c.joined ? tail_end : word_end, top)) << c.name;
  }

  // After a short piece sets the wide limit, a piece 40 blank columns further
  // (more than b = 28, less than c = 46) still joins.
  Canvas canvas(400, 120, kPaper);
  const uint32_t word_end = canvas.text(40, top, "hill", kInk);
  const uint32_t dot_end = canvas.text(word_end + 20, top, ".", kInk);
  const uint32_t far_end = canvas.text(dot_end + 42, top, ".", kInk);
  EXPECT_EQ(canvas.detect(41, top + 8), line_band(40, far_end, top));
}

TEST(DetectTextBandTest, ReturnsNothingOffText) {
  Canvas c(300, 120, kPaper);
  c.text(40, 50, "hill noon", kInk);
  c.fill(200, 10, 40, 100, kInk);  // a bar taller than n = 40 rows
  c.fill(100, 100, 80, 4, kInk);   // a rule 6 rows high with its halo
  const struct {
    const char* name;
    int64_t x, y;
  } points[] = {
      {"blank background", 150, 20},   {"a space between words: no ink in the point's column", 61, 58},
      {"left of the image", -1, 55},   {"below the image", 45, 120},
      {"right of the image", 300, 55}, {"inside a tall block", 220, 60},
      {"on a thin rule", 140, 101},
  };
  for (const auto& p : points) EXPECT_FALSE(c.detect(p.x, p.y)) << p.name;

  // Pictures too small to hold a line, and buffers shorter than the picture.
  const std::vector<uint8_t> tiny(7 * 40 * 4, 0);
  EXPECT_FALSE(detect_text_band(tiny, 7, 40, 3, 3));
  EXPECT_FALSE(detect_text_band(tiny, 40, 7, 3, 3));
  EXPECT_FALSE(detect_text_band(std::span(c.pixels()).first(1000), 300, 120, 41, 58));
  EXPECT_FALSE(detect_text_band(c.pixels(), 0xffffffffu, 0xffffffffu, 41, 58));
  EXPECT_TRUE(c.detect(41, 58));
}

// A drag finds the line it runs along wherever it is pressed: before the
// first letter, in a word space, past the end going left; a drag from the
// blank rows above into the line, or over blank paper, finds none.
TEST(DetectTextBandAlongTest, FindsTheLineTheDragRunsAlong) {
  Canvas c(400, 200, kPaper);
  c.text(20, 30, "hollo hillo", kInk);  // a line above
  const uint32_t end = c.text(60, 90, "hill noon holl", kInk, 8);
  const TextBand line = line_band(60, end, 90);
  const auto along = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    return detect_text_band_along(c.pixels(), 400, 200, x0, y0, x1, y1);
  };
  const struct {
    const char* name;
    int64_t x0, y0, x1, y1;
    std::optional<TextBand> expected;
  } cases[] = {
      {"14 columns before the first letter", 45, 98, 300, 98, line},
      {"2 columns before it", 57, 98, 300, 100, line},
      {"in the space after the first word", 90, 98, 300, 98, line},
      {"past the end, leftwards", end + 10, 98, 100, 98, line},
      {"on ink", 60, 98, 61, 98, line},
      {"from the blank rows above into the line", 100, 70, 200, 98, std::nullopt},
      {"along blank paper", 20, 150, 380, 150, std::nullopt},
      {"away from the line", 45, 98, 10, 98, std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(along(k.x0, k.y0, k.x1, k.y1), k.expected) << k.name;
  EXPECT_FALSE(detect_text_band_along(std::span(c.pixels()).first(1000), 400, 200, 45, 98, 300, 98));
  EXPECT_FALSE(along(-5, 98, 300, 98)) << "a press outside the picture";
}

// The ends of a hiding span move out to the edges of the words they fall in
// (a margin of 18 % of the ink height beyond the halo), and stay in a word
// space or past the line.
TEST(WordSpanTest, EndsMoveToTheEdgesOfTheirWords) {
  Canvas c(400, 200, kPaper);
  const uint32_t hill_end = c.text(60, 90, "hill", kInk);
  const uint32_t noon = hill_end + 8;
  const uint32_t noon_end = c.text(noon, 90, "noon", kInk);
  const uint32_t end = c.text(noon_end + 8, 90, "holl", kInk);
  const TextBand band = line_band(60, end, 90);
  // Ink 18 rows high with its halo: a margin of 3 columns past the halo.
  const struct {
    const char* name;
    int64_t x0, x1;
    std::pair<int64_t, int64_t> expected;
  } cases[] = {
      {"inside the second word, to past the end", noon + 9, end + 20, {noon - 4, end + 20}},
      {"in the word spaces", hill_end + 4, noon_end + 4, {hill_end + 4, noon_end + 4}},
      {"on the first stroke, to inside the first word", 61, 70, {56, hill_end + 3}},
      {"either order", 70, 61, {56, hill_end + 3}},
      {"in a letter gap of the second word", noon + 8, noon + 8, {noon - 4, noon_end + 3}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(word_span(c.pixels(), 400, 200, band, k.x0, k.x1), k.expected) << k.name;
  }
}

// A press on the top or the bottom row of a line's strokes, where the row
// holds a single stroke's pixels, or a little before the first letter,
// finds the line; a press in the blank rows well between two lines finds
// neither.
TEST(DetectTextBandNearTest, FindsTheLineFromItsEdgeRowsAndJustBeforeIt) {
  Canvas c(400, 200, kPaper);
  c.text(20, 30, "nono", kInk);
  // Anti-aliased edges: a light pixel then a faint one above the arch of
  // the first n and below the bowl of the first o, the faint one off the
  // paper too little to count as ink.
  const uint32_t end = c.text(60, 90, "nonon", kInk);
  c.fill(62, 95, 1, 1, Rgb{215, 215, 215});
  c.fill(62, 94, 1, 1, Rgb{232, 232, 232});
  c.fill(70, 106, 1, 1, Rgb{215, 215, 215});
  c.fill(70, 107, 1, 1, Rgb{232, 232, 232});
  const auto near = [&](int64_t x, int64_t y) {
    return detect_text_band_near(c.pixels(), 400, 200, x, y, 16);
  };
  ASSERT_FALSE(c.detect(62, 94)) << "the top row holds too little ink";
  ASSERT_FALSE(c.detect(70, 107)) << "the bottom row holds too little ink";
  ASSERT_FALSE(c.detect(50, 100)) << "no ink in the press column";
  for (auto [x, y] : {std::pair{62, 94}, {70, 107}, {50, 100}, {59, 100}}) {
    const auto band = near(x, y);
    ASSERT_TRUE(band) << x << "," << y;
    EXPECT_LE(band->y, 94u) << x << "," << y;
    EXPECT_GE(band->y + band->height, 108u) << x << "," << y;
    EXPECT_GE(band->x + band->width, end) << x << "," << y;
  }
  EXPECT_FALSE(near(150, 70)) << "blank rows between the lines";
  EXPECT_FALSE(near(30, 100)) << "far before the line";
}

// The margin of a band stops halfway to the next ink: terminal lines a few
// rows apart, and the edge of a bar the text sits on, stay outside it.
TEST(DetectTextBandTest, TheMarginStaysOffTheNextLineAndTheBarsEdge) {
  Canvas c(400, 200, kPaper);
  c.text(40, 40, "hill noon", kInk);
  c.text(40, 60, "noon hill", kInk);  // glyphs 20 rows apart: 2 blank rows
  c.text(40, 80, "hill hill", kInk);
  const auto middle = c.detect(42, 68);
  ASSERT_TRUE(middle);
  EXPECT_EQ(middle->y, 58u) << "one blank row above the halo";
  EXPECT_EQ(middle->y + middle->height, 78u) << "one blank row below it";

  Canvas bars(600, 200, kPaper);
  bars.fill(0, 50, 600, 24, kDarkPaper);  // a bar 24 rows high, 3 rows above and 5 below the strokes
  bars.fill(0, 76, 600, 24, Rgb{30, 80, 200});
  const uint32_t end = bars.text(40, 53, "hill noon", kLightInk);
  const auto band = bars.detect(41, 60);
  ASSERT_TRUE(band);
  EXPECT_GE(band->y, 51u) << "the bar's top edge stays out";
  EXPECT_LE(band->y + band->height, 73u) << "the bar's bottom edge stays out";
  EXPECT_LE(band->x + band->width, end + 10) << "the band ends with the text, not with the bar";
}

// Letters standing 4 columns apart and words 12 apart (monospaced text):
// a span pressed inside the second word reaches back to that word's start,
// not to the letter gap before the press.
TEST(WordSpanTest, MonospacedWordsAreNotSplitAtLetterGaps) {
  Canvas c(600, 200, kPaper);
  const uint32_t first_end = c.text(40, 90, "nohl", kInk, 14, 6);
  const uint32_t second = first_end + 14;
  const uint32_t second_end = c.text(second, 90, "honnoh", kInk, 14, 6);
  c.text(second_end + 14, 90, "lino", kInk, 14, 6);
  const auto band = c.detect(second + 1, 98);
  ASSERT_TRUE(band);
  const auto [left, right] = word_span(c.pixels(), 600, 200, *band, second + 30, second + 31);
  EXPECT_LE(left, second - 1) << "the span reaches the pressed word's first letter";
  EXPECT_GT(left, first_end + 1) << "the word before stays out";
  EXPECT_GE(right, second_end) << "the span reaches the pressed word's last letter";
}

// The band of a hiding drag depends on where it starts and ends: a drag
// pressed before the line over a wide gap between two words takes in both.
TEST(DragLineBandTest, JoinsTheLineAcrossWideGapsFromTheDragsEndsAlone) {
  Canvas c(600, 200, kPaper);
  const uint32_t first_end = c.text(60, 90, "hill noon", kInk);
  const uint32_t far = first_end + 80;  // past the walk's blank limit
  const uint32_t end = c.text(far, 90, "holl", kInk);
  const auto band = drag_line_band(c.pixels(), 600, 200, 50, 98, end + 10);
  ASSERT_TRUE(band);
  EXPECT_LE(band->x, 59u);
  EXPECT_GE(band->x + band->width, end);
  EXPECT_EQ(drag_line_band(c.pixels(), 600, 200, end + 10, 98, 50), band) << "either direction";
  EXPECT_FALSE(drag_line_band(c.pixels(), 600, 200, 50, 150, 500)) << "blank paper";
}

TEST(CountInkTest, ClampsAndTakesEitherOrder) {
  Canvas c(20, 20, kPaper);
  c.fill(5, 5, 2, 2, kInk);  // 2 x 2 strokes, a halo ring of 12 around them
  const auto& px = c.pixels();
  EXPECT_EQ(count_ink(px, 20, 20, 0, 19, 0, 19, 250), 16u);
  EXPECT_EQ(count_ink(px, 20, 20, 19, 0, 19, 0, 250), 16u);
  EXPECT_EQ(count_ink(px, 20, 20, -100, 100, -5, 1000, 250), 16u);
  EXPECT_EQ(count_ink(px, 20, 20, 5, 5, 0, 19, 250), 4u);
  // Against a dark background every light pixel is ink.
  EXPECT_EQ(count_ink(px, 20, 20, 0, 19, 0, 0, 20), 20u);
  EXPECT_EQ(count_ink(px, 20, 20, 50, 60, 0, 19, 250), 0u);
  EXPECT_EQ(count_ink(std::span(px).first(100), 20, 20, 0, 19, 0, 19, 250), 0u);
}

// The ink count as its rule reads, pixel by pixel: luma 28 from the
// background, or a spread above 39 in the 3 x 3 neighbourhood within the
// picture.
uint32_t plain_count_ink(const std::vector<uint8_t>& px, int64_t w, int64_t h, int64_t x0, int64_t x1,
                         int64_t y0, int64_t y1, int background) {
  const auto luma = [&](int64_t x, int64_t y) {
    const uint8_t* p = px.data() + (y * w + x) * 4;
    return (11 * p[0] + 59 * p[1] + 30 * p[2]) / 100;
  };
  uint32_t count = 0;
  for (int64_t y = std::max<int64_t>(std::min(y0, y1), 0); y <= std::min(std::max(y0, y1), h - 1); ++y) {
    for (int64_t x = std::max<int64_t>(std::min(x0, x1), 0); x <= std::min(std::max(x0, x1), w - 1); ++x) {
      int lowest = 255, highest = 0;
      for (int64_t ny = y - 1; ny <= y + 1; ++ny)
        for (int64_t nx = x - 1; nx <= x + 1; ++nx)
          if (nx >= 0 && ny >= 0 && nx < w && ny < h) {
            lowest = std::min(lowest, luma(nx, ny));
            highest = std::max(highest, luma(nx, ny));
          }
      if (std::abs(luma(x, y) - background) >= 28 || highest - lowest > 39) ++count;
    }
  }
  return count;
}

// Counts over pictures of every kind (dark and light text, grain, hard
// edges, flat colour; one pixel wide or tall, and wider than the counter takes at once)
// and areas of every shape (a column, a row, past the picture's sides,
// either order) agree with the rule read pixel by pixel.
TEST(CountInkTest, AgreesWithTheRuleReadPixelByPixel) {
  std::mt19937 rng(11);
  const auto pick = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  const struct {
    uint32_t w, h;
  } sizes[] = {{1, 1}, {1, 37}, {53, 1}, {2, 3}, {97, 61}, {2300, 40}, {600, 200}};
  for (const auto& size : sizes) {
    for (int kind = 0; kind < 4; ++kind) {
      SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + " kind " + std::to_string(kind));
      Canvas c(size.w, size.h, kind == 3 ? kDarkPaper : kPaper);
      std::vector<uint8_t> px = c.pixels();
      if ((kind == 0 || kind == 3) && size.w > 40 && size.h > 20) {
        c.text(3, 2, "lino hon. ## ih_", kind == 3 ? kLightInk : kInk);
        px = c.pixels();
      } else if (kind == 1) {
        // Grain: each channel anywhere, so every threshold is met and missed.
        for (size_t i = 0; i < px.size(); ++i) px[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(pick(0, 255));
      } else if (kind == 2) {
        // Soft steps of luma about both thresholds, in blocks.
        for (uint32_t y = 0; y < size.h; ++y)
          for (uint32_t x = 0; x < size.w; ++x) {
            const auto v = static_cast<uint8_t>(120 + ((x / 3 + y / 2) % 5) * 10);
            uint8_t* p = px.data() + (size_t{y} * size.w + x) * 4;
            p[0] = p[1] = p[2] = v;
          }
      }
      const int64_t w = size.w, h = size.h;
      // Every row and every column whole, and from some to the picture's
      // far side.
      for (int64_t y = 0; y < h; ++y) {
        for (const auto& [y0, y1] : {std::pair{y, y}, std::pair{y, y % 7 == 1 ? h + 1 : y}}) {
          ASSERT_EQ(count_ink(px, size.w, size.h, -1, w, y0, y1, 128),
                    plain_count_ink(px, w, h, -1, w, y0, y1, 128))
              << "rows " << y0 << ".." << y1;
        }
      }
      for (int64_t x = 0; x < w; ++x) {
        for (const auto& [x0, x1] : {std::pair{x, x}, std::pair{x, x % 37 == 1 ? w + 1 : x}}) {
          ASSERT_EQ(count_ink(px, size.w, size.h, x0, x1, -1, h, 128),
                    plain_count_ink(px, w, h, x0, x1, -1, h, 128))
              << "columns " << x0 << ".." << x1;
        }
      }
      for (int k = 0; k < 200; ++k) {
        int64_t x0 = pick(-3, w + 2), x1 = pick(-3, w + 2), y0 = pick(-3, h + 2), y1 = pick(-3, h + 2);
        if (k % 3 == 0) x1 = x0;  // a column, as the line search asks most
        if (k % 3 == 1) y1 = y0;  // a row
        if (k == 2) x0 = -5, x1 = w + 5, y0 = -5, y1 = h + 5;
        const int background = static_cast<int>(pick(0, 255));
        ASSERT_EQ(count_ink(px, size.w, size.h, x0, x1, y0, y1, static_cast<uint8_t>(background)),
                  plain_count_ink(px, w, h, x0, x1, y0, y1, background))
            << "columns " << x0 << ".." << x1 << ", rows " << y0 << ".." << y1 << ", background "
            << background;
      }
    }
  }
}

TEST(UnionSameLineTest, MergesOnlyBandsOfOneLine) {
  const struct {
    const char* name;
    TextBand a, b;
    std::optional<TextBand> expected;
  } cases[] = {
      {"same line", {10, 100, 50, 20}, {200, 102, 40, 18}, TextBand{10, 100, 230, 20}},
      {"exactly half the smaller height", {0, 100, 10, 20}, {0, 110, 10, 20}, TextBand{0, 100, 10, 30}},
      {"less than half", {0, 100, 10, 20}, {0, 111, 10, 20}, std::nullopt},
      {"next line", {0, 100, 10, 20}, {0, 124, 10, 20}, std::nullopt},
      {"small band inside a large one", {0, 100, 300, 40}, {20, 110, 5, 8}, TextBand{0, 100, 300, 40}},
      {"empty bands", {5, 5, 0, 0}, {5, 5, 0, 0}, TextBand{5, 5, 1, 1}},
      {"at the end of the range",
       {0, 0xfffffff0u, 10, 0x10},
       {0, 0xfffffff0u, 10, 0x10},
       TextBand{0, 0xfffffff0u, 10, 0xf}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(union_same_line(c.a, c.b), c.expected) << c.name;
    EXPECT_EQ(union_same_line(c.b, c.a), c.expected) << c.name << ", swapped";
  }
}

TEST(SnapSpanToBandTest, KeepsTheSpanInsideTheBand) {
  // 1000 x 500 image, band 300 px wide from x 100, 20 px high from y 50:
  // L = 0.1, R = 0.4, minimum width 7.2 px = 0.0072.
  const TextBand band{100, 50, 300, 20};
  const struct {
    const char* name;
    float x0, x1, left, right;
  } cases[] = {
      {"click without a drag", 0.25f, 0.25f, 0.2464f, 0.2536f},
      {"click at the band's left end", 0.1005f, 0.1005f, 0.1f, 0.1041f},
      {"drag beyond both ends", 0.05f, 0.6f, 0.1f, 0.4f},
      {"drag right to left", 0.3f, 0.15f, 0.15f, 0.3f},
      {"drag wholly past the band", 0.5f, 0.6f, 0.3964f, 0.4f},
      {"tiny drag", 0.2f, 0.201f, 0.1969f, 0.2041f},
  };
  for (const auto& c : cases) {
    const SnappedSpan s = snap_span_to_band(band, 1000, 500, c.x0, c.x1);
    EXPECT_NEAR(s.left, c.left, 1e-5) << c.name;
    EXPECT_NEAR(s.right, c.right, 1e-5) << c.name;
    EXPECT_FLOAT_EQ(s.top, 0.1f) << c.name;
    EXPECT_FLOAT_EQ(s.bottom, 0.14f) << c.name;
  }

  // A degenerate band and image still give a finite span.
  const SnappedSpan s = snap_span_to_band(TextBand{0, 0, 0, 0}, 0, 0, 0.5f, 0.5f);
  EXPECT_FLOAT_EQ(s.left, 0.5f);
  EXPECT_FLOAT_EQ(s.right, 0.5f);
  EXPECT_FLOAT_EQ(s.top, 0.0f);
  EXPECT_FLOAT_EQ(s.bottom, 1.0f);
}

}  // namespace
