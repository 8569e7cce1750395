// The `general` section of the settings: theme, language, menu-bar and Dock
// presence, start at login, update checks and the user's brand colours.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/settings/enums.hpp"
#include "core/json.hpp"

namespace orvel_app::settings {

struct GeneralSettings {
  ThemeMode theme = ThemeMode::Dark;
  // A language tag; none follows the system's language (stored as "system").
  std::optional<std::string> locale = std::string("en-US");
  bool show_in_menubar = true;
  bool open_at_login = false;
  bool permissions_prompted = false;
  bool hide_dock_icon = true;
  // True once the one-time move to a menu-bar-only presence has been made.
  // A stored section without the key reads it as false.
  bool hide_dock_migrated = true;
  bool auto_check_updates = true;
  // Empty until the update checker first needs an id for this installation.
  std::string installation_id;
  // Colour codes as the user typed them; checked by annotate_palette.
  std::vector<std::string> brand_colors;

  // The annotation editor's default swatches: the usable brand colours as
  // "#RRGGBB" in upper case, or the built-in palette when none is usable.
  std::vector<std::string> annotate_palette() const;

  friend bool operator==(const GeneralSettings&, const GeneralSettings&) = default;
};

// The eight built-in annotation colours.
const std::vector<std::string>& builtin_annotate_palette();

orvel_core::json::Result<GeneralSettings> read_general(const orvel_core::json::Value& v);
void write_general(orvel_core::json::Writer& w, const GeneralSettings& g);

}  // namespace orvel_app::settings
