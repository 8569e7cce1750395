#include "app/annotate/canvas_mapping.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace orvel_app::annotate {

namespace {

// Flips, then the quarter turn: image unit square to the shown picture's.
ViewPoint turn_point(const ShotTransform& t, float u, float v) {
  const float a = t.flip_h ? 1.0f - u : u;
  const float b = t.flip_v ? 1.0f - v : v;
  switch (t.rotate) {
    case 90:
      return {1.0f - b, a};
    case 180:
      return {1.0f - a, 1.0f - b};
    case 270:
      return {b, 1.0f - a};
    default:
      return {a, b};
  }
}

// The place of each handle on the unrotated box.
constexpr std::array<ViewPoint, 8> kHandlePlaces{{
    {0.0f, 0.0f},
    {1.0f, 0.0f},
    {0.0f, 1.0f},
    {1.0f, 1.0f},
    {0.5f, 0.0f},
    {0.5f, 1.0f},
    {1.0f, 0.5f},
    {0.0f, 0.5f},
}};

}  // namespace

bool BoundsCell::record(float x, float y, float w, float h) {
  w = std::max(w, 1.0f);
  h = std::max(h, 1.0f);
  std::lock_guard lock(mutex_);
  if (bounds_ && std::abs(bounds_->x - x) <= 0.5f && std::abs(bounds_->y - y) <= 0.5f &&
      std::abs(bounds_->w - w) <= 1.0f && std::abs(bounds_->h - h) <= 1.0f) {
    return false;
  }
  bounds_ = ViewRect{x, y, w, h};
  return true;
}

std::optional<ViewRect> BoundsCell::get() const {
  std::lock_guard lock(mutex_);
  return bounds_;
}

std::optional<ViewRect> BoundsCell::canvas_bounds() const {
  std::optional<ViewRect> b = get();
  if (!b || !(b->w > 10.0f) || !(b->h > 10.0f)) return std::nullopt;
  return b;
}

std::optional<ViewRect> image_view_rect(const CanvasView& v) {
  if (!v.canvas) return std::nullopt;
  const ViewRect& c = *v.canvas;
  const float iw = static_cast<float>(std::max<uint32_t>(v.image_w, 1));
  const float ih = static_cast<float>(std::max<uint32_t>(v.image_h, 1));
  const float s = std::min({c.w / iw, c.h / ih, 1.0f});
  const float fw = static_cast<float>(v.image_w) * s;
  const float fh = static_cast<float>(v.image_h) * s;
  const float fx = c.x + (c.w - fw) * 0.5f;
  const float fy = c.y + (c.h - fh) * 0.5f;
  if (std::abs(v.zoom - 1.0f) < 0.001f && std::abs(v.pan_x) < 0.5f && std::abs(v.pan_y) < 0.5f) {
    return ViewRect{fx, fy, fw, fh};
  }
  const float cx = c.x + c.w * 0.5f;
  const float cy = c.y + c.h * 0.5f;
  return ViewRect{cx + v.zoom * (fx - cx) + v.pan_x, cy + v.zoom * (fy - cy) + v.pan_y, fw * v.zoom,
                  fh * v.zoom};
}

ViewPoint image_to_view(const CanvasView& cv, float u, float v) {
  const std::optional<ViewRect> r = image_view_rect(cv);
  if (!r) return {};
  const ViewPoint t = turn_point(cv.transform, u, v);
  ViewPoint q = t;
  if (cv.quad) {
    const shot_3d::Quad& p = *cv.quad;
    const float top_x = p[0].x + (p[1].x - p[0].x) * t.x;
    const float top_y = p[0].y + (p[1].y - p[0].y) * t.x;
    const float bot_x = p[3].x + (p[2].x - p[3].x) * t.x;
    const float bot_y = p[3].y + (p[2].y - p[3].y) * t.x;
    q = {top_x + (bot_x - top_x) * t.y, top_y + (bot_y - top_y) * t.y};
  } else if (cv.inset) {
    q = {cv.inset->x + t.x * cv.inset->w, cv.inset->y + t.y * cv.inset->h};
  }
  return {r->x - cv.canvas->x + r->w * q.x, r->y - cv.canvas->y + r->h * q.y};
}

ViewPoint view_to_image_uv(const CanvasView& v, ViewPoint p) {
  const std::optional<ViewRect> r = image_view_rect(v);
  if (!r) return {};
  const ViewPoint d{(p.x - r->x) / std::max(r->w, 1.0f), (p.y - r->y) / std::max(r->h, 1.0f)};
  std::optional<ViewPoint> e;
  if (v.quad) {
    if (auto hit = shot_3d::inverse_bilinear({d.x, d.y}, *v.quad)) e = ViewPoint{hit->x, hit->y};
  }
  if (!e) {
    if (v.inset) {
      e = ViewPoint{(d.x - v.inset->x) / std::max(v.inset->w, 0.01f),
                    (d.y - v.inset->y) / std::max(v.inset->h, 0.01f)};
    } else {
      e = d;
    }
  }
  ViewPoint uv = *e;
  switch (v.transform.rotate) {
    case 90:
      uv = {e->y, 1.0f - e->x};
      break;
    case 180:
      uv = {1.0f - e->x, 1.0f - e->y};
      break;
    case 270:
      uv = {1.0f - e->y, e->x};
      break;
    default:
      break;
  }
  if (v.transform.flip_h) uv.x = 1.0f - uv.x;
  if (v.transform.flip_v) uv.y = 1.0f - uv.y;
  return uv;
}

uint8_t transformed_handle_index(const ShotTransform& t, uint8_t handle) {
  const bool turned = t.rotate == 90 || t.rotate == 180 || t.rotate == 270;
  if ((!turned && !t.flip_h && !t.flip_v) || handle > 7) return handle;
  const ViewPoint target = kHandlePlaces[handle];
  static constexpr std::array<uint8_t, 8> kOrder{0, 4, 1, 6, 3, 5, 2, 7};
  uint8_t best = 0;
  float best_d = INFINITY;
  for (uint8_t c : kOrder) {
    const ViewPoint m = turn_point(t, kHandlePlaces[c].x, kHandlePlaces[c].y);
    const float d = std::hypot(m.x - target.x, m.y - target.y);
    if (d < best_d) {
      best_d = d;
      best = c;
    }
  }
  return best;
}

ViewRect mapped_bounds(const CanvasView& v, float x, float y, float w, float h) {
  const std::array<ViewPoint, 4> corners{image_to_view(v, x, y), image_to_view(v, x + w, y),
                                         image_to_view(v, x, y + h), image_to_view(v, x + w, y + h)};
  float x0 = corners[0].x, x1 = corners[0].x, y0 = corners[0].y, y1 = corners[0].y;
  for (const ViewPoint& c : corners) {
    x0 = std::min(x0, c.x);
    x1 = std::max(x1, c.x);
    y0 = std::min(y0, c.y);
    y1 = std::max(y1, c.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

std::optional<ViewRect> crop_view_rect(const CanvasView& v, std::optional<NormRect> crop,
                                       std::optional<std::pair<ViewPoint, ViewPoint>> crop_drag) {
  if (!v.canvas || !image_view_rect(v)) return std::nullopt;
  NormRect src;
  if (crop) {
    src = *crop;
  } else if (crop_drag) {
    const auto& [a, b] = *crop_drag;
    src = {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
  } else {
    return std::nullopt;
  }
  return mapped_bounds(v, src.x, src.y, src.w, src.h);
}

std::optional<ViewRect> slice_band_view_rect(const CanvasView& v, std::optional<std::pair<float, float>> band,
                                             std::optional<std::pair<float, float>> slice_drag_ys) {
  if (!v.canvas || !image_view_rect(v)) return std::nullopt;
  float top = 0.0f;
  float height = 0.0f;
  if (band) {
    top = band->first;
    height = std::max(band->second - band->first, 0.002f);
  } else if (slice_drag_ys) {
    const float a = std::clamp(std::min(slice_drag_ys->first, slice_drag_ys->second), 0.0f, 1.0f);
    const float b = std::clamp(std::max(slice_drag_ys->first, slice_drag_ys->second), 0.0f, 1.0f);
    if (b - a < 0.01f) return std::nullopt;
    top = a;
    height = std::max(b - a, 0.002f);
  } else {
    return std::nullopt;
  }
  return mapped_bounds(v, 0.0f, top, 1.0f, height);
}

}  // namespace orvel_app::annotate
