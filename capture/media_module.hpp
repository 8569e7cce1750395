// The media module (media/module_api.h), loaded the first time a movie is
// written or read, through the program's one module loader
// (base/module_loader.hpp).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "capture/native/vt_encoder.h"
#include "media/module_api.h"

namespace orvel_capture::media {

using Module = orvel_media::Api;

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

// Holders of the module now: its open encoders and tracks, and preloads.
int holders();

// The module loaded on a thread of its own and held for as long as this
// lives: a take whose countdown has begun finds it ready when it opens its
// encoder, where loading it then (some 40 ms) would have delayed the take's
// first frame. Made when a countdown starts and handed on to the take; when
// the last one goes (the countdown cancelled, the take refused, the take
// over), the module is let go on a thread of its own unless something else
// holds it, as release_idle_pages does: the thread that drops it (the
// interface's) never waits for the libraries' finalisers.
class Preload {
 public:
  Preload();
  Preload(const Preload&) = delete;
  Preload& operator=(const Preload&) = delete;
  ~Preload();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Once no movie is being written: the tables the encoder keeps between
// movies go back to the allocator. When nothing holds the module either, the
// module and its libraries are unloaded: their relocated data goes, and the
// next movie loads them again (some 40 ms, from the system's file cache). Of
// what stays mapped (the libraries that cannot be unloaded, or everything
// while a movie is open), the pages the process only reads (code) leave its
// memory, to be mapped again for the price of a page fault each.
void release_idle_pages();

}  // namespace orvel_capture::media
