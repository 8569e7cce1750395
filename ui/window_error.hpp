// Why a window could not be opened.
#pragma once

#include <string>

namespace orvel_ui {

// Why the last `open_window` on the UI thread gave no window (no view, no
// application or display, the application shutting down, a call off the UI
// thread); empty after one that opened.
const std::string& last_window_error();

}  // namespace orvel_ui
