// The press of a canvas gesture: what lies under the pointer decides the
// drag that starts (a handle, a layer, an overlay, a crop or slice edge, or
// a new layer of the current tool).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "app/annotate/crop.hpp"
#include "app/annotate/gesture_steps.hpp"
#include "app/annotate/hit_test.hpp"
#include "app/annotate/live_layers.hpp"
#include "app/annotate/overlays.hpp"
#include "app/annotate/selection.hpp"
#include "app/annotate/small_actions.hpp"
#include "app/document/layer_edit.hpp"
#include "app/redaction/glyph_cover.hpp"
#include "app/redaction/text_span.hpp"

namespace orvel_app::annotate {

namespace {

std::atomic<bool> g_destructive_shown{false};

// How far before a line's first letter a press still finds the line, in
// display pixels.
constexpr int64_t kPressReach = 16;

}  // namespace

void reset_destructive_notice_for_tests() { g_destructive_shown = false; }

namespace gesture_steps {

void start_drag(EditorModel& m, DragKind kind, OverlayPoint uv, std::optional<size_t> index, uint8_t handle) {
  m.gesture.clear_payload();
  m.drag = CanvasDrag{kind, {uv[0], uv[1]}, {uv[0], uv[1]}, index, handle, false};
  m.mark(kDirtyCanvas);
}

void show_destructive_notice(EditorModel& m, const GestureHooks& hooks) {
  if (g_destructive_shown.exchange(true)) return;
  if (hooks.destructive_notice) {
    m.notice = hooks.destructive_notice();
    m.destructive_notice = m.notice;
    m.mark(kDirtyPanels);
  }
}

void begin_bubble_tail_drag(EditorModel& m, size_t index, OverlayPoint p) {
  select_layer(m, index);
  start_drag(m, DragKind::BubbleTail, p, index);
}

void detect_band(EditorModel& m, OverlayPoint uv, bool press) {
  GestureState& g = m.gesture;
  g.hover_band.reset();
  const TextSearchImage img = text_search_image(m);
  if (!img.usable()) return;
  const int64_t x = std::lround(uv[0] * static_cast<float>(img.width)),
                y = std::lround(uv[1] * static_cast<float>(img.height));
  if (!press) {
    g.hover_band = text_band::detect_text_band(img.pixels, img.width, img.height, x, y);
    return;
  }
  g.hover_band = text_band::detect_text_band_near(img.pixels, img.width, img.height, x, y, kPressReach);
  // On a line's top or bottom ink row too little of the row is ink for the
  // line search; the glyphs under the press still show where the line is.
  if (!g.hover_band)
    g.hover_band = text_band::band_of_glyph_near(img.pixels, img.width, img.height, x, y, kPressReach);
}

text_band::TextBand band_on_its_ink(const EditorModel& m, text_band::TextBand b) {
  const TextSearchImage img = text_search_image(m);
  if (!img.usable() || b.width == 0 || b.height == 0) return b;
  const int64_t x0 = b.x, x1 = int64_t{b.x} + b.width - 1;
  const int64_t y0 = b.y, y1 = std::min<int64_t>(int64_t{b.y} + b.height, img.height) - 1;
  if (x1 >= int64_t{img.width} || y1 < y0) return b;
  // The paper's luma: the median of the band's edge rows, where the line's
  // margin lies.
  std::vector<uint8_t> edge;
  for (const int64_t y : {y0, y1})
    for (int k = 0; k <= 8; ++k) {
      const int64_t x = x0 + (x1 - x0) * k / 8;
      const uint8_t* p = img.pixels.data() + (size_t(y) * img.width + size_t(x)) * 4;
      edge.push_back(static_cast<uint8_t>((11 * p[0] + 59 * p[1] + 30 * p[2]) / 100));
    }
  std::nth_element(edge.begin(), edge.begin() + edge.size() / 2, edge.end());
  const uint8_t paper = edge[edge.size() / 2];
  const auto inked = [&](int64_t y) {
    return text_band::count_ink(img.pixels, img.width, img.height, x0, x1, y, y, paper) > 0;
  };
  int64_t top = y0, bottom = y1;
  while (top <= bottom && !inked(top)) ++top;
  while (bottom >= top && !inked(bottom)) --bottom;
  if (top > bottom) return b;
  const int64_t margin = std::max<int64_t>(2, (bottom - top + 1) / 6);
  top = std::max(y0, top - margin);
  bottom = std::min(y1, bottom + margin);
  return {b.x, static_cast<uint32_t>(top), b.width, static_cast<uint32_t>(bottom - top + 1)};
}

std::optional<text_band::TextBand> highlighter_band_at(EditorModel& m, OverlayPoint uv) {
  detect_band(m, uv, true);
  if (m.gesture.hover_band) return band_on_its_ink(m, *m.gesture.hover_band);
  const TextSearchImage img = text_search_image(m);
  if (!img.usable()) return std::nullopt;
  const int64_t x = std::lround(uv[0] * static_cast<float>(img.width)),
                y = std::lround(uv[1] * static_cast<float>(img.height));
  // Along a line's bottom ink row the press is often under a letter
  // without a descender, and along its top row over one without an
  // ascender: blank there, though the line's band holds the row. The rows
  // above and below are tried, nearest first and then ever further apart
  // (each try costs a line search), as far as a line of large type
  // reaches; a band is taken only when it holds the pressed row, so a press
  // in the wide gap between two lines or on blank paper finds none.
  const int64_t reach = std::clamp<int64_t>(int64_t{img.height} / 8, 16, 96);
  for (int64_t d = 2; d <= reach; d += d < 8 ? 2 : d / 2) {
    for (const int64_t row : {y - d, y + d}) {
      if (row < 0 || row >= int64_t{img.height}) continue;
      std::optional<text_band::TextBand> b =
          text_band::detect_text_band_near(img.pixels, img.width, img.height, x, row, kPressReach);
      if (!b) continue;
      // A press a row or two past the last ink (the pointer's pixel is
      // coarser than a 2x picture's) still counts as on the line.
      const int64_t slack = std::max<int64_t>(2, b->height / 10);
      if (y >= int64_t{b->y} - slack && y < int64_t{b->y} + b->height + slack) {
        m.gesture.hover_band = b;
        return band_on_its_ink(m, *b);
      }
    }
  }
  return std::nullopt;
}

std::optional<text_band::TextBand> detect_band_along(const EditorModel& m, OverlayPoint from,
                                                     OverlayPoint to) {
  const TextSearchImage img = text_search_image(m);
  if (!img.usable()) return std::nullopt;
  const float fw = static_cast<float>(img.width), fh = static_cast<float>(img.height);
  return text_band::detect_text_band_along(img.pixels, img.width, img.height, std::lround(from[0] * fw),
                                           std::lround(from[1] * fh), std::lround(to[0] * fw),
                                           std::lround(to[1] * fh));
}

// The stroke point of the highlighter kept on its text line: x within the
// line widened by 2.2 line heights, y on its centre line.
OverlayPoint clamp_to_band(const EditorModel& m, const text_band::TextBand& b, OverlayPoint p) {
  const TextSearchImage img = text_search_image(m);
  const float w = static_cast<float>(std::max<uint32_t>(img.width, 1));
  const float h = static_cast<float>(std::max<uint32_t>(img.height, 1));
  const float bh = static_cast<float>(std::max<uint32_t>(b.height, 1));
  const float g = 2.2f * static_cast<float>(b.height) / w;
  const float left = static_cast<float>(b.x) / w - g;
  const float right = (static_cast<float>(b.x) + static_cast<float>(std::max<uint32_t>(b.width, 1))) / w + g;
  return {std::clamp(p[0], left, right), (static_cast<float>(b.y) + bh / 2.0f) / h};
}

namespace {

void begin_slice_drag(EditorModel& m, OverlayPoint p) {
  if (m.slice_band) {
    const auto [top, bottom] = *m.slice_band;
    if (const std::optional<ViewRect> r = slice_band_view_rect(m.canvas_view(), m.slice_band, std::nullopt)) {
      const ViewPoint pv = m.image_to_view(p[0], p[1]);
      const auto h =
          value_of(shot_annotate::hit_box_handle({r->x, r->y, r->w, r->h}, {pv.x, pv.y}, kPointHandleRadius));
      if (h <= 5) {
        const uint8_t edge = (h == 0 || h == 1 || h == 4) ? value_of(Handle::Top) : value_of(Handle::Bottom);
        start_drag(m, DragKind::SliceEdge, p, std::nullopt, edge);
        m.gesture.start_band = {top, bottom};
        return;
      }
    }
    if (p[1] >= top && p[1] <= bottom) {
      start_drag(m, DragKind::SliceMove, p);
      m.gesture.start_band = {top, bottom};
      return;
    }
  }
  m.slice_band.reset();
  m.selected_layer.reset();
  m.selection.clear();
  m.selected_capture.reset();
  m.selected_overlay.reset();
  m.mark(kDirtySelection);
  start_drag(m, DragKind::SliceNew, p);
}

void begin_rotate_drag(EditorModel& m, size_t index, uint8_t corner, OverlayPoint p) {
  m.selected_layer = index;
  start_drag(m, DragKind::LayerRotate, p, index, corner);
  if (index < m.doc.layers().size()) m.gesture.start_layer = m.doc.layers()[index];
  m.compose_dirty = true;
  m.mark(kDirtySelection);
}

bool try_begin_rotate_drag(EditorModel& m, OverlayPoint p) {
  const CanvasHit hit = hit_test_canvas(m, p);
  if (hit.kind != HitKind::LayerHandle || hit.handle > 3) return false;
  begin_rotate_drag(m, hit.index, hit.handle, p);
  return true;
}

void begin_overlay_drag(EditorModel& m, DragKind kind, size_t index, uint8_t handle, OverlayPoint p) {
  m.selected_overlay = index;
  m.selected_capture.reset();
  m.selected_layer.reset();
  m.selection.clear();
  m.slice_band.reset();
  start_drag(m, kind, p, index, handle);
  if (index < m.image_overlays.size()) m.gesture.overlay_start = m.image_overlays[index];
  m.mark(kDirtySelection | kDirtyLayers);
}

// Lifts a capture of a multi-capture canvas for a move, a scale or a turn:
// it becomes the one selection, and its placement and pixels at the press
// are kept for the live drawing and the commit.
void begin_capture_drag(EditorModel& m, DragKind kind, size_t index, uint8_t handle, OverlayPoint p) {
  if (kind != DragKind::CaptureMove && kind != DragKind::CaptureResize && kind != DragKind::CaptureRotate)
    return;
  m.selected_capture = index;
  m.selected_layer.reset();
  m.selection.clear();
  m.selected_overlay.reset();
  m.slice_band.reset();
  start_drag(m, kind, p, index, handle);
  if (index < m.captures.size()) {
    GestureState& g = m.gesture;
    g.capture_start = m.captures[index];
    g.capture_image = m.captures[index].image;
    // A scale or a turn shows the lifted capture at once; a move only once
    // it really moves, so a click that selects leaves the canvas alone.
    g.capture_image_shown = kind != DragKind::CaptureMove;
  }
  m.mark(kDirtySelection | kDirtyLayers);
}

bool is_selected(const EditorModel& m, size_t i) {
  const std::vector<size_t> s = sorted_selection(m);
  return std::find(s.begin(), s.end(), i) != s.end();
}

}  // namespace

void press_select(EditorModel& m, OverlayPoint uv, const PointerInput& in, const GestureHooks& hooks) {
  const ArrowHandleHit ah = hit_test_arrow_handles(m, uv);
  if (ah.part != ArrowPart::None && m.selected_layer) {
    start_drag(m, DragKind::ArrowHandle, uv, m.selected_layer);
    m.gesture.arrow_part = ah.part;
    m.gesture.knot = ah.knot;
    return;
  }
  if (const std::optional<size_t> t = hit_test_text_bubble_handles(m, uv)) {
    begin_bubble_tail_drag(m, *t, uv);
    return;
  }
  if (in.click_count >= 2) {
    if (const auto knot = insert_arrow_knot(m, uv)) {
      start_drag(m, DragKind::ArrowHandle, uv, knot->first);
      m.gesture.arrow_part = ArrowPart::Knot;
      m.gesture.knot = knot->second;
      return;
    }
  }
  if (hits_selected_arrow_curve(m, uv) && m.selected_layer) {
    start_drag(m, DragKind::ArrowCurve, uv, m.selected_layer);
    return;
  }
  const CanvasHit hit = hit_test_canvas(m, uv);
  switch (hit.kind) {
    case HitKind::LayerHandle:
      m.slice_band.reset();
      m.selected_capture.reset();
      if (in.mods.control && hit.handle <= 3) {
        begin_rotate_drag(m, hit.index, hit.handle, uv);
      } else {
        m.selected_layer = hit.index;
        start_drag(m, DragKind::LayerResize, uv, hit.index, hit.handle);
        m.gesture.start_layer = m.doc.layers()[hit.index];
        m.mark(kDirtySelection);
      }
      return;
    case HitKind::Layer:
      m.selected_capture.reset();
      m.selected_overlay.reset();
      if (in.mods.command) {
        toggle_layer_selection(m, hit.index);
      } else {
        if (is_selected(m, hit.index)) {
          m.selected_layer = hit.index;
          m.mark(kDirtySelection);
        } else {
          select_layer(m, hit.index);
        }
        if (in.click_count >= 2 && m.doc.layers()[hit.index].mode == OverlayMode::Text) {
          m.slice_band.reset();
          if (hooks.begin_text_edit) hooks.begin_text_edit(hit.index);
          return;
        }
      }
      m.slice_band.reset();
      start_drag(m, DragKind::MoveSelection, uv, hit.index);
      m.drag->copy_on_move = in.mods.option;
      return;
    case HitKind::CaptureHandle:
      begin_capture_drag(
          m, in.mods.control && hit.handle <= 3 ? DragKind::CaptureRotate : DragKind::CaptureResize,
          hit.index, hit.handle, uv);
      return;
    case HitKind::Capture:
      if (in.mods.command) {
        m.selected_capture = hit.index;
        m.selected_layer.reset();
        m.selection.clear();
        m.selected_overlay.reset();
        m.mark(kDirtySelection | kDirtyLayers);
        return;
      }
      if (hit.index < m.captures.size() && m.captures[hit.index].locked) {
        begin_slice_drag(m, uv);
        return;
      }
      begin_capture_drag(m, DragKind::CaptureMove, hit.index, value_of(Handle::None), uv);
      return;
    case HitKind::OverlayHandle:
      begin_overlay_drag(
          m, in.mods.control && hit.handle <= 3 ? DragKind::OverlayRotate : DragKind::OverlayResize,
          hit.index, hit.handle, uv);
      return;
    case HitKind::Overlay: {
      const bool locked = hit.index < m.image_overlays.size() && m.image_overlays[hit.index].locked;
      if (in.mods.command || in.click_count >= 2) {
        m.selected_overlay = hit.index;
        m.selected_capture.reset();
        m.selected_layer.reset();
        m.selection.clear();
        m.mark(kDirtySelection | kDirtyLayers);
        // A double click puts an unlocked overlay back in the middle.
        if (!in.mods.command && in.click_count >= 2 && !locked) center_image_overlay(m);
        return;
      }
      if (locked) {
        begin_slice_drag(m, uv);
      } else {
        begin_overlay_drag(m, DragKind::OverlayMove, hit.index, value_of(Handle::None), uv);
      }
      return;
    }
    case HitKind::Nothing:
      if (in.mods.command) return;
      begin_slice_drag(m, uv);
      return;
  }
}

void press_crop(EditorModel& m, OverlayPoint uv) {
  if (!m.crop_active) {
    m.crop_active = true;
    m.crop_rect = {0.0f, 0.0f, 1.0f, 1.0f};
  }
  const std::optional<ViewRect> r = crop_view_rect(m.canvas_view(), m.crop_rect, std::nullopt);
  if (r) {
    const ViewPoint pv = m.image_to_view(uv[0], uv[1]);
    const auto h =
        value_of(shot_annotate::hit_box_handle({r->x, r->y, r->w, r->h}, {pv.x, pv.y}, kPointHandleRadius));
    if (h <= 7) {
      start_drag(m, DragKind::CropHandle, uv, std::nullopt, h);
      m.gesture.start_rect = m.crop_rect;
      return;
    }
    if (pv.x >= r->x && pv.x <= r->x + r->w && pv.y >= r->y && pv.y <= r->y + r->h) {
      start_drag(m, DragKind::CropMove, uv);
      m.gesture.start_rect = m.crop_rect;
      return;
    }
  }
  m.crop_active = false;
  start_drag(m, DragKind::CropNew, uv);
}

void press_drawing(EditorModel& m, OverlayPoint uv, const PointerInput& in, const GestureHooks& hooks) {
  GestureState& g = m.gesture;
  if (in.mods.control && try_begin_rotate_drag(m, uv)) return;
  switch (m.tool) {
    case AnnotateTool::Step: {
      const CanvasHit hit = hit_test_canvas(m, uv);
      const bool on_step = (hit.kind == HitKind::LayerHandle || hit.kind == HitKind::Layer) &&
                           hit.index < m.doc.layers().size() &&
                           m.doc.layers()[hit.index].mode == OverlayMode::Step;
      if (on_step) select_layer(m, hit.index);
      start_drag(m, DragKind::Step, uv, on_step ? std::optional(hit.index) : std::nullopt);
      g.existing_step = on_step;
      g.drag_band.reset();
      return;
    }
    case AnnotateTool::Mosaic:
      show_destructive_notice(m, hooks);
      detect_band(m, uv, true);
      g.drag_band = g.hover_band;
      start_drag(m, DragKind::NewLayer, uv);
      return;
    case AnnotateTool::Arrow:
      if (in.click_count >= 2) {
        if (const auto knot = insert_arrow_knot(m, uv)) {
          m.tool = AnnotateTool::Select;
          start_drag(m, DragKind::ArrowHandle, uv, knot->first);
          g.arrow_part = ArrowPart::Knot;
          g.knot = knot->second;
          return;
        }
      }
      g.drag_band.reset();
      start_drag(m, DragKind::NewLayer, uv);
      g.stroke_points = {uv};
      return;
    default:
      g.drag_band.reset();
      start_drag(m, DragKind::NewLayer, uv);
      return;
  }
}

}  // namespace gesture_steps

}  // namespace orvel_app::annotate
