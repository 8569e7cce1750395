#include "app/annotate/style_edit.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/annotate/model_steps.hpp"
#include "app/document/overlay_geometry.hpp"

namespace orvel_app::annotate {

using namespace model_steps;

namespace {

bool rectangle_like(OverlayShape s) {
  return s == OverlayShape::RoundedRect || s == OverlayShape::Rectangle || s == OverlayShape::Square;
}

bool blur_style(OverlayMosaicStyle s) {
  return s == OverlayMosaicStyle::BlurSmooth || s == OverlayMosaicStyle::BlurSecure;
}

template <class... Modes>
bool mode_in(std::optional<OverlayMode> m, Modes... modes) {
  return m && ((*m == modes) || ...);
}

template <class... Tools>
bool tool_in(AnnotateTool t, Tools... tools) {
  return ((t == tools) || ...);
}

// The edit rule: the tool takes the value; a selected layer takes it too,
// with one undo entry; the style is remembered.
template <class SetStyle, class SetLayer>
void style_choice(EditorModel& m, SetStyle&& set_style, SetLayer&& set_layer, bool closes_menu) {
  set_style(m.style);
  if (m.selected_layer) {
    m.push_undo_entry();
    if (ShotLayer* l = selected_layer_mut(m)) set_layer(*l);
    layers_changed(m);
  }
  if (closes_menu) m.open_menu = kMenuNone;
  done(m);
  remember_tool(m);
}

}  // namespace

// ---- sliders ------------------------------------------------------------------

SliderRange prop_slider_range(PropSlider k) {
  switch (k) {
    case PropSlider::Stroke:
      return {1.0f, 20.0f};
    case PropSlider::Opacity:
      return {0.05f, 1.0f};
    case PropSlider::Roundness:
      return {0.0f, 0.5f};
    case PropSlider::TextSize:
      return {12.0f, 64.0f};
    case PropSlider::BlockSize:
      return {4.0f, 32.0f};
    case PropSlider::Blur:
      return {2.0f, 24.0f};
    case PropSlider::TextBackgroundRadius:
      return {0.0f, 24.0f};
    case PropSlider::Magnify:
      return {1.5f, 8.0f};
  }
  return {0.0f, 1.0f};
}

float track_fraction(float x, float left, float width) {
  const float t = (x - left) / std::max(width, 1.0f);
  if (!(t > 0.0f)) return 0.0f;  // NaN reads as the left end
  return std::min(t, 1.0f);
}

float prop_slider_value(PropSlider k, float t) {
  t = std::clamp(std::isfinite(t) ? t : 0.0f, 0.0f, 1.0f);
  switch (k) {
    case PropSlider::Stroke:
      return std::round(2.0f * (1.0f + 19.0f * t)) / 2.0f;
    case PropSlider::Opacity:
      return std::max(std::round(100.0f * (0.05f + 0.95f * t)) / 100.0f, 0.05f);
    case PropSlider::Roundness:
      return std::round(100.0f * 0.5f * t) / 100.0f;
    case PropSlider::TextSize: {
      float u = 12.0f + 52.0f * t;
      // Pulled to the common sizes, the first within reach winning.
      for (float p : {12.0f, 14.0f, 18.0f, 24.0f, 32.0f, 48.0f}) {
        if (std::abs(u - p) < 1.5f) {
          u = p;
          break;
        }
      }
      return std::round(2.0f * u) / 2.0f;
    }
    case PropSlider::BlockSize:
      return std::round(2.0f * (4.0f + 28.0f * t)) / 2.0f;
    case PropSlider::Blur:
      return std::round(2.0f * (2.0f + 22.0f * t)) / 2.0f;
    case PropSlider::TextBackgroundRadius:
      return std::round(24.0f * t);
    case PropSlider::Magnify:
      return std::round(10.0f * (1.5f + 6.5f * t)) / 10.0f;
  }
  return 0.0f;
}

float prop_slider_knob(PropSlider k, float v) {
  if (k == PropSlider::BlockSize && v <= 0.0f) v = 14.0f;
  if (k == PropSlider::Blur && v <= 0.0f) v = 10.0f;
  const SliderRange r = prop_slider_range(k);
  const float t = (v - r.min) / (r.max - r.min);
  return std::isfinite(t) ? std::clamp(t, 0.0f, 1.0f) : 0.0f;
}

std::string shortest_text(float v) {
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

std::optional<std::string> prop_slider_readout(PropSlider k, float v) {
  switch (k) {
    case PropSlider::Opacity:
    case PropSlider::Roundness:
      return shortest_text(std::round(v * 100.0f)) + "%";
    case PropSlider::BlockSize:
    case PropSlider::Blur:
      if (v <= 0.0f) return std::nullopt;
      return shortest_text(v);
    case PropSlider::TextBackgroundRadius:
      return shortest_text(v) + "px";
    case PropSlider::Magnify: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.1f\u00d7", static_cast<double>(v));
      return std::string(buf);
    }
    case PropSlider::Stroke:
    case PropSlider::TextSize:
      return shortest_text(v);
  }
  return shortest_text(v);
}

bool prop_slider_applies(PropSlider k, const ShotLayer& layer) {
  using M = OverlayMode;
  const std::optional<M> mode = layer.mode;
  switch (k) {
    case PropSlider::Stroke:
      return mode_in(mode, M::Arrow, M::Box, M::Outline, M::Circle, M::Highlighter, M::Pen, M::Magnifier);
    case PropSlider::Opacity:
      return mode_in(mode, M::Highlight, M::Arrow, M::Box, M::Outline, M::Circle, M::Text, M::Highlighter,
                     M::Step, M::Pen);
    case PropSlider::Roundness:
      return mode_in(mode, M::Highlight, M::Box, M::Outline) && rectangle_like(layer.layer.shape);
    case PropSlider::TextSize:
      return mode_in(mode, M::Text, M::Step);
    case PropSlider::BlockSize:
      return layer.mode == M::Mosaic && !blur_style(layer.layer.content().mosaic_style);
    case PropSlider::Blur:
      return mode_in(mode, M::Highlight, M::Blur) ||
             (layer.mode == M::Mosaic && blur_style(layer.layer.content().mosaic_style));
    case PropSlider::TextBackgroundRadius:
      return layer.mode == M::Text;
    case PropSlider::Magnify:
      return layer.mode == M::Magnifier;
  }
  return false;
}

void write_prop_slider(ShotLayer& l, PropSlider k, float v) {
  switch (k) {
    case PropSlider::Stroke:
      l.layer.stroke_px = v;
      return;
    case PropSlider::Opacity:
      l.layer.opacity = v;
      return;
    case PropSlider::Roundness:
      l.layer.round = v;
      return;
    case PropSlider::TextSize:
      l.layer.content_mut().text_size = v;
      return;
    case PropSlider::BlockSize:
      l.layer.content_mut().mosaic_cell = v;
      return;
    case PropSlider::Blur:
      l.layer.content_mut().blur_radius = v;
      return;
    case PropSlider::TextBackgroundRadius:
      l.layer.content_mut().text_bg_radius_px = v;
      return;
    case PropSlider::Magnify:
      l.layer.content_mut().magnify = v;
      return;
  }
}

float prop_slider_shown(const EditorModel& m, PropSlider k) {
  if (m.live_slider && m.selected_layer && m.live_slider->layer == *m.selected_layer &&
      m.live_slider->kind == k)
    return m.live_slider->value;
  const ShotLayer* l = selected_layer_of(m);
  const ToolStyle& s = m.style;
  switch (k) {
    case PropSlider::Stroke:
      return l ? l->layer.stroke_px : s.stroke_px;
    case PropSlider::Opacity:
      if (l) return l->layer.opacity;
      return spotlight_context(m) ? s.spotlight_opacity : s.opacity.value_or(1.0f);
    case PropSlider::Roundness:
      return l ? l->layer.round : s.round;
    case PropSlider::TextSize:
      if (l && (l->mode == OverlayMode::Text || l->mode == OverlayMode::Step)) {
        if (const auto& size = l->layer.content().text_size) return *size;
        return l->mode == OverlayMode::Step ? 18.0f : l->layer.stroke_px;
      }
      return s.text_size;
    case PropSlider::BlockSize:
      return l ? l->layer.content().mosaic_cell : s.mosaic_cell;
    case PropSlider::Blur:
      if (l && l->layer.content().blur_radius) return *l->layer.content().blur_radius;
      return spotlight_context(m) ? s.spotlight_blur : s.blur_radius.value_or(0.0f);
    case PropSlider::TextBackgroundRadius:
      if (l && l->mode == OverlayMode::Text)
        return std::clamp(l->layer.content().text_bg_radius_px.value_or(6.0f), 0.0f, 48.0f);
      return s.text_bg_radius_px;
    case PropSlider::Magnify:
      if (l) return std::clamp(l->layer.content().magnify.value_or(2.0f), 1.5f, 8.0f);
      return s.magnify;
  }
  return 0.0f;
}

namespace {

// The tool's remembered style takes a slider's value, so the next layer
// drawn looks like the one just edited; a spotlight keeps its own opacity
// and blur.
void write_style_slider(ToolStyle& s, PropSlider k, float v, bool spotlight) {
  switch (k) {
    case PropSlider::Stroke:
      s.stroke_px = std::max(v, 1.0f);
      break;
    case PropSlider::Opacity:
      (spotlight ? s.spotlight_opacity : s.opacity.emplace()) = v;
      break;
    case PropSlider::Roundness:
      s.round = v;
      break;
    case PropSlider::TextSize:
      s.text_size = v;
      break;
    case PropSlider::BlockSize:
      s.mosaic_cell = v;
      break;
    case PropSlider::Blur:
      if (spotlight) {
        s.spotlight_blur = std::max(v, 2.0f);
      } else {
        s.blur_radius = std::max(v, 0.0f);
      }
      break;
    case PropSlider::TextBackgroundRadius:
      s.text_bg_radius_px = v;
      break;
    case PropSlider::Magnify:
      s.magnify = std::clamp(v, 1.5f, 8.0f);
      break;
  }
}

}  // namespace

void set_prop_slider(EditorModel& m, PropSlider k, float t) {
  const float v = prop_slider_value(k, t);
  const ShotLayer* l = selected_layer_of(m);
  if (l && prop_slider_applies(k, *l)) {
    const LiveSliderEdit want{*m.selected_layer, k, v};
    if (m.live_slider == want) return;
    m.live_slider = want;
    m.compose_dirty = true;
    if ((k == PropSlider::TextSize || k == PropSlider::TextBackgroundRadius) &&
        m.style_hooks.rewrap_edit_text)
      m.style_hooks.rewrap_edit_text();
    m.mark(kDirtyCanvas | kDirtyPanels);
    m.notify();
    return;
  }
  write_style_slider(m.style, k, v, m.tool == AnnotateTool::Spotlight);
  done(m);
}

void commit_prop_slider(EditorModel& m, PropSlider k) {
  const std::optional<LiveSliderEdit> held = std::exchange(m.live_slider, std::nullopt);
  if (held && held->kind != k) {
    // Another slider's value stays held until its own release.
    m.live_slider = held;
    return;
  }
  if (held) {
    m.push_undo_entry();
    const size_t index = held->layer;
    const float v = held->value;
    if (index < m.doc.layers().size()) {
      const bool spotlight_layer = m.doc.layers()[index].mode == OverlayMode::Highlight;
      write_prop_slider(m.doc.layers_mut()[index], k, v);
      write_style_slider(m.style, k, v, spotlight_layer);
    }
    if (k == PropSlider::TextSize || k == PropSlider::TextBackgroundRadius) refit_text_layer(m, index);
    layers_changed(m);
  }
  remember_tool(m);
  done(m);
}

// ---- sections -----------------------------------------------------------------------

std::optional<OverlayMode> selected_mode(const EditorModel& m) {
  const ShotLayer* l = selected_layer_of(m);
  return l ? std::optional<OverlayMode>(l->mode) : std::nullopt;
}

bool spotlight_context(const EditorModel& m) {
  const auto mode = selected_mode(m);
  return mode ? *mode == OverlayMode::Highlight : m.tool == AnnotateTool::Spotlight;
}

bool text_context(const EditorModel& m) {
  const auto mode = selected_mode(m);
  return mode ? *mode == OverlayMode::Text : m.tool == AnnotateTool::Text;
}

bool step_context(const EditorModel& m) {
  const auto mode = selected_mode(m);
  return mode ? *mode == OverlayMode::Step : m.tool == AnnotateTool::Step;
}

std::vector<PropsSection> props_sections(const EditorModel& m) {
  using M = OverlayMode;
  using T = AnnotateTool;
  using S = PropsSection;
  const std::optional<M> mode = selected_mode(m);
  const T tool = m.tool;
  const bool none = !mode;
  const auto context = [&](M layer_mode, T layer_tool) {
    return mode ? *mode == layer_mode : tool == layer_tool;
  };
  const bool spot = spotlight_context(m);
  const bool text = text_context(m);
  const bool shape_tool = none && tool_in(tool, T::Rectangle, T::Ellipse, T::Polygon);
  std::vector<S> out;
  if (context(M::Magnifier, T::Magnifier)) out.push_back(S::Magnify);
  if (!spot && mode != M::Blur && tool != T::Crop && !text) out.push_back(S::Color);
  if (text) out.push_back(S::TextBackground);
  if (step_context(m)) out.push_back(S::StepTextColor);
  if (mode == M::Outline || shape_tool) out.push_back(S::LineStyle);
  if (context(M::Arrow, T::Arrow)) out.push_back(S::Line);
  if (mode_in(mode, M::Box, M::Outline, M::Circle) || shape_tool) out.push_back(S::Fill);
  if (mode_in(mode, M::Arrow, M::Box, M::Outline, M::Circle, M::Blur, M::Pen, M::Magnifier) ||
      (none && !tool_in(tool, T::Highlighter, T::Spotlight, T::Crop)))
    out.push_back(S::Stroke);
  if ((mode_in(mode, M::Highlight, M::Box, M::Outline) || shape_tool) && rectangle_like(shown_shape(m)))
    out.push_back(S::Roundness);
  if (spot || mode_in(mode, M::Highlight, M::Arrow, M::Box, M::Outline, M::Circle, M::Text, M::Highlighter,
                      M::Step, M::Pen))
    out.push_back(S::Opacity);
  if (mode == M::Step || tool == T::Step) out.push_back(S::Step);
  if (context(M::Highlighter, T::Highlighter)) out.push_back(S::Brush);
  if (context(M::Mosaic, T::Mosaic)) out.push_back(S::Mosaic);
  if (mode == M::Blur || spot || (none && tool == T::Blur)) out.push_back(S::Blur);
  if (mode_in(mode, M::Text, M::Step) || (none && tool_in(tool, T::Text, T::Step))) {
    out.push_back(S::Font);
    out.push_back(S::TextSize);
  }
  if (text) out.push_back(S::BoldAndColor);
  if (m.selected_layer) out.push_back(S::Footer);
  if (!m.selected_layer && tool == T::Select) out.push_back(S::Hint);
  if (!m.selected_layer && tool == T::Crop) out.push_back(S::CropHint);
  return out;
}

// ---- shown values ---------------------------------------------------------------

OverlayStrokeStyle shown_stroke_style(const EditorModel& m) {
  const ShotLayer* l = selected_layer_of(m);
  if (!l) return m.style.stroke_style;
  if (l->layer.stroke_style == OverlayStrokeStyle::Solid && l->layer.dashed)
    return OverlayStrokeStyle::Dashed;
  return l->layer.stroke_style;
}

OverlayArrowHead shown_arrow_head(const EditorModel& m) {
  const ShotLayer* l = selected_layer_of(m);
  const OverlayArrowHead h = l ? l->layer.arrow_head : m.style.arrow_head;
  return h == OverlayArrowHead::Both ? OverlayArrowHead::Filled : h;
}

bool shown_both_ends(const EditorModel& m) {
  const ShotLayer* l = selected_layer_of(m);
  if (!l) return m.style.both_ends;
  return l->layer.both_ends || l->layer.arrow_head == OverlayArrowHead::Both;
}

bool shown_fill(const EditorModel& m) {
  const ShotLayer* l = selected_layer_of(m);
  if (!l) return m.style.fill;
  return l->mode == OverlayMode::Box || l->mode == OverlayMode::Circle;
}

OverlayShape shown_shape(const EditorModel& m) {
  const ShotLayer* l = selected_layer_of(m);
  return l ? l->layer.shape : m.style.shape;
}

uint8_t shown_polygon_sides(const EditorModel& m) {
  const ShotLayer* l = selected_layer_of(m);
  return l ? l->layer.polygon_sides : m.style.polygon_sides;
}

OverlayPathKind shown_path_kind(const EditorModel& m) {
  const ShotLayer* l = selected_layer_of(m);
  return l ? l->layer.path_kind : m.style.path_kind;
}

OverlayHighlightStyle shown_highlight_style(const EditorModel& m) {
  const ShotLayer* l = selected_layer_of(m);
  return l ? l->layer.content().highlight_style : m.style.highlight_style;
}

OverlayMosaicStyle shown_mosaic_style(const EditorModel& m) {
  const ShotLayer* l = selected_layer_of(m);
  return l ? l->layer.content().mosaic_style : m.style.mosaic_style;
}

bool shown_text_bold(const EditorModel& m) {
  const ShotLayer* l = selected_layer_of(m);
  if (l && l->mode == OverlayMode::Text) return l->layer.content().text_bold;
  return m.style.text_bold;
}

std::string shown_font(const EditorModel& m) {
  const ShotLayer* l = selected_layer_of(m);
  if (l && !l->layer.content().font.empty()) return l->layer.content().font;
  return m.style.font;
}

float shown_stroke_px(const EditorModel& m) {
  const ShotLayer* l = selected_layer_of(m);
  return l ? l->layer.stroke_px : m.style.stroke_px;
}

// ---- choices ----------------------------------------------------------------------

void toggle_menu(EditorModel& m, uint8_t menu) {
  m.open_menu = m.open_menu == menu ? kMenuNone : menu;
  done(m);
}

void close_menu(EditorModel& m) {
  if (m.open_menu == kMenuNone) return;
  m.open_menu = kMenuNone;
  done(m);
}

void choose_stroke_style(EditorModel& m, OverlayStrokeStyle v) {
  style_choice(
      m, [&](ToolStyle& s) { s.stroke_style = v; },
      [&](ShotLayer& l) {
        l.layer.stroke_style = v;
        l.layer.dashed = v != OverlayStrokeStyle::Solid;
      },
      true);
}

void choose_path_kind(EditorModel& m, OverlayPathKind v) {
  style_choice(
      m, [&](ToolStyle& s) { s.path_kind = v; },
      [&](ShotLayer& l) {
        l.layer.path_kind = v;
        if (v == OverlayPathKind::Curved) {
          // An arrow bent before keeps its knots.
          if (!l.layer.has_content() || l.layer.content().points.empty())
            overlay::reset_curve_controls_directed(l.layer, {});
        } else {
          l.layer.content_mut().points.clear();
        }
      },
      true);
}

void choose_arrow_head(EditorModel& m, OverlayArrowHead v) {
  if (v == OverlayArrowHead::Both) v = OverlayArrowHead::Filled;
  style_choice(
      m, [&](ToolStyle& s) { s.arrow_head = v; }, [&](ShotLayer& l) { l.layer.arrow_head = v; }, true);
}

void toggle_both_ends(EditorModel& m) {
  const bool v = !shown_both_ends(m);
  style_choice(
      m, [&](ToolStyle& s) { s.both_ends = v; },
      [&](ShotLayer& l) {
        l.layer.both_ends = v;
        if (l.layer.arrow_head == OverlayArrowHead::Both) l.layer.arrow_head = OverlayArrowHead::Filled;
      },
      true);
}

void toggle_fill(EditorModel& m) {
  if (!m.selected_layer) {
    m.style.fill = !m.style.fill;
  } else {
    if (!selected_layer_of(m)) return;
    m.push_undo_entry();
    ShotLayer& l = *selected_layer_mut(m);
    if (l.mode == OverlayMode::Box || l.mode == OverlayMode::Circle) {
      l.mode = OverlayMode::Outline;
    } else {
      const bool round = l.layer.shape == OverlayShape::Circle || l.layer.shape == OverlayShape::Ellipse;
      l.mode = round ? OverlayMode::Circle : OverlayMode::Box;
    }
    layers_changed(m);
  }
  done(m);
  remember_tool(m);
}

void step_polygon_sides(EditorModel& m, bool up) {
  const int s = shown_polygon_sides(m);
  // Both directions also bring a stored count outside 3..12 back inside.
  const int n = up ? std::min(std::max(s, 2), 11) + 1 : std::min(std::max(s, 4) - 1, 12);
  const auto sides = static_cast<uint8_t>(n);
  style_choice(
      m, [&](ToolStyle& st) { st.polygon_sides = sides; },
      [&](ShotLayer& l) { l.layer.polygon_sides = sides; }, false);
}

void toggle_text_bold(EditorModel& m) {
  const ShotLayer* l = selected_layer_of(m);
  if (l && l->mode == OverlayMode::Text) {
    const size_t index = *m.selected_layer;
    m.push_undo_entry();
    OverlayContent& c = m.doc.layers_mut()[index].layer.content_mut();
    c.text_bold = !c.text_bold;
    refit_text_layer(m, index);
    layers_changed(m);
  } else {
    m.style.text_bold = !m.style.text_bold;
  }
  done(m);
  remember_tool(m);
}

void choose_highlight_style(EditorModel& m, OverlayHighlightStyle v) {
  style_choice(
      m, [&](ToolStyle& s) { s.highlight_style = v; },
      [&](ShotLayer& l) { l.layer.content_mut().highlight_style = v; }, true);
}

void choose_highlighter_width(EditorModel& m, float px) {
  style_choice(
      m, [&](ToolStyle& s) { s.stroke_px = px; }, [&](ShotLayer& l) { l.layer.stroke_px = px; }, false);
}

void choose_mosaic_style(EditorModel& m, OverlayMosaicStyle v) {
  style_choice(
      m, [&](ToolStyle& s) { s.mosaic_style = v; },
      [&](ShotLayer& l) { l.layer.content_mut().mosaic_style = v; }, true);
}

void set_mosaic_erase(EditorModel& m, bool erase) {
  m.style.mosaic_erase = erase;
  done(m);
}

void refit_text_layer(EditorModel& m, size_t index) {
  if (m.style_hooks.refit_text_layer) {
    m.style_hooks.refit_text_layer(index);
    return;
  }
  if (!m.style_hooks.measure || index >= m.doc.layers().size()) return;
  if (m.doc.layers()[index].mode != OverlayMode::Text) return;
  OverlayLayer& layer = m.doc.layers_mut()[index].layer;
  const std::string text = layer.content().text;
  shot_annotate::fit_text_layer(layer, text, static_cast<float>(std::max<uint32_t>(m.shot.width, 1)),
                                static_cast<float>(std::max<uint32_t>(m.shot.height, 1)),
                                m.style_hooks.measure);
  m.compose_dirty = true;
}

}  // namespace orvel_app::annotate
