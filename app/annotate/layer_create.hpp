// The document operations that turn a finished drawing gesture into a new
// layer: a dragged shape, arrow, highlight, mosaic, spotlight or magnifier;
// a step marker with its optional link to a second one; an empty text layer;
// and the finish of a freehand stroke as highlighter or blur.
//
// Each takes the style values it needs as one record, filled from the
// editor's current style when the gesture ends, and touches only the
// document: the caller pushes the editor's undo entry, selects and redraws.
// Points are normalised image coordinates; sizes are pixels of the image.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/document/annotate_doc.hpp"
#include "app/document/text_fit.hpp"

namespace orvel_app::annotate {

struct DrawnLayerStyle {
  OverlayStrokeStyle stroke_style = OverlayStrokeStyle::Solid;
  std::string font;
  OverlayMode mode = OverlayMode::Box;
  OverlayShape shape = OverlayShape::Rectangle;
  uint8_t polygon_sides = 6;
  float round = 0.0f;
  OverlayArrowHead arrow_head = OverlayArrowHead::Taper;
  bool both_ends = false;
  OverlayPathKind path_kind = OverlayPathKind::Straight;
  OverlayHighlightStyle highlight_style = OverlayHighlightStyle::Marker;
  bool band_snapped = false;
  float spotlight_opacity = 0.36f;
  float spotlight_blur = 12.0f;
  OverlayMosaicStyle mosaic_style = OverlayMosaicStyle::Classic;
  float mosaic_cell = 0.0f;
  std::optional<float> blur_radius;
  OverlayStepStyle step_style = OverlayStepStyle::Filled;
  float step_size = 0.06f;
  std::optional<OverlayColor> step_text_color;
  float magnify = 2.0f;
  std::optional<float> opacity;
};

struct StepLayerStyle {
  std::string color;
  float stroke_width = 4.0f;
  OverlayStepStyle step_style = OverlayStepStyle::Filled;
  float step_size = 0.06f;
  std::optional<OverlayColor> step_text_color;
  std::string font;
  std::optional<float> opacity;
};

struct TextLayerStyle {
  float text_size = 14.0f;
  bool bold = false;
  float bg_radius = 6.0f;
  bool bg = false;
  std::string bg_color;
  std::string font;
  std::optional<float> opacity;
  float image_w = 1.0f;
  float image_h = 1.0f;
};

struct HighlighterFinish {
  std::string font;
  OverlayHighlightStyle highlight_style = OverlayHighlightStyle::Marker;
  std::optional<float> opacity;
};

using Point = OverlayPoint;

// The colour of a colour text; black for text that does not parse.
OverlayColor color_or_black(std::string_view text);

// The least and most size of a step marker, as a fraction of the canvas.
inline constexpr float kLeastStepSize = 0.02f;
inline constexpr float kMostStepSize = 0.2f;

// Puts `style` on `layer`, a layer of `mode` that carries its mode's
// defaults: one rule for the layer a drag commits and the one shown while
// it is dragged, so what the user set looks the same in both.
void apply_drawn_style(const DrawnLayerStyle& style, OverlayMode mode, OverlayLayer& layer);

// A step marker's style, its size kept within the least and most.
void apply_step_style(OverlayStepStyle style, float size, const std::optional<OverlayColor>& text_color,
                      OverlayLayer& layer);

// A dragged layer of `mode` from `from` to `to`; the index of the new layer.
size_t add_drawn_layer(AnnotateDoc& doc, OverlayMode mode, std::string_view color,
                       const DrawnLayerStyle& style, Point from, Point to, float image_w, float image_h,
                       float stroke);

// A step marker at `at`; when released far enough away, a link arrow and a
// second marker at `release` follow. The index of the last layer added.
size_t add_step_layer(AnnotateDoc& doc, std::string_view color, OverlayArrowHead link_head,
                      const StepLayerStyle& style, Point at, Point release, float image_w, float image_h,
                      float stroke);

// An empty text layer centred on the click, sized for no text.
size_t add_text_layer(AnnotateDoc& doc, std::string_view color, const TextLayerStyle& style, Point from,
                      Point to, float image_w, float image_h, float stroke,
                      const shot_annotate::TextMeasure& measure);

// The last layer (a stroke just pushed) becomes a highlighter stroke.
void finish_highlighter_layer(AnnotateDoc& doc, HighlighterFinish finish);
// The last layer becomes a blur stroke.
void finish_blur_layer(AnnotateDoc& doc, std::optional<float> blur_radius);

}  // namespace orvel_app::annotate
