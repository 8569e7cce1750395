// The round colour swatches of the settings and the editor's colour rows.
// A swatch's colour may be anything, the window's own background included,
// so each is drawn inside a ring that always stands out from what lies
// behind it.
#pragma once

#include <QtGui/QColor>
#include <QtGui/QPainter>

namespace orvel_ui::widgets {

// The least contrast between a swatch's ring and the background behind it,
// the guidelines' figure for the parts of a control one must see.
inline constexpr double kSwatchRingContrast = 3.0;

// The ring colour for a swatch whose state asks for `wanted` (its border,
// the accent, the selected mark) over `behind`: `wanted` as it is when it
// stands out by kSwatchRingContrast, else moved until it does.
QColor swatch_ring(const QColor& wanted, const QColor& behind);

// Paints a round swatch filling `box`: a ring `ring_width` wide in
// swatch_ring(`ring`, `behind`), with `fill` inside it.
void paint_swatch(QPainter& p, const QRectF& box, const QColor& fill, const QColor& ring,
                  const QColor& behind, qreal ring_width = 2);

}  // namespace orvel_ui::widgets
