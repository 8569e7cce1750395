// The shot's text watermark as the watermark tab edits it: the defaults, one
// undo entry per change, the four sliders' values and their live drag, the
// rules for typed text, and what the settings remember.
//
// Every change detaches the look from the background preset it came from,
// so that the look no longer claims to be that preset.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/annotate/editor_model.hpp"

namespace orvel_app::settings {
struct ScreenshotSettings;
}

namespace orvel_app::annotate {

inline constexpr size_t kWatermarkMaxChars = 80;

enum class WatermarkSlider : uint8_t { Opacity = 0, Size = 1, Spacing = 2, Angle = 3 };

// The remembered watermark, or none (a new watermark then takes the
// defaults: empty text, white, 22 % opacity, size 0.38, spacing 0.55,
// -28 degrees, tiled, visible, the system font).
using RememberedWatermark = std::optional<ShotWatermark>;

// Creates the watermark (with its undo entry) when there is none; does not
// notify. True when it created one.
bool ensure_watermark(EditorModel& m, const RememberedWatermark& remembered);

// Clears the look's preset and, when it held one, stores the look as the
// last one used; true then.
bool detach_look_preset(EditorModel& m);

// One change of the watermark: created (its creation is the undo entry) or
// an undo entry pushed, `change` applied, the look detached from its
// preset, the canvas marked, notified. True when the look left a preset.
template <class F>
bool edit_watermark(EditorModel& m, const RememberedWatermark& remembered, F&& change) {
  const bool had_preset = m.look.preset_id.has_value();
  if (!m.look.watermark) {
    ensure_watermark(m, remembered);
  } else {
    m.push_undo_entry();
  }
  if (m.look.watermark) change(*m.look.watermark);
  detach_look_preset(m);
  m.compose_dirty = true;
  m.mark(kDirtyLook | kDirtyHistory | kDirtyCanvas | kDirtyPanels);
  m.notify();
  return had_preset;
}

// The value of a slider at fraction `t` of its track, halves away from
// zero: opacity 0.05..1 and size, spacing 0..1 in steps of 0.01; angle
// whole degrees -60..60.
float watermark_slider_value(WatermarkSlider s, float t);
// A slider's field, its range, and where a value sits on its track (0..1).
float watermark_slider_field(const ShotWatermark& w, WatermarkSlider s);
float watermark_slider_fraction(WatermarkSlider s, float value);
void set_watermark_slider_field(ShotWatermark& w, WatermarkSlider s, float value);
// The read-out: "38%" for the percent sliders, "-28°" for the angle.
std::string watermark_slider_readout(WatermarkSlider s, float value);

// A press or move on a slider's track at fraction `t`: the watermark made
// when there is none, the live value set; no undo entry.
void set_watermark_slider_live(EditorModel& m, WatermarkSlider s, float t,
                               const RememberedWatermark& remembered);
// The release: the live value written with one undo entry (none when no
// drag was live; answers whether it wrote). `detached` tells whether the
// look left its preset.
bool commit_watermark_slider(EditorModel& m, const RememberedWatermark& remembered, bool* detached = nullptr);

// The watermark as shown: the committed one with a held slider's live value
// put in; none without a watermark.
std::optional<ShotWatermark> watermark_live(const EditorModel& m);
// What the tab shows: the live watermark, else the defaults.
ShotWatermark watermark_shown(const EditorModel& m);

// Text arriving in the field (typed, composed or pasted): tabs, CR and LF
// become spaces.
std::string watermark_line(std::string_view text);

// Stores the live watermark as the remembered one when remembering is on
// and it differs; true when the settings changed and must be saved.
bool remember_watermark(const EditorModel& m, settings::ScreenshotSettings& s);

}  // namespace orvel_app::annotate
