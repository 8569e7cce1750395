// Makes the running executable a desktop application: a desktop entry
// "glimara.desktop" in $XDG_DATA_HOME/applications whose Exec is this
// executable (links it is handed marked as from outside; its actions are the
// application's own) and which handles the glimara:, pelmora: and orvel: links and
// shot packages, the application icon in the hicolor theme, the shot-package
// MIME type, and the executable as the default handler of those types.
//
// Everything is written atomically and only when it differs from what is on
// disk, and the registration tools (xdg-mime, update-desktop-database,
// update-mime-database) run only after a change, or when the link handler is
// not ours. Nothing here stops the application: a failure writes one line on
// standard error and the application runs in place all the same.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvel_launcher {

struct BootstrapOutcome {
  bool entry_written = false;  // the desktop entry was new or changed
  bool icons_written = false;  // at least one icon file was (re)written
  bool registered = false;     // the registration tools ran
};

// Runs the bootstrap for the executable at `executable` (none: the running
// one, from /proc/self/exe).
BootstrapOutcome bootstrap(std::optional<std::filesystem::path> executable = std::nullopt);

// The path the desktop entry names for a program: inside the release that
// `current` names, the same program through `current` (so that an update
// switches what the entry starts); any other path as it is.
std::filesystem::path through_current(const std::filesystem::path& executable);

// The desktop entry's text for an executable path; none when the path cannot
// be written in an Exec key (a line break, invalid UTF-8).
std::optional<std::string> desktop_entry(const std::filesystem::path& executable);

// One Exec argument written as desktop entries want it: "%" doubled; when it
// holds a reserved character, in double quotes with backslash, quote,
// backquote and dollar escaped; then every backslash doubled once more for
// the key's value.
std::optional<std::string> exec_argument(std::string_view text);

}  // namespace orvel_launcher
