// Which of the application's windows the captures may show, and the screen
// capture access check every capture flow starts with. The flows
// and the windows they start both stand on it.
//
// Everything here runs on the UI thread.
#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <string>

#include "ui/shell/app_state.hpp"

namespace orvel_ui::windows {

// ---- registry ---------------------------------------------------------------

// The handles and how a registered window is found and closed: the
// application's WindowRegistry (ui/shell/window_registry.hpp).
using orvel_ui::close_registered;
using orvel_ui::reach;

// Recomputes the two capture flags from the recording phase and the recording
// settings and applies each own window's capture rule under them.
void sync_capture_visibility(AppState& app);

// ---- access ----------------------------------------------------------------

// True when screen capture is allowed; otherwise opens the permissions window.
bool ensure_screen_capture_access(AppState& app);

}  // namespace orvel_ui::windows
