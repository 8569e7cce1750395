// Where Glimara keeps its files. This is the one place that maps the
// application's folders onto the XDG base and user directories; nothing else
// reads HOME or the XDG_* variables.
//
//   configuration  $XDG_CONFIG_HOME/Glimara   (default ~/.config/Glimara)
//   logs           $XDG_STATE_HOME/<name>     (default ~/.local/state/<name>)
//   installed data $XDG_DATA_HOME             (default ~/.local/share)
//   pictures       XDG_PICTURES_DIR           (default ~/Pictures)
//   videos         XDG_VIDEOS_DIR             (default ~/Videos)
//   desktop        XDG_DESKTOP_DIR            (default ~/Desktop)
//   temporary      a private folder (0700) under $XDG_RUNTIME_DIR, else the
//                  system temp folder
//
// XDG variables that are unset, empty or not absolute paths are ignored, as
// the XDG base directory rules ask. User directories come from the
// environment variable first, then from $XDG_CONFIG_HOME/user-dirs.dirs.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace orvel_core::folders {

// The user's home folder: $HOME when set and not empty, else the home folder
// of the current user id in the user database; empty when neither gives one.
std::filesystem::path home();

// The configuration folder; "./.glimara" (resolved against the current folder)
// when there is no home folder. Pure: creates nothing.
std::filesystem::path config_dir();

// The user's data folder ($XDG_DATA_HOME, default ~/.local/share), where the
// installed release trees live; empty without a home folder and without
// XDG_DATA_HOME.
std::filesystem::path data_home();

// The log folder of `name` ("Glimara", "Orvel"); empty without a home folder
// and without XDG_STATE_HOME.
std::filesystem::path logs_dir(std::string_view name);

// The XDG user folders; empty without a home folder and without a setting.
std::filesystem::path pictures_dir();
std::filesystem::path videos_dir();
std::filesystem::path desktop_dir();

// The process's private temporary folder "glimara-<pid>-XXXXXX", created with mode
// 0700 on first use under $XDG_RUNTIME_DIR (when it is an absolute path to a
// folder), else $TMPDIR (likewise), else /tmp, and reused afterwards; a new
// one is made if the folder has been removed meanwhile. Never a fixed name in
// a shared folder. Thread-safe.
std::expected<std::filesystem::path, std::error_code> private_temp_dir();

// Removes every private temporary folder this process made, with what is in
// it. The application calls it as it ends.
void remove_private_temp_dirs();

// Removes the private temporary folders that processes which have ended left
// in the folder where private_temp_dir makes them (a crash, a kill); folders
// of running processes, of other users, links and other names stay. Returns
// how many were removed. The application calls it at start.
size_t prune_stale_private_temp_dirs();

// Creates `dir` and its missing parents; the folders it creates get `mode`
// (before the umask). An existing folder is fine and keeps its mode; a file in
// the way gives not_a_directory, an empty path invalid_argument.
std::error_code create_dirs(const std::filesystem::path& dir, unsigned mode = 0777);

}  // namespace orvel_core::folders
