// The canvas gestures' entry points: a press starts a pan or a drag, a
// move follows it, the release commits it; the wheel pans or zooms. The
// steps of each live in gesture_press.cpp, gesture_move.cpp and
// gesture_commit.cpp.
#include "app/annotate/gestures.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/annotate/crop.hpp"
#include "app/annotate/gesture_steps.hpp"
#include "app/annotate/hit_test.hpp"
#include "app/annotate/layer_create.hpp"
#include "app/annotate/live_layers.hpp"
#include "app/annotate/look_handlers.hpp"
#include "app/annotate/selection.hpp"

namespace orvel_app::annotate {

using namespace gesture_steps;

namespace {

constexpr float kWheelLinePx = 28.0f;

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
  // A press that dismisses a menu does only that.
  if (m.bg_panel.preset_menu_open) {
    close_preset_menu(m);
    return true;
  }
  m.bg_panel.preset_name_editing = false;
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
    case AnnotateTool::Highlighter: {
      // On a line of text the mark snaps to it; elsewhere (a picture, a
      // blank margin) it is drawn where the hand goes, as wide as the size
      // preset.
      const std::optional<text_band::TextBand> band = highlighter_band_at(m, uv);
      const OverlayHighlightStyle st = m.style.highlight_style;
      if (st == OverlayHighlightStyle::Marker || st == OverlayHighlightStyle::Chisel ||
          st == OverlayHighlightStyle::Soft) {
        const OverlayPoint p = band ? clamp_to_band(m, *band, uv) : uv;
        start_drag(m, DragKind::Stroke, p);
        g.stroke_points = {p};
      } else {
        start_drag(m, DragKind::NewLayer, uv);
      }
      g.drag_band = band;
      break;
    }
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
        if (m.text_edit && m.text_edit->layer == index) m.text_edit->fresh = true;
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
  const uint32_t budget = m.budget_for_zoom(b);
  if (budget != m.display_budget) m.refresh_display_image(budget, true);
  m.mark(kDirtyView);
  m.notify();
}

}  // namespace orvel_app::annotate
