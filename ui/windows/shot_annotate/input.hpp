// The editor's input as the model names it: Qt key events as key names
// with the editor's modifier roles, and the text measure new text layers
// are fitted with.
#pragma once

#include <optional>

#include "app/annotate/key_router.hpp"
#include "app/document/text_fit.hpp"

class QKeyEvent;

namespace orvel_ui::windows::shot_annotate {

// The key as the key router names it; none for keys it never looks at
// (Ctrl itself, function keys). Letters are always lower case: the chords
// match the key, not the text it would type.
std::optional<orvel_app::annotate::KeyEvent> key_event_of(const QKeyEvent& event);

// Ctrl with W, S, O or E alone: the window's chords (close, save, open,
// export), which act even while one of the editor's fields has the keyboard.
// A field leaves these events to the window.
bool is_window_chord(const QKeyEvent& event);

// The size of `text` as the text rasteriser draws it, trimmed to its inked
// pixels; the same engine draws the layer into the picture.
std::optional<orvel_app::shot_annotate::TextExtent> measure_text(std::string_view text, std::string_view font,
                                                                 float size_px, bool bold);

}  // namespace orvel_ui::windows::shot_annotate
