// The pointer moving during a canvas gesture: the drag follows it, Alt
// duplicates the selection once it really moves, Shift locks an axis, crop
// and slice edges follow, and strokes record their path.
#include <algorithm>
#include <cmath>

#include "app/annotate/gesture_steps.hpp"
#include "app/annotate/hit_test.hpp"
#include "app/annotate/live_layers.hpp"
#include "app/annotate/selection.hpp"

namespace orvel_app::annotate::gesture_steps {

namespace {

constexpr float kPathSampleDistance2 = 4e-6f;  // points closer than 0.002 are not recorded
constexpr float kDuplicateDistance = 0.002f;

std::optional<OverlayPoint> path_point(const EditorModel& m, OverlayPoint p) {
  const std::vector<OverlayPoint>& pts = m.gesture.stroke_points;
  if (pts.empty()) return std::nullopt;
  const float dx = p[0] - pts.back()[0], dy = p[1] - pts.back()[1];
  if (dx * dx + dy * dy <= kPathSampleDistance2) return std::nullopt;
  return p;
}

// While a highlighter or mosaic drag runs along a line of text, the locked
// band grows towards the pointer: probes at the pointer and ahead of the
// band's edge pick up the words the pointer reaches.
void grow_drag_band(EditorModel& m, OverlayPoint uv) {
  GestureState& g = m.gesture;
  const TextSearchImage img = text_search_image(m);
  const uint32_t w = img.width, h = img.height;
  const bool mosaic = m.tool == AnnotateTool::Mosaic;
  if (!mosaic && m.tool != AnnotateTool::Highlighter) return;
  // A mosaic drag pressed beside a line (before its first letter, in the
  // gap between two words) finds the line once its path reaches a glyph.
  if (!g.drag_band && mosaic && m.drag && m.drag->kind == DragKind::NewLayer && m.drag->start.x != uv[0]) {
    g.drag_band = detect_band_along(m, {m.drag->start.x, m.drag->start.y}, uv);
  }
  if (!g.drag_band || !img.usable()) return;
  const text_band::TextBand locked = *g.drag_band;
  text_band::TextBand band = locked;
  const int64_t px = std::lround(uv[0] * static_cast<float>(w));
  const int64_t row = std::clamp<int64_t>(int64_t{band.y} + band.height / 2, 0, int64_t{h} - 1);
  const int64_t step = std::max<int64_t>(band.height, 8);
  const bool left = px < int64_t{band.x} + band.width / 2;
  const int64_t edge = left ? int64_t{band.x} : int64_t{band.x} + band.width;
  const int64_t dir = left ? -1 : 1;
  for (const int64_t x : {px, edge + dir * step / 2, edge + dir * step, edge + dir * 2 * step}) {
    std::optional<text_band::TextBand> found = text_band::detect_text_band(img.pixels, w, h, x, row);
    if (!found) continue;
    // The words past a mark that stopped the first band may reach lower
    // (descenders), so their rows join the band; something much taller
    // than the line (a tag, a picture) beside it lends the mosaic its
    // extent, not its rows.
    if (mosaic && found->height * 2 > locked.height * 3) {
      found->y = locked.y;
      found->height = locked.height;
    }
    if (const std::optional<text_band::TextBand> merged = text_band::union_same_line(band, *found))
      band = *merged;
  }
  if (!mosaic && !(band == locked)) band = band_on_its_ink(m, band);
  g.drag_band = band;
}

}  // namespace

void move_drag(EditorModel& m, OverlayPoint uv, const Modifiers& mods) {
  CanvasDrag& d = *m.drag;
  GestureState& g = m.gesture;
  const float W = image_w(m), H = image_h(m);
  // Alt-drag duplicates the selection once it really moves; the copies stay
  // and the originals move on.
  if (d.kind == DragKind::MoveSelection && d.copy_on_move &&
      (std::abs(uv[0] - d.start.x) > kDuplicateDistance ||
       std::abs(uv[1] - d.start.y) > kDuplicateDistance)) {
    d.copy_on_move = false;
    LayerList copies;
    for (size_t i : sorted_selection(m)) copies.push_back(m.doc.layers()[i]);
    m.push_undo_entry();
    // The copies form groups of their own, as pasted layers do.
    insert_layers_offset(m, std::move(copies), 0.0f, 0.0f, true);
    g.duplicated = true;
    g.live_cache = false;
    m.compose_dirty = true;
    m.mark(kDirtyHistory | kDirtyCanvas);
  }
  // Shift locks a new arrow, or a link dragged out of a step, to an axis.
  std::optional<OverlayPoint> anchor;
  if (d.kind == DragKind::NewLayer && m.tool == AnnotateTool::Arrow)
    anchor = OverlayPoint{d.start.x, d.start.y};
  if (d.kind == DragKind::Step && g.existing_step) {
    anchor = d.index && *d.index < m.doc.layers().size() ? m.doc.layers()[*d.index].layer.center
                                                         : OverlayPoint{d.start.x, d.start.y};
  }
  if (mods.shift && anchor) {
    if (std::abs(uv[0] - (*anchor)[0]) * W < std::abs(uv[1] - (*anchor)[1]) * H) {
      uv[0] = (*anchor)[0];
    } else {
      uv[1] = (*anchor)[1];
    }
  }
  d.current = {uv[0], uv[1]};
  const float du = uv[0] - d.start.x, dv = uv[1] - d.start.y;
  switch (d.kind) {
    case DragKind::CropHandle: {
      const NormRect r0 = g.start_rect;
      const uint8_t h = transformed_handle_index(m.look.transform, d.handle);
      const float R = r0.x + r0.w, B = r0.y + r0.h;
      float left = r0.x, right = R, top = r0.y, bottom = B;
      const bool l = h == 0 || h == 2 || h == 7, rr = h == 1 || h == 3 || h == 6;
      const bool t = h == 0 || h == 1 || h == 4, b = h == 2 || h == 3 || h == 5;
      if (l) left = std::min(r0.x + du, R - 0.02f);
      if (rr) right = std::max(R + du, r0.x + 0.02f);
      if (t) top = std::min(r0.y + dv, B - 0.02f);
      if (b) bottom = std::max(B + dv, r0.y + 0.02f);
      left = std::clamp(left, 0.0f, 1.0f);
      right = std::clamp(right, 0.0f, 1.0f);
      top = std::clamp(top, 0.0f, 1.0f);
      bottom = std::clamp(bottom, 0.0f, 1.0f);
      float width = std::max(right - left, 0.02f), height = std::max(bottom - top, 0.02f);
      if (mods.shift && r0.w > 0.001f && r0.h > 0.001f) {
        const float a = r0.w / r0.h;
        if (h == 0 || h == 2) {
          width = std::min(std::max(width, a * height), right);
          height = std::min(width / a, h == 0 ? bottom : 1.0f - top);
          width = a * height;
          left = right - width;
          if (h == 0) top = bottom - height;
        } else if (h == 1 || h == 3) {
          width = std::min(std::max(width, a * height), 1.0f - left);
          height = std::min(width / a, h == 1 ? std::min(bottom, 1.0f) : 1.0f - top);
          width = a * height;
          if (h == 1) top = bottom - height;
        } else if (h == 4 || h == 5) {
          width = std::clamp(a * height, 0.02f, 1.0f);
          left = std::clamp(r0.x + r0.w / 2.0f - width / 2.0f, 0.0f, 1.0f - width);
        } else {
          height = std::clamp(width / a, 0.02f, 1.0f);
          top = std::clamp(r0.y + r0.h / 2.0f - height / 2.0f, 0.0f, 1.0f - height);
        }
      }
      const float x = std::clamp(left, 0.0f, 0.98f), y = std::clamp(top, 0.0f, 0.98f);
      m.crop_rect = {x, y, std::max(std::min(width, 1.0f - x), 0.02f),
                     std::max(std::min(height, 1.0f - y), 0.02f)};
      m.crop_active = true;
      break;
    }
    case DragKind::CropMove: {
      const NormRect r0 = g.start_rect;
      m.crop_rect = {std::clamp(r0.x + du, 0.0f, std::max(1.0f - r0.w, 0.0f)),
                     std::clamp(r0.y + dv, 0.0f, std::max(1.0f - r0.h, 0.0f)), r0.w, r0.h};
      break;
    }
    case DragKind::SliceEdge: {
      auto [y0, y1] = g.start_band;
      if (d.handle == value_of(Handle::Top)) {
        y0 = std::clamp(std::min(y0 + dv, y1 - 0.01f), 0.0f, 1.0f);
      } else {
        y1 = std::clamp(std::max(y1 + dv, y0 + 0.01f), 0.0f, 1.0f);
      }
      m.slice_band = std::pair{y0, y1};
      break;
    }
    case DragKind::SliceMove: {
      const auto [y0, y1] = g.start_band;
      const float h = std::max(y1 - y0, 0.01f);
      const float top = std::clamp(y0 + dv, 0.0f, 1.0f - h);
      m.slice_band = std::pair{top, top + h};
      break;
    }
    case DragKind::CaptureMove:
    case DragKind::CaptureResize:
    case DragKind::CaptureRotate: {
      // The canvas picture stays as it is: the lifted capture is drawn over
      // a hole at its old place until the release refits the canvas.
      if (d.kind == DragKind::CaptureMove && !g.capture_image_shown && g.capture_image &&
          drag_past_threshold(d, m.shot.width, m.shot.height)) {
        g.capture_image_shown = true;
      }
      g.snap_guide = captures_live(m).guide;
      m.mark(kDirtyCanvas);
      return;
    }
    default:
      break;
  }
  grow_drag_band(m, uv);
  // The path of a stroke or a new arrow, sampled every 0.002.
  if (d.kind == DragKind::Stroke || (d.kind == DragKind::NewLayer && m.tool == AnnotateTool::Arrow)) {
    OverlayPoint p = uv;
    if (m.tool == AnnotateTool::Highlighter && g.drag_band) p = clamp_to_band(m, *g.drag_band, p);
    if (const std::optional<OverlayPoint> q = path_point(m, p)) g.stroke_points.push_back(*q);
  }
  const bool erasing = m.tool == AnnotateTool::Mosaic && m.style.mosaic_erase && d.kind == DragKind::NewLayer;
  if (!erasing && !(g.live_cache && drag_layers_paint_live(m))) m.compose_dirty = true;
  m.mark(kDirtyCanvas);
}

}  // namespace orvel_app::annotate::gesture_steps
