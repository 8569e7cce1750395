// The measures of the capture control bar that do not need a widget: label
// widths, the content size per mode, style and locale, the extra rows below
// the tray, the placement decision and the texts of the crash banner.
#pragma once

#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "ui/windows/app_bar_options.hpp"

namespace orvel_ui::windows::capture_control_bar {

inline constexpr qreal kLabelMin = 56;
inline constexpr qreal kLabelMax = 136;
inline constexpr int kBottomGap = 28;  // bar bottom edge above the display's bottom edge

// 16 + 6.4 per character below U+0080 + 10 per other character, clamped to
// 56..136 (characters are Unicode scalar values).
qreal chip_label_width(const QString& label);

// The bar's content size for the current locale's labels.
QSizeF bar_content_size(bool labeled, bool screenshot_mode, bool show_clean_desktop);

// Heights added below the tray.
struct ExtraRows {
  bool disk = false;
  bool banner = false;
  bool bt_mic = false;
  bool last_error = false;
};
qreal extra_rows_height(const ExtraRows& rows);

// The placement both app bars share.
using windows::kMaxPlaceAttempts;
using windows::Placement;
using windows::round_size;

// "01:01", "59:59", "1:00:00"; "—" without a duration.
QString banner_duration(std::optional<uint64_t> duration_ms);

// Image files and shot packages by name: snip/annot (any case) or png, jpg,
// jpeg, gif, webp, tif, tiff (any case). A leading-dot-only name has no
// extension.
bool is_droppable_image(const std::filesystem::path& path);

}  // namespace orvel_ui::windows::capture_control_bar
