// Text layers (a text in a box with an optional rounded background and a
// speech-bubble tail) and step markers (a numbered disc or square with its
// label fitted inside). Glyphs come from the capture layer's text rasteriser,
// so a QGuiApplication must exist for them; without one the shapes are still
// drawn and the glyphs left out.
#pragma once

#include "app/raster/shape_layers.hpp"

namespace orvel_app::shot_annotate {

// The font size in target pixels of a text layer (`text_size`, or the stroke
// width, at least 8), and the radius of its background.
float text_layer_font_px(const OverlayLayer& layer, const LayerScale& scale);
float text_layer_bg_radius_px(const OverlayLayer& layer, const LayerScale& scale);

// The box of a text layer: sized from `size` and `aspect` like the layer's
// bounds, but neither kept inside the target nor limited to it.
OverlayRect text_layer_box(const OverlayLayer& layer, float canvas_w, float canvas_h);

void draw_text_layer(const LayerCanvas& c, const OverlayLayer& layer);
void draw_step_layer(const LayerCanvas& c, const OverlayLayer& layer);

}  // namespace orvel_app::shot_annotate
