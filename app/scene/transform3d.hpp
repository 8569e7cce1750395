// The 3D moves of the screen card over time: tilt, lift and shift.
//
// A segment moves the card from one pose to another with a motion style; a
// finished move holds its end pose and relaxes back to flat over 360 to
// 900 ms, and an optional idle wobble keeps a held pose alive.
#pragma once

#include <cstdint>
#include <span>

#include "app/scene/easing.hpp"

namespace orvel_app::scene {

// The pose of the screen card. Default-constructed it is flat.
struct Pose3d {
  float yaw = 0.0f;          // radians about the vertical axis, -0.9..0.9
  float pitch = 0.0f;        // radians about the horizontal axis, -0.5..0.5
  float perspective = 0.0f;  // 0 flat; 0..0.7 in segments, 0..1 in results
  float offset_x = 0.0f;     // shift as a fraction of the output, -0.35..0.35
  float offset_y = 0.0f;     // positive moves the card up
  float scale = 1.0f;        // 0.55..1.35

  static constexpr Pose3d flat() { return {}; }

  // Every field limited to its range above (perspective 0..0.7); NaN reads
  // as the flat value.
  Pose3d clamped() const;

  // How far the clamped pose is from flat, 0..1, from its yaw, pitch and
  // perspective; decides how long moves ease in and out.
  float strength() const;

  friend bool operator==(const Pose3d&, const Pose3d&) = default;
};

struct Transform3dSegment {
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  Pose3d from;  // ignored when `from_previous`
  Pose3d to;
  float intensity = 1.0f;  // flourish 0.25..1 and wobble 0.2..1
  // Motion style 0..9, the flourish on the way: 0 late perspective with a
  // slight nod, 1 early perspective and late turn, 2 a small lift, 3 a swing
  // against the target turn when starting straight, 4 a turn past the target,
  // 5 depth held midway with a nod and a swing, 6 early pitch with a touch of
  // depth, 7 flattening midway, 8 turn and tilt along sqrt(progress), 9 and
  // above none.
  uint8_t style = 9;
  SegmentEasing easing = SegmentEasing::Linear;
  bool from_previous = false;  // start from the pose the earlier segments leave
  bool wobble = false;         // a slow idle wobble on top

  friend bool operator==(const Transform3dSegment&, const Transform3dSegment&) = default;
};

namespace transform3d {

// The pose that the segments which ended by `t` leave: the end pose of the
// last of them in list order (with its wobble), relaxing back to flat after
// its end. Flat when none has ended.
Pose3d held_pose_at(std::span<const Transform3dSegment> segments, uint64_t t);

// The card's pose at `t`: inside the first segment (list order) that covers
// `t` the move between its poses, otherwise `held_pose_at`.
Pose3d transform3d_pose_at(std::span<const Transform3dSegment> segments, uint64_t t);

}  // namespace transform3d

}  // namespace orvel_app::scene
