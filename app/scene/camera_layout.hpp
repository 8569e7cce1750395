// The camera layouts over time: how screen and camera share the output.
//
// Outside every segment the edit model's default layout applies; at segment
// edges the layouts blend over the segment's ramps.
#pragma once

#include <cstdint>
#include <span>

#include "app/scene/easing.hpp"
#include "app/scene/geometry.hpp"

namespace orvel_app::scene {

// One byte; values above 3 behave as screen_only.
enum class CameraLayoutMode : uint8_t { Overlay, Split, CameraOnly, ScreenOnly };

// One byte; values above 3 behave as camera_bottom.
enum class SplitArrangement : uint8_t { CameraLeft, CameraRight, CameraTop, CameraBottom };

// A layout: the mode with its split arrangement.
struct CameraLayout {
  CameraLayoutMode mode = CameraLayoutMode::Overlay;
  SplitArrangement arrangement = SplitArrangement::CameraLeft;

  friend bool operator==(const CameraLayout&, const CameraLayout&) = default;
};

struct CameraLayoutSegment {
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  uint32_t ramp_in_ms = 0;   // blend from the previous layout at the start
  uint32_t ramp_out_ms = 0;  // blend to the next layout before the end
  CameraLayoutMode mode = CameraLayoutMode::Overlay;
  SplitArrangement arrangement = SplitArrangement::CameraLeft;
  SegmentEasing easing = SegmentEasing::Linear;

  CameraLayout layout() const { return {mode, arrangement}; }
  friend bool operator==(const CameraLayoutSegment&, const CameraLayoutSegment&) = default;
};

// Where screen and camera sit, in output pixels, and how opaque they are.
struct LayoutPose {
  RectF screen;
  RectF camera;
  float screen_alpha = 1.0f;
  float camera_alpha = 1.0f;

  friend bool operator==(const LayoutPose&, const LayoutPose&) = default;
};

// Two layouts and the eased progress from the first to the second; the
// spring easing may carry the progress past 1 (up to 1.12).
struct LayoutBlend {
  CameraLayout from;
  CameraLayout to;
  float progress = 1.0f;

  friend bool operator==(const LayoutBlend&, const LayoutBlend&) = default;
};

namespace camera_layout {

// The pose of one layout for the screen rectangle `screen` and the camera
// rectangle `camera` in an output of `width` x `height` (each at least 1).
// Split places the two side by side (or stacked) with a common height (or
// width), each keeping its aspect, centred inside a margin.
LayoutPose layout_pose(CameraLayoutMode mode, SplitArrangement arrangement, RectF screen, RectF camera,
                       float width, float height);

// The layouts in play at `t` and the progress between them: inside a
// segment's ramp-in from the layout before it, inside its ramp-out to the
// layout after it (unless a segment starts right at its end, which ramps in
// instead), otherwise the segment's own. Outside every segment the default.
LayoutBlend layout_blend_at(std::span<const CameraLayoutSegment> segments, uint64_t t,
                            CameraLayoutMode default_mode, SplitArrangement default_arrangement);

// The pose at `t`: `layout_blend_at` turned into rectangles and opacities;
// between two layouts both poses are mixed.
LayoutPose layout_pose_at(std::span<const CameraLayoutSegment> segments, uint64_t t,
                          CameraLayoutMode default_mode, SplitArrangement default_arrangement, RectF screen,
                          RectF camera, float width, float height);

}  // namespace camera_layout

}  // namespace orvel_app::scene
