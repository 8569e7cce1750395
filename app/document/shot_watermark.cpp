#include "app/document/shot_watermark.hpp"

#include <array>
#include <string_view>

namespace orvel_app {

namespace json = orvel_core::json;

namespace {

constexpr std::array<std::string_view, 10> kFields{"text",  "anchor", "opacity", "size", "spacing",
                                                   "angle", "font",   "color",   "bold", "digital"};

// Replaces `field` with the value of `key` when the object holds it.
template <class T, class Read>
json::Result<void> read_present(const json::RecordReader& record, std::string_view key, T& field, Read read) {
  const json::Value* value = record.get(key);
  if (value == nullptr) return {};
  auto read_value = read(*value);
  if (!read_value) return std::unexpected(std::move(read_value.error()));
  field = std::move(*read_value);
  return {};
}

}  // namespace

void write_shot_watermark(json::Writer& w, const ShotWatermark& watermark) {
  w.begin_object();
  w.key("text");
  w.string(watermark.text);
  w.key("anchor");
  write_enum(w, watermark.anchor);
  w.key("opacity");
  w.f32(watermark.opacity);
  w.key("size");
  w.f32(watermark.size);
  w.key("spacing");
  w.f32(watermark.spacing);
  w.key("angle");
  w.f32(watermark.angle);
  w.key("font");
  w.string(watermark.font);
  w.key("color");
  w.string(watermark.color);
  w.key("bold");
  w.boolean(watermark.bold);
  w.key("digital");
  w.boolean(watermark.digital);
  w.end_object();
}

json::Result<ShotWatermark> read_shot_watermark(const json::Value& v) {
  auto record = json::RecordReader::open(v, kFields, "struct ShotWatermark", json::Duplicates::LastWins);
  if (!record) return std::unexpected(std::move(record.error()));
  ShotWatermark out;
  const auto string = [](const json::Value& x) { return json::read_string(x); };
  const auto f32 = [](const json::Value& x) { return json::read_f32(x); };
  const auto boolean = [](const json::Value& x) { return json::read_bool(x); };
  const json::Result<void> steps[] = {
      read_present(*record, "text", out.text, string),
      read_present(*record, "anchor", out.anchor, read_enum<WatermarkAnchor>),
      read_present(*record, "opacity", out.opacity, f32),
      read_present(*record, "size", out.size, f32),
      read_present(*record, "spacing", out.spacing, f32),
      read_present(*record, "angle", out.angle, f32),
      read_present(*record, "font", out.font, string),
      read_present(*record, "color", out.color, string),
      read_present(*record, "bold", out.bold, boolean),
      read_present(*record, "digital", out.digital, boolean),
  };
  for (const auto& step : steps) {
    if (!step) return std::unexpected(step.error());
  }
  return out;
}

}  // namespace orvel_app
