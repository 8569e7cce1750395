// The one way a flow reaches a window this build does not have yet (the
// annotate editor, the settings window, the scrolling-capture windows, ...):
// a log line, and nothing else changes.
#pragma once

#include <string_view>

namespace orvel_ui::windows {

// Logs "{what}: the window is not available".
void window_not_available(std::string_view what);

}  // namespace orvel_ui::windows
