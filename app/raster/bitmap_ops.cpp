#include "app/raster/bitmap_ops.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "app/util/num.hpp"
#include "base/work_pool.hpp"

namespace orvel_app::shot_annotate {

namespace {

// Pixel positions are kept within this distance of the origin before any
// arithmetic on them, far beyond any target, so that nothing overflows.
constexpr int64_t kFarPixel = int64_t{1} << 40;

int64_t round_position(float v) { return std::clamp(num::round_cast<int64_t>(v), -kFarPixel, kFarPixel); }

uint8_t trunc_byte(float v) { return num::trunc_cast<uint8_t>(v); }

// Whole rows of a w-pixel-wide block that `len` bytes hold, at most `h`.
uint32_t whole_rows(size_t len, uint32_t w, uint32_t h) {
  if (w == 0) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(h, len / (uint64_t{w} * 4)));
}

// ---- box blur ----------------------------------------------------------

// Exact n / d for every 32-bit n and 2 <= d < 2^32 by one multiplication:
// with c = ceil(2^64 / d), n / d = (c n) >> 64 (Lemire, Kaser and Kurz,
// "Faster remainder by direct computation", 2019).
struct Divider {
  explicit Divider(uint64_t d) : c(std::numeric_limits<uint64_t>::max() / d + 1) {}
  uint32_t operator()(uint32_t n) const {
    return static_cast<uint32_t>((static_cast<unsigned __int128>(c) * n) >> 64);
  }
  uint64_t c;
};

// The divider of every position of a line of n pixels: the window of
// position i is [max(0, i - r), min(n, i + r + 1)).
std::vector<Divider> window_dividers(int64_t n, int64_t r) {
  std::vector<Divider> out;
  out.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    const int64_t lo = std::max<int64_t>(0, i - r);
    const int64_t hi = std::min<int64_t>(n, i + r + 1);
    out.emplace_back(static_cast<uint64_t>(hi - lo));
  }
  return out;
}

// Box-blurs `lanes` parallel lines of n pixels. `src` holds the original
// pixels, position by position, the lanes of a position side by side (4
// bytes each); results go to dst + i * dst_step + lane * 4, colour bytes
// only. Each output is the sum of its window divided by the window's size
// (integer division); the 32-bit running sums wrap exactly as differences of
// 32-bit prefix sums do.
void blur_lines(const uint8_t* src, uint8_t* dst, size_t dst_step, size_t lanes, int64_t n, int64_t r,
                const Divider* divs, std::vector<uint32_t>& sums) {
  sums.assign(lanes * 4, 0);
  uint32_t* s = sums.data();
  const size_t row = lanes * 4;
  int64_t lo = 0, hi = 0;  // window now summed
  for (int64_t i = 0; i < n; ++i) {
    const int64_t want_hi = std::min<int64_t>(n, i + r + 1);
    const int64_t want_lo = std::max<int64_t>(0, i - r);
    for (; hi < want_hi; ++hi) {
      const uint8_t* p = src + static_cast<size_t>(hi) * row;
      for (size_t k = 0; k < row; ++k) s[k] += p[k];
    }
    for (; lo < want_lo; ++lo) {
      const uint8_t* p = src + static_cast<size_t>(lo) * row;
      for (size_t k = 0; k < row; ++k) s[k] -= p[k];
    }
    const Divider div = divs[i];
    uint8_t* out = dst + static_cast<size_t>(i) * dst_step;
    for (size_t l = 0; l < lanes; ++l) {
      out[l * 4 + 0] = static_cast<uint8_t>(div(s[l * 4 + 0]));
      out[l * 4 + 1] = static_cast<uint8_t>(div(s[l * 4 + 1]));
      out[l * 4 + 2] = static_cast<uint8_t>(div(s[l * 4 + 2]));
    }
  }
}

// Columns blurred together by the vertical pass: one cache line of pixels.
constexpr size_t kBand = 16;

struct BlurRect {
  uint8_t* base;  // first pixel of the rectangle
  size_t stride;  // bytes per target row
  int64_t cols;   // rectangle width
  int64_t rows;   // rectangle height
  uint32_t radius;
};

// The rectangle's pixels, the size the pool's split goes by.
uint64_t area(const BlurRect& b) { return static_cast<uint64_t>(b.cols) * static_cast<uint64_t>(b.rows); }

void horizontal_pass(const BlurRect& b, const std::vector<Divider>& divs) {
  orvel_base::for_rows(0, b.rows, area(b), [&](int64_t first, int64_t end) {
    std::vector<uint8_t> line(static_cast<size_t>(b.cols) * 4);
    std::vector<uint32_t> sums;
    for (int64_t y = first; y < end; ++y) {
      uint8_t* row = b.base + static_cast<size_t>(y) * b.stride;
      std::memcpy(line.data(), row, line.size());
      blur_lines(line.data(), row, 4, 1, b.cols, b.radius, divs.data(), sums);
    }
  });
}

void vertical_pass(const BlurRect& b, const std::vector<Divider>& divs) {
  const auto bands = static_cast<int64_t>((static_cast<size_t>(b.cols) + kBand - 1) / kBand);
  orvel_base::for_column_bands(0, bands, area(b), [&](int64_t first, int64_t end) {
    std::vector<uint8_t> strip(static_cast<size_t>(b.rows) * kBand * 4);
    std::vector<uint32_t> sums;
    for (int64_t band = first; band < end; ++band) {
      const size_t x = static_cast<size_t>(band) * kBand;
      const size_t lanes = std::min(kBand, static_cast<size_t>(b.cols) - x);
      for (int64_t y = 0; y < b.rows; ++y) {
        std::memcpy(strip.data() + static_cast<size_t>(y) * lanes * 4,
                    b.base + static_cast<size_t>(y) * b.stride + x * 4, lanes * 4);
      }
      blur_lines(strip.data(), b.base + x * 4, b.stride, lanes, b.rows, b.radius, divs.data(), sums);
    }
  });
}

// ---- compositing -------------------------------------------------------

// Composites a premultiplied block with its top-left pixel at (ox, oy).
void blit_block(const Target& t, const uint8_t* src, size_t src_len, uint32_t bw, uint32_t bh, int64_t ox,
                int64_t oy, float opacity) {
  const int64_t src_rows = whole_rows(src_len, bw, bh);
  const int64_t i0 = std::max<int64_t>(0, int64_t{t.top} - oy);
  const int64_t i1 = std::min<int64_t>(src_rows, int64_t{t.rows()} - oy);
  const int64_t j0 = std::max<int64_t>(0, -ox);
  const int64_t j1 = std::min<int64_t>(bw, int64_t{t.width} - ox);
  if (i0 >= i1 || j0 >= j1) return;
  for (int64_t i = i0; i < i1; ++i) {
    const uint8_t* s = src + (static_cast<size_t>(i) * bw + static_cast<size_t>(j0)) * 4;
    uint8_t* d = t.at(ox + j0, oy + i);
    for (int64_t j = j0; j < j1; ++j, s += 4, d += 4) {
      const float a = opacity * static_cast<float>(s[3]) / 255.0f;
      if (!(a > 0.0f)) continue;
      const float keep = 1.0f - a;
      for (int k = 0; k < 3; ++k) {
        d[k] = trunc_byte(
            std::fmin(opacity * static_cast<float>(s[k]) + keep * static_cast<float>(d[k]), 255.0f));
      }
      d[3] = 255;
    }
  }
}

// The most pixels `rotate_bitmap` makes (1 GiB of BGRA).
constexpr uint64_t kMaxRotatedPixels = uint64_t{1} << 28;

PxPoint turn(PxPoint p, PxPoint pivot, float cos_a, float sin_a) {
  const float dx = p[0] - pivot[0];
  const float dy = p[1] - pivot[1];
  return {pivot[0] + dx * cos_a - dy * sin_a, pivot[1] + dy * cos_a + dx * sin_a};
}

// The first index and the last (inclusive) of the tiles along one axis.
struct TileSpan {
  int64_t first;
  int64_t last;
  double count() const { return last >= first ? static_cast<double>(last - first) + 1.0 : 0.0; }
};

TileSpan tile_span(float cell, float size, float step) {
  const float s = std::fmax(step, 1.0f);
  const int64_t lo = num::floor_cast<int64_t>((-cell - size / 2.0f) / s, 0);
  const int64_t hi = num::ceil_cast<int64_t>((cell + size - size / 2.0f) / s, 0);
  return {std::clamp(lo, -kFarPixel, kFarPixel), std::clamp(hi, -kFarPixel, kFarPixel)};
}

}  // namespace

PxPoint RotatedBitmap::map_point(PxPoint p) const {
  if (std::fabs(angle) < 0.008f) return p;
  const PxPoint q = turn(p, pivot, std::cos(angle), std::sin(angle));
  return {q[0] - origin[0], q[1] - origin[1]};
}

void box_blur_rect(Target t, uint32_t radius, OverlayRect rect) {
  if (radius == 0) return;
  const int64_t x0 = std::max<int64_t>(0, num::trunc_cast<int64_t>(rect.x, t.width));
  const int64_t x1 = std::min<int64_t>(t.width, num::ceil_cast<int64_t>(rect.x + rect.width, 0));
  const int64_t y0 = std::max<int64_t>(t.top, num::trunc_cast<int64_t>(rect.y, t.rows()));
  const int64_t y1 = std::min<int64_t>(t.rows(), num::ceil_cast<int64_t>(rect.y + rect.height, 0));
  if (x0 >= x1 || y0 >= y1) return;

  const BlurRect b{t.at(x0, y0), size_t{t.width} * 4, x1 - x0, y1 - y0, radius};
  // A line of one pixel is its own window: that direction changes nothing.
  const bool across = b.cols > 1, down = b.rows > 1;
  const std::vector<Divider> across_divs = across ? window_dividers(b.cols, radius) : std::vector<Divider>{};
  const std::vector<Divider> down_divs = down ? window_dividers(b.rows, radius) : std::vector<Divider>{};
  for (int round = 0; round < 2; ++round) {
    if (across) horizontal_pass(b, across_divs);
    if (down) vertical_pass(b, down_divs);
  }
}

void blit_premultiplied(Target t, const Bitmap& bitmap, float x, float y, float opacity) {
  if (bitmap.width == 0 || bitmap.height == 0) return;
  blit_block(t, bitmap.pixels.data(), bitmap.pixels.size(), bitmap.width, bitmap.height, round_position(x),
             round_position(y), opacity);
}

Bitmap trim_transparent(const Bitmap& bitmap) {
  const uint32_t w = bitmap.width;
  const uint32_t rows = whole_rows(bitmap.pixels.size(), w, bitmap.height);
  int64_t min_x = w, min_y = rows, max_x = -1, max_y = -1;
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* p = bitmap.pixels.data() + size_t{y} * w * 4;
    for (uint32_t x = 0; x < w; ++x) {
      if (p[size_t{x} * 4 + 3] < 13) continue;
      min_x = std::min<int64_t>(min_x, x);
      max_x = std::max<int64_t>(max_x, x);
      min_y = std::min<int64_t>(min_y, y);
      max_y = y;
    }
  }
  if (max_x < 0) return bitmap;

  const int64_t x0 = std::max<int64_t>(min_x - 1, 0), x1 = std::min<int64_t>(w, max_x + 2);
  const int64_t y0 = std::max<int64_t>(min_y - 1, 0), y1 = std::min<int64_t>(bitmap.height, max_y + 2);
  Bitmap out;
  out.width = static_cast<uint32_t>(x1 - x0);
  out.height = static_cast<uint32_t>(y1 - y0);
  out.pixels.assign(size_t{out.width} * out.height * 4, 0);
  // The one-pixel margin below the last whole row of a short buffer stays
  // transparent.
  for (int64_t y = y0; y < std::min<int64_t>(y1, rows); ++y) {
    std::memcpy(out.pixels.data() + static_cast<size_t>(y - y0) * out.width * 4,
                bitmap.pixels.data() + (static_cast<size_t>(y) * w + static_cast<size_t>(x0)) * 4,
                size_t{out.width} * 4);
  }
  return out;
}

RotatedBitmap rotate_bitmap(const Bitmap& bitmap, float angle) {
  RotatedBitmap out;
  const float w = static_cast<float>(bitmap.width), h = static_cast<float>(bitmap.height);
  out.pivot = {w / 2.0f, h / 2.0f};
  out.angle = angle;
  const float c = std::cos(angle), s = std::sin(angle);
  const PxPoint corners[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  float min_x = std::numeric_limits<float>::infinity(), min_y = min_x;
  float max_x = -min_x, max_y = -min_x;
  for (const PxPoint& corner : corners) {
    const PxPoint p = turn(corner, out.pivot, c, s);
    min_x = std::fmin(min_x, p[0]);
    min_y = std::fmin(min_y, p[1]);
    max_x = std::fmax(max_x, p[0]);
    max_y = std::fmax(max_y, p[1]);
  }
  out.origin = {min_x, min_y};
  // Sides are capped just past the pixel limit so that the product cannot
  // overflow and still fails the check.
  constexpr int64_t kMaxSide = static_cast<int64_t>(kMaxRotatedPixels) + 1;
  const int64_t nw = std::clamp<int64_t>(num::ceil_cast<int64_t>(max_x - min_x, 1), 1, kMaxSide);
  const int64_t nh = std::clamp<int64_t>(num::ceil_cast<int64_t>(max_y - min_y, 1), 1, kMaxSide);
  if (static_cast<uint64_t>(nw) * static_cast<uint64_t>(nh) > kMaxRotatedPixels) return out;
  out.width = static_cast<uint32_t>(nw);
  out.height = static_cast<uint32_t>(nh);
  out.pixels.assign(static_cast<size_t>(nw * nh) * 4, 0);

  const uint32_t rows = whole_rows(bitmap.pixels.size(), bitmap.width, bitmap.height);
  const float lim_x = w - 0.001f, lim_y = h - 0.001f;
  for (int64_t i = 0; i < nh; ++i) {
    uint8_t* d = out.pixels.data() + static_cast<size_t>(i * nw) * 4;
    for (int64_t n = 0; n < nw; ++n, d += 4) {
      // The pixel's centre, turned back by the negative angle. (Sampling at
      // the corner would shift the picture half a pixel away from
      // `map_point` and drop a whole edge row at a quarter turn.)
      const PxPoint p{min_x + static_cast<float>(n) + 0.5f, min_y + static_cast<float>(i) + 0.5f};
      const PxPoint q = turn(p, out.pivot, c, -s);
      if (!(q[0] >= 0.0f && q[0] < lim_x && q[1] >= 0.0f && q[1] < lim_y)) continue;
      const auto sx = num::trunc_cast<size_t>(q[0]);
      const auto sy = num::trunc_cast<size_t>(q[1]);
      if (sy >= rows) continue;
      const uint8_t* src = bitmap.pixels.data() + (sy * bitmap.width + sx) * 4;
      if (src[3] >= 8) std::memcpy(d, src, 4);
    }
  }
  return out;
}

void tile_bitmap(Target t, const RotatedBitmap& rotated, float source_w, float source_h, float opacity,
                 float spacing) {
  if (!(source_w >= 1.0f && source_h >= 1.0f) || !std::isfinite(source_w) || !std::isfinite(source_h)) return;
  if (rotated.pixels.empty() || rotated.width == 0 || rotated.height == 0) return;
  const float W = static_cast<float>(t.width), H = static_cast<float>(t.height);
  const float rw = static_cast<float>(rotated.width), rh = static_cast<float>(rotated.height);
  const float bw = source_w, bh = source_h;

  const float cell_x = std::fmax(std::fmax(rw, bw + 0.35f * bh), 1.0f);
  const float cell_y = std::fmax(std::fmax(rh, bh + 0.35f * bw), 1.0f);
  float step_x = cell_x * 1.18f, step_y = cell_y * 1.28f;
  const float far_x = std::fmax(0.4f * W, step_x), far_y = std::fmax(0.4f * H, step_y);
  // NaN spacing counts as 0, the tight grid.
  const float widen = std::pow(std::fmin(std::fmax(spacing, 0.0f), 1.0f), 0.72f);
  step_x = step_x + (far_x - step_x) * widen;
  step_y = step_y + (far_y - step_y) * widen;

  TileSpan cols = tile_span(cell_x, W, step_x), rows = tile_span(cell_y, H, step_y);
  const double count = cols.count() * rows.count();
  if (count > 2500.0) {
    const float grow = static_cast<float>(std::sqrt(count / 2500.0));
    step_x = std::fmin(step_x * grow, far_x);
    step_y = std::fmin(step_y * grow, far_y);
    cols = tile_span(cell_x, W, step_x);
    rows = tile_span(cell_y, H, step_y);
  }

  const PxPoint anchor = rotated.map_point({bw / 2.0f, bh / 2.0f});
  for (int64_t i = rows.first; i <= rows.last; ++i) {
    const int64_t y = round_position(H / 2.0f + step_y * static_cast<float>(i) - anchor[1]);
    for (int64_t j = cols.first; j <= cols.last; ++j) {
      const int64_t x = round_position(W / 2.0f + step_x * static_cast<float>(j) - anchor[0]);
      blit_block(t, rotated.pixels.data(), rotated.pixels.size(), rotated.width, rotated.height, x, y,
                 opacity);
    }
  }
}

}  // namespace orvel_app::shot_annotate
