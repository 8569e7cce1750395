#include "app/raster/text_layer.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "app/document/text_fit.hpp"
#include "app/raster/bitmap_ops.hpp"
#include "app/raster/fill_layers.hpp"
#include "app/raster/text_raster.hpp"

namespace orvel_app::shot_annotate {

namespace {

namespace text_raster = orvel_app::text_raster;

// The text rasteriser's colour word: red | green << 8 | blue << 16, opaque.
// Transparent reads as black.
uint32_t raster_color(OverlayColor c) {
  return uint32_t{c.red()} | (uint32_t{c.green()} << 8) | (uint32_t{c.blue()} << 16) | 0xFF000000u;
}

// A size in reference pixels as target pixels: scaled by u within 12..512,
// then by k within 1..512.
float reference_font_px(float base, const LayerScale& sc) {
  return std::clamp(std::clamp(std::fmax(base, 1.0f) * sc.u, 12.0f, 512.0f) * sc.k, 1.0f, 512.0f);
}

std::optional<Bitmap> rasterize(std::string_view text, uint32_t color, bool bold,
                                std::optional<std::string_view> font, float size) {
  std::optional<text_raster::TextBitmap> b = text_raster::rasterize_text_font(text, color, bold, font, size);
  if (!b) return std::nullopt;
  return Bitmap{std::move(b->pixels), b->width, b->height};
}

// Unicode scalar values in UTF-8 text: every byte that does not continue a
// sequence starts one.
size_t char_count(std::string_view text) {
  return static_cast<size_t>(std::count_if(
      text.begin(), text.end(), [](char ch) { return (static_cast<uint8_t>(ch) & 0xC0) != 0x80; }));
}

}  // namespace

float text_layer_font_px(const OverlayLayer& l, const LayerScale& sc) {
  const OverlayContent& content = l.content();
  const float base = content.text_size ? *content.text_size : std::fmax(l.stroke_px, 8.0f);
  return reference_font_px(base, sc);
}

float text_layer_bg_radius_px(const OverlayLayer& l, const LayerScale& sc) {
  const float r = l.content().text_bg_radius_px.value_or(6.0f);
  return std::clamp(std::clamp(std::clamp(r, 0.0f, 48.0f) * sc.u, 0.0f, 96.0f) * sc.k, 0.0f, 96.0f);
}

OverlayRect text_layer_box(const OverlayLayer& l, float canvas_w, float canvas_h) {
  const float wm = std::fmax(canvas_w, 1.0f), hm = std::fmax(canvas_h, 1.0f);
  float width, height;
  if (l.shape == OverlayShape::Circle) {
    width = height = std::fmax(std::fmin(wm, hm) * l.size, 8.0f);
  } else if (l.shape == OverlayShape::Square) {
    width = height = std::fmax(wm * l.size, 8.0f);
  } else {
    width = std::fmax(wm * l.size, 8.0f);
    height = std::fmax(width * l.aspect, 8.0f);
  }
  return {wm * l.center[0] - width / 2.0f, hm * l.center[1] - height / 2.0f, width, height};
}

void draw_text_layer(const LayerCanvas& c, const OverlayLayer& l) {
  const OverlayContent& content = l.content();
  const OverlayRect box = text_layer_box(l, c.w, c.h);
  const float font_px = text_layer_font_px(l, c.scale);
  const float radius = text_layer_bg_radius_px(l, c.scale);
  const bool has_bg = content.text_bg_color.has_value();
  // A transparent background keeps its place in the layout (the padding) but
  // paints nothing, and neither does a tail filled with it.
  const bool paint_bg = has_bg && !content.text_bg_color->is_transparent();

  if (const auto tail = text_bubble_pts_on_canvas(l, c.w, c.h)) {
    const OverlayColor fill = has_bg ? *content.text_bg_color : l.color;
    if (!fill.is_transparent()) fast::fill_polygon(c.t, layer_rgb(fill), *tail, l.opacity);
  }
  if (paint_bg) {
    const float rounding = std::clamp(radius / std::fmax(std::fmin(box.width, box.height), 1.0f), 0.0f, 0.5f);
    fast::fill_rounded_rect(c.t, layer_rgb(*content.text_bg_color), Blend::Over, box, rounding, l.opacity,
                            0.0f);
  }

  const float pad_x = has_bg ? std::fmax(radius, 0.28f * font_px) : 0.22f * font_px;
  const float pad_y = has_bg ? std::fmax(radius / 2.0f, 0.16f * font_px) : 0.1f * font_px;
  if (l.color.is_transparent() || trim_spaces(content.text).empty()) return;
  std::string_view font = trim_spaces(content.font);
  if (font.empty()) font = kDefaultTextFont;
  const std::optional<Bitmap> glyphs =
      rasterize(content.text, raster_color(l.color), content.text_bold, font, font_px);
  if (!glyphs) return;
  const Bitmap crop = trim_transparent(*glyphs);
  const float inner_h = std::fmax(std::fmax(box.height, 1.0f) - 2.0f * pad_y, 0.0f);
  const float crop_h = static_cast<float>(crop.height);
  float y = box.y + pad_y;
  if (crop_h <= inner_h) y += (inner_h - crop_h) / 2.0f;
  blit_premultiplied(c.t, crop, box.x + pad_x, y, l.opacity);
}

void draw_step_layer(const LayerCanvas& c, const OverlayLayer& l) {
  const OverlayContent& content = l.content();
  const OverlayRect box = overlay::layer_bounds(l, c.w, c.h);
  const float m = std::fmin(box.width, box.height);
  const OverlayStepStyle style = content.step_style;
  const bool outline = style == OverlayStepStyle::Outline || style == OverlayStepStyle::SquareOutline;
  const bool square = style == OverlayStepStyle::Square || style == OverlayStepStyle::SquareOutline;
  const Rgb col = layer_rgb(l.color);
  const float stroke = std::fmax(0.12f * m, 2.0f);

  if (square && outline) {
    stroke_rect(c.t, col, OverlayStrokeStyle::Solid, box, stroke, l.opacity, 0.18f, 0.0f);
  } else if (square) {
    fast::fill_rounded_rect(c.t, col, Blend::Over, box, 0.18f, l.opacity, 0.0f);
  } else if (outline) {
    fast::stroke_ellipse(c.t, col, box, stroke, l.opacity, 0.0f);
  } else {
    fast::fill_ellipse(c.t, col, box, l.opacity, 0.0f);
  }

  const OverlayColor label_color =
      content.text_color ? *content.text_color : (outline ? l.color : OverlayColor::rgb(255, 255, 255));
  float limit = m * (outline ? 0.42f : 0.5f);
  if (content.text_size) limit = std::fmin(limit, reference_font_px(*content.text_size, c.scale));
  limit = std::fmax(limit, 4.0f);

  std::string_view label = trim_spaces(content.text);
  if (label.empty()) label = "1";
  const float n = static_cast<float>(std::max<size_t>(char_count(label), 1));
  const std::optional<std::string_view> font =
      content.font.empty() ? std::nullopt : std::optional<std::string_view>(content.font);

  // Shrink until the label fits the marker, five renderings at most; the
  // fifth is used whether it fits or not.
  float f = std::fmax(0.9f * limit / std::sqrt(n), 5.0f);
  Bitmap crop;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::optional<Bitmap> glyphs =
        rasterize(label, raster_color(label_color), content.text_bold, font, f);
    if (!glyphs) return;
    crop = trim_transparent(*glyphs);
    const float cw = static_cast<float>(crop.width), ch = static_cast<float>(crop.height);
    if (cw <= limit && ch <= limit) break;
    f = std::fmax(f / std::fmax(std::fmax(cw / limit, ch / limit), 1.05f) * 0.96f, 5.0f);
  }
  blit_premultiplied(c.t, crop, box.x + (box.width - static_cast<float>(crop.width)) / 2.0f,
                     box.y + (box.height - static_cast<float>(crop.height)) / 2.0f, l.opacity);
}

}  // namespace orvel_app::shot_annotate
