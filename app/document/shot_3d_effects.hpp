// The 3D effects' forms for repeated drawing (the editor's live preview and
// the look composition): scratch buffers kept by the caller, the live
// preview's cheaper depth of field, and a choice of loops for the tests that
// hold the vector loops to the plain ones. The effects themselves are
// `shot_3d::apply_reflection` and `shot_3d::apply_dof`; these forms are the
// same code.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "app/document/shot_3d.hpp"

namespace orvel_app::shot_3d {

// `apply_reflection` with `band` keeping the rows the mirror reads between
// calls.
void apply_reflection(std::span<uint8_t> canvas, uint32_t width, uint32_t height, const Quad& quad,
                      float strength, std::vector<uint8_t>& band);

// How closely the depth of field follows the depth of the tilted capture:
// solved at every pixel (the outputs), or solved every 8 pixels along a row
// and read from the straight line between, with the lens curve read from a
// table (the editor's live preview; a byte at most one step apart).
enum class DofDetail : uint8_t { Exact, Preview };

// The loops the effects run: the processor's vector instructions where it
// has them, or the plain loops they are checked against. Both give the same
// bytes.
enum class EffectKernels : uint8_t { Best, Plain };

// `apply_dof` with `scratch` holding the horizontal blur between calls.
void apply_dof(std::span<uint8_t> canvas, uint32_t width, uint32_t height, const Quad& quad, PoseAngles pose,
               const Shot3d& look, std::vector<uint8_t>& scratch, DofDetail detail = DofDetail::Exact,
               EffectKernels kernels = EffectKernels::Best);

}  // namespace orvel_app::shot_3d
