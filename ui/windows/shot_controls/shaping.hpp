// The outline of a shot window's card or pill where no compositor blends it.
#pragma once

class QPainterPath;
class QWidget;

namespace orvel_ui::windows {

// Gives `view`'s window the outline of `shape` (in the view's coordinates)
// when nothing blends its transparent parts with the desktop (no
// compositor): those parts would otherwise show as a grey slab around the
// rounded card or pill. Nothing changes on a composited desktop.
void shape_window_without_compositor(QWidget* view, const QPainterPath& shape);

}  // namespace orvel_ui::windows
