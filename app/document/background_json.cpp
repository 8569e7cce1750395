#include "app/document/background_json.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "app/document/project_values.hpp"
#include "app/document/record_fields.hpp"

namespace orvel_app {
namespace {

namespace json = orvel_core::json;
using orvel_core::read_enum;
using orvel_core::write_enum;
using scene::CustomGradient;
using scene::GradientStop;

// Keys in field order: the writing order and the array form's order.
constexpr std::string_view kStyleFields[] = {
    "aspect",        "aspect_label_key", "fill",   "color",     "color2", "gradient_id", "custom_gradient",
    "radius",        "canvas_radius",    "shadow", "padding",   "inset",  "wallpaper",   "wallpaper_pack",
    "wallpaper_key", "wallpaper_random", "blur",   "image_fit", "align",  "frame"};
constexpr std::string_view kGradientFields[] = {"spread", "angle", "cx", "cy", "size", "stops"};
constexpr std::string_view kStopFields[] = {"color", "at"};

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

json::Result<GradientStop> read_stop(const json::Value& value) {
  auto record = json::RecordReader::open(value, kStopFields, "struct GradientStop");
  if (!record) return std::unexpected(std::move(record.error()));
  GradientStop stop;
  RecordFields f(*record);
  f.require("color", stop.color, json::read_string);
  f.read("at", stop.at, json::read_f32);
  if (!f.ok()) return std::unexpected(f.error());
  return stop;
}

json::Result<std::vector<GradientStop>> read_stops(const json::Value& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<GradientStop> stops;
  stops.reserve(value.items().size());
  for (const json::Value& item : value.items()) {
    auto stop = read_stop(item);
    if (!stop) return std::unexpected(std::move(stop.error()));
    stops.push_back(std::move(*stop));
  }
  return stops;
}

json::Result<CustomGradient> read_gradient(const json::Value& value) {
  auto record = json::RecordReader::open(value, kGradientFields, "struct CustomGradient");
  if (!record) return std::unexpected(std::move(record.error()));
  CustomGradient gradient;
  RecordFields f(*record);
  f.read("spread", gradient.spread, read_enum<scene::GradientSpread>);
  f.read("angle", gradient.angle, json::read_f32);
  f.read("cx", gradient.cx, json::read_f32);
  f.read("cy", gradient.cy, json::read_f32);
  f.read("size", gradient.size, json::read_f32);
  f.read("stops", gradient.stops, read_stops);
  if (!f.ok()) return std::unexpected(f.error());
  return gradient;
}

json::Result<BackgroundStyle> read_style(const json::Value& value) {
  auto record = json::RecordReader::open(value, kStyleFields, "struct BackgroundStyle");
  if (!record) return std::unexpected(std::move(record.error()));
  BackgroundStyle s;
  RecordFields f(*record);
  f.read("aspect", s.aspect, read_enum<BackgroundAspect>);
  f.read_optional("aspect_label_key", s.aspect_label_key, json::read_string);
  f.read("fill", s.fill, read_enum<BackgroundFill>);
  f.read("color", s.color, json::read_string);
  f.read("color2", s.color2, json::read_string);
  f.read_optional("gradient_id", s.gradient_id, json::read_u8);
  f.read_optional("custom_gradient", s.custom_gradient, read_gradient);
  f.read("radius", s.radius, json::read_f32);
  f.read("canvas_radius", s.canvas_radius, json::read_f32);
  f.read("shadow", s.shadow, project::deserialize_shadow_strength);
  f.read("padding", s.padding, json::read_f32);
  f.read("inset", s.inset, json::read_f32);
  f.read_optional("wallpaper", s.wallpaper, json::read_string);
  f.read("wallpaper_pack", s.wallpaper_pack, read_enum<WallpaperPack>);
  f.read_optional("wallpaper_key", s.wallpaper_key, json::read_string);
  f.read("wallpaper_random", s.wallpaper_random, json::read_bool);
  f.read("blur", s.blur, json::read_f32);
  f.read("image_fit", s.image_fit, read_enum<ImageFit>);
  f.read("align", s.align, read_enum<BackgroundAlign>);
  f.read("frame", s.frame, read_enum<DeviceFrame>);
  if (!f.ok()) return std::unexpected(f.error());
  return s;
}

void write_optional_string(json::Writer& w, const std::optional<std::string>& text) {
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

void write_style(json::Writer& w, const BackgroundStyle& s) {
  w.begin_object();
  w.key("aspect");
  write_enum(w, s.aspect);
  if (s.aspect_label_key) {
    w.key("aspect_label_key");
    w.string(*s.aspect_label_key);
  }
  w.key("fill");
  write_enum(w, s.fill);
  w.key("color");
  w.string(s.color);
  w.key("color2");
  w.string(s.color2);
  if (s.gradient_id) {
    w.key("gradient_id");
    w.u64(*s.gradient_id);
  }
  if (s.custom_gradient) {
    w.key("custom_gradient");
    write_custom_gradient(w, *s.custom_gradient);
  }
  const std::pair<std::string_view, float> numbers[] = {{"radius", s.radius},
                                                        {"canvas_radius", s.canvas_radius},
                                                        {"shadow", s.shadow},
                                                        {"padding", s.padding},
                                                        {"inset", s.inset}};
  for (const auto& [key, value] : numbers) {
    w.key(key);
    w.f32(finite_or(value, 0.0f));
  }
  w.key("wallpaper");
  write_optional_string(w, s.wallpaper);
  w.key("wallpaper_pack");
  write_enum(w, s.wallpaper_pack);
  w.key("wallpaper_key");
  write_optional_string(w, s.wallpaper_key);
  w.key("wallpaper_random");
  w.boolean(s.wallpaper_random);
  w.key("blur");
  w.f32(finite_or(s.blur, 0.0f));
  w.key("image_fit");
  write_enum(w, s.image_fit);
  w.key("align");
  write_enum(w, s.align);
  w.key("frame");
  write_enum(w, s.frame);
  w.end_object();
}

}  // namespace

void write_custom_gradient(json::Writer& w, const CustomGradient& gradient) {
  const CustomGradient defaults;
  w.begin_object();
  w.key("spread");
  write_enum(w, gradient.spread);
  w.key("angle");
  w.f32(finite_or(gradient.angle, defaults.angle));
  w.key("cx");
  w.f32(finite_or(gradient.cx, defaults.cx));
  w.key("cy");
  w.f32(finite_or(gradient.cy, defaults.cy));
  w.key("size");
  w.f32(finite_or(gradient.size, defaults.size));
  w.key("stops");
  w.begin_array();
  for (const GradientStop& stop : gradient.stops) {
    w.begin_object();
    w.key("color");
    w.string(stop.color);
    w.key("at");
    w.f32(finite_or(stop.at, 0.0f));
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

json::Result<std::optional<CustomGradient>> deserialize_custom_gradient(const json::Value& value) {
  if (value.is_null()) return std::nullopt;
  return read_gradient(value);
}

void serialize_background_style(json::Writer& w, std::string_view key,
                                const std::optional<BackgroundStyle>& style) {
  w.key(key);
  if (style) {
    write_style(w, *style);
  } else {
    w.null();
  }
}

json::Result<std::optional<BackgroundStyle>> deserialize_background_style(const json::Value& value) {
  if (value.is_null()) return std::nullopt;
  return read_style(value);
}

}  // namespace orvel_app
