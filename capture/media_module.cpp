#include "capture/media_module.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

#include "base/module_path.hpp"

namespace orvel_capture::media {

namespace {

constexpr const char* kName = "libglimara_media.so";

struct Loaded {
  Module module{};
  bool ok = false;
  std::string error;
};

template <typename Fn>
bool bind(void* lib, Fn& fn, const char* name, std::string& error) {
  fn = reinterpret_cast<Fn>(dlsym(lib, name));
  if (fn == nullptr && error.empty()) error = std::string("media module lacks ") + name;
  return fn != nullptr;
}

const Loaded& loaded() {
  // Never unloaded: encoder threads may still be finishing at exit.
  static const Loaded* result = [] {
    auto* r = new Loaded;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    void* lib = nullptr;
    for (const auto& path : candidates(ec ? std::filesystem::path() : self)) {
      // A bare name is looked up on the loader's search path; a path only
      // where the file exists.
      if (path.has_parent_path() && !std::filesystem::exists(path, ec)) continue;
      lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (lib != nullptr) break;
      const char* why = dlerror();
      if (r->error.empty()) r->error = why != nullptr ? why : "cannot load " + path.string();
    }
    if (lib == nullptr) {
      if (r->error.empty()) r->error = std::string(kName) + " not found";
      // Said once, whichever movie asked first; that movie's own failure
      // then reaches the user.
      std::fprintf(stderr, "glimara: recording and movie export are unavailable: %s (%s)\n", kName,
                   r->error.c_str());
      return r;
    }
    r->error.clear();
    Module& m = r->module;
    bool ok = true;
    ok &= bind(lib, m.encoder_open, "orvel_vt_encoder_open", r->error);
    ok &= bind(lib, m.encoder_prepare, "orvel_vt_encoder_prepare", r->error);
    ok &= bind(lib, m.encoder_set_real_time, "orvel_vt_encoder_set_real_time", r->error);
    ok &= bind(lib, m.encoder_append_bgra, "orvel_vt_encoder_append_bgra", r->error);
    ok &= bind(lib, m.encoder_append_cvpixelbuffer, "orvel_vt_encoder_append_cvpixelbuffer", r->error);
    ok &= bind(lib, m.encoder_finish, "orvel_vt_encoder_finish", r->error);
    ok &= bind(lib, m.encoder_free, "orvel_vt_encoder_free", r->error);
    ok &= bind(lib, m.encoder_width, "orvel_vt_encoder_width", r->error);
    ok &= bind(lib, m.encoder_height, "orvel_vt_encoder_height", r->error);
    ok &= bind(lib, m.encoder_frames, "orvel_vt_encoder_frames", r->error);
    ok &= bind(lib, m.encoder_next_due_ns, "orvel_vt_encoder_next_due_ns", r->error);
    ok &= bind(lib, m.encoder_set_due_cell, "orvel_vt_encoder_set_due_cell", r->error);
    ok &= bind(lib, m.track_open, "orvel_media_track_open", r->error);
    ok &= bind(lib, m.track_open_from, "orvel_media_track_open_from", r->error);
    ok &= bind(lib, m.track_frame_at, "orvel_media_track_frame_at", r->error);
    ok &= bind(lib, m.track_duration, "orvel_media_track_duration", r->error);
    ok &= bind(lib, m.track_open_count, "orvel_media_track_open_count", r->error);
    ok &= bind(lib, m.track_free, "orvel_media_track_free", r->error);
    r->ok = ok;
    return r;
  }();
  return *result;
}

}  // namespace

std::vector<std::filesystem::path> candidates(const std::filesystem::path& executable) {
  return orvel_base::module_candidates(executable, kName, GLIMARA_MEDIA_MODULE);
}

const Module* module() {
  const Loaded& l = loaded();
  return l.ok ? &l.module : nullptr;
}

std::string load_error() { return loaded().error; }

}  // namespace orvel_capture::media
