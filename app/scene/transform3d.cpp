#include "app/scene/transform3d.hpp"

#include <algorithm>
#include <cmath>

#include "app/scene/time_span.hpp"
#include "app/util/num.hpp"
#include "app/util/scalar.hpp"

namespace orvel_app::scene {
namespace {

constexpr float kMaxYaw = 0.9f;
constexpr float kMaxPitch = 0.5f;
constexpr float kMaxSegmentPerspective = 0.7f;
constexpr float kMaxOffset = 0.35f;
// Period of the idle wobble, ms.
constexpr float kWobblePeriodMs = 3200.0f;

// A move eases in and out over 360 ms, longer for stronger poses (up to 900).
uint64_t ease_duration_ms(const Pose3d& pose) {
  return 360 + num::floor_cast<uint64_t>(540.0f * pose.strength());
}

// The slow idle sway of a held or moving pose.
void add_wobble(Pose3d& pose, uint64_t t, float intensity) {
  const float m = clampf(intensity, 0.2f, 1.0f);
  const float a = static_cast<float>(t) / kWobblePeriodMs * 2.0f * kPi;
  pose.yaw += 0.016f * m * std::sin(a);
  pose.pitch += 0.01f * m * std::sin(a + 1.15f);
  pose.perspective = clampf(pose.perspective + (0.5f * std::sin(a / 2.0f) + 0.5f) * 0.018f * m, 0.0f, 1.0f);
}

// prev + (next - prev) b for every field, the perspective kept within 0..1.
Pose3d blend(const Pose3d& prev, const Pose3d& next, float b) {
  return {lerpf(prev.yaw, next.yaw, b),
          lerpf(prev.pitch, next.pitch, b),
          clampf(lerpf(prev.perspective, next.perspective, b), 0.0f, 1.0f),
          lerpf(prev.offset_x, next.offset_x, b),
          lerpf(prev.offset_y, next.offset_y, b),
          lerpf(prev.scale, next.scale, b)};
}

// The share of the way from `start` that `t` lies within `length` ms, 0..1.
float progress(uint64_t t, uint64_t start, uint64_t length) {
  return clampf(
      static_cast<float>(saturating_sub(t, start)) / static_cast<float>(std::max<uint64_t>(length, 1)), 0.0f,
      1.0f);
}

// The pose between `from` and `to` at eased progress `e`, with the flourish
// of the segment's motion style.
Pose3d styled_move(const Pose3d& from, const Pose3d& to, float e, const Transform3dSegment& seg) {
  const float k = clampf(seg.intensity, 0.25f, 1.0f);
  const float w = std::sin(kPi * e);  // 0 at both ends, 1 midway
  const auto curve = [e](float exponent) { return clampf(std::pow(e, exponent), 0.0f, 1.0f); };

  // Progress per field; some styles bend it.
  float e_yaw = e, e_pitch = e, e_persp = e, e_scale = e;
  switch (seg.style) {
    case 0:
      e_persp = curve(1.45f);
      e_scale = curve(1.2f);
      break;
    case 1:
      e_persp = curve(0.62f);
      e_yaw = curve(1.25f);
      e_scale = curve(0.7f);
      break;
    case 4:
      e_persp = curve(0.72f);
      break;
    case 6:
      e_pitch = curve(0.7f);
      break;
    case 8:
      e_yaw = e_pitch = e_persp = std::sqrt(e);
      break;
    default:
      break;
  }
  Pose3d p{lerpf(from.yaw, to.yaw, e_yaw),
           lerpf(from.pitch, to.pitch, e_pitch),
           clampf(lerpf(from.perspective, to.perspective, e_persp), 0.0f, 1.0f),
           lerpf(from.offset_x, to.offset_x, e),
           lerpf(from.offset_y, to.offset_y, e),
           lerpf(from.scale, to.scale, e_scale)};

  const float half_persp = from.perspective + (to.perspective - from.perspective) / 2.0f;
  const bool starts_straight = std::fabs(from.yaw) < 0.16f;
  switch (seg.style) {
    case 0:
      p.pitch = clampf(p.pitch + 0.035f * k * w, -kMaxPitch, kMaxPitch);
      break;
    case 2:
      p.offset_y += 0.018f * k * w;
      break;
    case 3:
      if (starts_straight) {
        p.yaw += w * sign(-to.yaw) * std::max(0.58f * k, 0.85f * std::fabs(to.yaw));
        p.perspective = std::min(p.perspective + 0.11f * k * w, kMaxSegmentPerspective);
        p.pitch = clampf(p.pitch + 0.09f * k * w, -kMaxPitch, kMaxPitch);
      }
      break;
    case 4:
      p.yaw += sign(to.yaw - from.yaw) * 0.1f * k * w * (1.0f - e);
      break;
    case 5:
      p.perspective += (half_persp - p.perspective) * clampf(0.85f * w, 0.0f, 1.0f);
      p.pitch = clampf(p.pitch + 0.14f * k * w, -kMaxPitch, kMaxPitch);
      if (starts_straight) p.yaw += w * sign(-to.yaw) * std::max(0.46f * k, 0.75f * std::fabs(to.yaw));
      break;
    case 6:
      p.perspective = std::min(p.perspective + 0.05f * k * w, kMaxSegmentPerspective);
      break;
    case 7:
      p.perspective = std::max(half_persp, (1.0f - 0.08f * w) * p.perspective);
      if (std::fabs(from.yaw) < 0.12f) p.yaw -= 0.16f * k * w * sign(to.yaw);
      break;
    default:
      break;
  }
  return p;
}

}  // namespace

Pose3d Pose3d::clamped() const {
  return {clampf(yaw, -kMaxYaw, kMaxYaw, 0.0f),
          clampf(pitch, -kMaxPitch, kMaxPitch, 0.0f),
          clampf(perspective, 0.0f, kMaxSegmentPerspective, 0.0f),
          clampf(offset_x, -kMaxOffset, kMaxOffset, 0.0f),
          clampf(offset_y, -kMaxOffset, kMaxOffset, 0.0f),
          clampf(scale, 0.55f, 1.35f, 1.0f)};
}

float Pose3d::strength() const {
  const Pose3d c = clamped();
  const float sum = std::min(std::fabs(c.yaw) / kMaxYaw, 1.0f) + std::min(2.0f * std::fabs(c.pitch), 1.0f) +
                    c.perspective / kMaxSegmentPerspective;
  return clampf(sum / 3.0f, 0.0f, 1.0f);
}

namespace transform3d {

Pose3d held_pose_at(std::span<const Transform3dSegment> segments, uint64_t t) {
  const auto ended = std::find_if(segments.rbegin(), segments.rend(),
                                  [t](const Transform3dSegment& s) { return s.end_ms <= t; });
  if (ended == segments.rend()) return Pose3d::flat();
  const Transform3dSegment& seg = *ended;
  const Pose3d to = seg.to.clamped();
  Pose3d pose = to;
  if (seg.wobble) add_wobble(pose, t, seg.intensity);

  const float u = smooth(progress(t, seg.end_ms, ease_duration_ms(to)));
  const float keep = 1.0f - u;
  pose.yaw *= keep;
  pose.pitch *= keep;
  pose.perspective *= keep;
  pose.offset_x *= keep;
  pose.offset_y *= keep;
  pose.scale += (1.0f - pose.scale) * u;
  return pose;
}

Pose3d transform3d_pose_at(std::span<const Transform3dSegment> segments, uint64_t t) {
  const auto active = std::find_if(segments.begin(), segments.end(), [t](const Transform3dSegment& s) {
    return span_active_at(s.start_ms, s.end_ms, t);
  });
  if (active == segments.end()) return held_pose_at(segments, t);
  const Transform3dSegment& seg = *active;
  const uint64_t length = saturating_sub(seg.end_ms, seg.start_ms);

  const Pose3d prev = held_pose_at(segments, seg.start_ms);
  const Pose3d own_from = seg.from.clamped();
  const Pose3d& from = seg.from_previous ? prev : own_from;
  const float e = clampf(ease(seg.easing, progress(t, seg.start_ms, length)), 0.0f, 1.0f);

  Pose3d pose = styled_move(from, seg.to.clamped(), e, seg).clamped();
  if (seg.wobble) add_wobble(pose, t, seg.intensity);
  if (seg.from_previous) return pose;

  // A segment with its own start pose fades in from wherever the card was.
  const uint64_t lead_ms = std::max<uint64_t>(std::min(length / 2, ease_duration_ms(own_from)), 1);
  return blend(prev, pose, smooth(progress(t, seg.start_ms, lead_ms)));
}

}  // namespace transform3d

}  // namespace orvel_app::scene
