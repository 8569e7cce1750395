// The application-wide handlers of the actions that open windows and start
// captures: menus, key bindings and the Dock menu only raise actions, and
// these decide what happens. The recording controls, quit and the
// project-only actions are the shell's own (actions::register_handlers).
//
// Each handler fetches the application state anew and calls one window
// function or AppState method; windows this build does not have yet are
// reached through `window_not_available`.
#pragma once

#include <functional>
#include <string_view>

#include "ui/shell/app_state.hpp"

namespace orvel_ui::windows {

// Opens the prompt that offers to take over the system screenshot keys,
// until the user has answered it once; never waits for the answer.
void maybe_shot_takeover_prompt(AppState& app);

namespace global_actions {

// No take has started yet: the recording source may still change.
bool idle_or_countdown(const AppState& app);

// The bar of the phase, then (while no take has started) the picker of the
// recording source. The picker comes from the bar's flows: never through
// the bar's fallback, which would raise this very action again. Without
// one, `what` is reported as not available.
void open_record_source(AppState& app, const std::function<void()>& open_picker, std::string_view what);

// New Recording: the app bar, on its recording side while no take runs.
void new_recording(AppState& app);

// Sets the handlers (replacing earlier ones of the same types).
void register_global_actions();

}  // namespace global_actions
}  // namespace orvel_ui::windows
