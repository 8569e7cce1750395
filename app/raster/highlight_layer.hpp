// Highlighter layers (a translucent rectangle, or a felt-pen stroke in one
// of three nibs, multiplied into the pixels unless the colour is nearly
// white) and magnifier layers (an enlarged copy of the pixels under the
// lens's centre inside an ellipse or rounded box, with an optional ring).
#pragma once

#include "app/raster/shape_layers.hpp"

namespace orvel_app::shot_annotate {

// Multiply for colours darker than a luminance of 230, over for the nearly
// white ones (a multiplied white would not show).
Blend highlighter_blend(OverlayColor color);

// The largest coverage mask a highlighter stroke uses; larger strokes draw
// their stamps directly.
inline constexpr uint64_t kMaxHighlighterMask = 8'000'000;

// Spotlight highlighters never reach these: the rasteriser skips them.
void draw_highlighter_layer(const LayerCanvas& c, const OverlayLayer& layer);
void draw_magnifier_layer(const LayerCanvas& c, const OverlayLayer& layer);

}  // namespace orvel_app::shot_annotate
