// The steps the canvas gestures are made of, shared by the files that
// hold them: starting a drag at a press (gesture_press.cpp), following the
// pointer (gesture_move.cpp) and committing the drag at the release
// (gesture_commit.cpp). Only the gesture files include this header; the
// rest of the editor goes through gestures.hpp.
#pragma once

#include <algorithm>
#include <optional>

#include "app/annotate/editor_model.hpp"
#include "app/annotate/gestures.hpp"

namespace orvel_app::annotate::gesture_steps {

// The base image's size in pixels, each side at least 1.
inline float image_w(const EditorModel& m) { return static_cast<float>(std::max<uint32_t>(m.shot.width, 1)); }
inline float image_h(const EditorModel& m) {
  return static_cast<float>(std::max<uint32_t>(m.shot.height, 1));
}

// Replaces any drag with a new one of `kind` starting at `uv`.
void start_drag(EditorModel& m, DragKind kind, OverlayPoint uv, std::optional<size_t> index = std::nullopt,
                uint8_t handle = value_of(Handle::None));
// The first mosaic or blur press of the process says that it hides pixels.
void show_destructive_notice(EditorModel& m, const GestureHooks& hooks);
void begin_bubble_tail_drag(EditorModel& m, size_t index, OverlayPoint p);
// The line of text under `uv` on the display image, as the hover band.
// A press also finds the line beside the point: on the line's top or bottom
// ink row, or a little before its first letter.
void detect_band(EditorModel& m, OverlayPoint uv, bool press = false);
// The band's rows cut to the ink it holds and a margin of a sixth of the
// ink's height: a line search on large type can take in blank rows above
// the line, which a mark that fills the band would then cover.
text_band::TextBand band_on_its_ink(const EditorModel& m, text_band::TextBand b);
// The line of text a highlighter press marks: as detect_band finds it, or
// the line whose band holds the pressed row though the press is beside its
// glyphs (under a capital on the bottom ink row); none on blank paper.
std::optional<text_band::TextBand> highlighter_band_at(EditorModel& m, OverlayPoint uv);
// The line of text a drag from `from` to `to` runs along (normalised
// points on the display image), found where its path first meets ink.
std::optional<text_band::TextBand> detect_band_along(const EditorModel& m, OverlayPoint from,
                                                     OverlayPoint to);
// The stroke point of the highlighter kept on its text line.
OverlayPoint clamp_to_band(const EditorModel& m, const text_band::TextBand& b, OverlayPoint p);

// The press of each tool family.
void press_select(EditorModel& m, OverlayPoint uv, const PointerInput& in, const GestureHooks& hooks);
void press_crop(EditorModel& m, OverlayPoint uv);
void press_drawing(EditorModel& m, OverlayPoint uv, const PointerInput& in, const GestureHooks& hooks);

// Follows the pointer with the drag in progress.
void move_drag(EditorModel& m, OverlayPoint uv, const Modifiers& mods);
// Commits the drag taken out of the model; false when nothing changed.
bool commit_drag(EditorModel& m, const CanvasDrag& d);

}  // namespace orvel_app::annotate::gesture_steps
