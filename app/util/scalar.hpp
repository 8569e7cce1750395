// Small float helpers of the scene and document models.
//
// std::clamp passes a NaN through, and the model's values end up in pixel
// sizes and integer casts; these clamps give a chosen value for NaN instead.
#pragma once

#include <algorithm>
#include <cmath>

namespace orvel_app::scene {

inline constexpr float kPi = 3.14159265358979323846f;

// `v` limited to lo..hi; NaN gives `nan_value`.
constexpr float clampf(float v, float lo, float hi, float nan_value) {
  if (v != v) return nan_value;
  return v < lo ? lo : (v > hi ? hi : v);
}
constexpr float clampf(float v, float lo, float hi) { return clampf(v, lo, hi, lo); }

constexpr double clampd(double v, double lo, double hi, double nan_value) {
  if (v != v) return nan_value;
  return v < lo ? lo : (v > hi ? hi : v);
}
constexpr double clampd(double v, double lo, double hi) { return clampd(v, lo, hi, lo); }

constexpr float lerpf(float a, float b, float t) { return a + (b - a) * t; }

// The smoothstep curve p^2 (3 - 2p).
constexpr float smooth(float p) { return p * p * (3.0f - 2.0f * p); }

// -1, 0 or 1; NaN gives 0.
constexpr float sign(float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }

}  // namespace orvel_app::scene
