// The still engine: one output size, an optional background image, and
// renders of the compositor's main pass (render/main_pass.hpp) and its
// transition pass (render/mix_pass.hpp) into caller memory. A flat interface of handles, pointers and return
// codes that the export side (render/still_export.hpp) drives.
//
// The pass runs on the CPU, rows split across every core; each render is
// synchronous. Images crossing this interface are BGRA rows without padding
// (4 x width bytes per row). Like a GPU texture, no image side may exceed
// `kMaxTextureSide`.
//
// Failures return a code (or null) and copy a UTF-8 message into the caller's
// buffer, cut to capacity - 1 bytes and NUL-terminated; a null buffer or a
// capacity below 1 gets no message. Callers pass 512 bytes
// (`kErrorBufferSize`).
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/mix_pass.hpp"
#include "render/uniforms.hpp"

namespace orvel_render::native {

struct OrvelStillEngineImpl;

// The largest side of an engine's output and of any image it takes.
inline constexpr uint32_t kMaxTextureSide = 16384;

// Return codes of the calls below.
enum StillCode : int32_t {
  kStillOk = 0,
  kStillInvalid = 1,  // invalid parameters
  kStillTexture = 2,  // an image could not be taken (over the side limit, out of memory)
};

// An engine for `width` x `height` outputs, both 1 to 16384, or null with
// "invalid still output size".
OrvelStillEngineImpl* orvel_still_open(uint32_t width, uint32_t height, char* error, size_t capacity);

// Copies a BGRA background image of any size (sides up to 16384); it is
// sampled, stretched over the output, by every later render whose record
// asks for a background image (`bg_fill` 2), and replaces an earlier one.
// 1 "invalid background texture parameters" (null handle or pixels, a zero
// side), 2 "could not create background Metal texture".
int32_t orvel_still_set_background(OrvelStillEngineImpl* engine, const uint8_t* bgra, uint32_t width,
                                   uint32_t height, char* error, size_t capacity);

// Draws one frame from the screen image and the record into `out` (4 x the
// engine's width x height bytes). The engine has no camera image: that slot
// samples the placeholder. 1 "invalid still render parameters" (a zero side
// or any null pointer), 2 "could not create still frame Metal texture" (a
// screen side above 16384).
int32_t orvel_still_render_pixels(OrvelStillEngineImpl* engine, const uint8_t* screen, uint32_t screen_width,
                                  uint32_t screen_height, const Uniforms* uniforms, uint8_t* out, char* error,
                                  size_t capacity);

// Blends two finished frames of the engine's size with the transition pass
// (render/mix_pass.hpp) into `out`. 1 "invalid still mix parameters" (any
// null pointer).
int32_t orvel_still_mix_pixels(OrvelStillEngineImpl* engine, const uint8_t* frame_a, const uint8_t* frame_b,
                               const MixUniforms* uniforms, uint8_t* out, char* error, size_t capacity);

// Frees the engine; null is allowed.
void orvel_still_close(OrvelStillEngineImpl* engine);

// The output size the engine was opened with (0 for null).
uint32_t orvel_still_width(const OrvelStillEngineImpl* engine);
uint32_t orvel_still_height(const OrvelStillEngineImpl* engine);

}  // namespace orvel_render::native
