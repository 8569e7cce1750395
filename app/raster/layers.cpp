#include "app/raster/layers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "app/document/text_fit.hpp"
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

namespace {

// Whether the rasteriser draws `e` at all.
bool drawn_here(const ShotLayer& e, const OverlayLayer& l) {
  if (!e.layer.enabled || drawn_elsewhere(e)) return false;
  return !(l.color.is_transparent() && !draws_without_color(e.mode));
}

void draw_all(const LayerCanvas& canvas, std::span<const ShotLayer> layers) {
  for (const ShotLayer& e : layers) {
    if (!e.layer.enabled || drawn_elsewhere(e)) continue;
    // Every read below goes through the clamped copy; the caller's list is
    // never changed. The copy (and any scratch of the family) goes before
    // the next layer.
    const OverlayLayer l = e.layer.clamped();
    if (!drawn_here(e, l)) continue;
    draw_layer(canvas, e.mode, l);
  }
}

// The vertical extent, in canvas pixels, that a layer's drawing is built
// around, and how far past it the drawing may go.
struct Extent {
  float lo = std::numeric_limits<float>::infinity();
  float hi = -std::numeric_limits<float>::infinity();

  void add(float y) {
    if (!std::isfinite(y)) return;
    lo = std::fmin(lo, y);
    hi = std::fmax(hi, y);
  }
  void add_box(OverlayRect b, float rotation) {
    const OverlayRect r = overlay::rotated_aabb(b.x, b.y, b.width, b.height, rotation);
    add(r.y);
    add(r.bottom());
  }
};

// Lines of a text: one more than its line breaks.
float line_count(std::string_view text) {
  return static_cast<float>(std::count(text.begin(), text.end(), '\n') + 1);
}

// How far below its top a text of `lines` lines at `font_px` may reach:
// line heights far past any font's, and the rasteriser's margins.
float glyph_reach(float lines, float font_px) { return lines * 3.0f * font_px + 2.0f * font_px + 24.0f; }

}  // namespace

void composite_layers_scaled(std::span<uint8_t> pixels, uint32_t width, uint32_t height,
                             std::span<const ShotLayer> layers, uint32_t ref_w, uint32_t ref_h,
                             uint32_t out_w) {
  if (width == 0 || height == 0 || layers.empty()) return;
  const uint64_t needed = uint64_t{width} * height * 4;
  if (needed > pixels.size()) return;
  draw_all({{pixels.first(static_cast<size_t>(needed)), width, height},
            static_cast<float>(width),
            static_cast<float>(height),
            layer_scale(ref_w, ref_h, out_w)},
           layers);
}

void composite_layers_band(std::span<uint8_t> band, uint32_t top, uint32_t width, uint32_t height,
                           std::span<const ShotLayer> layers, uint32_t ref_w, uint32_t ref_h,
                           uint32_t out_w) {
  if (width == 0 || height == 0 || layers.empty() || top >= height) return;
  const size_t stride = size_t{width} * 4;
  const size_t rows = std::min<size_t>(band.size() / stride, height - top);
  if (rows == 0) return;
  draw_all({{band.first(rows * stride), width, height, top},
            static_cast<float>(width),
            static_cast<float>(height),
            layer_scale(ref_w, ref_h, out_w)},
           layers);
}

std::optional<RowSpan> layer_row_reach(const ShotLayer& e, uint32_t width, uint32_t height, uint32_t ref_w,
                                       uint32_t ref_h, uint32_t out_w) {
  if (width == 0 || height == 0) return RowSpan{};
  if (e.layer.enabled && drawn_elsewhere(e)) return std::nullopt;
  const OverlayLayer l = e.layer.clamped();
  if (!drawn_here(e, l)) return RowSpan{};
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const LayerScale sc = layer_scale(ref_w, ref_h, out_w);
  const OverlayContent& content = l.content();
  const OverlayRect box = overlay::layer_bounds(l, w, h);
  // Every family strokes, blurs or grows its shape by a few stroke widths
  // at most, whether it takes the width as it stands or scaled.
  const float stroke = std::fmax(std::fmax(l.stroke_px, l.stroke_px * sc.s), 10.0f * std::fmax(sc.s, 1.0f));
  float margin = 2.0f * stroke + 8.0f;
  Extent ext;
  const auto add_points = [&](std::span<const OverlayPoint> points) {
    for (const OverlayPoint& p : points) ext.add(p[1] * h);
  };
  switch (e.mode) {
    case OverlayMode::Mask:
    case OverlayMode::Box:
    case OverlayMode::Circle:
    case OverlayMode::Outline:
    case OverlayMode::Magnifier:
      ext.add_box(box, l.rotate);
      break;
    case OverlayMode::Pen:
      if (content.points.size() >= 2) {
        add_points(content.points);
      } else {
        ext.add(content.from[1] * h);
        ext.add(content.to[1] * h);
      }
      break;
    case OverlayMode::Arrow: {
      const std::vector<OverlayPoint> path = overlay::path_samples(l, overlay::kPathSamples);
      add_points(path);
      const auto [from, to] = overlay::arrow_points(l);
      ext.add(from[1] * h);
      ext.add(to[1] * h);
      // The heads stand 3.5 stroke widths (12 pixels at least) off the ends.
      margin += 2.0f * std::fmax(3.5f * stroke, 12.0f);
      break;
    }
    case OverlayMode::Highlighter:
      if (content.highlight_style == OverlayHighlightStyle::Rect || content.points.size() < 2) {
        ext.add_box(box, l.rotate);
      } else {
        add_points(content.points);
      }
      break;
    case OverlayMode::Mosaic:
      ext.add_box(box, 0.0f);
      // Over text the cells and blurs grow with the lines inside the box.
      margin += 72.0f;
      break;
    case OverlayMode::Blur:
      if (content.points.size() >= 2) {
        add_points(content.points);
      } else {
        ext.add_box(box, 0.0f);
      }
      // A brush reads and blurs up to 48 pixels past its stroke.
      margin += 72.0f;
      break;
    case OverlayMode::Text: {
      const OverlayRect tb = text_layer_box(l, w, h);
      ext.add(tb.y);
      ext.add(tb.bottom());
      if (const auto tail = text_bubble_pts_on_canvas(l, w, h)) {
        for (const OverlayPoint& p : *tail) ext.add(p[1]);
      }
      // Glyphs start inside the box's top padding and may run past its foot.
      const float font_px = text_layer_font_px(l, sc);
      const float pad = std::fmax(text_layer_bg_radius_px(l, sc), 0.3f * font_px);
      ext.add(tb.y + pad + glyph_reach(line_count(content.text), font_px));
      break;
    }
    case OverlayMode::Step: {
      ext.add_box(box, 0.0f);
      // The label is centred on the marker and sized to fit it, or to the
      // text size when that is smaller; a label that never fits is drawn at
      // the last size tried, no larger than the first.
      const float m = std::fmin(box.width, box.height);
      const float first = std::fmax(0.9f * std::fmax(0.5f * m, 4.0f), 5.0f);
      const float cy = box.y + box.height / 2.0f;
      const float half = glyph_reach(line_count(content.text), first) / 2.0f;
      ext.add(cy - half);
      ext.add(cy + half);
      break;
    }
    case OverlayMode::Highlight:
    default:
      return RowSpan{};
  }
  if (!(ext.lo <= ext.hi)) return RowSpan{};
  const double lo = std::floor(static_cast<double>(ext.lo) - margin);
  const double hi = std::ceil(static_cast<double>(ext.hi) + margin);
  RowSpan rows;
  rows.first = static_cast<int64_t>(std::clamp(lo, 0.0, static_cast<double>(height)));
  rows.end = static_cast<int64_t>(std::clamp(hi, 0.0, static_cast<double>(height)));
  return rows;
}

}  // namespace orvel_app::shot_annotate
