// The release of a canvas gesture: each drag kind commits with exactly one
// undo entry, or with none when it changed nothing.
#include <algorithm>
#include <cmath>

#include "app/annotate/gesture_steps.hpp"
#include "app/annotate/hit_test.hpp"
#include "app/annotate/layer_create.hpp"
#include "app/annotate/live_layers.hpp"
#include "app/annotate/pending_hiding.hpp"
#include "app/annotate/selection.hpp"
#include "app/annotate/tools.hpp"
#include "app/document/layer_edit.hpp"

namespace orvel_app::annotate::gesture_steps {

namespace {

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
  // A press that hardly moves adds nothing, unless it found a line.
  const bool tiny = std::abs(e[0] - s[0]) * W < 4.0f && std::abs(e[1] - s[1]) * H < 4.0f;
  if (m.tool == AnnotateTool::Mosaic && m.style.mosaic_erase) {
    // The eraser cuts what it is dragged over: one line, or the box itself.
    if (band) {
      const TextSearchImage img = text_search_image(m);
      const text_band::SnappedSpan span = text_band::snap_span_to_band(
          *band, img.width, img.height, std::min(s[0], e[0]), std::max(s[0], e[0]));
      s = {span.left, span.top};
      e = {span.right, span.bottom};
      snapped = true;
    } else {
      const float du = std::abs(e[0] - s[0]) * W, dv = std::abs(e[1] - s[1]) * H;
      if (dv <= std::max(0.08f * du, 8.0f)) e[1] = s[1];
    }
  } else if (m.tool == AnnotateTool::Mosaic || m.tool == AnnotateTool::Highlighter) {
    const BandedCorners corners = banded_drag_corners(
        m, m.tool == AnnotateTool::Mosaic ? OverlayMode::Mosaic : OverlayMode::Highlighter, s, e, band);
    s = corners.s;
    e = corners.e;
    snapped = corners.snapped;
  }
  const bool point_tool = m.tool == AnnotateTool::Step || m.tool == AnnotateTool::Magnifier;
  if (!snapped && !point_tool &&
      (tiny || (std::abs(e[0] - s[0]) * W < 4.0f && std::abs(e[1] - s[1]) * H < 4.0f)))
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
  size_t added = 0;
  m.edit(kDirtySelection, [&] {
    const DrawnLayerStyle style = drawn_layer_style(m.style, *mode, shape, snapped);
    const size_t i = add_drawn_layer(m.doc, *mode, mode_color_or_default(m.style.color, *mode), style, s, end,
                                     W, H, m.style.stroke_px);
    if (*mode == OverlayMode::Arrow && trail.size() > 1) m.doc.retarget_curve_trail(i, trail);
    select_layer(m, i);
    added = i;
  });
  // The box as drawn shows now; it grows to the words it touches once they
  // are read.
  if (*mode == OverlayMode::Mosaic) start_hiding_growth(m, added);
  return true;
}

bool commit_stroke(EditorModel& m) {
  GestureState& g = m.gesture;
  std::vector<OverlayPoint> pts = std::exchange(g.stroke_points, {});
  const std::optional<text_band::TextBand> band = std::exchange(g.drag_band, std::nullopt);
  if (pts.empty()) return false;
  const bool highlighter = m.tool == AnnotateTool::Highlighter;
  const std::string color = highlighter ? color_or_highlighter_default(m.style.color) : m.style.color;
  const float width = highlighter
                          ? highlighter_width(m.style, band, m.shot.height, text_search_image(m).height)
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
      st.step_size = m.style.step_size;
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

// Commits a capture's move, scale or turn: the layers that lay on it go
// with it, and the canvas refits to the captures' new union. False when it
// did not change (the lifted picture is put back all the same).
bool commit_capture_drag(EditorModel& m, const CanvasDrag& d) {
  GestureState& g = m.gesture;
  const bool shown = std::exchange(g.capture_image_shown, false);
  g.capture_image.reset();
  g.snap_guide.reset();
  if (!d.index || !g.capture_start || *d.index >= m.captures.size()) {
    if (shown) m.mark(kDirtyCanvas);
    return false;
  }
  const size_t i = *d.index;
  std::vector<CanvasCapture> live = captures_live(m).captures;
  const CanvasCapture a = *g.capture_start;
  const CanvasCapture& b = live[i];
  if (std::abs(a.x - b.x) < 0.05f && std::abs(a.y - b.y) < 0.05f && std::abs(a.scale - b.scale) < 0.001f &&
      std::abs(a.rotation - b.rotation) < 0.05f) {
    if (shown) m.mark(kDirtyCanvas);
    return false;
  }
  const float W = image_w(m), H = image_h(m);
  LayerList layers = m.doc.layers();
  std::vector<size_t> on;
  for (size_t k = 0; k < layers.size(); ++k) {
    if (shot_canvas::layer_on_capture(layers[k].layer, a, W, H)) on.push_back(k);
  }
  const float s0 = a.display_scale();
  const OverlayPoint centre{a.x + s0 * static_cast<float>(a.width) / 2.0f,
                            a.y + s0 * static_cast<float>(a.height) / 2.0f};
  switch (d.kind) {
    case DragKind::CaptureMove:
      shot_canvas::translate_layers_px(layers, on, b.x - a.x, b.y - a.y, W, H);
      break;
    case DragKind::CaptureResize: {
      const OverlayPoint anchor =
          std::abs(a.rotation) > 0.5f ? centre : image_overlay_handle_anchor(placement_of(a), d.handle);
      shot_canvas::scale_layers_around_px(layers, on, anchor, b.scale / s0, W, H);
      break;
    }
    default:
      shot_canvas::rotate_layers_around_px(layers, on, centre, b.rotation - a.rotation, W, H);
      break;
  }
  m.push_undo_entry();
  if (!on.empty()) m.doc.replace_layers(std::move(layers));
  m.captures = std::move(live);
  m.selected_capture = i;
  m.refit_canvas_to_captures();
  m.compose_dirty = true;
  m.mark(kDirtyAll);
  m.notify();
  return true;
}

}  // namespace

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
      // Only the picture can be kept: a drag begun or ended beside it is cut
      // to its edges, and what is left too thin to keep is no crop at all.
      const float x0 = std::clamp(std::min(s[0], e[0]), 0.0f, 1.0f);
      const float x1 = std::clamp(std::max(s[0], e[0]), 0.0f, 1.0f);
      const float y0 = std::clamp(std::min(s[1], e[1]), 0.0f, 1.0f);
      const float y1 = std::clamp(std::max(s[1], e[1]), 0.0f, 1.0f);
      m.crop_active = x1 - x0 > 0.02f && y1 - y0 > 0.02f;
      m.crop_rect = m.crop_active ? NormRect{x0, y0, x1 - x0, y1 - y0} : NormRect{0.0f, 0.0f, 1.0f, 1.0f};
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
    case DragKind::CaptureMove:
    case DragKind::CaptureResize:
    case DragKind::CaptureRotate:
      return commit_capture_drag(m, d);
    default:
      // Crop and slice handle moves were stored by the moves already.
      m.mark(kDirtyCanvas);
      return true;
  }
}

}  // namespace orvel_app::annotate::gesture_steps
