#include "app/document/layer_edit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace orvel_app::shot_annotate {
namespace {

constexpr float kMinPosition = -1.5f;
constexpr float kMaxPosition = 2.5f;
// Smallest side, in pixels, that a handle drag leaves a box.
constexpr float kMinResizePx = 16.0f;
// A drag shorter than this both ways is a click.
constexpr float kClickPx = 4.0f;
// Smallest side, in pixels, of a mosaic piece an eraser leaves.
constexpr float kMinPiecePx = 4.0f;
// Rotations up to this many degrees count as none for handles and erasing.
constexpr float kUnrotatedDegrees = 0.5f;
constexpr float kDegreesPerRadian = 57.29578f;

// NaN stays NaN, as in every clamp of the layer model.
float clamp(float v, float lo, float hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

float clamp_position(float v) { return clamp(v, kMinPosition, kMaxPosition); }
OverlayPoint clamp_position(OverlayPoint p) { return {clamp_position(p[0]), clamp_position(p[1])}; }

float canvas_side(float v) { return std::max(v, 1.0f); }

float distance(OverlayPoint a, OverlayPoint b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

// `p` turned by `degrees` about `center` (clockwise on screen, y down).
OverlayPoint rotate_about(OverlayPoint p, OverlayPoint center, float degrees) {
  const float a = degrees * std::numbers::pi_v<float> / 180.0f;
  const float dx = p[0] - center[0];
  const float dy = p[1] - center[1];
  return {std::cos(a) * dx - std::sin(a) * dy + center[0], std::sin(a) * dx + std::cos(a) * dy + center[1]};
}

bool is_point_list(OverlayMode mode, const OverlayLayer& layer) {
  return (mode == OverlayMode::Highlighter || mode == OverlayMode::Blur || mode == OverlayMode::Pen) &&
         layer.content().points.size() >= 2;
}

// The bounding box of a stroke's points in pixels, at least 1 pixel a side.
OverlayRect points_box_px(const std::vector<OverlayPoint>& points, float w, float h) {
  float min_x = std::numeric_limits<float>::infinity();
  float min_y = min_x;
  float max_x = -min_x;
  float max_y = -min_x;
  for (const OverlayPoint& p : points) {
    min_x = std::min(min_x, p[0] * w);
    max_x = std::max(max_x, p[0] * w);
    min_y = std::min(min_y, p[1] * h);
    max_y = std::max(max_y, p[1] * h);
  }
  return {min_x, min_y, std::max(max_x - min_x, 1.0f), std::max(max_y - min_y, 1.0f)};
}

bool overlaps_strictly(OverlayRect a, OverlayRect b) {
  return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

// Smallest side, in pixels, that a drawn box keeps: the least side of a
// layer's box, so the stored box is the one drawn and shown.
constexpr float kMinBoxPx = 8.0f;
// Largest side, as a multiple of the canvas's side.
constexpr float kMaxBoxSides = 4.0f;

// The size and aspect of a layer whose box is pw x ph pixels: the box as
// drawn, each side limited alike, so that a thin box keeps its height and a
// flat one its width.
void set_box_size(OverlayLayer& layer, float pw, float ph, float w, float h) {
  const float bw = clamp(pw, kMinBoxPx, kMaxBoxSides * w);
  const float bh = clamp(ph, kMinBoxPx, kMaxBoxSides * h);
  if (layer.shape == OverlayShape::Circle) {
    layer.size = std::max(bw, bh) / std::min(w, h);
    layer.aspect = 1.0f;
    return;
  }
  layer.size = bw / w;
  layer.aspect = layer.shape == OverlayShape::Square ? 1.0f : bh / bw;
}

// Box edges in pixels.
struct Edges {
  float left;
  float top;
  float right;
  float bottom;
};

// The edges after dragging `handle` by (dx, dy), each box side kept at
// least 16 pixels.
Edges drag_edges(Edges e, BoxHandle handle, float dx, float dy) {
  const bool moves_left =
      handle == BoxHandle::TopLeft || handle == BoxHandle::BottomLeft || handle == BoxHandle::Left;
  const bool moves_right =
      handle == BoxHandle::TopRight || handle == BoxHandle::BottomRight || handle == BoxHandle::Right;
  const bool moves_top =
      handle == BoxHandle::TopLeft || handle == BoxHandle::TopRight || handle == BoxHandle::Top;
  const bool moves_bottom =
      handle == BoxHandle::BottomLeft || handle == BoxHandle::BottomRight || handle == BoxHandle::Bottom;
  Edges out = e;
  if (moves_left) out.left = std::min(e.left + dx, e.right - kMinResizePx);
  if (moves_right) out.right = std::max(e.right + dx, e.left + kMinResizePx);
  if (moves_top) out.top = std::min(e.top + dy, e.bottom - kMinResizePx);
  if (moves_bottom) out.bottom = std::max(e.bottom + dy, e.top + kMinResizePx);
  return out;
}

// A circle or square box rebuilt side x side: vertically the edge opposite
// the dragged one stays; horizontally the dragged edge stays.
Edges square_edges(Edges e, BoxHandle handle) {
  const float side =
      std::max(std::max(e.right - e.left, kMinResizePx), std::max(e.bottom - e.top, kMinResizePx));
  const float mid_x = (e.left + e.right) / 2.0f - side / 2.0f;
  const float mid_y = (e.top + e.bottom) / 2.0f - side / 2.0f;
  float left = e.left;
  float top = e.top;
  switch (handle) {
    case BoxHandle::TopLeft:
      left = e.left;
      top = e.bottom - side;
      break;
    case BoxHandle::TopRight:
      left = e.right - side;
      top = e.bottom - side;
      break;
    case BoxHandle::BottomLeft:
      left = e.left;
      top = e.top;
      break;
    case BoxHandle::BottomRight:
      left = e.right - side;
      top = e.top;
      break;
    case BoxHandle::Top:
      left = mid_x;
      top = e.bottom - side;
      break;
    case BoxHandle::Bottom:
      left = mid_x;
      top = e.top;
      break;
    case BoxHandle::Right:
      left = e.right - side;
      top = mid_y;
      break;
    case BoxHandle::Left:
      left = e.left;
      top = mid_y;
      break;
    case BoxHandle::None:
      break;
  }
  return {left, top, left + side, top + side};
}

// A position moved by a canvas turn in the unit square: flips first, then
// the clockwise quarter turn.
OverlayPoint turn_position(OverlayPoint p, CanvasTurn turn, uint16_t quarter) {
  if (turn.flip_h) p[0] = 1.0f - p[0];
  if (turn.flip_v) p[1] = 1.0f - p[1];
  switch (quarter) {
    case 90:
      return {1.0f - p[1], p[0]};
    case 180:
      return {1.0f - p[0], 1.0f - p[1]};
    case 270:
      return {p[1], 1.0f - p[0]};
    default:
      return p;
  }
}

}  // namespace

OverlayRect layer_box_px(const OverlayLayer& layer, float canvas_w, float canvas_h) {
  const float w = canvas_side(canvas_w);
  const float h = canvas_side(canvas_h);
  float bw;
  float bh;
  switch (layer.shape) {
    case OverlayShape::Circle:
      bw = bh = std::max(std::min(w, h) * layer.size, 8.0f);
      break;
    case OverlayShape::Square:
      bw = bh = std::max(w * layer.size, 8.0f);
      break;
    default:
      bw = std::max(w * layer.size, 8.0f);
      bh = std::max(bw * layer.aspect, 8.0f);
      break;
  }
  return {layer.center[0] * w - bw / 2.0f, layer.center[1] * h - bh / 2.0f, bw, bh};
}

BoxHandle hit_box_handle(OverlayRect box, OverlayPoint p, float r) {
  const float x = box.x;
  const float y = box.y;
  const float w = box.width;
  const float h = box.height;
  if (!(w > 1.0f && h > 1.0f)) return BoxHandle::None;
  r = std::max(r, 1.0f);

  const std::array<OverlayPoint, 4> corners{OverlayPoint{x, y}, OverlayPoint{x + w, y},
                                            OverlayPoint{x, y + h}, OverlayPoint{x + w, y + h}};
  BoxHandle best = BoxHandle::None;
  float best_distance = r;
  for (size_t i = 0; i < corners.size(); ++i) {
    const float d = distance(p, corners[i]);
    if (d <= best_distance) {  // a later corner wins a tie
      best_distance = d;
      best = static_cast<BoxHandle>(i);
    }
  }
  if (best != BoxHandle::None) return best;

  if (p[1] >= y - r) {
    const float inset = std::max(std::min(r, 0.3f * w), 1.0f);
    if (p[1] <= y + h + r && p[0] >= x + inset && p[0] <= x + w - inset) {
      if (std::abs(p[1] - y) <= r) return BoxHandle::Top;
      if (std::abs(p[1] - (y + h)) <= r) return BoxHandle::Bottom;
    }
  }
  const float inset = std::max(std::min(r, 0.3f * h), 1.0f);
  if (p[1] >= y + inset && p[1] <= y + h - inset && p[0] >= x - r && p[0] <= x + w + r) {
    if (std::abs(p[0] - x) <= r) return BoxHandle::Left;
    if (std::abs(p[0] - (x + w)) <= r) return BoxHandle::Right;
  }
  return BoxHandle::None;
}

BoxHandle hit_box_handle_rotated(float degrees, OverlayRect box, OverlayPoint p, float r) {
  if (std::abs(degrees) < kUnrotatedDegrees) return hit_box_handle(box, p, r);
  const float x = box.x;
  const float y = box.y;
  const float w = box.width;
  const float h = box.height;
  if (!(w > 1.0f && h > 1.0f)) return BoxHandle::None;
  r = std::max(r, 1.0f);

  // In handle-code order: corners, then the midpoints of top, bottom, right, left.
  const std::array<OverlayPoint, 8> handles{OverlayPoint{x, y},
                                            OverlayPoint{x + w, y},
                                            OverlayPoint{x, y + h},
                                            OverlayPoint{x + w, y + h},
                                            OverlayPoint{x + w / 2, y},
                                            OverlayPoint{x + w / 2, y + h},
                                            OverlayPoint{x + w, y + h / 2},
                                            OverlayPoint{x, y + h / 2}};
  const OverlayPoint center{x + w / 2.0f, y + h / 2.0f};
  BoxHandle best = BoxHandle::None;
  float best_distance = r;
  for (size_t i = 0; i < handles.size(); ++i) {
    const float d = distance(p, rotate_about(handles[i], center, degrees));
    if (d <= best_distance) {  // the higher code wins a tie
      best_distance = d;
      best = static_cast<BoxHandle>(i);
    }
  }
  return best;
}

void apply_box_resize(OverlayLayer& target, OverlayMode mode, BoxHandle handle, const OverlayLayer& before,
                      OverlayPoint start, OverlayPoint current, float canvas_w, float canvas_h) {
  if (mode == OverlayMode::Text || mode == OverlayMode::Step || handle == BoxHandle::None) return;
  const float w = canvas_side(canvas_w);
  const float h = canvas_side(canvas_h);

  // The drag in pixels, along the box's own axes when it is turned.
  float dx = (current[0] - start[0]) * w;
  float dy = (current[1] - start[1]) * h;
  if (std::abs(before.rotate) > kUnrotatedDegrees) {
    const OverlayPoint center{before.center[0] * w, before.center[1] * h};
    const OverlayPoint s = rotate_about({start[0] * w, start[1] * h}, center, -before.rotate);
    const OverlayPoint c = rotate_about({current[0] * w, current[1] * h}, center, -before.rotate);
    dx = c[0] - s[0];
    dy = c[1] - s[1];
  }

  const bool point_list = is_point_list(mode, before);
  const OverlayRect old =
      point_list ? points_box_px(before.content().points, w, h) : layer_box_px(before, canvas_w, canvas_h);
  Edges e = drag_edges({old.x, old.y, old.right(), old.bottom()}, handle, dx, dy);
  e.left = clamp(e.left, -w, 2.0f * w);
  e.right = clamp(e.right, -w, 2.0f * w);
  e.top = clamp(e.top, -h, 2.0f * h);
  e.bottom = clamp(e.bottom, -h, 2.0f * h);

  float new_w = std::max(e.right - e.left, kMinResizePx);
  float new_h = std::max(e.bottom - e.top, kMinResizePx);
  if (before.shape == OverlayShape::Circle || before.shape == OverlayShape::Square) {
    e = square_edges(e, handle);
    new_w = new_h = e.right - e.left;
  }

  target = before;
  if (!point_list) {
    apply_drag_geometry(target, mode, e.left / w, e.top / h, e.right / w, e.bottom / h, canvas_w, canvas_h);
    return;
  }
  const float old_w = std::max(old.width, 1.0f);
  const float old_h = std::max(old.height, 1.0f);
  new_w = std::max(new_w, 1.0f);
  new_h = std::max(new_h, 1.0f);
  OverlayContent& content = target.content_mut();
  for (OverlayPoint& p : content.points) {
    p = clamp_position({(e.left + (p[0] * w - old.x) / old_w * new_w) / w,
                        (e.top + (p[1] * h - old.y) / old_h * new_h) / h});
  }
  content.from = content.points.front();
  content.to = content.points.back();
  target.center = clamp_position({(e.left + new_w / 2.0f) / w, (e.top + new_h / 2.0f) / h});
}

void apply_layer_rotate(OverlayLayer& target, const OverlayLayer& before, OverlayPoint start,
                        OverlayPoint current, float canvas_w, float canvas_h) {
  const float w = canvas_side(canvas_w);
  const float h = canvas_side(canvas_h);
  const float cx = before.center[0];
  const float cy = before.center[1];
  const float a0 = std::atan2((start[1] - cy) * h, (start[0] - cx) * w);
  const float a1 = std::atan2((current[1] - cy) * h, (current[0] - cx) * w);
  target = before;
  target.rotate = before.rotate + (a1 - a0) * kDegreesPerRadian;
}

void apply_drag_geometry(OverlayLayer& layer, OverlayMode mode, float x0, float y0, float x1, float y1,
                         float canvas_w, float canvas_h) {
  const float w = canvas_side(canvas_w);
  const float h = canvas_side(canvas_h);
  x0 = clamp_position(x0);
  y0 = clamp_position(y0);
  if (std::abs(x1 - x0) * w < kClickPx && std::abs(y1 - y0) * h < kClickPx) {
    layer.center = {x0, y0};
    return;
  }
  x1 = clamp_position(x1);
  y1 = clamp_position(y1);

  if (mode == OverlayMode::Arrow) {
    OverlayContent& content = layer.content_mut();
    content.from = {x0, y0};
    content.to = {x1, y1};
    layer.center = {(x0 + x1) / 2.0f, (y0 + y1) / 2.0f};
    if (layer.path_kind == OverlayPathKind::Curved) overlay::reset_curve_controls_directed(layer, {});
    return;
  }
  layer.center = {(x0 + x1) / 2.0f, (y0 + y1) / 2.0f};
  set_box_size(layer, std::abs(x1 - x0) * w, std::abs(y1 - y0) * h, w, h);
}

std::vector<OverlayRect> rect_subtract(OverlayRect a, OverlayRect b) {
  if (!(a.width > 0.0f && a.height > 0.0f)) return {};
  if (!overlaps_strictly(a, b)) return {a};
  if (b.x <= a.x && b.y <= a.y && b.right() >= a.right() && b.bottom() >= a.bottom()) return {};

  std::vector<OverlayRect> pieces;
  if (b.y > a.y) pieces.push_back({a.x, a.y, a.width, b.y - a.y});
  if (b.bottom() < a.bottom()) pieces.push_back({a.x, b.bottom(), a.width, a.bottom() - b.bottom()});
  const float top = std::max(a.y, b.y);
  const float bottom = std::min(a.bottom(), b.bottom());
  if (b.x > a.x) pieces.push_back({a.x, top, b.x - a.x, bottom - top});
  if (b.right() < a.right()) pieces.push_back({b.right(), top, a.right() - b.right(), bottom - top});
  return pieces;
}

LayerList erase_mosaic_layers(std::span<const ShotLayer> layers, OverlayRect eraser, float canvas_w,
                              float canvas_h) {
  const float w = canvas_side(canvas_w);
  const float h = canvas_side(canvas_h);
  LayerList out;
  out.reserve(layers.size());
  for (const ShotLayer& shot : layers) {
    if (shot.mode != OverlayMode::Mosaic || std::abs(shot.layer.rotate) > kUnrotatedDegrees) {
      out.push_back(shot);
      continue;
    }
    const OverlayRect px = layer_box_px(shot.layer, canvas_w, canvas_h);
    const OverlayRect box{px.x / w, px.y / h, px.width / w, px.height / h};
    if (!overlaps_strictly(box, eraser)) {
      out.push_back(shot);
      continue;
    }
    for (const OverlayRect& piece : rect_subtract(box, eraser)) {
      const float pw = piece.width * w;
      const float ph = piece.height * h;
      if (!(pw >= kMinPiecePx && ph >= kMinPiecePx)) continue;
      ShotLayer copy = shot;
      copy.layer.center = clamp_position({piece.x + piece.width / 2.0f, piece.y + piece.height / 2.0f});
      set_box_size(copy.layer, pw, ph, w, h);
      out.push_back(std::move(copy));
    }
  }
  return out;
}

LayerList remap_layers_to_canvas(std::span<const ShotLayer> layers, OverlayRect placement, CanvasTurn turn,
                                 float source_w, float target_w) {
  const uint16_t quarter = turn.rotate == 90 || turn.rotate == 180 || turn.rotate == 270 ? turn.rotate : 0;
  const bool turns = quarter != 0 || turn.flip_h || turn.flip_v;
  const float place_w = std::max(placement.width, 0.0001f);
  const float place_h = std::max(placement.height, 0.0001f);
  const float s = std::max(target_w, 1.0f) * place_w / std::max(source_w, 1.0f);

  LayerList out(layers.begin(), layers.end());
  for (ShotLayer& shot : out) {
    OverlayLayer& layer = shot.layer;
    // An arrow without a record draws between the default ends, which must
    // move with the canvas too.
    if (shot.mode == OverlayMode::Arrow) layer.content_mut();
    for_each_position(layer, [&](OverlayPoint& p) {
      if (turns) p = turn_position(p, turn, quarter);
      p = {placement.x + place_w * p[0], placement.y + place_h * p[1]};
    });
    if (quarter != 0) layer.rotate += static_cast<float>(quarter);
    layer.stroke_px = clamp(s * layer.stroke_px, 1.0f, 192.0f);
    layer.size = clamp(place_w * layer.size, 0.002f, 2.0f);
    if (!layer.has_content()) continue;
    OverlayContent& c = layer.content_mut();
    if (c.blur_radius) *c.blur_radius *= s;
    if (c.mosaic_cell > 0.0f) c.mosaic_cell *= s;
  }
  return out;
}

std::optional<SplicedRows> splice_out_rows(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                           uint32_t first_row, uint32_t end_row) {
  if (width == 0 || height == 0) return std::nullopt;
  const uint32_t end = std::min(height, end_row);
  if (first_row >= end) return std::nullopt;
  const uint32_t start = std::min(height, first_row);
  const uint32_t band = end - start;
  const uint64_t row_bytes = uint64_t{width} * 4;
  if (band == 0 || band >= height || pixels.size() < row_bytes * height) return std::nullopt;

  SplicedRows out;
  out.height = height - band;
  out.pixels.resize(static_cast<size_t>(row_bytes * out.height));
  const size_t head = static_cast<size_t>(row_bytes * start);
  std::memcpy(out.pixels.data(), pixels.data(), head);
  std::memcpy(out.pixels.data() + head, pixels.data() + row_bytes * end,
              static_cast<size_t>(row_bytes * (height - end)));
  return out;
}

}  // namespace orvel_app::shot_annotate
