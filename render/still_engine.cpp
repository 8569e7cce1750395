#include "render/still_engine.hpp"

#include <cstring>
#include <new>

#include "base/work_pool.hpp"
#include "render/export_engine.hpp"
#include "render/export_errors.hpp"
#include "render/main_pass.hpp"

namespace orvel_render::native {

// The handle behind the flat interface. The output is drawn straight into
// the caller's buffer, so the engine keeps no output image of its own.
struct OrvelStillEngineImpl {
  ExportEngineState core;
};

namespace {

int32_t fail(int32_t code, const char* message, char* error, size_t capacity) {
  copy_message(error, capacity, message);
  return code;
}

ImageView view_of(const EngineImage& image) {
  if (image.empty()) return {};
  return {image.bgra.get(), image.width, image.height, size_t{image.width} * 4};
}

Target target_of(const OrvelStillEngineImpl& engine, uint8_t* out) {
  const auto w = static_cast<uint32_t>(engine.core.width);
  return {out, w, static_cast<uint32_t>(engine.core.height), size_t{w} * 4};
}

}  // namespace

OrvelStillEngineImpl* orvel_still_open(uint32_t width, uint32_t height, char* error, size_t capacity) {
  if (width < 1 || width > kMaxTextureSide || height < 1 || height > kMaxTextureSide) {
    copy_message(error, capacity, "invalid still output size");
    return nullptr;
  }
  auto* engine = new (std::nothrow) OrvelStillEngineImpl;
  if (engine == nullptr) {
    copy_message(error, capacity, "could not create still output Metal texture");
    return nullptr;
  }
  engine->core.fps = 30;
  engine->core.width = static_cast<int>(width);
  engine->core.height = static_cast<int>(height);
  return engine;
}

int32_t orvel_still_set_background(OrvelStillEngineImpl* engine, const uint8_t* bgra, uint32_t width,
                                   uint32_t height, char* error, size_t capacity) {
  if (engine == nullptr || bgra == nullptr || width == 0 || height == 0) {
    return fail(kStillInvalid, "invalid background texture parameters", error, capacity);
  }
  if (width > kMaxTextureSide || height > kMaxTextureSide) {
    return fail(kStillTexture, "could not create background Metal texture", error, capacity);
  }
  EngineImage image;
  const size_t row_bytes = size_t{width} * 4;
  image.bgra.reset(new (std::nothrow) uint8_t[row_bytes * height]);
  if (image.bgra == nullptr)
    return fail(kStillTexture, "could not create background Metal texture", error, capacity);
  image.width = width;
  image.height = height;
  // Background pictures are as large as the output: copied on every core.
  orvel_base::WorkPool::shared().parallel_for(height, 256, [&](size_t y0, size_t y1) {
    std::memcpy(image.bgra.get() + y0 * row_bytes, bgra + y0 * row_bytes, (y1 - y0) * row_bytes);
  });
  engine->core.background = std::move(image);
  return kStillOk;
}

int32_t orvel_still_render_pixels(OrvelStillEngineImpl* engine, const uint8_t* screen, uint32_t screen_width,
                                  uint32_t screen_height, const Uniforms* uniforms, uint8_t* out, char* error,
                                  size_t capacity) {
  if (engine == nullptr || screen == nullptr || uniforms == nullptr || out == nullptr || screen_width == 0 ||
      screen_height == 0) {
    return fail(kStillInvalid, "invalid still render parameters", error, capacity);
  }
  if (screen_width > kMaxTextureSide || screen_height > kMaxTextureSide) {
    return fail(kStillTexture, "could not create still frame Metal texture", error, capacity);
  }
  // The pass reads the caller's screen pixels in place: the render is over
  // before this call returns, so no copy is needed. The camera slot stays
  // empty (the placeholder), as a still has no camera image.
  Textures textures;
  textures.video = {screen, screen_width, screen_height, size_t{screen_width} * 4};
  textures.background = view_of(engine->core.background);
  textures.keystroke = view_of(engine->core.keystroke);
  fs_main_frame(*uniforms, textures, target_of(*engine, out));
  return kStillOk;
}

int32_t orvel_still_mix_pixels(OrvelStillEngineImpl* engine, const uint8_t* frame_a, const uint8_t* frame_b,
                               const MixUniforms* uniforms, uint8_t* out, char* error, size_t capacity) {
  if (engine == nullptr || frame_a == nullptr || frame_b == nullptr || uniforms == nullptr ||
      out == nullptr) {
    return fail(kStillInvalid, "invalid still mix parameters", error, capacity);
  }
  const Target target = target_of(*engine, out);
  const ImageView a{frame_a, target.width, target.height, target.stride};
  const ImageView b{frame_b, target.width, target.height, target.stride};
  fs_mix_frame(*uniforms, a, b, target);
  return kStillOk;
}

void orvel_still_close(OrvelStillEngineImpl* engine) { delete engine; }

uint32_t orvel_still_width(const OrvelStillEngineImpl* engine) {
  return engine == nullptr ? 0 : static_cast<uint32_t>(engine->core.width);
}

uint32_t orvel_still_height(const OrvelStillEngineImpl* engine) {
  return engine == nullptr ? 0 : static_cast<uint32_t>(engine->core.height);
}

}  // namespace orvel_render::native
