// Which of the application's own windows its captures and recordings show.
//
// X11 has no per-window "leave me out of screenshots" flag; the capture layer
// keeps an exclusion list instead (capture/x11/exclusion.hpp) and hides the
// listed windows for the moment of every still and stream frame. A window
// opened through open_window carries its CaptureVisibility rule; it joins or
// leaves the list by that rule when it maps, whenever the recording flags
// below change (apply_capture_visibility), and leaves it for good when it is
// destroyed. Nothing here looks at window titles.
#pragma once

#include <atomic>

#include "ui/native/window_options.hpp"

class QWidget;

namespace orvel_ui::native {

// Set by the recording controller while the phase is Countdown, Starting,
// Recording, Paused or Saving; cleared on the return to idle.
inline std::atomic<bool> RECORDING_ACTIVE{false};
// Set with RECORDING_ACTIVE when the bar belongs in the recording (the
// recorded window is the bar itself, or hiding the bar is switched off).
inline std::atomic<bool> BAR_IN_CAPTURE{false};

// Whether a window with `rule` is captured under the current flags.
bool captured(CaptureVisibility rule);

// Follows `window` (a top-level widget): applies `rule` when it maps and
// again when its native window is recreated; drops it from the exclusion
// list when it is destroyed. Calling again changes the rule.
void track_capture(QWidget* window, CaptureVisibility rule);

// Applies the rules of every tracked window under the current flags. Call
// after RECORDING_ACTIVE or BAR_IN_CAPTURE change, when pickers open and
// around screenshot captures.
void apply_capture_visibility();

// Whether the window is currently on the capture layer's exclusion list.
bool is_excluded(const QWidget* window);

}  // namespace orvel_ui::native
