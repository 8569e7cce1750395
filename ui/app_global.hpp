// The one accessor of the application's state object.
//
// The application shell owns one `orvel_ui::AppState` (a QObject whose every
// mutation ends in its `changed()` signal; ui/shell/app_state.hpp) and stores
// it at the launch step; views reach it through `app_state()` instead of
// holding their own copies, and follow it with `View::follow` (ui/view.hpp).
// There is one store: `state::app_state()` and `state::set_app_state()` of
// the shell read and write the same one.
#pragma once

namespace orvel_ui {

class AppState;  // defined by the application shell

// The stored state, or null before the launch step stored one (and in view
// tests that build views without an application).
AppState* app_state();

// Stores (or, with null, removes) the process's state object. UI thread only.
void install_app_state(AppState* state);

}  // namespace orvel_ui
