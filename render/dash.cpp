#include "render/dash.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvel_render::shader {
namespace {

constexpr float kHalfPi = std::numbers::pi_v<float> / 2.0f;

// The lengths of the dash-dot family: a long dash, the gap after every mark
// and the dot.
struct DashDot {
  float dash;
  float gap;
  float dot;
};

DashDot dash_dot_lengths(float w) {
  return {std::max(3.2f * w, 10.0f), std::max(1.1f * w, 4.0f), std::max(0.7f * w, 2.0f)};
}

}  // namespace

float dash_period(float w, float kind) {
  if (!(kind >= 0.5f)) return 0.0f;  // solid (NaN included)
  if (kind < 1.5f) return 1.65f * std::max(2.4f * w, 8.0f);
  if (kind < 2.5f) return std::max(1.6f * w, 5.0f);
  if (kind < 3.5f) {
    const DashDot l = dash_dot_lengths(w);
    return l.dash + l.gap + l.dot + l.gap;
  }
  if (kind < 4.5f) return std::max(5.5f * w, 18.0f) + std::max(1.8f * w, 6.0f);
  if (kind < 5.5f) return std::max(1.2f * w, 4.0f) + std::max(0.9f * w, 3.0f);
  const DashDot l = dash_dot_lengths(w);
  return l.dash + 3.0f * l.gap + 2.0f * l.dot;
}

float dash_mask(float s, float w, float kind) {
  if (!(kind >= 0.5f)) return 1.0f;
  const float period = dash_period(w, kind);
  const float pos = std::fmod(s + 10000.0f, period);
  if (kind < 1.5f) return pos < std::max(2.4f * w, 8.0f) ? 1.0f : 0.0f;
  if (kind < 2.5f) return pos < std::max(0.55f * w, 1.6f) ? 1.0f : 0.0f;
  if (kind < 3.5f) {
    const DashDot l = dash_dot_lengths(w);
    if (pos < l.dash) return 1.0f;
    const float dot_start = l.dash + l.gap;
    return pos >= dot_start && pos < dot_start + l.dot ? 1.0f : 0.0f;
  }
  if (kind < 4.5f) return pos < std::max(5.5f * w, 18.0f) ? 1.0f : 0.0f;
  if (kind < 5.5f) return pos < std::max(1.2f * w, 4.0f) ? 1.0f : 0.0f;
  const DashDot l = dash_dot_lengths(w);
  if (pos < l.dash) return 1.0f;
  const float dot1 = l.dash + l.gap;
  if (pos >= dot1 && pos < dot1 + l.dot) return 1.0f;
  const float dot2 = dot1 + l.dot + l.gap;
  return pos >= dot2 && pos < dot2 + l.dot ? 1.0f : 0.0f;
}

float rounded_box_perimeter(float bx, float by, float r) {
  r = std::clamp(r, 0.0f, std::max(std::min(bx, by), 0.0f));
  const float ix = std::max(bx - r, 0.0f);
  const float iy = std::max(by - r, 0.0f);
  return 4.0f * ix + 4.0f * iy + 4.0f * kHalfPi * r;
}

float rounded_box_along(float qx, float qy, float bx, float by, float r) {
  r = std::clamp(r, 0.0f, std::max(std::min(bx, by), 0.0f));
  const float ix = std::max(bx - r, 0.0f);
  const float iy = std::max(by - r, 0.0f);
  const float sx = 2.0f * ix;
  const float sy = 2.0f * iy;
  const float arc = kHalfPi * r;
  if (std::abs(qx) > ix && std::abs(qy) > iy) {
    // A corner: the edges and arcs before it, then the angle swept from the
    // start of its arc (clockwise on screen) times the radius.
    float before;
    float angle;
    if (qx > 0 && qy < 0) {  // top-right: from straight up towards the right
      before = sx;
      angle = std::atan2(qx - ix, -(qy + iy));
    } else if (qx > 0) {  // bottom-right: from the right towards down
      before = sx + arc + sy;
      angle = std::atan2(qy - iy, qx - ix);
    } else if (qy > 0) {  // bottom-left: from down towards the left
      before = sx + arc + sy + arc + sx;
      angle = std::atan2(-(qx + ix), qy - iy);
    } else {  // top-left: from the left towards up
      before = sx + arc + sy + arc + sx + arc + sy;
      angle = std::atan2(-(qy + iy), -(qx + ix));
    }
    return before + std::clamp(angle, 0.0f, kHalfPi) * r;
  }
  if (std::abs(qy) * ix >= std::abs(qx) * iy) {
    if (qy < 0) return std::clamp(qx + ix, 0.0f, sx);
    return sx + arc + sy + arc + std::clamp(ix - qx, 0.0f, sx);
  }
  if (qx > 0) return sx + arc + std::clamp(qy + iy, 0.0f, sy);
  return sx + arc + sy + arc + sx + arc + std::clamp(iy - qy, 0.0f, sy);
}

}  // namespace orvel_render::shader
