/*
 * The media module: everything that needs FFmpeg (the HEVC movie encoder and
 * the movie track decoder), built as a shared object that the application
 * loads the first time it writes or reads a movie. Linking FFmpeg into the
 * program itself would load some seventy libraries at every start, for a
 * feature an idle instance never uses.
 *
 * The encoder's entry points are those of interfaces/hevc/hevc_encoder.h; the
 * decoder's are below. The program reaches all of them through the table
 * glimara_media_table, which says which build it is from. Error texts follow the encoder's
 * convention: at most capacity - 1 bytes of UTF-8 and a closing 0.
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

/* With no movie being written, gives back the tables the HEVC encoder keeps
 * between movies; false (and nothing given back) while one is written. */
bool orvel_media_release_encoder_tables(void);

#ifdef __cplusplus
}

#include "base/module_loader.hpp"
#include "interfaces/hevc/hevc_encoder.h"

namespace orvel_media {

// Changes whenever the table below changes.
inline constexpr uint32_t kAbi = 2;

// The module's table of entry points, which its one entry point returns.
struct Api {
  orvel_base::ModuleTableHead head{kAbi, sizeof(Api)};
  decltype(&orvel_vt_encoder_open) encoder_open;
  decltype(&orvel_vt_encoder_prepare) encoder_prepare;
  decltype(&orvel_vt_encoder_append_bgra) encoder_append_bgra;
  decltype(&orvel_vt_encoder_append_cvpixelbuffer) encoder_append_cvpixelbuffer;
  decltype(&orvel_vt_encoder_finish) encoder_finish;
  decltype(&orvel_vt_encoder_free) encoder_free;
  decltype(&orvel_vt_encoder_width) encoder_width;
  decltype(&orvel_vt_encoder_height) encoder_height;
  decltype(&orvel_vt_encoder_frames) encoder_frames;
  decltype(&orvel_media_track_open) track_open;
  decltype(&orvel_media_track_open_from) track_open_from;
  decltype(&orvel_media_track_frame_at) track_frame_at;
  decltype(&orvel_media_track_duration) track_duration;
  decltype(&orvel_media_track_open_count) track_open_count;
  decltype(&orvel_media_track_free) track_free;
  decltype(&orvel_media_release_encoder_tables) release_encoder_tables;
};

}  // namespace orvel_media

// The module's one exported symbol: its table, as data.
extern "C" const orvel_media::Api glimara_media_table;
#endif
