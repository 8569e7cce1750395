// The ring that says which control holds the keyboard, one look for every
// window whose controls are drawn rather than built of Qt's own widgets: a
// 2 px line in the palette's text colour, which stands out on accent fills
// and on the window alike, just inside the control's bounds.
#pragma once

#include <QtCore/QRectF>
#include <QtGui/QColor>

class QPainter;
class QWidget;

namespace orvel_ui::widgets {

// Strokes the ring inside `bounds`; the corners are rounded like the
// controls' own, no more than half the height.
void paint_focus_ring(QPainter& painter, const QRectF& bounds, const QColor& colour);

// Scrolls the nearest scroll area `control` lies in so that it shows with
// `margin` px around it: a control the keyboard reaches below the fold
// comes into sight.
void bring_into_sight(QWidget* control, int margin);

}  // namespace orvel_ui::widgets
