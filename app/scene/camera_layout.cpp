#include "app/scene/camera_layout.hpp"

#include <algorithm>

#include "app/scene/time_span.hpp"
#include "app/util/scalar.hpp"

namespace orvel_app::scene {
namespace {

// A rectangle shrunk to its centre point.
RectF centre_point(RectF r) { return {r.x + r.w / 2.0f, r.y + r.h / 2.0f, 0.0f, 0.0f}; }

// Width / height of a rectangle big enough to have one, else 16:9.
float aspect_of(RectF r) {
  if (r.w > 2.0f && r.h > 2.0f) return std::max(r.w / r.h, 0.05f);
  return 16.0f / 9.0f;
}

LayoutPose split_pose(SplitArrangement arrangement, RectF screen, RectF camera, float width, float height) {
  const float gap = clampf(std::min(width, height) * 0.045f, 12.0f, 48.0f);
  const float box_w = std::max(width - 2.0f * gap, 8.0f);
  const float box_h = std::max(height - 2.0f * gap, 8.0f);
  const float a_cam = aspect_of(camera);
  const float a_scr = aspect_of(screen);
  LayoutPose pose;
  if (arrangement == SplitArrangement::CameraLeft || arrangement == SplitArrangement::CameraRight) {
    const float a = std::max(a_cam + a_scr, 0.001f);
    const float h = box_w / box_h >= a ? box_h : box_w / a;
    const float cam_w = a_cam * h;
    const float scr_w = a_scr * h;
    const float x0 = (width - (cam_w + scr_w)) / 2.0f;
    const float y = (height - h) / 2.0f;
    if (arrangement == SplitArrangement::CameraLeft) {
      pose.camera = {x0, y, cam_w, h};
      pose.screen = {x0 + cam_w, y, scr_w, h};
    } else {
      pose.screen = {x0, y, scr_w, h};
      pose.camera = {x0 + scr_w, y, cam_w, h};
    }
  } else {
    const float a = std::max(1.0f / (1.0f / a_cam + 1.0f / a_scr), 0.001f);
    const float w = box_w / box_h < a ? box_w : box_h * a;
    const float cam_h = w / a_cam;
    const float scr_h = w / a_scr;
    const float x = (width - w) / 2.0f;
    const float y0 = (height - (cam_h + scr_h)) / 2.0f;
    if (arrangement == SplitArrangement::CameraTop) {
      pose.camera = {x, y0, w, cam_h};
      pose.screen = {x, y0 + cam_h, w, scr_h};
    } else {
      pose.screen = {x, y0, w, scr_h};
      pose.camera = {x, y0 + scr_h, w, cam_h};
    }
  }
  return pose;
}

RectF mix(RectF a, RectF b, float t) {
  return {lerpf(a.x, b.x, t), lerpf(a.y, b.y, t), lerpf(a.w, b.w, t), lerpf(a.h, b.h, t)};
}

}  // namespace

namespace camera_layout {

LayoutPose layout_pose(CameraLayoutMode mode, SplitArrangement arrangement, RectF screen, RectF camera,
                       float width, float height) {
  const float w = std::max(width, 1.0f);
  const float h = std::max(height, 1.0f);
  switch (mode) {
    case CameraLayoutMode::Overlay:
      return {screen, camera, 1.0f, 1.0f};
    case CameraLayoutMode::Split:
      return split_pose(arrangement, screen, camera, w, h);
    case CameraLayoutMode::CameraOnly:
      return {centre_point(screen), {0.0f, 0.0f, w, h}, 0.0f, 1.0f};
    default:
      return {screen, centre_point(camera), 1.0f, 0.0f};
  }
}

LayoutBlend layout_blend_at(std::span<const CameraLayoutSegment> segments, uint64_t t,
                            CameraLayoutMode default_mode, SplitArrangement default_arrangement) {
  const CameraLayout fallback{default_mode, default_arrangement};
  const auto active = std::find_if(segments.begin(), segments.end(), [t](const CameraLayoutSegment& s) {
    return span_active_at(s.start_ms, s.end_ms, t);
  });
  if (active == segments.end()) return {fallback, fallback, 1.0f};
  const CameraLayoutSegment& seg = *active;
  const uint64_t limit = span_limit(seg.start_ms, seg.end_ms);

  const auto before = std::find_if(segments.rbegin(), segments.rend(),
                                   [&seg](const CameraLayoutSegment& s) { return s.end_ms <= seg.start_ms; });
  const auto after = std::find_if(segments.begin(), segments.end(),
                                  [&seg](const CameraLayoutSegment& s) { return s.start_ms >= seg.end_ms; });
  const CameraLayout prev = before != segments.rend() ? before->layout() : fallback;
  const CameraLayout next = after != segments.end() ? after->layout() : fallback;

  const uint64_t ramp_in_end = std::min(saturating_add(seg.start_ms, seg.ramp_in_ms), limit);
  const uint64_t ramp_out_start = std::max(saturating_sub(limit, seg.ramp_out_ms), ramp_in_end);

  if (seg.ramp_in_ms > 0 && t < ramp_in_end) {
    const float p = std::min(static_cast<float>(t - seg.start_ms) / static_cast<float>(seg.ramp_in_ms), 1.0f);
    return {prev, seg.layout(), ease(seg.easing, p)};
  }
  // A segment that starts right at this one's end ramps in itself.
  const bool hands_over = after == segments.end() || limit < after->start_ms;
  if (seg.ramp_out_ms > 0 && t >= ramp_out_start && hands_over) {
    const float p = static_cast<float>(t - ramp_out_start) / static_cast<float>(seg.ramp_out_ms);
    return {seg.layout(), next, ease(seg.easing, p)};
  }
  return {seg.layout(), seg.layout(), 1.0f};
}

LayoutPose layout_pose_at(std::span<const CameraLayoutSegment> segments, uint64_t t,
                          CameraLayoutMode default_mode, SplitArrangement default_arrangement, RectF screen,
                          RectF camera, float width, float height) {
  const LayoutBlend blend = layout_blend_at(segments, t, default_mode, default_arrangement);
  const auto pose_of = [&](CameraLayout l) {
    return layout_pose(l.mode, l.arrangement, screen, camera, width, height);
  };
  if (blend.from == blend.to || blend.progress >= 0.999f) return pose_of(blend.to);
  if (blend.progress <= 0.001f) return pose_of(blend.from);
  const LayoutPose a = pose_of(blend.from);
  const LayoutPose b = pose_of(blend.to);
  const float rect_t = std::min(blend.progress, 1.12f);
  const float alpha_t = std::min(blend.progress, 1.0f);
  return {mix(a.screen, b.screen, rect_t), mix(a.camera, b.camera, rect_t),
          lerpf(a.screen_alpha, b.screen_alpha, alpha_t), lerpf(a.camera_alpha, b.camera_alpha, alpha_t)};
}

}  // namespace camera_layout

}  // namespace orvel_app::scene
