// The window layer's side of the wiring (ui/wiring.hpp): the three records
// the launcher installs, each with every member set. Tests that want the real
// wiring under a scope of their own pass these to `wiring::TestDouble`.
#pragma once

#include "ui/shell/window_layer.hpp"
#include "ui/windows/window_ports.hpp"

namespace orvel_ui::windows {

// The shell's view of the windows.
WindowLayer make_window_layer();
// What a window asks of the flows and of the windows it starts.
WindowFlows make_window_flows();
// What the capture windows use of the desktop.
CaptureServices make_capture_services();

// The editor's stand-in until the annotate editor exists: logs that it is
// missing. `annotate_editor_available` tells it from a real editor.
void annotate_editor_missing(AppState* app, CapturedShot shot);

}  // namespace orvel_ui::windows
