// The visible text watermark of a shot, as the annotator sets it up and as
// settings.json remembers the last one.
#pragma once

#include <string>

#include "app/document/overlay_words.hpp"
#include "core/json.hpp"

namespace orvel_app {

// Field order is the key order of the JSON form.
struct ShotWatermark {
  std::string text;
  WatermarkAnchor anchor = WatermarkAnchor::Tile;
  float opacity = 0.22f;
  float size = 0.38f;
  float spacing = 0.55f;
  float angle = -28.0f;
  std::string font;  // font family name; empty means the default face
  std::string color = "#FFFFFF";
  bool bold = false;
  bool digital = false;  // also hide the text in the pixels

  friend bool operator==(const ShotWatermark&, const ShotWatermark&) = default;
};

// Writes the watermark as an object at the writer's current position: all ten
// keys, always, in field order.
void write_shot_watermark(orvel_core::json::Writer& w, const ShotWatermark& watermark);

// Reads the remembered watermark of settings.json: an object whose missing
// keys take the defaults above; a key that is present must hold its type
// (null included is refused); unknown keys are skipped, and of duplicate keys
// the last counts. Anything but an object is an error.
orvel_core::json::Result<ShotWatermark> read_shot_watermark(const orvel_core::json::Value& v);

}  // namespace orvel_app
