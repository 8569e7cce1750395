#include "app/annotate/live_layers.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/annotate/gestures.hpp"
#include "app/annotate/hit_test.hpp"
#include "app/annotate/layer_create.hpp"
#include "app/annotate/selection.hpp"
#include "app/annotate/tools.hpp"
#include "app/document/layer_edit.hpp"
#include "app/document/overlay_geometry.hpp"
#include "app/document/text_fit.hpp"
#include "app/redaction/glyph_cover.hpp"

namespace orvel_app::annotate {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

float W_of(const EditorModel& m) { return static_cast<float>(std::max<uint32_t>(m.shot.width, 1)); }
float H_of(const EditorModel& m) { return static_cast<float>(std::max<uint32_t>(m.shot.height, 1)); }

Rgba rgba(OverlayColor c, float opacity) {
  if (c.is_transparent()) return {0, 0, 0, 0};
  return {c.red() / 255.0f, c.green() / 255.0f, c.blue() / 255.0f, std::clamp(opacity, 0.0f, 1.0f)};
}

// View pixels per image pixel.
float display_scale(const EditorModel& m) {
  const std::optional<ViewRect> r = m.image_view_rect();
  if (!r) return 1.0f;
  float w = r->w;
  if (m.compose_preview && m.compose_preview->inset) w *= m.compose_preview->inset->w;
  return w / W_of(m);
}

float stroke_width(const EditorModel& m, float stroke_px) {
  const float k = std::clamp(std::min(W_of(m), H_of(m)) / 1080.0f, 0.75f, 4.0f);
  float w = std::max(std::max(stroke_px, 1.0f) * k, 1.0f);
  if (m.image_view_rect()) w = std::clamp(w * display_scale(m), 1.0f, 96.0f);
  return w;
}

ViewPoint to_view(const EditorModel& m, OverlayPoint p) { return m.image_to_view(p[0], p[1]); }

ViewRect layer_view_box(const EditorModel& m, const ShotLayer& l) {
  const float W = W_of(m), H = H_of(m);
  const OverlayRect px = layer_box_image_px(l, W, H);
  return mapped_bounds(m.canvas_view(), px.x / W, px.y / H, px.width / W, px.height / H);
}

ViewPoint turn(ViewPoint p, ViewPoint c, float degrees) {
  const float a = degrees * kPi / 180.0f;
  const float dx = p.x - c.x, dy = p.y - c.y;
  return {c.x + dx * std::cos(a) - dy * std::sin(a), c.y + dx * std::sin(a) + dy * std::cos(a)};
}

ShotLayer moved_copy(ShotLayer l, float du, float dv) {
  l.layer.center = {l.layer.center[0] + du, l.layer.center[1] + dv};
  if (l.layer.has_content()) overlay::offset_sparse(l.layer, du, dv);
  return l;
}

}  // namespace

bool drag_layers_paint_live(const EditorModel& m) {
  if (!m.drag) return false;
  const DragKind k = m.drag->kind;
  if (value_of(k) >= 3 && value_of(k) <= 8) return false;
  const std::optional<std::vector<size_t>> indices = drag_layer_indices(m);
  if (!indices || m.tool == AnnotateTool::Magnifier) return false;
  const LayerList& layers = m.doc.layers();
  if (k == DragKind::NewLayer || k == DragKind::Stroke || k == DragKind::Step) {
    if (m.tool == AnnotateTool::Spotlight) return false;
    if (m.tool == AnnotateTool::Highlighter && m.style.highlight_style == OverlayHighlightStyle::Spotlight)
      return false;
  }
  for (size_t i : *indices) {
    if (i >= layers.size()) continue;
    const ShotLayer& l = layers[i];
    if (l.mode == OverlayMode::Magnifier) return false;
    if (!l.layer.enabled) continue;
    if (l.mode == OverlayMode::Highlight) return false;
    if (l.mode == OverlayMode::Highlighter &&
        l.layer.content().highlight_style == OverlayHighlightStyle::Spotlight) {
      return false;
    }
  }
  return true;
}

TextSearchImage text_search_image(const EditorModel& m) {
  if (m.shot.complete()) return {*m.shot.pixels, m.shot.width, m.shot.height};
  if (m.display_image) return {*m.display_image, m.display_size.width, m.display_size.height};
  return {};
}

namespace {

// The corners of a highlighter drag along the line found at the press,
// without their direction.
BandedCorners search_corners(const TextSearchImage& img, OverlayPoint s, OverlayPoint e,
                             const std::optional<text_band::TextBand>& band) {
  if (!band) return {s, e, false};
  const text_band::SnappedSpan span =
      text_band::snap_span_to_band(*band, img.width, img.height, std::min(s[0], e[0]), std::max(s[0], e[0]));
  return {{span.left, span.top}, {span.right, span.bottom}, true};
}

}  // namespace

OverlayRect drawn_hiding_box(const EditorModel& m, OverlayPoint s, OverlayPoint e) {
  const float W = W_of(m), H = H_of(m);
  OverlayRect r{std::min(s[0], e[0]) * W, std::min(s[1], e[1]) * H, std::abs(e[0] - s[0]) * W,
                std::abs(e[1] - s[1]) * H};
  // A layer is never drawn thinner than its least box, about its centre.
  if (r.width < kLeastHidingSide) {
    r.x -= (kLeastHidingSide - r.width) / 2.0f;
    r.width = kLeastHidingSide;
  }
  if (r.height < kLeastHidingSide) {
    r.y -= (kLeastHidingSide - r.height) / 2.0f;
    r.height = kLeastHidingSide;
  }
  return {r.x / W, r.y / H, r.width / W, r.height / H};
}

BandedCorners banded_drag_corners(const EditorModel& m, OverlayMode mode, OverlayPoint s, OverlayPoint e,
                                  const std::optional<text_band::TextBand>& locked) {
  if (mode == OverlayMode::Mosaic) {
    // The box the hand drew; the words it touches are read after the
    // release (pending_hiding.hpp) and the layer grows to them.
    const OverlayRect d = drawn_hiding_box(m, s, e);
    const OverlayPoint a{d.x, d.y}, b{d.x + d.width, d.y + d.height};
    return {{s[0] <= e[0] ? a[0] : b[0], s[1] <= e[1] ? a[1] : b[1]},
            {s[0] <= e[0] ? b[0] : a[0], s[1] <= e[1] ? b[1] : a[1]},
            false};
  }
  if (mode != OverlayMode::Highlighter) return {s, e, false};
  if (!locked) {
    // Away from text the box is a band along the press row, as tall as the
    // size preset, like the marker's stroke there.
    const float half =
        highlighter_width(m.style, std::nullopt, m.shot.height, m.shot.height) / 2.0f / H_of(m);
    return {{s[0], s[1] - half}, {e[0], s[1] + half}, false};
  }
  const TextSearchImage img = text_search_image(m);
  const BandedCorners found = search_corners(img, s, e, locked);
  if (!found.snapped || !img.usable()) return found;
  // The line's span grows to every glyph it cuts, whole.
  const float fw = static_cast<float>(std::max<uint32_t>(img.width, 1)),
              fh = static_cast<float>(std::max<uint32_t>(img.height, 1));
  text_band::PixelBox box{
      std::lround(std::min(found.s[0], found.e[0]) * fw), std::lround(std::min(found.s[1], found.e[1]) * fh),
      std::lround(std::max(found.s[0], found.e[0]) * fw), std::lround(std::max(found.s[1], found.e[1]) * fh)};
  box = text_band::cover_cut_glyphs(img.pixels, img.width, img.height, box);
  const OverlayPoint a{static_cast<float>(box.x0) / fw, static_cast<float>(box.y0) / fh};
  const OverlayPoint b{static_cast<float>(box.x1) / fw, static_cast<float>(box.y1) / fh};
  // The corners keep the drag's direction.
  return {{s[0] <= e[0] ? a[0] : b[0], s[1] <= e[1] ? a[1] : b[1]},
          {s[0] <= e[0] ? b[0] : a[0], s[1] <= e[1] ? b[1] : a[1]},
          true};
}

std::optional<ShotLayer> pending_layer(const EditorModel& m, OverlayPoint s, OverlayPoint e) {
  const bool alt = m.gesture.alt_held;
  const std::optional<OverlayMode> mode = tool_layer_mode(m.style, m.tool, alt);
  if (!mode) return std::nullopt;
  const float W = W_of(m), H = H_of(m);
  const std::optional<text_band::TextBand>& band = m.gesture.drag_band;
  // A press that hardly moves draws nothing, unless it found a line.
  const bool tiny = std::abs(e[0] - s[0]) * W < 4.0f && std::abs(e[1] - s[1]) * H < 4.0f;
  const BandedCorners corners = banded_drag_corners(m, *mode, s, e, band);
  s = corners.s;
  e = corners.e;
  const bool snapped = corners.snapped;
  const bool point_mode = *mode == OverlayMode::Magnifier || *mode == OverlayMode::Step;
  const bool flattened = std::abs(e[0] - s[0]) * W < 4.0f && std::abs(e[1] - s[1]) * H < 4.0f;
  if (!point_mode && !snapped && (tiny || flattened)) return std::nullopt;
  const auto [end, shape] =
      constrain_shape_drag(m.tool, alt, s, e, m.style.shape, m.shot.width, m.shot.height);
  ShotLayer l{*mode, OverlayLayer::for_mode(*mode), std::nullopt};
  ToolStyle style = m.style;
  style.shape = shape;
  apply_tool_style(style, *mode, l.layer,
                   highlighter_width(m.style, band, m.shot.height, text_search_image(m).height), snapped);
  if (*mode == OverlayMode::Step) m.doc.write_next_step_label(l.layer);
  shot_annotate::apply_drag_geometry(l.layer, *mode, s[0], s[1], end[0], end[1], W, H);
  if (*mode == OverlayMode::Arrow && m.style.path_kind == OverlayPathKind::Curved &&
      m.gesture.stroke_points.size() > 1) {
    overlay::reset_curve_controls_directed(l.layer, m.gesture.stroke_points);
  }
  return l;
}

std::optional<ShotLayer> pending_stroke_layer(const EditorModel& m) {
  const std::vector<OverlayPoint>& pts = m.gesture.stroke_points;
  if (pts.empty()) return std::nullopt;
  const OverlayMode mode = m.tool == AnnotateTool::Highlighter ? OverlayMode::Highlighter
                           : m.tool == AnnotateTool::Blur      ? OverlayMode::Blur
                                                               : OverlayMode::Pen;
  ShotLayer l{mode, OverlayLayer::for_mode(mode), std::nullopt};
  OverlayContent& c = l.layer.content_mut();
  c.points = pts;
  c.from = pts.front();
  c.to = pts.back();
  const std::string color =
      mode == OverlayMode::Highlighter ? color_or_highlighter_default(m.style.color) : m.style.color;
  l.layer.color = OverlayColor::parse(color).value_or(OverlayColor::transparent());
  l.layer.stroke_px =
      mode == OverlayMode::Highlighter
          ? highlighter_width(m.style, m.gesture.drag_band, m.shot.height, text_search_image(m).height)
          : std::clamp(m.style.stroke_px, 1.0f, overlay::kMaxStrokePx);
  if (mode == OverlayMode::Highlighter) c.highlight_style = m.style.highlight_style;
  if (m.style.opacity) l.layer.opacity = *m.style.opacity;
  if (mode == OverlayMode::Blur && m.style.blur_radius) c.blur_radius = m.style.blur_radius;
  return l;
}

LayerList step_link_preview(const EditorModel& m) {
  if (!m.drag || m.drag->kind != DragKind::Step) return {};
  const CanvasDrag& d = *m.drag;
  const float W = W_of(m), H = H_of(m);
  StepLinkArrow arrow;
  arrow.color = m.style.color;
  arrow.width_given = true;
  arrow.width = m.style.stroke_px;
  const uint8_t head = static_cast<uint8_t>(m.style.arrow_head);
  arrow.head = head >= 1 && head <= 6 ? m.style.arrow_head : OverlayArrowHead::Open;
  const auto styled = [&](StepLink link) {
    link.arrow.layer.stroke_style = m.style.stroke_style;
    link.arrow.layer.dashed = m.style.stroke_style != OverlayStrokeStyle::Solid;
    return link;
  };
  if (m.gesture.existing_step && d.index) {
    std::optional<StepLink> link = m.doc.preview_step_link(*d.index, arrow, d.current.x, d.current.y, W, H);
    if (!link) return {};
    StepLink s = styled(std::move(*link));
    return {std::move(s.arrow), std::move(s.step)};
  }
  ShotLayer step{OverlayMode::Step, OverlayLayer::for_mode(OverlayMode::Step), std::nullopt};
  apply_tool_style(m.style, OverlayMode::Step, step.layer, m.style.stroke_px);
  m.doc.write_next_step_label(step.layer);
  step.layer.center = {std::clamp(d.start.x, -1.5f, 2.5f), std::clamp(d.start.y, -1.5f, 2.5f)};
  LayerList out{step};
  if (std::abs(d.current.x - d.start.x) * W >= 4.0f || std::abs(d.current.y - d.start.y) * H >= 4.0f) {
    const std::string next = shift_step_label(step.layer.content().text, m.doc.step_format(), 1);
    std::optional<StepLink> link = shot_annotate::preview_step_link_from_layer(
        step.layer, arrow, next, step.layer.content().step_custom, d.current.x, d.current.y, W, H);
    if (link) {
      StepLink s = styled(std::move(*link));
      out.push_back(std::move(s.arrow));
      out.push_back(std::move(s.step));
    }
  }
  return out;
}

std::vector<std::pair<size_t, ShotLayer>> dragged_layers_live(const EditorModel& m) {
  std::vector<std::pair<size_t, ShotLayer>> out;
  const std::optional<std::vector<size_t>> indices = drag_layer_indices(m);
  if (!indices || !m.drag) return out;
  const CanvasDrag& d = *m.drag;
  const LayerList& layers = m.doc.layers();
  const float du = d.current.x - d.start.x, dv = d.current.y - d.start.y;
  const float W = W_of(m), H = H_of(m);
  for (size_t i : *indices) {
    if (i >= layers.size()) continue;
    ShotLayer l = layers[i];
    switch (d.kind) {
      case DragKind::MoveSelection:
        l = moved_copy(std::move(l), du, dv);
        break;
      case DragKind::ArrowCurve: {
        const ViewPoint a = m.image_to_view(d.start.x, d.start.y),
                        b = m.image_to_view(d.current.x, d.current.y);
        if (std::hypot(a.x - b.x, a.y - b.y) > 5.0f) l = moved_copy(std::move(l), du, dv);
        break;
      }
      case DragKind::LayerResize:
        if (m.gesture.start_layer) {
          const auto h =
              static_cast<shot_annotate::BoxHandle>(transformed_handle_index(m.look.transform, d.handle));
          shot_annotate::apply_box_resize(l.layer, l.mode, h, m.gesture.start_layer->layer,
                                          {d.start.x, d.start.y}, {d.current.x, d.current.y}, W, H);
        }
        break;
      case DragKind::LayerRotate:
        if (m.gesture.start_layer) {
          l.layer = m.gesture.start_layer->layer;
          shot_annotate::apply_layer_rotate(l.layer, m.gesture.start_layer->layer, {d.start.x, d.start.y},
                                            {d.current.x, d.current.y}, W, H);
        }
        break;
      case DragKind::ArrowHandle: {
        const OverlayPoint p{std::clamp(d.current.x, -1.5f, 2.5f), std::clamp(d.current.y, -1.5f, 2.5f)};
        if (m.gesture.arrow_part == ArrowPart::Knot) {
          overlay::set_curve_control(l.layer, m.gesture.knot, p[0], p[1]);
        } else if (m.gesture.arrow_part != ArrowPart::None) {
          OverlayContent& c = l.layer.content_mut();
          (m.gesture.arrow_part == ArrowPart::Start ? c.from : c.to) = p;
          l.layer.center = {(c.from[0] + c.to[0]) / 2.0f, (c.from[1] + c.to[1]) / 2.0f};
        }
        break;
      }
      case DragKind::BubbleTail:
        if (std::abs(du) * W >= 4.0f || std::abs(dv) * H >= 4.0f) {
          l.layer.content_mut().text_tail =
              OverlayPoint{std::clamp(d.current.x, -1.5f, 2.5f), std::clamp(d.current.y, -1.5f, 2.5f)};
        }
        break;
      default:
        break;
    }
    out.emplace_back(i, std::move(l));
  }
  return out;
}

LayerList live_layers(const EditorModel& m) {
  LayerList out;
  if (!m.drag) return out;
  switch (m.drag->kind) {
    case DragKind::NewLayer:
      if (auto l =
              pending_layer(m, {m.drag->start.x, m.drag->start.y}, {m.drag->current.x, m.drag->current.y})) {
        out.push_back(std::move(*l));
      }
      break;
    case DragKind::Stroke:
      if (auto l = pending_stroke_layer(m)) out.push_back(std::move(*l));
      break;
    case DragKind::Step:
      out = step_link_preview(m);
      break;
    default:
      for (auto& [i, l] : dragged_layers_live(m)) out.push_back(std::move(l));
      break;
  }
  return out;
}

LayerList compose_layers_during_drag(const EditorModel& m) {
  LayerList out = m.doc.layers();
  if (!m.drag) return out;
  const std::optional<std::vector<size_t>> indices = drag_layer_indices(m);
  if (!indices) return out;
  const bool live = drag_layers_paint_live(m);
  if (indices->empty()) {
    if (!live) {
      for (ShotLayer& l : live_layers(m)) out.push_back(std::move(l));
    }
    return out;
  }
  if (!live) {
    for (auto& [i, l] : dragged_layers_live(m)) {
      if (i < out.size()) out[i] = std::move(l);
    }
    return out;
  }
  std::vector<size_t> gone = *indices;
  std::sort(gone.begin(), gone.end());
  gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
  for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
    if (*it < out.size()) out.erase(out.begin() + static_cast<std::ptrdiff_t>(*it));
  }
  return out;
}

std::vector<LiveRecord> live_layer_shapes(const EditorModel& m, const LayerList& layers) {
  std::vector<LiveRecord> out;
  const float W = W_of(m), H = H_of(m);
  for (const ShotLayer& l : layers) {
    if (!l.layer.enabled) continue;
    const OverlayLayer& L = l.layer;
    const OverlayContent& c = L.content();
    LiveRecord r;
    r.color = rgba(L.color, L.opacity);
    r.width = stroke_width(m, L.stroke_px);
    r.stroke_style = L.stroke_style;
    r.dashed = L.dashed || L.stroke_style != OverlayStrokeStyle::Solid;
    std::vector<ViewPoint> line;
    if (c.points.size() >= 2) {
      for (const OverlayPoint& p : c.points) line.push_back(to_view(m, p));
    } else {
      line = {to_view(m, c.from), to_view(m, c.to)};
    }
    const OverlayHighlightStyle hs = c.highlight_style;
    const bool line_highlighter = l.mode == OverlayMode::Highlighter && c.points.size() >= 2 &&
                                  (hs == OverlayHighlightStyle::Marker ||
                                   hs == OverlayHighlightStyle::Chisel || hs == OverlayHighlightStyle::Soft);
    if (l.mode == OverlayMode::Arrow) {
      r.kind = LiveRecord::Kind::Arrow;
      r.points.clear();
      if (L.path_kind == OverlayPathKind::Curved) {
        for (const OverlayPoint& p : overlay::path_samples(L, overlay::kPathSamples))
          r.points.push_back(to_view(m, p));
      } else {
        const auto [a, b] = overlay::arrow_points(L);
        r.points = {to_view(m, a), to_view(m, b)};
      }
      r.head = L.arrow_head;
      r.both_ends = L.both_ends;
    } else if (line_highlighter) {
      r.kind = LiveRecord::Kind::Polyline;
      r.points = line;
      r.width = std::max(r.width, 6.0f);
      r.dashed = false;
    } else if (l.mode == OverlayMode::Blur) {
      r.kind = LiveRecord::Kind::Polyline;
      r.points = line;
      r.color = {44 / 255.0f, 44 / 255.0f, 44 / 255.0f, 136 / 255.0f};
      r.width = std::max(r.width, 8.0f);
      r.dashed = false;
    } else if (l.mode == OverlayMode::Pen) {
      r.kind = LiveRecord::Kind::Polyline;
      r.points = line;
    } else {
      r.kind = LiveRecord::Kind::Shape;
      const OverlayRect px = shot_annotate::layer_box_px(L, W, H);
      r.box = mapped_bounds(m.canvas_view(), px.x / W, px.y / H, px.width / W, px.height / H);
      r.box.w = std::max(r.box.w, 1.0f);
      r.rotation = L.rotate;
      r.sides = L.polygon_sides;
      const bool rounded_rect =
          l.mode == OverlayMode::Text || l.mode == OverlayMode::Mosaic || l.mode == OverlayMode::Highlighter;
      r.shape_code = rounded_rect ? value_of(OverlayShape::RoundedRect) : value_of(L.shape);
      r.round = l.mode == OverlayMode::Highlighter ? 0.5f : L.round;
      r.filled = l.mode == OverlayMode::Mask || l.mode == OverlayMode::Box || l.mode == OverlayMode::Circle ||
                 l.mode == OverlayMode::Mosaic || l.mode == OverlayMode::Highlighter ||
                 l.mode == OverlayMode::Step;
      if (l.mode == OverlayMode::Text && c.text_bg_color) {
        r.color = rgba(*c.text_bg_color, L.opacity);
      } else if (l.mode == OverlayMode::Mosaic) {
        r.color = {44 / 255.0f, 44 / 255.0f, 44 / 255.0f, 0.6f};
      }
      // A square drag in progress shows the square, not the raw corners.
      if (m.drag && m.drag->kind == DragKind::NewLayer && m.gesture.alt_held &&
          (m.tool == AnnotateTool::Rectangle || m.tool == AnnotateTool::Ellipse ||
           m.tool == AnnotateTool::Polygon)) {
        const OverlayPoint s{m.drag->start.x, m.drag->start.y};
        const auto [e, shape] = constrain_shape_drag(m.tool, true, s, {m.drag->current.x, m.drag->current.y},
                                                     m.style.shape, m.shot.width, m.shot.height);
        r.box = mapped_bounds(m.canvas_view(), std::min(s[0], e[0]), std::min(s[1], e[1]),
                              std::abs(e[0] - s[0]), std::abs(e[1] - s[1]));
      }
      out.push_back(r);
      if (l.mode == OverlayMode::Text && c.text_tail) {
        if (const auto tri = shot_annotate::text_bubble_pts_on_canvas(L, W, H)) {
          LiveRecord t = r;
          t.kind = LiveRecord::Kind::Outline;
          t.filled = true;
          t.points.clear();
          for (const OverlayPoint& p : *tri) t.points.push_back(m.image_to_view(p[0] / W, p[1] / H));
          out.push_back(std::move(t));
        }
      }
      continue;
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<LiveLabel> live_text_labels(const EditorModel& m, const LayerList& layers) {
  std::vector<LiveLabel> out;
  const float W = W_of(m), H = H_of(m);
  const float k = std::clamp(std::min(W, H) / 1080.0f, 0.75f, 4.0f);
  const float scale = display_scale(m);
  const bool mapped = m.image_view_rect().has_value();
  for (const ShotLayer& l : layers) {
    const OverlayContent& c = l.layer.content();
    if (l.mode != OverlayMode::Step && !(l.mode == OverlayMode::Text && !c.text.empty())) continue;
    LiveLabel label;
    label.box = layer_view_box(m, l);
    label.text = c.text;
    if (l.mode == OverlayMode::Step) {
      label.font_px = std::clamp(0.42f * std::min(label.box.w, label.box.h), 10.0f, 64.0f);
      label.color = rgba(c.text_color.value_or(OverlayColor::rgb(255, 255, 255)), 1.0f);
    } else {
      float f = std::clamp(k * c.text_size.value_or(std::max(l.layer.stroke_px, 8.0f)), 12.0f, 512.0f);
      if (mapped) f = std::clamp(f * scale, 6.0f, 512.0f);
      label.font_px = f;
      label.color = rgba(l.layer.color, l.layer.opacity);
      if (c.text_bg_color) {
        float r = std::clamp(k * std::clamp(c.text_bg_radius_px.value_or(6.0f), 0.0f, 48.0f), 0.0f, 96.0f);
        r = std::clamp(r * scale, 0.0f, 96.0f);
        label.pad_x = std::max(r, 0.28f * f);
        label.pad_y = std::max(0.5f * r, 0.16f * f);
      } else {
        label.pad_x = 0.22f * f;
        label.pad_y = 0.1f * f;
      }
    }
    out.push_back(std::move(label));
  }
  return out;
}

namespace {

// Chords a quarter of a circle of radius `r` (view pixels) is drawn with:
// each strays at most 0.15 px from the arc. A fixed 15 degrees a chord
// showed as corners on a large ellipse while it was dragged out.
int quarter_steps(float r) {
  constexpr float kStray = 0.15f;
  if (!(r > kStray)) return 6;
  const float chord = 2.0f * std::acos(1.0f - kStray / r);
  return std::clamp(static_cast<int>(std::ceil(kPi / 2.0f / chord)), 6, 64);
}

}  // namespace

std::vector<ViewPoint> shape_outline(const LiveRecord& s) {
  std::vector<ViewPoint> pts;
  ViewRect b = s.box;
  const uint8_t code = s.shape_code;
  if (code == 3) {
    const float side = std::min(b.w, b.h);
    b = {b.x + (b.w - side) / 2.0f, b.y + (b.h - side) / 2.0f, side, side};
  }
  const ViewPoint m{b.x + b.w / 2.0f, b.y + b.h / 2.0f};
  const float hw = b.w / 2.0f, hh = b.h / 2.0f;
  if (code == 1 || code == 2 || code == 3) {
    float r = std::min(std::max(s.round, 0.0f), 0.5f) * std::min(b.w, b.h);
    r = std::max(std::min({r, b.w / 2.0f, b.h / 2.0f}), 0.0f);
    if (r < 0.5f) {
      pts = {{b.x, b.y}, {b.x + b.w, b.y}, {b.x + b.w, b.y + b.h}, {b.x, b.y + b.h}};
    } else {
      // Corner centres clockwise from the top right, each a quarter circle.
      const ViewPoint centres[4] = {{b.x + b.w - r, b.y + r},
                                    {b.x + b.w - r, b.y + b.h - r},
                                    {b.x + r, b.y + b.h - r},
                                    {b.x + r, b.y + r}};
      const float starts[4] = {-90.0f, 0.0f, 90.0f, 180.0f};
      const int q = quarter_steps(r);
      for (int c = 0; c < 4; ++c) {
        for (int i = 0; i <= q; ++i) {
          const float a = (starts[c] + 90.0f * static_cast<float>(i) / static_cast<float>(q)) * kPi / 180.0f;
          pts.push_back({centres[c].x + r * std::cos(a), centres[c].y + r * std::sin(a)});
        }
      }
    }
  } else if (code == 0 || code == 4) {
    const float rx = code == 0 ? std::min(b.w, b.h) / 2.0f : hw;
    const float ry = code == 0 ? std::min(b.w, b.h) / 2.0f : hh;
    const int steps = 4 * quarter_steps(std::max(rx, ry));
    for (int i = 0; i <= steps; ++i) {
      const float a = 2.0f * kPi * static_cast<float>(i) / static_cast<float>(steps);
      pts.push_back({m.x + rx * std::cos(a), m.y + ry * std::sin(a)});
    }
  } else {
    const int n = std::clamp<int>(s.sides, 3, 12);
    for (int i = 0; i < n; ++i) {
      const float a = (static_cast<float>(i) / static_cast<float>(n) * 360.0f - 90.0f) * kPi / 180.0f;
      pts.push_back({m.x + hw * std::cos(a), m.y + hh * std::sin(a)});
    }
  }
  if (std::isfinite(s.rotation) && std::abs(s.rotation) > 0.01f) {
    for (ViewPoint& p : pts) p = turn(p, m, s.rotation);
  }
  return pts;
}

ArrowHeadPath arrow_head_path(OverlayArrowHead style, ViewPoint from, ViewPoint tip, float width) {
  ArrowHeadPath out;
  const float dx = tip.x - from.x, dy = tip.y - from.y;
  const float len = std::max(std::hypot(dx, dy), 1.0f);
  const ViewPoint u{dx / len, dy / len};
  const ViewPoint n{-u.y, u.x};
  const float h = std::max(3.2f * width, 8.0f);
  const auto at = [&](float along, float across) {
    return ViewPoint{tip.x - along * h * u.x + across * h * n.x, tip.y - along * h * u.y + across * h * n.y};
  };
  switch (style) {
    case OverlayArrowHead::Open:
      out.points = {at(1.0f, 0.55f), tip, at(1.0f, -0.55f)};
      break;
    case OverlayArrowHead::Stick:
      out.points = {at(1.0f, 0.38f), tip, at(1.0f, -0.38f)};
      break;
    case OverlayArrowHead::Filled:
    case OverlayArrowHead::Both:
      out.points = {tip, at(1.0f, -0.5f), at(1.0f, 0.5f)};
      out.filled = out.closed = true;
      break;
    case OverlayArrowHead::Diamond:
      out.points = {tip, at(1.0f, -0.5f), at(1.4f, 0.0f), at(1.0f, 0.5f)};
      out.filled = out.closed = true;
      break;
    case OverlayArrowHead::Circle:
      out.points = circle_polygon(tip, 1.4f * width);
      out.filled = out.closed = true;
      break;
    case OverlayArrowHead::None:
    case OverlayArrowHead::Taper:
      break;
  }
  return out;
}

std::vector<ViewPoint> taper_arrow_outline(const std::vector<ViewPoint>& points, float width) {
  std::vector<OverlayPoint> path;
  path.reserve(points.size());
  for (const ViewPoint& v : points) path.push_back({v.x, v.y});
  std::vector<ViewPoint> out;
  for (const OverlayPoint& o : overlay::taper_arrow_polygon(path, width)) out.push_back({o[0], o[1]});
  return out;
}

std::vector<ViewPoint> circle_polygon(ViewPoint c, float radius) {
  std::vector<ViewPoint> pts;
  for (int i = 0; i < 24; ++i) {
    const float a = 15.0f * static_cast<float>(i) * kPi / 180.0f;
    pts.push_back({c.x + radius * std::cos(a), c.y + radius * std::sin(a)});
  }
  pts.push_back(pts.front());
  return pts;
}

std::vector<std::pair<ViewPoint, ViewPoint>> dash_segments(OverlayStrokeStyle style, ViewPoint from,
                                                           ViewPoint to, float width) {
  std::vector<std::pair<ViewPoint, ViewPoint>> out;
  if (style == OverlayStrokeStyle::Solid) {
    out.emplace_back(from, to);
    return out;
  }
  const float len = std::hypot(to.x - from.x, to.y - from.y);
  if (!std::isfinite(len) || len < 0.05f) return out;
  const std::vector<DashEntry> pattern = overlay::dash_pattern(style, width);
  float total = 0.0f;
  for (const DashEntry& e : pattern) total += e.length;
  if (pattern.empty() || total <= 0.0f) return out;
  const ViewPoint u{(to.x - from.x) / len, (to.y - from.y) / len};
  float at = 0.0f;
  for (size_t run = 0; run < 2048 && at < len; ++run) {
    const DashEntry& e = pattern[run % pattern.size()];
    if (e.length <= 0.0f) continue;
    const float step = std::max(e.length, 0.02f);
    const float end = std::min(at + step, len);
    if (e.on)
      out.emplace_back(ViewPoint{from.x + u.x * at, from.y + u.y * at},
                       ViewPoint{from.x + u.x * end, from.y + u.y * end});
    at += step;
  }
  return out;
}

std::vector<SelectionBox> selection_boxes_live(const EditorModel& m) {
  std::vector<SelectionBox> out;
  const std::optional<std::vector<size_t>> dragged = drag_layer_indices(m);
  const std::vector<std::pair<size_t, ShotLayer>> live = dragged ? dragged_layers_live(m) : decltype(live){};
  for (size_t i : sorted_selection(m)) {
    const auto it = std::find_if(live.begin(), live.end(), [&](const auto& p) { return p.first == i; });
    const ShotLayer& l = it != live.end() ? it->second : m.doc.layers()[i];
    if (l.mode == OverlayMode::Arrow) continue;
    SelectionBox b;
    b.index = i;
    float rot = 0.0f;
    const float W = W_of(m), H = H_of(m);
    const OverlayRect px = layer_box_image_px(l, W, H, &rot);
    b.box = mapped_bounds(m.canvas_view(), px.x / W, px.y / H, px.width / W, px.height / H);
    b.rotation = rot;
    b.handles = l.mode != OverlayMode::Text && l.mode != OverlayMode::Step;
    const ViewPoint c{b.box.x + b.box.w / 2.0f, b.box.y + b.box.h / 2.0f};
    const std::array<ViewPoint, 4> raw{ViewPoint{b.box.x, b.box.y}, ViewPoint{b.box.x + b.box.w, b.box.y},
                                       ViewPoint{b.box.x + b.box.w, b.box.y + b.box.h},
                                       ViewPoint{b.box.x, b.box.y + b.box.h}};
    for (size_t k = 0; k < 4; ++k) b.corners[k] = std::abs(rot) < 0.5f ? raw[k] : turn(raw[k], c, rot);
    out.push_back(b);
  }
  return out;
}

namespace {

OverlayRect placed_px(float x, float y, uint32_t w, uint32_t h, float scale) {
  const float s = std::max(scale, 0.05f);
  return {x, y, std::max(s * static_cast<float>(std::max<uint32_t>(w, 1)), 1.0f),
          std::max(s * static_cast<float>(std::max<uint32_t>(h, 1)), 1.0f)};
}

std::array<ViewPoint, 4> turned_corners(const EditorModel& m, const OverlayRect& px, float rotation) {
  const float W = W_of(m), H = H_of(m);
  const ViewPoint c{px.x + px.width / 2.0f, px.y + px.height / 2.0f};
  const std::array<ViewPoint, 4> raw{ViewPoint{px.x, px.y}, ViewPoint{px.x + px.width, px.y},
                                     ViewPoint{px.x + px.width, px.y + px.height},
                                     ViewPoint{px.x, px.y + px.height}};
  const bool turned = std::isfinite(rotation) && std::abs(rotation) >= 0.01f;
  std::array<ViewPoint, 4> out{};
  for (size_t k = 0; k < 4; ++k) {
    const ViewPoint p = turned ? turn(raw[k], c, rotation) : raw[k];
    out[k] = m.image_to_view(p.x / W, p.y / H);
  }
  return out;
}

}  // namespace

SelectionBox placed_box(const EditorModel& m, const OverlayRect& px, float rotation, size_t index) {
  const float W = W_of(m), H = H_of(m);
  SelectionBox b;
  b.index = index;
  b.box = mapped_bounds(m.canvas_view(), px.x / W, px.y / H, px.width / W, px.height / H);
  b.rotation = std::isfinite(rotation) ? rotation : 0.0f;
  b.handles = true;
  b.corners = turned_corners(m, px, b.rotation);
  return b;
}

std::optional<SelectionBox> capture_selection_box(const EditorModel& m) {
  if (m.captures.size() < 2 || !m.selected_capture || *m.selected_capture >= m.captures.size())
    return std::nullopt;
  const CanvasCapture c = captures_live(m).captures[*m.selected_capture];
  return placed_box(m, placed_px(c.x, c.y, c.width, c.height, c.scale), c.rotation, *m.selected_capture);
}

std::optional<SelectionBox> overlay_selection_box(const EditorModel& m) {
  if (!m.selected_overlay || *m.selected_overlay >= m.image_overlays.size()) return std::nullopt;
  const ShotImageOverlay o = image_overlays_live(m)[*m.selected_overlay];
  return placed_box(m, placed_px(o.x, o.y, o.width, o.height, o.scale), o.rotation, *m.selected_overlay);
}

std::optional<LiftedCapture> lifted_capture(const EditorModel& m) {
  const GestureState& g = m.gesture;
  if (!m.drag || !g.capture_start || !g.capture_image_shown || !g.capture_image || !m.drag->index)
    return std::nullopt;
  const std::vector<CanvasCapture> live = captures_live(m).captures;
  if (*m.drag->index >= live.size()) return std::nullopt;
  const CanvasCapture& s = *g.capture_start;
  const CanvasCapture& c = live[*m.drag->index];
  const float W = W_of(m), H = H_of(m);
  const OverlayRect was = s.displayed_bounds();
  LiftedCapture out;
  out.hole = mapped_bounds(m.canvas_view(), was.x / W, was.y / H, was.width / W, was.height / H);
  out.corners = turned_corners(m, placed_px(c.x, c.y, c.width, c.height, c.scale), c.rotation);
  out.image = g.capture_image;
  out.width = s.width;
  out.height = s.height;
  return out;
}

std::vector<GuideLine> snap_guide_lines(const EditorModel& m) {
  std::vector<GuideLine> out;
  const std::optional<SnapGuide>& guide = m.gesture.snap_guide;
  if (!m.drag || m.drag->kind != DragKind::CaptureMove || !guide) return out;
  const float W = W_of(m), H = H_of(m);
  if (guide->x_active) {
    out.push_back({true, m.image_to_view(guide->x / W, 0.0f), m.image_to_view(guide->x / W, 1.0f)});
  }
  if (guide->y_active) {
    out.push_back({false, m.image_to_view(0.0f, guide->y / H), m.image_to_view(1.0f, guide->y / H)});
  }
  return out;
}

}  // namespace orvel_app::annotate
