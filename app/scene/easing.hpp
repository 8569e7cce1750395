// The progress curves of the edit model's timed segments.
#pragma once

#include <cstdint>

namespace orvel_app::scene {

// One byte; every value from 3 up is the spring.
enum class SegmentEasing : uint8_t {
  Linear = 0,
  Smooth = 1,   // p^2 (3 - 2p)
  EaseOut = 2,  // 1 - (1 - p)^2
  Spring = 3,   // rises past 1 midway (never above 1.12) and ends near 0.91
};

// The eased progress of `p`, which is limited to 0..1 first (NaN reads as
// 0). Linear, smooth and ease-out stay within 0..1; the spring does not.
float ease(SegmentEasing easing, float p);

}  // namespace orvel_app::scene
