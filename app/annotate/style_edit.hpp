// The annotation properties as model operations: what each control shows,
// which sections the panel holds for the selected layer or the current tool,
// the slider maps from a track fraction to a value, and the style choices.
//
// The edit rule of every choice: the tool style takes the value; with a layer
// selected, one undo entry and the selected layer takes it too (only the
// primary selection); then the style is remembered for the tool (the
// `remember_tool_prefs` hook) and the model notifies. Menu items also close
// the open menu.
//
// Sliders: a press and moves over a track give fractions to
// `set_prop_slider`; over a selected layer the slider applies to, the value
// is held in `EditorModel::live_slider` (shown, not stored) until
// `commit_prop_slider` writes it with one undo entry; otherwise the tool's
// value changes at once with no undo entry.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/annotate/editor_model.hpp"

namespace orvel_app::annotate {

// ---- sliders ------------------------------------------------------------------

struct SliderRange {
  float min = 0.0f;
  float max = 1.0f;
};
SliderRange prop_slider_range(PropSlider k);

// The fraction of a track at pointer x: (x - left) / max(width, 1) within 0..1.
float track_fraction(float x, float left, float width);
// The value of a property slider at fraction t (0..1), with its steps and
// the text size's snapping to 12, 14, 18, 24, 32 and 48.
float prop_slider_value(PropSlider k, float t);
// The knob's fraction for a shown value (block size and blur "Auto" show at
// 14 and 10).
float prop_slider_knob(PropSlider k, float v);
// The read-out of a shown value; none means "Auto" (block size and blur at 0
// or below), which the caller looks up.
std::optional<std::string> prop_slider_readout(PropSlider k, float v);
// The shortest decimal text of a float: 3 as "3", 2.5 as "2.5".
std::string shortest_text(float v);

// Whether the slider edits a layer of this kind live (else it edits the tool).
bool prop_slider_applies(PropSlider k, const ShotLayer& layer);
// Writes a slider's value into a layer.
void write_prop_slider(ShotLayer& layer, PropSlider k, float v);
// The value a slider shows now (the held value included).
float prop_slider_shown(const EditorModel& m, PropSlider k);

// A press or move on a property slider's track at fraction t.
void set_prop_slider(EditorModel& m, PropSlider k, float t);
// The release of a property slider: the held value is written into its
// layer and the tool style with one undo entry. A held value of another
// slider stays held; with none held the style is only remembered.
void commit_prop_slider(EditorModel& m, PropSlider k);

// ---- the panel's sections ------------------------------------------------------

// The sections of the annotation properties, in their order.
enum class PropsSection : uint8_t {
  Magnify,
  Color,  // "Marker" in the step context
  TextBackground,
  StepTextColor,
  LineStyle,
  Line,
  Fill,  // with the sides stepper for a polygon
  Stroke,
  Roundness,
  Opacity,  // "Dim" in the spotlight context
  Step,
  Brush,
  Mosaic,
  Blur,  // "Background Blur" in the spotlight context
  Font,
  TextSize,
  BoldAndColor,
  Footer,
  Hint,
  CropHint,  // how the crop tool is used, in place of an empty column
};
std::vector<PropsSection> props_sections(const EditorModel& m);

// The selected layer's kind, when the selection indexes a layer.
std::optional<OverlayMode> selected_mode(const EditorModel& m);
// The panel's contexts: the selected layer's kind, or with none the tool's.
bool spotlight_context(const EditorModel& m);
bool text_context(const EditorModel& m);
bool step_context(const EditorModel& m);

// ---- shown values ---------------------------------------------------------------

OverlayStrokeStyle shown_stroke_style(const EditorModel& m);  // dashed flag shows dashed
OverlayArrowHead shown_arrow_head(const EditorModel& m);      // "both" shows filled
bool shown_both_ends(const EditorModel& m);
bool shown_fill(const EditorModel& m);
OverlayShape shown_shape(const EditorModel& m);
uint8_t shown_polygon_sides(const EditorModel& m);
OverlayPathKind shown_path_kind(const EditorModel& m);
OverlayHighlightStyle shown_highlight_style(const EditorModel& m);
OverlayMosaicStyle shown_mosaic_style(const EditorModel& m);
bool shown_text_bold(const EditorModel& m);
std::string shown_font(const EditorModel& m);
float shown_stroke_px(const EditorModel& m);

// ---- choices ----------------------------------------------------------------------

// A dropdown chip's press: opens menu `menu`, or closes it when open.
void toggle_menu(EditorModel& m, uint8_t menu);
void close_menu(EditorModel& m);

void choose_stroke_style(EditorModel& m, OverlayStrokeStyle v);  // also the layer's dashed flag
void choose_path_kind(EditorModel& m, OverlayPathKind v);        // curved seeds knots, straight drops them
void choose_arrow_head(EditorModel& m, OverlayArrowHead v);      // "both" is stored as filled
void toggle_both_ends(EditorModel& m);
// The fill switch: flips the tool's fill, or the selected layer's mode
// between outline and filled (box, or circle for round shapes).
void toggle_fill(EditorModel& m);
// The sides stepper: `up` adds one, else removes one, within 3..12.
void step_polygon_sides(EditorModel& m, bool up);
// Bold: a selected text layer's (refitted), else the tool's.
void toggle_text_bold(EditorModel& m);
void choose_highlight_style(EditorModel& m, OverlayHighlightStyle v);
// A highlighter width chip: 14, 24 or 40.
void choose_highlighter_width(EditorModel& m, float px);
void choose_mosaic_style(EditorModel& m, OverlayMosaicStyle v);
// Paint or erase with the mosaic tool: no undo entry, nothing remembered.
void set_mosaic_erase(EditorModel& m, bool erase);

// Refits a text layer through the hooks (the text helper's refit, else the
// layer's own text measured with `measure`).
void refit_text_layer(EditorModel& m, size_t index);

}  // namespace orvel_app::annotate
