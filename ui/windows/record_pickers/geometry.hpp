// The arithmetic of the recording source pickers and the area guide frame,
// as plain functions so that it can be checked without a window.
//
// Global points here are the X root's coordinates (the coordinates of every
// capture source). They are signed: nothing below raises a negative
// coordinate to 0, because doing so while keeping the size would describe a
// rectangle the user never chose.
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QRect>
#include <QtCore/QRectF>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/settings/screen_rect.hpp"
#include "capture/sources.hpp"

namespace orvel_ui::windows::record_pickers {

using PickRect = orvel_app::settings::ScreenRect;

// The smallest area a recording may cover.
inline constexpr uint32_t kMinAreaWidth = 160;
inline constexpr uint32_t kMinAreaHeight = 90;

// The rectangle between two drag points of a picker whose content starts at
// `origin` (global points): the corners rounded half away from zero, the size
// the rounded absolute difference.
PickRect area_from_drag(QPointF origin, QPointF a, QPointF b);

bool large_enough(const PickRect& r);

// Top of the area picker's controls row: 12 below the selection, or, when
// that would leave no room above the viewport's bottom, 52 above its top
// (never closer than 8 to the top).
double controls_row_top(double top, double height, double viewport_height);

// The guide window around a recorded rectangle: grown by 4 on every side for
// an area so that the frame lies wholly outside the recorded pixels; exactly
// the rectangle for a display (`flush`); at least 8 x 8.
QRect guide_window_rect(const PickRect& r, bool flush);

// The window a window picker means at the pointer (px, py), from a list in
// front-to-back order: the front-most containing window, the smaller one
// among equals, the earlier one on a full tie; right and bottom edges outside.
std::optional<uint64_t> window_at(const std::vector<orvel_capture::WindowInfo>& windows, double px,
                                  double py);

// The four dimming bands around a hole (view points) in a vw x vh view, as
// (left, top, width, height): top, bottom, left, right. The hole is clipped
// to the view first.
std::array<QRectF, 4> dim_bands(const QRectF& hole, double vw, double vh);

}  // namespace orvel_ui::windows::record_pickers
