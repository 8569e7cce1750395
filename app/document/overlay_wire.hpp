// The stored form of one annotation layer: the record under an element's
// "layer" key in a shot package's project.json. The element's "mode" and
// "group" sit beside it; the record itself carries no layer kind.
//
// The record holds 41 keys in a fixed order. Reading accepts the object form
// (keys in any order, unknown keys skipped, a repeated key an error) and the
// array form (values in key order, missing trailing values defaulted); every
// key is optional. Writing gives the object form. Neither reading nor the
// conversions check ranges: values are limited when a layer is drawn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/document/overlay_layer.hpp"
#include "core/json.hpp"

namespace orvel_app {

struct OverlayLayerWire {
  bool enabled = true;
  OverlayShape shape = OverlayShape::Circle;
  OverlayPoint center = overlay::kDefaultCenter;
  float size = overlay::kDefaultSize;
  float aspect = overlay::kDefaultAspect;
  float opacity = overlay::kDefaultOpacity;
  float feather = overlay::kDefaultFeather;
  std::optional<float> blur_radius;
  float round = overlay::kDefaultRound;
  std::string color = "#000000";  // colour text, read leniently by OverlayColor::parse
  float stroke_px = overlay::kDefaultStrokePx;
  std::string text;
  std::optional<float> text_size;
  bool text_bold = false;
  std::optional<std::string> text_bg_color;
  std::optional<std::string> text_color;
  std::optional<float> text_bg_radius_px;
  OverlayStepStyle step_style = OverlayStepStyle::Filled;
  bool step_custom = false;
  OverlayHighlightStyle highlight_style = OverlayHighlightStyle::Rect;
  std::string font;
  uint8_t polygon_sides = 6;
  float rotate = overlay::kDefaultRotate;
  OverlayMosaicStyle mosaic_style = OverlayMosaicStyle::Classic;
  float mosaic_cell = overlay::kDefaultMosaicCell;
  std::optional<float> magnify;
  std::optional<OverlayPoint> text_tail;
  OverlayPoint from = overlay::kDefaultFrom;
  OverlayPoint to = overlay::kDefaultTo;
  std::vector<OverlayPoint> points;
  bool dashed = false;
  OverlayStrokeStyle stroke_style = OverlayStrokeStyle::Solid;
  OverlayArrowHead arrow_head = OverlayArrowHead::Open;
  bool both_ends = false;
  OverlayPathKind path_kind = OverlayPathKind::Straight;
  OverlayStrokeMotion stroke_motion = OverlayStrokeMotion::Static;
  bool stroke_reverse = false;
  bool stroke_loop = true;
  float stroke_speed = overlay::kDefaultStrokeSpeed;
  uint32_t fade_in_ms = 0;
  uint32_t fade_out_ms = 0;

  // The record of a layer: colours as "#RRGGBB" or "#00000000", the content
  // defaults for a layer without a content record.
  static OverlayLayerWire from_layer(OverlayLayer layer);

  // Reads a record from its object or array form.
  static orvel_core::json::Result<OverlayLayerWire> deserialize(const orvel_core::json::Value& value);

  // Writes the object form as the writer's next value. A number that is not
  // finite has no JSON form: the key's default takes its place (an absent
  // optional value; 0 for a stroke point's coordinate), so the file reads
  // back.
  void serialize(orvel_core::json::Writer& w) const;

  friend bool operator==(const OverlayLayerWire&, const OverlayLayerWire&) = default;
};

// The layer of a record: colour texts parsed (unreadable ones give black),
// `both_ends` also set by the "both" arrow head, and a content record only
// when some content value differs from its default.
OverlayLayer from_wire(OverlayLayerWire wire);

// Writes the key "layer" and the record of `layer` inside an element object.
void serialize_layer_field(orvel_core::json::Writer& w, const OverlayLayer& layer);

}  // namespace orvel_app
