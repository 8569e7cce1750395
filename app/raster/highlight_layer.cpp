#include "app/raster/highlight_layer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/raster/fill_layers.hpp"
#include "app/util/num.hpp"

namespace orvel_app::shot_annotate {

namespace {

uint8_t* pixel_at(const Target& t, int64_t x, int64_t y) { return t.at(x, y); }

// One piece of a highlighter stroke: a segment with round ends, its
// half-width and the strength (0..1) its coverage is scaled by.
struct Stamp {
  PxPoint a, b;
  float half_width;
  float strength;

  // Distance of a pixel centre to the segment, as `draw_segment` measures it.
  float distance(float px, float py) const {
    const float dx = b[0] - a[0], dy = b[1] - a[1];
    const float len2 = dx * dx + dy * dy;
    float u = 0.0f;
    if (!(len2 < 1e-8f)) u = std::clamp(((px - a[0]) * dx + (py - a[1]) * dy) / len2, 0.0f, 1.0f);
    const float ex = px - (a[0] + u * dx), ey = py - (a[1] + u * dy);
    return std::sqrt(ex * ex + ey * ey);
  }
};

// The stamps of a stroke style along the points (already in pixels).
std::vector<Stamp> stroke_stamps(OverlayHighlightStyle style, std::span<const PxPoint> pts, float v) {
  std::vector<Stamp> stamps;
  for (size_t i = 0; i + 1 < pts.size(); ++i) {
    const PxPoint p = pts[i], q = pts[i + 1];
    if (std::fabs(q[1] - p[1]) > 1.15f * v) continue;  // a jump between lines leaves a gap
    switch (style) {
      case OverlayHighlightStyle::Soft:
        stamps.push_back({p, q, 1.45f * v, 0.4f});
        stamps.push_back({p, q, v, 1.0f});
        break;
      case OverlayHighlightStyle::Chisel: {
        const float dx = q[0] - p[0], dy = q[1] - p[1];
        const float len = std::fmax(std::sqrt(dx * dx + dy * dy), 1.0f);
        // A flat nib across the direction of travel, placed every pixel.
        const int64_t n = std::clamp<int64_t>(num::ceil_cast<int64_t>(len), 1, int64_t{1} << 24);
        const float g = std::fmax(v, 2.0f);
        const float perp_x = (p[1] - q[1]) / len, perp_y = (q[0] - p[0]) / len;
        for (int64_t t = 0; t <= n; ++t) {
          const float f = static_cast<float>(t) / static_cast<float>(n);
          const PxPoint cpt{p[0] + f * dx, p[1] + f * dy};
          stamps.push_back({{cpt[0] - g * perp_x, cpt[1] - g * perp_y},
                            {cpt[0] + g * perp_x, cpt[1] + g * perp_y},
                            1.6f,
                            1.0f});
        }
        break;
      }
      case OverlayHighlightStyle::Marker:
      default:
        stamps.push_back({p, q, v, 1.0f});
        break;
    }
  }
  return stamps;
}

void highlighter_stroke(const LayerCanvas& c, const OverlayLayer& l) {
  const OverlayContent& content = l.content();
  const OverlayHighlightStyle style = content.highlight_style;
  const float o = std::clamp(l.opacity, 0.22f, 0.62f);
  const float v = style == OverlayHighlightStyle::Chisel ? std::fmax(l.stroke_px, 10.0f) * 0.95f
                  : style == OverlayHighlightStyle::Soft ? std::fmax(l.stroke_px, 8.0f) * 0.85f
                                                         : std::fmax(l.stroke_px, 8.0f) * 0.7f;
  const std::vector<OverlayPoint>& points = content.points;
  if (points.size() < 2) return;

  std::vector<PxPoint> pts;
  float min_y = points[0][1], max_y = points[0][1];
  for (const OverlayPoint& p : points) {
    min_y = std::fmin(min_y, p[1]);
    max_y = std::fmax(max_y, p[1]);
  }
  if (points.size() >= 3 && (max_y - min_y) * c.h <= 0.45f * v) {
    // A hand that wobbled along one line of text: one straight stroke at the
    // mean height.
    float min_x = points[0][0], max_x = points[0][0], sum_y = 0.0f;
    for (const OverlayPoint& p : points) {
      min_x = std::fmin(min_x, p[0]);
      max_x = std::fmax(max_x, p[0]);
      sum_y += p[1];
    }
    const float mean_y = sum_y / static_cast<float>(points.size());
    pts = {to_pixels(c, {min_x, mean_y}), to_pixels(c, {max_x, mean_y})};
  } else {
    pts.reserve(points.size());
    for (const OverlayPoint& p : points) pts.push_back(to_pixels(c, p));
  }

  const std::vector<Stamp> stamps = stroke_stamps(style, pts, v);
  if (stamps.empty()) return;
  const Blend blend = highlighter_blend(l.color);
  const Rgb col = layer_rgb(l.color);

  float lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
  for (const Stamp& s : stamps) {
    const float grow = s.half_width + 1.5f;
    lo_x = std::fmin(lo_x, std::fmin(s.a[0], s.b[0]) - grow);
    lo_y = std::fmin(lo_y, std::fmin(s.a[1], s.b[1]) - grow);
    hi_x = std::fmax(hi_x, std::fmax(s.a[0], s.b[0]) + grow);
    hi_y = std::fmax(hi_y, std::fmax(s.a[1], s.b[1]) + grow);
  }
  const int64_t x0 = std::max<int64_t>(0, num::floor_cast<int64_t>(lo_x));
  const int64_t x1 = std::min<int64_t>(c.t.width, num::ceil_cast<int64_t>(hi_x));
  const int64_t y0 = std::max<int64_t>(c.t.top, num::floor_cast<int64_t>(lo_y));
  const int64_t y1 = std::min<int64_t>(c.t.rows(), num::ceil_cast<int64_t>(hi_y));
  if (x0 >= x1 || y0 >= y1) return;
  const uint64_t area = static_cast<uint64_t>(x1 - x0) * static_cast<uint64_t>(y1 - y0);

  if (area > kMaxHighlighterMask) {
    for (const Stamp& s : stamps) draw_segment(c.t, col, blend, s.a, s.b, s.half_width, o * s.strength);
    return;
  }

  // One coverage mask per stroke, so overlapping stamps darken once. Rows
  // are independent (each keeps the largest coverage any stamp gives it), so
  // bands of rows run in parallel with the same result.
  const auto mw = static_cast<size_t>(x1 - x0);
  // The weight of a fully covered pixel, blended from a table.
  const float full = std::fmin(1.0f * o, 1.0f);
  const fast::BlendTable table(col, blend, full);
  // Each stamp's own pixel box, widened by its half-width + 1.
  std::vector<PixelRange> boxes;
  boxes.reserve(stamps.size());
  for (const Stamp& s : stamps) {
    const float grow = s.half_width + 1.0f;
    boxes.push_back({std::max<int64_t>(x0, num::floor_cast<int64_t>(std::fmin(s.a[0], s.b[0]) - grow)),
                     std::max<int64_t>(y0, num::floor_cast<int64_t>(std::fmin(s.a[1], s.b[1]) - grow)),
                     std::min<int64_t>(x1, num::ceil_cast<int64_t>(std::fmax(s.a[0], s.b[0]) + grow)),
                     std::min<int64_t>(y1, num::ceil_cast<int64_t>(std::fmax(s.a[1], s.b[1]) + grow))});
  }
  for_row_ranges(y1 - y0, area * stamps.size() / 4 + 1, [&](int64_t first, int64_t end) {
    std::vector<float> mask(mw * static_cast<size_t>(end - first), 0.0f);
    const int64_t ry0 = y0 + first, ry1 = y0 + end;
    for (int64_t y = ry0; y < ry1; ++y) {
      const float py = static_cast<float>(y) + 0.5f;
      float* row = mask.data() + static_cast<size_t>(y - ry0) * mw;
      for (size_t k = 0; k < stamps.size(); ++k) {
        const Stamp& s = stamps[k];
        const PixelRange& b = boxes[k];
        if (y < b.y0 || y >= b.y1) continue;
        // Only the columns near the stamp: the others get no coverage.
        const auto [sx0, sx1] = fast::segment_row_span(s.a, s.b, py, s.half_width + 2.0f, b.x0, b.x1);
        if (sx0 >= sx1) continue;
        // Within half_width - 0.5 of the stamp its coverage is whole: the
        // strength itself, without measuring.
        auto [i0, i1] = fast::segment_row_inside(s.a, s.b, py, s.half_width - 0.5f, sx0, sx1);
        if (i0 >= i1) i0 = i1 = sx1;
        float* m = row + static_cast<size_t>(sx0 - x0);
        for (int64_t x = sx0; x < sx1; ++x, ++m) {
          if (x == i0) {
            for (; x < i1; ++x, ++m) *m = *m < s.strength ? s.strength : *m;
            if (x == sx1) break;
          }
          const float cov =
              std::clamp(s.half_width - s.distance(static_cast<float>(x) + 0.5f, py) + 0.5f, 0.0f, 1.0f) *
              s.strength;
          *m = *m < cov ? cov : *m;  // fmax without the library call; no NaN here
        }
      }
    }
    for (int64_t y = ry0; y < ry1; ++y) {
      const float* m = mask.data() + static_cast<size_t>(y - ry0) * mw;
      uint8_t* p = pixel_at(c.t, x0, y);
      for (size_t i = 0; i < mw; ++i, p += 4) {
        if (!(m[i] > 0.0f)) continue;
        const float a = std::fmin(m[i] * o, 1.0f);
        if (a == full) {
          // A run of pixels at the full weight, blended together.
          size_t e = i + 1;
          while (e < mw && m[e] > 0.0f && std::fmin(m[e] * o, 1.0f) == full) ++e;
          table.apply_run(p, static_cast<int64_t>(e - i));
          p += (e - 1 - i) * 4;
          i = e - 1;
        } else {
          blend_pixel(p, col, blend, a);
        }
      }
    }
  });
}

}  // namespace

Blend highlighter_blend(OverlayColor color) {
  const float lum = 0.299f * static_cast<float>(color.red()) + 0.587f * static_cast<float>(color.green()) +
                    0.114f * static_cast<float>(color.blue());
  return lum < 230.0f ? Blend::Multiply : Blend::Over;
}

void draw_highlighter_layer(const LayerCanvas& c, const OverlayLayer& l) {
  if (l.content().highlight_style == OverlayHighlightStyle::Rect) {
    fast::fill_rounded_rect(c.t, layer_rgb(l.color), highlighter_blend(l.color),
                            overlay::layer_bounds(l, c.w, c.h), l.round, std::clamp(l.opacity, 0.22f, 0.7f),
                            l.rotate);
    return;
  }
  if (l.content().highlight_style == OverlayHighlightStyle::Spotlight) return;
  highlighter_stroke(c, l);
}

void draw_magnifier_layer(const LayerCanvas& c, const OverlayLayer& l) {
  const OverlayRect box = overlay::layer_bounds(l, c.w, c.h);
  if (box.width < 2.0f || box.height < 2.0f) return;
  const float z = l.content().magnify ? std::clamp(*l.content().magnify, 1.5f, 8.0f) : 2.0f;
  const float cx = box.x + box.width / 2.0f, cy = box.y + box.height / 2.0f;
  const float rx = std::fmax(box.width / 2.0f, 1.0f), ry = std::fmax(box.height / 2.0f, 1.0f);
  const int64_t rows = c.t.rows();

  // The pixels the lens reads, copied before it draws over them.
  const int64_t sx0 = std::max<int64_t>(0, num::floor_cast<int64_t>(cx - rx / z) - 1);
  const int64_t sx1 = std::min<int64_t>(c.t.width, num::ceil_cast<int64_t>(cx + rx / z) + 1);
  const int64_t sy0 = std::max<int64_t>(c.t.top, num::floor_cast<int64_t>(cy - ry / z) - 1);
  const int64_t sy1 = std::min<int64_t>(rows, num::ceil_cast<int64_t>(cy + ry / z) + 1);
  const int64_t cw = std::max<int64_t>(sx1 - sx0, 0), ch = std::max<int64_t>(sy1 - sy0, 0);
  std::vector<uint8_t> copy(static_cast<size_t>(cw * ch) * 4);
  for (int64_t y = 0; y < ch; ++y) {
    std::memcpy(&copy[static_cast<size_t>(y * cw) * 4], pixel_at(c.t, sx0, sy0 + y),
                static_cast<size_t>(cw) * 4);
  }

  const bool ellipse = l.shape == OverlayShape::Circle || l.shape == OverlayShape::Ellipse;
  const float hx = box.width / 2.0f, hy = box.height / 2.0f;
  const float corner = std::clamp(0.5f * l.round * std::fmin(box.width, box.height), 0.0f, std::fmin(hx, hy));
  const float rmin = std::fmin(rx, ry);
  // Signed distance of a pixel centre to the lens edge, negative inside.
  auto edge_distance = [&](float px, float py) {
    if (ellipse) {
      const float nx = (px - cx) / rx, ny = (py - cy) / ry;
      return rmin * (std::sqrt(nx * nx + ny * ny) - 1.0f);
    }
    const float qx = std::fabs(px - cx) - (hx - corner), qy = std::fabs(py - cy) - (hy - corner);
    const float ox = std::fmax(qx, 0.0f), oy = std::fmax(qy, 0.0f);
    return std::sqrt(ox * ox + oy * oy) + std::fmin(std::fmax(qx, qy), 0.0f) - corner;
  };

  const float b = std::fmax(l.stroke_px, 1.0f) / 2.0f;
  const bool ring = !l.color.is_transparent();
  const Rgb col = layer_rgb(l.color);
  const float ring_opacity = std::clamp(l.opacity, 0.0f, 1.0f);
  const int64_t x0 = std::max<int64_t>(0, num::floor_cast<int64_t>(box.x - (1.0f + b)));
  const int64_t x1 = std::min<int64_t>(c.t.width, num::ceil_cast<int64_t>(box.x + box.width + 1.0f + b));
  const int64_t y0 = std::max<int64_t>(c.t.top, num::floor_cast<int64_t>(box.y - (1.0f + b)));
  const int64_t y1 = std::min<int64_t>(rows, num::ceil_cast<int64_t>(box.y + box.height + 1.0f + b));
  if (x0 >= x1 || y0 >= y1) return;

  const float last_x = static_cast<float>(cw - 1), last_y = static_cast<float>(ch - 1);
  // Bilinear sample of the copy at (sx, sy), copy coordinates.
  auto sample = [&](float sx, float sy, float out[3]) {
    sx = std::clamp(sx, 0.0f, last_x);
    sy = std::clamp(sy, 0.0f, last_y);
    const int64_t ix = num::floor_cast<int64_t>(sx), iy = num::floor_cast<int64_t>(sy);
    const int64_t jx = std::min<int64_t>(ix + 1, cw - 1), jy = std::min<int64_t>(iy + 1, ch - 1);
    const float fx = sx - static_cast<float>(ix), fy = sy - static_cast<float>(iy);
    const uint8_t* p00 = &copy[static_cast<size_t>(iy * cw + ix) * 4];
    const uint8_t* p10 = &copy[static_cast<size_t>(iy * cw + jx) * 4];
    const uint8_t* p01 = &copy[static_cast<size_t>(jy * cw + ix) * 4];
    const uint8_t* p11 = &copy[static_cast<size_t>(jy * cw + jx) * 4];
    for (int k = 0; k < 3; ++k) {
      const float top = static_cast<float>(p00[k]) * (1.0f - fx) + static_cast<float>(p10[k]) * fx;
      const float bottom = static_cast<float>(p01[k]) * (1.0f - fx) + static_cast<float>(p11[k]) * fx;
      out[k] = static_cast<float>(num::to_byte(top * (1.0f - fy) + bottom * fy));
    }
  };

  const uint64_t area = static_cast<uint64_t>(x1 - x0) * static_cast<uint64_t>(y1 - y0);
  for_row_ranges(y1 - y0, area, [&](int64_t first, int64_t end) {
    for (int64_t y = y0 + first; y < y0 + end; ++y) {
      const float py = static_cast<float>(y) + 0.5f;
      uint8_t* p = pixel_at(c.t, x0, y);
      for (int64_t x = x0; x < x1; ++x, p += 4) {
        const float px = static_cast<float>(x) + 0.5f;
        const float d = edge_distance(px, py);
        const float a = std::clamp(0.5f - d, 0.0f, 1.0f);
        if (a > 0.0f && !copy.empty()) {
          float s[3];
          sample(cx + (px - cx) / z - static_cast<float>(sx0), cy + (py - cy) / z - static_cast<float>(sy0),
                 s);
          for (int k = 0; k < 3; ++k) {
            p[k] = a >= 0.999f ? static_cast<uint8_t>(s[k])
                               : num::trunc_cast<uint8_t>(a * s[k] + (1.0f - a) * static_cast<float>(p[k]));
          }
          p[3] = 255;
        }
        if (ring) {
          const float cov = std::clamp(b - std::fabs(d) + 0.5f, 0.0f, 1.0f);
          if (cov > 0.0f) blend_pixel(p, col, Blend::Over, std::clamp(cov * ring_opacity, 0.0f, 1.0f));
        }
      }
    }
  });
}

}  // namespace orvel_app::shot_annotate
