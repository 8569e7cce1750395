#include "ui/windows/shot_settings.hpp"

#include "ui/shell/app_state.hpp"

namespace orvel_ui::windows {

orvel_app::settings::Settings settings_of(const AppState* app) {
  if (app != nullptr) return *app->settings;
  return orvel_app::settings::Settings{};
}

}  // namespace orvel_ui::windows
