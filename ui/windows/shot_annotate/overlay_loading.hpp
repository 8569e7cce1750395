// Pictures laid over the shot: from a file chosen in Qt's own open dialog
// (not blocking), from the clipboard, or as the selected overlay's new
// picture; and the timer of the before/after flash.
//
// A picture's size is read from its header first: one past the side limit
// is refused before any of its pixels are decoded, and the decoding itself
// runs off the UI thread.
#pragma once

#include <filesystem>

namespace orvel_ui::windows {
class ShotAnnotateView;
}

namespace orvel_ui::windows::shot_annotate {

// The object name of the open dialog, for tests.
inline constexpr const char* kOverlayOpenPanel = "shot-overlay-open-panel";

// Installs the flash timer and the paste key's overlay step on a new editor.
void install_overlay_hooks(ShotAnnotateView& view);

// The add-overlay command: refuses a ninth overlay before any dialog, else
// asks for a file and adds it.
void add_image_overlay_from_file(ShotAnnotateView& view);
// Replace: asks for a file and gives its picture to the overlay selected
// when the picture arrives.
void replace_image_overlay_from_file(ShotAnnotateView& view);
// Decodes a chosen file off the UI thread and adds it (or replaces).
void load_overlay_file(ShotAnnotateView& view, const std::filesystem::path& path, bool replace);
// Adds the first image on the clipboard; true when there was one (also when
// it is refused with a message, and while it is still being decoded).
bool paste_image_overlay(ShotAnnotateView& view);

}  // namespace orvel_ui::windows::shot_annotate
