#include "app/settings/annotate_memory.hpp"

#include <algorithm>
#include <array>
#include <type_traits>

#include "app/document/overlay_layer.hpp"
#include "app/settings/field_io.hpp"

namespace orvel_app::settings {

namespace json = orvel_core::json;

namespace {

// ---------------------------------------------------------------------------
// Field tables. The order of each table is the key order of the file.

// clang-format off
constexpr std::array<std::string_view, 28> kPrefsFields{
    "color", "stroke_px", "opacity", "text_size", "text_bold", "text_bg", "text_bg_color", "text_bg_radius_px",
    "font", "highlight_style", "mosaic_style", "mosaic_cell", "step_style", "step_size", "step_format",
    "step_text_color", "shape", "fill", "round", "arrow_head", "both_ends", "path_kind", "stroke_style",
    "polygon_sides", "spotlight_opacity", "spotlight_blur", "blur_radius", "magnify"};
// clang-format on

// Calls f(key, field) for every field of the prefs, in key order.
template <class Prefs, class F>
void visit_prefs(Prefs& p, F&& f) {
  size_t i = 0;
  const auto next = [&](auto& field) { f(kPrefsFields[i++], field); };
  next(p.color);
  next(p.stroke_px);
  next(p.opacity);
  next(p.text_size);
  next(p.text_bold);
  next(p.text_bg);
  next(p.text_bg_color);
  next(p.text_bg_radius_px);
  next(p.font);
  next(p.highlight_style);
  next(p.mosaic_style);
  next(p.mosaic_cell);
  next(p.step_style);
  next(p.step_size);
  next(p.step_format);
  next(p.step_text_color);
  next(p.shape);
  next(p.fill);
  next(p.round);
  next(p.arrow_head);
  next(p.both_ends);
  next(p.path_kind);
  next(p.stroke_style);
  next(p.polygon_sides);
  next(p.spotlight_opacity);
  next(p.spotlight_blur);
  next(p.blur_radius);
  next(p.magnify);
}

using ToolEntry = std::optional<ShotAnnotateToolPrefs> ShotAnnotateMemory::*;

struct ToolName {
  std::string_view name;
  ToolEntry entry;
};

constexpr std::array<ToolName, 10> kTools{{
    {"arrow", &ShotAnnotateMemory::arrow},
    {"shape", &ShotAnnotateMemory::shape},
    {"highlighter", &ShotAnnotateMemory::highlighter},
    {"spotlight", &ShotAnnotateMemory::spotlight},
    {"mosaic", &ShotAnnotateMemory::mosaic},
    {"blur", &ShotAnnotateMemory::blur},
    {"text", &ShotAnnotateMemory::text},
    {"step", &ShotAnnotateMemory::step},
    {"pen", &ShotAnnotateMemory::pen},
    {"magnifier", &ShotAnnotateMemory::magnifier},
}};

constexpr std::string_view kWatermarkKey = "watermark";

constexpr std::array<std::string_view, 11> kMemoryFields{"arrow",  "shape",     "highlighter", "spotlight",
                                                         "mosaic", "blur",      "text",        "step",
                                                         "pen",    "magnifier", kWatermarkKey};

ToolEntry find_tool(std::string_view name) {
  const auto it =
      std::find_if(kTools.begin(), kTools.end(), [&](const ToolName& t) { return t.name == name; });
  return it == kTools.end() ? nullptr : it->entry;
}

// ---------------------------------------------------------------------------
// Typed values.

template <class T>
json::Result<T> read_typed(const json::Value& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return json::read_string(v);
  } else if constexpr (std::is_same_v<T, float>) {
    return json::read_f32(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return json::read_bool(v);
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    return json::read_u8(v);
  } else {
    return orvel_app::read_enum<T>(v);
  }
}

template <class T>
void write_typed(json::Writer& w, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    w.string(value);
  } else if constexpr (std::is_same_v<T, float>) {
    w.f32(value);  // optional preferences: not finite is null, read back as none
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    w.u64(value);
  } else {
    orvel_app::write_enum(w, value);
  }
}

json::Result<ShotAnnotateToolPrefs> read_prefs(const json::Value& v) {
  auto record =
      json::RecordReader::open(v, kPrefsFields, "struct ShotAnnotateToolPrefs", json::Duplicates::LastWins);
  if (!record) return std::unexpected(std::move(record.error()));
  ShotAnnotateToolPrefs prefs;
  std::optional<json::Error> error;
  visit_prefs(prefs, [&](std::string_view key, auto& field) {
    const json::Value* value = record->get(key);
    if (error || value == nullptr || value->is_null()) return;
    using T = typename std::remove_reference_t<decltype(field)>::value_type;
    // A number beyond the float range leaves the preference unset.
    if constexpr (std::is_same_v<T, float>) {
      if (value->is_number() && !fits_f32(*value)) return;
    }
    auto read = read_typed<T>(*value);
    if (read) {
      field = std::move(*read);
    } else {
      error = std::move(read.error());
    }
  });
  if (error) return std::unexpected(std::move(*error));
  return prefs;
}

void write_prefs(json::Writer& w, const ShotAnnotateToolPrefs& prefs) {
  w.begin_object();
  visit_prefs(prefs, [&](std::string_view key, const auto& field) {
    if (!field) return;
    w.key(key);
    write_typed(w, *field);
  });
  w.end_object();
}

// ---------------------------------------------------------------------------
// Taking a style from a layer.

// A solid style with the older dashed flag set is a dashed line.
OverlayStrokeStyle effective_stroke_style(const OverlayLayer& layer) {
  if (layer.stroke_style == OverlayStrokeStyle::Solid && layer.dashed) return OverlayStrokeStyle::Dashed;
  return layer.stroke_style;
}

// Dark text background on light text, light background on dark text, by the
// luma of the text colour (transparent counts as black).
std::string contrast_background(OverlayColor color) {
  const uint32_t luma = (299u * color.red() + 587u * color.green() + 114u * color.blue()) >> 8;
  return luma > 624 ? "#1C1C1E" : "#FFFFFF";
}

std::optional<std::string> non_empty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

constexpr float kDefaultMagnify = 2.0f;
constexpr float kMinMagnify = 1.5f;
constexpr float kMaxMagnify = 8.0f;
constexpr float kDefaultTextBgRadius = 6.0f;

}  // namespace

// ---------------------------------------------------------------------------
// ShotAnnotateToolPrefs

ShotAnnotateToolPrefs ShotAnnotateToolPrefs::from_layer(OverlayMode mode, const OverlayLayer& layer) {
  const OverlayContent& content = layer.content();
  ShotAnnotateToolPrefs p;
  p.color = layer.color.to_hex();
  p.stroke_px = layer.stroke_px;
  p.opacity = layer.opacity;
  switch (mode) {
    case OverlayMode::Mask:
      p = {};
      break;
    case OverlayMode::Highlight:
      p = {};
      p.spotlight_opacity = layer.opacity;
      p.spotlight_blur = content.blur_radius;
      break;
    case OverlayMode::Arrow:
      p.arrow_head = layer.arrow_head;
      p.both_ends = layer.both_ends;
      p.path_kind = layer.path_kind;
      p.stroke_style = effective_stroke_style(layer);
      break;
    case OverlayMode::Box:
    case OverlayMode::Outline:
    case OverlayMode::Circle:
      p.shape = layer.shape;
      p.round = layer.round;
      p.polygon_sides = layer.polygon_sides;
      p.fill = mode != OverlayMode::Outline;
      p.stroke_style = effective_stroke_style(layer);
      break;
    case OverlayMode::Text:
      p.stroke_px.reset();
      p.text_size = content.text_size.value_or(layer.stroke_px);
      p.text_bold = content.text_bold;
      p.text_bg = content.text_bg_color.has_value();
      p.text_bg_color =
          content.text_bg_color ? content.text_bg_color->to_hex() : contrast_background(layer.color);
      p.text_bg_radius_px = content.text_bg_radius_px.value_or(kDefaultTextBgRadius);
      p.font = non_empty(content.font);
      break;
    case OverlayMode::Mosaic:
      p.stroke_px.reset();
      p.opacity.reset();
      p.mosaic_style = content.mosaic_style;
      p.mosaic_cell = content.mosaic_cell;
      break;
    case OverlayMode::Highlighter:
      p.highlight_style = content.highlight_style;
      break;
    case OverlayMode::Step:
      p.stroke_px.reset();
      p.step_style = content.step_style;
      p.step_size = layer.size;
      if (content.text_color) p.step_text_color = content.text_color->to_hex();
      p.font = non_empty(content.font);
      break;
    case OverlayMode::Blur:
      p = {};
      p.blur_radius = content.blur_radius;
      break;
    case OverlayMode::Pen:
      p.stroke_style = effective_stroke_style(layer);
      break;
    case OverlayMode::Magnifier: {
      p.opacity.reset();
      const float magnify = content.magnify.value_or(kDefaultMagnify);
      // std::clamp would turn a NaN into the lower end; keep it as it is.
      p.magnify = magnify < kMinMagnify ? kMinMagnify : magnify > kMaxMagnify ? kMaxMagnify : magnify;
      break;
    }
  }
  return p;
}

// ---------------------------------------------------------------------------
// ShotAnnotateMemory

const ShotAnnotateToolPrefs* ShotAnnotateMemory::get(std::string_view tool) const {
  const ToolEntry entry = find_tool(tool);
  if (entry == nullptr || !(this->*entry)) return nullptr;
  return &*(this->*entry);
}

bool ShotAnnotateMemory::set(std::string_view tool, ShotAnnotateToolPrefs prefs) {
  const ToolEntry entry = find_tool(tool);
  if (entry == nullptr) return false;
  std::optional<ShotAnnotateToolPrefs>& stored = this->*entry;
  if (stored && *stored == prefs) return false;
  stored = std::move(prefs);
  return true;
}

bool ShotAnnotateMemory::is_empty() const {
  return !watermark && std::none_of(kTools.begin(), kTools.end(),
                                    [&](const ToolName& t) { return (this->*t.entry).has_value(); });
}

std::optional<std::string_view> tool_name_for_mode(OverlayMode mode) {
  switch (mode) {
    case OverlayMode::Mask:
      return std::nullopt;
    case OverlayMode::Highlight:
      return "spotlight";
    case OverlayMode::Box:
    case OverlayMode::Outline:
    case OverlayMode::Circle:
      return "shape";
    default:
      return orvel_app::word(mode);  // every other kind shares its tool's name
  }
}

json::Result<ShotAnnotateMemory> read_annotate_memory(const json::Value& v) {
  auto record =
      json::RecordReader::open(v, kMemoryFields, "struct ShotAnnotateMemory", json::Duplicates::LastWins);
  if (!record) return std::unexpected(std::move(record.error()));
  ShotAnnotateMemory memory;
  for (const ToolName& tool : kTools) {
    const json::Value* value = record->get(tool.name);
    if (value == nullptr || value->is_null()) continue;
    auto prefs = read_prefs(*value);
    if (!prefs) return std::unexpected(std::move(prefs.error()));
    memory.*tool.entry = std::move(*prefs);
  }
  if (const json::Value* value = record->get(kWatermarkKey); value != nullptr && !value->is_null()) {
    auto watermark = read_shot_watermark(*value);
    if (!watermark) return std::unexpected(std::move(watermark.error()));
    memory.watermark = std::move(*watermark);
  }
  return memory;
}

void write_annotate_memory(json::Writer& w, const ShotAnnotateMemory& m) {
  w.begin_object();
  for (const ToolName& tool : kTools) {
    const auto& entry = m.*tool.entry;
    if (!entry) continue;
    w.key(tool.name);
    write_prefs(w, *entry);
  }
  if (m.watermark) {
    w.key(kWatermarkKey);
    write_shot_watermark(w, *m.watermark);
  }
  w.end_object();
}

}  // namespace orvel_app::settings
