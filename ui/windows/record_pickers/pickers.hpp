// Opening and closing the recording source pickers, and the area guide frame
// that marks what a display or area recording takes.
//
// The openers close the area guide and any open source picker first, then
// open the picker windows (the area picker on the primary display, a window
// or display picker on every display), hold the pointer and keyboard for
// them and run the key loop that turns Escape or a right click into closing
// every picker. The source kind is stored only when the user commits a
// choice; a cancelled picker leaves the settings as they were.
//
// Everything here runs on the UI thread.
#pragma once

#include <optional>

#include "ui/windows/record_pickers/geometry.hpp"

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows::record_pickers {

void open_area_picker(AppState& state);
void open_window_picker(AppState& state);
void open_display_picker(AppState& state);
// Closes every recording picker window and forgets them; ends the grab, the
// monitors and the key loop.
void close_source_pickers(AppState& state);
// Whether any recording picker window is open.
bool source_pickers_open(const AppState& state);

// The record actions and URL commands: shows the bar, then opens the picker
// while nothing beyond a countdown runs.
void start_record_area(AppState& state);
void start_record_window(AppState& state);
void start_record_display(AppState& state);

// The guide frame for the current source and phase: opened, kept, replaced
// when its rectangle changed, or closed when none applies.
void sync_area_guide(AppState& state);
// Closes the registered guide and hides any leftover guide window.
void close_area_guide(AppState& state);
// The rectangle the guide marks for the state's source, with whether it is a
// whole display; none when no guide applies (phase and picker aside).
std::optional<std::pair<PickRect, bool>> guide_target(const AppState& state);

}  // namespace orvel_ui::windows::record_pickers
