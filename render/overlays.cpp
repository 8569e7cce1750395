#include "render/overlays.hpp"

#include <algorithm>
#include <cmath>

#include "render/dash.hpp"

namespace orvel_render {
namespace {

float cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }

// The point of segment a + e t (t in 0..1) nearest to a + w, relative to it.
Vec2 to_edge(Vec2 w, Vec2 e) {
  return w - e * std::clamp(dot(w, e) / std::max(dot(e, e), 1e-12f), 0.0f, 1.0f);
}

// Signed distance to a simple polygon (convex or not), negative inside: the
// nearest edge gives the size, a crossing count the sign.
template <int N>
float sd_polygon(Vec2 p, const Vec2 (&v)[N]) {
  float d = dot(p - v[0], p - v[0]);
  float s = 1.0f;
  for (int i = 0, j = N - 1; i < N; j = i, ++i) {
    const Vec2 e = v[j] - v[i];
    const Vec2 w = p - v[i];
    const Vec2 b = to_edge(w, e);
    d = std::min(d, dot(b, b));
    const bool c1 = p.y >= v[i].y;
    const bool c2 = p.y < v[j].y;
    const bool c3 = e.x * w.y > e.y * w.x;
    if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) s = -s;
  }
  return s * std::sqrt(d);
}

Rgba tint_of(const Overlay& o) { return {o.color.x, o.color.y, o.color.z, 1.0f}; }

// A line or arrow (mode 3) over colour `c` at pixel `p`.
Rgba shade_line(const Overlay& o, Vec2 origin, Rgba c, Vec2 p) {
  const Vec2 a = origin + Vec2{o.geo.x, o.geo.y};
  const Vec2 b = origin + Vec2{o.geo.z, o.geo.w};
  const float len = std::max(length(b - a), 1.0f);
  const Vec2 dir = (b - a) / len;
  const Vec2 n{-dir.y, dir.x};
  const float stroke = std::max(o.look.w, 2.0f);
  const float head = std::max(2.4f * stroke, 10.0f);
  const Vec2 h1 = b - dir * head - n * (0.55f * head);
  const Vec2 h2 = b - dir * head + n * (0.55f * head);

  float cov;
  if (o.p0 == 7) {
    // Taper: a shaft widening from the tail to a neck, then a wide head;
    // no dashes. One outline for shaft and head, so that no seam shows
    // where the two meet or along the shaft's diagonal.
    const float tw = std::max(0.10f * stroke, 0.6f);
    const float nw = std::max(0.58f * stroke, tw + 0.5f);
    const float ww = std::max(2.55f * stroke, 2.2f * nw);
    const float hl = std::clamp(std::max(3.4f * stroke, 11.0f), 0.18f * len, 0.45f * len);
    const Vec2 neck = b - dir * hl;
    const Vec2 outline[7] = {a - n * tw,    neck - n * nw, neck - n * ww, b,
                             neck + n * ww, neck + n * nw, a + n * tw};
    cov = cover(sd_polygon(p, outline), 1.0f);
  } else {
    cov = cover(sd_segment(p, a, b) - stroke / 2.0f, 1.2f);
    if (o.color.w > 0.5f) cov *= shader::dash_mask(std::clamp(dot(p - a, dir), 0.0f, len), stroke, o.color.w);
    switch (o.p0) {
      case 1:  // open
        cov =
            std::max(cov, cover(std::min(sd_segment(p, b, h1), sd_segment(p, b, h2)) - stroke / 2.0f, 1.2f));
        break;
      case 2:  // filled
        cov = std::max(cov, cover(sd_triangle(p, b, h1, h2), 1.0f));
        break;
      case 3: {  // filled at both ends
        const Vec2 t1 = a + dir * head - n * (0.55f * head);
        const Vec2 t2 = a + dir * head + n * (0.55f * head);
        cov = std::max(cov, cover(sd_triangle(p, b, h1, h2), 1.0f));
        cov = std::max(cov, cover(sd_triangle(p, a, t1, t2), 1.0f));
        break;
      }
      case 4: {  // stick
        const Vec2 s1 = b - dir * (1.35f * head) - n * (0.38f * head);
        const Vec2 s2 = b - dir * (1.35f * head) + n * (0.38f * head);
        cov =
            std::max(cov, cover(std::min(sd_segment(p, b, s1), sd_segment(p, b, s2)) - 0.45f * stroke, 1.2f));
        break;
      }
      case 5:  // diamond
        cov = std::max(cov, cover(sd_diamond(p, b, 0.42f * head), 1.0f));
        break;
      case 6:  // circle
        cov = std::max(cov, cover(sd_circle(p - b, 0.28f * head), 1.0f));
        break;
      default:  // 0 none, and unknown heads draw the line alone
        break;
    }
  }
  return mix(c, tint_of(o), saturate(cov * o.look.x));
}

// The other modes over colour `c` at pixel `p`.
Rgba shade_shape(const Overlay& o, Vec2 origin, Rgba c, Vec2 p, VideoSampler sample_video) {
  const Vec2 centre = origin + Vec2{o.geo.x, o.geo.y};
  const Vec2 half = Vec2{o.geo.z, o.geo.w} / 2.0f;
  const Vec2 q = p - centre;
  const float m = std::min(half.x, half.y);
  const float corner = m * std::clamp(o.look.z, 0.0f, 0.5f);
  float d;
  if (o.shape == 0) {
    d = sd_circle(q, m);
  } else if (o.shape == 1) {
    d = sd_round_box(q, half, corner);
  } else {
    d = sd_round_box(q, half, 0.0f);
  }
  // look.y is the softness, except for mosaic where it carries the cell size:
  // read as a softness it would fade a redaction out over hundreds of pixels
  // and let the content show through, so a mosaic keeps a hard edge.
  const float softness = o.mode == 4 ? 0.0f : o.look.y;
  const float inside = cover(d, 1.0f + softness * m);
  switch (o.mode) {
    case 0:  // fill
      return mix(c, tint_of(o), inside * o.look.x);
    case 1: {  // dim outside (spotlight)
      const float k = 1.0f - o.look.x * (1.0f - inside);
      return {c.r * k, c.g * k, c.b * k, c.a};
    }
    case 2: {  // outline
      const float w = std::max(o.look.w, 1.5f);
      float ring = cover(std::fabs(d) - w / 2.0f, 1.2f);
      if (o.color.w > 0.5f && ring > 0.0f) {
        const float s = o.shape == 0 ? std::atan2(q.y, q.x) * std::max(half.x + half.y, 1.0f)
                                     : shader::rounded_box_along(q.x, q.y, half.x, half.y, corner);
        ring *= shader::dash_mask(s, w, o.color.w);
      }
      return mix(c, tint_of(o), ring * o.look.x);
    }
    case 4: {  // mosaic: one screen sample per cell
      const float t = inside * o.look.x;
      if (!(t != 0.0f)) return c;
      const float cell = std::max(o.look.y, 6.0f);
      const Vec2 local = p - origin;
      const Vec2 cell_centre{std::floor(local.x / cell) * cell + cell / 2.0f,
                             std::floor(local.y / cell) * cell + cell / 2.0f};
      return mix(c, sample_video(origin + cell_centre), t);
    }
    case 5: {  // blur: 5 x 5 taps 0.45 r apart
      const float t = inside * o.look.x;
      if (!(t != 0.0f)) return c;
      const float step = 0.45f * std::max(o.look.w, 4.0f);
      Rgba sum;
      for (int y = -2; y <= 2; ++y)
        for (int x = -2; x <= 2; ++x)
          sum = sum + sample_video(p + Vec2{static_cast<float>(x) * step, static_cast<float>(y) * step});
      return mix(c, sum * (1.0f / 25.0f), t);
    }
    case 6: {  // highlighter: the ink multiplies the colour under it, lifted a little
      const float a = saturate(inside * o.look.x);
      auto stain = [&](float v, float ink) { return mixf(v, v * mixf(1.0f, ink, 0.62f) + 0.14f * ink, a); };
      return {stain(c.r, o.color.x), stain(c.g, o.color.y), stain(c.b, o.color.z), c.a};
    }
    default:  // modes without a meaning draw nothing
      return c;
  }
}

Rgba shade_slot(const Overlay& o, Vec2 origin, Rgba c, Vec2 p, VideoSampler sample_video) {
  if (o.mode == 3) return shade_line(o, origin, c, p);
  return shade_shape(o, origin, c, p, sample_video);
}

bool all_finite(const Overlay& o) {
  for (float v : {o.geo.x, o.geo.y, o.geo.z, o.geo.w, o.look.x, o.look.y, o.look.z, o.look.w})
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

float sd_segment(Vec2 p, Vec2 a, Vec2 b) {
  const Vec2 pa = p - a;
  const Vec2 ba = b - a;
  const float h = std::clamp(dot(pa, ba) / std::max(dot(ba, ba), 0.0001f), 0.0f, 1.0f);
  return length(pa - ba * h);
}

float sd_triangle(Vec2 p, Vec2 a, Vec2 b, Vec2 c) {
  const Vec2 e0 = b - a, e1 = c - b, e2 = a - c;
  const Vec2 v0 = p - a, v1 = p - b, v2 = p - c;
  const Vec2 pq0 = to_edge(v0, e0);
  const Vec2 pq1 = to_edge(v1, e1);
  const Vec2 pq2 = to_edge(v2, e2);
  const float dist2 = std::min({dot(pq0, pq0), dot(pq1, pq1), dot(pq2, pq2)});
  const float winding = cross(e0, e2);
  // A triangle without area has no inside: the plain distance, so that a
  // degenerate arrow head does not wash the whole card half over.
  if (winding == 0.0f) return std::sqrt(dist2);
  const float s = winding > 0 ? 1.0f : -1.0f;
  const float side = std::min({s * cross(v0, e0), s * cross(v1, e1), s * cross(v2, e2)});
  return side > 0 ? -std::sqrt(dist2) : std::sqrt(dist2);
}

float sd_diamond(Vec2 p, Vec2 c, float r) { return std::fabs(p.x - c.x) + std::fabs(p.y - c.y) - r; }

Rgba apply_overlays(const Uniforms& u, Rgba colour, Vec2 p, VideoSampler sample_video) {
  const Vec2 origin{u.video_rect.x, u.video_rect.y};
  const int count = std::clamp(u.overlay_count, 0, kMaxOverlays);
  for (int i = 0; i < count; ++i) colour = shade_slot(u.overlays[i], origin, colour, p, sample_video);
  return colour;
}

OverlayStep::OverlayStep(const Uniforms& u)
    : origin_{u.video_rect.x, u.video_rect.y}, count_(std::clamp(u.overlay_count, 0, kMaxOverlays)) {
  for (int i = 0; i < count_; ++i) {
    Slot& s = slots_[i];
    s.o = u.overlays[i];
    const Overlay& o = s.o;
    s.everywhere = o.mode == 1 || !all_finite(o) || !std::isfinite(origin_.x) || !std::isfinite(origin_.y);
    s.x0 = s.y0 = s.x1 = s.y1 = 0.0f;
    if (s.everywhere) continue;
    if (o.mode == 3) {
      // Every mark lies within reach of the segment's box: the farthest are
      // the stick head's ends, 1.4 head from the tip, stroked 0.45 stroke
      // wide (head >= 2.4 stroke also covers the taper's wings).
      const Vec2 a = origin_ + Vec2{o.geo.x, o.geo.y};
      const Vec2 b = origin_ + Vec2{o.geo.z, o.geo.w};
      const float stroke = std::max(o.look.w, 2.0f);
      const float head = std::max(2.4f * stroke, 10.0f);
      const float reach = 1.5f * head + stroke + 3.0f;
      s.x0 = std::min(a.x, b.x) - reach;
      s.x1 = std::max(a.x, b.x) + reach;
      s.y0 = std::min(a.y, b.y) - reach;
      s.y1 = std::max(a.y, b.y) + reach;
      continue;
    }
    const Vec2 half{o.geo.z / 2.0f, o.geo.w / 2.0f};
    if (half.x < 0 || half.y < 0) {  // a box turned inside out: no bound holds
      s.everywhere = true;
      continue;
    }
    const float m = std::min(half.x, half.y);
    // Coverage is exactly 0 once the distance reaches the soft band's width.
    const float softness = o.mode == 4 ? 0.0f : o.look.y;
    const float band =
        o.mode == 2 ? std::max(o.look.w, 1.5f) / 2.0f + 1.2f : std::max(1.0f + softness * m, 1.0f);
    const Vec2 centre = origin_ + Vec2{o.geo.x, o.geo.y};
    s.x0 = centre.x - half.x - band - 1.0f;
    s.x1 = centre.x + half.x + band + 1.0f;
    s.y0 = centre.y - half.y - band - 1.0f;
    s.y1 = centre.y + half.y + band + 1.0f;
  }
}

Rgba OverlayStep::apply(Rgba colour, Vec2 p, VideoSampler sample_video) const {
  for (int i = 0; i < count_; ++i) {
    const Slot& s = slots_[i];
    if (!s.everywhere && !(p.x >= s.x0 && p.x <= s.x1 && p.y >= s.y0 && p.y <= s.y1)) continue;
    colour = shade_slot(s.o, origin_, colour, p, sample_video);
  }
  return colour;
}

}  // namespace orvel_render
