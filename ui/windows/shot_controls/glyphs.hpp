// The small line glyphs and palette colours of the shot windows' controls.
#pragma once

#include <QtCore/QRectF>
#include <QtGui/QColor>

class QPainter;

namespace orvel_ui::windows {

// The palette colour of `hex` ("#RRGGBB" or "#RRGGBBAA").
QColor hex_colour(const char* hex);

// The small glyphs of the overlay, pin and history controls, drawn as lines
// into `box` in `colour`.
enum class Glyph { Close, Check, Pencil, Pin, Copy, Download, Folder, Trash, Hand };
void paint_glyph(QPainter& p, Glyph glyph, const QRectF& box, const QColor& colour);

}  // namespace orvel_ui::windows
