// The style menus of the annotation properties and the small drawings they
// show beside each choice and on their chips: line style, line kind, arrow
// head, highlighter brush, mosaic style and step marker shape.
//
// Each `*_menu` fills a PanelDropdown (panel_blocks.hpp) for the value shown
// now: the chip's preview, the rows in their fixed order with the shown one
// marked, and each row's choice wired to the model's edit.
#pragma once

#include <QtCore/QRectF>
#include <QtGui/QColor>

#include "app/document/overlay_words.hpp"
#include "ui/windows/shot_annotate/panel_blocks.hpp"

class QPainter;

namespace orvel_ui::windows::shot_annotate {

// ---- previews: painted in one colour inside `r` ----------------------------------------

void paint_stroke_style_preview(QPainter& p, const QRectF& r, const QColor& c,
                                orvel_app::OverlayStrokeStyle s);
void paint_path_kind_preview(QPainter& p, const QRectF& r, const QColor& c, orvel_app::OverlayPathKind k);
void paint_arrow_head_preview(QPainter& p, const QRectF& r, const QColor& c, orvel_app::OverlayArrowHead h);
void paint_brush_preview(QPainter& p, const QRectF& r, const QColor& c, orvel_app::OverlayHighlightStyle s);
void paint_mosaic_preview(QPainter& p, const QRectF& r, const QColor& c, orvel_app::OverlayMosaicStyle s);
void paint_step_marker_preview(QPainter& p, const QRectF& r, const QColor& c, bool square, bool filled);

// ---- menus ---------------------------------------------------------------------------------

// The `open_menu` numbers of the panel's dropdowns.
inline constexpr uint8_t kMenuStrokeStyle = 0;
inline constexpr uint8_t kMenuArrowHead = 1;
inline constexpr uint8_t kMenuMosaicStyle = 2;
inline constexpr uint8_t kMenuStepStyle = 3;
inline constexpr uint8_t kMenuBrush = 4;
inline constexpr uint8_t kMenuFont = 5;
inline constexpr uint8_t kMenuPathKind = 6;

// "shot-stroke-dd": solid, dashed, long dash, short dash, dotted, dash-dot,
// dash-dot-dot; rows "shot-stroke-Solid" ... with 88 x 18 previews. The chip
// shows the style's preview and, when `labelled`, its name.
void stroke_style_menu(PanelDropdown& dd, ShotAnnotateView& view, bool labelled);
// "shot-path-dd": straight, curved.
void path_kind_menu(PanelDropdown& dd, ShotAnnotateView& view);
// "shot-head-dd": none, stick, open, filled, taper, diamond, circle.
void arrow_head_menu(PanelDropdown& dd, ShotAnnotateView& view);
// "shot-hl-dd": marker, chisel, soft, area.
void brush_menu(PanelDropdown& dd, ShotAnnotateView& view);
// "shot-mosaic-dd": classic, dots, stripes, solid, blur smooth, blur secure.
void mosaic_style_menu(PanelDropdown& dd, ShotAnnotateView& view);
// "shot-step-dd": circle, square (rows "shot-step-shape-Circle" ...), each
// drawn with the shown marker's fill; 32 px rows. A choice keeps the fill
// and remembers the style.
void step_shape_menu(PanelDropdown& dd, ShotAnnotateView& view);

}  // namespace orvel_ui::windows::shot_annotate
