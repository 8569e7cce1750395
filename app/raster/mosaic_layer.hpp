// Mosaic and blur layers: they pixelate, dot, stripe, paint over or blur the
// pixels already in the target, inside the layer's box or along a brush
// stroke, so layers below them in the list are hidden too.
#pragma once

#include <cstdint>

#include "app/raster/shape_layers.hpp"

namespace orvel_app::shot_annotate {

// The whole pixels a box covers: columns [x0, x1), rows [y0, y1), from the
// integer part of its corner to the ceiling of its far edge, within the
// target.
PixelRange mosaic_region(const Target& t, OverlayRect box);

// The mosaic cell in target pixels before text is taken into account: the
// layer's `mosaic_cell` scaled by s (at least 2), or a twelfth of the box's
// shorter side within 8..24.
int64_t mosaic_cell_px(const OverlayLayer& layer, OverlayRect box, float s);

// The height in pixels of the tallest line of text inside `region`: a run of
// rows holding ink (pixels 28 or more luma levels off the region's median),
// cut off by at most one edge of the region, with the margin a detected text
// band keeps around its ink (a fifth of the line, at least 3 rows each
// side). Marks beside the text on the same rows (runs of inked columns
// filled almost solid, colourful or much wider than tall: a tag, an avatar,
// a picture, a bar) are not ink of the line.
// 0 when the region shows no such line.
int64_t text_line_px(const Target& t, PixelRange region);

// What a hiding layer's cell or blur radius must reach over text of a line
// `line_px` high so that no glyph stays readable: a third of the line.
int64_t hiding_size_px(int64_t line_px);

// What a blur's radius must reach over text of a line `line_px` high so that
// no word stays readable: half the line, so that each window takes in whole
// glyphs and the gaps around them.
int64_t hiding_blur_px(int64_t line_px);

// Swaps square blocks of side `block` inside `region` with partners picked
// by a fixed hash of their position, one swap after another, so that no
// trace of the original layout survives the blur that follows. Empty
// regions swap nothing.
void shuffle_blocks(const Target& t, PixelRange region, int64_t block);

// Mode mosaic, every style.
void draw_mosaic_layer(const LayerCanvas& c, const OverlayLayer& layer);
// Mode blur: the whole box, or a brush along two or more points.
void draw_blur_layer(const LayerCanvas& c, const OverlayLayer& layer);

}  // namespace orvel_app::shot_annotate
