#include "app/raster/mosaic_layer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/raster/bitmap_ops.hpp"
#include "app/raster/blur_layers.hpp"
#include "app/raster/fill_layers.hpp"
#include "app/util/num.hpp"

namespace orvel_app::shot_annotate {

namespace {

// Multipliers of the block shuffle's position hash: odd constants with well
// spread bits (the golden ratio's and two finalisers' of well known integer
// hashes); any fixed values that scatter the partners would do.
constexpr uint32_t kHashRow = 0x9E3779B1u;
constexpr uint32_t kHashColumn = 0x85EBCA77u;
constexpr uint32_t kHashMix = 0xC2B2AE3Du;

uint8_t* pixel_at(const Target& t, int64_t x, int64_t y) { return t.at(x, y); }

int64_t round_px(float v) { return num::round_cast<int64_t>(v); }

// Colour sums of one cell: blue, green, red.
using Sum = std::array<uint64_t, 3>;

// Per colour byte: the integer sum over the cell divided by its pixel count,
// truncated.
std::array<uint8_t, 3> average(const Sum& s, uint64_t count) {
  const uint64_t n = std::max<uint64_t>(count, 1);
  return {static_cast<uint8_t>(s[0] / n), static_cast<uint8_t>(s[1] / n), static_cast<uint8_t>(s[2] / n)};
}

// Sums the colour bytes of rows [ya, yb) of `region`, cut into columns of
// `cell` pixels from the region's left edge, into sums[0 .. columns).
void sum_band(const Target& t, PixelRange region, int64_t ya, int64_t yb, int64_t cell,
              std::vector<Sum>& sums) {
  const int64_t columns = (region.x1 - region.x0 + cell - 1) / cell;
  sums.assign(static_cast<size_t>(columns), Sum{0, 0, 0});
  for (int64_t y = ya; y < yb; ++y) {
    const uint8_t* p = pixel_at(t, region.x0, y);
    for (int64_t q = 0; q < columns; ++q) {
      const int64_t n = std::min(cell, region.x1 - region.x0 - q * cell);
      uint64_t b = 0, g = 0, r = 0;
      for (int64_t i = 0; i < n; ++i, p += 4) {
        b += p[0];
        g += p[1];
        r += p[2];
      }
      Sum& s = sums[static_cast<size_t>(q)];
      s[0] += b;
      s[1] += g;
      s[2] += r;
    }
  }
}

// Classic and stripes: every cell of `cell_w` x `cell_h` pixels (cut off at
// the region's edges) takes its average colour; alpha stays.
void pixelate(const Target& t, PixelRange region, int64_t cell_w, int64_t cell_h) {
  const int64_t rw = region.x1 - region.x0, rh = region.y1 - region.y0;
  const int64_t bands = (rh + cell_h - 1) / cell_h;
  for_row_ranges(bands, static_cast<uint64_t>(rw * rh), [&](int64_t first, int64_t end) {
    std::vector<Sum> sums;
    for (int64_t j = first; j < end; ++j) {
      const int64_t ya = region.y0 + j * cell_h, yb = std::min(region.y1, ya + cell_h);
      sum_band(t, region, ya, yb, cell_w, sums);
      for (int64_t y = ya; y < yb; ++y) {
        uint8_t* p = pixel_at(t, region.x0, y);
        for (size_t q = 0; q < sums.size(); ++q) {
          const int64_t x_first = static_cast<int64_t>(q) * cell_w;
          const int64_t n = std::min(cell_w, rw - x_first);
          const auto avg = average(sums[q], static_cast<uint64_t>(n * (yb - ya)));
          for (int64_t i = 0; i < n; ++i, p += 4) std::memcpy(p, avg.data(), 3);
        }
      }
    }
  });
}

// The colour a dot cell shows around its disc: the cell's average made a
// little darker, or lighter when the average is dark, so that the discs
// stand out while the cell shows nothing but its average.
std::array<uint8_t, 3> dot_ground(const std::array<uint8_t, 3>& avg) {
  const int luma = (11 * avg[0] + 59 * avg[1] + 30 * avg[2]) / 100;
  std::array<uint8_t, 3> out{};
  for (size_t k = 0; k < 3; ++k) {
    const int v = avg[k];
    out[k] = static_cast<uint8_t>(luma >= 96 ? v * 3 / 4 : v + (255 - v) / 4);
  }
  return out;
}

// Dots: each cell takes a shade of its average, then its average drawn as
// an anti-aliased disc on the cell's centre. Nothing of the image shows
// between the discs: what stayed there kept the strokes of glyphs readable.
void dots(const Target& t, PixelRange region, int64_t d) {
  const int64_t rw = region.x1 - region.x0, rh = region.y1 - region.y0;
  const int64_t bands = (rh + d - 1) / d;
  const float radius = std::fmax(0.36f * static_cast<float>(d), 0.5f);

  // One band of cells: averages first, then the discs left to right. A
  // disc stays inside its own cell unless the cell is cut off at the
  // region's right or bottom edge, where it may reach back into earlier
  // cells; so the bands run in parallel and the last band after them, which
  // draws exactly what one pass in order would.
  auto band = [&](int64_t j, std::vector<Sum>& sums) {
    const int64_t ya = region.y0 + j * d, yb = std::min(region.y1, ya + d);
    sum_band(t, region, ya, yb, d, sums);
    for (size_t q = 0; q < sums.size(); ++q) {
      const int64_t xa = region.x0 + static_cast<int64_t>(q) * d, xb = std::min(region.x1, xa + d);
      const auto avg = average(sums[q], static_cast<uint64_t>((xb - xa) * (yb - ya)));
      const auto ground = dot_ground(avg);
      for (int64_t y = ya; y < yb; ++y) {
        uint8_t* p = pixel_at(t, xa, y);
        for (int64_t x = xa; x < xb; ++x, p += 4) std::memcpy(p, ground.data(), 3);
      }
      const float cx = static_cast<float>(xa + xb) / 2.0f, cy = static_cast<float>(ya + yb) / 2.0f;
      // A disc of a cell cut off at the region's edge stays inside the
      // region: past it lie pixels (the next line of text) the layer does
      // not cover.
      const int64_t x0 = std::max<int64_t>(region.x0, num::floor_cast<int64_t>(cx - (radius + 1.0f)));
      const int64_t x1 = std::min<int64_t>(region.x1, num::ceil_cast<int64_t>(cx + radius + 1.0f));
      const int64_t y0 = std::max<int64_t>(region.y0, num::floor_cast<int64_t>(cy - (radius + 1.0f)));
      const int64_t y1 = std::min<int64_t>(region.y1, num::ceil_cast<int64_t>(cy + radius + 1.0f));
      for (int64_t y = y0; y < y1; ++y) {
        const float dy = static_cast<float>(y) + 0.5f - cy;
        uint8_t* p = pixel_at(t, x0, y);
        for (int64_t x = x0; x < x1; ++x, p += 4) {
          const float dx = static_cast<float>(x) + 0.5f - cx;
          const float cov = std::clamp(radius - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f);
          if (!(cov > 0.0f)) continue;
          for (int k = 0; k < 3; ++k) {
            p[k] = num::trunc_cast<uint8_t>(cov * static_cast<float>(avg[static_cast<size_t>(k)]) +
                                            (1.0f - cov) * static_cast<float>(p[k]));
          }
          p[3] = 255;
        }
      }
    }
  };
  for_row_ranges(bands - 1, static_cast<uint64_t>(rw * rh), [&](int64_t first, int64_t end) {
    std::vector<Sum> sums;
    for (int64_t j = first; j < end; ++j) band(j, sums);
  });
  std::vector<Sum> sums;
  band(bands - 1, sums);
}

// The mosaic blur radius before its upper limit: s x blur_radius rounded,
// or a sixteenth of the box's shorter side; at least 2.
int64_t mosaic_blur_radius(const OverlayLayer& l, OverlayRect box, float s) {
  const std::optional<float>& br = l.content().blur_radius;
  const int64_t r =
      br ? round_px(s * *br) : num::trunc_cast<int64_t>(std::fmin(box.width, box.height) * 0.0625f);
  return std::clamp<int64_t>(r, 2, int64_t{1} << 40);
}

uint32_t blur_radius_u32(int64_t r) { return static_cast<uint32_t>(std::clamp<int64_t>(r, 0, 64)); }

struct BrushSegment {
  PxPoint a;
  float dx, dy;  // b - a
  float len2;    // |b - a|^2; below 1e-6 the segment counts as its first point

  float distance(float px, float py) const {
    float u = 0.0f;
    if (!(len2 < 1e-6f)) u = std::clamp(((px - a[0]) * dx + (py - a[1]) * dy) / len2, 0.0f, 1.0f);
    const float ex = px - (a[0] + u * dx), ey = py - (a[1] + u * dy);
    return std::sqrt(ex * ex + ey * ey);
  }
};

void brush_blur(const LayerCanvas& c, const OverlayLayer& l) {
  const OverlayContent& content = l.content();
  const float s = c.scale.s;
  const float hb = s * std::fmax(l.stroke_px, 8.0f) / 2.0f;
  int64_t radius =
      std::clamp<int64_t>(content.blur_radius ? round_px(s * *content.blur_radius)
                                              : num::trunc_cast<int64_t>(std::fmax(0.55f * hb, 3.0f)),
                          2, 48);

  std::vector<PxPoint> pts;
  pts.reserve(content.points.size());
  float min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  for (const OverlayPoint& p : content.points) {
    const PxPoint q = to_pixels(c, p);
    pts.push_back(q);
    min_x = std::fmin(min_x, q[0]);
    min_y = std::fmin(min_y, q[1]);
    max_x = std::fmax(max_x, q[0]);
    max_y = std::fmax(max_y, q[1]);
  }
  const int64_t rows = c.t.rows();
  auto work_range = [&](int64_t r) {
    const float e = hb + static_cast<float>(r) + 2.0f;
    return PixelRange{std::max<int64_t>(0, num::floor_cast<int64_t>(min_x - e)),
                      std::max<int64_t>(c.t.top, num::floor_cast<int64_t>(min_y - e)),
                      std::min<int64_t>(c.t.width, num::ceil_cast<int64_t>(max_x + e)),
                      std::min<int64_t>(rows, num::ceil_cast<int64_t>(max_y + e))};
  };
  // Over text the blur grows with the lines the brush runs along.
  radius =
      std::clamp<int64_t>(std::max(radius, hiding_size_px(text_line_px(c.t, work_range(radius)))), 2, 48);
  const PixelRange work = work_range(radius);
  const int64_t x0 = work.x0, x1 = work.x1, y0 = work.y0, y1 = work.y1;
  if (x0 >= x1 || y0 >= y1) return;

  const auto rw = static_cast<size_t>(x1 - x0), rh = static_cast<size_t>(y1 - y0);
  std::vector<uint8_t> saved(rw * rh * 4);
  for (size_t y = 0; y < rh; ++y)
    std::memcpy(&saved[y * rw * 4], pixel_at(c.t, x0, y0 + static_cast<int64_t>(y)), rw * 4);
  fast::box_blur_rect(
      c.t, static_cast<uint32_t>(radius),
      {static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(rw), static_cast<float>(rh)});

  std::vector<BrushSegment> segments;
  for (size_t i = 0; i + 1 < pts.size(); ++i) {
    const float dx = pts[i + 1][0] - pts[i][0], dy = pts[i + 1][1] - pts[i][1];
    segments.push_back({pts[i], dx, dy, dx * dx + dy * dy});
  }
  // The brush edge is hard: a pixel whose centre lies within `reach` of a
  // segment keeps the blur, every other pixel gets its saved bytes back.
  const float reach = std::fmax(hb + 0.5f, 1.0f);
  for_row_ranges(static_cast<int64_t>(rh), rw * rh, [&](int64_t first, int64_t end) {
    std::vector<uint8_t> inside(rw);
    for (int64_t row = first; row < end; ++row) {
      std::fill(inside.begin(), inside.end(), 0);
      const int64_t y = y0 + row;
      const float py = static_cast<float>(y) + 0.5f;
      for (const BrushSegment& seg : segments) {
        const float bx = seg.a[0] + seg.dx;
        const float by = seg.a[1] + seg.dy;
        if (py < std::fmin(seg.a[1], by) - reach - 1.0f || py > std::fmax(seg.a[1], by) + reach + 1.0f)
          continue;
        const int64_t sx0 =
            std::max<int64_t>(x0, num::floor_cast<int64_t>(std::fmin(seg.a[0], bx) - reach - 1.0f));
        const int64_t sx1 =
            std::min<int64_t>(x1, num::ceil_cast<int64_t>(std::fmax(seg.a[0], bx) + reach + 1.0f));
        for (int64_t x = sx0; x < sx1; ++x) {
          uint8_t& in = inside[static_cast<size_t>(x - x0)];
          if (!in && !(seg.distance(static_cast<float>(x) + 0.5f, py) > reach)) in = 1;
        }
      }
      uint8_t* p = pixel_at(c.t, x0, y);
      const uint8_t* old = &saved[static_cast<size_t>(row) * rw * 4];
      for (size_t i = 0; i < rw; ++i) {
        if (!inside[i]) std::memcpy(p + i * 4, old + i * 4, 4);
      }
    }
  });
}

}  // namespace

PixelRange mosaic_region(const Target& t, OverlayRect box) {
  PixelRange r;
  r.x0 = std::max<int64_t>(0, num::trunc_cast<int64_t>(box.x));
  r.x1 = std::min<int64_t>(t.width, num::ceil_cast<int64_t>(box.x + box.width));
  r.y0 = std::max<int64_t>(t.top, num::trunc_cast<int64_t>(box.y));
  r.y1 = std::min<int64_t>(t.rows(), num::ceil_cast<int64_t>(box.y + box.height));
  return r;
}

int64_t text_line_px(const Target& t, PixelRange region) {
  if (region.empty()) return 0;
  const int64_t rw = region.x1 - region.x0, rh = region.y1 - region.y0;
  auto luma = [](const uint8_t* p) { return (11 * p[0] + 59 * p[1] + 30 * p[2]) / 100; };
  // The background is what most of the region shows.
  std::array<uint32_t, 256> histogram{};
  uint32_t samples = 0;
  const int64_t step_x = std::max<int64_t>(rw / 128, 1), step_y = std::max<int64_t>(rh / 128, 1);
  for (int64_t y = region.y0; y < region.y1; y += step_y) {
    for (int64_t x = region.x0; x < region.x1; x += step_x) {
      ++histogram[static_cast<size_t>(luma(pixel_at(t, x, y)))];
      ++samples;
    }
  }
  int background = 0;
  uint64_t running = 0;
  for (int bin = 0; bin < 256; ++bin) {
    running += histogram[static_cast<size_t>(bin)];
    if (running * 2 > samples) {
      background = bin;
      break;
    }
  }
  constexpr int kInkContrast = 28;
  // Mean spread of a mark's colour bytes: a tag or an avatar in colour.
  constexpr int64_t kMarkChroma = 64;
  auto ink = [&](const uint8_t* p) { return std::abs(luma(p) - background) >= kInkContrast; };

  // Per column: how many pixels are ink, their summed colourfulness (the
  // spread of their three bytes) and the first and last inked row.
  struct Column {
    int64_t count = 0;
    int64_t chroma = 0;
    int64_t top = 0;
    int64_t bottom = -1;
  };
  // Marks are solid, so every few rows tell them apart from glyphs: the
  // columns are read on at most 32 to 63 rows whatever the region's height.
  const int64_t step = std::max<int64_t>(1, rh / 32);
  std::vector<Column> columns(static_cast<size_t>(rw));
  constexpr int64_t kColumnBand = 256;
  orvel_base::for_column_bands(0, (rw + kColumnBand - 1) / kColumnBand,
                               static_cast<uint64_t>(rw * (rh / step)), [&](int64_t first, int64_t end) {
                                 const int64_t i0 = first * kColumnBand, i1 = std::min(rw, end * kColumnBand);
                                 for (int64_t r = 0; r < rh; r += step) {
                                   const uint8_t* p = pixel_at(t, region.x0 + i0, region.y0 + r);
                                   for (int64_t i = i0; i < i1; ++i, p += 4) {
                                     if (!ink(p)) continue;
                                     Column& c = columns[static_cast<size_t>(i)];
                                     if (c.count++ == 0) c.top = r;
                                     c.bottom = r;
                                     c.chroma += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
                                   }
                                 }
                               });
  // Something beside the text on the same rows (a coloured tag, an avatar,
  // a picture, a rule) is a run of inked columns filled almost solid that is
  // colourful, or much wider than it is tall; glyphs, even bold ones and
  // words whose letters touch, leave most of their box blank. Such runs are
  // left out of the measure, or every row they cross would count as one
  // tall line.
  std::vector<uint8_t> text_column(static_cast<size_t>(rw), 1);
  for (int64_t i = 0; i < rw;) {
    if (columns[static_cast<size_t>(i)].count == 0) {
      ++i;
      continue;
    }
    const int64_t first = i;
    int64_t top = rh, bottom = -1, inked = 0, chroma = 0;
    for (; i < rw && columns[static_cast<size_t>(i)].count > 0; ++i) {
      const Column& c = columns[static_cast<size_t>(i)];
      top = std::min(top, c.top);
      bottom = std::max(bottom, c.bottom);
      inked += c.count;
      chroma += c.chroma;
    }
    const int64_t width = i - first, height = bottom - top + 1, samples = (bottom - top) / step + 1;
    const bool colourful = chroma >= inked * kMarkChroma;
    const bool solid = inked * 100 >= width * samples * 70 && (colourful || width >= 4 * height);
    if (solid) std::fill(text_column.begin() + first, text_column.begin() + i, 0);
  }
  // A row holds ink when more than a few of its text columns stand off the
  // background; a few stray pixels of noise do not make a line.
  const int64_t enough = std::max<int64_t>(1, rw / 400);
  std::vector<uint8_t> inked(static_cast<size_t>(rh), 0);
  for_row_ranges(rh, static_cast<uint64_t>(rw * rh), [&](int64_t first, int64_t end) {
    for (int64_t r = first; r < end; ++r) {
      const uint8_t* p = pixel_at(t, region.x0, region.y0 + r);
      int64_t count = 0;
      for (int64_t i = 0; i < rw && count <= enough; ++i, p += 4) {
        if (text_column[static_cast<size_t>(i)] && ink(p)) ++count;
      }
      inked[static_cast<size_t>(r)] = count > enough ? 1 : 0;
    }
  });
  // A run cut off by one edge of the region is still a line (a box snapped
  // to a line may cut its last anti-aliased row): it counts with what the
  // region shows of it. A run through the whole region, or taller than any
  // line of text, is a picture.
  constexpr int64_t kTallestLine = 256;
  int64_t tallest = 0;
  int64_t r = 0;
  while (r < rh) {
    if (!inked[static_cast<size_t>(r)]) {
      ++r;
      continue;
    }
    const int64_t start = r;
    while (r < rh && inked[static_cast<size_t>(r)]) ++r;
    if ((start > 0 || r < rh) && r - start <= kTallestLine) tallest = std::max(tallest, r - start);
  }
  if (tallest == 0) return 0;
  return tallest + 2 * std::max<int64_t>(tallest / 5, 3);
}

int64_t hiding_size_px(int64_t line_px) { return line_px <= 0 ? 0 : (line_px + 2) / 3; }

int64_t hiding_blur_px(int64_t line_px) { return line_px <= 0 ? 0 : (line_px + 1) / 2; }

int64_t mosaic_cell_px(const OverlayLayer& l, OverlayRect box, float s) {
  const float cell = l.content().mosaic_cell;
  if (cell > 0.0f) return std::max<int64_t>(round_px(s * cell), 2);
  return std::clamp<int64_t>(num::trunc_cast<int64_t>(std::fmin(box.width, box.height) / 12.0f), 8, 24);
}

namespace {

// Swaps two runs of `n` bytes that do not overlap, through a copy a chunk at
// a time: swap_ranges went a byte a step, which made the shuffle cost more
// than the blur after it.
void swap_bytes(uint8_t* a, uint8_t* b, size_t n) {
  std::array<uint8_t, 512> held;
  for (size_t at = 0; at < n; at += held.size()) {
    const size_t k = std::min(held.size(), n - at);
    std::memcpy(held.data(), a + at, k);
    std::memcpy(a + at, b + at, k);
    std::memcpy(b + at, held.data(), k);
  }
}

}  // namespace

void shuffle_blocks(const Target& t, PixelRange region, int64_t b) {
  if (region.empty() || b <= 0) return;
  const int64_t rw = region.x1 - region.x0, rh = region.y1 - region.y0;
  const int64_t nc = std::max<int64_t>(rw / b, 1), nr = std::max<int64_t>(rh / b, 1);
  // The part of block (q, r) inside the region.
  auto extent = [&](int64_t index, int64_t side) { return std::min(b, side - index * b); };
  for (int64_t r = 0; r < nr; ++r) {
    for (int64_t q = 0; q < nc; ++q) {
      uint32_t h = static_cast<uint32_t>(r) * kHashRow + static_cast<uint32_t>(q) * kHashColumn;
      h ^= h >> 13;
      h *= kHashMix;
      h ^= h >> 16;
      const int64_t pq = static_cast<int64_t>(h % static_cast<uint64_t>(nc));
      const int64_t pr = static_cast<int64_t>((h / static_cast<uint64_t>(nc)) % static_cast<uint64_t>(nr));
      if (pq == q && pr == r) continue;
      const int64_t w = std::min(extent(q, rw), extent(pq, rw));
      const int64_t hgt = std::min(extent(r, rh), extent(pr, rh));
      for (int64_t i = 0; i < hgt; ++i) {
        uint8_t* a = pixel_at(t, region.x0 + q * b, region.y0 + r * b + i);
        uint8_t* o = pixel_at(t, region.x0 + pq * b, region.y0 + pr * b + i);
        swap_bytes(a, o, static_cast<size_t>(w) * 4);
      }
    }
  }
}

void draw_mosaic_layer(const LayerCanvas& c, const OverlayLayer& l) {
  const OverlayRect box = overlay::layer_bounds(l, c.w, c.h);
  const PixelRange region = mosaic_region(c.t, box);
  const OverlayMosaicStyle style = l.content().mosaic_style;
  // Cells and blurs sized by the box alone leave large glyphs readable (8 px
  // cells over 40 px text): over text they grow with its lines.
  const int64_t line = style == OverlayMosaicStyle::Solid ? 0 : text_line_px(c.t, region);
  const int64_t cell = std::max(mosaic_cell_px(l, box, c.scale.s), hiding_size_px(line));
  auto blur_radius = [&] { return std::max(mosaic_blur_radius(l, box, c.scale.s), hiding_blur_px(line)); };
  switch (style) {
    case OverlayMosaicStyle::Classic:
      if (!region.empty()) pixelate(c.t, region, std::max<int64_t>(cell, 2), std::max<int64_t>(cell, 2));
      return;
    case OverlayMosaicStyle::Dots:
      if (!region.empty()) dots(c.t, region, std::max<int64_t>(cell, 4));
      return;
    case OverlayMosaicStyle::Stripes:
      if (!region.empty()) pixelate(c.t, region, region.x1 - region.x0, std::max<int64_t>(cell, 2));
      return;
    case OverlayMosaicStyle::Solid:
      if (!l.color.is_transparent()) {
        fast::fill_rounded_rect(c.t, layer_rgb(l.color), Blend::Over, box, l.round, l.opacity, 0.0f);
      }
      return;
    case OverlayMosaicStyle::BlurSmooth:
      fast::box_blur_rect(c.t, blur_radius_u32(blur_radius()), box);
      return;
    case OverlayMosaicStyle::BlurSecure:
      shuffle_blocks(c.t, region, std::max<int64_t>(cell, 6));
      fast::box_blur_rect(c.t, blur_radius_u32(std::min<int64_t>(blur_radius() + 4, 64)), box);
      return;
  }
}

void draw_blur_layer(const LayerCanvas& c, const OverlayLayer& l) {
  if (l.content().points.size() >= 2) {
    brush_blur(c, l);
    return;
  }
  const OverlayRect box = overlay::layer_bounds(l, c.w, c.h);
  const std::optional<float>& br = l.content().blur_radius;
  const int64_t r =
      br ? round_px(c.scale.s * *br) : num::trunc_cast<int64_t>(std::fmin(box.width, box.height) / 20.0f);
  const int64_t hiding = hiding_blur_px(text_line_px(c.t, mosaic_region(c.t, box)));
  fast::box_blur_rect(c.t, static_cast<uint32_t>(std::clamp<int64_t>(std::max(r, hiding), 2, 64)), box);
}

}  // namespace orvel_app::shot_annotate
