// The media module (interfaces/media/module_api.h), loaded the first time a
// movie is written or read, through the program's one module loader
// (base/module_loader.hpp).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "interfaces/hevc/hevc_encoder.h"
#include "interfaces/media/module_api.h"

namespace orvel_capture::media {

using Module = orvel_media::Api;

// Where the module is looked for, in order, for a program at `executable`:
// lib/ of the tree the program's folder lies in, the program's own folder,
// where the build put it, then the loader's search path (the bare name).
std::vector<std::filesystem::path> candidates(const std::filesystem::path& executable);

// The module's entry points, loaded when first needed and kept for the
// process's life; null when it cannot be loaded (the reason is written once
// on standard error, and no load is tried again). Takes never load it: their
// movies are written by an encoder process of their own
// (capture/encoder_process.hpp). Each open encoder and track holds the
// module until it is freed.
const Module* module();

// Why the module could not be loaded ("" once it is).
std::string load_error();

// Holders of the module now: its open encoders and tracks.
int holders();

}  // namespace orvel_capture::media
