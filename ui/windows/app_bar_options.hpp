// The window both app bars (the capture control bar and the record bar) open
// in: a movable pop-up panel without a title bar on a blurred, rounded
// background, seen in captures only with the bar, centred `bottom_gap`
// pixels above the primary display's bottom edge.
#pragma once

#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtCore/QSizeF>
#include <QtCore/QString>

#include "ui/window/window_options.hpp"

class QWidget;

namespace orvel_ui::windows {

WindowOptions app_bar_options(const QString& title, WindowLevel level, QSizeF size, QSize min_size,
                              int bottom_gap);

// Where a bar's window goes when its content becomes `size`: its bottom edge
// and horizontal centre stay where they were, so rows such as the crash
// banner grow it upwards, and the whole window stays inside `available` (the
// screen's area outside panels) as far as it fits. An empty `available`
// keeps the bottom edge and centre only.
QRect bar_frame_for_size(const QRect& current, QSize size, const QRect& available);

// Where the bar in `window` goes at `size`: bottom centre of the primary
// display, `bottom_gap` above its edge, until the user drags it, then where
// the user left it; grown and kept on the available area as above. The
// window's own geometry is not the anchor before a drag: under load it can
// still be one the window manager has not confirmed.
QRect app_bar_frame(const QWidget* window, QSize size, int bottom_gap);

// Sizes the bar's `window` to `size` and puts it where `app_bar_frame` says.
void place_app_bar(QWidget* window, QSize size, int bottom_gap);

}  // namespace orvel_ui::windows
