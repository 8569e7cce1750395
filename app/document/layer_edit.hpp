// Stateless geometry the annotation editor uses while the user handles
// layers with the pointer and while outputs are prepared: which handle of a
// box the pointer is on, how a handle drag resizes a layer and a rotate drag
// turns it, how a dragged rectangle becomes a layer, how an eraser cuts
// mosaic layers, how a layer list moves onto another canvas, and how a band
// of pixel rows leaves an image.
//
// Layer positions are normalised to the canvas; a canvas size W x H in pixels
// is used as max(W, 1) x max(H, 1). Resizing, dragging and erasing keep
// positions within -1.5..2.5; moving onto another canvas does not clamp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/document/annotate_doc.hpp"
#include "app/document/overlay_geometry.hpp"

namespace orvel_app::shot_annotate {

// The handles of a layer's box; the value is the stored handle code.
enum class BoxHandle : uint8_t { TopLeft, TopRight, BottomLeft, BottomRight, Top, Bottom, Right, Left, None };

// A quarter-turn rotation (90, 180 or 270 degrees clockwise; any other value
// turns nothing) and mirror flips, applied to a whole canvas.
struct CanvasTurn {
  uint16_t rotate = 0;
  bool flip_h = false;  // left to right
  bool flip_v = false;  // top to bottom
};

// The box of a layer in pixels, from its centre, size, aspect and shape (at
// least 8 pixels a side), not pushed inside the canvas.
OverlayRect layer_box_px(const OverlayLayer& layer, float canvas_w, float canvas_h);

// The handle of `box` at point `p`, within radius `r` (all in one space):
// the nearest corner, else an edge band inset from the corners.
BoxHandle hit_box_handle(OverlayRect box, OverlayPoint p, float r);

// The same for a box turned by `degrees` about its centre: below 0.5 degrees
// the plain test, otherwise the nearest of the eight turned handle points.
BoxHandle hit_box_handle_rotated(float degrees, OverlayRect box, OverlayPoint p, float r);

// Resizes `target` by dragging `handle` from `start` to `current`
// (normalised), measured from `before`, the layer as the drag found it.
// Boxes keep at least 16 pixels a side; circles and squares stay square;
// point lists (highlighter, blur and pen strokes) scale with their box. Text
// and step layers are not resized.
void apply_box_resize(OverlayLayer& target, OverlayMode mode, BoxHandle handle, const OverlayLayer& before,
                      OverlayPoint start, OverlayPoint current, float canvas_w, float canvas_h);

// Turns `target` (a copy of `before`) by the angle the pointer swept about
// the layer's centre. The result is neither wrapped nor snapped.
void apply_layer_rotate(OverlayLayer& target, const OverlayLayer& before, OverlayPoint start,
                        OverlayPoint current, float canvas_w, float canvas_h);

// Gives a layer the geometry of the rectangle (x0, y0)-(x1, y1): the ends of
// an arrow, or the centre, size and aspect of any other layer. A click (less
// than 4 pixels both ways) only moves the layer.
void apply_drag_geometry(OverlayLayer& layer, OverlayMode mode, float x0, float y0, float x1, float y1,
                         float canvas_w, float canvas_h);

// Up to four rectangles covering `a` minus `b`: the band above `b`, the band
// below, then the parts left and right of it.
std::vector<OverlayRect> rect_subtract(OverlayRect a, OverlayRect b);

// The layers with the eraser rectangle (normalised) cut out of every
// unrotated mosaic layer it overlaps; pieces under 4 pixels a side vanish.
LayerList erase_mosaic_layers(std::span<const ShotLayer> layers, OverlayRect eraser, float canvas_w,
                              float canvas_h);

// The layers carried onto another canvas: turned and flipped with it, then
// placed into `placement` (normalised to the new canvas), with stroke widths
// and pixel sizes scaled by the change of pixel width.
LayerList remap_layers_to_canvas(std::span<const ShotLayer> layers, OverlayRect placement, CanvasTurn turn,
                                 float source_w, float target_w);

// The same with any transform record holding `rotate`, `flip_h` and `flip_v`.
template <class Transform>
requires requires(const Transform& t) {
  t.rotate;
  t.flip_h;
  t.flip_v;
}
LayerList remap_layers_to_canvas(std::span<const ShotLayer> layers, OverlayRect placement,
                                 const Transform& transform, float source_w, float target_w) {
  return remap_layers_to_canvas(
      layers, placement,
      CanvasTurn{static_cast<uint16_t>(transform.rotate), static_cast<bool>(transform.flip_h),
                 static_cast<bool>(transform.flip_v)},
      source_w, target_w);
}

// A BGRA image with rows removed.
struct SplicedRows {
  std::vector<uint8_t> pixels;  // packed rows of 4 * width bytes
  uint32_t height = 0;
};

// Removes rows first_row up to (not including) end_row from a packed BGRA
// image of width x height. None when nothing would be removed, when every
// row would go, or when `pixels` is shorter than the image.
std::optional<SplicedRows> splice_out_rows(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                           uint32_t first_row, uint32_t end_row);

}  // namespace orvel_app::shot_annotate
