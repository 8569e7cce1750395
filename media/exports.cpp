#include <algorithm>
#include <cstring>
#include <string_view>

#include "interfaces/media/module_api.h"
#include "media/track_decoder.hpp"

namespace {

using orvel_render::native::ExportError;
using orvel_render::native::TrackDecoder;

void report(const ExportError& e, int* code, char* error, size_t capacity) {
  if (code != nullptr) *code = e.code;
  if (error == nullptr || capacity == 0) return;
  const size_t n = std::min(e.message.size(), capacity - 1);
  std::memcpy(error, e.message.data(), n);
  error[n] = 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* orvel_media_track_open(const char* path, int* code, char* error,
                                                                    size_t capacity) {
  if (path == nullptr) {
    report(ExportError{0, "no path"}, code, error, capacity);
    return nullptr;
  }
  auto opened = TrackDecoder::open(path);
  if (!opened) {
    report(opened.error(), code, error, capacity);
    return nullptr;
  }
  return opened->release();
}

__attribute__((visibility("default"))) bool orvel_media_track_open_from(void* track, double start_seconds,
                                                                        int* code, char* error,
                                                                        size_t capacity) {
  auto done = static_cast<TrackDecoder*>(track)->open_from(start_seconds);
  if (!done) report(done.error(), code, error, capacity);
  return done.has_value();
}

__attribute__((visibility("default"))) const void* orvel_media_track_frame_at(void* track, double seconds) {
  return static_cast<TrackDecoder*>(track)->buffer_at_seconds(seconds);
}

__attribute__((visibility("default"))) bool orvel_media_track_duration(const void* track, double* seconds) {
  const auto d = static_cast<const TrackDecoder*>(track)->duration_seconds();
  if (d && seconds != nullptr) *seconds = *d;
  return d.has_value();
}

__attribute__((visibility("default"))) uint64_t orvel_media_track_open_count(const void* track) {
  return static_cast<const TrackDecoder*>(track)->open_count();
}

__attribute__((visibility("default"))) void orvel_media_track_free(void* track) {
  delete static_cast<TrackDecoder*>(track);
}

}  // extern "C"

extern "C" __attribute__((visibility("default"))) constinit const orvel_media::Api glimara_media_table{
    .track_open = orvel_media_track_open,
    .track_open_from = orvel_media_track_open_from,
    .track_frame_at = orvel_media_track_frame_at,
    .track_duration = orvel_media_track_duration,
    .track_open_count = orvel_media_track_open_count,
    .track_free = orvel_media_track_free,
};
