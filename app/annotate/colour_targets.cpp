#include "app/annotate/colour_targets.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/annotate/layer_create.hpp"
#include "app/annotate/look_handlers.hpp"
#include "app/annotate/model_steps.hpp"
#include "app/annotate/style_edit.hpp"
#include "app/util/ascii.hpp"

namespace orvel_app::annotate {

namespace {

using Tag = ColorTarget::Tag;
using namespace model_steps;

// Six hex digits after the trimmed text's leading "#"s.
std::optional<uint32_t> six_hex_digits(std::string_view text) {
  std::string_view s = ascii::trim(text);
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  if (s.size() != 6) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

void look_changed(EditorModel& m) {
  m.compose_dirty = true;
  m.mark(kDirtyLook | kDirtyCanvas | kDirtyPanels);
}

void rewrap(EditorModel& m) {
  if (m.style_hooks.rewrap_edit_text) m.style_hooks.rewrap_edit_text();
}

// Drops the look's preset; the look is remembered when it had one.
void detach_preset_remembering(EditorModel& m) {
  if (!m.look.preset_id) return;
  m.look.preset_id.reset();
  remember_look(m);
}

void ensure_watermark(EditorModel& m) {
  if (m.look.watermark) return;
  m.push_look_undo_entry();
  std::optional<ShotWatermark> remembered;
  if (m.style_hooks.remembered_watermark) remembered = m.style_hooks.remembered_watermark();
  m.look.watermark = remembered.value_or(ShotWatermark{});
  detach_preset_remembering(m);
  m.compose_dirty = true;
}

}  // namespace

// ---- element ids --------------------------------------------------------------

std::string color_target_prefix(ColorTarget t) {
  switch (t.tag) {
    case Tag::Stroke:
      return "shot-color-";
    case Tag::TextBackground:
      return "shot-text-bg-";
    case Tag::StepText:
      return "shot-text-color-";
    case Tag::Watermark:
      return "shot-wm-color-";
    case Tag::BackgroundSolid:
      return "shot-bg-sc-";
    case Tag::BackgroundColor1:
      return "shot-bg-c1-";
    case Tag::BackgroundColor2:
      return "shot-bg-c2-";
    case Tag::GradientStop:
      return "shot-bg-st" + std::to_string(t.stop) + "-";
  }
  return "shot-color-";
}

std::string color_target_element_id(ColorTarget t, std::string_view key) {
  return color_target_prefix(t) + std::string(key);
}

std::string color_target_none_id(ColorTarget t) {
  const bool none_word = t.tag == Tag::TextBackground || t.tag == Tag::StepText || t.tag == Tag::Watermark;
  return color_target_element_id(t, none_word ? "none" : "transparent");
}

std::string color_target_custom_id(ColorTarget t) { return color_target_element_id(t, "custom"); }

ColorPanelTarget color_panel_target_of(ColorTarget t) {
  switch (t.tag) {
    case Tag::Stroke:
      return ColorPanelTarget::Stroke;
    case Tag::TextBackground:
      return ColorPanelTarget::TextBackground;
    case Tag::StepText:
      return ColorPanelTarget::StepText;
    case Tag::Watermark:
      return ColorPanelTarget::Watermark;
    case Tag::BackgroundSolid:
    case Tag::BackgroundColor1:
      return ColorPanelTarget::BackgroundColor1;
    case Tag::BackgroundColor2:
      return ColorPanelTarget::BackgroundColor2;
    case Tag::GradientStop:
      return ColorPanelTarget::GradientStop;
  }
  return ColorPanelTarget::Stroke;
}

// ---- colour texts -------------------------------------------------------------

uint32_t hex_rgb(std::string_view text) { return six_hex_digits(text).value_or(0x888888); }

bool swatch_is_light(std::string_view text) {
  const OverlayColor c = OverlayColor::parse(text).value_or(OverlayColor::rgb(0, 0, 0));
  const uint32_t luma = 299u * c.red() + 587u * c.green() + 114u * c.blue();
  return luma >= 160000u;
}

SwatchMarks swatch_marks(const EditorModel& m, ColorTarget t, std::string_view s, bool none) {
  SwatchMarks out;
  if (m.color_panel && m.color_panel->target == color_panel_target_of(t)) {
    out.panel_open = t.tag != Tag::GradientStop || m.color_panel->stop == t.stop;
  }
  if (none) return out;
  for (size_t i = 0; i < SWATCH_COLORS.size(); ++i) {
    if (ascii::equal_ignoring_case(s, SWATCH_COLORS[i])) {
      out.selected = i;
      return out;
    }
  }
  out.custom = true;
  out.custom_rgb = six_hex_digits(s);
  return out;
}

// ---- what the panels show -------------------------------------------------------

std::string shown_color_text(const EditorModel& m) {
  if (m.pending_color) return m.pending_color->text;
  if (const ShotLayer* l = selected_layer_of(m)) return l->layer.color.to_hex();
  return m.style.color;
}

std::string text_background_hex(const EditorModel& m) {
  if (m.pending_text_bg_color) return m.pending_text_bg_color->text;
  if (m.selected_layer) {
    const ShotLayer* l = selected_layer_of(m);
    if (l && l->mode == OverlayMode::Text) {
      const auto& bg = l->layer.content().text_bg_color;
      return bg ? bg->to_hex() : std::string(kTransparentText);
    }
    // Another kind of layer shows the tool's background, as the switch does.
  }
  return m.style.text_bg ? m.style.text_bg_color : std::string(kTransparentText);
}

bool text_background_on(const EditorModel& m) {
  const ShotLayer* l = selected_layer_of(m);
  if (l && l->mode == OverlayMode::Text) {
    return m.pending_text_bg_color || l->layer.content().text_bg_color.has_value();
  }
  return m.style.text_bg;
}

std::string step_text_color_hex(const EditorModel& m) {
  if (m.pending_step_text_color) return m.pending_step_text_color->text;
  // With no colour of its own a step's number shows white on a filled badge
  // and the badge's colour on an outlined one.
  if (const ShotLayer* l = m.selected_layer ? selected_layer_of(m) : nullptr;
      l && l->mode == OverlayMode::Step) {
    const OverlayContent& c = l->layer.content();
    if (c.text_color) return c.text_color->to_hex();
    const bool outline =
        c.step_style == OverlayStepStyle::Outline || c.step_style == OverlayStepStyle::SquareOutline;
    return outline ? l->layer.color.to_hex() : std::string("#FFFFFF");
  }
  return m.style.step_text_color ? m.style.step_text_color->to_hex() : std::string("#FFFFFF");
}

// ---- applying a colour ----------------------------------------------------------

void set_target_color(EditorModel& m, ColorTarget t, std::string_view s) {
  switch (t.tag) {
    case Tag::Stroke:
      set_layer_color(m, s);
      return;
    case Tag::TextBackground:
      set_text_background_color(m, s);
      return;
    case Tag::StepText:
      set_step_text_color(m, s);
      return;
    case Tag::Watermark:
      set_watermark_color(m, s);
      return;
    case Tag::BackgroundSolid:
    case Tag::BackgroundColor1:
      set_background_color(m, false, s);
      return;
    case Tag::BackgroundColor2:
      set_background_color(m, true, s);
      return;
    case Tag::GradientStop:
      set_gradient_stop_color(m, t.stop, s);
      return;
  }
}

void clear_target_color(EditorModel& m, ColorTarget t) {
  switch (t.tag) {
    case Tag::Stroke:
      set_layer_color(m, kTransparentText);
      return;
    case Tag::TextBackground:
      text_background_off(m);
      return;
    case Tag::StepText:
    case Tag::Watermark:
      // Neither has a "no colour": the number and the watermark keep theirs.
      return;
    case Tag::BackgroundSolid:
    case Tag::BackgroundColor1:
      set_background_color(m, false, kTransparentText);
      return;
    case Tag::BackgroundColor2:
      set_background_color(m, true, kTransparentText);
      return;
    case Tag::GradientStop:
      set_gradient_stop_color(m, t.stop, kTransparentText);
      return;
  }
}

void set_layer_color(EditorModel& m, std::string_view s) {
  if (m.props_tab == PropsTab::Watermark) {
    set_watermark_color(m, s);
    return;
  }
  if (m.selected_layer) {
    m.push_undo_entry();
    if (ShotLayer* l = selected_layer_mut(m)) l->layer.color = color_or_black(s);
    layers_changed(m);
  }
  m.style.color = std::string(s);
  done(m);
  remember_tool(m);
}

void set_text_background_color(EditorModel& m, std::string_view s) {
  if (m.selected_layer) {
    const ShotLayer* l = selected_layer_of(m);
    if (!l || l->mode != OverlayMode::Text) return;
    const size_t index = *m.selected_layer;
    m.push_undo_entry();
    OverlayContent& c = m.doc.layers_mut()[index].layer.content_mut();
    c.text_bg_color = color_or_black(s);
    if (!c.text_bg_radius_px) c.text_bg_radius_px = m.style.text_bg_radius_px;
    refit_text_layer(m, index);
    layers_changed(m);
  }
  m.style.text_bg = true;
  m.style.text_bg_color = std::string(s);
  m.pending_text_bg_color.reset();
  rewrap(m);
  done(m);
  remember_tool(m);
}

void text_background_off(EditorModel& m) {
  if (m.selected_layer) {
    const ShotLayer* l = selected_layer_of(m);
    if (!l || l->mode != OverlayMode::Text) return;
    const size_t index = *m.selected_layer;
    // Switching back on restores the colour the layer had.
    if (const auto& bg = l->layer.content().text_bg_color) m.style.text_bg_color = bg->to_hex();
    m.push_undo_entry();
    m.doc.layers_mut()[index].layer.content_mut().text_bg_color.reset();
    refit_text_layer(m, index);
    layers_changed(m);
  }
  m.style.text_bg = false;
  m.pending_text_bg_color.reset();
  rewrap(m);
  done(m);
  remember_tool(m);
}

void set_step_text_color(EditorModel& m, std::string_view s) {
  const OverlayColor c = color_or_black(s);
  m.style.step_text_color = c;
  const ShotLayer* l = selected_layer_of(m);
  if (l && l->mode == OverlayMode::Step) {
    const size_t index = *m.selected_layer;
    m.push_undo_entry();
    m.doc.layers_mut()[index].layer.content_mut().text_color = c;
    layers_changed(m);
  }
  m.pending_step_text_color.reset();
  done(m);
  remember_tool(m);
}

void set_watermark_color(EditorModel& m, std::string_view s) {
  if (!m.look.watermark) {
    ensure_watermark(m);
  } else {
    m.push_look_undo_entry();
  }
  if (m.look.watermark) m.look.watermark->color = std::string(s);
  detach_preset_remembering(m);
  look_changed(m);
  m.notify();
  if (m.style_hooks.remember_watermark) m.style_hooks.remember_watermark();
}

void set_background_color(EditorModel& m, bool second, std::string_view s) {
  if (!m.look.background) return;
  BackgroundStyle& bg = *m.look.background;
  (second ? bg.color2 : bg.color) = std::string(s);
  bg.gradient_id.reset();
  m.look.preset_id.reset();
  remember_look(m);
  look_changed(m);
  m.notify();
}

void set_gradient_stop_color(EditorModel& m, uint8_t i, std::string_view s) {
  m.bg_panel.selected_gradient_stop = i;
  if (!m.look.background) {
    done(m);
    return;
  }
  BackgroundStyle& bg = *m.look.background;
  if (!bg.custom_gradient) bg.custom_gradient = scene::CustomGradient::from_pair(bg.color, bg.color2);
  scene::CustomGradient& g = *bg.custom_gradient;
  if (i < g.stops.size()) g.stops[i].color = std::string(s);
  auto [first, last] = g.sync_ends();
  bg.color = std::move(first);
  bg.color2 = std::move(last);
  bg.gradient_id.reset();
  m.look.preset_id.reset();
  remember_look(m);
  look_changed(m);
  m.notify();
}

void apply_panel_background_color(EditorModel& m, std::string_view s, bool second) {
  if (!m.look.background) return;
  BackgroundStyle& bg = *m.look.background;
  std::string& field = second ? bg.color2 : bg.color;
  if (ascii::equal_ignoring_case(field, s)) return;
  field = std::string(s);
  bg.gradient_id.reset();
  look_changed(m);
  m.notify();
}

// ---- the colour dialog ------------------------------------------------------------

PanelRgb panel_rgb_of(std::string_view text) {
  const std::optional<uint32_t> v = six_hex_digits(text);
  if (!v) return kPanelFallback;
  return PanelRgb{static_cast<float>((*v >> 16) & 0xff) / 255.0f,
                  static_cast<float>((*v >> 8) & 0xff) / 255.0f, static_cast<float>(*v & 0xff) / 255.0f};
}

std::string color_panel_start_text(const EditorModel& m, ColorTarget t) {
  switch (t.tag) {
    case Tag::Stroke:
      if (const ShotLayer* l = selected_layer_of(m)) return l->layer.color.to_hex();
      return m.style.color;
    case Tag::TextBackground:
      return text_background_hex(m);
    case Tag::StepText:
      return step_text_color_hex(m);
    case Tag::Watermark:
      return m.look.watermark ? m.look.watermark->color : "#FFFFFF";
    case Tag::BackgroundSolid:
    case Tag::BackgroundColor1:
      return m.look.background ? m.look.background->color : "#1C1C1E";
    case Tag::BackgroundColor2:
      return m.look.background ? m.look.background->color2 : "#3A2A6A";
    case Tag::GradientStop:
      if (m.look.background && m.look.background->custom_gradient &&
          t.stop < m.look.background->custom_gradient->stops.size()) {
        return m.look.background->custom_gradient->stops[t.stop].color;
      }
      return "#888888";
  }
  return "#888888";
}

std::optional<PanelRgb> open_color_panel(EditorModel& m, ColorTarget t) {
  if (m.color_panel) return std::nullopt;
  m.color_panel = ColorPanelBinding{color_panel_target_of(t), t.stop};
  const PanelRgb rgb = panel_rgb_of(color_panel_start_text(m, t));
  // The custom swatch of the bound target shows its ring.
  done(m);
  return rgb;
}

std::string panel_color_text(float r, float g, float b) {
  const auto byte = [](float c) {
    const float v = std::round(std::clamp(std::isfinite(c) ? c : 0.0f, 0.0f, 1.0f) * 255.0f);
    return static_cast<unsigned>(std::min(v, 255.0f));
  };
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", byte(r), byte(g), byte(b));
  return buf;
}

void color_panel_preview(EditorModel& m, std::string_view text) {
  if (!m.color_panel) return;
  const std::string s(text);
  const auto preview_on_layer = [&](std::optional<PendingColor>& pending) {
    const PendingColor want{*m.selected_layer, s};
    if (pending != want) {
      pending = want;
      layers_changed(m);
    }
  };
  switch (m.color_panel->target) {
    case ColorPanelTarget::Stroke:
      if (m.selected_layer) {
        preview_on_layer(m.pending_color);
      } else if (!ascii::equal_ignoring_case(m.style.color, s)) {
        m.style.color = s;
      }
      break;
    case ColorPanelTarget::TextBackground:
      if (m.selected_layer) {
        preview_on_layer(m.pending_text_bg_color);
        rewrap(m);
      } else {
        if (!ascii::equal_ignoring_case(m.style.text_bg_color, s)) m.style.text_bg_color = s;
        m.style.text_bg = true;
      }
      break;
    case ColorPanelTarget::StepText:
      if (m.selected_layer) {
        preview_on_layer(m.pending_step_text_color);
      } else if (const std::optional<OverlayColor> c = OverlayColor::parse(s);
                 c && m.style.step_text_color != c) {
        m.style.step_text_color = c;
      }
      break;
    case ColorPanelTarget::Watermark:
      if (m.look.watermark && !ascii::equal_ignoring_case(m.look.watermark->color, s)) {
        m.look.watermark->color = s;
        detach_preset_remembering(m);
        look_changed(m);
      }
      break;
    case ColorPanelTarget::BackgroundColor1:
      apply_panel_background_color(m, s, false);
      return;
    case ColorPanelTarget::BackgroundColor2:
      apply_panel_background_color(m, s, true);
      return;
    case ColorPanelTarget::GradientStop:
      set_gradient_stop_color(m, m.color_panel->stop, s);
      return;
  }
  done(m);
}

void color_panel_closed(EditorModel& m) {
  if (!m.color_panel) return;
  const ColorPanelBinding binding = *std::exchange(m.color_panel, std::nullopt);
  const auto commit = [&](std::optional<PendingColor>& pending, auto&& write) {
    std::optional<PendingColor> p = std::exchange(pending, std::nullopt);
    if (p) {
      m.push_undo_entry();
      if (p->layer < m.doc.layers().size()) write(m.doc.layers_mut()[p->layer].layer, p->text, p->layer);
      layers_changed(m);
    }
    remember_tool(m);
  };
  switch (binding.target) {
    case ColorPanelTarget::Stroke:
      commit(m.pending_color,
             [](OverlayLayer& l, const std::string& s, size_t) { l.color = color_or_black(s); });
      break;
    case ColorPanelTarget::TextBackground:
      commit(m.pending_text_bg_color, [&](OverlayLayer& l, const std::string& s, size_t index) {
        OverlayContent& c = l.content_mut();
        c.text_bg_color = color_or_black(s);
        if (!c.text_bg_radius_px) c.text_bg_radius_px = m.style.text_bg_radius_px;
        refit_text_layer(m, index);
      });
      break;
    case ColorPanelTarget::StepText:
      commit(m.pending_step_text_color, [](OverlayLayer& l, const std::string& s, size_t) {
        l.content_mut().text_color = color_or_black(s);
      });
      break;
    case ColorPanelTarget::Watermark:
      if (m.style_hooks.remember_watermark) m.style_hooks.remember_watermark();
      break;
    case ColorPanelTarget::BackgroundColor1:
    case ColorPanelTarget::BackgroundColor2:
    case ColorPanelTarget::GradientStop:
      break;
  }
  done(m);
}

// ---- the layers as shown ------------------------------------------------------------

bool has_shown_style_edits(const EditorModel& m) {
  return m.live_slider || m.pending_color || m.pending_text_bg_color || m.pending_step_text_color;
}

LayerList layers_as_shown(const EditorModel& m) {
  LayerList layers = m.doc.layers();
  if (m.live_slider && m.live_slider->layer < layers.size()) {
    write_prop_slider(layers[m.live_slider->layer], m.live_slider->kind, m.live_slider->value);
  }
  if (m.pending_color && m.pending_color->layer < layers.size()) {
    layers[m.pending_color->layer].layer.color = color_or_black(m.pending_color->text);
  }
  if (m.pending_text_bg_color && m.pending_text_bg_color->layer < layers.size()) {
    layers[m.pending_text_bg_color->layer].layer.content_mut().text_bg_color =
        color_or_black(m.pending_text_bg_color->text);
  }
  if (m.pending_step_text_color && m.pending_step_text_color->layer < layers.size()) {
    layers[m.pending_step_text_color->layer].layer.content_mut().text_color =
        color_or_black(m.pending_step_text_color->text);
  }
  return layers;
}

bool expire_hover_color_copied(EditorModel& m, EditorModel::Clock::time_point now) {
  if (!m.hover_color_copied_at) return false;
  if (now - *m.hover_color_copied_at < std::chrono::milliseconds(1200)) return false;
  m.hover_color_copied_at.reset();
  m.mark(kDirtyView | kDirtyPanels);
  m.notify();
  return true;
}

}  // namespace orvel_app::annotate
