#include "capture/media_module.hpp"

#include <dlfcn.h>

#include <mutex>

namespace orvel_capture::media {

namespace {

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
    // The build's own module first; then the loader's search path, for a
    // program moved with the module beside its libraries.
    void* lib = dlopen(GLIMARA_MEDIA_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      r->error = dlerror();
      lib = dlopen("libglimara_media.so", RTLD_NOW | RTLD_LOCAL);
    }
    if (lib == nullptr) return r;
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

const Module* module() {
  const Loaded& l = loaded();
  return l.ok ? &l.module : nullptr;
}

std::string load_error() { return loaded().error; }

}  // namespace orvel_capture::media
