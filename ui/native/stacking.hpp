// The stacking helper: keeps the application's windows in level order.
//
// Windows with a level above Normal carry _NET_WM_STATE_ABOVE, so the window
// manager keeps them over ordinary windows; the helper keeps the order among
// the levels themselves (overlays over bars), which no window manager knows:
// whenever one of our windows is shown, activated or raised, or the server's
// stacking order changes, windows of higher levels are raised back above it.
//
// open_window registers every window it opens; other code raises a window
// with `stacking::raise(w)` rather than QWidget::raise.
#pragma once

#include <vector>

#include "ui/native/window_options.hpp"

class QWidget;

namespace orvel_ui::stacking {

// Registers the top-level window of `window` at `level` (again: changes
// its level).
void set_level(QWidget* window, WindowLevel level);
// The registered level; Normal for windows never registered.
WindowLevel level_of(const QWidget* window);

// Raises `window` to the top of its level: above its level and every lower
// one, below the visible windows of higher levels.
void raise(QWidget* window);

// A window outside the window manager's reach (a full-screen picker) that
// goes down to just below our managed windows of higher levels (a take's
// record bar), which could not otherwise rise above it. Others stay on top.
void yield_to_higher_levels(QWidget* window);

// Restores level order when the server's stacking order breaks it; returns
// whether anything had to be raised. Normally runs by itself.
bool restack();

// The registered visible windows, bottom to top as the server stacks them.
std::vector<QWidget*> stacked_windows();

}  // namespace orvel_ui::stacking
