// The edits the beautifier's controls make to a screenshot's look
// (background, canvas corners kept while there is no background, output
// size, 3D tilt) and what names a look, as plain functions on the look's
// parts: the editor's handlers call them on its look and then run their
// epilogue (forget the preset, remember the look, recompose).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/document/background_style.hpp"
#include "app/document/custom_gradient.hpp"
#include "app/document/shot_3d.hpp"
#include "app/document/shot_transform.hpp"
#include "app/document/shot_watermark.hpp"
#include "core/stored_forms.hpp"

namespace orvel_app::look {

using orvel_core::OutSize;

// The largest output sides a look may ask for.
inline constexpr uint32_t kMaxOutputWidth = 16384;
inline constexpr uint32_t kMaxOutputHeight = 32768;

// --- Background fill -----------------------------------------------------------

// Makes `background` a wallpaper of `pack` with that pack's colour pair and
// first picture ("0"; none for the desktop and photo packs, and the desktop
// pack picks one at random). The `wallpaper` path stays.
void set_wallpaper_pack(BackgroundStyle& background, WallpaperPack pack);

// The colour pair of gradient preset 0, which a new gradient fill starts with.
inline constexpr std::string_view kFirstGradientColor = "#FF4D6D";
inline constexpr std::string_view kFirstGradientColor2 = "#1D2B6B";

// Chooses the fill; none removes the background. The canvas radius carries
// over both ways (into `bare_canvas_radius` when the background goes, into a
// new background's `canvas_radius`). A new background starts as the panel's
// default (dark colours, radius 12, shadow 0.4, padding 0.05); a gradient
// fill without a preset gets preset 0, a wallpaper fill without a picture or
// random choice gets its pack's colours and first picture.
void set_background_fill(std::optional<BackgroundStyle>& background, float& bare_canvas_radius,
                         std::optional<BackgroundFill> fill);

// --- Custom gradient editor ------------------------------------------------------

// A direction of a linear gradient: chip key, tooltip id, angle.
struct GradientDirection {
  std::string_view key;
  std::string_view tooltip_id;
  float angle;
};
// The eight directions, up first, then clockwise.
std::span<const GradientDirection> gradient_directions();
// The direction nearest to `angle` around the circle; the lower index on a tie.
size_t nearest_gradient_direction(float angle);

// The nine centres of a radial gradient in reading order: (k mod 3, k div 3) / 2.
std::array<float, 2> gradient_centre(size_t k);
// The centre nearest to (cx, cy); the lower index on a tie.
size_t nearest_gradient_centre(float cx, float cy);

// A size of a radial gradient: chip key, label id, size.
struct GradientSize {
  std::string_view key;
  std::string_view label_id;
  float size;
};
std::span<const GradientSize> gradient_sizes();
// The size chip nearest to `size`; the earlier on a tie.
size_t nearest_gradient_size(float size);

// The background's custom gradient, made from its colour pair when it has none.
scene::CustomGradient& ensure_custom_gradient(BackgroundStyle& background);

// What every committed gradient edit ends with: `color` and `color2` become
// the colours of the lowest and highest stop, and the preset is dropped.
void sync_gradient(BackgroundStyle& background);

// The edits of the gradient editor. Each makes the custom gradient first and
// ends with `sync_gradient`; the caller then runs the look epilogue.
void set_gradient_kind(BackgroundStyle& background, scene::GradientSpread spread);
void set_gradient_direction(BackgroundStyle& background, size_t index);
void set_gradient_centre(BackgroundStyle& background, size_t k);
void set_gradient_size(BackgroundStyle& background, float size);
// Adds a stop in the widest gap (none past six stops); the index to select.
size_t add_gradient_stop(BackgroundStyle& background);
// Removes stop `index` when the gradient has three stops or more; returns
// the selection (`selected`) held to the stops left.
size_t delete_gradient_stop(BackgroundStyle& background, size_t index, size_t selected);

// The fraction of the position track under the pointer, in hundredths.
float gradient_track_fraction(float pointer_x, float track_left, float track_width);

// A press on the position track at fraction `f`.
struct TrackPress {
  size_t selected = 0;     // the stop to select
  bool committed = false;  // a stop was added: run the look epilogue
  bool moved = false;      // the selected stop was moved to `f` (a drag step)
};
// Within 0.045 of a stop: selects it. Else, with 2 to 5 stops, adds a stop
// there (held to 0.02..0.98). Else moves the selected stop to `f`.
TrackPress press_gradient_track(BackgroundStyle& background, float f, size_t selected);
// A drag step: the selected stop to `f` (0..1), the colour pair kept in step;
// the look is remembered only at the release.
void move_gradient_stop(BackgroundStyle& background, size_t selected, float f);

// --- Presets -----------------------------------------------------------------------

// The name a new preset is proposed under: the look's summary ("Preset" when
// blank), made unique among `taken` (ASCII case ignored) with " 2" ... " 999",
// then with " " and `now_ms`.
std::string propose_preset_name(std::string_view summary, std::span<const std::string> taken,
                                uint64_t now_ms);

// --- Output size ---------------------------------------------------------------

enum class OutputSizeSide : uint8_t { Width = 0, Height = 1 };

// The decimal digits of a pasted or typed text ("1,920 px" gives "1920").
std::string digits_only(std::string_view text);

// A typed side: white space trimmed, an optional "+" and decimal digits,
// read as an unsigned 32-bit number; anything else, or an overflow, is 0.
uint32_t parse_size_field(std::string_view text);

// The committed size of a typed side: the side limited (width 16384, height
// 32768), the other side kept (0 without a size); both 0 is automatic.
std::optional<OutSize> commit_output_size(const std::optional<OutSize>& current, OutputSizeSide side,
                                          std::string_view text);

// Width and height exchanged, with the limits applied again, so the output
// still matches the fields (100 x 30000 becomes 16384 x 100, not 30000 x
// 100). None stays none.
std::optional<OutSize> swap_output_size(const std::optional<OutSize>& current);

// --- 3D --------------------------------------------------------------------------

// The 3D look a first slider press or drag starts from: yaw 22, pitch 12,
// lift 0.42, 50 mm at f/5.6, shadow 0.48, reflection 0.16.
Shot3d default_3d_look();

// The 3D slider rows, in order: yaw, pitch, roll, lift, lens, aperture,
// shadow, reflection.
inline constexpr int kShot3dSliders = 8;

// The value of slider `index` for a knob at `t` (0..1 along the track),
// stepped and limited: whole degrees for the angles, hundredths for lift,
// shadow and reflection, whole millimetres for the lens, tenths for the
// aperture. NaN for an index out of range.
float shot3d_slider_value(int index, float t);

// `look` with slider `index`'s field set to `value`.
Shot3d with_shot3d_slider(Shot3d look, int index, float value);

// The tilt to draw: none without one; else the look with a held slider's
// live value, clamped.
std::optional<Shot3d> shot3d_live(const std::optional<Shot3d>& three_d, std::optional<int> held_slider,
                                  float held_value);

// True when a direct 3D drag moved so little (yaw and pitch within 0.2
// degrees, offsets within 0.002) that it counts as a click and snaps back.
bool shot3d_drag_is_click(const Shot3d& start, const Shot3d& now);

// --- Summary -----------------------------------------------------------------------

// What names a look in the preset button and a new preset's proposed name:
// the kind's message id, then, with an output size, the size preset's label
// id or the size itself.
struct LookSummary {
  std::string_view kind_id;                 // "shot-bg-solid", "editor-gradient", ..., "shot-bg-none"
  std::optional<std::string_view> size_id;  // "shot-bg-size-4k", ...
  std::optional<OutSize> custom_size;       // a size outside the table
};
LookSummary look_summary(const std::optional<BackgroundStyle>& background, bool has_watermark, bool has_3d,
                         const ShotTransform& transform, const std::optional<OutSize>& out_size);

// The summary as text, with `lookup` giving a message id's text in the
// current language: "Gradient 4K", "Solid 1200×800", "None".
template <class Lookup>
std::string format_look_summary(const LookSummary& s, Lookup&& lookup) {
  std::string out = lookup(s.kind_id);
  if (s.size_id) out += " " + std::string(lookup(*s.size_id));
  if (s.custom_size) {
    out += " " + std::to_string(s.custom_size->width) + "\u00D7" + std::to_string(s.custom_size->height);
  }
  return out;
}

// --- Output size presets -----------------------------------------------------------

// Groups of the output size presets.
enum class OutputSizeGroup : uint8_t {
  Display = 0,
  Iphone = 1,
  Ipad = 2,
  Android = 3,
  Computer = 4,
  Custom = 5
};

struct OutputSizePreset {
  std::string_view label_id;    // message id of the chip's label
  std::optional<OutSize> size;  // none: automatic
};

struct OutputSizeGroupEntry {
  OutputSizeGroup group;
  std::string_view label_id;  // message id of the group's tab
  std::span<const OutputSizePreset> presets;
};

// The five groups in tab order with their presets in chip order (15 in all).
std::span<const OutputSizeGroupEntry> output_size_groups();

// The group whose table holds `size` in either orientation; Display for no
// size, Custom for any other.
OutputSizeGroup output_size_group(const std::optional<OutSize>& size);

// The preset with exactly this size in either orientation (the automatic
// preset for none); none for any other size.
const OutputSizePreset* find_output_size_preset(const std::optional<OutSize>& size);

// The label id of the output size preset with this size in either
// orientation; none for a size outside the table.
std::optional<std::string_view> output_size_label_id(const OutSize& size);

}  // namespace orvel_app::look
