// The ring that says which control holds the keyboard, one look for every
// window whose controls are drawn rather than built of Qt's own widgets: a
// 2 px line in the palette's text colour, which stands out on accent fills
// and on the window alike, just inside the control's bounds.
#pragma once

#include <QtCore/QRectF>
#include <QtGui/QColor>

class QPainter;

namespace orvel_ui::widgets {

// Strokes the ring inside `bounds`; the corners are rounded like the
// controls' own, no more than half the height.
void paint_focus_ring(QPainter& painter, const QRectF& bounds, const QColor& colour);

}  // namespace orvel_ui::widgets
