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
