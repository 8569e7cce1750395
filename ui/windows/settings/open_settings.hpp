// Opening the settings window: one window, brought to the front when it is
// open already, optionally on a page; 900 x 700 centred on the primary
// screen, at least 720 x 520.
#pragma once

#include <optional>
#include <string>

#include "ui/windows/settings/settings_model.hpp"

class QWidget;

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows {

// Opens the settings window, or brings the open one to the front (after the
// current event). A new window settles at the normal level, raised, active
// and focused about 80 ms later.
void open_settings(AppState& app);
// The same, then shows `page` (the Screenshot page with the screenshot
// shortcut group).
void open_settings_page(AppState& app, settings_window::SettingsPage page);
// The page a tab word names, else a plain open.
void open_settings_tab(AppState& app, const std::optional<std::string>& tab);
// Raises the window and gives it the focus (raise, activate and the
// window manager's active-window request); false when it is gone.
bool focus_settings_window(QWidget* window);

}  // namespace orvel_ui::windows
