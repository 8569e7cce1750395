#include "app/scene/easing.hpp"

#include <algorithm>
#include <cmath>

#include "app/util/scalar.hpp"

namespace orvel_app::scene {
namespace {

// A damped rise with a slow swing on top.
float spring(float p) {
  const float rise = 1.0f - std::exp(-6.5f * p);
  const float swing = 1.0f + 0.1f * std::sin(1.35f * kPi * p);
  return std::min(rise * swing, 1.12f);
}

}  // namespace

float ease(SegmentEasing easing, float p) {
  const float x = clampf(p, 0.0f, 1.0f);
  switch (easing) {
    case SegmentEasing::Linear:
      return x;
    case SegmentEasing::Smooth:
      return smooth(x);
    case SegmentEasing::EaseOut:
      return 1.0f - (1.0f - x) * (1.0f - x);
    default:
      return spring(x);
  }
}

}  // namespace orvel_app::scene
