// Image overlays over the shot (a reference picture, the "after" of a
// before/after pair) and the before/after compare: adding, removing,
// placing, swapping with the capture beneath, replacing, blend, opacity,
// and the flash that alternates the shot with and without the overlays.
//
// Refusals come back as a `OverlayRefusal` so that the window can say it in
// the user's language; nothing here decodes files (the window reads the
// header, then decodes off the UI thread).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/annotate/editor_model.hpp"

namespace orvel_app::annotate {

inline constexpr size_t kMaxImageOverlays = 8;
inline constexpr uint32_t kMaxOverlaySide = 8192;
inline constexpr float kMinOverlayScale = 0.05f;
inline constexpr float kNewOverlayOpacity = 0.5f;
inline constexpr uint32_t kMinFlashMs = 200;
inline constexpr uint32_t kMaxFlashMs = 1000;
inline constexpr uint32_t kMinFlashTickMs = 20;

enum class OverlayRefusal : uint8_t {
  None,
  BadImage,  // "shot-overlay-bad-image"
  TooBig,    // "shot-overlay-too-big"
  Limit,     // "shot-overlay-limit" with n = 8
};

// Whether a picture of w x h may become an overlay, before it is decoded:
// the limit first (no point reading a ninth), then the size.
OverlayRefusal check_new_overlay(const EditorModel& m, uint32_t w, uint32_t h);

// Adds a decoded picture as a new overlay, fitted and centred, selected,
// at opacity 0.5; one undo entry. A refusal changes nothing.
OverlayRefusal add_image_overlay(EditorModel& m, SharedPixels pixels, uint32_t w, uint32_t h,
                                 std::string name);
void remove_image_overlay(EditorModel& m, size_t index);
// Centre, fit (never enlarging): nothing for a locked overlay.
void center_image_overlay(EditorModel& m);
void fit_image_overlay(EditorModel& m);
// Exchanges the selected overlay's picture with the capture under its
// centre (the topmost; else the selected capture, else the first).
void swap_image_overlay_with_base(EditorModel& m);
// The selected overlay takes a new picture, fitted; its other settings stay.
OverlayRefusal replace_image_overlay(EditorModel& m, SharedPixels pixels, uint32_t w, uint32_t h);
void set_image_overlay_blend(EditorModel& m, ImageBlend blend);

// The opacity slider: a live value while the button is held (no undo
// entry), committed with one entry on release.
void set_overlay_opacity_live(EditorModel& m, float fraction);
void commit_overlay_opacity(EditorModel& m);

// The compare: stacked or flash, the play button, the interval chips.
void set_compare_mode(EditorModel& m, bool flash);
void toggle_compare_flash(EditorModel& m);
void set_flash_interval(EditorModel& m, uint32_t ms);
// Starts (or restarts) the flash through the model's hook, which runs the
// timer; without one only the state changes.
void restart_compare_flash(EditorModel& m);
// The state of a (re)started flash: playing, a new generation (answered);
// the hook calls it before it starts its timer.
uint64_t begin_compare_flash(EditorModel& m);
void stop_compare_flash(EditorModel& m);
// One tick of a flash timer of `generation`: flips the shown state and
// answers true while that generation still runs; false ends the timer.
bool compare_flash_tick(EditorModel& m, uint64_t generation);
// The timer's wait between ticks for an interval.
uint32_t flash_tick_ms(uint32_t interval_ms);

}  // namespace orvel_app::annotate
