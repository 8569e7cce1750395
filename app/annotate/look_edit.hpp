// The editor's 3D and transform edits: the look, lens and bokeh chips, the
// focus pick, the eight 3D sliders, the direct 3D drag of the canvas (a left
// drag turns the card, Shift or the right button moves it), the wheel's 3D
// lift, and the rotation and flip chips. Each stores its value with one undo
// entry and ends in one of two epilogues: `commit_shot3d` for the tilt,
// `invalidate_background_bake` for the transform.
//
// A slider press, a canvas press or arming the focus pick may create the
// starting tilt before anything is committed. The entry that the gesture
// pushes then holds no 3D at all, so one undo removes the tilt the gesture
// made instead of going back to the starting tilt.
#pragma once

#include <cstdint>
#include <optional>

#include "app/annotate/editor_model.hpp"

namespace orvel_app::annotate {

// ---- epilogues ------------------------------------------------------------------

// The tilt clamped, the look detached from its preset and remembered, the
// canvas picture recomposed.
void commit_shot3d(EditorModel& m);
// After a transform edit: the look detached from its preset (remembered only
// when it had one), the canvas picture recomposed.
void invalidate_background_bake(EditorModel& m);

// The tilt to draw: the stored one with a held slider's live value.
std::optional<Shot3d> shot3d_live(const EditorModel& m);

// ---- the 3D tab's chips -----------------------------------------------------------

// A look chip: `Flat` removes the tilt, the others replace every value.
void choose_3d_look(EditorModel& m, Shot3dPreset preset);
// The lens chips' lengths: wide, standard, tele.
inline constexpr float kLensChipMm[3] = {24.0f, 50.0f, 85.0f};
// A lens chip (0..2): that length, the rest of the tilt kept.
void choose_lens(EditorModel& m, int lens);
void choose_bokeh(EditorModel& m, BokehShape shape);
// Arms or disarms the focus pick; arming without a tilt creates the starting
// tilt (no undo entry: nothing is committed yet).
void toggle_focus_pick(EditorModel& m);

// The lens chip shown selected: the first length within 0.6 mm of `focal_mm`,
// none without a tilt.
std::optional<int> selected_lens(bool has_3d, float focal_mm);

// ---- the 3D sliders ---------------------------------------------------------------

// A press or a move on slider `index` (0..7) with the knob at `t` (0..1 of the
// track): the live value; a first press without a tilt creates the starting
// tilt.
void drag_3d_slider(EditorModel& m, int index, float t);
// The release: the live value stored with one undo entry; nothing when no
// slider is held.
void release_3d_slider(EditorModel& m);

// ---- the canvas in the 3D tab -----------------------------------------------------

// A left press in the 3D tab: with the focus pick armed, sets the focus point
// under the pointer (one undo entry); else starts a direct 3D drag that turns
// the card (moves it with `shift`).
void press_3d_canvas(EditorModel& m, ViewPoint window, bool shift);
// A right press: in the 3D tab with the focus pick disarmed, starts a drag
// that moves the card. False elsewhere (nothing happens).
bool press_3d_right(EditorModel& m, ViewPoint window);
// A pointer move while a 3D drag runs.
void move_3d_drag(EditorModel& m, ViewPoint window);
// The release of a 3D drag, wherever the pointer is: a drag that turned the
// card at most 0.2 degrees and moved it at most 0.002 snaps back without an
// entry; any other is committed with one undo entry holding the start.
void finish_3d_drag(EditorModel& m);
// The wheel in the 3D tab with a tilt: the lift, one undo entry per step.
// False when the wheel should pan or zoom instead.
bool wheel_3d_lift(EditorModel& m, bool pixel, float dy);
// Leaving the 3D tab: the focus pick and a 3D drag do not outlive it.
void leave_3d_tab(EditorModel& m);

// ---- the transform tab ------------------------------------------------------------

// Any turn other than 90, 180 or 270 counts as 0.
uint16_t normalised_rotation(uint16_t degrees);
// A rotation chip: nothing when it is the current turn, else one undo entry.
void choose_rotation(EditorModel& m, uint16_t degrees);
// A flip chip: axis 0 mirrors left to right, 1 flips top to bottom.
void toggle_flip(EditorModel& m, int axis);

}  // namespace orvel_app::annotate
