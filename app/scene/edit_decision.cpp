#include "app/scene/edit_decision.hpp"

#include <array>

namespace orvel_app::scene {
namespace {

// Shape numbers of the compositor, indexed by cursor style.
constexpr std::array<uint8_t, 10> kCursorShaderShapes{0, 1, 0, 2, 3, 3, 5, 4, 6, 7};

// The anchor of a default-corner placement at the corner a `PipSettings`
// names; a corner byte outside 0..3 there falls back to bottom-right.
PipAnchor settings_anchor(const PipSettings& pip) { return {pip_corner_anchor(pip.corner).value_or(7)}; }

}  // namespace

uint8_t cursor_shader_shape(CursorStyle style) {
  const auto index = static_cast<size_t>(style);
  return index < kCursorShaderShapes.size() ? kCursorShaderShapes[index] : 0;
}

float pip_shape_aspect(PipShape shape) {
  switch (shape) {
    case PipShape::Wide:
      return 16.0f / 9.0f;
    case PipShape::Standard:
      return 4.0f / 3.0f;
    case PipShape::Portrait:
      return 3.0f / 4.0f;
    default:
      return 1.0f;
  }
}

std::optional<uint8_t> pip_corner_anchor(PipCorner corner) {
  switch (corner) {
    case PipCorner::BottomRight:
      return 7;
    case PipCorner::BottomLeft:
      return 5;
    case PipCorner::TopRight:
      return 2;
    case PipCorner::TopLeft:
      return 0;
  }
  return std::nullopt;
}

PipShape PipSettings::effective_shape() const {
  if (shape) return *shape;
  return round ? PipShape::Circle : PipShape::Standard;
}

PipPlacement pip_placement_at(const EditDecision& decision, uint64_t t) {
  for (const PipSegment& seg : decision.pip_segments) {
    if (!seg.covers(t)) continue;
    if (!std::holds_alternative<PipDefaultCorner>(seg.placement)) return seg.placement;
    if (const auto code = pip_corner_anchor(seg.corner)) return PipAnchor{*code};
    break;  // an invalid corner: as if no segment covered `t`
  }
  const PipPlacement& own = decision.pip.placement;
  if (std::holds_alternative<PipDefaultCorner>(own)) return settings_anchor(decision.pip);
  return own;
}

}  // namespace orvel_app::scene
