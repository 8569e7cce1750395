// The encoder's entry points in the program: each forwards to the media
// module, loaded at the first call. Without the module no encoder can have
// been opened, so the rest answer as they do for a null encoder.
#include <algorithm>
#include <cstring>
#include <string>

#include "interfaces/hevc/hevc_encoder.h"
#include "interfaces/modules.hpp"

namespace {

using orvel_modules::media::module;

void unavailable(char* error, size_t capacity) {
  if (error == nullptr || capacity == 0) return;
  const std::string text = "media module not loaded: " + orvel_modules::media::load_error();
  const size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(error, text.data(), n);
  error[n] = 0;
}

}  // namespace

extern "C" {

OrvelVtEncoderImpl* orvel_vt_encoder_open(const char* path, int32_t fps, char* error, size_t capacity) {
  if (const auto* m = module()) return m->encoder_open(path, fps, error, capacity);
  unavailable(error, capacity);
  return nullptr;
}

bool orvel_vt_encoder_prepare(OrvelVtEncoderImpl* encoder, int32_t width, int32_t height, char* error,
                              size_t capacity) {
  if (const auto* m = module()) return m->encoder_prepare(encoder, width, height, error, capacity);
  unavailable(error, capacity);
  return false;
}

bool orvel_vt_encoder_append_bgra(OrvelVtEncoderImpl* encoder, const uint8_t* bgra, int32_t width,
                                  int32_t height, int32_t stride, int64_t t_ns, char* error,
                                  size_t capacity) {
  if (const auto* m = module())
    return m->encoder_append_bgra(encoder, bgra, width, height, stride, t_ns, error, capacity);
  unavailable(error, capacity);
  return false;
}

bool orvel_vt_encoder_append_cvpixelbuffer(OrvelVtEncoderImpl* encoder, const OrvelPixelBuffer* buffer,
                                           int64_t t_ns, char* error, size_t capacity) {
  if (const auto* m = module())
    return m->encoder_append_cvpixelbuffer(encoder, buffer, t_ns, error, capacity);
  unavailable(error, capacity);
  return false;
}

bool orvel_vt_encoder_finish(OrvelVtEncoderImpl* encoder, char* error, size_t capacity) {
  if (const auto* m = module()) return m->encoder_finish(encoder, error, capacity);
  return true;
}

void orvel_vt_encoder_free(OrvelVtEncoderImpl* encoder) {
  if (const auto* m = module()) m->encoder_free(encoder);
}

int32_t orvel_vt_encoder_width(const OrvelVtEncoderImpl* encoder) {
  const auto* m = module();
  return m != nullptr ? m->encoder_width(encoder) : 0;
}

int32_t orvel_vt_encoder_height(const OrvelVtEncoderImpl* encoder) {
  const auto* m = module();
  return m != nullptr ? m->encoder_height(encoder) : 0;
}

uint64_t orvel_vt_encoder_frames(const OrvelVtEncoderImpl* encoder) {
  const auto* m = module();
  return m != nullptr ? m->encoder_frames(encoder) : 0;
}

}  // extern "C"
