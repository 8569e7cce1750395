#include "app/raster/layers.hpp"

#include <algorithm>

#include "app/raster/arrow_layer.hpp"
#include "app/raster/highlight_layer.hpp"
#include "app/raster/mosaic_layer.hpp"
#include "app/raster/shape_layers.hpp"
#include "app/raster/text_layer.hpp"

namespace orvel_app::shot_annotate {

namespace {

// Layers the burn-in draws itself (the spotlight), not the rasteriser.
bool drawn_elsewhere(const ShotLayer& e) {
  if (e.mode == OverlayMode::Highlight) return true;
  return e.mode == OverlayMode::Highlighter &&
         e.layer.content().highlight_style == OverlayHighlightStyle::Spotlight;
}

// Modes whose pixels come from other fields or from the image, so that a
// transparent layer colour does not stop them.
bool draws_without_color(OverlayMode mode) {
  return mode == OverlayMode::Text || mode == OverlayMode::Mosaic || mode == OverlayMode::Blur ||
         mode == OverlayMode::Magnifier;
}

void draw_layer(const LayerCanvas& c, OverlayMode mode, const OverlayLayer& l) {
  switch (mode) {
    case OverlayMode::Mask:
    case OverlayMode::Box:
    case OverlayMode::Circle:
      draw_filled_shape(c, l);
      return;
    case OverlayMode::Outline:
      draw_outline(c, l);
      return;
    case OverlayMode::Pen:
      draw_pen(c, l);
      return;
    case OverlayMode::Arrow:
      draw_arrow_layer(c, l);
      return;
    case OverlayMode::Text:
      draw_text_layer(c, l);
      return;
    case OverlayMode::Step:
      draw_step_layer(c, l);
      return;
    case OverlayMode::Mosaic:
      draw_mosaic_layer(c, l);
      return;
    case OverlayMode::Blur:
      draw_blur_layer(c, l);
      return;
    case OverlayMode::Highlighter:
      draw_highlighter_layer(c, l);
      return;
    case OverlayMode::Magnifier:
      draw_magnifier_layer(c, l);
      return;
    case OverlayMode::Highlight:
    default:
      return;
  }
}

}  // namespace

LayerScale layer_scale(uint32_t ref_w, uint32_t ref_h, uint32_t out_w) {
  LayerScale sc;
  const float shorter = static_cast<float>(std::max<uint32_t>(std::min(ref_w, ref_h), 1));
  sc.u = std::clamp(shorter / 1080.0f, 0.75f, 4.0f);
  sc.k = static_cast<float>(out_w) / static_cast<float>(std::max<uint32_t>(ref_w, 1));
  sc.s = sc.k * sc.u;
  return sc;
}

void composite_layers_scaled(std::span<uint8_t> pixels, uint32_t width, uint32_t height,
                             std::span<const ShotLayer> layers, uint32_t ref_w, uint32_t ref_h,
                             uint32_t out_w) {
  if (width == 0 || height == 0 || layers.empty()) return;
  const uint64_t needed = uint64_t{width} * height * 4;
  if (needed > pixels.size()) return;
  const LayerCanvas canvas{{pixels.first(static_cast<size_t>(needed)), width, height},
                           static_cast<float>(width),
                           static_cast<float>(height),
                           layer_scale(ref_w, ref_h, out_w)};
  for (const ShotLayer& e : layers) {
    if (!e.layer.enabled || drawn_elsewhere(e)) continue;
    // Every read below goes through the clamped copy; the caller's list is
    // never changed. The copy (and any scratch of the family) goes before
    // the next layer.
    const OverlayLayer l = e.layer.clamped();
    if (l.color.is_transparent() && !draws_without_color(e.mode)) continue;
    draw_layer(canvas, e.mode, l);
  }
}

}  // namespace orvel_app::shot_annotate
