#include "app/raster/text_watermark.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string_view>

#include "app/document/overlay_layer.hpp"
#include "app/raster/bitmap_ops.hpp"
#include "app/raster/text_raster.hpp"
#include "base/text.hpp"

namespace orvel_app::shot_annotate {

namespace {

constexpr float kMinTextPx = 10.0f;
constexpr float kMaxTextPx = 280.0f;
constexpr float kMinOpacity = 0.05f;
constexpr float kMaxAngleDeg = 60.0f;
// Below this a turn is not worth resampling the text for.
constexpr float kMinAngleRad = 0.008f;

bool holds_image(size_t len, uint32_t w, uint32_t h) { return w != 0 && h != 0 && len / 4 / w >= h; }

// `v` within lo..hi; a value that is not a number (a hand-edited settings
// file) takes `fallback`, the field's default.
float clamp_or(float v, float lo, float hi, float fallback) {
  return std::isnan(v) ? fallback : std::clamp(v, lo, hi);
}

float min_side(uint32_t width, uint32_t height) {
  return static_cast<float>(std::max(std::min(width, height), 1u));
}

// The fill for the text rasteriser (first component red, then green, then
// blue, then alpha, so that its pixels come out B, G, R, A), always opaque.
uint32_t text_fill(std::string_view color_text) {
  const OverlayColor c = OverlayColor::parse(color_text).value_or(OverlayColor::rgb(0, 0, 0));
  return 0xFF000000u | (uint32_t{c.blue()} << 16) | (uint32_t{c.green()} << 8) | c.red();
}

// The text bitmap turned by `angle_rad`, or as it is for a turn too small
// to matter (`map_point` then leaves points alone).
RotatedBitmap turned(Bitmap bitmap, float angle_rad) {
  if (std::fabs(angle_rad) >= kMinAngleRad) return rotate_bitmap(bitmap, angle_rad);
  RotatedBitmap out;
  out.width = bitmap.width;
  out.height = bitmap.height;
  out.pivot = {static_cast<float>(bitmap.width) / 2.0f, static_cast<float>(bitmap.height) / 2.0f};
  out.angle = 0.0f;
  out.pixels = std::move(bitmap.pixels);
  return out;
}

}  // namespace

float watermark_text_px(uint32_t width, uint32_t height, float size) {
  const float s = clamp_or(size, 0.0f, 1.0f, ShotWatermark{}.size);
  return std::clamp(min_side(width, height) * (s * 0.1f + 0.016f), kMinTextPx, kMaxTextPx);
}

float watermark_corner_margin(uint32_t width, uint32_t height, float spacing) {
  const float d = min_side(width, height);
  const float s = clamp_or(spacing, 0.0f, 1.0f, ShotWatermark{}.spacing);
  return std::min(d * s * 0.28f + 16.0f, d * 0.38f);
}

void burn_watermark(std::span<uint8_t> pixels, uint32_t width, uint32_t height,
                    const ShotWatermark& watermark, DigitalMark digital) {
  if (!holds_image(pixels.size(), width, height)) return;
  const std::string_view text = orvel_base::text::trim_unicode(watermark.text);
  if (text.empty()) return;
  if (watermark.digital) {
    if (digital == DigitalMark::EmbedNow) shot_watermark::embed_lsb_watermark(pixels, width, height, text);
    return;
  }

  const std::optional<std::string_view> font =
      watermark.font.empty() ? std::nullopt : std::optional<std::string_view>(watermark.font);
  auto rendered =
      orvel_app::text_raster::rasterize_text_font(text, text_fill(watermark.color), watermark.bold, font,
                                                  watermark_text_px(width, height, watermark.size));
  if (!rendered) return;
  Bitmap bitmap = trim_transparent(Bitmap{std::move(rendered->pixels), rendered->width, rendered->height});
  if (bitmap.width == 0 || bitmap.height == 0 || bitmap.pixels.empty()) return;

  const ShotWatermark defaults;
  const float opacity = clamp_or(watermark.opacity, kMinOpacity, 1.0f, defaults.opacity);
  const float angle_deg = clamp_or(watermark.angle, -kMaxAngleDeg, kMaxAngleDeg, defaults.angle);
  const float bw = static_cast<float>(bitmap.width), bh = static_cast<float>(bitmap.height);
  RotatedBitmap rotated = turned(std::move(bitmap), angle_deg * std::numbers::pi_v<float> / 180.0f);
  if (rotated.width == 0 || rotated.height == 0) return;

  const Target target{pixels, width, height};
  if (watermark.anchor == WatermarkAnchor::Tile) {
    tile_bitmap(target, rotated, bw, bh, opacity, clamp_or(watermark.spacing, 0.0f, 1.0f, defaults.spacing));
    return;
  }

  // The text box's corner that faces the canvas corner lands `m` pixels
  // from both of its edges.
  const float m = watermark_corner_margin(width, height, watermark.spacing);
  const float W = static_cast<float>(width), H = static_cast<float>(height);
  PxPoint box_corner{0.0f, 0.0f}, canvas_point{m, m};
  switch (watermark.anchor) {
    case WatermarkAnchor::TopRight:
      box_corner = {bw, 0.0f};
      canvas_point = {W - m, m};
      break;
    case WatermarkAnchor::BottomLeft:
      box_corner = {0.0f, bh};
      canvas_point = {m, H - m};
      break;
    case WatermarkAnchor::BottomRight:
      box_corner = {bw, bh};
      canvas_point = {W - m, H - m};
      break;
    default:
      break;
  }
  const PxPoint at = rotated.map_point(box_corner);
  const Bitmap placed{std::move(rotated.pixels), rotated.width, rotated.height};
  blit_premultiplied(target, placed, canvas_point[0] - at[0], canvas_point[1] - at[1], opacity);
}

shot_watermark::MarkOutcome mark_final_pixels(std::span<uint8_t> pixels, uint32_t width, uint32_t height,
                                              const ShotWatermark& watermark,
                                              shot_watermark::OutputStorage storage) {
  if (!watermark.digital) return shot_watermark::MarkOutcome::NotRequested;
  return shot_watermark::embed_on_final_pixels(pixels, width, height, watermark.text, storage);
}

}  // namespace orvel_app::shot_annotate
