// Where the X server has a window against where Qt believes it is: the one
// thing of the window helpers (window_helpers.hpp) that opening a window
// (window_options.hpp) needs as well.
#pragma once

class QWidget;

namespace orvel_ui::native {

// Tells Qt where the server has `window` when the two disagree. A window
// manager that frames a new window can move the frame without telling the
// window, and Qt then keeps the old position for mapToGlobal and pos().
// True when Qt had it wrong. Does nothing off the UI thread.
bool resync_window_position(QWidget* window);

}  // namespace orvel_ui::native
