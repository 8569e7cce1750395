#include "app/scrolling/stitcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <ostream>

#include "support/numbered_page.hpp"
#include "support/rng.hpp"

namespace orvel_app::scrolling {
void PrintTo(const PushOutcome& outcome, std::ostream* os) {
  *os << outcome_word(outcome.kind);
  if (outcome.kind == PushOutcome::Kind::Appended) *os << "(" << outcome.appended_rows << ")";
}
}  // namespace orvel_app::scrolling

namespace {

using test_support::Rng;

using namespace orvel_app::scrolling;
using Kind = PushOutcome::Kind;
using Bytes = std::vector<uint8_t>;

// A tall BGRA picture of a web page or document: lines of glyph-like ink,
// coloured blocks, gradients, white gaps.
struct Page {
  uint32_t width = 0;
  uint32_t height = 0;
  Bytes pixels;

  uint8_t* at(uint32_t x, uint32_t y) { return pixels.data() + (size_t{y} * width + x) * 4; }
  // Rows [first, first + count) as one packed buffer.
  Bytes rows(uint32_t first, uint32_t count) const {
    auto begin = pixels.begin() + size_t{first} * width * 4;
    return Bytes(begin, begin + size_t{count} * width * 4);
  }
  void set(uint32_t x, uint32_t y, uint8_t b, uint8_t g, uint8_t r) {
    uint8_t* p = at(x, y);
    p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
  }
};

// Glyphs of stems and bars, like type: shifting a line by a row changes the
// ends of strokes, not everything.
void draw_glyph(Page& page, Rng& rng, uint32_t left, uint32_t top, uint32_t width, uint32_t line_height,
                uint8_t ink) {
  const uint32_t x_height = line_height * 2 / 5;
  const uint32_t baseline = line_height * 4 / 5;
  auto fill = [&](uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
    for (uint32_t y = top + y0; y < top + y1 && y < page.height; ++y) {
      for (uint32_t x = left + x0; x < left + x1 && x < page.width; ++x) page.set(x, y, ink, ink, ink + 30);
    }
  };
  const int stems = rng.between(1, 3);
  for (int i = 0; i < stems; ++i) {
    const uint32_t x = rng.between(0, width - 2);
    const uint32_t y0 = rng.between(0, 2) == 0 ? 0 : x_height;
    const uint32_t y1 = rng.between(0, 4) == 0 ? line_height : baseline;
    fill(x, x + rng.between(1, 2), y0, y1);
  }
  const int bars = rng.between(0, 2);
  for (int i = 0; i < bars; ++i) {
    const uint32_t y = rng.between(x_height, baseline - 1);
    fill(0, width, y, y + rng.between(1, 2));
  }
}

void draw_text_line(Page& page, Rng& rng, uint32_t top, uint32_t line_height) {
  const auto ink = static_cast<uint8_t>(rng.between(0, 70));
  uint32_t x = rng.between(4, 30);
  while (x + 12 < page.width) {
    const int glyphs = rng.between(2, 8);
    for (int i = 0; i < glyphs && x + 10 < page.width; ++i) {
      const uint32_t glyph_width = rng.between(4, 9);
      draw_glyph(page, rng, x, top, glyph_width, line_height, ink);
      x += glyph_width + rng.between(1, 2);
    }
    x += rng.between(5, 9);
  }
}

void draw_block(Page& page, Rng& rng, uint32_t top, uint32_t rows) {
  const uint32_t x0 = rng.between(0, page.width / 3);
  const uint32_t x1 = rng.between(2 * page.width / 3, page.width);
  const auto b = static_cast<uint8_t>(rng.between(0, 255));
  const auto g = static_cast<uint8_t>(rng.between(0, 255));
  const auto r = static_cast<uint8_t>(rng.between(0, 255));
  for (uint32_t y = top; y < top + rows && y < page.height; ++y) {
    for (uint32_t x = x0; x < x1; ++x) page.set(x, y, b, g, r);
  }
}

void draw_gradient(Page& page, uint32_t top, uint32_t rows) {
  for (uint32_t y = top; y < top + rows && y < page.height; ++y) {
    for (uint32_t x = 0; x < page.width; ++x) {
      page.set(x, y, static_cast<uint8_t>(x * 255 / page.width), static_cast<uint8_t>(y * 3),
               static_cast<uint8_t>(x + 2 * y));
    }
  }
}

// Sections of text on white, on coloured panels and on gradients, with now
// and then a short picture-like area (a flat block or a gradient) of no text.
// Long stretches of rows that look alike (tall flat areas) are kept out: no
// overlap search can place a frame that shows nothing else.
Page make_page(uint32_t width, uint32_t height, uint64_t seed) {
  Page page{width, height, Bytes(size_t{width} * height * 4, 255)};
  Rng rng(seed);
  uint32_t y = 0;
  while (y < height) {
    const int kind = rng.between(0, 9);
    if (kind >= 8) {
      const uint32_t rows = rng.between(10, 30);
      kind == 8 ? draw_block(page, rng, y, rows) : draw_gradient(page, y, rows);
      y += rows + rng.between(3, 10);
      continue;
    }
    const uint32_t lines = rng.between(1, 6);
    uint32_t rows = 0;
    std::vector<std::pair<uint32_t, uint32_t>> text;  // top and height of each line
    for (uint32_t i = 0; i < lines; ++i) {
      const uint32_t line_height = rng.between(12, 22);
      rows += rng.between(3, 10);
      text.emplace_back(y + rows, line_height);
      rows += line_height;
    }
    rows += rng.between(3, 10);
    if (kind == 6) draw_block(page, rng, y, rows);
    if (kind == 7) draw_gradient(page, y, rows);
    for (auto [top, line_height] : text) draw_text_line(page, rng, top, line_height);
    y += rows;
  }
  return page;
}

// A page turned on its side: what a horizontal scroll shows.
Page wide_page(const Page& tall) {
  return Page{tall.height, tall.width, transpose_bgra(tall.pixels, tall.width, tall.height)};
}

// Columns [first, first + count) of a wide page, transposed for the stitcher.
Bytes column_frame(const Page& wide, uint32_t first, uint32_t count) {
  Bytes window(size_t{count} * wide.height * 4);
  for (uint32_t y = 0; y < wide.height; ++y) {
    std::memcpy(window.data() + size_t{y} * count * 4,
                wide.pixels.data() + (size_t{y} * wide.width + first) * 4, size_t{count} * 4);
  }
  return transpose_bgra(window, count, wide.height);
}

Stitcher make_stitcher(const Bytes& frame, uint32_t width, uint32_t height, uint32_t cap,
                       ScrollAxis axis = ScrollAxis::Vertical) {
  auto s = Stitcher::create(frame, width, height, cap, axis);
  EXPECT_TRUE(s.has_value()) << s.error().message;
  return std::move(*s);
}

void add_noise(Bytes& frame, Rng& rng, int amplitude) {
  for (size_t i = 0; i < frame.size(); ++i) {
    if (i % 4 == 3) continue;
    frame[i] = static_cast<uint8_t>(std::clamp(frame[i] + rng.between(-amplitude, amplitude), 0, 255));
  }
}

constexpr uint32_t kWidth = 320;
constexpr uint32_t kFrame = 1000;

class StitcherTest : public testing::Test {
 protected:
  Page page_ = make_page(kWidth, 8000, 7);
};

TEST_F(StitcherTest, ExactFramesGiveThePageBackByteForByte) {
  // Steps of every size the vertical limits accept (more than 4 percent and at
  // most 82 percent new), with repeated frames in between.
  const std::vector<uint32_t> steps = {41, 120, 0, 333, 57, 820, 250, 0, 0, 64, 199, 777, 45, 500};
  Stitcher s = make_stitcher(page_.rows(0, kFrame), kWidth, kFrame, 32768);
  uint32_t offset = 0;
  for (uint32_t step : steps) {
    offset += step;
    const PushOutcome expected = step == 0 ? PushOutcome::of(Kind::Identical) : PushOutcome::appended(step);
    EXPECT_EQ(s.push(page_.rows(offset, kFrame)), expected) << "at offset " << offset;
  }
  EXPECT_EQ(s.current_height(), offset + kFrame);
  EXPECT_FALSE(s.full());
  EXPECT_TRUE(s.image() == page_.rows(0, offset + kFrame));
}

TEST_F(StitcherTest, RecyclingPushesMatchCopyingPushesFrameForFrame) {
  // A caller that hands its frames over and writes the next one into the
  // memory it gets back, as a capture session does: every outcome and the
  // image must be those of plain pushes, including frames that are refused
  // or keep the old reference.
  Bytes unrelated = make_page(kWidth, kFrame, 99).pixels;
  Bytes blinked = page_.rows(1400, kFrame);
  for (size_t i = 0; i < 64 * 4; ++i) blinked[i] ^= 0x5a;
  const std::vector<Bytes> frames = {
      page_.rows(300, kFrame), page_.rows(300, kFrame),  unrelated, page_.rows(310, kFrame),
      page_.rows(900, kFrame), page_.rows(1400, kFrame), blinked,   page_.rows(2000, kFrame),
      page_.rows(2000, kFrame)};
  Stitcher copying = make_stitcher(page_.rows(0, kFrame), kWidth, kFrame, 32768);
  Stitcher recycling = make_stitcher(page_.rows(0, kFrame), kWidth, kFrame, 32768);
  Bytes buffer;
  for (size_t i = 0; i < frames.size(); ++i) {
    buffer.assign(frames[i].begin(), frames[i].end());
    const PushOutcome expected = copying.push(frames[i]);
    EXPECT_EQ(recycling.push_recycling(buffer), expected) << "frame " << i;
    EXPECT_EQ(buffer.size(), frames[i].size()) << "frame " << i;
    EXPECT_EQ(recycling.current_height(), copying.current_height()) << "frame " << i;
  }
  EXPECT_EQ(copying.current_height(), 2000 + kFrame);
  EXPECT_TRUE(recycling.image() == copying.image());
  EXPECT_TRUE(std::move(recycling).take_image() == page_.rows(0, 2000 + kFrame));
}

TEST_F(StitcherTest, HorizontalScrollRebuildsTheWidePage) {
  const Page wide = wide_page(page_);
  const uint32_t frame_width = 900;
  // Up to 90 percent new: a wide page moves by more of the frame per step.
  const std::vector<uint32_t> steps = {20, 95, 600, 0, 810, 300};
  Stitcher s =
      make_stitcher(column_frame(wide, 0, frame_width), kWidth, frame_width, 32768, ScrollAxis::Horizontal);
  uint32_t offset = 0;
  for (uint32_t step : steps) {
    offset += step;
    const PushOutcome expected = step == 0 ? PushOutcome::of(Kind::Identical) : PushOutcome::appended(step);
    EXPECT_EQ(s.push(column_frame(wide, offset, frame_width)), expected) << "at column " << offset;
  }
  ASSERT_TRUE(s.transposed());
  EXPECT_EQ(s.current_height(), offset + frame_width);
  EXPECT_TRUE(s.image() == column_frame(wide, 0, offset + frame_width));
}

TEST_F(StitcherTest, FixedHeaderIsKeptOnce) {
  // A 150-row toolbar stays put while the content under it scrolls.
  const uint32_t header = 150;
  Page bar = make_page(kWidth, header, 99);
  for (size_t i = 0; i < bar.pixels.size(); i += 4) {
    bar.pixels[i] = static_cast<uint8_t>(bar.pixels[i] / 3 + 40);
    bar.pixels[i + 1] = static_cast<uint8_t>(bar.pixels[i + 1] / 4 + 20);
    bar.pixels[i + 2] = static_cast<uint8_t>(bar.pixels[i + 2] / 4 + 20);
  }
  auto frame = [&](uint32_t offset) {
    Bytes f = bar.pixels;
    Bytes content = page_.rows(offset, kFrame - header);
    f.insert(f.end(), content.begin(), content.end());
    return f;
  };
  Stitcher s = make_stitcher(frame(0), kWidth, kFrame, 32768);
  uint32_t offset = 0;
  for (uint32_t step : {100u, 230u, 61u, 400u}) {
    offset += step;
    EXPECT_EQ(s.push(frame(offset)), PushOutcome::appended(step)) << "at offset " << offset;
  }
  Bytes expected = frame(0);
  Bytes rest = page_.rows(kFrame - header, offset);
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_TRUE(s.image() == expected);
}

TEST_F(StitcherTest, NoiseAndEdgeDifferencesWithinToleranceStillMatch) {
  // Each capture carries its own sensor-like noise and re-rendered edges (a
  // few pixels far off), as real captures of animated or composited content.
  Rng rng(3);
  auto capture = [&](uint32_t offset) {
    Bytes f = page_.rows(offset, kFrame);
    add_noise(f, rng, 2);
    for (size_t p = 0; p < f.size() / 4; ++p) {
      if (rng.between(0, 99) < 3) f[p * 4 + rng.between(0, 2)] ^= 0x3f;
    }
    return f;
  };
  Stitcher s = make_stitcher(capture(0), kWidth, kFrame, 32768);
  uint32_t offset = 0;
  for (uint32_t step : {60u, 250u, 125u, 700u, 90u}) {
    offset += step;
    EXPECT_EQ(s.push(capture(offset)), PushOutcome::appended(step)) << "at offset " << offset;
  }
  EXPECT_EQ(s.current_height(), offset + kFrame);
}

TEST_F(StitcherTest, UncertainOrMissingMatchesAreRefused) {
  Rng rng(11);
  Bytes heavy_noise = page_.rows(300, kFrame);
  add_noise(heavy_noise, rng, 40);
  const struct {
    const char* name;
    Bytes frame;
  } cases[] = {
      {"no overlap at all", page_.rows(5000, kFrame)},
      {"90 percent new", page_.rows(900, kFrame)},
      {"noise beyond the tolerance", heavy_noise},
      {"another page", make_page(kWidth, kFrame, 1234).pixels},
  };
  for (const auto& c : cases) {
    Stitcher s = make_stitcher(page_.rows(0, kFrame), kWidth, kFrame, 32768);
    EXPECT_EQ(s.push(c.frame), PushOutcome::of(Kind::Unmatched)) << c.name;
    EXPECT_EQ(s.current_height(), kFrame) << c.name;
    // The last frame stayed: the proper next frame still matches.
    EXPECT_EQ(s.push(page_.rows(200, kFrame)), PushOutcome::appended(200)) << c.name;
  }
}

TEST_F(StitcherTest, StepLimitsDependOnTheDirection) {
  const Page wide = wide_page(page_);
  const struct {
    uint32_t step;
    PushOutcome vertical;
    PushOutcome horizontal;
  } cases[] = {
      {20, PushOutcome::of(Kind::NoMotion), PushOutcome::appended(20)},
      {900, PushOutcome::of(Kind::Unmatched), PushOutcome::appended(900)},
      {50, PushOutcome::appended(50), PushOutcome::appended(50)},
  };
  for (const auto& c : cases) {
    Stitcher v = make_stitcher(page_.rows(0, kFrame), kWidth, kFrame, 32768);
    EXPECT_EQ(v.push(page_.rows(c.step, kFrame)), c.vertical) << "vertical step " << c.step;
    Stitcher h = make_stitcher(column_frame(wide, 0, kFrame), kWidth, kFrame, 32768, ScrollAxis::Horizontal);
    EXPECT_EQ(h.push(column_frame(wide, c.step, kFrame)), c.horizontal) << "horizontal step " << c.step;
  }
}

// Lines of type every 12 rows on white, like a page of plain text: the rows
// nearly repeat with the line pitch, which invites false matches.
Page lined_page(uint32_t width, uint32_t height, uint64_t seed) {
  Page page{width, height, Bytes(size_t{width} * height * 4, 255)};
  Rng rng(seed);
  for (uint32_t top = 2; top + 12 <= height; top += 12) draw_text_line(page, rng, top, 9);
  return page;
}

TEST(SlowScrollTest, ShiftsTooSmallToPlaceAreNoMotionOnTextPages) {
  constexpr uint32_t kTall = 1080;
  const Page page = lined_page(640, 3 * kTall, 11);
  for (uint32_t step = 1; step <= 25; ++step) {
    Stitcher s = make_stitcher(page.rows(0, kTall), 640, kTall, 32768);
    EXPECT_EQ(s.push(page.rows(step, kTall)), PushOutcome::of(Kind::NoMotion)) << "step " << step;
    EXPECT_EQ(s.current_height(), kTall) << "step " << step;
  }
}

TEST(SlowScrollTest, SmallStepsAddUpAndRebuildThePage) {
  // A slow trackpad scroll seen every 140 ms: steps no search can place alone.
  constexpr uint32_t kTall = 1080;
  const Page page = lined_page(640, 3 * kTall, 12);
  for (uint32_t step : {1u, 3u, 7u, 10u, 25u}) {
    Stitcher s = make_stitcher(page.rows(0, kTall), 640, kTall, 32768);
    uint32_t offset = 0;
    while (offset + step + kTall <= page.height) {
      offset += step;
      const PushOutcome outcome = s.push(page.rows(offset, kTall));
      ASSERT_TRUE(outcome.kind == Kind::NoMotion || outcome.kind == Kind::Appended)
          << "step " << step << " at offset " << offset << ": " << outcome_word(outcome.kind);
    }
    ASSERT_GT(s.current_height(), kTall) << "step " << step;
    // Whatever was appended is the page itself, without a gap or a repeat.
    EXPECT_TRUE(s.image() == page.rows(0, s.current_height())) << "step " << step;
    EXPECT_GE(s.current_height() + 2 * kTall / 25, offset + kTall) << "step " << step;
  }
}

TEST_F(StitcherTest, StillContentWithAFalseMatchIsNoMotion) {
  // A list of identical rows matches itself at many overlaps; a change at the
  // top (a blinking caret, a spinner) must not make the still rows below count
  // as scrolled.
  const Page tile = make_page(kWidth, 100, 5);
  Bytes frame;
  for (int i = 0; i < 10; ++i) frame.insert(frame.end(), tile.pixels.begin(), tile.pixels.end());
  Bytes blinked = frame;
  for (uint32_t y = 0; y < 48; ++y) {
    for (uint32_t x = 0; x < 48; ++x) {
      for (int c = 0; c < 3; ++c) blinked[(size_t{y} * kWidth + x) * 4 + c] ^= 0xff;
    }
  }
  Stitcher s = make_stitcher(frame, kWidth, kFrame, 32768);
  EXPECT_EQ(s.push(blinked), PushOutcome::of(Kind::NoMotion));
  EXPECT_EQ(s.current_height(), kFrame);
  // The blinked frame became the reference.
  EXPECT_EQ(s.push(blinked), PushOutcome::of(Kind::Identical));
}

TEST_F(StitcherTest, FramesDifferingOnlyInAlphaAreIdentical) {
  Bytes frame = page_.rows(0, kFrame);
  Bytes translucent = frame;
  for (size_t i = 3; i < translucent.size(); i += 4) translucent[i] = 17;
  Stitcher s = make_stitcher(frame, kWidth, kFrame, 32768);
  EXPECT_EQ(s.push(translucent), PushOutcome::of(Kind::Identical));
}

TEST_F(StitcherTest, HeightCapStopsGrowth) {
  const uint32_t cap = kFrame + 250;
  Stitcher s = make_stitcher(page_.rows(0, kFrame), kWidth, kFrame, cap);
  EXPECT_EQ(s.height_cap(), cap);
  EXPECT_EQ(s.push(page_.rows(200, kFrame)), PushOutcome::appended(200));
  EXPECT_EQ(s.push(page_.rows(400, kFrame)), PushOutcome::of(Kind::Full));
  EXPECT_TRUE(s.full());
  EXPECT_EQ(s.current_height(), cap);
  EXPECT_TRUE(s.image() == page_.rows(0, cap));
  EXPECT_EQ(s.push(page_.rows(600, kFrame)), PushOutcome::of(Kind::Full));
  EXPECT_EQ(s.current_height(), cap);
  EXPECT_EQ(s.image().size(), size_t{cap} * kWidth * 4);

  // A cap below the frame height still holds the first frame.
  Stitcher small = make_stitcher(page_.rows(0, kFrame), kWidth, kFrame, 10);
  EXPECT_EQ(small.height_cap(), kFrame);
  EXPECT_EQ(small.push(page_.rows(100, kFrame)), PushOutcome::of(Kind::Full));
  EXPECT_EQ(small.current_height(), kFrame);
}

TEST_F(StitcherTest, PreviewsHaveTheirSizesAndCountGenerations) {
  auto slot = std::make_shared<PreviewSlot>();
  Stitcher v = make_stitcher(page_.rows(0, kFrame), kWidth, kFrame, 32768);
  v.publish_preview(slot);
  ASSERT_TRUE(slot->preview);
  EXPECT_EQ(slot->preview->generation, 1u);
  EXPECT_EQ(slot->preview->width, 200u);
  EXPECT_EQ(slot->preview->height, 625u);  // 1000 x 200 / 320
  ASSERT_EQ(v.push(page_.rows(480, kFrame)), PushOutcome::appended(480));
  v.publish_preview(slot);
  EXPECT_EQ(slot->preview->generation, 2u);
  EXPECT_EQ(slot->preview->height, 925u);  // 1480 x 200 / 320
  const ScrollPreview direct = fit_preview(v.image(), kWidth, 1480, 200, 1u << 30, 2);
  EXPECT_TRUE(slot->preview->pixels == direct.pixels);
  // Each later preview is still the nearest-neighbour fit of the whole image.
  for (uint32_t offset : {700u, 1111u, 1900u, 2500u}) {
    ASSERT_EQ(v.push(page_.rows(offset, kFrame)).kind, Kind::Appended) << offset;
    v.publish_preview(slot);
    const ScrollPreview fit = fit_preview(v.image(), kWidth, v.current_height(), 200, 1u << 30, 0);
    EXPECT_EQ(slot->preview->height, fit.height) << offset;
    EXPECT_TRUE(slot->preview->pixels == fit.pixels) << offset;
  }
  v.publish_preview(nullptr);  // no slot: nothing to do

  // A horizontal session shows its image upright, fitted into 400 x 160.
  const Page wide = wide_page(page_);
  Stitcher h = make_stitcher(column_frame(wide, 0, 900), kWidth, 900, 32768, ScrollAxis::Horizontal);
  ASSERT_EQ(h.push(column_frame(wide, 700, 900)), PushOutcome::appended(700));
  auto wide_slot = std::make_shared<PreviewSlot>();
  h.publish_preview(wide_slot);
  ASSERT_TRUE(wide_slot->preview);
  EXPECT_EQ(wide_slot->preview->width, 400u);  // 1600 x 320 scaled by 0.25
  EXPECT_EQ(wide_slot->preview->height, 80u);
  const Bytes upright = transpose_bgra(h.image(), kWidth, h.current_height());
  EXPECT_TRUE(wide_slot->preview->pixels == fit_preview(upright, 1600, kWidth, 400, 160, 1).pixels);
}

TEST(FitPreviewTest, SizesAndSampling) {
  const struct {
    uint32_t width, height, max_width, max_height, out_width, out_height;
  } cases[] = {
      {1920, 1080, 200, std::numeric_limits<uint32_t>::max(), 200, 113},  // 112.5 rounds away from zero
      {4000, 1000, 400, 160, 400, 100},
      {1000, 4000, 400, 160, 40, 160},
      {100, 50, 400, 160, 100, 50},  // never scaled up
      {5000, 3, 400, 160, 400, 1},   // a side never vanishes
      {0, 0, 400, 160, 1, 1},
  };
  for (const auto& c : cases) {
    const Bytes pixels(size_t{c.width} * c.height * 4, 9);
    const ScrollPreview p = fit_preview(pixels, c.width, c.height, c.max_width, c.max_height, 5);
    EXPECT_EQ(p.width, c.out_width) << c.width << "x" << c.height;
    EXPECT_EQ(p.height, c.out_height) << c.width << "x" << c.height;
    EXPECT_EQ(p.pixels.size(), size_t{p.width} * p.height * 4);
    EXPECT_EQ(p.generation, 5u);
  }

  // Nearest neighbour: output (i, j) shows source row h*i/nh, column w*j/nw.
  Bytes numbered(8 * 4 * 4);
  for (uint32_t i = 0; i < 8 * 4; ++i) numbered[i * 4] = static_cast<uint8_t>(i);
  const ScrollPreview half = fit_preview(numbered, 8, 4, 4, 2, 0);
  ASSERT_EQ(half.width, 4u);
  ASSERT_EQ(half.height, 2u);
  const uint8_t expected[] = {0, 2, 4, 6, 16, 18, 20, 22};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(half.pixels[i * 4], expected[i]) << i;

  // Pixels the buffer lacks come out zero instead of being read.
  const Bytes short_buffer(10 * 4, 200);
  const ScrollPreview partial = fit_preview(short_buffer, 10, 10, 100, 100, 0);
  EXPECT_EQ(partial.pixels.size(), 400u);
  EXPECT_EQ(partial.pixels[39], 200);
  EXPECT_EQ(partial.pixels[40], 0);
}

TEST(TransposeTest, SwapsRowsAndColumnsAndRefusesShortBuffers) {
  Bytes pixels(3 * 2 * 4);
  for (uint32_t i = 0; i < 6; ++i) pixels[i * 4] = static_cast<uint8_t>(i);  // row-major 3 wide, 2 tall
  const Bytes t = transpose_bgra(pixels, 3, 2);
  ASSERT_EQ(t.size(), pixels.size());
  const uint8_t expected[] = {0, 3, 1, 4, 2, 5};  // 2 wide, 3 tall
  for (int i = 0; i < 6; ++i) EXPECT_EQ(t[i * 4], expected[i]);
  EXPECT_TRUE(transpose_bgra(t, 2, 3) == pixels);

  const Page page = make_page(77, 45, 2);
  EXPECT_TRUE(transpose_bgra(transpose_bgra(page.pixels, 77, 45), 45, 77) == page.pixels);
  EXPECT_TRUE(transpose_bgra(Bytes(10), 3, 2).empty());

  // Into a reused buffer: its old size and pixels leave no trace.
  const Bytes upright = transpose_bgra(page.pixels, 77, 45);
  for (const size_t old_size : {size_t{0}, page.pixels.size(), page.pixels.size() * 2, size_t{12}}) {
    Bytes reused(old_size, 0xEE);
    transpose_bgra(page.pixels, 77, 45, reused);
    EXPECT_TRUE(reused == upright) << "old size " << old_size;
  }
  Bytes refused(64, 0xEE);
  transpose_bgra(Bytes(10), 3, 2, refused);
  EXPECT_TRUE(refused.empty());
}

TEST(StitcherInputTest, BadFramesAreRefusedWithoutReading) {
  const Page page = make_page(64, 200, 4);
  EXPECT_EQ(Stitcher::create({}, 0, 100, 4096, ScrollAxis::Vertical).error().message, "empty first frame");
  EXPECT_EQ(Stitcher::create(page.pixels, 64, 0, 4096, ScrollAxis::Vertical).error().message,
            "empty first frame");
  EXPECT_EQ(Stitcher::create(page.rows(0, 10), 64, 100, 4096, ScrollAxis::Vertical).error().message,
            "frame size does not match its width and height");
  EXPECT_FALSE(Stitcher::create(page.pixels, std::numeric_limits<uint32_t>::max(),
                                std::numeric_limits<uint32_t>::max(), 4096, ScrollAxis::Vertical)
                   .has_value());

  Stitcher s = make_stitcher(page.rows(0, 100), 64, 100, 4096);
  EXPECT_EQ(s.push(page.rows(20, 50)), PushOutcome::of(Kind::Unmatched));   // smaller frame
  EXPECT_EQ(s.push(page.rows(20, 150)), PushOutcome::of(Kind::Unmatched));  // larger frame
  EXPECT_EQ(s.push({}), PushOutcome::of(Kind::Unmatched));
  EXPECT_EQ(s.current_height(), 100u);
  EXPECT_EQ(s.push(page.rows(20, 100)), PushOutcome::appended(20));
}

TEST(StitcherInputTest, FramesShorterThanSixteenRowsNeverMatch) {
  const Page page = make_page(64, 100, 8);
  Stitcher s = make_stitcher(page.rows(0, 15), 64, 15, 4096);
  EXPECT_EQ(s.push(page.rows(0, 15)), PushOutcome::of(Kind::Identical));
  for (uint32_t first : {3u, 40u, 70u}) {
    const Kind kind = s.push(page.rows(first, 15)).kind;
    EXPECT_TRUE(kind == Kind::Identical || kind == Kind::Unmatched) << outcome_word(kind);
  }
  EXPECT_EQ(s.current_height(), 15u);
  EXPECT_FALSE(find_overlap(page.rows(0, 15), page.rows(3, 15), 64, 15));
  EXPECT_FALSE(find_overlap(page.rows(0, 40), page.rows(3, 39), 64, 40));  // next is short
  EXPECT_FALSE(find_overlap(page.rows(0, 40), page.rows(3, 40), 0, 40));
}

TEST(BandDifferenceTest, OutOfRangeRowsAreLeftOut) {
  const Page page = make_page(64, 100, 6);
  const Bytes a = page.rows(0, 50);
  const Bytes b = page.rows(10, 50);
  EXPECT_EQ(band_difference(a, b, 64, 50, 0, 40, 0, 20), 0.0);  // b row o is a row 10 + o
  EXPECT_GT(band_difference(a, b, 64, 50, 0, 30, 0, 20), 6.0);
  // An overlap longer than the frame, a band beyond it, short buffers.
  EXPECT_NO_FATAL_FAILURE(band_difference(a, b, 64, 50, 0, 500, 0, 400));
  EXPECT_EQ(band_difference(a, b, 64, 50, 0, 40, 60, 90), kNoSampleRows);
  EXPECT_EQ(band_difference(Bytes(8), b, 64, 50, 0, 40, 0, 20), kNoSampleRows);
  EXPECT_EQ(band_difference(a, b, 64, 50, 0, 40, 20, 10), band_difference(a, b, 64, 50, 0, 40, 20, 21));
}

// The overlap search written out plainly from band_difference, the reference
// for the sampled, early-stopping search.
std::optional<uint32_t> reference_find_overlap(const Bytes& last, const Bytes& next, uint32_t w,
                                               uint32_t h_) {
  if (w == 0 || h_ < 16) return std::nullopt;
  for (uint64_t g : {0, 10, 18, 28, 36}) {
    const uint32_t margin = std::min<uint32_t>(h_ / 3, h_ * g / 100);
    const uint32_t h = h_ - margin;
    if (h <= 15) continue;
    const uint32_t lo = std::max<uint32_t>(h / 20, 1), hi = h * 98 / 100;
    if (hi < lo) continue;
    const uint32_t m = 2 * h / 5, v = 4 * h / 5;
    auto a = [&](uint32_t k) { return band_difference(last, next, w, h_, margin, k, 0, m); };
    auto b_ok = [&](uint32_t k) {
      const double d = band_difference(last, next, w, h_, margin, k, m, v);
      return d < 6 || d == kNoSampleRows;
    };
    uint32_t best = lo;
    double best_d = std::numeric_limits<double>::infinity();
    for (uint32_t k = lo; k <= hi; k += 4) {
      if (a(k) <= best_d) best = k, best_d = a(k);
    }
    double f = std::numeric_limits<double>::infinity();
    const uint32_t from = best >= lo + 4 ? best - 4 : lo, to = std::min(best + 4, hi);
    for (uint32_t k = from; k <= to; ++k) {
      if (a(k) <= f) best = k, f = a(k);
    }
    if (!(f < 6) || !b_ok(best)) continue;
    uint32_t chosen = best;
    for (uint32_t k = best; k <= hi; ++k) {
      if (a(k) <= std::min(f + 1.25, 6.0) && a(k) < 6 && b_ok(k)) chosen = k;
    }
    return chosen + margin;
  }
  return std::nullopt;
}

TEST(FindOverlapTest, MatchesThePlainSearchOnRandomPairs) {
  Rng rng(42);
  int found = 0;
  for (int round = 0; round < 60; ++round) {
    const uint32_t width = rng.between(8, 130);
    const uint32_t height = rng.between(16, 260);
    const Page page = make_page(width, 3 * height, rng.next());
    const uint32_t first = rng.between(0, height);
    const uint32_t second = rng.between(0, 2 * height);
    Bytes last = page.rows(first, height);
    Bytes next = page.rows(second, height);
    if (rng.between(0, 3) == 0) add_noise(next, rng, rng.between(1, 12));
    if (rng.between(0, 3) == 0) {  // a fixed header
      const size_t header = size_t{width} * 4 * rng.between(1, height / 2);
      std::copy(last.begin(), last.begin() + header, next.begin());
    }
    const auto fast = find_overlap(last, next, width, height);
    EXPECT_EQ(fast, reference_find_overlap(last, next, width, height))
        << "round " << round << ": " << width << "x" << height << " rows " << first << " then " << second;
    found += fast.has_value();
  }
  EXPECT_GT(found, 15);  // the pairs exercise matches, not only refusals
}

}  // namespace

// ---- pages whose lines repeat ------------------------------------------------------------

using test_support::NumberedPage;

constexpr uint32_t kLinePitch = 16;
constexpr uint32_t kLinesFrame = 30 * kLinePitch;  // 480 rows: thirty lines

// The stitched image read line by line.
NumberedPage::Reading read_lines(const Stitcher& s) {
  return NumberedPage::read(NumberedPage::read_rows(s.image(), s.width(), s.current_height()), kLinePitch);
}

TEST(RepeatingLinesTest, ThePlainOverlapSearchLocksOntoAWrongPeriod) {
  // Three lines scrolled: the sampled search sees the same words on every
  // line and takes the longest overlap that fits, one line.
  const NumberedPage page(320, 200, kLinePitch, NumberedPage::Text::Repeated);
  const auto first_new =
      find_overlap(page.rows(0, kLinesFrame), page.rows(3 * kLinePitch, kLinesFrame), 320, kLinesFrame);
  ASSERT_TRUE(first_new);
  EXPECT_NE(*first_new, kLinesFrame - 3 * kLinePitch) << "the plain search placed it right after all";
  EXPECT_EQ((kLinesFrame - *first_new) % kLinePitch, 0u) << "a whole number of lines off";
}

TEST(RepeatingLinesTest, LinesThatDifferOnlyInAFewPixelsArePlacedExactly) {
  // Steps of a few lines and of odd sizes, with and without the wheel lines
  // known: the numbers tell the lines apart wherever the words do not.
  for (auto text : {NumberedPage::Text::Repeated, NumberedPage::Text::Varied}) {
    const NumberedPage page(320, 300, kLinePitch, text);
    for (uint32_t lines : {0u, 3u}) {
      Stitcher s = make_stitcher(page.rows(0, kLinesFrame), 320, kLinesFrame, 32768);
      uint32_t offset = 0;
      for (uint32_t step : {48u, 48u, 37u, 48u, 100u, 48u, 23u, 160u, 48u}) {
        offset += step;
        EXPECT_EQ(s.push(page.rows(offset, kLinesFrame), lines), PushOutcome::appended(step))
            << "at offset " << offset << " with " << lines << " lines known";
      }
      EXPECT_TRUE(s.image() == page.rows(0, offset + kLinesFrame));
      const auto reading = read_lines(s);
      EXPECT_TRUE(reading.exact()) << reading.text();
      EXPECT_EQ(reading.last + 1, static_cast<int>((offset + kLinesFrame) / kLinePitch));
    }
  }
}

// A page that starts with lines of their own and goes on with lines that
// repeat exactly: nothing in the pixels tells the later ones apart.
Page head_then_bare(uint32_t head_lines, uint32_t bare_lines) {
  const NumberedPage head(320, head_lines, kLinePitch, NumberedPage::Text::Varied, 5);
  const NumberedPage bare(320, bare_lines, kLinePitch, NumberedPage::Text::Bare, 5);
  Page page{320, head.rows() + bare.rows(), head.bgra()};
  page.pixels.insert(page.pixels.end(), bare.bgra().begin(), bare.bgra().end());
  return page;
}

TEST(RepeatingLinesTest, RowsThatReallyRepeatArePlacedByTheWheelDistanceOrNotAtAll) {
  // 16 rows a line, 40 rows a step of three wheel lines: the head teaches the
  // stitcher how far a wheel line moves the page; in the bare part that
  // distance picks among the periods. Without it nothing is appended there.
  const Page page = head_then_bare(60, 200);
  for (bool lines_known : {true, false}) {
    Stitcher s = make_stitcher(page.rows(0, kLinesFrame), 320, kLinesFrame, 32768);
    uint32_t offset = 0;
    std::vector<Kind> outcomes;
    while (offset + 40 + kLinesFrame <= page.height) {
      offset += 40;
      const PushOutcome o = s.push(page.rows(offset, kLinesFrame), lines_known ? 3 : 0);
      outcomes.push_back(o.kind);
      if (o.kind != Kind::Appended) break;
    }
    if (lines_known) {
      EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), Kind::Appended), long(outcomes.size()));
      EXPECT_NEAR(s.pixels_per_line(), 40.0 / 3, 1e-9);
      EXPECT_TRUE(s.image() == page.rows(0, s.current_height()));
      EXPECT_EQ(s.current_height(), offset + kLinesFrame);
    } else {
      EXPECT_EQ(outcomes.back(), Kind::Ambiguous) << "no guess where the rows repeat";
      EXPECT_TRUE(s.image() == page.rows(0, s.current_height())) << "what was appended is right";
      EXPECT_LT(s.current_height(), page.height - kLinesFrame);
    }
  }
}

TEST(RepeatingLinesTest, APageThatMovedLessThanAskedAmongRepeatingRowsIsNotGuessed) {
  // At the end of a page the last step moves 34 rows where 40 were asked:
  // among rows that repeat every 16, 2, 18 and 34 fit alike, and none is
  // the distance asked for.
  const Page page = head_then_bare(60, 200);
  Stitcher s = make_stitcher(page.rows(0, kLinesFrame), 320, kLinesFrame, 32768);
  uint32_t offset = 0;
  for (int i = 0; i < 40; ++i) {
    offset += 40;
    ASSERT_EQ(s.push(page.rows(offset, kLinesFrame), 3), PushOutcome::appended(40)) << offset;
  }
  const uint32_t height = s.current_height();
  EXPECT_EQ(s.push(page.rows(offset + 34, kLinesFrame), 3), PushOutcome::of(Kind::Ambiguous));
  EXPECT_EQ(s.current_height(), height);
  // The reference stayed: scrolled back to it, the page is placed again.
  s.rewound();
  EXPECT_EQ(s.push(page.rows(offset, kLinesFrame), 0), PushOutcome::of(Kind::Identical));
  EXPECT_EQ(s.push(page.rows(offset + 40, kLinesFrame), 3), PushOutcome::appended(40));
  EXPECT_TRUE(s.image() == page.rows(0, s.current_height()));
}

// A user who scrolls a terminal or a log one wheel notch at a time: every
// frame shows the page one line further on. Every line must come out once,
// whatever the area's width and height, whether the wheel lines are known
// (a run that scrolls itself) or not (the user scrolls), and whether the
// lines carry words of their own or only their numbers.
TEST(RepeatingLinesTest, OneLineAtATimeKeepsEveryLine) {
  struct Case {
    uint32_t width;
    uint32_t lines_shown;
    NumberedPage::Text text;
  };
  const Case cases[] = {
      {200, 9, NumberedPage::Text::Repeated},  {370, 10, NumberedPage::Text::Repeated},
      {560, 10, NumberedPage::Text::Repeated}, {560, 35, NumberedPage::Text::Repeated},
      {1200, 6, NumberedPage::Text::Repeated}, {2400, 4, NumberedPage::Text::Repeated},
      {370, 10, NumberedPage::Text::Varied},   {1200, 40, NumberedPage::Text::Varied},
  };
  for (const Case& c : cases) {
    const NumberedPage page(c.width, 80, kLinePitch, c.text);
    const uint32_t frame = c.lines_shown * kLinePitch;
    for (uint32_t lines_known : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << c.width << " wide, " << c.lines_shown << " lines shown, "
                                      << (c.text == NumberedPage::Text::Varied ? "varied" : "repeated")
                                      << ", wheel lines " << (lines_known ? "known" : "unknown"));
      Stitcher s = make_stitcher(page.rows(0, frame), c.width, frame, 32768);
      uint32_t offset = 0;
      while (offset + kLinePitch + frame <= page.rows()) {
        offset += kLinePitch;
        const PushOutcome o = s.push(page.rows(offset, frame), lines_known);
        ASSERT_TRUE(o.kind == Kind::Appended || o.kind == Kind::NoMotion)
            << "at offset " << offset << ": " << outcome_word(o.kind);
      }
      s.append_pending();
      EXPECT_EQ(s.current_height(), offset + frame);
      EXPECT_TRUE(s.image() == page.rows(0, s.current_height()));
      const auto reading =
          NumberedPage::read(NumberedPage::read_rows(s.image(), s.width(), s.current_height()), kLinePitch);
      EXPECT_TRUE(reading.exact()) << reading.text();
      EXPECT_EQ(reading.last, 79);
    }
  }
}

// A user scrolls down, back up, jumps, or the content changes under the
// area; each frame is the page at an offset (or something that is not the
// page) with the wheel lines turned since the previous one. What the
// stitcher appends must be the page itself from its top, every line once:
// a frame that went back or that fits only poorly adds nothing, however much
// better it fits than the other distances.
TEST(ScrollBackAndJumpsTest, OnlyFramesWhoseWholeOverlapAgreesAreSpliced) {
  struct Frame {
    int64_t offset;  // rows of the page above the frame; -1: the page with one line garbled
    int64_t lines;   // wheel lines since the previous frame
    PushOutcome expected;
  };
  struct Case {
    const char* name;
    NumberedPage::Text text;
    std::vector<Frame> frames;
  };
  constexpr uint32_t L = kLinePitch;
  const PushOutcome back = PushOutcome::of(Kind::Backward);
  const PushOutcome unmatched = PushOutcome::of(Kind::Unmatched);
  const Case cases[] = {
      {"down 5, up 2, down 6, wheel unknown",
       NumberedPage::Text::Repeated,
       {{5 * L, 0, PushOutcome::appended(5 * L)},
        {3 * L, 0, back},
        {9 * L, 0, PushOutcome::appended(4 * L)}}},
      {"down 5, up 2, down 6, wheel known",
       NumberedPage::Text::Repeated,
       {{5 * L, 5, PushOutcome::appended(5 * L)},
        {3 * L, -2, back},
        {9 * L, 6, PushOutcome::appended(4 * L)}}},
      {"back up by most of the frame and down again",
       NumberedPage::Text::Varied,
       {{20 * L, 0, PushOutcome::appended(20 * L)}, {L, 0, back}, {22 * L, 0, PushOutcome::appended(2 * L)}}},
      {"a jump past the frame, then back to where it overlaps",
       NumberedPage::Text::Repeated,
       {{3 * L, 3, PushOutcome::appended(3 * L)},
        {3 * L + kLinesFrame + 5 * L, 35, unmatched},
        {10 * L, -28, PushOutcome::appended(7 * L)}}},
      {"a jump of exactly one frame",
       NumberedPage::Text::Varied,
       {{kLinesFrame, 0, unmatched}, {4 * L, 0, PushOutcome::appended(4 * L)}}},
      {"the right distance with one line changed in the overlap",
       NumberedPage::Text::Repeated,
       {{-1, 0, unmatched}, {4 * L, 0, PushOutcome::appended(4 * L)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NumberedPage page(320, 120, L, c.text);
    Stitcher s = make_stitcher(page.rows(0, kLinesFrame), 320, kLinesFrame, 32768);
    for (size_t i = 0; i < c.frames.size(); ++i) {
      const Frame& f = c.frames[i];
      Bytes frame;
      if (f.offset >= 0) {
        frame = page.rows(static_cast<uint32_t>(f.offset), kLinesFrame);
      } else {
        // Four lines on, with line 12 of the frame drawn as line 40.
        frame = page.rows(4 * L, kLinesFrame);
        const Bytes other = page.rows(40 * L, L);
        std::copy(other.begin(), other.end(), frame.begin() + size_t{12} * L * 320 * 4);
      }
      EXPECT_EQ(s.push(frame, f.lines), f.expected) << "frame " << i;
    }
    EXPECT_TRUE(s.image() == page.rows(0, s.current_height()));
    const auto reading = read_lines(s);
    EXPECT_TRUE(reading.exact()) << reading.text();
    EXPECT_EQ(reading.first, 0);
  }
}

// Rows that really repeat: nothing in the pixels tells a step down from one
// back up. The wheel lines, once the stitcher learnt how far a line moves
// the page, say which; unknown, nothing is guessed.
TEST(ScrollBackAndJumpsTest, WhereRowsRepeatTheWheelSaysWhichWayTheyMoved) {
  const Page page = head_then_bare(40, 120);
  // 40 rows a step of three lines, learnt on the head and kept up into the
  // bare rows, where a step lands half a line off their period.
  constexpr uint32_t kAt = 30 * 40;
  auto learnt = [&] {
    Stitcher s = make_stitcher(page.rows(0, kLinesFrame), 320, kLinesFrame, 32768);
    for (uint32_t offset = 40; offset <= kAt; offset += 40)
      EXPECT_EQ(s.push(page.rows(offset, kLinesFrame), 3), PushOutcome::appended(40)) << offset;
    EXPECT_NEAR(s.pixels_per_line(), 40.0 / 3, 1e-9);
    return s;
  };
  const struct {
    const char* name;
    uint32_t offset;
    int64_t lines;
    PushOutcome expected;
  } cases[] = {
      {"two lines back, turned back", kAt - 27, -2, PushOutcome::of(Kind::Backward)},
      {"two lines on, turned on", kAt + 27, 2, PushOutcome::appended(27)},
      {"two lines on, nothing turned", kAt + 27, 0, PushOutcome::of(Kind::Ambiguous)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stitcher s = learnt();
    const uint32_t height = s.current_height();
    EXPECT_EQ(s.push(page.rows(c.offset, kLinesFrame), c.lines), c.expected);
    EXPECT_TRUE(s.image() == page.rows(0, s.current_height()));
    if (c.expected.kind != Kind::Appended) {
      EXPECT_EQ(s.current_height(), height);
    }
  }
}

// Type as a terminal draws it: the lines differ in a few glyph rows only
// (here the number cells on 4 rows of 16), the rows between them are the
// same in every line. Scrolled back, such a frame fits the unmoved page
// better than any shift down, though every line in it changed: it must be
// seen as scrolled back, not as still content that replaces the reference,
// or the next step down repeats the lines it went back over.
TEST(ScrollBackAndJumpsTest, LinesThatDifferInAFewRowsScrolledBackAreNotTakenForStillContent) {
  NumberedPage numbered(320, 120, kLinePitch, NumberedPage::Text::Repeated);
  Page page{320, numbered.rows(), numbered.bgra()};
  for (uint32_t y = 0; y < page.height; ++y) {
    if (y % kLinePitch >= 10 && y % kLinePitch < 14) continue;
    for (uint32_t x = 0; x < NumberedPage::kTextLeft; ++x) page.set(x, y, 255, 255, 255);
  }
  Stitcher s = make_stitcher(page.rows(0, kLinesFrame), 320, kLinesFrame, 32768);
  EXPECT_EQ(s.push(page.rows(5 * kLinePitch, kLinesFrame)), PushOutcome::appended(5 * kLinePitch));
  EXPECT_EQ(s.push(page.rows(3 * kLinePitch, kLinesFrame)), PushOutcome::of(Kind::Backward));
  EXPECT_EQ(s.push(page.rows(9 * kLinePitch, kLinesFrame)), PushOutcome::appended(4 * kLinePitch));
  EXPECT_TRUE(s.image() == page.rows(0, s.current_height()));
  EXPECT_EQ(s.current_height(), 9 * kLinePitch + kLinesFrame);
}

// A view whose bottom rows are not content: a status line that changes with
// every step, or the last line drawn cut off at the view's edge. Those rows
// never agree with what the next frame shows there; the rest of the overlap
// does, and the next frame's rows take their place in the image.
TEST_F(StitcherTest, ABarAtTheBottomOfTheViewGivesWayToTheContentUnderIt) {
  constexpr uint32_t kBar = 40;
  for (bool changing : {false, true}) {
    SCOPED_TRACE(changing ? "a status line that changes" : "a fixed bar");
    auto frame = [&](uint32_t offset) {
      Bytes f = page_.rows(offset, kFrame - kBar);
      Page bar = make_page(kWidth, kBar, changing ? offset + 1 : 1);
      for (size_t i = 0; i < bar.pixels.size(); i += 4)
        bar.pixels[i] = static_cast<uint8_t>(bar.pixels[i] / 2);
      f.insert(f.end(), bar.pixels.begin(), bar.pixels.end());
      return f;
    };
    Stitcher s = make_stitcher(frame(0), kWidth, kFrame, 32768);
    uint32_t offset = 0;
    for (uint32_t step : {100u, 230u, 61u, 400u}) {
      offset += step;
      EXPECT_EQ(s.push(frame(offset)), PushOutcome::appended(step)) << "at offset " << offset;
    }
    // The page without a seam, then the last frame's bar.
    Bytes expected = page_.rows(0, offset + kFrame - kBar);
    const Bytes last = frame(offset);
    expected.insert(expected.end(), last.end() - ptrdiff_t{kBar} * kWidth * 4, last.end());
    EXPECT_EQ(s.current_height(), offset + kFrame);
    EXPECT_TRUE(s.image() == expected);
  }
}

// A pager in a terminal: its prompt line, and under the window what the
// desktop shows, stay put at the bottom of the area while the lines above
// scroll by the few the user turned. A step no taller than those rows
// brings its new lines only where the prompt stood: the image must still
// take them, the last step of a run too, whether the wheel lines are known.
TEST(RepeatingLinesTest, StepsNoTallerThanAFixedBottomStillBringTheirLines) {
  constexpr uint32_t kWide = 320;
  constexpr uint32_t kShown = 24;               // lines above the fixed rows
  constexpr uint32_t kBottom = 2 * kLinePitch;  // the prompt line, then the desktop
  constexpr uint32_t kHeight = kShown * kLinePitch + kBottom;
  const NumberedPage page(kWide, 120, kLinePitch, NumberedPage::Text::Repeated);
  Bytes bottom(size_t{kWide} * kBottom * 4, 0xff);
  for (uint32_t y = 0; y < kBottom; ++y) {
    for (uint32_t x = 0; x < kWide; ++x) {
      uint8_t* p = bottom.data() + (size_t{y} * kWide + x) * 4;
      if (y >= kLinePitch) {
        p[0] = static_cast<uint8_t>(x * 255 / kWide), p[1] = 90, p[2] = static_cast<uint8_t>(255 - p[0]);
      } else if (x >= 2 && x < 10 && y >= 2 && y + 2 < kLinePitch) {
        p[0] = p[1] = p[2] = 0;  // the prompt's caret
      }
    }
  }
  auto frame = [&](uint32_t line) {
    Bytes f = page.rows(line * kLinePitch, kShown * kLinePitch);
    f.insert(f.end(), bottom.begin(), bottom.end());
    return f;
  };
  struct Case {
    const char* name;
    std::vector<uint32_t> steps;  // lines per frame
  };
  const Case cases[] = {
      {"two lines at a time", {2, 2, 2}},
      {"mixed steps ending with two", {3, 1, 2, 3, 2}},
      {"mixed steps ending with one", {2, 3, 2, 1}},
  };
  for (const Case& c : cases) {
    for (bool lines_known : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << ", wheel lines " << (lines_known ? "known" : "unknown"));
      Stitcher s = make_stitcher(frame(0), kWide, kHeight, 32768);
      uint32_t line = 0;
      for (uint32_t step : c.steps) {
        line += step;
        const PushOutcome o = s.push(frame(line), lines_known ? step : 0);
        ASSERT_TRUE(o.kind == Kind::Appended || o.kind == Kind::NoMotion)
            << "at line " << line << ": " << outcome_word(o.kind);
      }
      s.append_pending();
      // The page from its top to the last line shown, then the fixed rows once.
      Bytes expected = page.rows(0, (line + kShown) * kLinePitch);
      expected.insert(expected.end(), bottom.begin(), bottom.end());
      ASSERT_EQ(s.current_height(), kHeight + line * kLinePitch);
      EXPECT_TRUE(s.image() == expected);
      const auto reading = NumberedPage::read(
          NumberedPage::read_rows(s.image(), s.width(), s.current_height() - kBottom), kLinePitch);
      EXPECT_TRUE(reading.exact()) << reading.text();
      EXPECT_EQ(reading.last, static_cast<int>(line + kShown) - 1);
    }
  }
}
