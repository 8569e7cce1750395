// The on-demand module (interfaces/extras/module_api.hpp), loaded the first
// time text or a QR code is recognised or a TIFF, OpenEXR or AVIF file is
// written. The recognisers and encoders of app/ call into it; when it cannot
// be loaded they fail with `unavailable`'s text, as any other failure of
// theirs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/module_loader.hpp"
#include "interfaces/extras/module_api.hpp"

namespace orvel_app::extras {

struct Loaded {
  const orvel_extras::Api* api = nullptr;  // null when it could not be loaded
  std::string error;                       // why not ("" once loaded)
};

// The module at `path`, loaded and checked, then let go again: whether it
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

// Where the module is looked for, in order, for a program at `executable`:
// lib/ of the tree the program's folder lies in, the program's own folder,
// where the build put it, then the loader's search path (the bare name).
std::vector<std::filesystem::path> candidates(const std::filesystem::path& executable);

// Whether the module is loaded (loading it when it was not yet tried).
bool available();

// From now on this process uses the module at `path` instead (loaded as
// `load` does, whether or not that succeeds): for tests of a module that
// cannot be loaded.
void use_module_for_tests(const std::filesystem::path& path);

// The failure text of a feature whose module could not be loaded.
std::string unavailable(std::string_view feature, std::string_view why);

}  // namespace orvel_app::extras
