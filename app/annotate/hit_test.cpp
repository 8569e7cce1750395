#include "app/annotate/hit_test.hpp"

#include <algorithm>
#include <cmath>

#include "app/annotate/selection.hpp"
#include "app/document/layer_edit.hpp"

namespace orvel_app::annotate {

namespace {

constexpr float kDeg = 57.29578f;

bool is_stroke(const ShotLayer& l) {
  return (l.mode == OverlayMode::Pen || l.mode == OverlayMode::Highlighter || l.mode == OverlayMode::Blur) &&
         l.layer.content().points.size() >= 2;
}

float dist_to_segment(OverlayPoint p, OverlayPoint a, OverlayPoint b) {
  const float vx = b[0] - a[0], vy = b[1] - a[1];
  const float len2 = std::max(vx * vx + vy * vy, 0.000001f);
  const float t = std::clamp(((p[0] - a[0]) * vx + (p[1] - a[1]) * vy) / len2, 0.0f, 1.0f);
  const float dx = a[0] + t * vx - p[0], dy = a[1] + t * vy - p[1];
  return std::sqrt(dx * dx + dy * dy);
}

bool near_polyline(OverlayPoint p, const std::vector<OverlayPoint>& pts, float r, bool inclusive) {
  for (size_t i = 1; i < pts.size(); ++i) {
    const float d = dist_to_segment(p, pts[i - 1], pts[i]);
    if (inclusive ? d <= r : d < r) return true;
  }
  return false;
}

float dist(ViewPoint a, ViewPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The view box around a normalised rectangle's mapped corners.
OverlayRect view_box(const EditorModel& m, float x, float y, float w, float h) {
  const ViewRect r = mapped_bounds(m.canvas_view(), x, y, w, h);
  return {r.x, r.y, r.w, r.h};
}

uint8_t handle_in_view(const EditorModel& m, OverlayRect norm, float rotate, OverlayPoint p) {
  const OverlayRect box = view_box(m, norm.x, norm.y, norm.width, norm.height);
  const ViewPoint pv = m.image_to_view(p[0], p[1]);
  return static_cast<uint8_t>(
      shot_annotate::hit_box_handle_rotated(rotate, box, {pv.x, pv.y}, kHandleRadius));
}

// Inside the box of `px` (pixels) turned by `rotate` degrees, edges included.
bool inside_turned(OverlayRect px, float rotate, float threshold, float x, float y) {
  if (std::isfinite(rotate) && std::abs(rotate) >= threshold) {
    const float cx = px.x + px.width / 2, cy = px.y + px.height / 2;
    const float a = -rotate / kDeg;
    const float dx = x - cx, dy = y - cy;
    x = cx + dx * std::cos(a) - dy * std::sin(a);
    y = cy + dx * std::sin(a) + dy * std::cos(a);
  }
  return x >= px.x && x <= px.x + px.width && y >= px.y && y <= px.y + px.height;
}

OverlayRect overlay_px(const ShotImageOverlay& o) {
  const float s = std::max(o.scale, 0.05f);
  return {o.x, o.y, std::max(s * static_cast<float>(std::max<uint32_t>(o.width, 1)), 1.0f),
          std::max(s * static_cast<float>(std::max<uint32_t>(o.height, 1)), 1.0f)};
}

OverlayRect capture_px(const CanvasCapture& c) {
  const float s = std::max(c.scale, 0.05f);
  return {c.x, c.y, std::max(s * static_cast<float>(std::max<uint32_t>(c.width, 1)), 1.0f),
          std::max(s * static_cast<float>(std::max<uint32_t>(c.height, 1)), 1.0f)};
}

OverlayRect norm_of(OverlayRect px, float w, float h) {
  return {px.x / w, px.y / h, px.width / w, px.height / h};
}

bool is_corner(uint8_t h) { return h <= 3; }

}  // namespace

OverlayRect layer_box_image_px(const ShotLayer& l, float image_w, float image_h, float* rotate) {
  const float w = std::max(image_w, 1.0f), h = std::max(image_h, 1.0f);
  if (is_stroke(l)) {
    if (rotate) *rotate = 0.0f;
    const OverlayRect r = layer_norm_rect(l, w, h);
    return {r.x * w, r.y * h, r.width * w, r.height * h};
  }
  if (rotate) *rotate = l.layer.rotate;
  return shot_annotate::layer_box_px(l.layer, w, h);
}

CanvasHit hit_test_canvas(const EditorModel& m, OverlayPoint p) {
  const float W = std::max(static_cast<float>(m.shot.width), 1.0f);
  const float H = std::max(static_cast<float>(m.shot.height), 1.0f);
  const bool laid_out = m.canvas_bounds.canvas_bounds().has_value();
  // 1. Handles of the selected image overlay.
  const std::vector<ShotImageOverlay> overlays = image_overlays_live(m);
  if (laid_out && m.selected_overlay && *m.selected_overlay < overlays.size()) {
    const ShotImageOverlay& o = overlays[*m.selected_overlay];
    const uint8_t hnd = handle_in_view(m, norm_of(overlay_px(o), W, H), o.rotation, p);
    if (hnd != value_of(Handle::None)) return {HitKind::OverlayHandle, hnd, *m.selected_overlay};
  }
  // 2. Handles of the selected capture, on a multi-capture canvas.
  const bool multi = m.captures.size() >= 2;
  if (laid_out && multi && m.selected_capture && *m.selected_capture < m.captures.size()) {
    const CanvasCapture c = captures_live(m).captures[*m.selected_capture];
    const uint8_t hnd = handle_in_view(m, norm_of(capture_px(c), W, H), c.rotation, p);
    if (hnd != value_of(Handle::None)) return {HitKind::CaptureHandle, hnd, *m.selected_capture};
  }
  // 3. Handles of the selected layers, topmost first.
  const LayerList& layers = m.doc.layers();
  if (laid_out) {
    const std::vector<size_t> selected = sorted_selection(m);
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
      const ShotLayer& l = layers[*it];
      if (l.mode == OverlayMode::Arrow || l.mode == OverlayMode::Text || l.mode == OverlayMode::Step)
        continue;
      if (is_stroke(l) && m.selected_layer != *it) continue;
      float rot = 0.0f;
      const OverlayRect px = layer_box_image_px(l, W, H, &rot);
      const uint8_t hnd = handle_in_view(m, norm_of(px, W, H), rot, p);
      if (hnd != value_of(Handle::None)) return {HitKind::LayerHandle, hnd, *it};
    }
  }
  // 4. Layer bodies, top down.
  for (size_t i = layers.size(); i-- > 0;) {
    const ShotLayer& l = layers[i];
    if (l.mode == OverlayMode::Arrow) {
      if (near_polyline(p, overlay::path_samples(l.layer, overlay::kPathSamples), 0.02f, false)) {
        return {HitKind::Layer, value_of(Handle::None), i};
      }
      continue;
    }
    if (is_stroke(l)) {
      if (near_polyline(p, l.layer.content().points, 0.02f, false))
        return {HitKind::Layer, value_of(Handle::None), i};
      continue;
    }
    const OverlayRect px = shot_annotate::layer_box_px(l.layer, W, H);
    if (inside_turned(px, l.layer.rotate, 0.5f, p[0] * W, p[1] * H))
      return {HitKind::Layer, value_of(Handle::None), i};
  }
  // 5. Image overlays, top down.
  for (size_t i = overlays.size(); i-- > 0;) {
    const ShotImageOverlay& o = overlays[i];
    if (!o.visible) continue;
    if (inside_turned(overlay_px(o), o.rotation, 0.01f, p[0] * W, p[1] * H)) {
      return {HitKind::Overlay, value_of(Handle::None), i};
    }
  }
  // 6. Captures, on a multi-capture canvas.
  if (multi) {
    for (size_t i = m.captures.size(); i-- > 0;) {
      const CanvasCapture& c = m.captures[i];
      if (inside_turned(capture_px(c), c.rotation, 0.01f, p[0] * W, p[1] * H)) {
        return {HitKind::Capture, value_of(Handle::None), i};
      }
    }
  }
  return {};
}

bool hit_test_arrow_path(const EditorModel& m, size_t index, ViewPoint v) {
  const LayerList& layers = m.doc.layers();
  if (index >= layers.size() || layers[index].mode != OverlayMode::Arrow) return false;
  std::vector<OverlayPoint> pts;
  for (const OverlayPoint& s : overlay::path_samples(layers[index].layer, overlay::kPathSamples)) {
    const ViewPoint q = m.image_to_view(s[0], s[1]);
    pts.push_back({q.x, q.y});
  }
  return near_polyline({v.x, v.y}, pts, 10.0f, true);
}

bool hits_selected_arrow_curve(const EditorModel& m, OverlayPoint p) {
  if (!m.selected_layer || *m.selected_layer >= m.doc.layers().size()) return false;
  const ShotLayer& l = m.doc.layers()[*m.selected_layer];
  if (l.mode != OverlayMode::Arrow || l.layer.path_kind != OverlayPathKind::Curved) return false;
  return hit_test_arrow_path(m, *m.selected_layer, m.image_to_view(p[0], p[1]));
}

ArrowHandleHit hit_test_arrow_handles(const EditorModel& m, OverlayPoint p) {
  if (!m.selected_layer || *m.selected_layer >= m.doc.layers().size()) return {};
  const ShotLayer& l = m.doc.layers()[*m.selected_layer];
  if (l.mode != OverlayMode::Arrow || !m.canvas_bounds.canvas_bounds()) return {};
  const ViewPoint pv = m.image_to_view(p[0], p[1]);
  const auto [from, to] = overlay::arrow_points(l.layer);
  if (dist(pv, m.image_to_view(from[0], from[1])) <= kPointHandleRadius) return {ArrowPart::Start, 0};
  if (dist(pv, m.image_to_view(to[0], to[1])) <= kPointHandleRadius) return {ArrowPart::End, 0};
  if (l.layer.path_kind == OverlayPathKind::Curved) {
    const std::vector<OverlayPoint>& knots = l.layer.content().points;
    for (size_t k = knots.size(); k-- > 0;) {
      if (dist(pv, m.image_to_view(knots[k][0], knots[k][1])) <= kPointHandleRadius) {
        return {ArrowPart::Knot, static_cast<uint32_t>(k)};
      }
    }
  }
  return {};
}

std::optional<std::array<ViewPoint, 4>> text_bubble_box(const EditorModel& m, size_t index) {
  const LayerList& layers = m.doc.layers();
  if (index >= layers.size() || layers[index].mode != OverlayMode::Text) return std::nullopt;
  const float W = std::max(static_cast<float>(m.shot.width), 1.0f);
  const float H = std::max(static_cast<float>(m.shot.height), 1.0f);
  const OverlayRect px = shot_annotate::layer_box_px(layers[index].layer, W, H);
  const float bw = std::max(px.width, 8.0f), bh = std::max(px.height, 8.0f);
  const float cx = px.x + px.width / 2, cy = px.y + px.height / 2;
  const OverlayRect b = view_box(m, (cx - bw / 2) / W, (cy - bh / 2) / H, bw / W, bh / H);
  return std::array<ViewPoint, 4>{
      ViewPoint{b.x + b.width / 2, b.y}, ViewPoint{b.x + b.width, b.y + b.height / 2},
      ViewPoint{b.x + b.width / 2, b.y + b.height}, ViewPoint{b.x, b.y + b.height / 2}};
}

std::optional<size_t> hit_test_text_bubble_handles(const EditorModel& m, OverlayPoint p) {
  if (!m.selected_layer || !m.canvas_bounds.canvas_bounds()) return std::nullopt;
  const size_t i = *m.selected_layer;
  const std::optional<std::array<ViewPoint, 4>> mids = text_bubble_box(m, i);
  if (!mids) return std::nullopt;
  const ViewPoint pv = m.image_to_view(p[0], p[1]);
  const OverlayContent& c = m.doc.layers()[i].layer.content();
  if (c.text_tail && dist(pv, m.image_to_view((*c.text_tail)[0], (*c.text_tail)[1])) <= kPointHandleRadius)
    return i;
  for (const ViewPoint& q : *mids) {
    if (dist(pv, q) <= kPointHandleRadius) return i;
  }
  return std::nullopt;
}

uint8_t hit_test_crop_handle(const EditorModel& m) {
  if (!m.hover_point) return value_of(Handle::None);
  const std::optional<ViewRect> r = crop_view_rect(
      m.canvas_view(), m.crop_active ? std::optional(m.crop_rect) : std::nullopt, std::nullopt);
  if (!r) return value_of(Handle::None);
  const ViewPoint pv = m.image_to_view(m.hover_point->x, m.hover_point->y);
  return static_cast<uint8_t>(
      shot_annotate::hit_box_handle({r->x, r->y, r->w, r->h}, {pv.x, pv.y}, kPointHandleRadius));
}

uint8_t hit_test_slice_band_handle(const EditorModel& m) {
  if (!m.hover_point) return value_of(Handle::None);
  const std::optional<ViewRect> r = slice_band_view_rect(m.canvas_view(), m.slice_band, std::nullopt);
  if (!r) return value_of(Handle::None);
  const ViewPoint pv = m.image_to_view(m.hover_point->x, m.hover_point->y);
  const auto h = static_cast<uint8_t>(
      shot_annotate::hit_box_handle({r->x, r->y, r->w, r->h}, {pv.x, pv.y}, kPointHandleRadius));
  if (h == 0 || h == 1 || h == 4) return value_of(Handle::Top);
  if (h == 2 || h == 3 || h == 5) return value_of(Handle::Bottom);
  return value_of(Handle::None);
}

bool drag_past_threshold(const CanvasDrag& d, uint32_t w, uint32_t h) {
  const float dx = (d.current.x - d.start.x) * static_cast<float>(std::max<uint32_t>(w, 1));
  const float dy = (d.current.y - d.start.y) * static_cast<float>(std::max<uint32_t>(h, 1));
  return std::hypot(dx, dy) > 2.5f;
}

std::optional<std::vector<size_t>> drag_layer_indices(const EditorModel& m) {
  if (!m.drag) return std::nullopt;
  switch (m.drag->kind) {
    case DragKind::NewLayer:
    case DragKind::Stroke:
    case DragKind::Step:
      return std::vector<size_t>{};
    case DragKind::MoveSelection:
      return sorted_selection(m);
    case DragKind::ArrowHandle:
    case DragKind::ArrowCurve:
    case DragKind::LayerResize:
    case DragKind::LayerRotate:
    case DragKind::BubbleTail:
      if (!m.drag->index) return std::vector<size_t>{};
      return std::vector<size_t>{*m.drag->index};
    default:
      return std::nullopt;
  }
}

std::pair<OverlayPoint, OverlayShape> constrain_shape_drag(AnnotateTool tool, bool alt, OverlayPoint start,
                                                           OverlayPoint end, OverlayShape shape, uint32_t w,
                                                           uint32_t h) {
  const bool shape_tool =
      tool == AnnotateTool::Rectangle || tool == AnnotateTool::Ellipse || tool == AnnotateTool::Polygon;
  if (!shape_tool || !alt) return {end, shape};
  if (shape == OverlayShape::Ellipse) shape = OverlayShape::Circle;
  if (shape == OverlayShape::RoundedRect || shape == OverlayShape::Rectangle) shape = OverlayShape::Square;
  const float W = static_cast<float>(std::max<uint32_t>(w, 1)),
              H = static_cast<float>(std::max<uint32_t>(h, 1));
  const float dx = (end[0] - start[0]) * W, dy = (end[1] - start[1]) * H;
  if (std::abs(dx) < 0.5f && std::abs(dy) < 0.5f) return {end, shape};
  const float s = std::max({std::abs(dx), std::abs(dy), 1.0f});
  const float sx = dx < 0.0f ? -s : s, sy = dy < 0.0f ? -s : s;
  return {{std::clamp(start[0] + sx / W, -1.5f, 2.5f), std::clamp(start[1] + sy / H, -1.5f, 2.5f)}, shape};
}

ShotImageOverlay placement_of(const CanvasCapture& c) {
  ShotImageOverlay o;
  o.width = c.width;
  o.height = c.height;
  o.x = c.x;
  o.y = c.y;
  o.scale = c.scale;
  o.rotation = c.rotation;
  return o;
}

OverlayPoint image_overlay_handle_anchor(const ShotImageOverlay& o, uint8_t handle) {
  const OverlayRect b = overlay_px(o);
  const float l = b.x, t = b.y, r = b.x + b.width, bo = b.y + b.height;
  const float cx = b.x + b.width / 2, cy = b.y + b.height / 2;
  switch (handle) {
    case 0:
      return {r, bo};
    case 1:
      return {l, bo};
    case 2:
      return {r, t};
    case 3:
      return {l, t};
    case 4:
      return {cx, bo};
    case 5:
      return {cx, t};
    case 6:
      return {l, cy};
    case 7:
      return {r, cy};
    default:
      return {cx, cy};
  }
}

ShotImageOverlay resize_image_overlay(const ShotImageOverlay& o, uint8_t handle, OverlayPoint start,
                                      OverlayPoint current, float w, float h) {
  ShotImageOverlay out = o;
  const float W = std::max(w, 1.0f), H = std::max(h, 1.0f);
  const OverlayPoint s{start[0] * W, start[1] * H};
  const OverlayPoint c{current[0] * W, current[1] * H};
  const float scale = std::max(o.scale, 0.05f);
  const float iw = static_cast<float>(std::max<uint32_t>(o.width, 1));
  const float ih = static_cast<float>(std::max<uint32_t>(o.height, 1));
  const auto len = [](OverlayPoint a, OverlayPoint b) { return std::hypot(a[0] - b[0], a[1] - b[1]); };
  if (std::abs(o.rotation) > 0.5f) {
    const OverlayPoint centre{o.x + scale * iw * 0.5f, o.y + scale * ih * 0.5f};
    const float ratio = std::max(len(c, centre), 1.0f) / std::max(len(s, centre), 1.0f);
    out.scale = std::clamp(o.scale * std::clamp(ratio, 0.05f, 8.0f), 0.05f, 8.0f);
    const float S = std::max(out.scale, 0.05f);
    out.x = centre[0] - S * iw * 0.5f;
    out.y = centre[1] - S * ih * 0.5f;
    return out;
  }
  const OverlayPoint anchor = image_overlay_handle_anchor(o, handle);
  const float ratio = std::max(len(c, anchor), 1.0f) / std::max(len(s, anchor), 1.0f);
  out.scale = std::clamp(o.scale * std::clamp(ratio, 0.05f, 8.0f), 0.05f, 8.0f);
  const float S = std::max(out.scale, 0.05f);
  // Where the anchor sits in the box, as fractions; it stays put.
  const OverlayRect b = overlay_px(o);
  const float fx = (anchor[0] - b.x) / b.width, fy = (anchor[1] - b.y) / b.height;
  out.x = anchor[0] - fx * S * iw;
  out.y = anchor[1] - fy * S * ih;
  return out;
}

namespace {

// A turn about a centre by a drag from `start` to `current` (pixels), added
// to `from` and folded into -180..180.
float turned_by_drag(float from, OverlayPoint centre, OverlayPoint start, OverlayPoint current) {
  const float a0 = std::atan2(start[1] - centre[1], start[0] - centre[0]);
  const float a1 = std::atan2(current[1] - centre[1], current[0] - centre[0]);
  float r = std::fmod(from + (a1 - a0) * kDeg, 360.0f);
  if (r > 180.0f) r -= 360.0f;
  if (r < -180.0f) r += 360.0f;
  return r;
}

}  // namespace

LiveCaptures captures_live(const EditorModel& m) {
  LiveCaptures out{m.captures, std::nullopt};
  const GestureState& g = m.gesture;
  if (!m.drag || !g.capture_start || !m.drag->index || *m.drag->index >= out.captures.size()) return out;
  const float W = std::max(static_cast<float>(m.shot.width), 1.0f);
  const float H = std::max(static_cast<float>(m.shot.height), 1.0f);
  const CanvasCapture& s = *g.capture_start;
  const size_t i = *m.drag->index;
  CanvasCapture& c = out.captures[i];
  const CanvasDrag& d = *m.drag;
  switch (d.kind) {
    case DragKind::CaptureMove: {
      const float x = s.x + (d.current.x - d.start.x) * W;
      const float y = s.y + (d.current.y - d.start.y) * H;
      // The others and the canvas edge pull it in; its own old place does not.
      const SnapResult snapped = shot_canvas::snap_capture_move(out.captures, i, x, y, kCaptureSnapPx);
      c.x = snapped.x;
      c.y = snapped.y;
      out.guide = snapped.guide;
      break;
    }
    case DragKind::CaptureResize: {
      const ShotImageOverlay r = resize_image_overlay(placement_of(s), d.handle, {d.start.x, d.start.y},
                                                      {d.current.x, d.current.y}, W, H);
      c.x = r.x;
      c.y = r.y;
      c.scale = r.scale;
      break;
    }
    case DragKind::CaptureRotate: {
      const float sc = s.display_scale();
      const OverlayPoint centre{s.x + sc * static_cast<float>(s.width) * 0.5f,
                                s.y + sc * static_cast<float>(s.height) * 0.5f};
      c.rotation = turned_by_drag(s.rotation, centre, {d.start.x * W, d.start.y * H},
                                  {d.current.x * W, d.current.y * H});
      break;
    }
    default:
      break;
  }
  return out;
}

std::vector<ShotImageOverlay> image_overlays_live(const EditorModel& m) {
  std::vector<ShotImageOverlay> out = m.image_overlays;
  const GestureState& g = m.gesture;
  if (g.overlay_opacity_live && m.selected_overlay && *m.selected_overlay < out.size()) {
    out[*m.selected_overlay].opacity = *g.overlay_opacity_live;
  }
  if (!m.drag || !g.overlay_start || !m.drag->index || *m.drag->index >= out.size()) return out;
  const float W = std::max(static_cast<float>(m.shot.width), 1.0f);
  const float H = std::max(static_cast<float>(m.shot.height), 1.0f);
  const ShotImageOverlay& s = *g.overlay_start;
  ShotImageOverlay& o = out[*m.drag->index];
  const CanvasDrag& d = *m.drag;
  switch (d.kind) {
    case DragKind::OverlayMove:
      o.x = s.x + (d.current.x - d.start.x) * W;
      o.y = s.y + (d.current.y - d.start.y) * H;
      break;
    case DragKind::OverlayRotate: {
      const float sc = std::max(s.scale, 0.05f);
      const float cx = s.x + sc * static_cast<float>(s.width) * 0.5f;
      const float cy = s.y + sc * static_cast<float>(s.height) * 0.5f;
      o.rotation = turned_by_drag(s.rotation, {cx, cy}, {d.start.x * W, d.start.y * H},
                                  {d.current.x * W, d.current.y * H});
      break;
    }
    case DragKind::OverlayResize: {
      const float opacity = o.opacity;
      o = resize_image_overlay(s, d.handle, {d.start.x, d.start.y}, {d.current.x, d.current.y}, W, H);
      o.opacity = opacity;
      break;
    }
    default:
      break;
  }
  return out;
}

bool nudge_image_overlay(EditorModel& m, std::string_view key, bool shift) {
  float dx = 0.0f, dy = 0.0f;
  if (key == "up") {
    dy = -1.0f;
  } else if (key == "down") {
    dy = 1.0f;
  } else if (key == "left") {
    dx = -1.0f;
  } else if (key == "right") {
    dx = 1.0f;
  } else {
    return false;
  }
  if (!m.selected_overlay || *m.selected_overlay >= m.image_overlays.size()) return false;
  ShotImageOverlay& o = m.image_overlays[*m.selected_overlay];
  if (o.locked) return true;
  const float step = shift ? 10.0f : 1.0f;
  m.edit(kDirtyLayers, [&] {
    o.x += dx * step;
    o.y += dy * step;
  });
  return true;
}

CanvasCursor handle_cursor_style(uint8_t handle) {
  // A corner's diagonal runs through the corner it drags: top-left and
  // bottom-right resize along the upper-left to lower-right diagonal.
  switch (handle) {
    case 0:
    case 3:
      return CanvasCursor::ResizeDiagonalDown;
    case 1:
    case 2:
      return CanvasCursor::ResizeDiagonalUp;
    case 4:
    case 5:
      return CanvasCursor::ResizeUpDown;
    case 6:
    case 7:
      return CanvasCursor::ResizeLeftRight;
    default:
      return CanvasCursor::Arrow;
  }
}

CanvasCursor select_tool_cursor(const EditorModel& m) {
  if (m.drag) {
    switch (m.drag->kind) {
      case DragKind::MoveSelection:
      case DragKind::ArrowHandle:
      case DragKind::ArrowCurve:
      case DragKind::BubbleTail:
      case DragKind::CaptureMove:
      case DragKind::OverlayMove:
        return CanvasCursor::ClosedHand;
      case DragKind::LayerResize:
      case DragKind::CaptureResize:
      case DragKind::OverlayResize:
        return handle_cursor_style(m.drag->handle);
      case DragKind::LayerRotate:
      case DragKind::CaptureRotate:
      case DragKind::OverlayRotate:
        return CanvasCursor::Rotate;
      default:
        return CanvasCursor::Arrow;
    }
  }
  if (!m.hover_point) return CanvasCursor::Arrow;
  const OverlayPoint p{m.hover_point->x, m.hover_point->y};
  if (hit_test_arrow_handles(m, p).part != ArrowPart::None || hit_test_text_bubble_handles(m, p) ||
      hits_selected_arrow_curve(m, p)) {
    return CanvasCursor::PointingHand;
  }
  const CanvasHit hit = hit_test_canvas(m, p);
  switch (hit.kind) {
    case HitKind::LayerHandle:
    case HitKind::CaptureHandle:
    case HitKind::OverlayHandle:
      return m.gesture.control_held && is_corner(hit.handle) ? CanvasCursor::Rotate
                                                             : handle_cursor_style(hit.handle);
    case HitKind::Layer:
      return CanvasCursor::OpenHand;
    case HitKind::Capture:
      return hit.index < m.captures.size() && m.captures[hit.index].locked ? CanvasCursor::Crosshair
                                                                           : CanvasCursor::OpenHand;
    case HitKind::Overlay:
      return hit.index < m.image_overlays.size() && m.image_overlays[hit.index].locked
                 ? CanvasCursor::Crosshair
                 : CanvasCursor::OpenHand;
    case HitKind::Nothing:
      break;
  }
  return m.zoom > 1.001f ? CanvasCursor::OpenHand : CanvasCursor::Arrow;
}

CanvasCursor canvas_cursor(const EditorModel& m) {
  // The 3D tab's canvas only aims the card or picks its focus point.
  if (m.drag3d) return CanvasCursor::ClosedHand;
  if (m.focus_pick) return CanvasCursor::Crosshair;
  if (m.props_tab == PropsTab::ThreeD) return CanvasCursor::OpenHand;
  if (m.pan_drag) return CanvasCursor::ClosedHand;
  if (m.gesture.pan_key_held) return CanvasCursor::OpenHand;
  const std::optional<DragKind> kind = m.drag ? std::optional(m.drag->kind) : std::nullopt;
  switch (m.tool) {
    case AnnotateTool::Select: {
      if (!kind) {
        const uint8_t h = hit_test_slice_band_handle(m);
        if (h != value_of(Handle::None)) return handle_cursor_style(h);
        if (m.slice_band && m.hover_point && m.hover_point->y >= m.slice_band->first &&
            m.hover_point->y <= m.slice_band->second) {
          return CanvasCursor::OpenHand;
        }
        return select_tool_cursor(m);
      }
      if (*kind == DragKind::SliceNew) return CanvasCursor::Crosshair;
      if (*kind == DragKind::SliceEdge) return handle_cursor_style(m.drag->handle);
      if (*kind == DragKind::SliceMove) return CanvasCursor::ClosedHand;
      return select_tool_cursor(m);
    }
    case AnnotateTool::Rectangle:
    case AnnotateTool::Ellipse:
    case AnnotateTool::Polygon: {
      if (kind == DragKind::LayerRotate) return CanvasCursor::Rotate;
      if (m.gesture.control_held && m.hover_point) {
        const CanvasHit hit = hit_test_canvas(m, {m.hover_point->x, m.hover_point->y});
        if (hit.kind == HitKind::LayerHandle && is_corner(hit.handle)) return CanvasCursor::Rotate;
      }
      return CanvasCursor::Crosshair;
    }
    case AnnotateTool::Crop: {
      if (!kind) {
        const uint8_t h = hit_test_crop_handle(m);
        if (h != value_of(Handle::None)) return handle_cursor_style(h);
        if (m.crop_active && m.hover_point) {
          const NormRect& r = m.crop_rect;
          const ViewPoint p = *m.hover_point;
          if (p.x >= r.x && p.x <= r.x + r.w && p.y >= r.y && p.y <= r.y + r.h) return CanvasCursor::OpenHand;
        }
        return CanvasCursor::Crosshair;
      }
      if (*kind == DragKind::CropHandle) return handle_cursor_style(m.drag->handle);
      if (*kind == DragKind::CropMove) return CanvasCursor::ClosedHand;
      return CanvasCursor::Crosshair;
    }
    case AnnotateTool::Highlighter:
    case AnnotateTool::Mosaic:
      return CanvasCursor::Hidden;
    default:
      if (kind == DragKind::BubbleTail) return CanvasCursor::ClosedHand;
      if (m.hover_point && hit_test_text_bubble_handles(m, {m.hover_point->x, m.hover_point->y})) {
        return CanvasCursor::PointingHand;
      }
      return CanvasCursor::Crosshair;
  }
}

}  // namespace orvel_app::annotate
