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

// Writes `bytes` (a whole encoded picture) to a new file in `folder` under
// the first free name of "{stem}.png", "{stem}-2.png", "{stem}-3.png" and so
// on (mode 0666 before the umask). The name appears only once the whole
// file is there, so a program watching the folder never sees it empty or
// half written, and nothing is left under it when the write fails; two
// callers at the same moment never get the same name. Fails with `Io` when
// the folder cannot take the file.
ScreenshotResult<std::filesystem::path> write_new_shot(const std::filesystem::path& folder,
                                                       std::string_view stem, std::string_view bytes);

// A new "Glimara-{timestamp}.png" (with a "-N" suffix when taken) in `folder`.
ScreenshotResult<std::filesystem::path> write_next_shot(const std::filesystem::path& folder,
                                                        std::string_view bytes);

// A new "orvel-{timestamp}.png" in `folder`, for a pinned shot dragged out.
ScreenshotResult<std::filesystem::path> write_next_pin_drag(const std::filesystem::path& folder,
                                                            std::string_view bytes);

// `path` with the extension "png": unchanged when it already ends in ".png"
// in any letter case; "a.jpg" gives "a.png", "a.tar.gz" "a.tar.png", a file
// named ".png" (a hidden name, no extension) ".png.png".
std::filesystem::path with_png_extension(const std::filesystem::path& path);

}  // namespace orvel_app::screenshot
