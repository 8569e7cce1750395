// The settings a shot window works with.
#pragma once

#include "app/settings/settings.hpp"

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows {

// The application's settings, or the defaults without an application state.
orvel_app::settings::Settings settings_of(const AppState* app);

}  // namespace orvel_ui::windows
