/*
 * The media module: the movie track decoder, which needs FFmpeg, built as a
 * shared object that the application loads the first time it reads a movie.
 * Linking FFmpeg into the program itself would load some seventy libraries at
 * every start, for a feature an idle instance never uses. Movies are written
 * by the encoder process (media/encoder_main.cpp), which links the encoder
 * itself.
 *
 * The program reaches the entry points below through the table
 * glimara_media_table, which says which build it is from. Error texts follow
 * the encoder's convention: at most capacity - 1 bytes of UTF-8 and a
 * closing 0.
 */
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the movie at time 0; null on failure with `code` set (the track
 * reader's ExportError codes) and the message copied into `error`. */
void* orvel_media_track_open(const char* path, int* code, char* error, size_t capacity);
/* Re-opens at `start_seconds`; false on failure, as for opening. */
bool orvel_media_track_open_from(void* track, double start_seconds, int* code, char* error, size_t capacity);
/* The frame at or after `seconds` (a const TrackFrame*), or null. */
const void* orvel_media_track_frame_at(void* track, double seconds);
/* The stated duration: false when the movie states none. */
bool orvel_media_track_duration(const void* track, double* seconds);
uint64_t orvel_media_track_open_count(const void* track);
void orvel_media_track_free(void* track);

#ifdef __cplusplus
}

#include "base/module_loader.hpp"

namespace orvel_media {

// Changes whenever the table below changes.
inline constexpr uint32_t kAbi = 3;

// The module's table of entry points, which its one entry point returns.
struct Api {
  orvel_base::ModuleTableHead head{kAbi, sizeof(Api)};
  decltype(&orvel_media_track_open) track_open;
  decltype(&orvel_media_track_open_from) track_open_from;
  decltype(&orvel_media_track_frame_at) track_frame_at;
  decltype(&orvel_media_track_duration) track_duration;
  decltype(&orvel_media_track_open_count) track_open_count;
  decltype(&orvel_media_track_free) track_free;
};

}  // namespace orvel_media

// The module's one exported symbol: its table, as data.
extern "C" const orvel_media::Api glimara_media_table;
#endif
