#include "app/document/shot_image_overlay.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <numbers>
#include <string_view>
#include <system_error>

#include "app/document/overlay_geometry.hpp"
#include "app/util/num.hpp"
#include "base/work_pool.hpp"

namespace orvel_app {

ShotImageOverlay& ShotImageOverlay::fit_center(float canvas_w, float canvas_h) {
  const float cw = std::max(canvas_w, 1.0f);
  const float ch = std::max(canvas_h, 1.0f);
  const float w = std::max(static_cast<float>(width), 1.0f);
  const float h = std::max(static_cast<float>(height), 1.0f);
  scale = std::clamp(std::min(cw / w, ch / h), 0.05f, 1.0f);
  x = (cw - scale * static_cast<float>(width)) / 2.0f;
  y = (ch - scale * static_cast<float>(height)) / 2.0f;
  return *this;
}

namespace shot_image_overlay {

namespace {

// ---------------------------------------------------------------------------
// Compositing.

// One overlay's drawing parameters, fixed before the pixel loop.
struct Placement {
  float alpha = 1.0f;  // overlay opacity factor a
  float m = 1.0f;      // drawn scale
  float ox = 0.0f;     // drawn origin
  float oy = 0.0f;
  float cx = 0.0f;  // rotation centre
  float cy = 0.0f;
  bool rotated = false;
  float cos_a = 1.0f;
  float sin_a = 0.0f;
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // destination pixels [x0, x1) x [y0, y1)
};

std::optional<Placement> place(const ShotImageOverlay& o, uint32_t width, uint32_t height, bool full_opacity,
                               float output_scale) {
  if (!o.visible) return std::nullopt;
  Placement p;
  p.alpha = full_opacity ? 1.0f : std::clamp(o.opacity, 0.0f, 1.0f);
  if (!(p.alpha > 0.001f)) return std::nullopt;
  if (o.width == 0 || o.height == 0 || !o.image) return std::nullopt;
  if (o.image->size() / 4 / o.width < o.height) return std::nullopt;
  const float t = output_scale >= 0.01f ? output_scale : 0.01f;
  const float m = t * o.scale;
  p.m = m >= 0.05f ? m : 0.05f;
  const float dw = p.m * static_cast<float>(o.width);
  const float dh = p.m * static_cast<float>(o.height);
  p.ox = t * o.x;
  p.oy = t * o.y;
  p.cx = p.ox + dw / 2.0f;
  p.cy = p.oy + dh / 2.0f;
  p.rotated = std::isfinite(o.rotation) && std::abs(o.rotation) >= 0.01f;
  const OverlayRect area = overlay::rotated_aabb(p.ox, p.oy, std::max(dw, 1.0f), std::max(dh, 1.0f),
                                                 p.rotated ? o.rotation : 0.0f);
  if (p.rotated) {
    const float a = o.rotation * std::numbers::pi_v<float> / 180.0f;
    p.cos_a = std::cos(a);
    p.sin_a = std::sin(a);
  }
  p.x0 = std::max<int64_t>(num::floor_cast<int64_t>(area.x), 0);
  p.x1 = std::min<int64_t>(num::ceil_cast<int64_t>(area.x + area.width), width);
  p.y0 = std::max<int64_t>(num::floor_cast<int64_t>(area.y), 0);
  p.y1 = std::min<int64_t>(num::ceil_cast<int64_t>(area.y + area.height), height);
  if (p.x0 >= p.x1 || p.y0 >= p.y1) return std::nullopt;
  return p;
}

void draw_rows(std::span<uint8_t> bgra, uint32_t width, const ShotImageOverlay& o, const Placement& p,
               int64_t first, int64_t end) {
  const std::span<const uint8_t> src(*o.image);
  const auto ow = static_cast<float>(o.width);
  const auto oh = static_cast<float>(o.height);
  for (int64_t j = first; j < end; ++j) {
    uint8_t* row = bgra.data() + static_cast<uint64_t>(j) * width * 4;
    for (int64_t i = p.x0; i < p.x1; ++i) {
      float px = static_cast<float>(i) + 0.5f;
      float py = static_cast<float>(j) + 0.5f;
      if (p.rotated) {
        const float dx = px - p.cx;
        const float dy = py - p.cy;
        px = p.cx + p.cos_a * dx + p.sin_a * dy;
        py = p.cy - p.sin_a * dx + p.cos_a * dy;
      }
      const float u = (px - p.ox) / p.m;
      const float v = (py - p.oy) / p.m;
      if (!(u >= 0.0f && v >= 0.0f && u < ow && v < oh)) continue;
      std::array<uint8_t, 4> s = sample_bgra_bilinear(src, o.width, o.height, u, v);
      if (s[3] == 0) continue;
      uint8_t* d = row + static_cast<uint64_t>(i) * 4;
      if (o.blend == ImageBlend::Difference) {
        for (int c = 0; c < 3; ++c) s[c] = static_cast<uint8_t>(std::abs(int{s[c]} - int{d[c]}));
      }
      const uint8_t a = num::to_byte(p.alpha * static_cast<float>(s[3]));
      blend_straight_over(d, s.data(), a);
    }
  }
}

}  // namespace

void composite_image_overlays(std::span<uint8_t> bgra, uint32_t width, uint32_t height,
                              std::span<const ShotImageOverlay> overlays, bool skip, bool full_opacity,
                              float output_scale) {
  if (skip || width == 0 || height == 0 || overlays.empty()) return;
  // Rows the buffer holds whole; a short buffer is drawn only that far.
  const auto rows = static_cast<uint32_t>(std::min<uint64_t>(height, bgra.size() / 4 / width));
  for (const ShotImageOverlay& o : overlays) {
    const std::optional<Placement> p = place(o, width, rows, full_opacity, output_scale);
    if (!p) continue;
    const auto area = static_cast<uint64_t>(p->x1 - p->x0) * static_cast<uint64_t>(p->y1 - p->y0);
    orvel_base::for_rows(p->y0, p->y1, area,
                         [&](int64_t first, int64_t end) { draw_rows(bgra, width, o, *p, first, end); });
  }
}

}  // namespace shot_image_overlay

}  // namespace orvel_app
