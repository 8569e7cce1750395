// The 3D finish of a look, drawn faster: the reflection and the depth of
// field of `shot_3d` with their loops vectorised and their scratch kept by the
// caller, giving the same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "app/document/shot_3d.hpp"

namespace orvel_render::look {

// `shot_3d::apply_dof` of the canvas, byte for byte; `scratch` holds the
// horizontal blur between calls.
void apply_dof(std::span<uint8_t> canvas, uint32_t width, uint32_t height,
               const orvel_app::shot_3d::Quad& quad, orvel_app::shot_3d::PoseAngles pose,
               const orvel_app::Shot3d& look, std::vector<uint8_t>& scratch);

// `shot_3d::apply_reflection` of the canvas, byte for byte; `band` holds the
// rows the mirror reads.
void apply_reflection(std::span<uint8_t> canvas, uint32_t width, uint32_t height,
                      const orvel_app::shot_3d::Quad& quad, float strength, std::vector<uint8_t>& band);

}  // namespace orvel_render::look
