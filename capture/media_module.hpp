// The media module (media/module_api.h), loaded the first time a movie is
// written or read.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "capture/native/vt_encoder.h"
#include "media/module_api.h"

namespace orvel_capture::media {

struct Module {
  decltype(&orvel_vt_encoder_open) encoder_open;
  decltype(&orvel_vt_encoder_prepare) encoder_prepare;
  decltype(&orvel_vt_encoder_set_real_time) encoder_set_real_time;
  decltype(&orvel_vt_encoder_append_bgra) encoder_append_bgra;
  decltype(&orvel_vt_encoder_append_cvpixelbuffer) encoder_append_cvpixelbuffer;
  decltype(&orvel_vt_encoder_finish) encoder_finish;
  decltype(&orvel_vt_encoder_free) encoder_free;
  decltype(&orvel_vt_encoder_width) encoder_width;
  decltype(&orvel_vt_encoder_height) encoder_height;
  decltype(&orvel_vt_encoder_frames) encoder_frames;
  decltype(&orvel_vt_encoder_next_due_ns) encoder_next_due_ns;
  decltype(&orvel_vt_encoder_set_due_cell) encoder_set_due_cell;
  decltype(&orvel_media_track_open) track_open;
  decltype(&orvel_media_track_open_from) track_open_from;
  decltype(&orvel_media_track_frame_at) track_frame_at;
  decltype(&orvel_media_track_duration) track_duration;
  decltype(&orvel_media_track_open_count) track_open_count;
  decltype(&orvel_media_track_free) track_free;
  decltype(&orvel_media_release_encoder_tables) release_encoder_tables;
};

// Where the module is looked for, in order, for a program at `executable`:
// lib/ of the tree the program's folder lies in, the program's own folder,
// where the build put it, then the loader's search path (the bare name).
std::vector<std::filesystem::path> candidates(const std::filesystem::path& executable);

// The module's entry points, loaded when first needed (and again after
// release_idle_pages let it go); null when it cannot be loaded (the reason
// is written once on standard error, and no load is tried again). Each open
// encoder and track holds the module until it is freed.
const Module* module();

// Why the module could not be loaded ("" once it is).
std::string load_error();

// Loads the module on a thread of its own unless it is loaded (or being
// loaded, or failed to load): a take whose countdown has begun finds it
// ready when it opens its encoder, where loading it then (some 40 ms) would
// have delayed the take's first frame. Nothing holds it: the idle release
// after the take lets it go.
void load_in_background();

// release_idle_pages on a thread of its own: for a take that was loaded for
// and then never started (its countdown cancelled), from the interface
// thread, which must not wait for the libraries' finalisers.
void release_in_background();

// Once no movie is being written: the tables the encoder keeps between
// movies go back to the allocator. When no encoder or track of the module
// is left either, the module and its libraries are unloaded: their
// relocated data goes, and the next movie loads them again (some 40 ms,
// from the system's file cache). Of what stays mapped (the libraries that
// cannot be unloaded, or everything while a movie is open), the pages the
// process only reads (code) leave its memory, to be mapped again for the
// price of a page fault each.
void release_idle_pages();

}  // namespace orvel_capture::media
