#include "app/annotate/tools.hpp"

#include <algorithm>
#include <cmath>

#include "app/annotate/crop.hpp"
#include "app/annotate/layer_create.hpp"
#include "app/settings/screenshot.hpp"
#include "app/util/ascii.hpp"

namespace orvel_app::annotate {

namespace {

bool is_drawing_tool(AnnotateTool t) {
  const uint8_t v = value_of(t);
  return v >= 1 && v <= 12;
}

OverlayShape remembered_shape(OverlayShape s) {
  switch (s) {
    case OverlayShape::Circle:
      return OverlayShape::Ellipse;
    case OverlayShape::RoundedRect:
    case OverlayShape::Square:
      return OverlayShape::Rectangle;
    default:
      return s;
  }
}

bool doc_has_step(const AnnotateDoc& doc) {
  return std::any_of(doc.layers().begin(), doc.layers().end(),
                     [](const ShotLayer& l) { return l.mode == OverlayMode::Step; });
}

}  // namespace

std::optional<std::string_view> memory_key(AnnotateTool tool) {
  switch (tool) {
    case AnnotateTool::Arrow:
      return "arrow";
    case AnnotateTool::Rectangle:
    case AnnotateTool::Ellipse:
    case AnnotateTool::Polygon:
      return "shape";
    case AnnotateTool::Highlighter:
      return "highlighter";
    case AnnotateTool::Spotlight:
      return "spotlight";
    case AnnotateTool::Mosaic:
      return "mosaic";
    case AnnotateTool::Blur:
      return "blur";
    case AnnotateTool::Text:
      return "text";
    case AnnotateTool::Step:
      return "step";
    case AnnotateTool::Pen:
      return "pen";
    case AnnotateTool::Magnifier:
      return "magnifier";
    case AnnotateTool::Select:
    case AnnotateTool::Crop:
      break;
  }
  return std::nullopt;
}

std::string mode_color_or_default(std::string_view color, OverlayMode mode) {
  if (mode == OverlayMode::Highlight) return std::string(kSpotlightColor);
  if (mode == OverlayMode::Highlighter) return color_or_highlighter_default(color);
  return std::string(color);
}

std::string color_or_highlighter_default(std::string_view color) {
  return color.empty() ? std::string(kHighlighterYellow) : std::string(color);
}

void reset_tool_style(ToolStyle& s, AnnotateTool tool) {
  if (!is_drawing_tool(tool)) return;
  s.opacity.reset();
  s.blur_radius.reset();
  s.text_size = 14.0f;
  s.text_bold = false;
  s.text_bg = false;
  s.text_bg_color = "#FFFFFF";
  s.highlight_style = OverlayHighlightStyle::Marker;
  s.fill = false;
  s.both_ends = false;
  s.path_kind = OverlayPathKind::Straight;
  s.polygon_sides = 6;
  s.step_style = OverlayStepStyle::Filled;
  s.text_bg_radius_px = 6.0f;
  s.spotlight_opacity = 0.36f;
  s.spotlight_blur = 12.0f;
  s.step_size = 0.06f;
  s.step_text_color.reset();
  s.shape = OverlayShape::Rectangle;
  s.mosaic_style = OverlayMosaicStyle::Classic;
  s.stroke_style = OverlayStrokeStyle::Solid;
  s.arrow_head = OverlayArrowHead::Taper;
  s.round = 0.0f;
  s.mosaic_cell = 0.0f;
  s.stroke_px = 4.0f;
  s.color = s.default_color;
  switch (tool) {
    case AnnotateTool::Arrow:
      s.stroke_px = 4.0f;
      break;
    case AnnotateTool::Rectangle:
      s.shape = OverlayShape::Rectangle;
      break;
    case AnnotateTool::Ellipse:
      s.shape = OverlayShape::Ellipse;
      break;
    case AnnotateTool::Polygon:
      s.shape = OverlayShape::Polygon;
      break;
    case AnnotateTool::Highlighter:
      s.color = std::string(kHighlighterYellow);
      s.stroke_px = 24.0f;
      break;
    case AnnotateTool::Blur:
      s.stroke_px = 28.0f;
      break;
    case AnnotateTool::Pen:
      s.stroke_px = 6.0f;
      break;
    case AnnotateTool::Magnifier:
      s.color = "#F8FAFC";
      s.stroke_px = 5.0f;
      s.magnify = 2.0f;
      break;
    default:
      break;
  }
}

void apply_remembered_prefs(ToolStyle& s, AnnotateTool tool, const settings::ShotAnnotateToolPrefs& p,
                            AnnotateDoc& doc) {
  if (p.color) s.color = *p.color;
  if (p.stroke_px) s.stroke_px = *p.stroke_px;
  if (p.opacity) s.opacity = *p.opacity;
  if (p.text_size) s.text_size = *p.text_size;
  if (p.text_bold) s.text_bold = *p.text_bold;
  if (p.text_bg) s.text_bg = *p.text_bg;
  if (p.text_bg_color) s.text_bg_color = *p.text_bg_color;
  if (p.text_bg_radius_px) s.text_bg_radius_px = *p.text_bg_radius_px;
  if (p.font) s.font = *p.font;
  if (p.highlight_style) s.highlight_style = *p.highlight_style;
  if (p.mosaic_style) s.mosaic_style = *p.mosaic_style;
  if (p.mosaic_cell) s.mosaic_cell = *p.mosaic_cell;
  if (p.step_style) s.step_style = *p.step_style;
  if (p.step_size) s.step_size = *p.step_size;
  // Existing step numbers never change by a tool switch.
  if (p.step_format && !doc_has_step(doc)) doc.set_step_format(*p.step_format);
  if (p.step_text_color) s.step_text_color = OverlayColor::parse(*p.step_text_color).value_or(OverlayColor{});
  if (p.shape) s.shape = remembered_shape(*p.shape);
  if (p.fill) s.fill = *p.fill;
  if (p.round) s.round = *p.round;
  if (p.arrow_head) s.arrow_head = *p.arrow_head;
  if (p.both_ends) s.both_ends = *p.both_ends;
  if (p.path_kind) s.path_kind = *p.path_kind;
  if (p.stroke_style) s.stroke_style = *p.stroke_style;
  if (p.polygon_sides) s.polygon_sides = *p.polygon_sides;
  if (p.spotlight_opacity) s.spotlight_opacity = *p.spotlight_opacity;
  if (p.spotlight_blur) s.spotlight_blur = *p.spotlight_blur;
  if (p.blur_radius) s.blur_radius = *p.blur_radius;
  if (p.magnify) s.magnify = std::clamp(*p.magnify, 1.5f, 8.0f);
  // Each shape tool draws its own shape, whatever was remembered.
  if (tool == AnnotateTool::Rectangle) s.shape = OverlayShape::Rectangle;
  if (tool == AnnotateTool::Ellipse) s.shape = OverlayShape::Ellipse;
  if (tool == AnnotateTool::Polygon) s.shape = OverlayShape::Polygon;
}

void choose_tool(EditorModel& m, AnnotateTool requested, const settings::ShotAnnotateMemory* memory) {
  const AnnotateTool t = requested == m.tool ? AnnotateTool::Select : requested;
  GestureState& g = m.gesture;
  // A typed crop size is applied first; leaving the crop tool then drops it.
  end_crop_size_edit(m);
  m.open_menu = kMenuNone;
  g.hover_band.reset();
  g.drag_band.reset();
  if (t != AnnotateTool::Select) {
    m.selected_layer.reset();
    m.selection.clear();
    m.selected_capture.reset();
    m.selected_overlay.reset();
    m.props_tab = PropsTab::Annotate;
    m.tool = t;
    if (t == AnnotateTool::Crop) {
      if (!m.crop_active) {
        m.crop_active = true;
        m.crop_rect = {0.0f, 0.0f, 1.0f, 1.0f};
      }
    } else {
      m.crop_active = false;
    }
    m.slice_band.reset();
  } else {
    m.tool = AnnotateTool::Select;
    m.crop_active = false;
  }
  if (m.drag) {
    m.drag.reset();
    g.clear_payload();
    g.stroke_points.clear();
  }
  reset_tool_style(m.style, t);
  if (is_drawing_tool(t) && memory) {
    if (const std::optional<std::string_view> key = memory_key(t)) {
      if (const settings::ShotAnnotateToolPrefs* p = memory->get(*key)) {
        apply_remembered_prefs(m.style, t, *p, m.doc);
      }
    }
  }
  if (t == AnnotateTool::Rectangle) m.style.shape = OverlayShape::Rectangle;
  if (t == AnnotateTool::Ellipse) m.style.shape = OverlayShape::Ellipse;
  if (t == AnnotateTool::Polygon) m.style.shape = OverlayShape::Polygon;
  m.mark(kDirtyPanels | kDirtyCanvas | kDirtySelection);
  m.notify();
}

std::optional<std::pair<std::string_view, settings::ShotAnnotateToolPrefs>> tool_prefs_to_remember(
    const EditorModel& m) {
  using settings::ShotAnnotateToolPrefs;
  if (m.selected_layer) {
    const LayerList& layers = m.doc.layers();
    if (*m.selected_layer >= layers.size()) return std::nullopt;
    const ShotLayer& l = layers[*m.selected_layer];
    const std::optional<std::string_view> key = settings::tool_name_for_mode(l.mode);
    if (!key) return std::nullopt;
    ShotAnnotateToolPrefs p = ShotAnnotateToolPrefs::from_layer(l.mode, l.layer);
    if (l.mode == OverlayMode::Step) p.step_format = m.doc.step_format();
    return std::pair{*key, std::move(p)};
  }
  const std::optional<std::string_view> key = memory_key(m.tool);
  if (!key) return std::nullopt;
  const ToolStyle& s = m.style;
  ShotAnnotateToolPrefs p;
  switch (m.tool) {
    case AnnotateTool::Arrow:
      p.color = s.color;
      p.stroke_px = s.stroke_px;
      p.opacity = s.opacity;
      p.arrow_head = s.arrow_head;
      p.both_ends = s.both_ends;
      p.path_kind = s.path_kind;
      p.stroke_style = s.stroke_style;
      break;
    case AnnotateTool::Rectangle:
    case AnnotateTool::Ellipse:
    case AnnotateTool::Polygon:
      p.color = s.color;
      p.stroke_px = s.stroke_px;
      p.opacity = s.opacity;
      p.shape = s.shape;
      p.fill = s.fill;
      p.round = s.round;
      p.polygon_sides = s.polygon_sides;
      p.stroke_style = s.stroke_style;
      break;
    case AnnotateTool::Highlighter:
      p.color = color_or_highlighter_default(s.color);
      p.stroke_px = s.stroke_px;
      p.opacity = s.opacity;
      p.highlight_style = s.highlight_style;
      break;
    case AnnotateTool::Spotlight:
      p.spotlight_opacity = s.spotlight_opacity;
      p.spotlight_blur = s.spotlight_blur;
      break;
    case AnnotateTool::Mosaic:
      p.mosaic_style = s.mosaic_style;
      p.mosaic_cell = s.mosaic_cell;
      break;
    case AnnotateTool::Blur:
      p.blur_radius = s.blur_radius;
      break;
    case AnnotateTool::Text:
      p.color = s.color;
      p.opacity = s.opacity;
      p.text_size = s.text_size;
      p.text_bold = s.text_bold;
      p.text_bg = s.text_bg;
      p.text_bg_color = s.text_bg_color;
      p.text_bg_radius_px = s.text_bg_radius_px;
      if (!s.font.empty()) p.font = s.font;
      break;
    case AnnotateTool::Step:
      p.color = s.color;
      p.opacity = s.opacity;
      p.step_size = s.step_size;
      p.step_style = s.step_style;
      p.step_format = m.doc.step_format();
      if (s.step_text_color) p.step_text_color = s.step_text_color->to_hex();
      if (!s.font.empty()) p.font = s.font;
      break;
    case AnnotateTool::Pen:
      p.color = s.color;
      p.stroke_px = s.stroke_px;
      p.opacity = s.opacity;
      p.stroke_style = s.stroke_style;
      break;
    case AnnotateTool::Magnifier:
      p.color = s.color;
      p.stroke_px = s.stroke_px;
      p.magnify = s.magnify;
      break;
    case AnnotateTool::Select:
    case AnnotateTool::Crop:
      return std::nullopt;
  }
  return std::pair{*key, std::move(p)};
}

bool remember_tool_prefs(const EditorModel& m, settings::ScreenshotSettings& screenshot) {
  if (!screenshot.remember_annotate_style) return false;
  auto entry = tool_prefs_to_remember(m);
  if (!entry) return false;
  return screenshot.annotate_style_memory.set(entry->first, std::move(entry->second));
}

float highlighter_preset(float p) {
  const float d14 = std::abs(p - 14.0f);
  const float d24 = std::abs(p - 24.0f);
  const float d40 = std::abs(p - 40.0f);
  if (d40 < std::min(d14, d24)) return 40.0f;
  if (d14 < d24) return 14.0f;
  return 24.0f;
}

float highlighter_width(const ToolStyle& style, const std::optional<text_band::TextBand>& band,
                        uint32_t base_h, uint32_t search_h) {
  const float preset = highlighter_preset(style.stroke_px);
  // Each stroke brush paints a band this many times its stroke width.
  const float k = style.highlight_style == OverlayHighlightStyle::Soft     ? 1.7f
                  : style.highlight_style == OverlayHighlightStyle::Chisel ? 1.9f
                                                                           : 1.4f;
  // Away from text the painted band is as wide as the preset (a box, as
  // tall).
  if (!band) {
    const bool stroke = style.highlight_style == OverlayHighlightStyle::Marker ||
                        style.highlight_style == OverlayHighlightStyle::Soft ||
                        style.highlight_style == OverlayHighlightStyle::Chisel;
    return stroke ? preset / k : preset;
  }
  float a = static_cast<float>(band->height) * static_cast<float>(base_h) /
            static_cast<float>(std::max<uint32_t>(search_h, 1));
  a = std::clamp(std::max(a, 8.0f) / k, 8.0f, 192.0f);
  return std::clamp(a * preset / 24.0f, 8.0f, 96.0f);
}

DrawnLayerStyle drawn_layer_style(const ToolStyle& s, OverlayMode mode, OverlayShape shape, bool snapped) {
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
  d.step_size = s.step_size;
  d.step_text_color = s.step_text_color;
  d.magnify = s.magnify;
  d.opacity = s.opacity;
  return d;
}

void apply_tool_style(const ToolStyle& s, OverlayMode mode, OverlayLayer& layer, float highlighter_width_px,
                      bool band_snapped) {
  const bool keeps_own_colour = mode == OverlayMode::Highlight || mode == OverlayMode::Blur;
  if (!keeps_own_colour) {
    layer.color = color_or_black(mode_color_or_default(s.color, mode));
    if (mode != OverlayMode::Text && mode != OverlayMode::Mosaic)
      layer.stroke_px = std::clamp(
          s.stroke_px, 1.0f, mode == OverlayMode::Step ? overlay::kMaxStepStrokePx : overlay::kMaxStrokePx);
  }
  apply_drawn_style(drawn_layer_style(s, mode, s.shape, band_snapped), mode, layer);
  switch (mode) {
    case OverlayMode::Highlight:
      layer.color = color_or_black(kSpotlightColor);
      break;
    case OverlayMode::Text: {
      OverlayContent& c = layer.content_mut();
      c.text_size = s.text_size;
      c.text_bold = s.text_bold;
      c.text.clear();
      c.text_bg_radius_px = s.text_bg_radius_px;
      if (s.text_bg) c.text_bg_color = color_or_black(s.text_bg_color);
      break;
    }
    case OverlayMode::Highlighter:
      layer.color = color_or_black(color_or_highlighter_default(s.color));
      layer.stroke_px = highlighter_width_px;
      break;
    default:
      break;
  }
}

std::vector<std::string> filter_font_names(std::span<const std::string> families) {
  std::vector<std::string> kept;
  for (const std::string& name : families) {
    const std::string_view t = ascii::trim(name);
    if (t.empty() || t.front() == '.' || ascii::equal_ignoring_case(t, "LastResort")) continue;
    kept.push_back(name);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const std::string& a, const std::string& b) {
    return ascii::lowered(a) < ascii::lowered(b);
  });
  std::vector<std::string> out;
  for (std::string& name : kept) {
    if (!out.empty() && ascii::equal_ignoring_case(out.back(), name)) continue;
    out.push_back(std::move(name));
  }
  return out;
}

}  // namespace orvel_app::annotate
