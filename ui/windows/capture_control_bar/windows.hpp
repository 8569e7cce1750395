// Opening, closing and swapping the capture control bar and its drop-down
// windows. Everything here runs on the UI thread.
#pragma once

#include <QtCore/QRect>
#include <cstdint>

#include "ui/windows/capture_control_bar/dropdown_kind.hpp"

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows::capture_control_bar {

class CaptureControlBarView;
class BarDropdownView;

// Opens the bar unless it is hidden or already open; stores its handle.
CaptureControlBarView* spawn_capture_control_bar(AppState& state);
// Closes the bar window; a window that cannot be reached is tried again
// after the current event, `retries` more times, then forgotten.
void close_capture_control_bar(AppState& state, uint8_t retries = 2);
// The swap back from the record bar: brings the bar up (spawning it when
// there is none or its handle went stale) while no recording phase runs and
// the bars are not hidden.
void switch_to_capture_control_bar(AppState& state);
// The bar's close button: drop-down and bar closed, bars hidden.
void hide_idle_capture_bar(AppState& state);
// Clears the hidden flag and shows the bar that fits the phase.
void open_record_bar(AppState& state);

// The drop-down window of `kind` at `bounds` (global), replacing any open one.
BarDropdownView* open_bar_dropdown(AppState& state, BarDropdownKind kind, QRect bounds);
// Closes the open drop-down window, if any, and forgets its kind in AppState.
void close_bar_dropdown(AppState& state);

// The bar view of the state's bar window, or null.
CaptureControlBarView* capture_bar_view(const AppState& state);
BarDropdownView* dropdown_view(const AppState& state);

}  // namespace orvel_ui::windows::capture_control_bar
