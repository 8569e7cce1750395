#include "app/document/look_json.hpp"

#include <array>
#include <cmath>
#include <tuple>
#include <utility>

#include "app/document/record_fields.hpp"

namespace orvel_app {
namespace {

namespace json = orvel_core::json;
using orvel_core::read_enum;
using orvel_core::write_enum;

constexpr std::string_view kShot3dFields[] = {"yaw_deg",    "pitch_deg", "roll_deg", "height", "focal_mm",
                                              "aperture",   "focus_x",   "focus_y",  "bokeh",  "shadow",
                                              "reflection", "offset_x",  "offset_y"};
constexpr std::string_view kTransformFields[] = {"rotate", "flip_h", "flip_v"};
constexpr std::array<std::string_view, 10> kWatermarkFields{"text",  "anchor", "opacity", "size", "spacing",
                                                            "angle", "font",   "color",   "bold", "digital"};

// The soft shadow a stored 3D block has when it names none.
constexpr float kStoredShadow = 0.4f;
// Lens and aperture closer than this to their defaults are not written.
constexpr double kLensTolerance = 0.05;
// A focus point closer than this to the centre is not written.
constexpr double kFocusTolerance = 0.0001;

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

bool far_from(float v, float reference, double tolerance) {
  return std::fabs(static_cast<double>(v) - static_cast<double>(reference)) >= tolerance;
}

// A copy whose numbers that are not finite are the stored defaults.
Shot3d finite_shot3d(Shot3d s) {
  const Shot3d d = stored_shot3d_defaults();
  s.yaw_deg = finite_or(s.yaw_deg, d.yaw_deg);
  s.pitch_deg = finite_or(s.pitch_deg, d.pitch_deg);
  s.roll_deg = finite_or(s.roll_deg, d.roll_deg);
  s.height = finite_or(s.height, d.height);
  s.focal_mm = finite_or(s.focal_mm, d.focal_mm);
  s.aperture = finite_or(s.aperture, d.aperture);
  s.focus_x = finite_or(s.focus_x, d.focus_x);
  s.focus_y = finite_or(s.focus_y, d.focus_y);
  s.shadow = finite_or(s.shadow, d.shadow);
  s.reflection = finite_or(s.reflection, d.reflection);
  s.offset_x = finite_or(s.offset_x, d.offset_x);
  s.offset_y = finite_or(s.offset_y, d.offset_y);
  return s;
}

void write_shot3d(json::Writer& w, const Shot3d& raw) {
  const Shot3d s = finite_shot3d(raw);
  const Shot3d d = stored_shot3d_defaults();
  const std::pair<std::string_view, float> exact[] = {
      {"yaw_deg", s.yaw_deg}, {"pitch_deg", s.pitch_deg}, {"roll_deg", s.roll_deg}, {"height", s.height}};
  w.begin_object();
  for (const auto& [key, value] : exact) {
    if (value == 0.0f) continue;
    w.key(key);
    w.f32(value);
  }
  const std::tuple<std::string_view, float, float, double> tolerant[] = {
      {"focal_mm", s.focal_mm, d.focal_mm, kLensTolerance},
      {"aperture", s.aperture, d.aperture, kLensTolerance},
      {"focus_x", s.focus_x, d.focus_x, kFocusTolerance},
      {"focus_y", s.focus_y, d.focus_y, kFocusTolerance}};
  for (const auto& [key, value, reference, tolerance] : tolerant) {
    if (!far_from(value, reference, tolerance)) continue;
    w.key(key);
    w.f32(value);
  }
  if (s.bokeh != BokehShape::Circle) {
    w.key("bokeh");
    write_enum(w, s.bokeh);
  }
  const std::pair<std::string_view, float> rest[] = {
      {"shadow", s.shadow}, {"reflection", s.reflection}, {"offset_x", s.offset_x}, {"offset_y", s.offset_y}};
  for (const auto& [key, value] : rest) {
    const float reference = key == "shadow" ? kStoredShadow : 0.0f;
    if (value == reference) continue;
    w.key(key);
    w.f32(value);
  }
  w.end_object();
}

json::Result<Shot3d> read_shot3d(const json::Value& value) {
  auto record = json::RecordReader::open(value, kShot3dFields, "struct Shot3d");
  if (!record) return std::unexpected(std::move(record.error()));
  Shot3d s = stored_shot3d_defaults();
  RecordFields f(*record);
  f.read("yaw_deg", s.yaw_deg, json::read_f32);
  f.read("pitch_deg", s.pitch_deg, json::read_f32);
  f.read("roll_deg", s.roll_deg, json::read_f32);
  f.read("height", s.height, json::read_f32);
  f.read("focal_mm", s.focal_mm, json::read_f32);
  f.read("aperture", s.aperture, json::read_f32);
  f.read("focus_x", s.focus_x, json::read_f32);
  f.read("focus_y", s.focus_y, json::read_f32);
  f.read("bokeh", s.bokeh, read_enum<BokehShape>);
  f.read("shadow", s.shadow, json::read_f32);
  f.read("reflection", s.reflection, json::read_f32);
  f.read("offset_x", s.offset_x, json::read_f32);
  f.read("offset_y", s.offset_y, json::read_f32);
  if (!f.ok()) return std::unexpected(f.error());
  return s;
}

// A copy whose numbers that are not finite are the defaults.
ShotWatermark finite_watermark(ShotWatermark m) {
  const ShotWatermark d;
  m.opacity = finite_or(m.opacity, d.opacity);
  m.size = finite_or(m.size, d.size);
  m.spacing = finite_or(m.spacing, d.spacing);
  m.angle = finite_or(m.angle, d.angle);
  return m;
}

json::Result<ShotWatermark> read_watermark(const json::Value& value) {
  auto record = json::RecordReader::open(value, kWatermarkFields, "struct ShotWatermark");
  if (!record) return std::unexpected(std::move(record.error()));
  ShotWatermark m;
  RecordFields f(*record);
  f.read("text", m.text, json::read_string);
  f.read("anchor", m.anchor, read_enum<WatermarkAnchor>);
  f.read("opacity", m.opacity, json::read_f32);
  f.read("size", m.size, json::read_f32);
  f.read("spacing", m.spacing, json::read_f32);
  f.read("angle", m.angle, json::read_f32);
  f.read("font", m.font, json::read_string);
  f.read("color", m.color, json::read_string);
  f.read("bold", m.bold, json::read_bool);
  f.read("digital", m.digital, json::read_bool);
  if (!f.ok()) return std::unexpected(f.error());
  return m;
}

}  // namespace

Shot3d stored_shot3d_defaults() {
  Shot3d s{};
  s.yaw_deg = s.pitch_deg = s.roll_deg = s.height = 0.0f;
  s.focal_mm = 50.0f;
  s.aperture = 8.0f;
  s.focus_x = s.focus_y = 0.5f;
  s.bokeh = BokehShape::Circle;
  s.shadow = kStoredShadow;
  s.reflection = s.offset_x = s.offset_y = 0.0f;
  return s;
}

void serialize_shot3d(json::Writer& w, std::string_view key, const std::optional<Shot3d>& scene) {
  w.key(key);
  if (scene) {
    write_shot3d(w, *scene);
  } else {
    w.null();
  }
}

json::Result<std::optional<Shot3d>> deserialize_shot3d(const json::Value& value) {
  if (value.is_null()) return std::nullopt;
  return read_shot3d(value);
}

void serialize_transform_field(json::Writer& w, const ShotTransform& t) {
  w.key("transform");
  w.begin_object();
  if (t.rotate != 0) {
    w.key("rotate");
    w.u64(t.rotate);
  }
  if (t.flip_h) {
    w.key("flip_h");
    w.boolean(true);
  }
  if (t.flip_v) {
    w.key("flip_v");
    w.boolean(true);
  }
  w.end_object();
}

json::Result<ShotTransform> deserialize_transform(const json::Value& value) {
  auto record = json::RecordReader::open(value, kTransformFields, "struct ShotTransform");
  if (!record) return std::unexpected(std::move(record.error()));
  ShotTransform t;
  RecordFields f(*record);
  f.read("rotate", t.rotate, json::read_u16);
  f.read("flip_h", t.flip_h, json::read_bool);
  f.read("flip_v", t.flip_v, json::read_bool);
  if (!f.ok()) return std::unexpected(f.error());
  return t;
}

std::optional<size_t> watermark_field_index(std::string_view key) {
  for (size_t i = 0; i < kWatermarkFields.size(); ++i) {
    if (kWatermarkFields[i] == key) return i;
  }
  return std::nullopt;
}

void serialize_watermark_field(json::Writer& w, const std::optional<ShotWatermark>& watermark) {
  w.key("watermark");
  if (watermark) {
    write_shot_watermark(w, finite_watermark(*watermark));
  } else {
    w.null();
  }
}

json::Result<std::optional<ShotWatermark>> deserialize_watermark(const json::Value& value) {
  if (value.is_null()) return std::nullopt;
  return read_watermark(value);
}

}  // namespace orvel_app
