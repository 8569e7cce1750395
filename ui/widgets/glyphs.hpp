// The five icons drawn by code rather than from an SVG: the three split
// marks of the timeline, the horizontal resize arrows and the blur tool.
// Each is one stroked path built from fixed proportions of a square box
// inside the bounds (inset 14 % of the width on every side, side at least
// 8 px); the line stays 1.5 px wide at every size.
#pragma once

#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <QtGui/QPainterPath>
#include <optional>

#include "icons/kind.hpp"

class QPainter;

namespace orvel_ui::widgets {

using orvel_icons::kind::Icon;

inline constexpr qreal kGlyphStroke = 1.5;

// The glyph's box for `bounds`: origin inset by 0.14 x width, side
// max(0.72 x width, 8); the height of the bounds is not used.
QRectF glyph_box(const QRectF& bounds);

// The glyph's path (the centre line of its stroke); none for an icon that
// is not one of the five.
std::optional<QPainterPath> glyph_path(Icon icon, const QRectF& bounds);

// Strokes the glyph in `colour` (butt ends, mitred joins, miter limit 4).
// Draws nothing for other icons.
void paint_glyph(QPainter& painter, const QRectF& bounds, const QColor& colour, Icon icon);

}  // namespace orvel_ui::widgets
