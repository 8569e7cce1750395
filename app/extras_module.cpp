#include "app/extras_module.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <system_error>
#include <vector>

#include "base/module_path.hpp"

namespace orvel_app::extras {

namespace {

constexpr const char* kName = "libglimara_extras.so";

std::atomic<const Loaded*>& replaced() {
  static std::atomic<const Loaded*> module{nullptr};
  return module;
}

}  // namespace

Loaded load(const std::filesystem::path& path) {
  Loaded r;
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    r.error = why != nullptr ? why : "cannot load " + path.string();
    return r;
  }
  using Entry = const orvel_extras::Api* (*)();
  const auto entry = reinterpret_cast<Entry>(dlsym(lib, "glimara_extras_api"));
  const orvel_extras::Api* api = entry != nullptr ? entry() : nullptr;
  if (api == nullptr) {
    r.error = path.string() + " is not the module (no glimara_extras_api)";
  } else if (api->abi != orvel_extras::kAbi || api->size != sizeof(orvel_extras::Api)) {
    r.error = path.string() + " is from another build of Glimara";
  } else {
    r.api = api;
    return r;
  }
  dlclose(lib);
  return r;
}

std::vector<std::filesystem::path> candidates(const std::filesystem::path& executable) {
  return orvel_base::module_candidates(executable, kName, GLIMARA_EXTRAS_MODULE);
}

const Loaded& module() {
  if (const Loaded* instead = replaced().load(std::memory_order_acquire)) return *instead;
  static const Loaded loaded = [] {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    Loaded first_failure;
    for (const auto& path : candidates(ec ? std::filesystem::path() : self)) {
      // A bare name is looked up on the loader's search path; a path only
      // where the file exists.
      if (path.has_parent_path() && !std::filesystem::exists(path, ec)) continue;
      Loaded l = load(path);
      if (l.api != nullptr) return l;
      if (first_failure.error.empty()) first_failure = std::move(l);
    }
    // Said once, whichever feature asked first; the feature's own failure
    // then reaches the user.
    std::fprintf(stderr, "glimara: text recognition and TIFF/OpenEXR/AVIF saving are unavailable: %s (%s)\n",
                 kName, first_failure.error.c_str());
    return first_failure;
  }();
  return loaded;
}

bool available() { return module().api != nullptr; }

void use_module_for_tests(const std::filesystem::path& path) {
  replaced().store(new Loaded(load(path)), std::memory_order_release);  // kept: callers hold references
}

std::string unavailable(std::string_view feature, std::string_view why) {
  return std::string(feature) + " is unavailable: its module " + kName + " could not be loaded (" +
         std::string(why) + ")";
}

}  // namespace orvel_app::extras

// The recognisers and encoders whose libraries live in the module.
namespace orvel_app::vision_ocr {

EngineResult run_text_request(const PreparedImage& image, bool automatic, uint32_t bands, uint32_t engines) {
  const extras::Loaded& m = extras::module();
  if (m.api == nullptr) return std::unexpected(extras::unavailable("text recognition", m.error));
  return m.api->text(image, automatic, bands, engines);
}

EngineResult run_qr_request(const PreparedImage& image) {
  const extras::Loaded& m = extras::module();
  if (m.api == nullptr) return std::unexpected(extras::unavailable("QR code reading", m.error));
  return m.api->qr(image);
}

}  // namespace orvel_app::vision_ocr

namespace orvel_app::screenshot::codecs {

namespace {

Encoded encode_with(Encoded (*orvel_extras::Api::*codec)(const Image&), std::string_view format,
                    const Image& image) {
  const extras::Loaded& m = extras::module();
  if (m.api == nullptr) return std::unexpected(extras::unavailable(format, m.error));
  return (m.api->*codec)(image);
}

}  // namespace

Encoded encode_tiff(const Image& image) {
  return encode_with(&orvel_extras::Api::tiff, "TIFF saving", image);
}
Encoded encode_exr(const Image& image) {
  return encode_with(&orvel_extras::Api::exr, "OpenEXR saving", image);
}
Encoded encode_avif(const Image& image) {
  return encode_with(&orvel_extras::Api::avif, "AVIF saving", image);
}

}  // namespace orvel_app::screenshot::codecs
