// Flattening an annotated screenshot into final pixels: the spotlight (every
// pixel outside the spotlight shapes blurred and dimmed), then every other
// layer through the layer rasteriser. The editor's previews and outputs, the
// beautifier and the shot overlay all flatten through here, so a shot looks
// the same wherever it is shown or saved.
//
// Pixels are packed BGRA rows of width x 4 bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/document/annotate_doc.hpp"
#include "app/document/overlay_geometry.hpp"
#include "app/document/shot_image_overlay.hpp"
#include "app/raster/coverage.hpp"
#include "app/raster/layers.hpp"

namespace orvel_app::shot_annotate {

// One hole in the spotlight's dimming: the source shows through unblurred.
struct SpotlightRegion {
  OverlayRect box;       // canvas pixels
  float corner = 0.0f;   // corner rounding, a fraction of the shorter side (0 to 0.5)
  bool ellipse = false;  // the ellipse inscribed in `box` instead of the box

  friend bool operator==(const SpotlightRegion&, const SpotlightRegion&) = default;
};

// What the spotlight layers of a list ask for on a given canvas.
struct SpotlightPlan {
  std::vector<SpotlightRegion> regions;  // list order; never empty
  Rgb dim;                               // colour the surroundings are pulled towards
  float strength = 0.0f;                 // 0.08 to 0.85: how far they are pulled
  uint32_t blur_radius = 0;              // box radius of the surroundings' blur; 0 blurs nothing
};

// Whether `layer` is a spotlight: enabled, and a highlight, or a highlighter
// in the spotlight style.
bool is_spotlight(const ShotLayer& layer);

// The spotlight of `layers` on a width x height canvas whose layer sizes
// refer to a ref_w x ref_h canvas drawn out_w wide; none when no layer is a
// spotlight. The first spotlight sets the colour (black and transparent mean
// the slate "#243044") and the strength (its opacity); the largest blur
// radius of any spotlight, scaled like every layer size, sets the blur, and
// without one the blur follows the canvas (min side / 90, within 4 to 18).
std::optional<SpotlightPlan> plan_spotlight(std::span<const ShotLayer> layers, uint32_t width,
                                            uint32_t height, uint32_t ref_w, uint32_t ref_h, uint32_t out_w);

// The blurred copy of a source, kept between calls by the caller (the editor
// keeps one per open shot) so that repeated previews of the same shot blur it
// once. It matches a call only for the very same source buffer (the same
// object under the same owner), size and radius. The cache holds the source
// it was made from: while cached, that buffer stays alive and its address
// cannot be taken by another picture, so a new capture is never mistaken for
// the old one. Not thread-safe; one cache per thread that burns.
class SpotlightBlurCache {
 public:
  // The blur of `src` (width x height) with a box radius of `radius` (0
  // blurs nothing): the kept one when it matches, else a new one, which is
  // then kept. A miss reuses the kept blur's memory when nobody else holds
  // it (a radius slider being dragged). `src` must hold the image.
  SharedPixels blur_for(const SharedPixels& src, uint32_t width, uint32_t height, uint32_t radius);

  bool matches(const SharedPixels& src, uint32_t width, uint32_t height, uint32_t radius) const;

  SharedPixels blurred() const { return blurred_; }
  const SharedPixels& source() const { return source_; }
  uint32_t radius() const { return radius_; }
  // Blurs made since the cache was created.
  uint64_t blurs() const { return blurs_; }

  // Drops both buffers (the source's memory is kept until then).
  void clear();

 private:
  std::shared_ptr<std::vector<uint8_t>> blurred_;  // the blur; changed only while nobody else holds it
  SharedPixels source_;                            // the buffer `blurred_` was made from
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t radius_ = 0;
  uint64_t blurs_ = 0;  // blurs made, for the editor's diagnostics and tests
};

// A copy of `source` (width x height) with the spotlight applied and the
// other layers drawn on it by `composite_layers_scaled` with ref_w, ref_h and
// out_w. A side of 0, a missing source or one shorter than the image comes
// back as an unchanged copy with no layer drawn.
std::vector<uint8_t> burn_in_scaled(const SharedPixels& source, uint32_t width, uint32_t height,
                                    std::span<const ShotLayer> layers, SpotlightBlurCache& cache,
                                    uint32_t ref_w, uint32_t ref_h, uint32_t out_w);

// The same for a one-off flatten: the blur, when a spotlight needs one, is
// made afresh.
std::vector<uint8_t> burn_in_scaled(std::span<const uint8_t> source, uint32_t width, uint32_t height,
                                    std::span<const ShotLayer> layers, uint32_t ref_w, uint32_t ref_h,
                                    uint32_t out_w);

// A band of rows and the layers drawn into it, in list order.
struct LayerBand {
  RowSpan rows;
  std::vector<ShotLayer> layers;
};

// The bands the drawn layers of `layers` make on a width x height canvas
// (layer sizes as for `composite_layers_scaled`): the rows each can reach
// (`layer_row_reach`), the overlapping ones joined, top to bottom. A layer
// may read what an earlier one drew, so layers that share rows share a
// band. None when a layer's rows cannot be told (a spotlight).
std::optional<std::vector<LayerBand>> plan_layer_bands(std::span<const ShotLayer> layers, uint32_t width,
                                                       uint32_t height, uint32_t ref_w, uint32_t ref_h,
                                                       uint32_t out_w);

// What `burn_in_scaled` gives, made without a copy of the whole picture:
// the rows the layers reach are drawn in bands, every other row is the
// source's own.
struct BandBurn {
  std::vector<uint8_t> drawn;        // the bands' rows, one band after another
  std::vector<const uint8_t*> rows;  // row y of the result: in `drawn`, or the source's row y
};

// The layers of `layers` drawn over `source` as `burn_in_scaled` draws them,
// held as a `BandBurn`: the rows each layer can reach are told from its
// geometry (`layer_row_reach`), the overlapping ones joined into bands, and
// each band drawn once with the layers that reach it. None where the whole
// picture is as cheap or must be drawn: a spotlight (it changes every
// pixel), bands that hold most of the rows, a source shorter than the image.
std::optional<BandBurn> burn_in_bands(std::span<const uint8_t> source, uint32_t width, uint32_t height,
                                      std::span<const ShotLayer> layers, uint32_t ref_w, uint32_t ref_h,
                                      uint32_t out_w);

}  // namespace orvel_app::shot_annotate
