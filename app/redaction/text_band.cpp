#include "app/redaction/text_band.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "app/redaction/text_span.hpp"

namespace orvel_app::text_band {
namespace {

// Luma distance from the background that makes a pixel ink on its own.
constexpr int kInkContrast = 28;
// Luma spread inside a 3 x 3 neighbourhood above which a pixel sits on an
// edge of a stroke (anti-aliased or low-contrast text).
constexpr int kEdgeSpread = 39;
// The vertical scan looks at this many columns on each side of the point.
constexpr int64_t kStripHalfWidth = 22;
// The background is sampled within this many columns of the point, and
// this many rows.
constexpr int64_t kBackgroundRadius = 48;
constexpr int64_t kBackgroundRows = 8;
// Background luma when the window holds no sample.
constexpr uint8_t kDefaultBackground = 200;

// A picture checked to hold width x height pixels, with what has been
// worked out of its pixels so far: a line's search asks about the same
// pixels many times over (each column of a walk, again for every point a
// drag's band is looked for from, and each pixel in up to nine
// neighbourhoods), so each pixel's luma and whether it lies on an edge are
// worked out once, on first use, a row's room taken when a row is first
// asked about.
struct Picture {
  Picture(std::span<const uint8_t> p, int64_t w, int64_t h) : pixels(p), width(w), height(h) {}

  std::span<const uint8_t> pixels;
  int64_t width;
  int64_t height;

  int luma(int64_t x, int64_t y) const {
    const uint8_t* p = pixels.data() + (y * width + x) * 4;
    return (11 * p[0] + 59 * p[1] + 30 * p[2]) / 100;
  }

  // A pixel is ink when its luma stands far from the background's, or when
  // its 3 x 3 neighbourhood within the picture holds a steep step of luma.
  bool is_ink(int64_t x, int64_t y, int background) const {
    uint16_t& known = known_at(x, y);
    const int own = known_luma(x, y, known);
    if (std::abs(own - background) >= kInkContrast) return true;
    if ((known & kEdgeKnown) == 0) {
      int lowest = own;
      int highest = own;
      for (int64_t ny = std::max<int64_t>(y - 1, 0); ny <= std::min(y + 1, height - 1); ++ny) {
        for (int64_t nx = std::max<int64_t>(x - 1, 0); nx <= std::min(x + 1, width - 1); ++nx) {
          const int l = known_luma(nx, ny, known_at(nx, ny));
          lowest = std::min(lowest, l);
          highest = std::max(highest, l);
        }
      }
      known |= kEdgeKnown | (highest - lowest > kEdgeSpread ? kEdge : 0);
    }
    return (known & kEdge) != 0;
  }

  uint32_t count_ink(int64_t x0, int64_t x1, int64_t y0, int64_t y1, int background) const {
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    x1 = std::min(x1, width - 1);
    y1 = std::min(y1, height - 1);
    uint32_t count = 0;
    for (int64_t y = y0; y <= y1; ++y) {
      const uint16_t* row = &known_at(x0, y);
      for (int64_t x = x0; x <= x1; ++x) {
        // What is known already decides at once; the rest is worked out.
        const uint16_t known = row[x - x0];
        if ((known & kLumaKnown) != 0) {
          if (std::abs((known & 0xFF) - background) >= kInkContrast) {
            ++count;
            continue;
          }
          if ((known & kEdgeKnown) != 0) {
            count += (known & kEdge) != 0 ? 1 : 0;
            continue;
          }
        }
        count += is_ink(x, y, background) ? 1 : 0;
      }
    }
    return count;
  }

 private:
  // Per pixel: its luma in the low byte once kLumaKnown is set, and whether
  // it lies on an edge once kEdgeKnown is.
  static constexpr uint16_t kLumaKnown = 1u << 8, kEdgeKnown = 1u << 9, kEdge = 1u << 10;

  uint16_t& known_at(int64_t x, int64_t y) const {
    if (rows_.empty()) rows_.resize(static_cast<size_t>(height));
    std::unique_ptr<uint16_t[]>& row = rows_[static_cast<size_t>(y)];
    if (!row) row = std::make_unique<uint16_t[]>(static_cast<size_t>(width));
    return row[static_cast<size_t>(x)];
  }

  int known_luma(int64_t x, int64_t y, uint16_t& known) const {
    if ((known & kLumaKnown) == 0) known = static_cast<uint16_t>(known | kLumaKnown | luma(x, y));
    return known & 0xFF;
  }

  mutable std::vector<std::unique_ptr<uint16_t[]>> rows_;
};

bool holds_picture(std::span<const uint8_t> pixels, uint64_t width, uint64_t height) {
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(width, height, &bytes) || __builtin_mul_overflow(bytes, uint64_t{4}, &bytes))
    return false;
  return pixels.size() >= bytes;
}

// The median luma of a sparse grid around the point: on a screenshot the
// background is what most of the neighbourhood shows. Text on a bar a few
// lines high, with a page of another colour around it, stands on the bar:
// when the rows right around the point show mostly one luma far from that
// median, that is the background.
int background_luma(const Picture& pic, int64_t x, int64_t y) {
  std::array<uint32_t, 256> histogram{};
  uint32_t samples = 0;
  const int64_t x_first = std::max<int64_t>(x - kBackgroundRadius, 0);
  const int64_t x_end = std::min(x + kBackgroundRadius, pic.width - 1);
  const int64_t y_end = std::min(y + kBackgroundRadius, pic.height - 1);
  for (int64_t r = std::max<int64_t>(y - kBackgroundRadius, 0); r <= y_end; r += 4) {
    for (int64_t c = x_first; c <= x_end; c += 4) {
      ++histogram[pic.luma(c, r)];
      ++samples;
    }
  }
  int median = kDefaultBackground;
  uint64_t running = 0;
  for (int bin = 0; bin < 256; ++bin) {
    running += histogram[bin];
    if (running * 2 > samples) {
      median = bin;
      break;
    }
  }
  std::array<uint32_t, 64> near{};
  uint32_t near_samples = 0;
  const int64_t row_end = std::min(y + kBackgroundRows, pic.height - 1);
  for (int64_t r = std::max<int64_t>(y - kBackgroundRows, 0); r <= row_end; r += 2) {
    for (int64_t c = x_first; c <= x_end; c += 2) {
      ++near[pic.luma(c, r) / 4];
      ++near_samples;
    }
  }
  const auto most = std::max_element(near.begin(), near.end());
  const int local = static_cast<int>(most - near.begin()) * 4 + 2;
  if (*most * 2 > near_samples && std::abs(local - median) >= kInkContrast) return local;
  return median;
}

// The rows and line height that the horizontal walk works with.
struct LineRows {
  int64_t top;          // first row of the band, margin included
  int64_t bottom;       // last row of the band, margin included
  int64_t line_height;  // height of the ink of the line alone
};

// Limits of the horizontal walk, in columns; see detect_text_band.
struct WalkLimits {
  int64_t near_gap;    // a wide run this close to the edge still belongs to the line
  int64_t blank;       // blank columns that end the line
  int64_t wide_blank;  // blank columns that end it right after a short piece
};

class EdgeWalk {
 public:
  EdgeWalk(const Picture& pic, int background, const LineRows& rows, const WalkLimits& limits)
      : pic_(pic), background_(background), rows_(rows), limits_(limits) {}

  // The farthest column of the line from `start` towards `limit` (direction
  // +1 or -1): the walk takes in runs of ink that look like more of the same
  // text and stops at a long blank or at something of another shape.
  int64_t extend(int64_t start, int direction, int64_t limit) const {
    int64_t edge = start;
    bool wide = false;
    for (;;) {
      int64_t blanks = 0;
      int64_t column = edge + direction;
      for (;; column += direction) {
        if (passes(column, direction, limit)) return edge;
        if (inked(column)) break;
        if (++blanks > (wide ? limits_.wide_blank : limits_.blank)) return edge;
      }
      const int64_t run_start = column;
      const int64_t run_end = run_end_from(run_start, direction, limit);
      if (short_piece(run_start, run_end) || flat_run(run_start, run_end)) {
        edge = run_end;
        wide = true;
        continue;
      }
      const bool sparse = run_is_sparse(run_start, run_end);
      if (blanks > limits_.near_gap && !sparse && !wide) return edge;
      edge = run_end;
      wide = sparse;
    }
  }

 private:
  static bool passes(int64_t column, int direction, int64_t limit) {
    return direction < 0 ? column < limit : column > limit;
  }

  bool inked(int64_t column) const {
    return pic_.count_ink(column, column, rows_.top, rows_.bottom, background_) > 1;
  }

  // The last inked column of the run starting at `start`: a run bridges up to
  // two blank columns and ends before the third.
  int64_t run_end_from(int64_t start, int direction, int64_t limit) const {
    int64_t last = start;
    int blanks = 0;
    for (int64_t column = start + direction; !passes(column, direction, limit); column += direction) {
      if (inked(column)) {
        last = column;
        blanks = 0;
      } else if (++blanks == 3) {
        break;
      }
    }
    return last;
  }

  static int64_t span_of(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

  // Punctuation and short glyph groups are taken whatever they look like.
  bool short_piece(int64_t start, int64_t end) const {
    return span_of(end, start) + 1 <= std::max<int64_t>(rows_.line_height * 80 / 100, 6);
  }

  // First and last rows of the band holding ink in the run's columns.
  std::optional<std::pair<int64_t, int64_t>> inked_rows(int64_t start, int64_t end) const {
    std::optional<std::pair<int64_t, int64_t>> found;
    for (int64_t r = rows_.top; r <= rows_.bottom; ++r) {
      if (pic_.count_ink(start, end, r, r, background_) == 0) continue;
      if (!found) found.emplace(r, r);
      found->second = r;
    }
    return found;
  }

  // A low run (an underline, a dash, a rule) does not end the line.
  bool flat_run(int64_t start, int64_t end) const {
    auto rows = inked_rows(start, end);
    return rows && rows->second - rows->first + 1 <= std::max<int64_t>(rows_.line_height * 42 / 100, 4);
  }

  // A narrow run with little ink is more text rather than a picture or an
  // icon next to the line.
  bool run_is_sparse(int64_t start, int64_t end) const {
    const int64_t span = span_of(end, start);
    if (span >= std::max<int64_t>(rows_.line_height * 120 / 100, 10) || !inked_rows(start, end)) return false;
    const int64_t ink = pic_.count_ink(start, end, rows_.top, rows_.bottom, background_);
    return ink * 100 / ((span + 1) * (rows_.bottom - rows_.top + 1)) < 18;
  }

  const Picture& pic_;
  int background_;  // luma of the background around the point
  LineRows rows_;
  WalkLimits limits_;
};

uint32_t saturating_add(uint32_t a, uint32_t b) {
  uint32_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<uint32_t>::max() : sum;
}

}  // namespace

uint32_t count_ink(std::span<const uint8_t> pixels, uint32_t width, uint32_t height, int64_t x0, int64_t x1,
                   int64_t y0, int64_t y1, uint8_t background_luma) {
  if (width == 0 || height == 0 || !holds_picture(pixels, width, height)) return 0;
  return Picture(pixels, width, height).count_ink(x0, x1, y0, y1, background_luma);
}

namespace {

// The band of the line through (x, y) of `pic` (detect_text_band).
std::optional<TextBand> band_at(const Picture& pic, int64_t x, int64_t y) {
  if (x < 0 || x >= pic.width || y < 0 || y >= pic.height) return std::nullopt;
  const int background = background_luma(pic, x, y);
  auto row_has_ink = [&](int64_t row) {
    return pic.count_ink(x - kStripHalfWidth, x + kStripHalfWidth, row, row, background) > 1;
  };
  if (!row_has_ink(y)) return std::nullopt;

  // A text line is at most a third of the picture and never huge; anything
  // taller is a picture or a block of colour.
  const int64_t limit = std::clamp<int64_t>(pic.height / 3, 28, 140);
  int64_t top = y;
  while (top > 0 && y - top < limit && row_has_ink(top - 1)) --top;
  int64_t bottom = y;
  while (bottom < pic.height - 1 && bottom - y < limit && row_has_ink(bottom + 1)) ++bottom;
  const int64_t g = bottom - top + 1;
  if (g <= 6 || g > limit) return std::nullopt;

  // The margin above and below the ink takes blank rows only, and at most
  // half of those before the next ink in the line's columns: terminal lines
  // stand two or three rows apart, text on a bar a few rows from its edge,
  // and a margin reaching them would put the next line or the bar's edge
  // under the layer (and carry the walk along the edge).
  auto rows_of = [&](int64_t t, int64_t b, int64_t c0, int64_t c1) {
    const int64_t nominal = std::max<int64_t>((b - t + 1) / 5, 3);
    auto margin = [&](int64_t edge, int64_t direction) {
      for (int64_t blank = 0; blank <= 2 * nominal; ++blank) {
        const int64_t row = edge + direction * (blank + 1);
        if (row < 0 || row >= pic.height) return std::min(nominal, blank);
        if (pic.count_ink(c0, c1, row, row, background) > 1) return std::min(nominal, (blank + 1) / 2);
      }
      return nominal;
    };
    return LineRows{t - margin(t, -1), b + margin(b, +1), b - t + 1};
  };
  LineRows rows = rows_of(top, bottom, x - kStripHalfWidth, x + kStripHalfWidth);
  if (pic.count_ink(x, x, rows.top, rows.bottom, background) <= 1) return std::nullopt;

  auto walk_line = [&](const LineRows& r) {
    const int64_t h = r.line_height;
    const WalkLimits limits{std::max<int64_t>(h * 45 / 100, 6), std::max<int64_t>(h * 160 / 100, 14),
                            std::max(h * 260 / 100, 2 * h)};
    const EdgeWalk walk(pic, background, r, limits);
    return std::pair{walk.extend(x, -1, 0), walk.extend(x, +1, pic.width - 1)};
  };
  auto [left, right] = walk_line(rows);

  // The strip around the point sees only the glyphs next to it: at the start
  // of a line, beside a short word or on punctuation it holds a part of the
  // line's height. The rows are measured again across the line's whole
  // extent, so that the band is the same wherever on the line the point is.
  // A wider extent can reach taller glyphs again (the first walk from a
  // line's first word may stop before the descenders further on), so the
  // two are measured in turn until they hold.
  for (int pass = 0; pass < 4; ++pass) {
    // Columns inked from a full margin above the ink to one below it are a
    // rule or a window's edge beside the text, not glyphs: counted, they
    // would carry the line down the whole rule. (The band's own margin may
    // be cut to nothing beside a tag, where a glyph's stem fills it.)
    const int64_t full = std::max<int64_t>((bottom - top + 1) / 5, 3);
    const int64_t rule_top = std::max<int64_t>(top - full, 0);
    const int64_t rule_bottom = std::min(bottom + full, pic.height - 1);
    auto rule = [&](int64_t c) {
      return pic.count_ink(c, c, rule_top, rule_bottom, background) == rule_bottom - rule_top + 1;
    };
    auto line_row_has_ink = [&](int64_t row) {
      uint32_t ink = 0;
      for (int64_t c = left; c <= right && ink <= 1; ++c)
        ink += pic.is_ink(c, row, background) && !rule(c) ? 1 : 0;
      return ink > 1;
    };
    int64_t line_top = top;
    while (line_top > 0 && bottom - line_top + 1 <= limit && line_row_has_ink(line_top - 1)) --line_top;
    int64_t line_bottom = bottom;
    while (line_bottom < pic.height - 1 && line_bottom - line_top + 1 <= limit &&
           line_row_has_ink(line_bottom + 1))
      ++line_bottom;
    if ((line_top == top && line_bottom == bottom) || line_bottom - line_top + 1 > limit) break;
    top = line_top;
    bottom = line_bottom;
    rows = rows_of(top, bottom, left, right);
    std::tie(left, right) = walk_line(rows);
  }
  rows = rows_of(top, bottom, left, right);
  const int64_t g2 = rows.line_height;

  const int64_t side_pad = std::max<int64_t>(g2 * 18 / 100, 2);
  const int64_t band_left = std::max<int64_t>(left - side_pad, 0);
  const int64_t band_right = std::min(right + side_pad, pic.width - 1);
  if (band_right - band_left < 3) return std::nullopt;
  return TextBand{static_cast<uint32_t>(band_left), static_cast<uint32_t>(rows.top),
                  static_cast<uint32_t>(band_right - band_left + 1),
                  static_cast<uint32_t>(rows.bottom - rows.top + 1)};
}

}  // namespace

std::optional<TextBand> detect_text_band(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                         int64_t x, int64_t y) {
  if (width <= 7 || height <= 7 || !holds_picture(pixels, width, height)) return std::nullopt;
  return band_at(Picture(pixels, width, height), x, y);
}

std::optional<TextBand> cover_whole_lines(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                          int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  if (width == 0 || height == 0 || !holds_picture(pixels, width, height)) return std::nullopt;
  const Picture pic(pixels, width, height);
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  x0 = std::clamp<int64_t>(x0, 0, pic.width - 1);
  x1 = std::clamp<int64_t>(x1, 0, pic.width - 1);
  y0 = std::clamp<int64_t>(y0, 0, pic.height - 1);
  y1 = std::clamp<int64_t>(y1, 0, pic.height - 1);
  // The background is what most of the box shows.
  std::array<uint32_t, 256> histogram{};
  uint32_t samples = 0;
  const int64_t step_x = std::max<int64_t>((x1 - x0) / 64, 1), step_y = std::max<int64_t>((y1 - y0) / 64, 1);
  for (int64_t r = y0; r <= y1; r += step_y) {
    for (int64_t c = x0; c <= x1; c += step_x) {
      ++histogram[pic.luma(c, r)];
      ++samples;
    }
  }
  int background = kDefaultBackground;
  uint64_t running = 0;
  for (int bin = 0; bin < 256; ++bin) {
    running += histogram[bin];
    if (running * 2 > samples) {
      background = bin;
      break;
    }
  }
  const int64_t limit = std::clamp<int64_t>(pic.height / 3, 28, 140);
  // A row inked nearly all across a wide box is the edge of a bar or a
  // picture, not a line of text: an edge growing over it ran on down to the
  // page below.
  auto row_has_ink = [&](int64_t row) {
    const int64_t ink = pic.count_ink(x0, x1, row, row, background);
    const int64_t columns = x1 - x0 + 1;
    return ink > 1 && (columns < 64 || ink * 10 < columns * 9);
  };
  // An edge row on ink moves outwards to the first blank row past the line,
  // then keeps a margin like a detected band's.
  auto grow = [&](int64_t edge, int64_t direction) {
    if (!row_has_ink(edge)) return edge;
    int64_t moved = 0;
    while (moved < limit && edge + direction >= 0 && edge + direction < pic.height &&
           row_has_ink(edge + direction)) {
      edge += direction;
      ++moved;
    }
    // The margin takes at most half the blank rows before the next line.
    int64_t blank = 0;
    while (blank < 7 && edge + direction * (blank + 1) >= 0 && edge + direction * (blank + 1) < pic.height &&
           !row_has_ink(edge + direction * (blank + 1)))
      ++blank;
    const int64_t margin =
        blank == 7 || edge + direction * (blank + 1) < 0 || edge + direction * (blank + 1) >= pic.height
            ? std::min<int64_t>(blank, 3)
            : std::min<int64_t>((blank + 1) / 2, 3);
    return std::clamp<int64_t>(edge + direction * margin, 0, pic.height - 1);
  };
  const int64_t top = grow(y0, -1);
  const int64_t bottom = grow(y1, +1);
  return TextBand{static_cast<uint32_t>(x0), static_cast<uint32_t>(top), static_cast<uint32_t>(x1 - x0 + 1),
                  static_cast<uint32_t>(bottom - top + 1)};
}

namespace {

// detect_text_band_along on `pic`.
std::optional<TextBand> band_along(const Picture& pic, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  if (x0 < 0 || x0 >= pic.width || y0 < 0 || y0 >= pic.height) return std::nullopt;
  const int background = background_luma(pic, x0, y0);
  const int64_t steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  // Each try walks a whole line: a path over something that is not text
  // (a picture, a block) gives up after a few, skipping past each miss.
  constexpr int kTries = 8;
  int tries = 0;
  for (int64_t i = 0; i <= steps && tries < kTries; ++i) {
    const int64_t x = steps == 0 ? x0 : x0 + (x1 - x0) * i / steps;
    const int64_t y = steps == 0 ? y0 : y0 + (y1 - y0) * i / steps;
    if (x < 0 || x >= pic.width || y < 0 || y >= pic.height) continue;
    if (pic.count_ink(x, x, y - 1, y + 1, background) == 0) continue;
    const std::optional<TextBand> band = band_at(pic, x, y);
    if (band && y0 >= int64_t{band->y} && y0 < int64_t{band->y} + band->height) return band;
    ++tries;
    i += 3;
  }
  return std::nullopt;
}

// detect_text_band_near on `pic`.
std::optional<TextBand> band_near(const Picture& pic, int64_t x, int64_t y, int64_t reach) {
  if (x < 0 || x >= pic.width || y < 0 || y >= pic.height) return std::nullopt;
  auto holding = [&](int64_t px, int64_t py) -> std::optional<TextBand> {
    if (px < 0 || px >= pic.width || py < 0 || py >= pic.height) return std::nullopt;
    std::optional<TextBand> band = band_at(pic, px, py);
    if (band && y >= int64_t{band->y} && y < int64_t{band->y} + band->height) return band;
    return std::nullopt;
  };
  if (auto band = holding(x, y)) return band;
  for (int64_t d = 1; d <= 2; ++d) {
    for (const int64_t row : {y + d, y - d}) {
      if (auto band = holding(x, row)) return band;
    }
  }
  const int background = background_luma(pic, x, y);
  // Each try walks a whole line: a few at the nearest ink are enough.
  int tries = 0;
  for (int64_t d = 1; d <= reach && tries < 4; ++d) {
    for (const int64_t column : {x + d, x - d}) {
      if (column < 0 || column >= pic.width || pic.count_ink(column, column, y - 1, y + 1, background) == 0)
        continue;
      ++tries;
      if (auto band = holding(column, y)) return band;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<TextBand> detect_text_band_along(std::span<const uint8_t> pixels, uint32_t width,
                                               uint32_t height, int64_t x0, int64_t y0, int64_t x1,
                                               int64_t y1) {
  if (width <= 7 || height <= 7 || !holds_picture(pixels, width, height)) return std::nullopt;
  return band_along(Picture(pixels, width, height), x0, y0, x1, y1);
}

std::optional<TextBand> detect_text_band_near(std::span<const uint8_t> pixels, uint32_t width,
                                              uint32_t height, int64_t x, int64_t y, int64_t reach) {
  if (width <= 7 || height <= 7 || !holds_picture(pixels, width, height)) return std::nullopt;
  return band_near(Picture(pixels, width, height), x, y, reach);
}

std::optional<TextBand> drag_line_band(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                       int64_t x0, int64_t y0, int64_t x1) {
  if (width <= 7 || height <= 7 || !holds_picture(pixels, width, height)) return std::nullopt;
  // One picture for every search: they walk the same line again and again.
  const Picture pic(pixels, width, height);
  std::optional<TextBand> band = band_near(pic, x0, y0, kStripHalfWidth);
  if (!band) band = band_along(pic, x0, y0, x1, y0);
  if (!band) return std::nullopt;
  // The walk from one point ends at a wide gap; the bands found across the
  // rest of the drag's columns on the same line join it.
  const int64_t lo = std::clamp<int64_t>(std::min(x0, x1), 0, int64_t{width} - 1);
  const int64_t hi = std::clamp<int64_t>(std::max(x0, x1), 0, int64_t{width} - 1);
  const int64_t step = std::max<int64_t>(band->height / 2, 4);
  for (int direction : {-1, +1}) {
    for (int64_t x = direction < 0 ? int64_t{band->x} - 1 : int64_t{band->x} + band->width;
         direction < 0 ? x >= lo : x <= hi; x += direction * step) {
      if (x >= int64_t{band->x} && x < int64_t{band->x} + band->width) {
        x = direction < 0 ? int64_t{band->x} : int64_t{band->x} + band->width - 1;
        continue;
      }
      const int64_t row = int64_t{band->y} + band->height / 2;
      std::optional<TextBand> found = band_near(pic, x, row, step);
      if (!found) continue;
      if (const std::optional<TextBand> merged = union_same_line(*band, *found)) band = *merged;
    }
  }
  return band;
}

namespace {

// The height of a band's ink: the band is the ink plus a fifth of it (at
// least 3 rows) above and below.
int64_t ink_rows_of(const TextBand& band) {
  const int64_t h = band.height;
  for (int64_t line = h; line > 0; --line) {
    if (line + 2 * std::max<int64_t>(line / 5, 3) <= h) return line;
  }
  return std::max<int64_t>(h, 1);
}

}  // namespace

std::pair<int64_t, int64_t> word_span(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                      const TextBand& band, int64_t x0, int64_t x1) {
  if (x0 > x1) std::swap(x0, x1);
  if (width == 0 || height == 0 || band.width == 0 || band.height == 0 ||
      !holds_picture(pixels, width, height) || band.y >= height) {
    return {x0, x1};
  }
  const Picture pic(pixels, width, height);
  const int64_t first = std::min<int64_t>(band.x, pic.width - 1);
  const int64_t last = std::min<int64_t>(int64_t{band.x} + band.width - 1, pic.width - 1);
  const int64_t top = band.y;
  const int64_t bottom = std::min<int64_t>(int64_t{band.y} + band.height - 1, pic.height - 1);
  const int background = background_luma(pic, std::clamp(x0, first, last),
                                         std::clamp<int64_t>((top + bottom) / 2, 0, pic.height - 1));
  std::vector<uint8_t> column_ink(static_cast<size_t>(last - first + 1));
  for (int64_t c = first; c <= last; ++c)
    column_ink[static_cast<size_t>(c - first)] = pic.count_ink(c, c, top, bottom, background) > 0 ? 1 : 0;
  auto inked = [&](int64_t c) {
    return c >= first && c <= last && column_ink[static_cast<size_t>(c - first)];
  };
  // The ink's own height: a band's margin may be cut short by the next line.
  int64_t line = ink_rows_of(band);
  {
    int64_t ink_top = -1, ink_bottom = -1;
    for (int64_t r = top; r <= bottom; ++r) {
      if (pic.count_ink(first, last, r, r, background) <= 1) continue;
      if (ink_top < 0) ink_top = r;
      ink_bottom = r;
    }
    if (ink_top >= 0) line = std::max(line, ink_bottom - ink_top + 1);
  }
  // Letters of monospaced text stand a few columns apart ('i', 'l' and '.'
  // sit in cells as wide as an 'm'): a word space is then more than twice
  // the usual gap between letters, the gaps narrower than a quarter of the
  // line's height. A handful of such gaps is needed to tell.
  std::vector<int64_t> letter_gaps;
  for (int64_t c = first, blank = 0, seen_ink = 0; c <= last; ++c) {
    if (!inked(c)) {
      ++blank;
      continue;
    }
    if (seen_ink && blank > 0 && blank <= line / 4) letter_gaps.push_back(blank);
    seen_ink = 1;
    blank = 0;
  }
  int64_t word_gap = std::max<int64_t>(line / 5, 3);
  if (letter_gaps.size() >= 4) {
    std::nth_element(letter_gaps.begin(),
                     letter_gaps.begin() + static_cast<ptrdiff_t>(letter_gaps.size() / 2), letter_gaps.end());
    word_gap = std::max(word_gap, 2 * letter_gaps[letter_gaps.size() / 2] + 2);
  }
  const int64_t pad = std::max<int64_t>(line * 18 / 100, 2);
  // The nearest inked column from `x` towards `direction` within `reach`.
  auto ink_towards = [&](int64_t x, int64_t direction, int64_t reach) -> std::optional<int64_t> {
    for (int64_t k = 1; k <= reach; ++k) {
      if (inked(x + direction * k)) return x + direction * k;
    }
    return std::nullopt;
  };
  // The word's far edge seen from column `x` towards `direction`, or `x`
  // itself when it lies in a word space.
  auto extend = [&](int64_t x, int64_t direction) {
    if (x < first || x > last) return x;
    int64_t edge = x;
    if (!inked(x)) {
      // In a gap between letters only when ink lies close on both sides.
      const std::optional<int64_t> back = ink_towards(x, direction, word_gap);
      const std::optional<int64_t> ahead = ink_towards(x, -direction, word_gap);
      if (!back || !ahead || std::abs(*back - *ahead) - 1 >= word_gap) return x;
      edge = *back;
    }
    for (std::optional<int64_t> next = ink_towards(edge, direction, word_gap); next;
         next = ink_towards(edge, direction, word_gap)) {
      edge = *next;
    }
    const int64_t padded = edge + direction * pad;
    return direction < 0 ? std::min(x, std::max(padded, first)) : std::max(x, std::min(padded, last));
  };
  return {extend(x0, -1), extend(x1, +1)};
}

std::optional<TextBand> union_same_line(const TextBand& a, const TextBand& b) {
  const uint32_t a_end = saturating_add(a.y, a.height);
  const uint32_t b_end = saturating_add(b.y, b.height);
  const uint32_t overlap_end = std::min(a_end, b_end);
  const uint32_t overlap_start = std::max(a.y, b.y);
  const uint32_t overlap = overlap_end > overlap_start ? overlap_end - overlap_start : 0;
  if (overlap < std::min(a.height, b.height) / 2) return std::nullopt;
  TextBand out;
  out.x = std::min(a.x, b.x);
  out.y = std::min(a.y, b.y);
  out.width = std::max(std::max(saturating_add(a.x, a.width), saturating_add(b.x, b.width)) - out.x, 1u);
  out.height = std::max(std::max(a_end, b_end) - out.y, 1u);
  return out;
}

SnappedSpan snap_span_to_band(const TextBand& band, uint32_t width, uint32_t height, float x0, float x1) {
  const float w = static_cast<float>(std::max(width, 1u));
  const float h = static_cast<float>(std::max(height, 1u));
  const float left = static_cast<float>(band.x) / w;
  const float right = left + static_cast<float>(std::max(band.width, 1u)) / w;
  auto inside = [&](float v) { return std::clamp(v, left, right); };
  const float lo = inside(std::min(x0, x1));
  const float hi = inside(std::max(x0, x1));
  const float mid = inside((x0 + x1) / 2);
  // A click or a tiny drag still marks a readable piece of the line.
  const float min_width = static_cast<float>(band.height) * 0.36f / w;
  SnappedSpan out;
  if (hi - lo < min_width) {
    out.left = std::max(mid - min_width / 2, left);
    out.right = std::min(mid + min_width / 2, right);
  } else {
    out.left = lo;
    out.right = hi;
  }
  out.top = static_cast<float>(band.y) / h;
  out.bottom = out.top + static_cast<float>(std::max(band.height, 1u)) / h;
  return out;
}

}  // namespace orvel_app::text_band
