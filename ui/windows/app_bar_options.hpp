// The window both app bars (the capture control bar and the record bar) open
// in: a movable pop-up panel without a title bar on a blurred, rounded
// background, seen in captures only with the bar, centred `bottom_gap`
// pixels above the primary display's bottom edge.
#pragma once

#include <QtCore/QSize>
#include <QtCore/QSizeF>
#include <QtCore/QString>

#include "ui/window_options.hpp"

namespace orvel_ui::windows {

WindowOptions app_bar_options(const QString& title, WindowLevel level, QSizeF size, QSize min_size,
                              int bottom_gap);

}  // namespace orvel_ui::windows
