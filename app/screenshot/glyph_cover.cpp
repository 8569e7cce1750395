#include "app/screenshot/glyph_cover.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace orvel_app::text_band {
namespace {

// The background is judged in cells of this many pixels, each from the
// square of five by five cells around it: wide enough that the ink of a
// large bold glyph stays a minority of it, narrow enough to follow a
// gradient.
constexpr int64_t kCell = 16;
constexpr int64_t kCellReach = 2;
// A pixel is ink when its luma stands this far from the background, or
// four times the background's own spread (noise) plus a little, if more.
constexpr int kInkContrast = 28;
constexpr int kNoiseFactor = 4;
constexpr int kNoiseSlack = 8;
// The largest glyph: 48 px text on a 2x screen with room to spare. The
// search reaches this far beyond the box; a mark that is taller, or runs
// beyond the reach, is no glyph.
constexpr int64_t kReach = 160;
// A mark much wider than tall (a rule, an underline across a page) is no
// glyph either.
constexpr int64_t kWidthPerHeight = 8;
constexpr int64_t kMinWideMark = 64;
// Covered marks get this much room around their ink, for the faint
// anti-aliased edge that the ink test leaves out.
constexpr int64_t kPad = 1;

bool holds_picture(std::span<const uint8_t> pixels, uint64_t width, uint64_t height) {
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(width, height, &bytes) || __builtin_mul_overflow(bytes, uint64_t{4}, &bytes))
    return false;
  return pixels.size() >= bytes;
}

// The ink test and the marks of one search window.
class InkMap {
 public:
  InkMap(std::span<const uint8_t> pixels, int64_t width, int64_t height, PixelBox window)
      : pixels_(pixels), width_(width), window_(window) {
    (void)height;
    cols_ = (window_.x1 - window_.x0 + kCell - 1) / kCell;
    rows_ = (window_.y1 - window_.y0 + kCell - 1) / kCell;
    cells_.assign(static_cast<size_t>(cols_ * rows_), Cell{});
    seen_.assign(static_cast<size_t>((window_.x1 - window_.x0) * (window_.y1 - window_.y0)), 0);
  }

  int luma(int64_t x, int64_t y) const {
    const uint8_t* p = pixels_.data() + (y * width_ + x) * 4;
    return (11 * p[0] + 59 * p[1] + 30 * p[2]) / 100;
  }

  bool inside(int64_t x, int64_t y) const {
    return x >= window_.x0 && x < window_.x1 && y >= window_.y0 && y < window_.y1;
  }

  bool is_ink(int64_t x, int64_t y) {
    const Cell& c = cell((x - window_.x0) / kCell, (y - window_.y0) / kCell);
    return std::abs(luma(x, y) - c.background) >= c.threshold;
  }

  // The mark of ink through (x, y), filled once: its box, and whether it is
  // glyph-sized. Nothing when the pixel is no ink or its mark was filled.
  struct Mark {
    PixelBox box;
    bool glyph = false;
    bool wide = false;  // glyph-high but far too wide: glyphs run together
  };
  std::optional<Mark> fill(int64_t x, int64_t y) {
    if (!inside(x, y) || seen(x, y) || !is_ink(x, y)) return std::nullopt;
    Mark m{{x, y, x + 1, y + 1}, true};
    bool at_edge = false;
    stack_.clear();
    stack_.push_back({x, y});
    mark_seen(x, y);
    while (!stack_.empty()) {
      const auto [px, py] = stack_.back();
      stack_.pop_back();
      m.box.x0 = std::min(m.box.x0, px);
      m.box.x1 = std::max(m.box.x1, px + 1);
      m.box.y0 = std::min(m.box.y0, py);
      m.box.y1 = std::max(m.box.y1, py + 1);
      for (int64_t dy = -1; dy <= 1; ++dy) {
        for (int64_t dx = -1; dx <= 1; ++dx) {
          const int64_t nx = px + dx, ny = py + dy;
          if (!inside(nx, ny)) {
            at_edge = at_edge || !(dx == 0 && dy == 0);
            continue;
          }
          if (seen(nx, ny) || !is_ink(nx, ny)) continue;
          mark_seen(nx, ny);
          stack_.push_back({nx, ny});
        }
      }
    }
    const int64_t w = m.box.x1 - m.box.x0, h = m.box.y1 - m.box.y0;
    // A mark cut by the window's edge ran beyond the reach, unless that
    // edge is the picture's own.
    const bool inside_reach = !at_edge_of_window(m.box, at_edge) && h <= kReach;
    m.glyph = inside_reach && w <= std::max(kWidthPerHeight * h, kMinWideMark);
    m.wide = inside_reach && !m.glyph;
    return m;
  }

 private:
  struct Cell {
    int background = -1;
    int threshold = kInkContrast;
  };

  bool at_edge_of_window(const PixelBox& b, bool touched) const {
    if (!touched) return false;
    return (b.x0 <= window_.x0 && window_.x0 > 0) || (b.y0 <= window_.y0 && window_.y0 > 0) ||
           (b.x1 >= window_.x1 && window_.x1 < width_) || (b.y1 >= window_.y1 && window_.y1 < image_height());
  }
  int64_t image_height() const {
    return static_cast<int64_t>(pixels_.size() / 4 / static_cast<size_t>(width_));
  }

  bool seen(int64_t x, int64_t y) const {
    return seen_[static_cast<size_t>((y - window_.y0) * (window_.x1 - window_.x0) + (x - window_.x0))] != 0;
  }
  void mark_seen(int64_t x, int64_t y) {
    seen_[static_cast<size_t>((y - window_.y0) * (window_.x1 - window_.x0) + (x - window_.x0))] = 1;
  }

  // The median luma of the cell's neighbourhood and, from the median of the
  // distances to it, how far a pixel must stand out to be ink.
  const Cell& cell(int64_t cx, int64_t cy) {
    Cell& c = cells_[static_cast<size_t>(cy * cols_ + cx)];
    if (c.background >= 0) return c;
    std::array<uint32_t, 256> histogram{};
    uint32_t samples = 0;
    const int64_t x0 = std::max(window_.x0 + (cx - kCellReach) * kCell, int64_t{0});
    const int64_t y0 = std::max(window_.y0 + (cy - kCellReach) * kCell, int64_t{0});
    const int64_t x1 = std::min(window_.x0 + (cx + kCellReach + 1) * kCell, width_);
    const int64_t y1 = std::min(window_.y0 + (cy + kCellReach + 1) * kCell, image_height());
    for (int64_t y = y0; y < y1; y += 3) {
      for (int64_t x = x0; x < x1; x += 3) {
        ++histogram[static_cast<size_t>(luma(x, y))];
        ++samples;
      }
    }
    const auto median_of = [&](const std::array<uint32_t, 256>& h) {
      uint64_t running = 0;
      for (int bin = 0; bin < 256; ++bin) {
        running += h[static_cast<size_t>(bin)];
        if (running * 2 > samples) return bin;
      }
      return 255;
    };
    const int median = median_of(histogram);
    std::array<uint32_t, 256> spread{};
    for (int bin = 0; bin < 256; ++bin)
      spread[static_cast<size_t>(std::abs(bin - median))] += histogram[static_cast<size_t>(bin)];
    const int deviation = median_of(spread);
    c.background = median;
    c.threshold = std::max(kInkContrast, kNoiseFactor * deviation + kNoiseSlack);
    return c;
  }

  std::span<const uint8_t> pixels_;
  int64_t width_;
  PixelBox window_;
  int64_t cols_ = 0, rows_ = 0;
  std::vector<Cell> cells_;
  std::vector<uint8_t> seen_;
  std::vector<std::pair<int64_t, int64_t>> stack_;
};

PixelBox clamp_box(PixelBox b, int64_t width, int64_t height) {
  if (b.x0 > b.x1) std::swap(b.x0, b.x1);
  if (b.y0 > b.y1) std::swap(b.y0, b.y1);
  b.x0 = std::clamp<int64_t>(b.x0, 0, width);
  b.x1 = std::clamp<int64_t>(b.x1, 0, width);
  b.y0 = std::clamp<int64_t>(b.y0, 0, height);
  b.y1 = std::clamp<int64_t>(b.y1, 0, height);
  return b;
}

PixelBox grown(PixelBox b, int64_t by, int64_t width, int64_t height) {
  return clamp_box({b.x0 - by, b.y0 - by, b.x1 + by, b.y1 + by}, width, height);
}

void join(PixelBox& into, const PixelBox& b) {
  into.x0 = std::min(into.x0, b.x0);
  into.y0 = std::min(into.y0, b.y0);
  into.x1 = std::max(into.x1, b.x1);
  into.y1 = std::max(into.y1, b.y1);
}

}  // namespace

PixelBox cover_cut_glyphs(std::span<const uint8_t> pixels, uint32_t width, uint32_t height, PixelBox box) {
  const int64_t w = width, h = height;
  if (width == 0 || height == 0 || !holds_picture(pixels, width, height)) return box;
  box = clamp_box(box, w, h);
  if (box.empty()) return box;
  InkMap ink(pixels, w, h, grown(box, kReach, w, h));
  PixelBox out = box;
  // A mark the box cuts crosses its edge: the marks met on the box's
  // outermost rows and columns are all that can reach beyond it.
  std::vector<PixelBox> cut;
  const auto take = [&](int64_t x, int64_t y) {
    const std::optional<InkMap::Mark> m = ink.fill(x, y);
    if (!m) return;
    if (m->glyph) cut.push_back(m->box);
    // Glyphs run together (joined by grain on a noisy picture, an
    // underline, touching serifs) count around the cut: twice their height
    // either side, on their rows.
    if (m->wide) {
      const int64_t side = 2 * (m->box.y1 - m->box.y0);
      cut.push_back({std::max(m->box.x0, x - side), m->box.y0, std::min(m->box.x1, x + side + 1), m->box.y1});
    }
  };
  for (int64_t x = box.x0; x < box.x1; ++x) {
    take(x, box.y0);
    take(x, box.y1 - 1);
  }
  for (int64_t y = box.y0; y < box.y1; ++y) {
    take(box.x0, y);
    take(box.x1 - 1, y);
  }
  // A glyph of several marks stacked in its column (the dot over an i, a
  // colon, the strokes of many Chinese characters) is one glyph: a mark
  // right above or below a cut one, over the same columns, joins it while
  // the two stand no taller than the tallest cut glyph and within the rows
  // the tall cut glyphs take (the next line's marks lie beyond them).
  int64_t tallest = 0;
  for (const PixelBox& c : cut) tallest = std::max(tallest, c.y1 - c.y0);
  const int64_t reach = tallest * 11 / 10;
  int64_t rows_top = h, rows_bottom = 0;
  for (const PixelBox& c : cut) {
    if ((c.y1 - c.y0) * 10 < tallest * 6) continue;
    rows_top = std::min(rows_top, c.y0);
    rows_bottom = std::max(rows_bottom, c.y1);
  }
  const size_t cut_count = cut.size();
  for (size_t i = 0; i < cut_count; ++i) {
    const PixelBox m = cut[i];
    const PixelBox above = clamp_box({m.x0, m.y1 - reach, m.x1, m.y0}, w, h);
    const PixelBox below = clamp_box({m.x0, m.y1, m.x1, m.y0 + reach}, w, h);
    for (const PixelBox& area : {above, below}) {
      for (int64_t y = area.y0; y < area.y1; ++y) {
        for (int64_t x = area.x0; x < area.x1; ++x) {
          if (!ink.inside(x, y)) continue;
          const std::optional<InkMap::Mark> p = ink.fill(x, y);
          if (!p || !p->glyph) continue;
          const int64_t overlap = std::min(m.x1, p->box.x1) - std::max(m.x0, p->box.x0);
          const int64_t narrower = std::min(m.x1 - m.x0, p->box.x1 - p->box.x0);
          const int64_t together = std::max(m.y1, p->box.y1) - std::min(m.y0, p->box.y0);
          if (overlap * 2 >= narrower && together <= reach && p->box.y0 >= rows_top - kPad &&
              p->box.y1 <= rows_bottom + kPad)
            cut.push_back(p->box);
        }
      }
    }
  }
  for (const PixelBox& c : cut) join(out, grown(c, kPad, w, h));
  return out;
}

PixelBox hiding_cover(std::span<const uint8_t> pixels, uint32_t width, uint32_t height, PixelBox proposed,
                      PixelBox drawn) {
  const int64_t w = width, h = height;
  if (width == 0 || height == 0 || !holds_picture(pixels, width, height)) {
    join(proposed, drawn);
    return proposed;
  }
  const PixelBox reached = cover_cut_glyphs(pixels, width, height, drawn);
  proposed = clamp_box(proposed, w, h);
  if (reached.empty()) return proposed;
  if (proposed.empty()) proposed = reached;
  const int64_t x0 = std::min(proposed.x0, reached.x0), x1 = std::max(proposed.x1, reached.x1);
  constexpr int64_t kMarginRows = 3;
  constexpr int64_t kLookRows = 8;
  const PixelBox span = clamp_box(
      {x0, std::min(proposed.y0, reached.y0) - kLookRows, x1, std::max(proposed.y1, reached.y1) + kLookRows},
      w, h);
  InkMap ink(pixels, w, h, grown(span, kCell, w, h));
  // A row holds a line's ink when more than a speck of it is inked.
  const int64_t least = std::max<int64_t>(2, (x1 - x0) / 50);
  const auto inked = [&](int64_t row) {
    int64_t count = 0;
    for (int64_t x = x0; x < x1 && count < least; ++x) count += ink.is_ink(x, row) ? 1 : 0;
    return count >= least;
  };
  // From the reached rows out over the inked rows next to them, then a
  // margin into the blank rows beyond.
  const auto limit = [&](int64_t edge, int64_t direction, int64_t bound) {
    int64_t row = edge;
    if (inked(row)) {
      while (row + direction >= span.y0 && row + direction < span.y1 &&
             (direction < 0 ? row + direction >= bound : row + direction <= bound) && inked(row + direction))
        row += direction;
    }
    // The margin stays off the next line's every speck of ink: the
    // glyphs the layer's edge cuts are grown whole, and would pull that
    // line in.
    const auto clear = [&](int64_t r) {
      for (int64_t x = x0; x < x1; ++x)
        if (ink.is_ink(x, r)) return false;
      return true;
    };
    int64_t blank = 0;
    while (blank < kLookRows && row + direction * (blank + 1) >= 0 && row + direction * (blank + 1) < h &&
           clear(row + direction * (blank + 1)))
      ++blank;
    const bool open =
        blank == kLookRows || row + direction * (blank + 1) < 0 || row + direction * (blank + 1) >= h;
    const int64_t margin = std::min(kMarginRows, open ? blank : blank / 2);
    return row + direction * margin;
  };
  const int64_t top = std::min(reached.y0, std::max(proposed.y0, limit(reached.y0, -1, proposed.y0)));
  const int64_t bottom =
      std::max(reached.y1, std::min(proposed.y1, limit(reached.y1 - 1, +1, proposed.y1 - 1) + 1));
  // Glyphs grown whole can take the box's edges across others of their line
  // (the stem under a cut dot, beside a cut ascender): once more for those.
  const PixelBox once = cover_cut_glyphs(pixels, width, height, {x0, top, x1, bottom});
  if (once.y0 == top && once.y1 == bottom) return once;
  return cover_cut_glyphs(pixels, width, height, once);
}

std::optional<TextBand> band_of_glyph_near(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                           int64_t x, int64_t y, int64_t reach) {
  const int64_t w = width, h = height;
  if (width <= 7 || height <= 7 || !holds_picture(pixels, width, height)) return std::nullopt;
  if (x < 0 || x >= w || y < 0 || y >= h) return std::nullopt;
  reach = std::max<int64_t>(reach, 1);
  const PixelBox probe = clamp_box({x - reach, y - 2, x + reach + 1, y + 3}, w, h);
  InkMap ink(pixels, w, h, grown(probe, kReach, w, h));
  // The nearest glyph first: columns outwards from the point, its row and
  // the two either side.
  std::vector<PixelBox> glyphs;
  for (int64_t d = 0; d <= reach && glyphs.size() < 3; ++d) {
    for (const int64_t column : {x - d, x + d}) {
      for (const int64_t row : {y, y - 1, y + 1, y - 2, y + 2}) {
        if (column < probe.x0 || column >= probe.x1 || row < probe.y0 || row >= probe.y1) continue;
        const std::optional<InkMap::Mark> m = ink.fill(column, row);
        if (m && m->glyph && m->box.y1 - m->box.y0 >= 3) glyphs.push_back(m->box);
      }
    }
  }
  // The line search from inside a glyph, where its rows hold ink across
  // the line; the band is taken only when it holds the pressed row.
  for (const PixelBox& g : glyphs) {
    const int64_t mid_x = (g.x0 + g.x1) / 2;
    for (const int64_t row : {(g.y0 + g.y1) / 2, g.y0 + (g.y1 - g.y0) / 3, g.y0 + 2 * (g.y1 - g.y0) / 3}) {
      for (const int64_t column : {mid_x, g.x0, g.x1 - 1}) {
        std::optional<TextBand> band = detect_text_band(pixels, width, height, column, row);
        if (band && y >= int64_t{band->y} && y < int64_t{band->y} + band->height) return band;
      }
    }
  }
  return std::nullopt;
}

}  // namespace orvel_app::text_band
