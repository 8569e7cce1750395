#include "capture/media_module.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/module_path.hpp"

namespace orvel_capture::media {

namespace {

constexpr const char* kName = "libglimara_media.so";

// The module while it is loaded. It goes again once nothing that it made
// is left (see release_idle_pages): its libraries' relocated data and the
// pages of their files stay in the process for as long as they are mapped.
struct Loaded {
  void* handle = nullptr;
  Module module{};  // the module's own entry points
};

struct State {
  std::mutex mutex;
  // Set while loaded; read without the lock by the entry points, which only
  // run while an encoder or a track holds the module (or the lock is held).
  std::atomic<const Loaded*> current{nullptr};
  Loaded loaded;
  // A failed load is not tried again: the reason stays.
  bool failed = false;
  std::string error;
  // Encoders and tracks open now: while there are any, the module stays.
  int holders = 0;
  // A load runs on a thread of its own (load_in_background).
  bool loading = false;
  // The process is exiting: the loader is about to run the libraries'
  // finalisers, and a take still ending must not unload them beside it.
  bool exiting = false;
  // The files the module brought into the process, over all its loads:
  // itself and the libraries it needs that nothing had loaded before.
  std::set<std::string> files;
};

// Never destroyed: encoder threads may still be finishing at exit.
State& state() {
  static State* s = [] {
    auto* made = new State;
    std::atexit([] {
      State& st = state();
      std::lock_guard lock(st.mutex);
      st.exiting = true;
    });
    return made;
  }();
  return *s;
}

// The files mapped into the process now.
std::set<std::string> mapped_files() {
  std::set<std::string> out;
  std::ifstream in("/proc/self/maps");
  for (std::string line; std::getline(in, line);) {
    const size_t slash = line.find('/');
    if (slash != std::string::npos) out.insert(line.substr(slash));
  }
  return out;
}

template <typename Fn>
bool bind(void* lib, Fn& fn, const char* name, std::string& error) {
  fn = reinterpret_cast<Fn>(dlsym(lib, name));
  if (fn == nullptr && error.empty()) error = std::string("media module lacks ") + name;
  return fn != nullptr;
}

// Loads the module unless it is loaded or failed to load; with the lock held.
void load_locked(State& s) {
  if (s.current.load(std::memory_order_relaxed) != nullptr || s.failed) return;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  void* lib = nullptr;
  std::string error;
  const std::set<std::string> before = mapped_files();
  for (const auto& path : candidates(ec ? std::filesystem::path() : self)) {
    // A bare name is looked up on the loader's search path; a path only
    // where the file exists.
    if (path.has_parent_path() && !std::filesystem::exists(path, ec)) continue;
    lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib != nullptr) break;
    const char* why = dlerror();
    if (error.empty()) error = why != nullptr ? why : "cannot load " + path.string();
  }
  if (lib == nullptr) {
    if (error.empty()) error = std::string(kName) + " not found";
    // Said once, whichever movie asked first; that movie's own failure
    // then reaches the user.
    std::fprintf(stderr, "glimara: recording and movie export are unavailable: %s (%s)\n", kName,
                 error.c_str());
    s.failed = true;
    s.error = std::move(error);
    return;
  }
  for (const std::string& file : mapped_files())
    if (!before.contains(file)) s.files.insert(file);
  Module& m = s.loaded.module;
  bool ok = true;
  ok &= bind(lib, m.encoder_open, "orvel_vt_encoder_open", error);
  ok &= bind(lib, m.encoder_prepare, "orvel_vt_encoder_prepare", error);
  ok &= bind(lib, m.encoder_set_real_time, "orvel_vt_encoder_set_real_time", error);
  ok &= bind(lib, m.encoder_append_bgra, "orvel_vt_encoder_append_bgra", error);
  ok &= bind(lib, m.encoder_append_cvpixelbuffer, "orvel_vt_encoder_append_cvpixelbuffer", error);
  ok &= bind(lib, m.encoder_finish, "orvel_vt_encoder_finish", error);
  ok &= bind(lib, m.encoder_free, "orvel_vt_encoder_free", error);
  ok &= bind(lib, m.encoder_width, "orvel_vt_encoder_width", error);
  ok &= bind(lib, m.encoder_height, "orvel_vt_encoder_height", error);
  ok &= bind(lib, m.encoder_frames, "orvel_vt_encoder_frames", error);
  ok &= bind(lib, m.encoder_next_due_ns, "orvel_vt_encoder_next_due_ns", error);
  ok &= bind(lib, m.encoder_set_due_cell, "orvel_vt_encoder_set_due_cell", error);
  ok &= bind(lib, m.track_open, "orvel_media_track_open", error);
  ok &= bind(lib, m.track_open_from, "orvel_media_track_open_from", error);
  ok &= bind(lib, m.track_frame_at, "orvel_media_track_frame_at", error);
  ok &= bind(lib, m.track_duration, "orvel_media_track_duration", error);
  ok &= bind(lib, m.track_open_count, "orvel_media_track_open_count", error);
  ok &= bind(lib, m.track_free, "orvel_media_track_free", error);
  ok &= bind(lib, m.release_encoder_tables, "orvel_media_release_encoder_tables", error);
  if (!ok) {
    s.failed = true;
    s.error = std::move(error);
    return;
  }
  s.loaded.handle = lib;
  s.current.store(&s.loaded, std::memory_order_release);
}

// The loaded module's own entry points, counted as one more holder; null
// (and nothing counted) when it cannot be loaded.
const Module* hold() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  load_locked(s);
  const Loaded* l = s.current.load(std::memory_order_relaxed);
  if (l == nullptr) return nullptr;
  ++s.holders;
  return &l->module;
}

void let_go() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  --s.holders;
}

// For entry points that take an encoder or a track: its holder keeps the
// module loaded. Called without one (a null encoder, say) while the module
// is away, they answer as for a null object.
template <auto Field>
struct Forward;
template <class R, class... A, R (*Module::*Field)(A...)>
struct Forward<Field> {
  static R call(A... args) {
    const Loaded* l = state().current.load(std::memory_order_acquire);
    if (l == nullptr) {
      if constexpr (std::is_void_v<R>) {
        return;
      } else {
        return R{};
      }
    }
    return (l->module.*Field)(args...);
  }
};

OrvelVtEncoderImpl* open_encoder(const char* path, int32_t fps, char* error, size_t capacity) {
  const Module* m = hold();
  if (m == nullptr) return nullptr;
  OrvelVtEncoderImpl* encoder = m->encoder_open(path, fps, error, capacity);
  if (encoder == nullptr) let_go();
  return encoder;
}

void free_encoder(OrvelVtEncoderImpl* encoder) {
  if (encoder == nullptr) return;
  Forward<&Module::encoder_free>::call(encoder);
  let_go();
}

void* open_track(const char* path, int* code, char* error, size_t capacity) {
  const Module* m = hold();
  if (m == nullptr) return nullptr;
  void* track = m->track_open(path, code, error, capacity);
  if (track == nullptr) let_go();
  return track;
}

void free_track(void* track) {
  if (track == nullptr) return;
  Forward<&Module::track_free>::call(track);
  let_go();
}

bool release_tables() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const Loaded* l = s.current.load(std::memory_order_relaxed);
  // Not loaded: the tables went with it.
  return l == nullptr || l->module.release_encoder_tables();
}

// What the program calls: counting opens and frees, forwarding the rest.
constexpr Module kCounted{
    .encoder_open = open_encoder,
    .encoder_prepare = Forward<&Module::encoder_prepare>::call,
    .encoder_set_real_time = Forward<&Module::encoder_set_real_time>::call,
    .encoder_append_bgra = Forward<&Module::encoder_append_bgra>::call,
    .encoder_append_cvpixelbuffer = Forward<&Module::encoder_append_cvpixelbuffer>::call,
    .encoder_finish = Forward<&Module::encoder_finish>::call,
    .encoder_free = free_encoder,
    .encoder_width = Forward<&Module::encoder_width>::call,
    .encoder_height = Forward<&Module::encoder_height>::call,
    .encoder_frames = Forward<&Module::encoder_frames>::call,
    .encoder_next_due_ns = Forward<&Module::encoder_next_due_ns>::call,
    .encoder_set_due_cell = Forward<&Module::encoder_set_due_cell>::call,
    .track_open = open_track,
    .track_open_from = Forward<&Module::track_open_from>::call,
    .track_frame_at = Forward<&Module::track_frame_at>::call,
    .track_duration = Forward<&Module::track_duration>::call,
    .track_open_count = Forward<&Module::track_open_count>::call,
    .track_free = free_track,
    .release_encoder_tables = release_tables,
};

// Drops from memory the pages of `files` that the process only reads (their
// code): mappings that cannot be written and hold no private copy of a
// page. Dropping those loses nothing, the next touch maps the file's page
// again from the page cache. Relocated data (a private copy) stays.
void drop_read_only_pages(const std::set<std::string>& files) {
  std::ifstream in("/proc/self/smaps");
  struct Range {
    uintptr_t from = 0;
    uintptr_t to = 0;
    bool candidate = false;
  } range;
  std::vector<Range> drop;
  for (std::string line; std::getline(in, line);) {
    const size_t dash = line.find('-');
    const size_t space = line.find(' ');
    const bool header = dash != std::string::npos && space != std::string::npos && dash < space &&
                        line.find_first_not_of("0123456789abcdef") == dash;
    if (header) {
      std::istringstream fields(line);
      std::string bounds, perms;
      fields >> bounds >> perms;
      const size_t slash = line.find('/');
      range = Range{};
      range.from = std::stoull(bounds.substr(0, dash), nullptr, 16);
      range.to = std::stoull(bounds.substr(dash + 1), nullptr, 16);
      range.candidate = perms.size() >= 4 && perms[1] == '-' && perms[3] == 'p' &&
                        slash != std::string::npos && files.contains(line.substr(slash));
    } else if (range.candidate && line.starts_with("Anonymous:")) {
      if (std::stoull(line.substr(10)) == 0) drop.push_back(range);
      range.candidate = false;
    }
  }
  for (const Range& r : drop) madvise(reinterpret_cast<void*>(r.from), r.to - r.from, MADV_DONTNEED);
}

}  // namespace

std::vector<std::filesystem::path> candidates(const std::filesystem::path& executable) {
  return orvel_base::module_candidates(executable, kName, GLIMARA_MEDIA_MODULE);
}

const Module* module() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  load_locked(s);
  return s.failed ? nullptr : &kCounted;
}

std::string load_error() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  load_locked(s);
  return s.error;
}

void load_in_background() {
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (s.current.load(std::memory_order_relaxed) != nullptr || s.failed || s.loading || s.exiting) return;
    s.loading = true;
  }
  try {
    std::thread([] {
      ::pthread_setname_np(::pthread_self(), "orvel-mod-load");
      State& st = state();
      std::lock_guard lock(st.mutex);
      if (!st.exiting) load_locked(st);
      st.loading = false;
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the take loads the module when it opens its encoder.
    std::lock_guard lock(s.mutex);
    s.loading = false;
  }
}

void release_in_background() {
  try {
    std::thread([] {
      ::pthread_setname_np(::pthread_self(), "orvel-mod-free");
      release_idle_pages();
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the module stays until the next take's end lets it go.
  }
}

void release_idle_pages() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const Loaded* l = s.current.load(std::memory_order_relaxed);
  if (l == nullptr) return;
  // First, while the encoder's code is still mapped: it runs to free them.
  // A movie still being written (an export) keeps its tables.
  l->module.release_encoder_tables();
  if (s.holders == 0 && !s.exiting) {
    // Nothing the module made is left, and none of its threads: every
    // encoder and track joins its threads before its free returns.
    s.current.store(nullptr, std::memory_order_release);
    dlclose(s.loaded.handle);
    s.loaded = Loaded{};
  }
  // What stays mapped (all of it while a movie is open; otherwise the
  // libraries that cannot be unloaded) keeps its data, but not its code.
  drop_read_only_pages(s.files);
}

}  // namespace orvel_capture::media
