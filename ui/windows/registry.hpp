// The window registry: how every registered window is opened, found again
// and closed, which of the application's windows the captures may show, and
// the screen capture access check every capture flow starts with. The flows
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

// The live window behind a handle, or null when it is gone (closed, being
// deleted, or hidden for good by a close that has not finished).
QWidget* reach(const WindowHandle& handle);

// Brings the registered window to the front when it still lives; otherwise
// clears the stale handle, opens a new one with `open` and registers it. A
// null answer of `open` is a failed open: `failure_prefix` and `error` (or
// "window not found") go to stderr, the field stays empty.
QWidget* open_or_focus(WindowHandle& field, const std::function<QWidget*(std::string* error)>& open,
                       const char* failure_prefix);

// Asks the registered window to close and clears the field at once.
void close_registered(WindowHandle& field);
// The same for every window of a list; the list is emptied.
void close_registered(WindowList& list);

// Recomputes the two capture flags from the recording phase and the recording
// settings and applies each own window's capture rule under them.
void sync_capture_visibility(AppState& app);

// ---- access ----------------------------------------------------------------

// True when screen capture is allowed; otherwise opens the permissions window.
bool ensure_screen_capture_access(AppState& app);

}  // namespace orvel_ui::windows
