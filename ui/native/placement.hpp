// Where the application's small windows go, as pure functions of the screen
// and window geometry (global logical pixels, top-left origin, y downwards).
// The window helpers (window_helpers.hpp) apply them; tests check them
// without a display.
#pragma once

#include <QtCore/QMargins>
#include <QtCore/QPointF>
#include <QtCore/QRect>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace orvel_ui::native {

// The 40 x 40 badge, 8 px inside the top-right corner of `rect`.
QRectF badge_frame(const QRectF& rect);

// A toast of `size`: centred horizontally in the screen's available area
// `visible`, its bottom edge 96 px above the area's bottom.
QRectF toast_frame(const QRectF& visible, const QSizeF& size);

// A shot overlay of `size` in a corner of `visible` (0 top-left, 1 top-right,
// 2 bottom-left, anything else bottom-right), 16 px from its edges and
// `offset` (negative counts as 0) further from the horizontal edge, so that
// stacked overlays do not cover each other.
QRectF shot_overlay_frame(const QRectF& visible, const QSizeF& size, int corner, double offset);

// The bar's new frame when `requested` differs from the current size by
// half a pixel or more in either dimension: the same centre, the new size.
// None when the bar keeps its frame.
std::optional<QRectF> bar_frame(const QRectF& current, const QSizeF& requested);

// A dropdown of `width` x `height` whose top edge stays where `current` has
// it: x kept 8 px inside `visible` (the left bound wins on a screen narrower
// than the dropdown; without a screen x stays). None when width, height and x
// all change by less than half a pixel.
std::optional<QRectF> dropdown_frame(const QRectF& current, std::optional<QRectF> visible, double width,
                                     double height);

// The first geometry of a window whose content asks for `wanted` with
// `frame` (what the window manager adds) around it, on a screen whose work
// area is `area`: the whole window within the area, shrunk to it (down to
// `least` where the area allows it, below it where it does not), and clear
// of `bars` (the application's own bars, which stay above it). A window in
// the way of a bar goes, at its size, to the nearest place beside, above or
// below the bars; where there is none, to the tallest band of the area
// between them if that holds three quarters of its height; else it stays
// as asked, under the bar, rather than squashed. A bar that leaves
// less than a small window's height on both sides is ignored.
QRect fit_window_geometry(const QRect& wanted, QSize least, const QRect& area, QMargins frame,
                          std::span<const QRect> bars);

// A window frame of at least 80 x 60.
QRectF min_window_frame(const QRectF& requested);

// The bounds of the first screen whose half-open area contains `point`
// (left and top inclusive, right and bottom exclusive); the primary
// screen's size at the origin when none does; none without screens.
// `screens` lists the primary screen first.
std::optional<QRectF> screen_bounds_at(std::span<const QRectF> screens, const QPointF& point);

// Whether `point` lies in the hole (right and bottom edges outside).
bool hole_contains(const QRect& hole, const QPoint& point);

// The display id that follows "Orvel Overlay " in a picker title: an
// optional "+" and decimal digits only, fitting in 32 bits, after trimming.
std::optional<uint32_t> overlay_display_id(std::string_view rest);

}  // namespace orvel_ui::native
