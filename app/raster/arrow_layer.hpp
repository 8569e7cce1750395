// Arrow layers: a straight or curved line from `from` to `to` with a head at
// the end and, optionally, at the start; or one filled tapered outline.
#pragma once

#include "app/raster/shape_layers.hpp"

namespace orvel_app::shot_annotate {

// The length the line loses at an end that carries `head` (the kind drawn),
// so that the line stops at the head's base instead of poking through its
// tip. `m` is the head length, `half_width` the line's.
float arrow_head_cut(OverlayArrowHead head, float m, float half_width);

// Draws a clamped arrow layer.
void draw_arrow_layer(const LayerCanvas& c, const OverlayLayer& layer);

}  // namespace orvel_app::shot_annotate
