// Text layers that size themselves to their text, and the speech-bubble tail
// of a text box.
//
// Fitting wraps the text to the room left on the canvas, measures it once
// with the text rasteriser and sets the layer's box around it with padding.
// The measuring is passed in (`TextMeasure`), so the editor hands over the
// real rasteriser and tests a deterministic one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/document/overlay_geometry.hpp"
#include "app/document/overlay_layer.hpp"

namespace orvel_app::shot_annotate {

// The size in pixels of rendered text, trimmed to its visible pixels.
struct TextExtent {
  float width = 0.0f;
  float height = 0.0f;
};

// Renders `text` in the font family at `size_px` (bold or not) and gives the
// trimmed size, or none when the text could not be rendered.
using TextMeasure = std::function<std::optional<TextExtent>(std::string_view text, std::string_view font,
                                                            float size_px, bool bold)>;

// The font family fitting uses when the layer names none.
inline constexpr std::string_view kDefaultTextFont = "SF Pro Text";

// The text scale of a W x H canvas: its shorter side over 1080, within
// 0.75..4.
float text_scale(float canvas_w, float canvas_h);

// The font size in pixels of a text layer on a W x H canvas: the text size
// (or the stroke width, at least 8) times the text scale, within 12..512.
float text_font_px(const OverlayLayer& layer, float canvas_w, float canvas_h);

// Refits a text layer to `text` where its box now starts, and stores the
// wrapped text unless `text` is blank (the box is then fitted to "W").
void fit_text_layer(OverlayLayer& layer, std::string_view text, float canvas_w, float canvas_h,
                    const TextMeasure& measure);

// Fits the layer's box, with its top-left corner at (left, top) pixels, to
// `text` (without soft breaks) wrapped to the room on the right. Gives the
// wrapped text.
std::string fit_text_layer_from(OverlayLayer& layer, std::string_view text, float canvas_w, float canvas_h,
                                float left, float top, const TextMeasure& measure);

// `text` with a line feed inserted wherever the estimated width of a line
// would pass `width` pixels at font size `font_px`.
std::string wrap_overlay_text(std::string_view text, float font_px, float width);

// `text` without line feeds and carriage returns.
std::string unwrap_overlay_soft_breaks(std::string_view text);

// The estimated width in pixels of the widest line at font size `font_px`.
float overlay_text_visual_width(std::string_view text, float font_px);

// The sides of a text box, as stored.
enum class BubbleSide : uint8_t { Top, Right, Bottom, Left };

// A bubble tail: a base point, the tip, the other base point (the first base
// point lies to the left or top).
using BubbleTriangle = std::array<OverlayPoint, 3>;

// The side of `box` nearest to `p`; the earlier side in the order top,
// right, bottom, left wins a tie.
BubbleSide text_bubble_nearest_side(OverlayRect box, OverlayPoint p);

// The tail from the nearest side of `box` to `tip`, its base sized from `k`.
// None for a tip inside the box or within 8 pixels of the side's midpoint.
std::optional<BubbleTriangle> text_bubble_triangle(OverlayRect box, OverlayPoint tip, float k);

// The tail of a text layer on a W x H canvas, in pixels; none without a tail
// point.
std::optional<BubbleTriangle> text_bubble_pts_on_canvas(const OverlayLayer& layer, float canvas_w,
                                                        float canvas_h);

}  // namespace orvel_app::shot_annotate
