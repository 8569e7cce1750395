#include "app/document/project_doc.hpp"

#include <cmath>
#include <utility>

#include "app/document/background_json.hpp"
#include "app/document/look_json.hpp"
#include "app/document/overlay_wire.hpp"
#include "app/document/record_fields.hpp"

namespace orvel_app {
namespace {

namespace json = orvel_core::json;
using orvel_capture::CaptureRect;
using orvel_core::read_enum;
using orvel_core::write_enum;

constexpr std::string_view kProjectFields[] = {"version",   "meta",      "background", "scene_3d",
                                               "transform", "watermark", "step_start", "step_format",
                                               "elements",  "captures",  "overlays",   "overlay_compare"};
constexpr std::string_view kMetaFields[] = {"created_at", "updated_at", "creator",
                                            "canvas",     "mode",       "capture_rect"};
constexpr std::string_view kCanvasFields[] = {"width", "height", "device_pixel_ratio"};
constexpr std::string_view kBackgroundFields[] = {"src", "style", "out_size", "canvas_radius"};
constexpr std::string_view kLayerFields[] = {"mode", "layer", "group"};
constexpr std::string_view kCaptureFields[] = {"src",          "x",     "y", "scale", "rotation",
                                               "capture_rect", "locked"};
constexpr std::string_view kOverlayFields[] = {"src",     "x",     "y",       "scale", "rotation",
                                               "opacity", "blend", "visible", "name",  "locked"};
constexpr std::string_view kCompareFields[] = {"mode", "flash_ms"};

// Project files nest layers inside elements inside the root; this leaves
// ample room while keeping a hostile file from exhausting the stack.
constexpr uint32_t kMaxDepth = 128;

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// ---------------------------------------------------------------------------
// Reading

template <class T, class Read>
json::Result<std::vector<T>> read_list(const json::Value& value, Read read_item) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.items().size());
  for (const json::Value& item : value.items()) {
    auto read = read_item(item);
    if (!read) return std::unexpected(std::move(read.error()));
    out.push_back(std::move(*read));
  }
  return out;
}

json::Result<ShotPackageCanvas> read_canvas(const json::Value& value) {
  auto record = json::RecordReader::open(value, kCanvasFields, "struct ShotPackageCanvas");
  if (!record) return std::unexpected(std::move(record.error()));
  ShotPackageCanvas c;
  RecordFields f(*record);
  f.require("width", c.width, json::read_u32);
  f.require("height", c.height, json::read_u32);
  f.read("device_pixel_ratio", c.device_pixel_ratio, json::read_f64);
  if (!f.ok()) return std::unexpected(f.error());
  return c;
}

json::Result<ShotPackageMeta> read_meta(const json::Value& value) {
  auto record = json::RecordReader::open(value, kMetaFields, "struct ShotPackageMeta");
  if (!record) return std::unexpected(std::move(record.error()));
  ShotPackageMeta m;
  RecordFields f(*record);
  f.read("created_at", m.created_at, json::read_u64);
  f.read("updated_at", m.updated_at, json::read_u64);
  f.read("creator", m.creator, json::read_string);
  f.require("canvas", m.canvas, read_canvas);
  f.read("mode", m.mode, read_enum<orvel_core::ShotMode>);
  f.read("capture_rect", m.capture_rect, orvel_core::deserialize_capture_rect_opt);
  if (!f.ok()) return std::unexpected(f.error());
  return m;
}

json::Result<ShotPackageBackground> read_background(const json::Value& value) {
  auto record = json::RecordReader::open(value, kBackgroundFields, "struct ShotPackageBackground");
  if (!record) return std::unexpected(std::move(record.error()));
  ShotPackageBackground b;
  RecordFields f(*record);
  f.read("src", b.src, json::read_string);
  f.read("style", b.style, deserialize_background_style);
  f.read("out_size", b.out_size, orvel_core::deserialize_out_size);
  f.read("canvas_radius", b.canvas_radius, json::read_f32);
  if (!f.ok()) return std::unexpected(f.error());
  return b;
}

json::Result<OverlayLayer> read_layer(const json::Value& value) {
  auto wire = OverlayLayerWire::deserialize(value);
  if (!wire) return std::unexpected(std::move(wire.error()));
  return from_wire(std::move(*wire));
}

json::Result<ShotLayer> read_element(const json::Value& value) {
  auto record = json::RecordReader::open(value, kLayerFields, "struct ShotLayer");
  if (!record) return std::unexpected(std::move(record.error()));
  ShotLayer e;
  RecordFields f(*record);
  f.require("mode", e.mode, read_enum<OverlayMode>);
  f.require("layer", e.layer, read_layer);
  f.read_optional("group", e.group, json::read_u32);
  if (!f.ok()) return std::unexpected(f.error());
  return e;
}

json::Result<ShotCaptureDesc> read_capture(const json::Value& value) {
  auto record = json::RecordReader::open(value, kCaptureFields, "struct ShotCaptureDesc");
  if (!record) return std::unexpected(std::move(record.error()));
  ShotCaptureDesc c;
  RecordFields f(*record);
  f.require("src", c.src, json::read_string);
  f.read("x", c.x, json::read_f32);
  f.read("y", c.y, json::read_f32);
  f.read("scale", c.scale, json::read_f32);
  f.read("rotation", c.rotation, json::read_f32);
  f.read("capture_rect", c.capture_rect, orvel_core::deserialize_capture_rect_opt);
  f.read("locked", c.locked, json::read_bool);
  if (!f.ok()) return std::unexpected(f.error());
  return c;
}

json::Result<ShotImageOverlayDesc> read_overlay(const json::Value& value) {
  auto record = json::RecordReader::open(value, kOverlayFields, "struct ShotImageOverlayDesc");
  if (!record) return std::unexpected(std::move(record.error()));
  ShotImageOverlayDesc o;
  RecordFields f(*record);
  f.require("src", o.src, json::read_string);
  f.read("x", o.x, json::read_f32);
  f.read("y", o.y, json::read_f32);
  f.read("scale", o.scale, json::read_f32);
  f.read("rotation", o.rotation, json::read_f32);
  f.read("opacity", o.opacity, json::read_f32);
  f.read("blend", o.blend, read_enum<ImageBlend>);
  f.read("visible", o.visible, json::read_bool);
  f.read("name", o.name, json::read_string);
  f.read("locked", o.locked, json::read_bool);
  if (!f.ok()) return std::unexpected(f.error());
  return o;
}

json::Result<ShotOverlayCompare> read_compare(const json::Value& value) {
  auto record = json::RecordReader::open(value, kCompareFields, "struct ShotOverlayCompare");
  if (!record) return std::unexpected(std::move(record.error()));
  ShotOverlayCompare c;
  RecordFields f(*record);
  f.read("mode", c.mode, read_enum<CompareMode>);
  f.read("flash_ms", c.flash_ms, json::read_u32);
  if (!f.ok()) return std::unexpected(f.error());
  return c;
}

json::Result<ShotPackageProject> read_root(const json::Value& value) {
  auto record = json::RecordReader::open(value, kProjectFields, "struct ShotPackageProject");
  if (!record) return std::unexpected(std::move(record.error()));
  ShotPackageProject p;
  p.background.src.clear();  // a document without a background block names no entry
  RecordFields f(*record);
  f.read("version", p.version, json::read_string);
  f.require("meta", p.meta, read_meta);
  f.read("background", p.background, read_background);
  f.read("scene_3d", p.scene_3d, deserialize_shot3d);
  f.read("transform", p.transform, deserialize_transform);
  f.read("watermark", p.watermark, deserialize_watermark);
  f.read("step_start", p.step_start, json::read_u32);
  f.read("step_format", p.step_format, deserialize_step_format);
  f.read("elements", p.elements, [](const json::Value& v) { return read_list<ShotLayer>(v, read_element); });
  f.read("captures", p.captures,
         [](const json::Value& v) { return read_list<ShotCaptureDesc>(v, read_capture); });
  f.read("overlays", p.overlays,
         [](const json::Value& v) { return read_list<ShotImageOverlayDesc>(v, read_overlay); });
  f.read("overlay_compare", p.overlay_compare, read_compare);
  if (!f.ok()) return std::unexpected(f.error());
  return p;
}

// ---------------------------------------------------------------------------
// Writing

void write_canvas(json::Writer& w, const ShotPackageCanvas& c) {
  w.begin_object();
  w.key("width");
  w.u64(c.width);
  w.key("height");
  w.u64(c.height);
  w.key("device_pixel_ratio");
  w.f64(std::isfinite(c.device_pixel_ratio) ? c.device_pixel_ratio : 1.0);
  w.end_object();
}

void write_meta(json::Writer& w, const ShotPackageMeta& m) {
  w.begin_object();
  w.key("created_at");
  w.u64(m.created_at);
  w.key("updated_at");
  w.u64(m.updated_at);
  w.key("creator");
  w.string(m.creator);
  w.key("canvas");
  write_canvas(w, m.canvas);
  orvel_core::serialize_mode_field(w, m.mode);
  orvel_core::serialize_capture_rect_field(w, m.capture_rect);
  w.end_object();
}

void write_background(json::Writer& w, const ShotPackageBackground& b) {
  w.begin_object();
  w.key("src");
  w.string(b.src);
  if (b.style) serialize_background_style(w, "style", b.style);
  if (b.out_size) orvel_core::serialize_out_size_field(w, b.out_size);
  const float radius = finite_or(b.canvas_radius, 0.0f);
  if (radius != 0.0f) {
    w.key("canvas_radius");
    w.f32(radius);
  }
  w.end_object();
}

void write_element(json::Writer& w, const ShotLayer& e) {
  w.begin_object();
  w.key("mode");
  write_enum(w, e.mode);
  serialize_layer_field(w, e.layer);
  if (e.group) {
    w.key("group");
    w.u64(*e.group);
  }
  w.end_object();
}

// The placement keys that captures and overlays share.
void write_placement(json::Writer& w, float x, float y, float scale, float rotation) {
  w.key("x");
  w.f32(finite_or(x, 0.0f));
  w.key("y");
  w.f32(finite_or(y, 0.0f));
  w.key("scale");
  w.f32(finite_or(scale, 1.0f));
  w.key("rotation");
  w.f32(finite_or(rotation, 0.0f));
}

void write_capture(json::Writer& w, const ShotCaptureDesc& c) {
  w.begin_object();
  w.key("src");
  w.string(c.src);
  write_placement(w, c.x, c.y, c.scale, c.rotation);
  if (c.capture_rect) {
    w.key("capture_rect");
    orvel_core::serialize_capture_rect(w, *c.capture_rect);
  }
  if (c.locked) {
    w.key("locked");
    w.boolean(true);
  }
  w.end_object();
}

void write_overlay(json::Writer& w, const ShotImageOverlayDesc& o) {
  w.begin_object();
  w.key("src");
  w.string(o.src);
  write_placement(w, o.x, o.y, o.scale, o.rotation);
  w.key("opacity");
  w.f32(finite_or(o.opacity, ShotImageOverlayDesc{}.opacity));
  w.key("blend");
  write_enum(w, o.blend);
  w.key("visible");
  w.boolean(o.visible);
  if (!o.name.empty()) {
    w.key("name");
    w.string(o.name);
  }
  if (o.locked) {
    w.key("locked");
    w.boolean(true);
  }
  w.end_object();
}

template <class T, class Write>
void write_list(json::Writer& w, std::string_view key, const std::vector<T>& items, Write write_item) {
  w.key(key);
  w.begin_array();
  for (const T& item : items) write_item(w, item);
  w.end_array();
}

void write_root(json::Writer& w, const ShotPackageProject& p) {
  w.begin_object();
  w.key("version");
  w.string(p.version);
  w.key("meta");
  write_meta(w, p.meta);
  w.key("background");
  write_background(w, p.background);
  if (p.scene_3d) serialize_shot3d(w, "scene_3d", p.scene_3d);
  if (!p.transform.is_identity()) serialize_transform_field(w, p.transform);
  if (p.watermark) serialize_watermark_field(w, p.watermark);
  w.key("step_start");
  w.u64(p.step_start);
  serialize_step_format_field(w, p.step_format);
  write_list(w, "elements", p.elements, write_element);
  if (!p.captures.empty()) write_list(w, "captures", p.captures, write_capture);
  if (!p.overlays.empty()) write_list(w, "overlays", p.overlays, write_overlay);
  if (p.overlay_compare != ShotOverlayCompare{}) {
    w.key("overlay_compare");
    w.begin_object();
    w.key("mode");
    write_enum(w, p.overlay_compare.mode);
    w.key("flash_ms");
    w.u64(p.overlay_compare.flash_ms);
    w.end_object();
  }
  w.end_object();
}

}  // namespace

std::string write_project(const ShotPackageProject& project) {
  json::Writer w;
  write_root(w, project);
  return w.take();
}

json::Result<ShotPackageProject> read_project(std::string_view text) {
  auto root = json::parse(text, json::ParseOptions{.max_depth = kMaxDepth});
  if (!root) return std::unexpected(std::move(root.error()));
  return read_root(*root);
}

void serialize_step_format_field(json::Writer& w, StepNumberFormat format) {
  w.key("step_format");
  write_enum(w, format);
}

json::Result<StepNumberFormat> deserialize_step_format(const json::Value& value) {
  return read_enum<StepNumberFormat>(value);
}

}  // namespace orvel_app
