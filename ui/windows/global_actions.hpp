// The application-wide handlers of the actions that open windows and start
// captures: menus, key bindings and the Dock menu only raise actions, and
// these decide what happens. The recording controls, quit and the
// project-only actions are the shell's own (actions::register_handlers).
//
// Each handler fetches the application state anew and calls one window
// function or AppState method; windows this build does not have yet are
// reached through `window_not_available`.
#pragma once

#include "ui/shell/app_state.hpp"

namespace orvel_ui::windows {

// Opens the prompt that offers to take over the system screenshot keys,
// until the user has answered it once; never waits for the answer.
void maybe_shot_takeover_prompt(AppState& app);

namespace global_actions {

// Sets the handlers (replacing earlier ones of the same types).
void register_global_actions();

// Adds them to the launch step's registration, before the handlers other
// parts register, so that a part with a window of its own replaces the
// fallback here. Call once before the event loop runs.
void install_global_actions();

}  // namespace global_actions
}  // namespace orvel_ui::windows
