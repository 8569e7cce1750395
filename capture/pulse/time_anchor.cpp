#include "capture/pulse/time_anchor.hpp"

#include <algorithm>
#include <limits>

namespace orvel_capture::pulse {

namespace {

uint64_t add_sat(uint64_t a, uint64_t b) {
  uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<uint64_t>::max() : sum;
}

}  // namespace

uint64_t recorded_at(uint64_t now_ns, std::optional<std::chrono::microseconds> age) {
  if (!age) return now_ns;
  const int64_t age_ns = age->count() * 1000;
  if (age_ns >= 0) return now_ns > static_cast<uint64_t>(age_ns) ? now_ns - static_cast<uint64_t>(age_ns) : 0;
  return add_sat(now_ns, static_cast<uint64_t>(-age_ns));
}

uint64_t AudioTimeAnchor::stamp(uint64_t wall_ns, double pts) {
  constexpr uint64_t kMinStep = 1'000'000;
  constexpr uint64_t kStall = 250'000'000;
  if (!anchor_) {
    anchor_ = Anchor{pts, wall_ns, pts, wall_ns};
    return wall_ns;
  }
  Anchor& a = *anchor_;
  const uint64_t floor_ns = add_sat(a.last_ns, kMinStep);
  const bool went_back = pts + 0.05 < a.last_pts;
  const bool jumped = pts > a.last_pts + 2.0;
  const bool stalled = wall_ns > add_sat(a.last_ns, kStall) && pts <= a.last_pts + 0.05;
  if (went_back || jumped || stalled) {
    const uint64_t t = std::max(floor_ns, wall_ns);
    a = Anchor{pts, t, pts, t};
    return t;
  }
  const auto since_anchor = static_cast<uint64_t>(std::max(pts - a.anchor_pts, 0.0) * 1e9);
  const uint64_t t = std::max(floor_ns, add_sat(a.anchor_ns, since_anchor));
  a.last_pts = pts;
  a.last_ns = t;
  return t;
}

}  // namespace orvel_capture::pulse
