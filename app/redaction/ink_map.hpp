// The ink test the hiding engine shares: which pixels of a window of a
// screenshot stand out from the background around them, and the connected
// marks they make. Pixels are 8-bit BGRA with packed rows.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "app/redaction/glyph_cover.hpp"

namespace orvel_app::text_band::ink {

// The background is judged in cells of this many pixels, each from the
// square of five by five cells around it: wide enough that the ink of a
// large bold glyph stays a minority of it, narrow enough to follow a
// gradient.
inline constexpr int64_t kCell = 16;
inline constexpr int64_t kCellReach = 2;
// A pixel is ink when its luma stands this far from the background, or
// four times the background's own spread (noise) plus a little, if more.
inline constexpr int kInkContrast = 28;
inline constexpr int kNoiseFactor = 4;
inline constexpr int kNoiseSlack = 8;
// The largest glyph: 48 px text on a 2x screen with room to spare. A
// search reaches this far beyond a box; a mark that is taller, or runs
// beyond the reach, is no glyph.
inline constexpr int64_t kReach = 160;
// A mark much wider than tall (a rule, an underline across a page) is no
// glyph either.
inline constexpr int64_t kWidthPerHeight = 8;
inline constexpr int64_t kMinWideMark = 64;

inline bool holds_picture(std::span<const uint8_t> pixels, uint64_t width, uint64_t height) {
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(width, height, &bytes) || __builtin_mul_overflow(bytes, uint64_t{4}, &bytes))
    return false;
  return pixels.size() >= bytes;
}

inline PixelBox clamp_box(PixelBox b, int64_t width, int64_t height) {
  if (b.x0 > b.x1) std::swap(b.x0, b.x1);
  if (b.y0 > b.y1) std::swap(b.y0, b.y1);
  b.x0 = std::clamp<int64_t>(b.x0, 0, width);
  b.x1 = std::clamp<int64_t>(b.x1, 0, width);
  b.y0 = std::clamp<int64_t>(b.y0, 0, height);
  b.y1 = std::clamp<int64_t>(b.y1, 0, height);
  return b;
}

inline PixelBox grown(PixelBox b, int64_t by, int64_t width, int64_t height) {
  return clamp_box({b.x0 - by, b.y0 - by, b.x1 + by, b.y1 + by}, width, height);
}

inline void join(PixelBox& into, const PixelBox& b) {
  into.x0 = std::min(into.x0, b.x0);
  into.y0 = std::min(into.y0, b.y0);
  into.x1 = std::max(into.x1, b.x1);
  into.y1 = std::max(into.y1, b.y1);
}

inline bool overlaps(const PixelBox& a, const PixelBox& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// The ink test and the marks of one search window.
class InkMap {
 public:
  InkMap(std::span<const uint8_t> pixels, int64_t width, int64_t height, PixelBox window)
      : pixels_(pixels), width_(width), height_(height), window_(window) {
    cols_ = (window_.x1 - window_.x0 + kCell - 1) / kCell;
    rows_ = (window_.y1 - window_.y0 + kCell - 1) / kCell;
    cells_.assign(static_cast<size_t>(std::max<int64_t>(cols_ * rows_, 0)), Cell{});
    seen_.assign(
        static_cast<size_t>(std::max<int64_t>((window_.x1 - window_.x0) * (window_.y1 - window_.y0), 0)), 0);
  }

  const PixelBox& window() const { return window_; }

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

  // Ink lighter than its background (light text on a dark or coloured
  // ground) or darker: -1, 0 (no ink) or +1.
  int ink_sign(int64_t x, int64_t y) {
    const Cell& c = cell((x - window_.x0) / kCell, (y - window_.y0) / kCell);
    const int d = luma(x, y) - c.background;
    return std::abs(d) < c.threshold ? 0 : d > 0 ? 1 : -1;
  }

  bool seen(int64_t x, int64_t y) const {
    return seen_[static_cast<size_t>((y - window_.y0) * (window_.x1 - window_.x0) + (x - window_.x0))] != 0;
  }

  // The mark of ink through (x, y), filled once: its box, and whether it is
  // glyph-sized. Nothing when the pixel is no ink or its mark was filled.
  struct Mark {
    PixelBox box;
    bool glyph = false;
    bool wide = false;   // glyph-high but far too wide: glyphs run together
    int64_t pixels = 0;  // how many pixels of ink it holds
  };
  std::optional<Mark> fill(int64_t x, int64_t y) {
    if (!inside(x, y) || seen(x, y)) return std::nullopt;
    // A mark is ink of one kind: where the judged background changes from
    // cell to cell (a coloured bar on a white page), a light glyph next to
    // the dark bar it stands on is not one mark with the bar.
    const int sign = ink_sign(x, y);
    if (sign == 0) return std::nullopt;
    Mark m{{x, y, x + 1, y + 1}, true};
    bool at_edge = false;
    stack_.clear();
    stack_.push_back({x, y});
    mark_seen(x, y);
    while (!stack_.empty()) {
      const auto [px, py] = stack_.back();
      stack_.pop_back();
      ++m.pixels;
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
          if (seen(nx, ny) || ink_sign(nx, ny) != sign) continue;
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
           (b.x1 >= window_.x1 && window_.x1 < width_) || (b.y1 >= window_.y1 && window_.y1 < height_);
  }

  void mark_seen(int64_t x, int64_t y) {
    seen_[static_cast<size_t>((y - window_.y0) * (window_.x1 - window_.x0) + (x - window_.x0))] = 1;
  }

  // The median luma of the cell's neighbourhood and, from the median of the
  // distances to it, how far a pixel must stand out to be ink. Text on a bar
  // lower than the neighbourhood (a name on a coloured strip across a white
  // page) stands on the bar: when most of the nearer three by three cells
  // show one luma far from the wider median, that luma is the background.
  const Cell& cell(int64_t cx, int64_t cy) {
    Cell& c = cells_[static_cast<size_t>(cy * cols_ + cx)];
    if (c.background >= 0) return c;
    const Stats wide = stats(cx, cy, kCellReach);
    const Stats near = stats(cx, cy, 1);
    const bool on_bar = std::abs(near.median - wide.median) >= kInkContrast && near.close * 2 > near.samples;
    const Stats& s = on_bar ? near : wide;
    c.background = s.median;
    c.threshold = std::max(kInkContrast, kNoiseFactor * s.deviation + kNoiseSlack);
    return c;
  }

  struct Stats {
    int median = 0;
    int deviation = 0;
    uint32_t samples = 0;
    uint32_t close = 0;  // samples within half the ink contrast of the median
  };
  Stats stats(int64_t cx, int64_t cy, int64_t reach) const {
    std::array<uint32_t, 256> histogram{};
    Stats s;
    const int64_t x0 = std::max(window_.x0 + (cx - reach) * kCell, int64_t{0});
    const int64_t y0 = std::max(window_.y0 + (cy - reach) * kCell, int64_t{0});
    const int64_t x1 = std::min(window_.x0 + (cx + reach + 1) * kCell, width_);
    const int64_t y1 = std::min(window_.y0 + (cy + reach + 1) * kCell, height_);
    for (int64_t y = y0; y < y1; y += 3) {
      for (int64_t x = x0; x < x1; x += 3) {
        ++histogram[static_cast<size_t>(luma(x, y))];
        ++s.samples;
      }
    }
    const auto median_of = [&](const std::array<uint32_t, 256>& h) {
      uint64_t running = 0;
      for (int bin = 0; bin < 256; ++bin) {
        running += h[static_cast<size_t>(bin)];
        if (running * 2 > s.samples) return bin;
      }
      return 255;
    };
    s.median = median_of(histogram);
    std::array<uint32_t, 256> spread{};
    for (int bin = 0; bin < 256; ++bin) {
      const int d = std::abs(bin - s.median);
      spread[static_cast<size_t>(d)] += histogram[static_cast<size_t>(bin)];
      if (d * 2 < kInkContrast) s.close += histogram[static_cast<size_t>(bin)];
    }
    s.deviation = median_of(spread);
    return s;
  }

  std::span<const uint8_t> pixels_;
  int64_t width_;
  int64_t height_;
  PixelBox window_;
  int64_t cols_ = 0, rows_ = 0;
  std::vector<Cell> cells_;
  std::vector<uint8_t> seen_;
  std::vector<std::pair<int64_t, int64_t>> stack_;
};

}  // namespace orvel_app::text_band::ink
