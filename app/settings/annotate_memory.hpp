// The annotator's memory of the last style used with each drawing tool and of
// the last watermark, kept in settings.json under
// screenshot.annotate_style_memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/document/overlay_words.hpp"
#include "app/document/shot_watermark.hpp"
#include "core/json.hpp"

namespace orvel_app {
class OverlayLayer;
}

namespace orvel_app::settings {

// One tool's remembered style. A field that is none is not remembered and the
// tool keeps its own default. Values are stored as handed over: nothing is
// clamped and colour texts are not checked. Field order is the key order of
// the JSON form.
struct ShotAnnotateToolPrefs {
  std::optional<std::string> color;  // "#RRGGBB", or "#00000000" for transparent
  std::optional<float> stroke_px;
  std::optional<float> opacity;
  std::optional<float> text_size;
  std::optional<bool> text_bold;
  std::optional<bool> text_bg;
  std::optional<std::string> text_bg_color;
  std::optional<float> text_bg_radius_px;
  std::optional<std::string> font;
  std::optional<OverlayHighlightStyle> highlight_style;
  std::optional<OverlayMosaicStyle> mosaic_style;
  std::optional<float> mosaic_cell;
  std::optional<OverlayStepStyle> step_style;
  std::optional<float> step_size;
  std::optional<StepNumberFormat> step_format;
  std::optional<std::string> step_text_color;
  std::optional<OverlayShape> shape;
  std::optional<bool> fill;
  std::optional<float> round;
  std::optional<OverlayArrowHead> arrow_head;
  std::optional<bool> both_ends;
  std::optional<OverlayPathKind> path_kind;
  std::optional<OverlayStrokeStyle> stroke_style;
  std::optional<uint8_t> polygon_sides;
  std::optional<float> spotlight_opacity;
  std::optional<float> spotlight_blur;
  std::optional<float> blur_radius;
  std::optional<float> magnify;

  // The style of a selected layer of kind `mode`, as its tool entry keeps it.
  // Pure; never fails; only `magnify` is clamped.
  static ShotAnnotateToolPrefs from_layer(OverlayMode mode, const OverlayLayer& layer);

  // Field by field; floats compare numerically, so a NaN never equals.
  friend bool operator==(const ShotAnnotateToolPrefs&, const ShotAnnotateToolPrefs&) = default;
};

// The whole memory: one optional entry per tool name plus the watermark.
// Default-constructed it is empty. Field order is the key order of the file.
struct ShotAnnotateMemory {
  std::optional<ShotAnnotateToolPrefs> arrow;
  std::optional<ShotAnnotateToolPrefs> shape;  // rectangle, ellipse and polygon tools
  std::optional<ShotAnnotateToolPrefs> highlighter;
  std::optional<ShotAnnotateToolPrefs> spotlight;
  std::optional<ShotAnnotateToolPrefs> mosaic;
  std::optional<ShotAnnotateToolPrefs> blur;
  std::optional<ShotAnnotateToolPrefs> text;
  std::optional<ShotAnnotateToolPrefs> step;
  std::optional<ShotAnnotateToolPrefs> pen;
  std::optional<ShotAnnotateToolPrefs> magnifier;
  std::optional<ShotWatermark> watermark;  // read and replaced directly, not a tool name

  // The entry of a tool name ("arrow", "shape", ..., "magnifier"; exact
  // bytes), or nullptr when the name is no tool name or the entry is none.
  const ShotAnnotateToolPrefs* get(std::string_view tool) const;

  // Stores `prefs` under a tool name; true when the memory changed. False,
  // with nothing changed, for a name that is no tool name or prefs equal to
  // the stored ones.
  bool set(std::string_view tool, ShotAnnotateToolPrefs prefs);

  // True when all eleven entries, the watermark included, are none.
  bool is_empty() const;

  friend bool operator==(const ShotAnnotateMemory&, const ShotAnnotateMemory&) = default;
};

// The tool name whose entry keeps the style of a layer of `mode`; none for a
// mask layer.
std::optional<std::string_view> tool_name_for_mode(OverlayMode mode);

// Reads the value of the key `annotate_style_memory` (must be an object; null etc. fail).
orvel_core::json::Result<ShotAnnotateMemory> read_annotate_memory(const orvel_core::json::Value& v);
// Writes the value (an object) at the writer's current position.
void write_annotate_memory(orvel_core::json::Writer& w, const ShotAnnotateMemory& m);

}  // namespace orvel_app::settings
