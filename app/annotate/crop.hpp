// The crop and the slice cut of the editor, and the crop size popover that
// sizes the crop: a width and a height typed in pixels or in percent of the
// image, with the aspect lock.
//
// Both cuts change the image itself and take the layers, the captures and
// the image overlays along; each is one undo step. A cut that cannot be done
// is refused before anything changes: no undo entry, the pending rectangle
// or band stays.
//
// A typed size lives in the model as text until it is committed (Enter, the
// popover's Resize, a unit switch, a tool switch, a press on the canvas) or
// dropped (Escape, Cancel, closing the popover, the other field).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/annotate/editor_model.hpp"

namespace orvel_app::annotate {

// ---- the crop size ------------------------------------------------------------

// The size of the pending crop in whole pixels: the crop rectangle, else the
// rectangle a new-crop drag spans, else the whole image. Each side is rounded
// (halves away from zero) and held to 1..the image side.
PixelSize current_crop_size(const EditorModel& m);

// The numbers of the size chip's read-out: the pixels, or in percent each
// side's share of the image, rounded to a whole number.
std::pair<long, long> crop_readout_numbers(const EditorModel& m);

// The text a field shows while it is not edited: the whole pixels, or the
// whole percentage.
std::string crop_field_shown_text(const EditorModel& m, CropDimension d);

// The text a field starts with when it is clicked: the whole pixels, or the
// percentage computed in single precision written as the shortest text that
// reads back to the same value (427 of 1280 px is "33.359375").
std::string crop_field_start_text(const EditorModel& m, CropDimension d);

// A typed crop size: digits with at most one point, which may stand first or
// last (".5", "50."); a lone point, two points or any other character is not
// a number.
std::optional<float> parse_crop_number(std::string_view text);

// What a crop field may hold: at most this many characters, digits and '.'.
inline constexpr size_t kCropTextLimit = 6;

// The field's text after `inserted` replaced the characters [from, to) of
// `text`: only digits and '.' are kept from the insertion, and it is cut so
// that the whole text stays within the limit. Also gives the caret after the
// insertion. Positions past the end are held to it.
struct CropTextEdit {
  std::string text;
  size_t caret = 0;
};
CropTextEdit replace_crop_text(std::string_view text, size_t from, size_t to, std::string_view inserted);

// Applies the typed crop size (and drops the text): the typed side is set
// in the field's unit, the other follows with the aspect lock, the origin
// stays unless the rectangle would leave the image. Text that is not a
// positive number changes nothing but is dropped as well.
void commit_crop_dimension(EditorModel& m);
// Commits a typed crop size when there is one (before another edit begins).
void end_crop_size_edit(EditorModel& m);

// ---- the popover's controls -------------------------------------------------------

// The size chip: opens the popover, or closes it dropping a typed size.
void toggle_crop_popover(EditorModel& m);
// A click on a field: unless it is already the edited one, the typed text
// of the other field is dropped and this one starts from its current value
// (`crop_field_start_text`). True when editing started (the caller puts the
// caret at the end, or keeps a caret the click placed).
bool begin_crop_field(EditorModel& m, CropDimension d);
// A unit chip: a typed size is applied in the unit it was typed in first.
void choose_crop_unit(EditorModel& m, CropUnit unit);
void toggle_crop_lock(EditorModel& m);
// Cancel drops the typed size; Resize applies it. Both close the popover.
void cancel_crop_popover(EditorModel& m);
void apply_crop_popover(EditorModel& m);
// Escape in a field: the typed text is dropped, the popover stays.
void drop_crop_size_text(EditorModel& m);
// Whether the popover is shown: open, or a field is being edited.
bool crop_popover_open(const EditorModel& m);
// Whether the size control belongs in the top bar: the crop tool, or a
// pending crop.
bool crop_control_shown(const EditorModel& m);

// ---- the cuts ---------------------------------------------------------------------

// Applies the pending crop: the image, its layers, captures and image
// overlays are cut to the rectangle, the captures locked, the selection
// cleared and the select tool chosen. Nothing pending: nothing happens. A
// rectangle over no capture cuts the base pixels directly; when those are
// short of their size the crop is refused whole and stays pending.
void apply_crop(EditorModel& m);

// Cuts out the pending slice band and joins the rows above it to the rows
// below. Refused (the band stays, no undo entry) for an image without width
// or under 3 rows high, a band that would take every row, or short pixels.
void apply_slice_cut(EditorModel& m);

// Back to the capture as the editor opened it (one undo step when anything
// differs); in every case the crop tool with the whole image.
void revert_crop(EditorModel& m);

}  // namespace orvel_app::annotate
