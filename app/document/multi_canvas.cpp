#include "app/document/multi_canvas.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>

#include "app/document/layer_edit.hpp"
#include "app/util/num.hpp"
#include "base/work_pool.hpp"

namespace orvel_app {

namespace {

bool is_rotated(float degrees) { return std::isfinite(degrees) && std::abs(degrees) >= 0.01f; }

// The canvas side used for normalising: at least 1.
float side(float v) { return v >= 1.0f ? v : 1.0f; }

// Calls f on every position of a layer: centre, arrow ends, bubble tail,
// stroke points. An arrow without a content record draws between the default
// ends, so those are made real first and move too.
template <class F>
void for_each_position(ShotLayer& shot, F&& f) {
  if (shot.mode == OverlayMode::Arrow) shot.layer.content_mut();
  orvel_app::for_each_position(shot.layer, std::forward<F>(f));
}

// Runs f on each listed layer; indices outside the list are skipped.
template <class F>
void for_listed(std::span<ShotLayer> layers, std::span<const size_t> indices, F&& f) {
  for (const size_t i : indices) {
    if (i < layers.size()) f(layers[i]);
  }
}

OverlayPoint rotate_about(OverlayPoint p, OverlayPoint centre, float cos_a, float sin_a) {
  const float dx = p[0] - centre[0];
  const float dy = p[1] - centre[1];
  return {centre[0] + cos_a * dx - sin_a * dy, centre[1] + sin_a * dx + cos_a * dy};
}

std::span<const uint8_t> pixels_of(const CanvasCapture& c) {
  if (!c.image) return {};
  return {c.image->data(), c.image->size()};
}

// Pixel columns or rows [first, end) of the span lo..hi, clipped to 0..limit.
std::pair<int64_t, int64_t> pixel_span(float lo, float hi, uint32_t limit) {
  return {std::max<int64_t>(num::floor_cast<int64_t>(lo), 0),
          std::min<int64_t>(num::ceil_cast<int64_t>(hi), int64_t{limit})};
}

uint32_t next_id(uint32_t id) { return id == std::numeric_limits<uint32_t>::max() ? id : id + 1; }

}  // namespace

float CanvasCapture::display_scale() const { return scale >= 0.05f ? scale : 0.05f; }

OverlayRect CanvasCapture::displayed_rect() const {
  const float s = display_scale();
  return {x, y, std::max(s * static_cast<float>(width), 1.0f),
          std::max(s * static_cast<float>(height), 1.0f)};
}

OverlayRect CanvasCapture::displayed_bounds() const {
  const OverlayRect r = displayed_rect();
  return overlay::rotated_aabb(r.x, r.y, r.width, r.height, rotation);
}

bool CanvasCapture::has_pixels() const {
  return width != 0 && height != 0 && image && image->size() / 4 / width >= height;
}

namespace shot_canvas {

OverlayPoint append_below(std::span<const CanvasCapture> captures, float gap) {
  if (captures.empty()) return {0.0f, 0.0f};
  float bottom = -std::numeric_limits<float>::infinity();
  for (const CanvasCapture& c : captures) bottom = std::max(bottom, c.displayed_bounds().bottom());
  return {0.0f, std::max(gap, 0.0f) + bottom};
}

OverlayRect captures_bounds(std::span<const CanvasCapture> captures) {
  if (captures.empty()) return {0.0f, 0.0f, 1.0f, 1.0f};
  OverlayRect u = captures.front().displayed_bounds();
  float right = u.right();
  float bottom = u.bottom();
  for (const CanvasCapture& c : captures.subspan(1)) {
    const OverlayRect b = c.displayed_bounds();
    u.x = std::min(u.x, b.x);
    u.y = std::min(u.y, b.y);
    right = std::max(right, b.right());
    bottom = std::max(bottom, b.bottom());
  }
  return {u.x, u.y, std::max(right - u.x, 1.0f), std::max(bottom - u.y, 1.0f)};
}

bool layer_on_capture(const OverlayLayer& layer, const CanvasCapture& capture, float canvas_w,
                      float canvas_h) {
  OverlayPoint p{layer.center[0] * side(canvas_w), layer.center[1] * side(canvas_h)};
  const OverlayRect r = capture.displayed_rect();
  if (is_rotated(capture.rotation)) {
    const float a = -capture.rotation * std::numbers::pi_v<float> / 180.0f;
    p = rotate_about(p, {r.x + r.width / 2.0f, r.y + r.height / 2.0f}, std::cos(a), std::sin(a));
  }
  return p[0] >= r.x && p[0] <= r.right() && p[1] >= r.y && p[1] <= r.bottom();
}

SnapResult snap_capture_move(std::span<const CanvasCapture> captures, size_t moved, float x, float y,
                             float distance) {
  if (moved >= captures.size()) return {x, y, std::nullopt};
  const float d = distance >= 1.0f ? distance : 1.0f;
  std::vector<float> vertical;
  std::vector<float> horizontal;
  for (size_t i = 0; i < captures.size(); ++i) {
    if (i == moved) continue;
    const OverlayRect b = captures[i].displayed_bounds();
    vertical.insert(vertical.end(), {b.x, b.x + b.width / 2.0f, b.right()});
    horizontal.insert(horizontal.end(), {b.y, b.y + b.height / 2.0f, b.bottom()});
  }
  vertical.push_back(0.0f);
  horizontal.push_back(0.0f);

  const CanvasCapture& c = captures[moved];
  const float s = c.display_scale();
  // Offsets of the moved capture's own lines from its corner; its rotation
  // does not count.
  const float own_x[] = {0.0f, s * static_cast<float>(c.width) / 2.0f, s * static_cast<float>(c.width)};
  const float own_y[] = {0.0f, s * static_cast<float>(c.height) / 2.0f, s * static_cast<float>(c.height)};

  struct Axis {
    float value;
    float line = 0.0f;
    bool snapped = false;
  };
  const auto snap_axis = [d](float start, const float(&own)[3], const std::vector<float>& lines) {
    Axis axis{start};
    float best = d;
    for (const float offset : own) {
      for (const float line : lines) {
        const float gap = std::abs(start + offset - line);
        if (gap < best) {
          best = gap;
          axis = {line - offset, line, true};
        }
      }
    }
    return axis;
  };
  const Axis ax = snap_axis(x, own_x, vertical);
  const Axis ay = snap_axis(y, own_y, horizontal);
  SnapResult out{ax.value, ay.value, std::nullopt};
  if (ax.snapped || ay.snapped) out.guide = SnapGuide{ax.snapped, ax.line, ay.snapped, ay.line};
  return out;
}

Pixel sample_bilinear(std::span<const uint8_t> bgra, uint32_t width, uint32_t height, float x, float y) {
  return shot_image_overlay::sample_bgra_bilinear(bgra, width, height, x, y);
}

std::optional<CanvasPixels> crop_pixels(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                                        uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  if (x >= width || y >= height || w == 0 || h == 0) return std::nullopt;
  const uint64_t cw = std::min<uint64_t>(w, width - x);
  const uint64_t ch = std::min<uint64_t>(h, height - y);
  CanvasPixels out{std::vector<uint8_t>(cw * ch * 4, 0), static_cast<uint32_t>(cw),
                   static_cast<uint32_t>(ch)};
  for (uint64_t row = 0; row < ch; ++row) {
    const uint64_t from = ((y + row) * uint64_t{width} + x) * 4;
    if (from + cw * 4 > bgra.size()) continue;
    std::memcpy(out.pixels.data() + row * cw * 4, bgra.data() + from, cw * 4);
  }
  return out;
}

std::optional<CanvasCapture> crop_capture(const CanvasCapture& capture, float left, float top, float right,
                                          float bottom) {
  const float s = capture.display_scale();
  const OverlayRect r = capture.displayed_rect();
  const float l = std::max(capture.x, left);
  const float t = std::max(capture.y, top);
  const float cw = std::min(r.right(), right) - l;
  const float ch = std::min(r.bottom(), bottom) - t;
  if (!(cw >= 1.0f && ch >= 1.0f)) return std::nullopt;
  const int64_t ox = std::max<int64_t>(num::floor_cast<int64_t>((l - capture.x) / s), 0);
  const int64_t oy = std::max<int64_t>(num::floor_cast<int64_t>((t - capture.y) / s), 0);
  if (ox >= int64_t{capture.width} || oy >= int64_t{capture.height}) return std::nullopt;
  const int64_t sw =
      std::min<int64_t>(std::max<int64_t>(num::ceil_cast<int64_t>(cw / s), 1), capture.width - ox);
  const int64_t sh =
      std::min<int64_t>(std::max<int64_t>(num::ceil_cast<int64_t>(ch / s), 1), capture.height - oy);
  std::optional<CanvasPixels> part =
      crop_pixels(pixels_of(capture), capture.width, capture.height, static_cast<uint32_t>(ox),
                  static_cast<uint32_t>(oy), static_cast<uint32_t>(sw), static_cast<uint32_t>(sh));
  if (!part) return std::nullopt;
  CanvasCapture out = capture;
  out.image = std::make_shared<const std::vector<uint8_t>>(std::move(part->pixels));
  out.width = part->width;
  out.height = part->height;
  out.x = capture.x + static_cast<float>(ox) * s;
  out.y = capture.y + static_cast<float>(oy) * s;
  out.rotation = 0.0f;
  out.locked = true;
  return out;
}

namespace {

// Blends black at `alpha` around the capture's displayed bounds: a soft drop
// shadow, heavier below than above.
void draw_shadow(CanvasPixels& canvas, const OverlayRect& b) {
  const auto [x0, x1] = pixel_span(b.x - 8.0f, b.right() + 8.0f, canvas.width);
  const auto [y0, y1] = pixel_span(b.y - 2.8f, b.bottom() + 8.0f, canvas.height);
  static constexpr uint8_t kBlack[4] = {0, 0, 0, 255};
  for (int64_t j = y0; j < y1; ++j) {
    const float py = static_cast<float>(j) + 0.5f;
    const float dy = std::max({b.y - py, 0.0f, py - b.bottom()});
    for (int64_t i = x0; i < x1; ++i) {
      const float px = static_cast<float>(i) + 0.5f;
      const float dx = std::max({b.x - px, 0.0f, px - b.right()});
      const float d = std::hypot(dx, dy);
      if (!(d > 0.5f && d < 8.0f)) continue;
      const float k = 1.0f - d / 8.0f;
      uint8_t* p =
          canvas.pixels.data() + (static_cast<uint64_t>(j) * canvas.width + static_cast<uint64_t>(i)) * 4;
      shot_image_overlay::blend_straight_over(p, kBlack, num::round_cast<uint8_t>(k * k * 48.0f));
    }
  }
}

bool near_whole(float v) { return std::abs(v - std::round(v)) <= 0.01f; }

void draw_capture(CanvasPixels& canvas, const CanvasCapture& c) {
  if (!c.has_pixels()) return;
  const std::span<const uint8_t> src = pixels_of(c);
  const uint64_t cw = canvas.width;
  if (c.scale > 0.99f && c.scale < 1.01f && std::abs(c.rotation) < 0.05f && near_whole(c.x) &&
      near_whole(c.y)) {
    // One source pixel onto one canvas pixel.
    const int64_t left = num::round_cast<int64_t>(c.x);
    const int64_t top = num::round_cast<int64_t>(c.y);
    const int64_t i0 = std::max<int64_t>(0, -left);
    const int64_t i1 = std::min<int64_t>(c.width, int64_t{canvas.width} - left);
    const int64_t j0 = std::max<int64_t>(0, -top);
    const int64_t j1 = std::min<int64_t>(c.height, int64_t{canvas.height} - top);
    if (i0 >= i1) return;
    orvel_base::for_rows(j0, j1, static_cast<uint64_t>((j1 - j0) * (i1 - i0)), [&](int64_t a, int64_t z) {
      for (int64_t j = a; j < z; ++j) {
        const uint8_t* s = src.data() + (static_cast<uint64_t>(j) * c.width + static_cast<uint64_t>(i0)) * 4;
        uint8_t* d = canvas.pixels.data() +
                     (static_cast<uint64_t>(top + j) * cw + static_cast<uint64_t>(left + i0)) * 4;
        for (int64_t i = i0; i < i1; ++i, s += 4, d += 4) shot_image_overlay::blend_straight_over(d, s, s[3]);
      }
    });
    return;
  }
  const float s = c.display_scale();
  const OverlayRect r = c.displayed_rect();
  const OverlayRect b = c.displayed_bounds();
  const bool turned = is_rotated(c.rotation);
  const float a = -c.rotation * std::numbers::pi_v<float> / 180.0f;
  const float cos_a = turned ? std::cos(a) : 1.0f;
  const float sin_a = turned ? std::sin(a) : 0.0f;
  const OverlayPoint centre{r.x + r.width / 2.0f, r.y + r.height / 2.0f};
  const auto [x0, x1] = pixel_span(b.x, b.right(), canvas.width);
  const auto [y0, y1] = pixel_span(b.y, b.bottom(), canvas.height);
  if (x0 >= x1) return;
  const auto w = static_cast<float>(c.width);
  const auto h = static_cast<float>(c.height);
  orvel_base::for_rows(y0, y1, static_cast<uint64_t>(std::max<int64_t>(y1 - y0, 0) * (x1 - x0)),
                       [&](int64_t first, int64_t end) {
                         for (int64_t j = first; j < end; ++j) {
                           uint8_t* row = canvas.pixels.data() + static_cast<uint64_t>(j) * cw * 4;
                           for (int64_t i = x0; i < x1; ++i) {
                             OverlayPoint p{static_cast<float>(i) + 0.5f, static_cast<float>(j) + 0.5f};
                             if (turned) p = rotate_about(p, centre, cos_a, sin_a);
                             const float u = (p[0] - c.x) / s;
                             const float v = (p[1] - c.y) / s;
                             if (!(u >= 0.0f && v >= 0.0f && u < w && v < h)) continue;
                             const Pixel px = sample_bilinear(src, c.width, c.height, u, v);
                             shot_image_overlay::blend_straight_over(row + static_cast<uint64_t>(i) * 4,
                                                                     px.data(), px[3]);
                           }
                         }
                       });
}

// The bounding box of the pixels with alpha 9 or more; none when there are none.
std::optional<std::array<uint32_t, 4>> visible_box(const CanvasPixels& img) {
  uint32_t left = img.width, top = img.height, right = 0, bottom = 0;
  for (uint32_t j = 0; j < img.height; ++j) {
    const uint8_t* row = img.pixels.data() + uint64_t{j} * img.width * 4;
    for (uint32_t i = 0; i < img.width; ++i) {
      if (row[uint64_t{i} * 4 + 3] < 9) continue;
      left = std::min(left, i);
      right = std::max(right, i + 1);
      top = std::min(top, j);
      bottom = std::max(bottom, j + 1);
    }
  }
  if (left >= right) return std::nullopt;
  return std::array<uint32_t, 4>{left, top, right, bottom};
}

// A rotated capture inside the crop rectangle baked into an unrotated one.
// Only the part of the crop that the capture's bounds cover is drawn: the
// rest would be transparent and trimmed away.
std::optional<CanvasCapture> bake_rotated(const CanvasCapture& c, float cx, float cy, float cw, float ch) {
  const OverlayRect b = c.displayed_bounds();
  const int64_t crop_w = std::max<int64_t>(num::ceil_cast<int64_t>(cw), 1);
  const int64_t crop_h = std::max<int64_t>(num::ceil_cast<int64_t>(ch), 1);
  const int64_t rx0 = std::clamp<int64_t>(num::floor_cast<int64_t>(b.x - cx), 0, crop_w);
  const int64_t ry0 = std::clamp<int64_t>(num::floor_cast<int64_t>(b.y - cy), 0, crop_h);
  const int64_t rx1 = std::clamp<int64_t>(num::ceil_cast<int64_t>(b.right() - cx), 0, crop_w);
  const int64_t ry1 = std::clamp<int64_t>(num::ceil_cast<int64_t>(b.bottom() - cy), 0, crop_h);
  if (rx0 >= rx1 || ry0 >= ry1) return std::nullopt;
  CanvasCapture shifted = c;
  shifted.x -= cx + static_cast<float>(rx0);
  shifted.y -= cy + static_cast<float>(ry0);
  const CanvasPixels region = composite_captures({&shifted, 1}, static_cast<uint32_t>(rx1 - rx0),
                                                 static_cast<uint32_t>(ry1 - ry0), false);
  const auto box = visible_box(region);
  if (!box) return std::nullopt;
  const auto [left, top, right, bottom] = *box;
  std::optional<CanvasPixels> kept =
      crop_pixels(region.pixels, region.width, region.height, left, top, right - left, bottom - top);
  if (!kept) return std::nullopt;
  CanvasCapture out = c;
  out.image = std::make_shared<const std::vector<uint8_t>>(std::move(kept->pixels));
  out.width = kept->width;
  out.height = kept->height;
  out.x = cx + static_cast<float>(rx0 + left);
  out.y = cy + static_cast<float>(ry0 + top);
  out.scale = 1.0f;
  out.rotation = 0.0f;
  out.locked = true;
  return out;
}

// A capture the band crosses with rows of it kept above and below: its rows
// under the band taken out and the rest joined into one locked capture, so
// that the two halves meet row to row, with no shadow drawn between them.
// None when the band covers less than one of its pixel rows.
std::optional<CanvasCapture> join_across(const CanvasCapture& c, float lo, float hi) {
  const float s = c.display_scale();
  const float bottom = c.y + std::max(s * static_cast<float>(c.height), 1.0f);
  if (!(c.y < lo - 0.5f && bottom > hi + 0.5f) || !c.has_pixels()) return std::nullopt;
  const auto row = [&](float y) {
    return static_cast<uint32_t>(
        std::clamp<int64_t>(num::round_cast<int64_t>((y - c.y) / s), 0, int64_t{c.height}));
  };
  std::optional<shot_annotate::SplicedRows> kept =
      shot_annotate::splice_out_rows(pixels_of(c), c.width, c.height, row(lo), row(hi));
  if (!kept) return std::nullopt;
  CanvasCapture out = c;
  // The screen rectangle it stands for loses the band's share of its height.
  out.capture_rect.height *= static_cast<double>(kept->height) / static_cast<double>(c.height);
  out.image = std::make_shared<const std::vector<uint8_t>>(std::move(kept->pixels));
  out.height = kept->height;
  out.locked = true;
  return out;
}

bool overlaps(const OverlayRect& b, float cx, float cy, float cw, float ch) {
  return b.x < cx + cw && b.right() > cx && b.y < cy + ch && b.bottom() > cy;
}

}  // namespace

void crop_captures(std::vector<CanvasCapture>& captures, float cx, float cy, float cw, float ch) {
  cw = std::max(cw, 1.0f);
  ch = std::max(ch, 1.0f);
  std::vector<CanvasCapture> kept;
  kept.reserve(captures.size());
  for (const CanvasCapture& c : captures) {
    std::optional<CanvasCapture> part;
    if (std::abs(c.rotation) < 0.5f) {
      part = crop_capture(c, cx, cy, cx + cw, cy + ch);
    } else if (overlaps(c.displayed_bounds(), cx, cy, cw, ch)) {
      part = bake_rotated(c, cx, cy, cw, ch);
    }
    if (!part) continue;
    part->x -= cx;
    part->y -= cy;
    kept.push_back(std::move(*part));
  }
  captures = std::move(kept);
}

void slice_captures(std::vector<CanvasCapture>& captures, float y0, float y1) {
  const float lo = std::min(y0, y1);
  const float hi = std::max(y0, y1);
  const float g = hi - lo;
  if (!(g >= 1.0f)) return;
  uint32_t largest = 0;
  for (const CanvasCapture& c : captures) largest = std::max(largest, c.id);
  uint32_t fresh = largest;

  std::vector<CanvasCapture> out;
  out.reserve(captures.size() + 2);
  for (CanvasCapture& c : captures) {
    const float s = c.display_scale();
    const float shown_h = s * static_cast<float>(c.height);
    const float bottom = c.y + std::max(shown_h, 1.0f);
    if (bottom <= lo + 0.5f) {
      out.push_back(std::move(c));
    } else if (c.y >= hi - 0.5f) {
      c.y -= g;
      out.push_back(std::move(c));
    } else if (std::abs(c.rotation) >= 0.5f) {
      c.locked = true;
      if ((lo + hi) / 2.0f <= c.y + shown_h / 2.0f) c.y -= g;
      out.push_back(std::move(c));
    } else if (std::optional<CanvasCapture> joined = join_across(c, lo, hi)) {
      out.push_back(std::move(*joined));
    } else {
      const float right = c.x + std::max(s * static_cast<float>(c.width), 1.0f);
      bool upper_kept = false;
      if (c.y < lo - 0.5f) {
        if (auto upper = crop_capture(c, c.x, c.y, right, lo)) {
          out.push_back(std::move(*upper));
          upper_kept = true;
        }
      }
      if (bottom > hi + 0.5f) {
        if (auto lower = crop_capture(c, c.x, hi, right, bottom)) {
          lower->y -= g;
          if (upper_kept) lower->id = fresh = next_id(fresh);
          out.push_back(std::move(*lower));
        }
      }
    }
  }
  captures = std::move(out);
}

CanvasPixels composite_captures(std::span<const CanvasCapture> captures, uint32_t canvas_w, uint32_t canvas_h,
                                bool shadow) {
  CanvasPixels canvas;
  canvas.width = std::max(canvas_w, 1u);
  canvas.height = std::max(canvas_h, 1u);
  canvas.pixels.assign(uint64_t{canvas.width} * canvas.height * 4, 0);
  for (const CanvasCapture& c : captures) {
    if (shadow) draw_shadow(canvas, c.displayed_bounds());
    draw_capture(canvas, c);
  }
  return canvas;
}

void translate_layers_px(std::span<ShotLayer> layers, std::span<const size_t> indices, float dx, float dy,
                         float canvas_w, float canvas_h) {
  const float nx = dx / side(canvas_w);
  const float ny = dy / side(canvas_h);
  if (!(std::abs(nx) >= 1e-8f || std::abs(ny) >= 1e-8f)) return;
  for_listed(layers, indices, [&](ShotLayer& shot) {
    for_each_position(shot, [&](OverlayPoint& p) { p = {p[0] + nx, p[1] + ny}; });
  });
}

void scale_layers_around_px(std::span<ShotLayer> layers, std::span<const size_t> indices, OverlayPoint anchor,
                            float factor, float canvas_w, float canvas_h) {
  if (std::isnan(factor)) return;
  const float k = std::clamp(factor, 0.05f, 8.0f);
  if (std::abs(k - 1.0f) < 0.0001f) return;
  const float w = side(canvas_w);
  const float h = side(canvas_h);
  for_listed(layers, indices, [&](ShotLayer& shot) {
    for_each_position(shot, [&](OverlayPoint& p) {
      p = {(anchor[0] + (p[0] * w - anchor[0]) * k) / w, (anchor[1] + (p[1] * h - anchor[1]) * k) / h};
    });
    OverlayLayer& layer = shot.layer;
    layer.size = std::clamp(k * layer.size, 0.002f, 8.0f);
    layer.stroke_px = std::clamp(k * layer.stroke_px, 1.0f, 192.0f);
    if (layer.has_content() && layer.content().text_size) {
      float& size = *layer.content_mut().text_size;
      size = std::clamp(k * size, 8.0f, 256.0f);
    }
  });
}

void rotate_layers_around_px(std::span<ShotLayer> layers, std::span<const size_t> indices,
                             OverlayPoint anchor, float degrees, float canvas_w, float canvas_h) {
  if (!std::isfinite(degrees) || std::abs(degrees) < 0.01f) return;
  const float a = degrees * std::numbers::pi_v<float> / 180.0f;
  const float cos_a = std::cos(a);
  const float sin_a = std::sin(a);
  const float w = side(canvas_w);
  const float h = side(canvas_h);
  for_listed(layers, indices, [&](ShotLayer& shot) {
    for_each_position(shot, [&](OverlayPoint& p) {
      const OverlayPoint px = rotate_about({p[0] * w, p[1] * h}, anchor, cos_a, sin_a);
      p = {px[0] / w, px[1] / h};
    });
    float r = std::fmod(shot.layer.rotate + degrees, 360.0f);
    if (r > 180.0f) r -= 360.0f;
    if (r < -180.0f) r += 360.0f;
    shot.layer.rotate = r;
  });
}

LayerList remap_layers_keep_pixels(std::span<const ShotLayer> layers, float old_w, float old_h, float new_w,
                                   float new_h, float offset_x, float offset_y) {
  const float w0 = side(old_w), h0 = side(old_h), w1 = side(new_w), h1 = side(new_h);
  LayerList out(layers.begin(), layers.end());
  for (ShotLayer& shot : out) {
    for_each_position(shot, [&](OverlayPoint& p) {
      p = {(offset_x + p[0] * w0) / w1, (offset_y + p[1] * h0) / h1};
    });
    const float ratio =
        shot.layer.shape == OverlayShape::Circle ? std::min(w0, h0) / std::min(w1, h1) : w0 / w1;
    shot.layer.size = std::clamp(shot.layer.size * ratio, 0.002f, 8.0f);
  }
  return out;
}

}  // namespace shot_canvas

}  // namespace orvel_app
