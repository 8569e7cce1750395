#include "app/annotate/gestures.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "app/annotate/crop.hpp"
#include "app/annotate/hit_test.hpp"
#include "app/annotate/layer_create.hpp"
#include "app/annotate/live_layers.hpp"
#include "app/annotate/selection.hpp"
#include "app/annotate/small_actions.hpp"
#include "app/annotate/tools.hpp"
#include "app/document/layer_edit.hpp"

namespace orvel_app::annotate {

namespace {

constexpr float kPathSampleDistance2 = 4e-6f;  // points closer than 0.002 are not recorded
constexpr float kDuplicateDistance = 0.002f;
constexpr float kWheelLinePx = 28.0f;

std::atomic<bool> g_destructive_shown{false};

float image_w(const EditorModel& m) { return static_cast<float>(std::max<uint32_t>(m.shot.width, 1)); }
float image_h(const EditorModel& m) { return static_cast<float>(std::max<uint32_t>(m.shot.height, 1)); }

void start_drag(EditorModel& m, DragKind kind, OverlayPoint uv, std::optional<size_t> index = std::nullopt,
                uint8_t handle = value_of(Handle::None)) {
  m.gesture.clear_payload();
  m.drag = CanvasDrag{kind, {uv[0], uv[1]}, {uv[0], uv[1]}, index, handle, false};
  m.mark(kDirtyCanvas);
}

void show_destructive_notice(EditorModel& m, const GestureHooks& hooks) {
  if (g_destructive_shown.exchange(true)) return;
  if (hooks.destructive_notice) {
    m.notice = hooks.destructive_notice();
    m.mark(kDirtyPanels);
  }
}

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

void begin_bubble_tail_drag(EditorModel& m, size_t index, OverlayPoint p) {
  select_layer(m, index);
  start_drag(m, DragKind::BubbleTail, p, index);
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

bool is_selected(const EditorModel& m, size_t i) {
  const std::vector<size_t> s = sorted_selection(m);
  return std::find(s.begin(), s.end(), i) != s.end();
}

void detect_band(EditorModel& m, OverlayPoint uv) {
  GestureState& g = m.gesture;
  g.hover_band.reset();
  const uint32_t w = m.display_size.width, h = m.display_size.height;
  if (!m.display_image || w < 8 || h < 8) return;
  g.hover_band =
      text_band::detect_text_band(*m.display_image, w, h, std::lround(uv[0] * static_cast<float>(w)),
                                  std::lround(uv[1] * static_cast<float>(h)));
}

// The stroke point of the highlighter kept on its text line: x within the
// line widened by 2.2 line heights, y on its centre line.
OverlayPoint clamp_to_band(const EditorModel& m, const text_band::TextBand& b, OverlayPoint p) {
  const float w = static_cast<float>(std::max<uint32_t>(m.display_size.width, 1));
  const float h = static_cast<float>(std::max<uint32_t>(m.display_size.height, 1));
  const float bh = static_cast<float>(std::max<uint32_t>(b.height, 1));
  const float g = 2.2f * static_cast<float>(b.height) / w;
  const float left = static_cast<float>(b.x) / w - g;
  const float right = (static_cast<float>(b.x) + static_cast<float>(std::max<uint32_t>(b.width, 1))) / w + g;
  return {std::clamp(p[0], left, right), (static_cast<float>(b.y) + bh / 2.0f) / h};
}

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
    case HitKind::Capture:
      // Moving and scaling captures belongs to the multi-capture canvas;
      // here a press selects the capture.
      m.selected_capture = hit.index;
      m.selected_layer.reset();
      m.selection.clear();
      m.selected_overlay.reset();
      m.mark(kDirtySelection | kDirtyLayers);
      if (hit.kind == HitKind::Capture && !in.mods.command && hit.index < m.captures.size() &&
          m.captures[hit.index].locked) {
        begin_slice_drag(m, uv);
      }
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
      detect_band(m, uv);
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

std::optional<OverlayPoint> path_point(const EditorModel& m, OverlayPoint p) {
  const std::vector<OverlayPoint>& pts = m.gesture.stroke_points;
  if (pts.empty()) return std::nullopt;
  const float dx = p[0] - pts.back()[0], dy = p[1] - pts.back()[1];
  if (dx * dx + dy * dy <= kPathSampleDistance2) return std::nullopt;
  return p;
}

DrawnLayerStyle drawn_style(const ToolStyle& s, OverlayMode mode, OverlayShape shape, bool snapped) {
  DrawnLayerStyle d;
  d.stroke_style = s.stroke_style;
  d.font = s.font;
  d.mode = mode;
  d.shape = shape;
  d.polygon_sides = s.polygon_sides;
  d.round = s.round;
  d.arrow_head = s.arrow_head;
  d.both_ends = s.both_ends;
  d.path_kind = s.path_kind;
  d.highlight_style = s.highlight_style;
  d.band_snapped = snapped;
  d.spotlight_opacity = s.spotlight_opacity;
  d.spotlight_blur = s.spotlight_blur;
  d.mosaic_style = s.mosaic_style;
  d.mosaic_cell = s.mosaic_cell;
  d.blur_radius = s.blur_radius;
  d.step_style = s.step_style;
  d.step_size = std::clamp(s.step_size, 0.02f, 0.2f);
  d.step_text_color = s.step_text_color;
  d.magnify = s.magnify;
  d.opacity = s.opacity;
  return d;
}

OverlayArrowHead link_head(OverlayArrowHead h) {
  const uint8_t v = static_cast<uint8_t>(h);
  return v >= 1 && v <= 6 ? h : OverlayArrowHead::Open;
}

// Commits a new-layer drag; false when it adds nothing.
bool commit_new_layer(EditorModel& m, const CanvasDrag& d) {
  GestureState& g = m.gesture;
  std::vector<OverlayPoint> trail = std::exchange(g.stroke_points, {});
  const std::optional<text_band::TextBand> band = std::exchange(g.drag_band, std::nullopt);
  const std::optional<OverlayMode> mode = tool_layer_mode(m.style, m.tool, g.alt_held);
  if (!mode && !(m.tool == AnnotateTool::Mosaic && m.style.mosaic_erase)) return false;
  const float W = image_w(m), H = image_h(m);
  OverlayPoint s{d.start.x, d.start.y};
  OverlayPoint e{d.current.x, d.current.y};
  bool snapped = false;
  const bool banded_tool = m.tool == AnnotateTool::Mosaic || m.tool == AnnotateTool::Highlighter;
  if (band && banded_tool) {
    const text_band::SnappedSpan span = text_band::snap_span_to_band(
        *band, m.display_size.width, m.display_size.height, std::min(s[0], e[0]), std::max(s[0], e[0]));
    s = {span.left, span.top};
    e = {span.right, span.bottom};
    snapped = true;
  } else if (m.tool == AnnotateTool::Mosaic) {
    const float du = std::abs(e[0] - s[0]) * W, dv = std::abs(e[1] - s[1]) * H;
    if (dv <= std::max(0.08f * du, 8.0f)) e[1] = s[1];
  }
  const bool point_tool = m.tool == AnnotateTool::Step || m.tool == AnnotateTool::Magnifier;
  if (!snapped && !point_tool && std::abs(e[0] - s[0]) * W < 4.0f && std::abs(e[1] - s[1]) * H < 4.0f)
    return false;
  if (m.tool == AnnotateTool::Mosaic && m.style.mosaic_erase) {
    const OverlayRect eraser{std::min(s[0], e[0]), std::min(s[1], e[1]), std::abs(e[0] - s[0]),
                             std::abs(e[1] - s[1])};
    LayerList after = shot_annotate::erase_mosaic_layers(m.doc.layers(), eraser, W, H);
    if (after == m.doc.layers()) return false;
    m.edit(kDirtySelection, [&] {
      m.doc.replace_layers(std::move(after));
      m.selected_layer.reset();
      m.selection.clear();
      m.selected_capture.reset();
      m.selected_overlay.reset();
    });
    return true;
  }
  const auto [end, shape] =
      constrain_shape_drag(m.tool, g.alt_held, s, e, m.style.shape, m.shot.width, m.shot.height);
  m.edit(kDirtySelection, [&] {
    const DrawnLayerStyle style = drawn_style(m.style, *mode, shape, snapped);
    const size_t i = add_drawn_layer(m.doc, *mode, mode_color_or_default(m.style.color, *mode), style, s, end,
                                     W, H, m.style.stroke_px);
    if (*mode == OverlayMode::Arrow && trail.size() > 1) m.doc.retarget_curve_trail(i, trail);
    select_layer(m, i);
  });
  return true;
}

bool commit_stroke(EditorModel& m) {
  GestureState& g = m.gesture;
  std::vector<OverlayPoint> pts = std::exchange(g.stroke_points, {});
  const std::optional<text_band::TextBand> band = std::exchange(g.drag_band, std::nullopt);
  if (pts.empty()) return false;
  const bool highlighter = m.tool == AnnotateTool::Highlighter;
  const std::string color = highlighter ? color_or_highlighter_default(m.style.color) : m.style.color;
  const float width = highlighter ? highlighter_width(m.style, band, m.shot.height, m.display_size.height)
                                  : m.style.stroke_px;
  bool added = false;
  m.edit(kDirtySelection, [&] {
    const LayerAdded a = m.doc.push_pen_stroke(pts, color, true, width);
    if (!a.added) return;
    added = true;
    if (m.tool == AnnotateTool::Blur) {
      finish_blur_layer(m.doc, m.style.blur_radius);
    } else if (highlighter) {
      finish_highlighter_layer(m.doc,
                               HighlighterFinish{m.style.font, m.style.highlight_style, m.style.opacity});
    } else if (m.style.opacity) {
      m.doc.layers_mut()[a.index].layer.opacity = *m.style.opacity;
    }
    select_layer(m, a.index);
  });
  return added;
}

bool commit_step(EditorModel& m, const CanvasDrag& d) {
  const float W = image_w(m), H = image_h(m);
  const OverlayPoint s{d.start.x, d.start.y}, e{d.current.x, d.current.y};
  StepLinkArrow arrow;
  arrow.color = m.style.color;
  arrow.width_given = true;
  arrow.width = m.style.stroke_px;
  arrow.head = link_head(m.style.arrow_head);
  size_t last = 0;
  if (m.gesture.existing_step && d.index) {
    if (!m.doc.preview_step_link(*d.index, arrow, e[0], e[1], W, H)) {
      select_layer(m, *d.index);
      return false;
    }
    m.edit(kDirtySelection, [&] {
      const LayerAdded a = m.doc.push_step_link(*d.index, arrow, e[0], e[1], W, H);
      last = a.index;
    });
  } else {
    m.edit(kDirtySelection, [&] {
      StepLayerStyle st;
      st.color = m.style.color;
      st.stroke_width = m.style.stroke_px;
      st.step_style = m.style.step_style;
      st.step_size = std::clamp(m.style.step_size, 0.02f, 0.2f);
      st.step_text_color = m.style.step_text_color;
      st.font = m.style.font;
      st.opacity = m.style.opacity;
      last = add_step_layer(m.doc, m.style.color, arrow.head, st, s, e, W, H, m.style.stroke_px);
    });
  }
  LayerList& layers = m.doc.layers_mut();
  if (last >= 1 && last < layers.size() && layers[last - 1].mode == OverlayMode::Arrow) {
    layers[last - 1].layer.stroke_style = m.style.stroke_style;
    layers[last - 1].layer.dashed = m.style.stroke_style != OverlayStrokeStyle::Solid;
  }
  select_layer(m, last);
  return true;
}

void set_arrow_point(OverlayLayer& layer, ArrowPart part, uint32_t knot, OverlayPoint p) {
  p = {std::clamp(p[0], -1.5f, 2.5f), std::clamp(p[1], -1.5f, 2.5f)};
  if (part == ArrowPart::Knot) {
    overlay::set_curve_control(layer, knot, p[0], p[1]);
    return;
  }
  OverlayContent& c = layer.content_mut();
  (part == ArrowPart::Start ? c.from : c.to) = p;
  layer.center = {(c.from[0] + c.to[0]) / 2.0f, (c.from[1] + c.to[1]) / 2.0f};
}

// Commits the drag taken out of the model; false when nothing changed.
bool commit_drag(EditorModel& m, const CanvasDrag& d) {
  GestureState& g = m.gesture;
  const float W = image_w(m), H = image_h(m);
  const float du = d.current.x - d.start.x, dv = d.current.y - d.start.y;
  const bool moved = std::abs(du) > 0.001f || std::abs(dv) > 0.001f;
  const OverlayPoint s{d.start.x, d.start.y}, e{d.current.x, d.current.y};
  const bool layer_ok = d.index && *d.index < m.doc.layers().size();
  switch (d.kind) {
    case DragKind::NewLayer:
      return commit_new_layer(m, d);
    case DragKind::Stroke:
      return commit_stroke(m);
    case DragKind::Step:
      return commit_step(m, d);
    case DragKind::BubbleTail: {
      if (std::abs(du) * W < 4.0f && std::abs(dv) * H < 4.0f) return false;
      if (!layer_ok) return false;
      m.edit(kDirtySelection, [&] {
        OverlayLayer& l = m.doc.layers_mut()[*d.index].layer;
        l.content_mut().text_tail =
            OverlayPoint{std::clamp(e[0], -1.5f, 2.5f), std::clamp(e[1], -1.5f, 2.5f)};
        if (!shot_annotate::text_bubble_pts_on_canvas(l, W, H)) l.content_mut().text_tail.reset();
      });
      return true;
    }
    case DragKind::LayerResize:
    case DragKind::LayerRotate: {
      if (!moved) return false;
      if (!g.start_layer || !layer_ok) {
        m.compose_dirty = true;
        m.mark(kDirtyCanvas);
        return true;
      }
      const ShotLayer before = *g.start_layer;
      m.edit(kDirtySelection, [&] {
        ShotLayer& target = m.doc.layers_mut()[*d.index];
        if (d.kind == DragKind::LayerResize) {
          const auto handle =
              static_cast<shot_annotate::BoxHandle>(transformed_handle_index(m.look.transform, d.handle));
          shot_annotate::apply_box_resize(target.layer, target.mode, handle, before.layer, s, e, W, H);
        } else {
          target.layer = before.layer;
          shot_annotate::apply_layer_rotate(target.layer, before.layer, s, e, W, H);
        }
      });
      return true;
    }
    case DragKind::ArrowHandle:
      if (!moved || !layer_ok) return false;
      m.edit(kDirtySelection,
             [&] { set_arrow_point(m.doc.layers_mut()[*d.index].layer, g.arrow_part, g.knot, e); });
      return true;
    case DragKind::ArrowCurve: {
      if (!layer_ok) return false;
      const ViewPoint a = m.image_to_view(s[0], s[1]), b = m.image_to_view(e[0], e[1]);
      const bool click = std::hypot(a.x - b.x, a.y - b.y) <= 5.0f;
      m.edit(kDirtySelection, [&] {
        if (click) {
          overlay::insert_curve_knot(m.doc.layers_mut()[*d.index].layer, s[0], s[1]);
        } else {
          m.doc.patch_translate(*d.index, du, dv);
        }
      });
      return true;
    }
    case DragKind::MoveSelection: {
      if (!moved) return false;
      const std::vector<size_t> indices = sorted_selection(m);
      const auto translate = [&] {
        for (size_t i : indices) m.doc.patch_translate(i, du, dv);
      };
      if (g.duplicated) {
        // The copy made at the first move already pushed this gesture's
        // undo entry: one Ctrl+Z takes back the copy and its move together.
        translate();
        m.compose_dirty = true;
        m.mark(kDirtySelection | kDirtyHistory | kDirtyCanvas);
        m.notify();
      } else {
        m.edit(kDirtySelection, translate);
      }
      return true;
    }
    case DragKind::CropNew: {
      const float w = std::abs(du), h = std::abs(dv);
      m.crop_active = true;
      m.crop_rect = w > 0.02f && h > 0.02f ? NormRect{std::min(s[0], e[0]), std::min(s[1], e[1]), w, h}
                                           : NormRect{0.0f, 0.0f, 1.0f, 1.0f};
      m.mark(kDirtyCanvas | kDirtyPanels);
      return true;
    }
    case DragKind::SliceNew: {
      const float y0 = std::clamp(std::min(s[1], e[1]), 0.0f, 1.0f);
      const float y1 = std::clamp(std::max(s[1], e[1]), 0.0f, 1.0f);
      if (y1 - y0 >= 0.01f) {
        m.slice_band = std::pair{y0, y1};
      } else {
        m.slice_band.reset();
      }
      m.mark(kDirtyCanvas);
      return true;
    }
    case DragKind::OverlayMove:
    case DragKind::OverlayResize:
    case DragKind::OverlayRotate: {
      if (!d.index || !g.overlay_start || *d.index >= m.image_overlays.size()) return false;
      std::vector<ShotImageOverlay> live = image_overlays_live(m);
      const ShotImageOverlay& a = *g.overlay_start;
      const ShotImageOverlay& b = live[*d.index];
      if (std::abs(a.x - b.x) < 0.05f && std::abs(a.y - b.y) < 0.05f &&
          std::abs(a.scale - b.scale) < 0.001f && std::abs(a.rotation - b.rotation) < 0.05f) {
        return false;
      }
      m.edit(kDirtyLayers, [&] { m.image_overlays = std::move(live); });
      return true;
    }
    default:
      // Crop and slice handle moves were stored by the moves already;
      // capture drags are the multi-capture canvas's.
      m.mark(kDirtyCanvas);
      return true;
  }
}

// While a highlighter or mosaic drag runs along a line of text, the locked
// band grows towards the pointer: probes at the pointer and ahead of the
// band's edge pick up the words the pointer reaches.
void grow_drag_band(EditorModel& m, OverlayPoint uv) {
  GestureState& g = m.gesture;
  const uint32_t w = m.display_size.width, h = m.display_size.height;
  if (!g.drag_band || !m.display_image || w < 8 || h < 8) return;
  if (m.tool != AnnotateTool::Highlighter && m.tool != AnnotateTool::Mosaic) return;
  const text_band::TextBand locked = *g.drag_band;
  text_band::TextBand band = locked;
  const int64_t px = std::lround(uv[0] * static_cast<float>(w));
  const int64_t row = std::clamp<int64_t>(int64_t{band.y} + band.height / 2, 0, int64_t{h} - 1);
  const int64_t step = std::max<int64_t>(band.height, 8);
  const bool left = px < int64_t{band.x} + band.width / 2;
  const int64_t edge = left ? int64_t{band.x} : int64_t{band.x} + band.width;
  const int64_t dir = left ? -1 : 1;
  for (const int64_t x : {px, edge + dir * step / 2, edge + dir * step, edge + dir * 2 * step}) {
    const std::optional<text_band::TextBand> found =
        text_band::detect_text_band(*m.display_image, w, h, x, row);
    if (!found) continue;
    if (const std::optional<text_band::TextBand> merged = text_band::union_same_line(band, *found))
      band = *merged;
  }
  if (m.tool == AnnotateTool::Mosaic) {
    // The mosaic keeps the line's height; only its extent grows.
    band.y = locked.y;
    band.height = locked.height;
  }
  g.drag_band = band;
}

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

}  // namespace

std::optional<OverlayMode> tool_layer_mode(const ToolStyle& s, AnnotateTool tool, bool alt) {
  switch (tool) {
    case AnnotateTool::Arrow:
      return OverlayMode::Arrow;
    case AnnotateTool::Rectangle:
    case AnnotateTool::Ellipse:
    case AnnotateTool::Polygon: {
      if (!s.fill) return OverlayMode::Outline;
      OverlayShape shape = s.shape;
      if (alt && shape == OverlayShape::Ellipse) shape = OverlayShape::Circle;
      return shape == OverlayShape::Circle || shape == OverlayShape::Ellipse ? OverlayMode::Circle
                                                                             : OverlayMode::Box;
    }
    case AnnotateTool::Highlighter:
      return OverlayMode::Highlighter;
    case AnnotateTool::Spotlight:
      return OverlayMode::Highlight;
    case AnnotateTool::Mosaic:
      if (s.mosaic_erase) return std::nullopt;
      return OverlayMode::Mosaic;
    case AnnotateTool::Blur:
      return OverlayMode::Blur;
    case AnnotateTool::Text:
      return OverlayMode::Text;
    case AnnotateTool::Step:
      return OverlayMode::Step;
    case AnnotateTool::Pen:
      return OverlayMode::Pen;
    case AnnotateTool::Magnifier:
      return OverlayMode::Magnifier;
    case AnnotateTool::Select:
    case AnnotateTool::Crop:
      break;
  }
  return std::nullopt;
}

void reset_destructive_notice_for_tests() { g_destructive_shown = false; }

bool canvas_press(EditorModel& m, const PointerInput& in, const GestureHooks& hooks) {
  GestureState& g = m.gesture;
  // A press replaces whatever drag was left over.
  if (m.drag) {
    m.drag.reset();
    g.clear_payload();
    g.stroke_points.clear();
  }
  const ViewPoint uvp = m.view_to_image_uv(in.window);
  const OverlayPoint uv{uvp.x, uvp.y};
  if (g.pan_key_held ||
      (m.zoom > 1.001f && m.tool == AnnotateTool::Select &&
       hit_test_arrow_handles(m, uv).part == ArrowPart::None && !hits_selected_arrow_curve(m, uv) &&
       hit_test_canvas(m, uv).kind == HitKind::Nothing)) {
    m.pan_drag = EditorModel::PanDrag{in.window, m.pan_x, m.pan_y};
    m.mark(kDirtyView);
    m.notify();
    return true;
  }
  if (uv[0] < -0.05f || uv[0] > 1.05f || uv[1] < -0.05f || uv[1] > 1.05f) return false;
  g.alt_held = in.mods.option;
  g.control_held = in.mods.control;
  if (m.layer_menu) {
    m.layer_menu.reset();
    m.mark(kDirtyLayers);
  }
  if (m.output_busy) {
    m.notify();
    return true;
  }
  if (m.open_menu == kMenuFile) {
    m.open_menu = kMenuNone;
    m.mark(kDirtyPanels);
    m.notify();
    return true;
  }
  // Typed sizes are applied before the press acts on what they size.
  end_crop_size_edit(m);
  switch (m.tool) {
    case AnnotateTool::Select:
      press_select(m, uv, in, hooks);
      break;
    case AnnotateTool::Highlighter:
      detect_band(m, uv);
      if (g.hover_band) {
        g.drag_band = g.hover_band;
        const OverlayHighlightStyle st = m.style.highlight_style;
        if (st == OverlayHighlightStyle::Marker || st == OverlayHighlightStyle::Chisel ||
            st == OverlayHighlightStyle::Soft) {
          const OverlayPoint p = clamp_to_band(m, *g.drag_band, uv);
          start_drag(m, DragKind::Stroke, p);
          g.drag_band = g.hover_band;
          g.stroke_points = {p};
        } else {
          start_drag(m, DragKind::NewLayer, uv);
          g.drag_band = g.hover_band;
        }
      }
      break;
    case AnnotateTool::Blur:
    case AnnotateTool::Pen:
      if (m.tool == AnnotateTool::Blur) show_destructive_notice(m, hooks);
      start_drag(m, DragKind::Stroke, uv);
      g.stroke_points = {uv};
      break;
    case AnnotateTool::Text:
      if (const std::optional<size_t> t = hit_test_text_bubble_handles(m, uv)) {
        begin_bubble_tail_drag(m, *t, uv);
      } else if (hooks.measure) {
        size_t index = 0;
        m.edit(kDirtySelection, [&] {
          TextLayerStyle st;
          st.text_size = m.style.text_size;
          st.bold = m.style.text_bold;
          st.bg_radius = m.style.text_bg_radius_px;
          st.bg = m.style.text_bg;
          st.bg_color = m.style.text_bg_color;
          st.font = m.style.font;
          st.opacity = m.style.opacity;
          st.image_w = image_w(m);
          st.image_h = image_h(m);
          index = add_text_layer(m.doc, m.style.color, st, uv, uv, image_w(m), image_h(m),
                                 std::max(m.style.stroke_px, 14.0f), hooks.measure);
          select_layer(m, index);
        });
        if (hooks.begin_text_edit) hooks.begin_text_edit(index);
      }
      break;
    case AnnotateTool::Crop:
      press_crop(m, uv);
      break;
    default:
      press_drawing(m, uv, in, hooks);
      break;
  }
  m.mark(kDirtyCanvas);
  m.notify();
  return true;
}

void canvas_move(EditorModel& m, const PointerInput& in) {
  GestureState& g = m.gesture;
  if (m.pan_drag) {
    m.pan_x = m.pan_drag->pan_x + (in.window.x - m.pan_drag->pointer.x);
    m.pan_y = m.pan_drag->pan_y + (in.window.y - m.pan_drag->pointer.y);
    m.mark(kDirtyView);
    m.notify();
    return;
  }
  const ViewPoint uvp = m.view_to_image_uv(in.window);
  const OverlayPoint uv{uvp.x, uvp.y};
  g.alt_held = in.mods.option;
  g.control_held = in.mods.control;
  const CanvasCursor before = canvas_cursor(m);
  m.hover_point = uvp;
  if (!m.drag) {
    const bool banded = m.tool == AnnotateTool::Highlighter || m.tool == AnnotateTool::Mosaic;
    if (banded) detect_band(m, uv);
    if (banded || canvas_cursor(m) != before) m.mark(kDirtyCanvas);
    m.notify();
    return;
  }
  move_drag(m, uv, in.mods);
  m.notify();
}

void canvas_release(EditorModel& m, const PointerInput& in) {
  (void)in;
  GestureState& g = m.gesture;
  if (m.pan_drag) {
    const float moved = std::hypot(m.pan_x - m.pan_drag->pan_x, m.pan_y - m.pan_drag->pan_y);
    m.pan_drag.reset();
    // A click on empty canvas while zoomed clears the selection.
    if (moved < 4.0f && m.tool == AnnotateTool::Select && !g.pan_key_held) {
      m.selected_layer.reset();
      m.selection.clear();
      m.selected_capture.reset();
      m.selected_overlay.reset();
      m.mark(kDirtySelection);
    }
    m.mark(kDirtyView);
    m.notify();
    return;
  }
  if (!m.drag) return;
  const bool was_live = g.live_cache && drag_layers_paint_live(m);
  // The commit reads the live placements, which read the drag: it is
  // dropped only afterwards.
  const CanvasDrag d = *m.drag;
  const bool committed = commit_drag(m, d);
  m.drag.reset();
  g.clear_payload();
  g.live_cache = false;
  if (was_live) m.compose_dirty = true;
  if (committed) m.mark(kDirtyCanvas);
  m.notify();
}

void canvas_wheel(EditorModel& m, const WheelInput& in) {
  const bool zooms = in.pixel || in.mods.command;
  if (!zooms) {
    m.pan_by(in.dx * -kWheelLinePx, in.dy * -kWheelLinePx);
    return;
  }
  const float dy = in.pixel ? in.dy : in.dy * kWheelLinePx;
  const float f = std::clamp(std::exp(-0.008f * dy), 0.88f, 1.12f);
  if (std::abs(f - 1.0f) < 0.0005f) return;
  const float a = std::clamp(m.zoom, 0.5f, 8.0f);
  float b = std::clamp(f * a, 0.5f, 8.0f);
  if (std::abs(b - a) < 0.0005f) return;
  if (const std::optional<ViewRect> c = m.canvas_bounds.canvas_bounds()) {
    const float cx = c->x + c->w * 0.5f, cy = c->y + c->h * 0.5f;
    const float px = in.window.x - cx, py = in.window.y - cy;
    const float k = b / std::max(a, 0.0001f);
    m.pan_x = px - (px - m.pan_x) * k;
    m.pan_y = py - (py - m.pan_y) * k;
  }
  if (std::abs(b - 1.0f) < 0.03f) {
    b = 1.0f;
    m.pan_x = m.pan_y = 0.0f;
  }
  m.zoom = b;
  const uint32_t budget = display_budget_for_zoom(b);
  if (budget != m.display_budget) m.refresh_display_image(budget, true);
  m.mark(kDirtyView);
  m.notify();
}

}  // namespace orvel_app::annotate
