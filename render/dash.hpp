// Dash patterns of the compositor's strokes: dashed overlay lines and
// outlines, and the dashed camera border.
//
// These run per pixel: a stroke asks, for the pixel's position along the
// stroke, whether it falls on a dash or in a gap. The arithmetic is single
// precision on purpose, so that every pass of the compositor (and a future
// vectorised one) gets the same dash boundaries.
#pragma once

namespace orvel_render::shader {

// The dash kinds, the values of `OverlayStrokeStyle` as floats: 0 solid,
// 1 dashed, 2 dotted, 3 dash_dot, 4 long_dash, 5 short_dash, 6 dash_dot_dot.
// Kinds are compared with half-way thresholds (below 0.5 solid, below 1.5
// dashed, ...), everything from 5.5 up is dash_dot_dot.
//
// 1 when the point `s` pixels along a stroke of width `w` lies on a dash or
// a dot, 0 in a gap. The pattern is measured from s = -10000 (the offset
// keeps the modulo's argument positive for strokes measured from a negative
// angle), so a stroke does not necessarily begin with a whole dash.
float dash_mask(float s, float w, float kind);

// The length of one repetition of the pattern of `kind` at width `w`; 0 for
// solid. Exposed for tests and for callers that phase their strokes.
float dash_period(float w, float kind);

// The position of `q` (relative to the centre) along the outline of a
// rounded box of half-size (bx, by) and corner radius `r`, in pixels,
// measured clockwise on screen (y down) from the left end of the top
// straight edge: top edge, top-right arc, right edge, bottom-right arc,
// bottom edge, bottom-left arc, left edge, top-left arc.
float rounded_box_along(float qx, float qy, float bx, float by, float r);

// The whole outline length of that rounded box (straight edges and arcs).
float rounded_box_perimeter(float bx, float by, float r);

}  // namespace orvel_render::shader
