#include "app/raster/burn_in.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "app/raster/bitmap_ops.hpp"
#include "app/raster/blur_layers.hpp"
#include "app/raster/layers.hpp"
#include "app/util/num.hpp"
#include "base/huge_pages.hpp"
#include "base/work_pool.hpp"

namespace orvel_app::shot_annotate {

namespace {

// The slate the spotlight dims with when its layer is black or transparent:
// plain black would read as a hole rather than a shade.
constexpr Rgb kSlate{0x24, 0x30, 0x44};
constexpr float kMinStrength = 0.08f;
constexpr float kMaxStrength = 0.85f;
// Automatic blur: one box radius per 90 pixels of the shorter side.
constexpr float kAutoBlurDivisor = 90.0f;
constexpr uint32_t kMinAutoBlur = 4;
constexpr uint32_t kMaxAutoBlur = 18;

bool holds_image(size_t len, uint32_t w, uint32_t h) { return w != 0 && h != 0 && len / 4 / w >= h; }

// The first of the columns (or rows) 0..limit whose centre i + 0.5 lies at or
// after `edge`; `limit` when none does. Found from the rounded estimate and
// settled with the exact comparison, so every pixel follows the centre rule
// however the edge rounds.
int64_t first_centre_from(float edge, int64_t limit) {
  int64_t i = std::clamp<int64_t>(num::ceil_cast<int64_t>(edge - 0.5f), 0, limit);
  while (i > 0 && static_cast<float>(i - 1) + 0.5f >= edge) --i;
  while (i < limit && !(static_cast<float>(i) + 0.5f >= edge)) ++i;
  return i;
}

// Lets source pixel `index` show through, opaque.
inline void reveal(uint8_t* out, const uint8_t* src, size_t index) {
  std::memcpy(out + index * 4, src + index * 4, 3);
  out[index * 4 + 3] = 255;
}

void cut_box(std::span<uint8_t> out, std::span<const uint8_t> src, uint32_t w, uint32_t h,
             const SpotlightRegion& r) {
  const OverlayRect& b = r.box;
  const int64_t x0 = first_centre_from(b.x, w), x1 = first_centre_from(b.x + b.width, w);
  const int64_t y0 = first_centre_from(b.y, h), y1 = first_centre_from(b.y + b.height, h);
  if (x0 >= x1 || y0 >= y1) return;
  const float c = std::fmax(std::fmin(b.width, b.height) * r.corner, 0.0f);
  const bool rounded = c > 0.25f;
  const float c2 = c * c;
  for (int64_t j = y0; j < y1; ++j) {
    const size_t row = static_cast<size_t>(j) * w;
    const float py = static_cast<float>(j) + 0.5f;
    float dy = 0.0f;
    if (py < b.y + c) {
      dy = b.y + c - py;
    } else if (py >= b.y + b.height - c) {
      dy = py - (b.y + b.height - c);
    }
    if (!rounded || dy == 0.0f) {
      // A whole run of the row shows through.
      for (int64_t i = x0; i < x1; ++i) reveal(out.data(), src.data(), row + static_cast<size_t>(i));
      continue;
    }
    for (int64_t i = x0; i < x1; ++i) {
      const float px = static_cast<float>(i) + 0.5f;
      float dx = 0.0f;
      if (px < b.x + c) {
        dx = b.x + c - px;
      } else if (px >= b.x + b.width - c) {
        dx = px - (b.x + b.width - c);
      }
      if (dx * dx + dy * dy <= c2) reveal(out.data(), src.data(), row + static_cast<size_t>(i));
    }
  }
}

void cut_ellipse(std::span<uint8_t> out, std::span<const uint8_t> src, uint32_t w, uint32_t h,
                 const SpotlightRegion& r) {
  const OverlayRect& b = r.box;
  const float rx = b.width / 2.0f, ry = b.height / 2.0f;
  if (!(rx >= 1.0f && ry >= 1.0f)) return;
  const float cx = b.x + rx, cy = b.y + ry;
  // Every centre inside lies within the box's closed edges; one pixel of
  // slack on each side covers the rounding of the edges.
  const int64_t x0 = std::clamp<int64_t>(num::floor_cast<int64_t>(b.x) - 1, 0, w);
  const int64_t x1 = std::clamp<int64_t>(num::ceil_cast<int64_t>(b.x + b.width) + 1, 0, w);
  const int64_t y0 = std::clamp<int64_t>(num::floor_cast<int64_t>(b.y) - 1, 0, h);
  const int64_t y1 = std::clamp<int64_t>(num::ceil_cast<int64_t>(b.y + b.height) + 1, 0, h);
  for (int64_t j = y0; j < y1; ++j) {
    const size_t row = static_cast<size_t>(j) * w;
    const float ny = (static_cast<float>(j) + 0.5f - cy) / ry;
    const float ny2 = ny * ny;
    if (ny2 > 1.0f) continue;
    for (int64_t i = x0; i < x1; ++i) {
      const float nx = (static_cast<float>(i) + 0.5f - cx) / rx;
      if (nx * nx + ny2 <= 1.0f) reveal(out.data(), src.data(), row + static_cast<size_t>(i));
    }
  }
}

// `px` pulled towards the dim colour where it lies, every pixel made opaque.
void dim(std::span<uint8_t> px, uint32_t w, uint32_t h, Rgb color, float strength) {
  // Each output byte depends on its input byte alone: one table per channel.
  std::array<std::array<uint8_t, 256>, 3> lut{};
  const float keep = 1.0f - strength;
  const float target[3] = {static_cast<float>(color.b), static_cast<float>(color.g),
                           static_cast<float>(color.r)};
  for (int c = 0; c < 3; ++c) {
    for (int v = 0; v < 256; ++v) {
      lut[c][v] =
          num::trunc_cast<uint8_t>(std::fmin(strength * target[c] + keep * static_cast<float>(v), 255.0f));
    }
  }
  const size_t row_bytes = size_t{w} * 4;
  const auto rows = [&](size_t first, size_t end) {
    for (size_t y = first; y < end; ++y) {
      uint8_t* p = px.data() + y * row_bytes;
      for (size_t i = 0; i < row_bytes; i += 4) {
        p[i + 0] = lut[0][p[i + 0]];
        p[i + 1] = lut[1][p[i + 1]];
        p[i + 2] = lut[2][p[i + 2]];
        p[i + 3] = 255;
      }
    }
  };
  orvel_base::for_rows(0, h, uint64_t{w} * h, [&](int64_t first, int64_t end) {
    rows(static_cast<size_t>(first), static_cast<size_t>(end));
  });
}

void blur_into(std::vector<uint8_t>& dst, std::span<const uint8_t> src, uint32_t w, uint32_t h,
               uint32_t radius) {
  orvel_base::reserve_on_huge_pages(dst, src.size());
  dst.assign(src.begin(), src.end());
  if (radius > 0) {
    // The vector passes give the same pixels, several times faster.
    fast::box_blur_rect(Target{dst, w, h}, radius,
                        OverlayRect{0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)});
  }
}

std::vector<uint8_t> burn(std::span<const uint8_t> src, const SharedPixels* shared, uint32_t w, uint32_t h,
                          std::span<const ShotLayer> layers, SpotlightBlurCache* cache, uint32_t ref_w,
                          uint32_t ref_h, uint32_t out_w) {
  if (!holds_image(src.size(), w, h)) return {src.begin(), src.end()};
  const std::optional<SpotlightPlan> plan = plan_spotlight(layers, w, h, ref_w, ref_h, out_w);
  std::vector<uint8_t> out;
  orvel_base::reserve_on_huge_pages(out, src.size());
  if (!plan) {
    out.assign(src.begin(), src.end());
  } else {
    if (cache != nullptr) {
      const SharedPixels blurred = cache->blur_for(*shared, w, h, plan->blur_radius);
      out.assign(blurred->begin(), blurred->end());
    } else {
      // A blur no one else reads is dimmed where it lies: no second 4K
      // buffer to fault in and copy.
      blur_into(out, src, w, h, plan->blur_radius);
    }
    dim(out, w, h, plan->dim, plan->strength);
    for (const SpotlightRegion& r : plan->regions) {
      if (r.ellipse) {
        cut_ellipse(out, src, w, h, r);
      } else {
        cut_box(out, src, w, h, r);
      }
    }
  }
  composite_layers_scaled(out, w, h, layers, ref_w, ref_h, out_w);
  return out;
}

}  // namespace

bool is_spotlight(const ShotLayer& layer) {
  if (!layer.layer.enabled) return false;
  if (layer.mode == OverlayMode::Highlight) return true;
  return layer.mode == OverlayMode::Highlighter &&
         layer.layer.content().highlight_style == OverlayHighlightStyle::Spotlight;
}

std::optional<SpotlightPlan> plan_spotlight(std::span<const ShotLayer> layers, uint32_t width,
                                            uint32_t height, uint32_t ref_w, uint32_t ref_h, uint32_t out_w) {
  SpotlightPlan plan;
  std::optional<float> largest_blur;
  for (const ShotLayer& shot : layers) {
    if (!is_spotlight(shot)) continue;
    const OverlayLayer layer = shot.layer.clamped();
    if (plan.regions.empty()) {
      const OverlayColor c = layer.color;
      plan.dim =
          c.is_transparent() || c == OverlayColor::rgb(0, 0, 0) ? kSlate : Rgb{c.red(), c.green(), c.blue()};
      plan.strength = std::clamp(layer.opacity, kMinStrength, kMaxStrength);
    }
    plan.regions.push_back(
        {overlay::layer_bounds(layer, static_cast<float>(width), static_cast<float>(height)), layer.round,
         layer.shape == OverlayShape::Circle || layer.shape == OverlayShape::Ellipse});
    if (const auto b = layer.content().blur_radius) largest_blur = std::max(largest_blur.value_or(*b), *b);
  }
  if (plan.regions.empty()) return std::nullopt;

  // A box wider than the image blurs like one exactly as wide (every window
  // already holds the whole line), so the radius stops there.
  const uint32_t widest = std::max({width, height, 1u});
  if (largest_blur && *largest_blur > 0.0f) {
    const float s = layer_scale(ref_w, ref_h, out_w).s;
    plan.blur_radius = std::min(num::round_cast<uint32_t>(s * *largest_blur), widest);
  } else {
    const float side = static_cast<float>(std::min(width, height));
    plan.blur_radius =
        std::clamp(num::round_cast<uint32_t>(side / kAutoBlurDivisor), kMinAutoBlur, kMaxAutoBlur);
  }
  return plan;
}

bool SpotlightBlurCache::matches(const SharedPixels& src, uint32_t w, uint32_t h, uint32_t r) const {
  if (blurred_ == nullptr || src == nullptr) return false;
  // The same buffer: the same object under the same owner. Two owners that
  // point at one address (a buffer handed out again by its pool) are
  // different pictures.
  const bool same_buffer =
      source_.get() == src.get() && !source_.owner_before(src) && !src.owner_before(source_);
  return same_buffer && width_ == w && height_ == h && radius_ == r && blurred_->size() == src->size();
}

SharedPixels SpotlightBlurCache::blur_for(const SharedPixels& src, uint32_t w, uint32_t h, uint32_t r) {
  if (src == nullptr) return nullptr;
  if (matches(src, w, h, r)) return blurred_;
  // Fresh memory costs a page fault per page on first touch; a blur that no
  // preview holds any more is overwritten instead.
  if (blurred_ == nullptr || blurred_.use_count() > 1) blurred_ = std::make_shared<std::vector<uint8_t>>();
  source_.reset();  // the old picture may go as soon as its blur is overwritten
  blur_into(*blurred_, *src, w, h, r);
  source_ = src;
  width_ = w;
  height_ = h;
  radius_ = r;
  ++blurs_;
  return blurred_;
}

void SpotlightBlurCache::clear() {
  blurred_.reset();
  source_.reset();
  width_ = height_ = radius_ = 0;
}

std::vector<uint8_t> burn_in_scaled(const SharedPixels& source, uint32_t width, uint32_t height,
                                    std::span<const ShotLayer> layers, SpotlightBlurCache& cache,
                                    uint32_t ref_w, uint32_t ref_h, uint32_t out_w) {
  if (source == nullptr) return {};
  return burn(*source, &source, width, height, layers, &cache, ref_w, ref_h, out_w);
}

std::vector<uint8_t> burn_in_scaled(std::span<const uint8_t> source, uint32_t width, uint32_t height,
                                    std::span<const ShotLayer> layers, uint32_t ref_w, uint32_t ref_h,
                                    uint32_t out_w) {
  return burn(source, nullptr, width, height, layers, nullptr, ref_w, ref_h, out_w);
}

std::optional<std::vector<LayerBand>> plan_layer_bands(std::span<const ShotLayer> layers, uint32_t width,
                                                       uint32_t height, uint32_t ref_w, uint32_t ref_h,
                                                       uint32_t out_w) {
  struct Reach {
    RowSpan rows;
    size_t index;
  };
  std::vector<Reach> reaches;
  for (size_t i = 0; i < layers.size(); ++i) {
    const std::optional<RowSpan> rows = layer_row_reach(layers[i], width, height, ref_w, ref_h, out_w);
    if (!rows) return std::nullopt;
    if (!rows->empty()) reaches.push_back({*rows, i});
  }
  std::stable_sort(reaches.begin(), reaches.end(),
                   [](const Reach& a, const Reach& b) { return a.rows.first < b.rows.first; });
  std::vector<std::pair<RowSpan, std::vector<size_t>>> joined;
  for (const Reach& r : reaches) {
    if (joined.empty() || r.rows.first > joined.back().first.end) {
      joined.push_back({r.rows, {}});
    } else {
      joined.back().first.end = std::max(joined.back().first.end, r.rows.end);
    }
    joined.back().second.push_back(r.index);
  }
  std::vector<LayerBand> bands;
  bands.reserve(joined.size());
  for (auto& [rows, indices] : joined) {
    std::sort(indices.begin(), indices.end());
    LayerBand band{rows, {}};
    band.layers.reserve(indices.size());
    for (const size_t i : indices) band.layers.push_back(layers[i]);
    bands.push_back(std::move(band));
  }
  return bands;
}

std::optional<BandBurn> burn_in_bands(std::span<const uint8_t> source, uint32_t width, uint32_t height,
                                      std::span<const ShotLayer> layers, uint32_t ref_w, uint32_t ref_h,
                                      uint32_t out_w) {
  if (!holds_image(source.size(), width, height)) return std::nullopt;
  const std::optional<std::vector<LayerBand>> bands =
      plan_layer_bands(layers, width, height, ref_w, ref_h, out_w);
  if (!bands) return std::nullopt;
  size_t band_rows = 0;
  for (const LayerBand& band : *bands) band_rows += static_cast<size_t>(band.rows.end - band.rows.first);
  // Past half the picture a whole copy costs no more than the bands.
  if (band_rows * 2 > height) return std::nullopt;

  const size_t stride = size_t{width} * 4;
  BandBurn out;
  out.drawn.resize(band_rows * stride);
  out.rows.resize(height);
  for (uint32_t y = 0; y < height; ++y) out.rows[y] = source.data() + y * stride;
  size_t offset = 0;
  for (const LayerBand& band : *bands) {
    const auto first = static_cast<size_t>(band.rows.first);
    const size_t rows = static_cast<size_t>(band.rows.end) - first;
    const std::span<uint8_t> held(out.drawn.data() + offset, rows * stride);
    std::memcpy(held.data(), source.data() + first * stride, held.size());
    composite_layers_band(held, static_cast<uint32_t>(first), width, height, band.layers, ref_w, ref_h,
                          out_w);
    for (size_t r = 0; r < rows; ++r) out.rows[first + r] = held.data() + r * stride;
    offset += held.size();
  }
  return out;
}

}  // namespace orvel_app::shot_annotate
