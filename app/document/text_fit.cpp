#include "app/document/text_fit.hpp"

#include <algorithm>
#include <cmath>

#include "app/document/layer_edit.hpp"
#include "base/text.hpp"

namespace orvel_app::shot_annotate {
namespace {

// The text fitted when the user's text is blank, so the box keeps a size.
constexpr std::string_view kBlankMeasure = "W";
// Space kept free between a fitted box and the canvas's right edge, px.
constexpr float kRightMarginPx = 4.0f;
constexpr float kDefaultBgRadiusPx = 6.0f;
// A tail needs its tip this far (px) from the side's midpoint.
constexpr float kMinTailPx = 8.0f;
// The tail's base sits this far (px) inside the box, under its border.
constexpr float kTailInsetPx = 1.5f;

float clamp(float v, float lo, float hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Calls f(character, estimated width) for each character of `line`, with
// the widths of a space, another ASCII character and any other character.
template <class F>
void for_each_char(std::string_view line, float space, float ascii, float other, F&& f) {
  for (size_t i = 0; i < line.size();) {
    size_t end = i + 1;
    while (end < line.size() && is_continuation(line[end])) ++end;
    const auto lead = static_cast<unsigned char>(line[i]);
    const float width = lead == ' ' ? space : lead < 0x80 ? ascii : other;
    f(line.substr(i, end - i), width);
    i = end;
  }
}

// Calls f(line) for each part of `text` between line feeds, a trailing empty
// part included.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  size_t start = 0;
  while (true) {
    const size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      f(text.substr(start));
      return;
    }
    f(text.substr(start, feed - start));
    start = feed + 1;
  }
}

// Lines of wrapped text, a trailing empty line not counted; at least 1.
float line_count(std::string_view text) {
  size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  if (!text.empty() && text.back() == '\n') --lines;
  return static_cast<float>(std::max<size_t>(lines, 1));
}

float distance_to_segment(OverlayPoint p, OverlayPoint a, OverlayPoint b) {
  const float dx = b[0] - a[0];
  const float dy = b[1] - a[1];
  const float len2 = dx * dx + dy * dy;
  float t = len2 > 0.0f ? ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2 : 0.0f;
  t = clamp(t, 0.0f, 1.0f);
  return std::hypot(p[0] - (a[0] + dx * t), p[1] - (a[1] + dy * t));
}

// Horizontal and vertical padding around the text, px.
struct Padding {
  float h;
  float v;
};

Padding text_padding(const OverlayContent& c, float scale, float font_px) {
  if (!c.text_bg_color) return {0.22f * font_px, 0.1f * font_px};
  const float radius =
      overlay::finite_or(c.text_bg_radius_px.value_or(kDefaultBgRadiusPx), kDefaultBgRadiusPx);
  const float corner = clamp(scale * clamp(radius, 0.0f, 48.0f), 0.0f, 96.0f);
  return {std::max(corner, 0.28f * font_px), std::max(corner / 2.0f, 0.16f * font_px)};
}

}  // namespace

float text_scale(float canvas_w, float canvas_h) {
  const float shorter = std::min(std::max(canvas_w, 1.0f), std::max(canvas_h, 1.0f));
  return clamp(std::max(shorter, 1.0f) / 1080.0f, 0.75f, 4.0f);
}

float text_font_px(const OverlayLayer& layer, float canvas_w, float canvas_h) {
  const OverlayContent& c = layer.content();
  // A size that is not finite counts as absent, as when the layer is drawn.
  float base = c.text_size && std::isfinite(*c.text_size)
                   ? *c.text_size
                   : std::max(overlay::finite_or(layer.stroke_px, overlay::kDefaultStrokePx), 8.0f);
  base = std::max(base, 1.0f);
  return clamp(text_scale(canvas_w, canvas_h) * base, 12.0f, 512.0f);
}

std::string unwrap_overlay_soft_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\n' && c != '\r') out += c;
  }
  return out;
}

std::string wrap_overlay_text(std::string_view text, float font_px, float width) {
  const float f = std::max(font_px, 1.0f);
  width = std::max(width, f);
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  bool first_line = true;
  for_each_line(text, [&](std::string_view line) {
    if (!first_line) out += '\n';
    first_line = false;
    float running = 0.0f;
    bool first_char = true;
    for_each_char(line, 0.34f * f, 0.68f * f, 1.08f * f, [&](std::string_view ch, float cw) {
      if (!first_char && running + cw > width) {
        out += '\n';
        running = 0.0f;
      }
      first_char = false;
      out += ch;
      running += cw;
    });
  });
  return out;
}

float overlay_text_visual_width(std::string_view text, float font_px) {
  float widest = 0.0f;
  for_each_line(text, [&](std::string_view line) {
    float sum = 0.0f;
    for_each_char(line, 0.3f * font_px, 0.56f * font_px, 1.0f * font_px,
                  [&](std::string_view, float cw) { sum += cw; });
    widest = std::max(widest, sum);
  });
  return widest;
}

std::string fit_text_layer_from(OverlayLayer& layer, std::string_view text, float canvas_w, float canvas_h,
                                float left, float top, const TextMeasure& measure) {
  const float w = std::max(canvas_w, 1.0f);
  const float h = std::max(canvas_h, 1.0f);
  const float scale = text_scale(canvas_w, canvas_h);
  const float fp = text_font_px(layer, canvas_w, canvas_h);
  const OverlayContent& c = layer.content();
  const std::string_view named = orvel_base::text::trim_unicode(c.font);
  const std::string family(named.empty() ? kDefaultTextFont : named);
  const bool bold = c.text_bold;
  const std::string_view measured = orvel_base::text::trim_unicode(text).empty() ? kBlankMeasure : text;

  const float room = std::max(w - left - kRightMarginPx, 2.0f * fp);
  const Padding pad = text_padding(c, scale, fp);
  std::string wrapped = wrap_overlay_text(measured, fp, std::max(room - 2.0f * pad.h, std::max(fp, 1.0f)));

  const std::optional<TextExtent> extent = measure ? measure(wrapped, family, fp, bold) : std::nullopt;
  float box_w;
  float box_h;
  if (extent) {
    box_w = std::min(2.0f * pad.h + std::max(extent->width, 0.8f * fp), room);
    box_h = std::max(2.0f * pad.v + extent->height, 1.05f * fp);
  } else {
    box_w = std::min(2.0f * pad.h + std::max(overlay_text_visual_width(wrapped, fp), 0.8f * fp), room);
    box_h = 2.0f * pad.v + 1.25f * fp * line_count(wrapped);
  }

  layer.shape = OverlayShape::RoundedRect;
  layer.size = clamp(box_w / w, 0.02f, 1.0f);
  layer.aspect = clamp(box_h / std::max(box_w, 1.0f), 0.12f, 8.0f);
  const float fitted_w = std::min(w * layer.size, w);
  layer.center = {(left + fitted_w / 2.0f) / w, (top + std::min(layer.aspect * fitted_w, h) / 2.0f) / h};
  return wrapped;
}

void fit_text_layer(OverlayLayer& layer, std::string_view text, float canvas_w, float canvas_h,
                    const TextMeasure& measure) {
  const OverlayRect box = layer_box_px(layer, canvas_w, canvas_h);
  const std::string unwrapped = unwrap_overlay_soft_breaks(text);
  std::string wrapped = fit_text_layer_from(layer, unwrapped, canvas_w, canvas_h, box.x, box.y, measure);
  if (!orvel_base::text::trim_unicode(unwrapped).empty()) layer.content_mut().text = std::move(wrapped);
}

BubbleSide text_bubble_nearest_side(OverlayRect box, OverlayPoint p) {
  const float x = box.x;
  const float y = box.y;
  const float w = std::max(box.width, 1.0f);
  const float h = std::max(box.height, 1.0f);
  const float distances[] = {
      distance_to_segment(p, {x, y}, {x + w, y}),
      distance_to_segment(p, {x + w, y}, {x + w, y + h}),
      distance_to_segment(p, {x + w, y + h}, {x, y + h}),
      distance_to_segment(p, {x, y + h}, {x, y}),
  };
  size_t best = 0;
  for (size_t i = 1; i < 4; ++i) {
    if (distances[i] < distances[best]) best = i;
  }
  return static_cast<BubbleSide>(best);
}

std::optional<BubbleTriangle> text_bubble_triangle(OverlayRect box, OverlayPoint tip, float k) {
  const float x = box.x;
  const float y = box.y;
  const float w = std::max(box.width, 1.0f);
  const float h = std::max(box.height, 1.0f);
  if (tip[0] >= x && tip[0] <= x + w && tip[1] >= y && tip[1] <= y + h) return std::nullopt;

  OverlayPoint mid;    // the side's midpoint on the box edge
  OverlayPoint base;   // the base's centre, just inside the box
  OverlayPoint along;  // unit direction of the side, towards the right or bottom
  float side_len;
  switch (text_bubble_nearest_side({x, y, w, h}, tip)) {
    case BubbleSide::Top:
      mid = {x + w / 2.0f, y};
      base = {mid[0], y + kTailInsetPx};
      along = {1.0f, 0.0f};
      side_len = w;
      break;
    case BubbleSide::Bottom:
      mid = {x + w / 2.0f, y + h};
      base = {mid[0], y + h - kTailInsetPx};
      along = {1.0f, 0.0f};
      side_len = w;
      break;
    case BubbleSide::Left:
      mid = {x, y + h / 2.0f};
      base = {x + kTailInsetPx, mid[1]};
      along = {0.0f, 1.0f};
      side_len = h;
      break;
    case BubbleSide::Right:
    default:
      mid = {x + w, y + h / 2.0f};
      base = {x + w - kTailInsetPx, mid[1]};
      along = {0.0f, 1.0f};
      side_len = h;
      break;
  }
  if (!(std::hypot(tip[0] - mid[0], tip[1] - mid[1]) >= kMinTailPx)) return std::nullopt;

  const float half = std::min(std::max(std::min(k / 2.0f, 0.22f * side_len), 6.0f), 0.42f * side_len);
  return BubbleTriangle{OverlayPoint{base[0] - along[0] * half, base[1] - along[1] * half}, tip,
                        OverlayPoint{base[0] + along[0] * half, base[1] + along[1] * half}};
}

std::optional<BubbleTriangle> text_bubble_pts_on_canvas(const OverlayLayer& layer, float canvas_w,
                                                        float canvas_h) {
  const std::optional<OverlayPoint>& tail = layer.content().text_tail;
  if (!tail) return std::nullopt;
  const float w = std::max(canvas_w, 1.0f);
  const float h = std::max(canvas_h, 1.0f);
  return text_bubble_triangle(layer_box_px(layer, canvas_w, canvas_h), {(*tail)[0] * w, (*tail)[1] * h},
                              text_font_px(layer, canvas_w, canvas_h) * 1.15f);
}

}  // namespace orvel_app::shot_annotate
