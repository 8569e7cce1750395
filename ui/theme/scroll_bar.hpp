// Scroll bars in the theme's colours: a thin handle on a clear track, in
// place of the desktop style's light default, which shows as a bright strip
// in a dark window.
#pragma once

#include "ui/theme/palette.hpp"

class QScrollBar;

namespace orvel_ui::theme {

// Styles a vertical scroll bar; restyling with the same palette is free.
void style_scroll_bar(QScrollBar* bar, const ThemePalette& palette);
// The same with the handle's colours given: at rest and under the pointer.
void style_scroll_bar(QScrollBar* bar, const QColor& handle, const QColor& handle_hover);

}  // namespace orvel_ui::theme
