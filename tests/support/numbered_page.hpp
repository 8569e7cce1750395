// Pages of text lines for scrolling tests, each line carrying its number in
// pixels a test can read back (no OCR): a row of on/off cells at the left,
// drawn on every row of the line. Read a stitched image row by row and every
// line must come out once, in order, as tall as it is on the page.
//
// The cells sit between the columns an overlap search samples (every 8th
// from the area's left edge, when the area starts at a multiple of 8 of the
// page): to such a search a page of repeated lines looks evenly periodic, as
// a terminal's lines that differ in a few glyph pixels do.
//
// Header-only: stitcher, session and window tests use it.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/rng.hpp"

namespace test_support {

class NumberedPage {
 public:
  static constexpr uint32_t kBits = 12;
  // Cell j covers columns 8 * (kFirstCell + j) + 2 .. + 6; the guard cell,
  // always on, is one cell to the left.
  static constexpr uint32_t kFirstCell = 4;
  static constexpr uint32_t kTextLeft = 8 * (kFirstCell + kBits + 1);

  enum class Text : uint8_t {
    Repeated,  // every line shows the same words, as a log of one repeated message
    Varied,    // every line has words of its own
    Bare,      // the same words and no number cells: lines that really repeat
  };

  // `lines` lines of `pitch` rows, `width` wide (at least kTextLeft + 40).
  NumberedPage(uint32_t width, uint32_t lines, uint32_t pitch, Text text, uint64_t seed = 1)
      : width_(width), pitch_(pitch), lines_(lines), bgra_(size_t{width} * lines * pitch * 4, 0xff) {
    Rng same(seed);
    const std::vector<uint8_t> repeated = words(same);
    Rng varied(seed * 7919 + 1);
    for (uint32_t line = 0; line < lines; ++line) {
      const std::vector<uint8_t> ink = text == Text::Varied ? words(varied) : repeated;
      for (uint32_t r = 0; r < pitch; ++r) {
        uint8_t* row = bgra_.data() + (size_t{line} * pitch + r) * width * 4;
        // Glyph-like ink: a mask of `width` x `pitch` (rows 2..pitch-3 only).
        for (uint32_t x = kTextLeft; x < width; ++x) {
          if (ink[size_t{r} * width + x] != 0) set(row, x, 30, 30, 40);
        }
        if (text == Text::Bare) continue;
        cell(row, kFirstCell - 1);
        for (uint32_t j = 0; j < kBits; ++j) {
          if ((line >> j) & 1u) cell(row, kFirstCell + j);
        }
      }
    }
  }

  uint32_t width() const { return width_; }
  uint32_t rows() const { return lines_ * pitch_; }
  uint32_t pitch() const { return pitch_; }
  uint32_t lines() const { return lines_; }
  const std::vector<uint8_t>& bgra() const { return bgra_; }
  // Rows [first, first + count), all columns.
  std::vector<uint8_t> rows(uint32_t first, uint32_t count) const {
    const auto begin = bgra_.begin() + size_t{first} * width_ * 4;
    return std::vector<uint8_t>(begin, begin + size_t{count} * width_ * 4);
  }

  // The line number each row of an image shows, -1 for a row without one;
  // `left` is where page column 0 lies in the image (negative: cut off).
  static std::vector<int> read_rows(const std::vector<uint8_t>& bgra, uint32_t width, uint32_t height,
                                    int32_t left = 0) {
    std::vector<int> out(height, -1);
    auto dark = [&](const uint8_t* row, uint32_t cell_index) {
      const int64_t x = int64_t{8} * cell_index + 4 + left;
      if (x < 0 || x >= int64_t{width}) return false;
      return row[x * 4 + 1] < 128;
    };
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* row = bgra.data() + size_t{y} * width * 4;
      if (!dark(row, kFirstCell - 1)) continue;
      int n = 0;
      for (uint32_t j = 0; j < kBits; ++j) n |= dark(row, kFirstCell + j) ? 1 << j : 0;
      out[y] = n;
    }
    return out;
  }

  // What a row-by-row reading says about the lines it holds.
  struct Reading {
    int first = -1;              // first line number seen
    int last = -1;               // last line number seen
    uint32_t distinct = 0;       // runs of rows, one per line seen
    uint32_t missing = 0;        // numbers skipped between runs
    uint32_t repeated = 0;       // runs whose number does not go forward
    uint32_t wrong_heights = 0;  // inner runs not `pitch` rows tall (a seam in a line)
    uint32_t unnumbered = 0;     // rows without a number
    bool exact() const { return missing == 0 && repeated == 0 && wrong_heights == 0 && unnumbered == 0; }
    std::string text() const {
      std::ostringstream s;
      s << "lines " << first << ".." << last << " in " << distinct << " runs; missing " << missing
        << ", repeated " << repeated << ", cut " << wrong_heights << ", rows without a number " << unnumbered;
      return s.str();
    }
  };

  static Reading read(const std::vector<int>& row_numbers, uint32_t pitch) {
    Reading r;
    std::vector<std::pair<int, uint32_t>> runs;  // number, rows
    for (int n : row_numbers) {
      if (n < 0) {
        ++r.unnumbered;
        continue;
      }
      if (!runs.empty() && runs.back().first == n) {
        ++runs.back().second;
      } else {
        runs.emplace_back(n, 1);
      }
    }
    r.distinct = static_cast<uint32_t>(runs.size());
    if (runs.empty()) return r;
    r.first = runs.front().first;
    r.last = runs.back().first;
    for (size_t i = 0; i < runs.size(); ++i) {
      if (i > 0) {
        const int step = runs[i].first - runs[i - 1].first;
        if (step <= 0) ++r.repeated;
        if (step > 1) r.missing += static_cast<uint32_t>(step - 1);
      }
      // The first and the last line may be cut by the area's edges.
      const bool inner = i > 0 && i + 1 < runs.size();
      if (inner && runs[i].second != pitch) ++r.wrong_heights;
      if (!inner && runs[i].second > pitch) ++r.wrong_heights;
    }
    return r;
  }

 private:
  // A line of word-like ink: stems and bars in words of 2 to 8 glyphs.
  std::vector<uint8_t> words(Rng& rng) const {
    std::vector<uint8_t> mask(size_t{width_} * pitch_, 0);
    const uint32_t top = 2, bottom = pitch_ > 4 ? pitch_ - 2 : pitch_;
    uint32_t x = kTextLeft + rng.between(2, 12);
    while (x + 12 < width_) {
      const int glyphs = rng.between(2, 8);
      for (int g = 0; g < glyphs && x + 10 < width_; ++g) {
        const uint32_t w = rng.between(4, 8);
        const int stems = rng.between(1, 3);
        for (int i = 0; i < stems; ++i) {
          const uint32_t sx = x + rng.between(0, w - 2);
          const uint32_t y0 = top + (rng.between(0, 2) == 0 ? 0 : (bottom - top) / 3);
          for (uint32_t y = y0; y < bottom; ++y) mask[size_t{y} * width_ + sx] = 1;
        }
        const uint32_t by = top + rng.between((bottom - top) / 3, bottom - top - 1);
        if (rng.between(0, 1) == 0)
          for (uint32_t bx = x; bx < x + w; ++bx) mask[size_t{by} * width_ + bx] = 1;
        x += w + rng.between(1, 2);
      }
      x += rng.between(5, 9);
    }
    return mask;
  }

  static void set(uint8_t* row, uint32_t x, uint8_t b, uint8_t g, uint8_t r) {
    row[x * 4] = b, row[x * 4 + 1] = g, row[x * 4 + 2] = r, row[x * 4 + 3] = 255;
  }
  void cell(uint8_t* row, uint32_t index) const {
    for (uint32_t x = 8 * index + 2; x < 8 * index + 7 && x < width_; ++x) set(row, x, 20, 20, 20);
  }

  uint32_t width_;
  uint32_t pitch_;
  uint32_t lines_;
  std::vector<uint8_t> bgra_;
};

}  // namespace test_support
