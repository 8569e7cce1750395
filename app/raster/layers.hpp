// The layer rasteriser: draws the annotation layers of a screenshot into its
// BGRA pixels, layer by layer in list order, on the processor. Every export,
// copy, pin and package of an annotated shot goes through it, and so does
// the editor's preview, so the arithmetic is fixed and the same everywhere.
//
// The families with more logic live beside it: arrows (arrow_layer), text
// and step markers (text_layer), mosaic and blur (mosaic_layer), highlighter
// and magnifier (highlight_layer). Each draws only inside its layer's
// bounds, so the cost follows the layers' areas, not the image's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "app/document/annotate_doc.hpp"

namespace orvel_app::shot_annotate {

// The factors that turn the layers' reference-pixel sizes into target pixels.
struct LayerScale {
  float u = 1.0f;  // size factor of the reference canvas: min(ref_w, ref_h) / 1080 within 0.75..4
  float k = 1.0f;  // output factor: out_w / ref_w
  float s = 1.0f;  // k x u, for sizes given in reference pixels
};

// The factors for a reference canvas of ref_w x ref_h pixels drawn out_w
// pixels wide.
LayerScale layer_scale(uint32_t ref_w, uint32_t ref_h, uint32_t out_w);

// Draws every visible layer of `layers` into `pixels` (width x height BGRA,
// rows of width x 4 bytes) in place. `ref_w` and `ref_h` are the canvas size
// the layers' pixel-valued sizes were chosen against, `out_w` the width in
// pixels that ref_w corresponds to here (normally `width`). Positions are
// fractions of this target. Disabled layers, highlight layers and spotlight
// highlighters are not drawn (the burn-in handles spotlights). Nothing is
// drawn when either side is 0, when `pixels` holds fewer than
// width x height x 4 bytes, or when the list is empty. The list is never
// changed. Several targets may be drawn at once from different threads.
void composite_layers_scaled(std::span<uint8_t> pixels, uint32_t width, uint32_t height,
                             std::span<const ShotLayer> layers, uint32_t ref_w, uint32_t ref_h,
                             uint32_t out_w);

// Canvas rows [first, end).
struct RowSpan {
  int64_t first = 0;
  int64_t end = 0;

  bool empty() const { return first >= end; }
  friend bool operator==(const RowSpan&, const RowSpan&) = default;
};

// The rows of a width x height canvas (layer sizes as for
// `composite_layers_scaled`) that drawing `layer` can read or write, told
// from its geometry: its box or points, widened by what its stroke, arrow
// heads, blur and glyphs reach past them, with room to spare. Empty for a
// layer that draws nothing; none for one whose rows cannot be told from its
// geometry (a spotlight, which the burn-in draws over the whole picture).
std::optional<RowSpan> layer_row_reach(const ShotLayer& layer, uint32_t width, uint32_t height,
                                       uint32_t ref_w, uint32_t ref_h, uint32_t out_w);

// `composite_layers_scaled` on the band of canvas rows [top, top + rows) of
// a width x height canvas, held in `band` (rows x width x 4 bytes). Every
// pixel the band holds comes out as the whole canvas's would when every
// layer drawn keeps within the band (`layer_row_reach`); nothing outside
// the band is read or written whatever the layers ask.
void composite_layers_band(std::span<uint8_t> band, uint32_t top, uint32_t width, uint32_t height,
                           std::span<const ShotLayer> layers, uint32_t ref_w, uint32_t ref_h, uint32_t out_w);

}  // namespace orvel_app::shot_annotate
