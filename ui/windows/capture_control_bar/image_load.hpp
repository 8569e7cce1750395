// Reading pictures for the bar's lists and drops, off the UI thread only,
// through the opening gate: sizes read from headers before anything is
// decoded, and thumbnails decoded straight at their small size.
#pragma once

#include <QtCore/QSize>
#include <QtGui/QImage>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "app/opening/gate.hpp"
#include "ui/windows/capture_control_bar/flows.hpp"

namespace orvel_ui::windows::capture_control_bar {

// The largest picture the bar decodes (the editor's own limit).
inline constexpr uint64_t kMaxPixels = uint64_t{1} << 27;

// The shot package's preview or the image file, fitted into `box`; none when
// the file cannot be read, is not a picture or is too large.
std::optional<QImage> load_shot_thumbnail(const std::filesystem::path& path, QSize box);

// The file for the annotate editor through the opening gate by `route`: a
// package with its layers, or a decoded image, holding its editor's share
// of the windows budget; why not when refused. `elsewhere` is
// open_gate::windows_elsewhere, taken on the UI thread.
std::expected<OpenedShot, orvel_app::opening::Refused> open_dropped_file(
    orvel_app::opening::Route route, const std::filesystem::path& path, uint64_t elsewhere,
    orvel_core::ShotMode mode = orvel_core::ShotMode::Area);

}  // namespace orvel_ui::windows::capture_control_bar
