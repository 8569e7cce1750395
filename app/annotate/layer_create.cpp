#include "app/annotate/layer_create.hpp"

#include <algorithm>

#include "app/document/layer_edit.hpp"

namespace orvel_app::annotate {

namespace {

size_t append_layer(AnnotateDoc& doc, OverlayMode mode, OverlayLayer layer) {
  LayerList& list = doc.layers_mut();
  list.push_back(ShotLayer{mode, std::move(layer), std::nullopt});
  return list.size() - 1;
}

}  // namespace

OverlayColor color_or_black(std::string_view text) {
  return OverlayColor::parse(text).value_or(OverlayColor::rgb(0, 0, 0));
}

void apply_drawn_style(const DrawnLayerStyle& s, OverlayMode mode, OverlayLayer& layer) {
  layer.stroke_style = s.stroke_style;
  layer.dashed = s.stroke_style != OverlayStrokeStyle::Solid;
  if (!s.font.empty()) layer.content_mut().font = s.font;
  // A spotlight dims by its own opacity, and a blur is never see-through.
  if (s.opacity && mode != OverlayMode::Highlight && mode != OverlayMode::Blur) layer.opacity = *s.opacity;
  switch (mode) {
    case OverlayMode::Box:
    case OverlayMode::Outline:
    case OverlayMode::Circle:
      layer.shape = s.shape;
      layer.polygon_sides = s.polygon_sides;
      layer.round = s.round;
      if (s.shape == OverlayShape::Circle || s.shape == OverlayShape::Square) layer.aspect = 1.0f;
      break;
    case OverlayMode::Magnifier:
      layer.shape = OverlayShape::Circle;
      layer.aspect = 1.0f;
      layer.content_mut().magnify = s.magnify;
      break;
    case OverlayMode::Arrow:
      layer.arrow_head = s.arrow_head;
      layer.both_ends = s.both_ends;
      layer.path_kind = s.path_kind;
      break;
    case OverlayMode::Highlighter:
      layer.content_mut().highlight_style = s.highlight_style;
      // Ink that hides the text it marks is no highlighter.
      layer.opacity = std::clamp(layer.opacity, 0.28f, 0.62f);
      if (s.band_snapped) {
        layer.round = 0.5f;
      } else if (s.highlight_style == OverlayHighlightStyle::Rect) {
        layer.round = std::max(layer.round, 0.42f);
      }
      break;
    case OverlayMode::Mosaic: {
      OverlayContent& c = layer.content_mut();
      c.mosaic_style = s.mosaic_style;
      if (s.mosaic_cell > 0.0f) c.mosaic_cell = s.mosaic_cell;
      const bool blurred = s.mosaic_style == OverlayMosaicStyle::BlurSmooth ||
                           s.mosaic_style == OverlayMosaicStyle::BlurSecure;
      if (blurred && s.blur_radius) c.blur_radius = s.blur_radius;
      break;
    }
    case OverlayMode::Step:
      apply_step_style(s.step_style, s.step_size, s.step_text_color, layer);
      break;
    case OverlayMode::Blur:
      if (s.blur_radius) layer.content_mut().blur_radius = s.blur_radius;
      break;
    case OverlayMode::Highlight:
      layer.shape = OverlayShape::RoundedRect;
      layer.round = 0.14f;
      layer.opacity = s.spotlight_opacity;
      layer.content_mut().blur_radius = s.spotlight_blur;
      break;
    case OverlayMode::Mask:
    case OverlayMode::Text:
    case OverlayMode::Pen:
      break;
  }
}

void apply_step_style(OverlayStepStyle style, float size, const std::optional<OverlayColor>& text_color,
                      OverlayLayer& layer) {
  OverlayContent& c = layer.content_mut();
  c.step_style = style;
  c.text_bold = true;
  layer.size = std::clamp(size, kLeastStepSize, kMostStepSize);
  if (text_color) c.text_color = text_color;
}

size_t add_drawn_layer(AnnotateDoc& doc, OverlayMode mode, std::string_view color, const DrawnLayerStyle& s,
                       Point from, Point to, float image_w, float image_h, float stroke) {
  doc.checkpoint();
  OverlayLayer layer = OverlayLayer::for_mode(mode);
  layer.enabled = true;
  if (mode == OverlayMode::Step) doc.write_next_step_label(layer);
  apply_drawn_style(s, mode, layer);
  shot_annotate::apply_drag_geometry(layer, mode, from[0], from[1], to[0], to[1], image_w, image_h);
  layer.color = color_or_black(color);
  layer.stroke_px = std::clamp(stroke, 1.0f, overlay::kMaxStrokePx);
  return append_layer(doc, mode, std::move(layer));
}

size_t add_step_layer(AnnotateDoc& doc, std::string_view color, OverlayArrowHead link_head,
                      const StepLayerStyle& s, Point at, Point release, float image_w, float image_h,
                      float stroke) {
  doc.checkpoint();
  OverlayLayer layer = OverlayLayer::for_mode(OverlayMode::Step);
  doc.write_next_step_label(layer);
  layer.color = color_or_black(color);
  layer.stroke_px = std::clamp(stroke, 1.0f, overlay::kMaxStepStrokePx);
  apply_step_style(s.step_style, s.step_size, s.step_text_color, layer);
  if (!s.font.empty()) layer.content_mut().font = s.font;
  if (s.opacity) layer.opacity = *s.opacity;
  layer.center = {std::clamp(at[0], -1.5f, 2.5f), std::clamp(at[1], -1.5f, 2.5f)};
  size_t last = append_layer(doc, OverlayMode::Step, layer);

  const StepLabel next = doc.next_step_label();
  StepLinkArrow arrow;
  arrow.color = std::string(color);
  arrow.width_given = true;
  arrow.width = stroke;
  arrow.head = link_head;
  std::optional<StepLink> link = shot_annotate::preview_step_link_from_layer(
      doc.layers()[last].layer, arrow, next.text, next.custom, release[0], release[1], image_w, image_h);
  if (link) {
    LayerList& list = doc.layers_mut();
    list.push_back(std::move(link->arrow));
    list.push_back(std::move(link->step));
    last = list.size() - 1;
  }
  return last;
}

size_t add_text_layer(AnnotateDoc& doc, std::string_view color, const TextLayerStyle& s, Point from, Point to,
                      float image_w, float image_h, float stroke, const shot_annotate::TextMeasure& measure) {
  doc.checkpoint();
  OverlayLayer layer = OverlayLayer::for_mode(OverlayMode::Text);
  layer.enabled = true;
  OverlayContent& c = layer.content_mut();
  c.text_size = s.text_size;
  c.text_bold = s.bold;
  c.text.clear();
  c.text_bg_radius_px = s.bg_radius;
  if (s.bg) c.text_bg_color = color_or_black(s.bg_color);
  if (!s.font.empty()) c.font = s.font;
  if (s.opacity) layer.opacity = *s.opacity;
  shot_annotate::fit_text_layer(layer, "", image_w, image_h, measure);
  shot_annotate::apply_drag_geometry(layer, OverlayMode::Text, from[0], from[1], to[0], to[1], image_w,
                                     image_h);
  layer.color = color_or_black(color);
  layer.stroke_px = std::clamp(stroke, 1.0f, overlay::kMaxStrokePx);
  return append_layer(doc, OverlayMode::Text, std::move(layer));
}

void finish_highlighter_layer(AnnotateDoc& doc, HighlighterFinish finish) {
  if (doc.layers().empty()) return;
  ShotLayer& last = doc.layers_mut().back();
  last.mode = OverlayMode::Highlighter;
  OverlayContent& c = last.layer.content_mut();
  c.highlight_style = finish.highlight_style;
  if (!finish.font.empty()) c.font = std::move(finish.font);
  if (finish.opacity) last.layer.opacity = std::clamp(*finish.opacity, 0.28f, 0.62f);
}

void finish_blur_layer(AnnotateDoc& doc, std::optional<float> blur_radius) {
  if (doc.layers().empty()) return;
  ShotLayer& last = doc.layers_mut().back();
  last.mode = OverlayMode::Blur;
  if (blur_radius) last.layer.content_mut().blur_radius = blur_radius;
}

}  // namespace orvel_app::annotate
