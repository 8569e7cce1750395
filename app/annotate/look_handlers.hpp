// What the background tab and the preset menu do to an editor's look: the
// fill, pack, blur, fit and alignment choices, the sliders, the custom
// gradient editor, the output size chips, the chosen picture and the saved
// presets. Each look edit ends with `commit_look_edit`: the look no longer
// matches its preset, is remembered as the one new editors may open with,
// and the preview is rebuilt. Only clearing the look and applying a preset
// push an undo entry: they replace watermark, 3D and transform at once.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/annotate/editor_model.hpp"
#include "app/document/look_state.hpp"
#include "app/screenshot/bg_presets.hpp"

namespace orvel_app::annotate {

// ---- the epilogue ---------------------------------------------------------------

// The look as the preset store keeps it.
shot_bg_preset::ShotBgLast look_record(const Look& look);
// Stores the look as the last one (best effort).
void remember_look(const EditorModel& m);
// Forget the preset, remember the look, rebuild the preview, notify.
void commit_look_edit(EditorModel& m);

// ---- fill and the chip lists ---------------------------------------------------

// None removes the background (its canvas radius is kept for a later one).
void choose_fill(EditorModel& m, std::optional<BackgroundFill> fill);
// The fill chip highlighted: none without background; Wallpaper and Blur
// have no chip.
bool fill_chip_active(const Look& look, std::optional<BackgroundFill> chip);

void choose_wallpaper_pack(EditorModel& m, WallpaperPack pack);

// The blur levels of the tiles.
inline constexpr std::array<float, 5> kBlurLevels{0.0f, 0.14f, 0.34f, 0.62f, 1.0f};
// The opacity of each tile's veil.
inline constexpr std::array<float, 5> kBlurVeils{0.0f, 0.238f, 0.442f, 0.629f, 0.799f};
void choose_blur_level(EditorModel& m, size_t level);
// The level nearest to the blur (held to 0..1), the lower on a tie; 0
// without background.
size_t blur_level_of(const Look& look);

void choose_image_fit(EditorModel& m, ImageFit fit);
void choose_alignment(EditorModel& m, BackgroundAlign align);
// The picture goes; the fill stays image.
void remove_background_image(EditorModel& m);

void toggle_gradients_expanded(EditorModel& m);
// Opening the editor on a background without a custom gradient makes one
// from the colour pair; no epilogue.
void toggle_gradient_advanced(EditorModel& m);

// ---- the picture ------------------------------------------------------------------

// The largest picture a background may be made from.
inline constexpr uint32_t kMaxPictureSide = 16384;
inline constexpr uint64_t kMaxPicturePixels = uint64_t{1} << 28;
bool picture_size_ok(uint32_t width, uint32_t height);

// The two colours of a picture: the pixels at (w/4, h/4) and (3w/4, 3h/4)
// as "#RRGGBB" (upper case, alpha ignored). `rgba` holds width x height
// RGBA pixels.
std::array<std::string, 2> sample_picture_colours(const uint8_t* rgba, uint32_t width, uint32_t height);

// A chosen picture: the fill becomes image with the path; the colours when
// the picture could be decoded. Nothing without a background.
void apply_chosen_picture(EditorModel& m, const std::string& path,
                          const std::optional<std::array<std::string, 2>>& colours);

// ---- sliders ------------------------------------------------------------------------

enum class BackgroundSlider : uint8_t { Padding = 0, Radius = 1, CanvasCorners = 2, Shadow = 3 };
// The largest value of each slider.
float background_slider_max(BackgroundSlider s);
// The value for a knob at `t` (0..1): whole numbers for the radii,
// hundredths for padding and shadow.
float background_slider_value(BackgroundSlider s, float t);
// The value shown now (0 for a slider that needs a background without one).
float background_slider_current(const Look& look, BackgroundSlider s);
// A press or drag step: the value set live, the look not yet remembered.
void drag_background_slider(EditorModel& m, BackgroundSlider s, float t);
// The release of the left button: commits a drag that was started.
void release_background_slider(EditorModel& m);

// ---- the gradient editor ------------------------------------------------------

// Runs a committed gradient edit (makes the gradient first); nothing
// without background.
void gradient_set_kind(EditorModel& m, scene::GradientSpread spread);
void gradient_set_direction(EditorModel& m, size_t index);
void gradient_set_centre(EditorModel& m, size_t k);
void gradient_set_size(EditorModel& m, float size);
void gradient_select_stop(EditorModel& m, size_t index);
void gradient_add_stop(EditorModel& m);
void gradient_delete_stop(EditorModel& m, size_t index);
void gradient_set_stop_colour(EditorModel& m, size_t index, const std::string& colour);
// The position track: press, drag step and release at fraction `f`
// (already in hundredths).
void gradient_track_press(EditorModel& m, float f);
void gradient_track_move(EditorModel& m, float f);
void gradient_track_release(EditorModel& m);
// The selected stop held to the stops (0 without).
size_t selected_stop(const Look& look, size_t selected);

// ---- output size ------------------------------------------------------------------

void choose_output_size_group(EditorModel& m, look::OutputSizeGroup group);
void choose_output_size(EditorModel& m, const std::optional<orvel_core::OutSize>& size);
// The sides exchanged; nothing for an automatic size.
void swap_output_size(EditorModel& m);
// A typed side committed: limited, the other side kept, both 0 automatic;
// a size in the table makes its group the active one.
void commit_typed_output_size(EditorModel& m, look::OutputSizeSide side, std::string_view text);
// Whether the chip of `preset` is highlighted.
bool output_size_chip_active(const Look& look, const look::OutputSizePreset& preset);

// ---- presets ----------------------------------------------------------------------

// The store's folder of this editor.
std::filesystem::path preset_folder(const EditorModel& m);
// Lists the presets and the default id again.
void reload_presets(EditorModel& m);
// The whole look goes (one undo entry).
void clear_look(EditorModel& m);
// The preset's look replaces the current one (one undo entry); false when
// no such preset exists.
bool apply_preset(EditorModel& m, const std::string& id);
void delete_preset(EditorModel& m, const std::string& id);
// The name a new preset is proposed under; `summary` is the look summary.
void begin_preset_name(EditorModel& m, std::string_view summary, uint64_t now_ms);
// Saves the look under the field's name (or `summary`); false on failure,
// with the failure notice set to `failed_text`.
bool save_preset(EditorModel& m, std::string_view summary, const std::string& failed_text);
void set_default_preset(EditorModel& m, const std::optional<std::string>& id);
void toggle_preset_menu(EditorModel& m, std::string_view summary);
void close_preset_menu(EditorModel& m);
void toggle_default_list(EditorModel& m);
// Whether the None row is highlighted: no preset and an empty look.
bool look_is_empty(const Look& look);

// ---- swatches ----------------------------------------------------------------------

// The colour of a look swatch: white space and leading "#" removed, at most
// the first six characters read as one hexadecimal number (bits 16-23 red,
// 8-15 green, 0-7 blue), opaque; so eight digits keep their first six. An
// unreadable text is grey (136/255). Channels 0..1.
std::array<float, 4> parse_hex_rgba(std::string_view text);

// ---- checkerboard ----------------------------------------------------------------

// A transparency swatch's grey cells (white elsewhere) for a w x h box:
// tiles of max(w, h) / 32 held to 8..16 px, grey where row + column is odd,
// the last row and column cut to the box.
struct CheckerCell {
  int x, y, w, h;
};
std::vector<CheckerCell> checkerboard_cells(int w, int h);

}  // namespace orvel_app::annotate
