#include "app/document/overlay_wire.hpp"

#include <array>
#include <cmath>
#include <type_traits>

namespace orvel_app {
namespace {

namespace json = orvel_core::json;

// The keys in declaration order: the writing order and the array form's order.
constexpr std::array<std::string_view, 41> kFields{"enabled",
                                                   "shape",
                                                   "center",
                                                   "size",
                                                   "aspect",
                                                   "opacity",
                                                   "feather",
                                                   "blur_radius",
                                                   "round",
                                                   "color",
                                                   "stroke_px",
                                                   "text",
                                                   "text_size",
                                                   "text_bold",
                                                   "text_bg_color",
                                                   "text_color",
                                                   "text_bg_radius_px",
                                                   "step_style",
                                                   "step_custom",
                                                   "highlight_style",
                                                   "font",
                                                   "polygon_sides",
                                                   "rotate",
                                                   "mosaic_style",
                                                   "mosaic_cell",
                                                   "magnify",
                                                   "text_tail",
                                                   "from",
                                                   "to",
                                                   "points",
                                                   "dashed",
                                                   "stroke_style",
                                                   "arrow_head",
                                                   "both_ends",
                                                   "path_kind",
                                                   "stroke_motion",
                                                   "stroke_reverse",
                                                   "stroke_loop",
                                                   "stroke_speed",
                                                   "fade_in_ms",
                                                   "fade_out_ms"};

constexpr std::string_view kRecordExpected = "struct OverlayLayerWire";
constexpr std::string_view kPairExpected = "a tuple of size 2";
constexpr std::string_view kSurplusExpected = "fewer elements in array";

// ---------------------------------------------------------------------------
// Value readers by field type.

template <class T>
json::Result<void> store(json::Result<T> r, T& out) {
  if (!r) return std::unexpected(std::move(r.error()));
  out = std::move(*r);
  return {};
}

json::Result<void> read_value(const json::Value& v, bool& out) { return store(json::read_bool(v), out); }
json::Result<void> read_value(const json::Value& v, uint8_t& out) { return store(json::read_u8(v), out); }
json::Result<void> read_value(const json::Value& v, uint32_t& out) { return store(json::read_u32(v), out); }
json::Result<void> read_value(const json::Value& v, float& out) { return store(json::read_f32(v), out); }
json::Result<void> read_value(const json::Value& v, std::string& out) {
  return store(json::read_string(v), out);
}

// A pair: an array of exactly two numbers.
json::Result<void> read_value(const json::Value& v, OverlayPoint& out) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, kPairExpected));
  const auto& items = v.items();
  OverlayPoint pair{};
  for (size_t i = 0; i < 2; ++i) {
    if (i >= items.size()) return std::unexpected(json::invalid_length(items.size(), kPairExpected, v.pos()));
    if (auto r = read_value(items[i], pair[i]); !r) return r;
  }
  if (items.size() > 2) return std::unexpected(json::invalid_length(items.size(), kSurplusExpected, v.pos()));
  out = pair;
  return {};
}

json::Result<void> read_value(const json::Value& v, std::vector<OverlayPoint>& out) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<OverlayPoint> points(v.items().size());
  for (size_t i = 0; i < points.size(); ++i) {
    if (auto r = read_value(v.items()[i], points[i]); !r) return r;
  }
  out = std::move(points);
  return {};
}

template <class E>
requires std::is_enum_v<E> json::Result<void> read_value(const json::Value& v, E& out) {
  return store(read_enum<E>(v), out);
}

// Null and an absent key both mean none.
template <class T>
json::Result<void> read_value(const json::Value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto r = read_value(v, value); !r) return r;
  out = std::move(value);
  return {};
}

// Calls f(member) for the record field at `index` of kFields.
template <class F>
json::Result<void> with_field(OverlayLayerWire& w, size_t index, F&& f) {
  switch (index) {
    case 0:
      return f(w.enabled);
    case 1:
      return f(w.shape);
    case 2:
      return f(w.center);
    case 3:
      return f(w.size);
    case 4:
      return f(w.aspect);
    case 5:
      return f(w.opacity);
    case 6:
      return f(w.feather);
    case 7:
      return f(w.blur_radius);
    case 8:
      return f(w.round);
    case 9:
      return f(w.color);
    case 10:
      return f(w.stroke_px);
    case 11:
      return f(w.text);
    case 12:
      return f(w.text_size);
    case 13:
      return f(w.text_bold);
    case 14:
      return f(w.text_bg_color);
    case 15:
      return f(w.text_color);
    case 16:
      return f(w.text_bg_radius_px);
    case 17:
      return f(w.step_style);
    case 18:
      return f(w.step_custom);
    case 19:
      return f(w.highlight_style);
    case 20:
      return f(w.font);
    case 21:
      return f(w.polygon_sides);
    case 22:
      return f(w.rotate);
    case 23:
      return f(w.mosaic_style);
    case 24:
      return f(w.mosaic_cell);
    case 25:
      return f(w.magnify);
    case 26:
      return f(w.text_tail);
    case 27:
      return f(w.from);
    case 28:
      return f(w.to);
    case 29:
      return f(w.points);
    case 30:
      return f(w.dashed);
    case 31:
      return f(w.stroke_style);
    case 32:
      return f(w.arrow_head);
    case 33:
      return f(w.both_ends);
    case 34:
      return f(w.path_kind);
    case 35:
      return f(w.stroke_motion);
    case 36:
      return f(w.stroke_reverse);
    case 37:
      return f(w.stroke_loop);
    case 38:
      return f(w.stroke_speed);
    case 39:
      return f(w.fade_in_ms);
    case 40:
      return f(w.fade_out_ms);
    default:
      return {};
  }
}

json::Result<void> read_field(OverlayLayerWire& w, size_t index, const json::Value& v) {
  return with_field(w, index, [&](auto& member) { return read_value(v, member); });
}

size_t field_index(std::string_view key) {
  for (size_t i = 0; i < kFields.size(); ++i) {
    if (kFields[i] == key) return i;
  }
  return kFields.size();
}

// ---------------------------------------------------------------------------
// Writing. A number that is not finite is replaced by the key's default.

void write_pair(json::Writer& w, OverlayPoint p, OverlayPoint fallback) {
  p = overlay::finite_or(p, fallback);
  w.begin_array();
  w.f32(p[0]);
  w.f32(p[1]);
  w.end_array();
}

bool is_finite(OverlayPoint p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

// An optional number whose default is none: null when absent or not finite.
void write_number_or_null(json::Writer& w, std::optional<float> v) {
  if (v && std::isfinite(*v)) {
    w.f32(*v);
  } else {
    w.null();
  }
}

// ---------------------------------------------------------------------------
// Colours.

OverlayColor color_or_black(std::string_view text) {
  return OverlayColor::parse(text).value_or(OverlayColor());
}

std::optional<OverlayColor> optional_color(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return color_or_black(*text);
}

std::optional<std::string> optional_hex(const std::optional<OverlayColor>& color) {
  if (!color) return std::nullopt;
  return color->to_hex();
}

// True when a content value of the record differs from its default, so the
// layer needs its own content record. Coordinates are compared exactly; NaN
// differs from everything.
bool needs_content(const OverlayLayerWire& w) {
  const auto differs = [](OverlayPoint p, OverlayPoint d) { return !(p[0] == d[0]) || !(p[1] == d[1]); };
  return !w.text.empty() || !w.font.empty() || !w.points.empty() || w.text_size || w.text_bg_color ||
         w.text_color || w.text_bg_radius_px || w.blur_radius || w.magnify || w.text_tail || w.text_bold ||
         w.step_custom || w.step_style != OverlayStepStyle::Filled ||
         w.highlight_style != OverlayHighlightStyle::Rect || w.mosaic_style != OverlayMosaicStyle::Classic ||
         !(w.mosaic_cell == overlay::kDefaultMosaicCell) || differs(w.from, overlay::kDefaultFrom) ||
         differs(w.to, overlay::kDefaultTo);
}

}  // namespace

json::Result<OverlayLayerWire> OverlayLayerWire::deserialize(const json::Value& value) {
  OverlayLayerWire wire;
  if (value.is_array()) {
    const auto& items = value.items();
    if (items.size() > kFields.size()) {
      return std::unexpected(json::invalid_length(items.size(), kSurplusExpected, value.pos()));
    }
    for (size_t i = 0; i < items.size(); ++i) {
      if (auto r = read_field(wire, i, items[i]); !r) return std::unexpected(std::move(r.error()));
    }
    return wire;
  }
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, kRecordExpected));

  std::array<bool, kFields.size()> seen{};
  for (const json::Member& m : value.members()) {
    const size_t index = field_index(m.key);
    if (index == kFields.size()) continue;  // not a key of the record: skipped unread
    if (seen[index]) return std::unexpected(json::duplicate_field(m.key, m.key_pos));
    seen[index] = true;
    if (auto r = read_field(wire, index, m.value); !r) return std::unexpected(std::move(r.error()));
  }
  return wire;
}

void OverlayLayerWire::serialize(json::Writer& w) const {
  using overlay::finite_or;
  w.begin_object();
  w.key("enabled");
  w.boolean(enabled);
  w.key("shape");
  write_enum(w, shape);
  w.key("center");
  write_pair(w, center, overlay::kDefaultCenter);
  w.key("size");
  w.f32(finite_or(size, overlay::kDefaultSize));
  w.key("aspect");
  w.f32(finite_or(aspect, overlay::kDefaultAspect));
  w.key("opacity");
  w.f32(finite_or(opacity, overlay::kDefaultOpacity));
  w.key("feather");
  w.f32(finite_or(feather, overlay::kDefaultFeather));
  w.key("blur_radius");
  write_number_or_null(w, blur_radius);
  w.key("round");
  w.f32(finite_or(round, overlay::kDefaultRound));
  w.key("color");
  w.string(color);
  w.key("stroke_px");
  w.f32(finite_or(stroke_px, overlay::kDefaultStrokePx));
  w.key("text");
  w.string(text);
  w.key("text_size");
  write_number_or_null(w, text_size);
  w.key("text_bold");
  w.boolean(text_bold);
  if (text_bg_color) {
    w.key("text_bg_color");
    w.string(*text_bg_color);
  }
  if (text_color) {
    w.key("text_color");
    w.string(*text_color);
  }
  if (text_bg_radius_px && std::isfinite(*text_bg_radius_px)) {
    w.key("text_bg_radius_px");
    w.f32(*text_bg_radius_px);
  }
  w.key("step_style");
  write_enum(w, step_style);
  w.key("step_custom");
  w.boolean(step_custom);
  w.key("highlight_style");
  write_enum(w, highlight_style);
  if (!font.empty()) {
    w.key("font");
    w.string(font);
  }
  w.key("polygon_sides");
  w.u64(polygon_sides);
  w.key("rotate");
  w.f32(finite_or(rotate, overlay::kDefaultRotate));
  w.key("mosaic_style");
  write_enum(w, mosaic_style);
  w.key("mosaic_cell");
  w.f32(finite_or(mosaic_cell, overlay::kDefaultMosaicCell));
  if (magnify && std::isfinite(*magnify)) {
    w.key("magnify");
    w.f32(*magnify);
  }
  if (text_tail && is_finite(*text_tail)) {
    w.key("text_tail");
    write_pair(w, *text_tail, *text_tail);
  }
  w.key("from");
  write_pair(w, from, overlay::kDefaultFrom);
  w.key("to");
  write_pair(w, to, overlay::kDefaultTo);
  if (!points.empty()) {
    w.key("points");
    w.begin_array();
    for (const OverlayPoint& p : points) {
      write_pair(w, p, {overlay::kDefaultPointCoordinate, overlay::kDefaultPointCoordinate});
    }
    w.end_array();
  }
  w.key("dashed");
  w.boolean(dashed);
  w.key("stroke_style");
  write_enum(w, stroke_style);
  w.key("arrow_head");
  write_enum(w, arrow_head);
  w.key("both_ends");
  w.boolean(both_ends);
  w.key("path_kind");
  write_enum(w, path_kind);
  w.key("stroke_motion");
  write_enum(w, stroke_motion);
  w.key("stroke_reverse");
  w.boolean(stroke_reverse);
  w.key("stroke_loop");
  w.boolean(stroke_loop);
  w.key("stroke_speed");
  w.f32(finite_or(stroke_speed, overlay::kDefaultStrokeSpeed));
  w.key("fade_in_ms");
  w.u64(fade_in_ms);
  w.key("fade_out_ms");
  w.u64(fade_out_ms);
  w.end_object();
}

OverlayLayerWire OverlayLayerWire::from_layer(OverlayLayer layer) {
  OverlayLayerWire w;
  w.enabled = layer.enabled;
  w.shape = layer.shape;
  w.center = layer.center;
  w.size = layer.size;
  w.aspect = layer.aspect;
  w.opacity = layer.opacity;
  w.feather = layer.feather;
  w.round = layer.round;
  w.color = layer.color.to_hex();
  w.stroke_px = layer.stroke_px;
  w.polygon_sides = layer.polygon_sides;
  w.rotate = layer.rotate;
  w.dashed = layer.dashed;
  w.stroke_style = layer.stroke_style;
  w.arrow_head = layer.arrow_head;
  w.both_ends = layer.both_ends;
  w.path_kind = layer.path_kind;
  w.stroke_motion = layer.stroke_motion;
  w.stroke_reverse = layer.stroke_reverse;
  w.stroke_loop = layer.stroke_loop;
  w.stroke_speed = layer.stroke_speed;
  w.fade_in_ms = layer.fade_in_ms;
  w.fade_out_ms = layer.fade_out_ms;

  if (!layer.has_content()) return w;  // the record's defaults are the content defaults
  OverlayContent& c = layer.content_mut();
  w.text = std::move(c.text);
  w.font = std::move(c.font);
  w.points = std::move(c.points);
  w.text_size = c.text_size;
  w.text_bg_color = optional_hex(c.text_bg_color);
  w.text_color = optional_hex(c.text_color);
  w.text_bg_radius_px = c.text_bg_radius_px;
  w.blur_radius = c.blur_radius;
  w.magnify = c.magnify;
  w.from = c.from;
  w.to = c.to;
  w.text_tail = c.text_tail;
  w.mosaic_cell = c.mosaic_cell;
  w.text_bold = c.text_bold;
  w.step_custom = c.step_custom;
  w.step_style = c.step_style;
  w.highlight_style = c.highlight_style;
  w.mosaic_style = c.mosaic_style;
  return w;
}

OverlayLayer from_wire(OverlayLayerWire wire) {
  OverlayLayer layer;
  layer.enabled = wire.enabled;
  layer.shape = wire.shape;
  layer.center = wire.center;
  layer.size = wire.size;
  layer.aspect = wire.aspect;
  layer.opacity = wire.opacity;
  layer.feather = wire.feather;
  layer.round = wire.round;
  layer.color = color_or_black(wire.color);
  layer.stroke_px = wire.stroke_px;
  layer.polygon_sides = wire.polygon_sides;
  layer.rotate = wire.rotate;
  layer.dashed = wire.dashed;
  layer.stroke_style = wire.stroke_style;
  layer.arrow_head = wire.arrow_head;
  layer.both_ends = wire.both_ends || wire.arrow_head == OverlayArrowHead::Both;
  layer.path_kind = wire.path_kind;
  layer.stroke_motion = wire.stroke_motion;
  layer.stroke_reverse = wire.stroke_reverse;
  layer.stroke_loop = wire.stroke_loop;
  layer.stroke_speed = wire.stroke_speed;
  layer.fade_in_ms = wire.fade_in_ms;
  layer.fade_out_ms = wire.fade_out_ms;

  if (!needs_content(wire)) return layer;
  OverlayContent& c = layer.content_mut();
  c.text = std::move(wire.text);
  c.font = std::move(wire.font);
  c.points = std::move(wire.points);
  c.text_size = wire.text_size;
  c.text_bg_color = optional_color(wire.text_bg_color);
  c.text_color = optional_color(wire.text_color);
  c.text_bg_radius_px = wire.text_bg_radius_px;
  c.blur_radius = wire.blur_radius;
  c.magnify = wire.magnify;
  c.from = wire.from;
  c.to = wire.to;
  c.text_tail = wire.text_tail;
  c.mosaic_cell = wire.mosaic_cell;
  c.text_bold = wire.text_bold;
  c.step_custom = wire.step_custom;
  c.step_style = wire.step_style;
  c.highlight_style = wire.highlight_style;
  c.mosaic_style = wire.mosaic_style;
  return layer;
}

void serialize_layer_field(json::Writer& w, const OverlayLayer& layer) {
  w.key("layer");
  OverlayLayerWire::from_layer(layer).serialize(w);
}

}  // namespace orvel_app
