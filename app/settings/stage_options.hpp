// What the desktop clean-up (the recording stage) applies while a full display
// is recorded, and restores afterwards. A self-contained value: it owns its
// texts and is handed over by value, also to the stage's background thread.
#pragma once

#include <string>
#include <vector>

namespace orvel_app::settings {

// An empty list and four false flags ask for no clean-up at all.
struct StageOptions {
  // Control Center item keys ("WiFi", "Clock", ...) of the menu-bar items to hide.
  std::vector<std::string> menu_bar_items;
  bool hide_desktop_icons = false;
  bool hide_dock = false;
  bool hide_menu_bar = false;
  bool hide_other_apps = false;

  friend bool operator==(const StageOptions&, const StageOptions&) = default;
};

}  // namespace orvel_app::settings
