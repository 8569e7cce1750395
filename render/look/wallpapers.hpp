// The desktop's own wallpapers, offered as one wallpaper pack of the
// beautifier (stored as the pack word "macos").
//
// Found once per desktop environment a process sees, from:
//   - the desktop's current picture: GNOME's `picture-uri` read through the
//     `gsettings` program (an argument list, never a shell), KDE Plasma's and
//     Xfce's configuration files;
//   - GNOME's wallpaper lists (`gnome-background-properties/*.xml`);
//   - the picture folders (`backgrounds`, searched in depth);
//   - KDE wallpaper packages (`wallpapers/<name>/contents/images/`, the
//     largest picture of each);
// each in every data folder of XDG_DATA_DIRS (by default `/usr/local/share`
// and `/usr/share`).
// Keys are file stems (a KDE package's folder name), unique, in that order.
//
// Names read from lists and settings become paths, so each must be a regular
// picture file in a format the decoders read, inside one of the scanned
// folders (the desktop's own current picture excepted), with no ".." step.
// Scanning reads files and may start a program: never call it on the UI
// thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvel_render::bg_bake {

struct SystemWallpaper {
  std::string key;                // what a look stores as its `wallpaper_key`
  std::filesystem::path image;    // the picture file
  std::filesystem::path preview;  // a smaller picture of it; the image when there is none
  bool current = false;           // the picture on the desktop now

  friend bool operator==(const SystemWallpaper&, const SystemWallpaper&) = default;
};

// Where the scan looks. Tests point it at folders of their own.
struct WallpaperRoots {
  std::vector<std::filesystem::path> gnome_lists;   // folders of GNOME's wallpaper list files
  std::vector<std::filesystem::path> picture_dirs;  // folders of pictures, searched in depth
  std::vector<std::filesystem::path> kde_dirs;      // folders of KDE wallpaper packages
  // The desktop's current picture as its setting names it (a path or a
  // file: URI); not held to the folders above.
  std::optional<std::string> current;
};

// The absolute folders of XDG_DATA_DIRS in order, each once, or the
// standard's default when it is unset or empty.
std::vector<std::filesystem::path> data_dirs();

// The folders of this system, and the current picture read from the desktop
// named by XDG_CURRENT_DESKTOP (GNOME through `gsettings`, KDE and Xfce from
// their configuration files under XDG_CONFIG_HOME).
WallpaperRoots system_roots();

// The current picture's setting text of each desktop, as it would be read.
std::optional<std::string> gnome_current_picture();
std::optional<std::string> kde_current_picture(const std::filesystem::path& config_home);
std::optional<std::string> xfce_current_picture(const std::filesystem::path& config_home);

// Every wallpaper under `roots`.
std::vector<SystemWallpaper> scan_wallpapers(const WallpaperRoots& roots);

// The wallpapers of this system, scanned on first use and kept for the life
// of the process; scanned again when the desktop's environment (its data
// folders, desktop name, HOME or configuration folder) differs.
std::span<const SystemWallpaper> system_wallpapers();

// The wallpaper whose key equals `key` exactly; none when absent.
const SystemWallpaper* find_wallpaper(std::span<const SystemWallpaper> list, std::string_view key);

// The picture for a look of the desktop pack that names none the list holds:
// the desktop's current picture, else the one `seed` (a value of the look)
// picks, the same for the same seed. None only for an empty list.
const SystemWallpaper* pick_wallpaper(std::span<const SystemWallpaper> list, std::string_view seed);

// True for the extensions of the picture formats the decoders read (png,
// jpg, jpeg, webp, gif, bmp; any letter case).
bool is_decodable_picture_name(const std::filesystem::path& path);

// The path a setting or a list names ("file://" URIs percent-decoded), made
// absolute only from an absolute text; none for a relative text, a ".." step
// or a URI of another scheme.
std::optional<std::filesystem::path> path_from_setting(std::string_view text);

}  // namespace orvel_render::bg_bake
