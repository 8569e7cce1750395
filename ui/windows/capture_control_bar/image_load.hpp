// Reading pictures for the bar's lists and drops, off the UI thread only.
// The size is read from the file's header first; a picture of more than
// `kMaxPixels` pixels is refused before anything is decoded, and thumbnails
// are decoded straight at their small size.
#pragma once

#include <QtCore/QSize>
#include <QtGui/QImage>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "ui/windows/capture_control_bar/flows.hpp"

namespace orvel_ui::windows::capture_control_bar {

// The largest picture the bar decodes (the editor's own limit).
inline constexpr uint64_t kMaxPixels = uint64_t{1} << 27;

// The shot package's preview or the image file, fitted into `box`; none when
// the file cannot be read, is not a picture or is too large.
std::optional<QImage> load_shot_thumbnail(const std::filesystem::path& path, QSize box);

// The file for the annotate editor: a package with its layers, or a decoded
// image; none on failure.
std::optional<OpenedShot> load_dropped_file(const std::filesystem::path& path,
                                            orvel_core::ShotMode mode = orvel_core::ShotMode::Area);

}  // namespace orvel_ui::windows::capture_control_bar
