// Typing in the editor, as model operations: a text layer edited in place
// on the canvas (begin, commit, cancel, re-wrap to the room left on the
// displayed image with the caret kept after the same character), the step
// label typed in the properties panel (commit with undo, bump up or down),
// and the font menu's keys (type-to-find over the font families).
//
// While a text layer is edited its text lives in `EditorModel::text_edit`;
// the document layer only follows the box, and receives the text at commit.
// Text layers hold no hard line breaks: every break is a soft one put in by
// wrapping, and Enter commits instead of breaking a line.
//
// What needs the clipboard or an input method's UTF-16 view lives with the
// window (ui/windows/shot_annotate/text_editing.hpp); it ends in
// `set_edit_text` and the step label functions here.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/annotate/editor_model.hpp"
#include "app/document/text_fit.hpp"

namespace orvel_app::annotate {

inline constexpr uint8_t kMenuStepStyle = 3;
inline constexpr uint8_t kMenuFont = 5;

// ---- the text layer edit ------------------------------------------------------

// Starts editing text layer `layer`: other field edits are committed first,
// the layer is refitted to its text, the buffer takes the text and is
// re-wrapped; the caret goes to the end unless the pointer just placed it.
void begin_text_edit(EditorModel& m, size_t layer, const shot_annotate::TextMeasure& measure);
// Applies the buffer to its layer (one undo entry) and ends the edit; a
// blank buffer removes the layer.
void commit_text_edit(EditorModel& m, const shot_annotate::TextMeasure& measure);
// Ends the edit without applying it; a layer still holding only the
// placeholder "Text" (or nothing) goes.
void cancel_text_edit(EditorModel& m);

// Takes a changed buffer (typed, pasted or composed text already applied):
// the text, its selection and the composition. Without a composition the
// buffer is re-wrapped; a composition only moves the box.
void set_edit_text(EditorModel& m, std::string text, CharSel sel, std::optional<TextByteRange> marked,
                   const shot_annotate::TextMeasure& measure);

// The font size and wrap width of the edit in view pixels: lines break where
// the displayed image ends.
struct EditWrap {
  float font_px = 12.0f;  // view font size
  float width = 96.0f;    // wrap width
};
std::optional<EditWrap> edit_wrap(const EditorModel& m, const shot_annotate::TextMeasure& measure);
// Re-wraps the buffer to `edit_wrap` and keeps the caret and the selection
// after the same characters.
void rewrap_edit_text(EditorModel& m, const shot_annotate::TextMeasure& measure);

// The edited layer as shown while typing: the document layer with its box
// fitted to the buffer (its stored text unchanged); none without an edit.
std::optional<ShotLayer> edited_text_layer(const EditorModel& m, const shot_annotate::TextMeasure& measure);
// Copies the shown box into the document layer, so hit tests and handles
// follow the typing.
void sync_edited_layer_box(EditorModel& m, const shot_annotate::TextMeasure& measure);
// Refits a text layer's box to its text (after a font or style change);
// re-wraps instead when that layer is being edited.
void refit_text_layer(EditorModel& m, size_t layer, const shot_annotate::TextMeasure& measure);

// The character index in `wrapped` of character `n` of `unwrapped`, where
// `wrapped` is `unwrapped` with line feeds put in: a caret never lands before
// a break inserted after the character it follows.
size_t map_caret_across_breaks(std::string_view unwrapped, std::string_view wrapped, size_t n);

// ---- where the edited text sits on the canvas ------------------------------------

// The font measures that place a caret, from the rasteriser's font: the
// advance of a line's first characters and the spacing of lines.
struct CaretMetrics {
  shot_annotate::TextMeasure measure;  // fits the box, as the typing does
  std::function<float(std::string_view line_start, std::string_view font, float font_px, bool bold)> advance;
  std::function<float(std::string_view font, float font_px, bool bold)> line_spacing;
};

// The edited text as drawn over a picture frame (canvas-local view pixels):
// its box, and where its lines start inside it.
struct EditTextLayout {
  ViewRect box;
  float pad_x = 0.0f;   // the lines' left edge from the box's left
  float top = 0.0f;     // the first line's top from the box's top
  float line_h = 1.0f;  // line spacing
  float font_px = 12.0f;
  std::string font;
  bool bold = false;
};
// None without an edit. `frame` is the whole picture as drawn.
std::optional<EditTextLayout> edit_text_layout(const EditorModel& m, const ViewRect& frame,
                                               const CaretMetrics& metrics);
// The top-left corner of a caret standing before character `n` of the
// edited text (breaks counted).
ViewPoint edit_caret_point(const EditorModel& m, const EditTextLayout& layout, size_t n,
                           const CaretMetrics& metrics);
// The picture frame the canvas draws the edit over, canvas-local.
std::optional<ViewRect> edit_frame(const EditorModel& m);
// The caret index nearest to a window point: its line from the height, then
// the nearest gap between characters. None without an edit or when the
// point lies outside the edit box.
std::optional<size_t> edit_char_at(const EditorModel& m, ViewPoint window_point, const CaretMetrics& metrics);
// A press inside the edited text: the caret goes to the nearest gap (shift
// extends the selection, a double press selects the word there, `drag`
// moves only the head). False, changing nothing, for a press elsewhere.
bool place_edit_caret(EditorModel& m, ViewPoint window_point, int clicks, bool shift, bool drag,
                      const CaretMetrics& metrics);

// ---- step labels --------------------------------------------------------------

// What the label field shows: the buffer while the selected step's label is
// edited, else the selected step's label, else the label the next step gets.
std::string step_label_text(const EditorModel& m);
// Starts editing the selected step's label; `dbl` (a double press) selects
// all of it. Other edits are committed first.
void begin_step_label_edit(EditorModel& m, bool dbl, const shot_annotate::TextMeasure& measure);
// Applies a non-empty cleaned buffer as the step's custom label (one undo
// entry when it changes) and ends the edit.
void commit_step_label_edit(EditorModel& m);
// Drops the buffer.
void cancel_step_label_edit(EditorModel& m);
// Sets the buffer, cleaned and cut to 12 characters, with its selection.
void set_step_label_text(EditorModel& m, std::string text, CharSel sel);
// The up (+1) and down (-1) buttons: shifts the buffer while it is edited
// (no undo until commit), else the stored label (one undo entry).
void bump_selected_step_label(EditorModel& m, int step);

// ---- the font menu's keys -----------------------------------------------------

// Letters typed within this long of each other extend the search.
inline constexpr std::chrono::milliseconds kFontSearchWindow{800};

struct FontMenuKey {
  bool consumed = false;
  // Enter chose this family ("" is System); the caller sets the font.
  std::optional<std::string> chosen;
};
// A key while the font menu is open: up and down move the highlight, Enter
// chooses, Escape closes, letters and digits find (typed within 800 ms they
// extend the prefix; the same letter again cycles).
FontMenuKey font_menu_key(EditorModel& m, std::string_view key, std::span<const std::string> font_names,
                          std::chrono::steady_clock::time_point now);
// Opening the font menu: the search starts afresh.
void open_font_menu(EditorModel& m);

// Sets the font of new text and of the selected text layer (one undo entry
// when the layer changes; its box is refitted).
void set_text_font(EditorModel& m, std::string font, const shot_annotate::TextMeasure& measure);

}  // namespace orvel_app::annotate
