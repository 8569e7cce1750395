// The editor's tools and the style new layers take: switching tools, each
// tool's own defaults, the per-tool style memory kept in the settings, the
// copy of the style onto a new layer, the highlighter's stroke width and the
// list of font families offered.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/annotate/editor_model.hpp"
#include "app/annotate/layer_create.hpp"
#include "app/redaction/text_band.hpp"
#include "app/settings/annotate_memory.hpp"

namespace orvel_app::settings {
struct ScreenshotSettings;
}

namespace orvel_app::annotate {

inline constexpr std::string_view kHighlighterYellow = "#F5E642";
inline constexpr std::string_view kSpotlightColor = "#243044";

// The name a tool's style is remembered under; none for select and crop.
std::optional<std::string_view> memory_key(AnnotateTool tool);

// The colour text a new layer of `mode` uses: the spotlight's fixed colour,
// the highlighter yellow for an empty highlighter colour, else `color`.
std::string mode_color_or_default(std::string_view color, OverlayMode mode);
// `color`, or the highlighter yellow when it is empty.
std::string color_or_highlighter_default(std::string_view color);

// Resets the style to the common defaults and the tool's own row (tools 1 to
// 12); select and crop leave it alone.
void reset_tool_style(ToolStyle& style, AnnotateTool tool);
// Lays remembered prefs over the style. `doc_has_steps` keeps the document's
// step numbering when a step exists already; `doc` takes a remembered format.
void apply_remembered_prefs(ToolStyle& style, AnnotateTool tool, const settings::ShotAnnotateToolPrefs& prefs,
                            AnnotateDoc& doc);

// Switches tools: the same tool again, or select, returns to select; another
// tool clears the selection and the crop and slice state, resets the style
// and applies what `memory` remembers for it (none: remembering is off).
void choose_tool(EditorModel& m, AnnotateTool tool, const settings::ShotAnnotateMemory* memory);

// The prefs to remember after a style change: the selected layer's style
// (keyed by its mode), else the current tool's fields. None when nothing is
// remembered for it. The pair is (key, prefs).
std::optional<std::pair<std::string_view, settings::ShotAnnotateToolPrefs>> tool_prefs_to_remember(
    const EditorModel& m);
// Stores the style in the memory when remembering is on; true when the
// settings changed and must be saved. With remembering off nothing changes.
bool remember_tool_prefs(const EditorModel& m, settings::ScreenshotSettings& screenshot);

// The highlighter preset nearest to a stroke width: 14, 24 or 40.
float highlighter_preset(float stroke_px);
// The width of a new highlighter stroke: the preset, or with a text band
// (pixels of the searched picture; `base_h` / `search_h` scale it to the
// image) a width that covers the line.
float highlighter_width(const ToolStyle& style, const std::optional<text_band::TextBand>& band,
                        uint32_t base_h, uint32_t search_h);

// The style values a drag of `mode` puts on its layer, from the editor's
// style; `shape` as the drag constrained it, `snapped` when it found a line.
DrawnLayerStyle drawn_layer_style(const ToolStyle& style, OverlayMode mode, OverlayShape shape, bool snapped);

// Copies the style onto a new layer of `mode` that carries its mode's
// defaults, with the colour and width the tool gives it.
void apply_tool_style(const ToolStyle& style, OverlayMode mode, OverlayLayer& layer,
                      float highlighter_width_px, bool band_snapped = false);

// The font families to offer from the text system's list: names that are
// blank, begin with a dot or are "LastResort" are dropped; sorted by their
// lower-case form; names equal ignoring ASCII case keep only the first.
std::vector<std::string> filter_font_names(std::span<const std::string> families);

}  // namespace orvel_app::annotate
