// Names of new screenshot files, with the timestamp text inside them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/screenshot/error.hpp"
#include "app/util/timestamps.hpp"

namespace orvel_app::screenshot {

// The timestamps (app/util/timestamps.hpp), by the names the screenshot
// code has always used.
using timestamps::file_timestamp;
using timestamps::unix_now;
using timestamps::utc_timestamp;

// Claims a new file name in `folder`: "{stem}.png", else "{stem}-2.png",
// "{stem}-3.png" and so on. The first free name is claimed by creating an
// empty file there (exclusively, mode 0666 before the umask), so two callers
// at the same moment never get the same name. The caller then writes the
// image over the claimed file, or removes it when it gives up.
// Fails with `Io` when the folder cannot take a new file.
ScreenshotResult<std::filesystem::path> unique_shot_path(const std::filesystem::path& folder,
                                                         std::string_view stem);

// A claimed "Glimara-{timestamp}.png" (with a "-N" suffix when taken) in `folder`.
ScreenshotResult<std::filesystem::path> next_shot_path(const std::filesystem::path& folder);

// A claimed "orvel-{timestamp}.png" in `folder`, for a pinned shot dragged out.
ScreenshotResult<std::filesystem::path> next_pin_drag_path(const std::filesystem::path& folder);

// `path` with the extension "png": unchanged when it already ends in ".png"
// in any letter case; "a.jpg" gives "a.png", "a.tar.gz" "a.tar.png", a file
// named ".png" (a hidden name, no extension) ".png.png".
std::filesystem::path with_png_extension(const std::filesystem::path& path);

}  // namespace orvel_app::screenshot
