// The program's modules, loaded on first use through the one module loader
// (base/module_loader.hpp): the media module (interfaces/media/module_api.h)
// the first time a movie is read, and the extras module
// (interfaces/extras/module_api.hpp) the first time text or a QR code is
// recognised or a TIFF, OpenEXR or AVIF file is written. Both are looked for
// only in the program's own folders, and each is kept loaded, once loaded,
// while anything holds it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/module_loader.hpp"
#include "interfaces/extras/module_api.hpp"
#include "interfaces/media/module_api.h"

namespace orvel_modules {

enum class Module { Media, Extras };

// What the loader knows of each: its file, its table's symbol and shape,
// where the build put it and what goes without it.
orvel_base::ModuleInfo info(Module module);

// Where the module is looked for, in order, for a program at `executable`:
// lib/ of the tree the program's folder lies in, the program's own folder,
// and where the build put it while the program lies in that build. Never
// the loader's search path.
std::vector<std::filesystem::path> candidates(Module module, const std::filesystem::path& executable);

}  // namespace orvel_modules

namespace orvel_modules::media {

using Module = orvel_media::Api;

// The module's entry points, loaded when first needed and kept for the
// process's life; null when it cannot be loaded (the reason is written once
// on standard error, and no load is tried again). Takes never load it: their
// movies are written by an encoder process of their own
// (capture/encoder_process.hpp). Each open track holds the module until
// it is freed.
const Module* module();

// Why the module could not be loaded ("" once it is).
std::string load_error();

// Holders of the module now: its open tracks.
int holders();

}  // namespace orvel_modules::media

// The recognisers and encoders of app/ call into the extras module; when it
// cannot be loaded they fail with `unavailable`'s text, as any other failure
// of theirs.
namespace orvel_modules::extras {

struct Loaded {
  const orvel_extras::Api* api = nullptr;  // null when it could not be loaded
  std::string error;                       // why not ("" once loaded)
};

// The module at `path`, checked and loaded, then let go again: whether it
// would serve, and why not.
Loaded load(const std::filesystem::path& path);

// The module held by the caller's scope: `api` null when it cannot be
// loaded, with `error` saying why. It is never unloaded while held.
struct Held {
  orvel_base::ModuleLoader::Hold hold;
  const orvel_extras::Api* api = nullptr;
  std::string error;
};
Held hold();

// Whether the module is loaded (loading it when it was not yet tried).
bool available();

// From now on this process uses the module at `path` instead (loaded as
// `load` does, whether or not that succeeds): for tests of a module that
// cannot be loaded.
void use_module_for_tests(const std::filesystem::path& path);

// The failure text of a feature whose module could not be loaded.
std::string unavailable(std::string_view feature, std::string_view why);

}  // namespace orvel_modules::extras
