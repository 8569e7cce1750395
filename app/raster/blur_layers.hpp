// The box blur of blur and mosaic layers, with exactly the pixels of
// shot_annotate::box_blur_rect (two rounds of a horizontal then a vertical
// box, windows shrinking at the rectangle's edges, alpha kept), four
// channels at a time in SSE2 registers and rows or column bands spread over
// the work pool. Window sums are exact integers; the division by the window
// size is done in single precision, which is exact for windows up to 129
// pixels (radius 64, the most any layer asks for): see blur_layers.cpp.
// Larger radii, and machines without SSE2, use box_blur_rect itself.
#pragma once

#include "app/raster/coverage.hpp"

namespace orvel_app::shot_annotate::fast {

void box_blur_rect(Target t, uint32_t radius, OverlayRect rect);

}  // namespace orvel_app::shot_annotate::fast
