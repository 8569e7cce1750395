// The one accessor of the application's state object.
//
// The application shell owns one `orvel_ui::AppState` (a QObject whose every
// mutation ends in its `changed()` signal) and installs it here at start-up;
// views reach it through `app_state()` instead of holding their own copies,
// and follow it with `View::follow` (ui/view.hpp).
#pragma once

namespace orvel_ui {

class AppState;  // defined by the application shell

// The installed state, or null before the shell installed one (and in view
// tests that build views without an application).
AppState* app_state();

// Installs (or, with null, removes) the process's state object. UI thread only.
void install_app_state(AppState* state);

}  // namespace orvel_ui
