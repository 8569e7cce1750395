// The canvas's pointer gestures as model operations: a left press starts a
// pan or one `CanvasDrag`, moves update it live, the release commits it with
// exactly one undo entry; the wheel pans or zooms. The window forwards its
// mouse and wheel events here and repaints from the model.
//
// Modifier names follow the roles the keys play in the editor: `command` is
// Ctrl, `option` is Alt and `control` is Super (Meta) on this desktop.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/annotate/editor_model.hpp"
#include "app/document/text_fit.hpp"

namespace orvel_app::annotate {

struct Modifiers {
  bool shift = false;
  bool command = false;  // Ctrl
  bool option = false;   // Alt
  bool control = false;  // Super
};

struct PointerInput {
  ViewPoint window;  // window px
  Modifiers mods;
  int click_count = 1;
};

// What the gestures need from outside the model.
struct GestureHooks {
  // Measures text for a new text layer; without one a text press adds none.
  shot_annotate::TextMeasure measure;
  // Starts editing a text layer (a double click, or a new text layer).
  std::function<void(size_t layer)> begin_text_edit;
  // The localised "shot-annotate-destructive" notice.
  std::function<std::string()> destructive_notice;
};

// Left press on the canvas. False when the press was ignored (outside the
// image) and may propagate.
bool canvas_press(EditorModel& m, const PointerInput& in, const GestureHooks& hooks = {});
// Pointer move over the canvas, or anywhere while a drag or pan runs.
void canvas_move(EditorModel& m, const PointerInput& in);
// Left release, over the canvas or outside it: ends a pan and commits the
// drag in progress with one undo entry.
void canvas_release(EditorModel& m, const PointerInput& in);

// A wheel step over the canvas. Line steps count positive when the wheel
// turns towards the user (the content scrolls up); pixel deltas likewise.
struct WheelInput {
  ViewPoint window;
  bool pixel = false;  // a precise device's pixel delta, not line steps
  float dx = 0.0f;
  float dy = 0.0f;
  Modifiers mods;
};
void canvas_wheel(EditorModel& m, const WheelInput& in);

// The tool's layer mode for a new layer; none for select and crop (and the
// mosaic tool while it erases). `alt` squares the shape.
std::optional<OverlayMode> tool_layer_mode(const ToolStyle& style, AnnotateTool tool, bool alt);

// Forgets that the first mosaic or blur press of the process showed its
// notice (tests).
void reset_destructive_notice_for_tests();

}  // namespace orvel_app::annotate
