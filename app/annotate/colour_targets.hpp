// Colours picked in the editor's panels: the sixteen fixed swatches, the
// element ids of a swatch block per colour target, and the operations that
// apply a colour text to each target (a layer's colour, a text background,
// a step number, the watermark, the background's colours and gradient
// stops), with the colour dialog's preview and commit.
//
// Undo: a colour given to a selected layer or to the watermark is one undo
// entry; background colours and gradient stops push none (the look keeps
// its own memory instead). A colour given with no layer selected becomes the
// tool's colour for the next layer. Every operation marks what it changed
// and notifies.
//
// Callers: the swatch block (ui/windows/shot_annotate/panel_blocks.hpp) calls
// `set_target_color` for a fixed swatch, `clear_target_color` for the none
// swatch and opens the colour dialog for the custom one; the dialog calls
// `open_color_panel`, `color_panel_preview` and `color_panel_closed`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/annotate/editor_model.hpp"

namespace orvel_app::annotate {

// The fixed swatches: two rows of eight, upper-case "#RRGGBB".
inline constexpr std::array<std::string_view, 16> SWATCH_COLORS{
    "#FFFFFF", "#EF4444", "#F97316", "#EAB308", "#22C55E", "#06B6D4", "#3B82F6", "#A855F7",
    "#E5E7EB", "#FCA5A5", "#FDBA74", "#FDE68A", "#86EFAC", "#67E8F9", "#93C5FD", "#D8B4FE",
};

// The colour text of a transparent colour.
inline constexpr std::string_view kTransparentText = "#00000000";

// ---- element ids --------------------------------------------------------------

// The prefix of a target's swatch ids: "shot-color-", "shot-text-bg-",
// "shot-text-color-", "shot-wm-color-", "shot-bg-sc-", "shot-bg-c1-",
// "shot-bg-c2-" or "shot-bg-st{i}-".
std::string color_target_prefix(ColorTarget t);
// The prefix followed by `key` (a swatch's colour text, for instance).
std::string color_target_element_id(ColorTarget t, std::string_view key);
// The none swatch: "-transparent" after the prefix, or "-none" for the text
// background, step number and watermark targets.
std::string color_target_none_id(ColorTarget t);
std::string color_target_custom_id(ColorTarget t);

ColorPanelTarget color_panel_target_of(ColorTarget t);

// ---- colour texts -------------------------------------------------------------

// A colour text trimmed and without its leading "#"s as 0xRRGGBB when six hex
// digits are left; 0x888888 otherwise.
uint32_t hex_rgb(std::string_view text);
// Whether a swatch colour is light (299 R + 587 G + 114 B >= 160000); a
// transparent or unreadable colour is dark.
bool swatch_is_light(std::string_view text);

// What a swatch block shows for a colour text `s` and the none flag.
struct SwatchMarks {
  std::optional<size_t> selected;      // index into SWATCH_COLORS
  bool custom = false;                 // `s` is a colour outside the fixed ones
  std::optional<uint32_t> custom_rgb;  // its fill, when `s` is six hex digits
  bool panel_open = false;             // the colour dialog is open for this target
};
SwatchMarks swatch_marks(const EditorModel& m, ColorTarget t, std::string_view s, bool none);

// ---- what the panels show -------------------------------------------------------

// The stroke colour shown: the dialog's preview, else the selected layer's
// colour ("#00000000" when transparent), else the tool's.
std::string shown_color_text(const EditorModel& m);
// The text background shown: the dialog's preview, else the selected text
// layer's background, else the tool's when it is on; "#00000000" when off.
std::string text_background_hex(const EditorModel& m);
// Whether the text background shows as on.
bool text_background_on(const EditorModel& m);
// The step number colour shown: the dialog's preview, else the selected step
// layer's, else the tool's; "#00000000" for transparent.
std::string step_text_color_hex(const EditorModel& m);

// ---- applying a colour ----------------------------------------------------------

// A fixed swatch's press: applies `s` to the target.
void set_target_color(EditorModel& m, ColorTarget t, std::string_view s);
// The none swatch's press: the stroke becomes transparent, the text
// background goes off, background colours and stops become transparent; the
// step number and watermark keep their colour.
void clear_target_color(EditorModel& m, ColorTarget t);

// The stroke colour: the watermark's while the watermark tab is shown; else
// the selected layer's (one undo entry) and the tool's.
void set_layer_color(EditorModel& m, std::string_view s);
// A text layer's background, switched on (one undo entry), and the tool's.
// A selected layer that is not text changes nothing.
void set_text_background_color(EditorModel& m, std::string_view s);
// Switches the text background off: on a selected text layer with one undo
// entry, keeping its colour as the tool's for later; and for the tool.
void text_background_off(EditorModel& m);
// The step number colour of the tool and of a selected step (one undo entry).
void set_step_text_color(EditorModel& m, std::string_view s);
// The watermark's colour, stored as given, through the watermark's edit
// sequence: one undo entry (making the watermark when there is none), the
// look detached from its preset, the watermark remembered.
void set_watermark_color(EditorModel& m, std::string_view s);
// The background's first (`second` false) or second colour; the built-in
// gradient and the preset are dropped and the look remembered. No undo entry;
// nothing without a background.
void set_background_color(EditorModel& m, bool second, std::string_view s);
// Stop `i` of the custom gradient (made from the colour pair when there is
// none); the end stops become the pair. Records `i` as the selected stop even
// without a background. No undo entry.
void set_gradient_stop_color(EditorModel& m, uint8_t i, std::string_view s);
// The colour dialog's path for background colour 1 or 2: stores `s` unless
// equal ignoring case; neither detaches the preset nor remembers the look.
void apply_panel_background_color(EditorModel& m, std::string_view s, bool second);

// ---- the colour dialog ------------------------------------------------------------

// The colour the dialog opens with, as 0..1 channels.
struct PanelRgb {
  float r = 0.0f, g = 0.0f, b = 0.0f;
  friend bool operator==(const PanelRgb&, const PanelRgb&) = default;
};
inline constexpr PanelRgb kPanelFallback{0.545f, 0.486f, 0.965f};

// The dialog's starting colour for a colour text: six hex digits after the
// trimmed "#"s, else the fallback violet (also for transparent).
PanelRgb panel_rgb_of(std::string_view text);
// The target's colour text as the dialog starts from it.
std::string color_panel_start_text(const EditorModel& m, ColorTarget t);
// Binds the dialog to the target; none when it is already bound (a second
// custom swatch press is ignored until it closes), else its starting colour.
std::optional<PanelRgb> open_color_panel(EditorModel& m, ColorTarget t);
// "#RRGGBB" of 0..1 channels (clamped, rounded half away from zero).
std::string panel_color_text(float r, float g, float b);
// The dialog's colour now: previews on the selected layer, or goes straight
// to the tool, the watermark or the background.
void color_panel_preview(EditorModel& m, std::string_view text);
// The dialog closed: the previewed layer colour is written with one undo
// entry, the tool style or the watermark remembered.
void color_panel_closed(EditorModel& m);

// The layers as the canvas shows them: the held slider's value and the
// dialog's previewed colours written in.
LayerList layers_as_shown(const EditorModel& m);
// Whether `layers_as_shown` differs from the document's layers.
bool has_shown_style_edits(const EditorModel& m);

// The "Copied" confirmation of the hover colour read-out lasts 1.2 s; this
// clears it once that has passed (true when it did).
bool expire_hover_color_copied(EditorModel& m, EditorModel::Clock::time_point now);

}  // namespace orvel_app::annotate
