// Start at login on an XDG desktop: an autostart entry,
// $XDG_CONFIG_HOME/autostart/glimara.desktop, that starts the program the way
// its installed desktop entry does. Written and removed atomically.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace orvel_ui::windows::settings_window {

std::filesystem::path autostart_file();

// The Exec value of the autostart entry for the program at `executable`:
// run from an installed release, the front program through the install
// root's `current` link (an update or a rollback then switches what starts
// at login); otherwise the installed desktop entry's program (its Exec
// without the link placeholder), or `executable` itself.
std::string login_exec_for(const std::filesystem::path& executable);
// The same for this program.
std::string login_exec();

// The entry's text for `exec`.
std::string autostart_entry(const std::string& exec);

// Whether the autostart entry is there.
bool login_item_present();

// Writes (on) or removes (off) the autostart entry; the error text on failure.
std::expected<void, std::string> set_login_item(bool on);

}  // namespace orvel_ui::windows::settings_window
