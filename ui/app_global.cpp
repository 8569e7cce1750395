#include "ui/app_global.hpp"

#include "ui/shell/app_state.hpp"

namespace orvel_ui {

AppState* app_state() { return state::app_state_if_any(); }

void install_app_state(AppState* state) { state::set_app_state(state); }

}  // namespace orvel_ui
