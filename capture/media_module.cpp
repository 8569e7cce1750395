#include "capture/media_module.hpp"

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
#include <unordered_map>
#include <vector>

#include "base/module_loader.hpp"

namespace orvel_capture::media {

namespace {

constexpr const char* kName = "libglimara_media.so";

orvel_base::ModuleInfo module_info() {
  return {.file = kName,
          .entry = "glimara_media_api",
          .abi = orvel_media::kAbi,
          .size = sizeof(orvel_media::Api),
          .built_at = GLIMARA_MEDIA_MODULE,
          .features = "recording and movie export are"};
}

struct ModuleState {
  orvel_base::ModuleLoader loader{module_info()};
  std::mutex mutex;
  // The table while loaded; read without the lock by the entry points,
  // which only run while an encoder or a track holds the module.
  std::atomic<const Module*> current{nullptr};
  // What each open encoder and track holds, until it is freed.
  std::unordered_map<const void*, orvel_base::ModuleLoader::Hold> open;
  // The process is exiting: the loader is about to run the libraries'
  // finalisers, and a take still ending must not unload them beside it.
  bool exiting = false;
  // The files the module brought into the process, over all its loads:
  // itself and the libraries it needs that nothing had loaded before.
  std::set<std::string> files;
};

// Never destroyed: encoder threads may still be finishing at exit.
ModuleState& state() {
  static ModuleState* s = [] {
    auto* made = new ModuleState;
    std::atexit([] {
      ModuleState& st = state();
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

// The module held, loading it when it is not loaded; with the lock held.
orvel_base::ModuleLoader::Hold hold_locked(ModuleState& s) {
  const bool was_loaded = s.loader.loaded();
  const std::set<std::string> before = was_loaded ? std::set<std::string>() : mapped_files();
  orvel_base::ModuleLoader::Hold h = s.loader.hold();
  if (!h) return h;
  if (!was_loaded) {
    for (const std::string& file : mapped_files())
      if (!before.contains(file)) s.files.insert(file);
  }
  s.current.store(static_cast<const Module*>(h.table()), std::memory_order_release);
  return h;
}

// The loaded module's own entry points, with `object` (an encoder or a
// track it is about to open) counted as one more holder until forget(object).
const Module* hold_for(ModuleState& s, orvel_base::ModuleLoader::Hold& out) {
  std::lock_guard lock(s.mutex);
  out = hold_locked(s);
  return static_cast<const Module*>(out.table());
}

void keep(const void* object, orvel_base::ModuleLoader::Hold hold) {
  ModuleState& s = state();
  std::lock_guard lock(s.mutex);
  s.open.insert_or_assign(object, std::move(hold));
}

void forget(const void* object) {
  ModuleState& s = state();
  orvel_base::ModuleLoader::Hold gone;
  std::lock_guard lock(s.mutex);
  if (auto it = s.open.find(object); it != s.open.end()) {
    gone = std::move(it->second);
    s.open.erase(it);
  }
}

// For entry points that take an encoder or a track: its holder keeps the
// module loaded. Called without one (a null encoder, say) while the module
// is away, they answer as for a null object.
template <auto Field>
struct Forward;
template <class R, class... A, R (*Module::*Field)(A...)>
struct Forward<Field> {
  static R call(A... args) {
    const Module* m = state().current.load(std::memory_order_acquire);
    if (m == nullptr) {
      if constexpr (std::is_void_v<R>) {
        return;
      } else {
        return R{};
      }
    }
    return (m->*Field)(args...);
  }
};

OrvelVtEncoderImpl* open_encoder(const char* path, int32_t fps, char* error, size_t capacity) {
  orvel_base::ModuleLoader::Hold hold;
  const Module* m = hold_for(state(), hold);
  if (m == nullptr) return nullptr;
  OrvelVtEncoderImpl* encoder = m->encoder_open(path, fps, error, capacity);
  if (encoder != nullptr) keep(encoder, std::move(hold));
  return encoder;
}

void free_encoder(OrvelVtEncoderImpl* encoder) {
  if (encoder == nullptr) return;
  Forward<&Module::encoder_free>::call(encoder);
  forget(encoder);
}

void* open_track(const char* path, int* code, char* error, size_t capacity) {
  orvel_base::ModuleLoader::Hold hold;
  const Module* m = hold_for(state(), hold);
  if (m == nullptr) return nullptr;
  void* track = m->track_open(path, code, error, capacity);
  if (track != nullptr) keep(track, std::move(hold));
  return track;
}

void free_track(void* track) {
  if (track == nullptr) return;
  Forward<&Module::track_free>::call(track);
  forget(track);
}

bool release_tables() {
  ModuleState& s = state();
  std::lock_guard lock(s.mutex);
  const Module* m = s.current.load(std::memory_order_relaxed);
  // Not loaded: the tables went with it.
  return m == nullptr || m->release_encoder_tables();
}

// What the program calls: counting opens and frees, forwarding the rest.
constexpr Module kCounted{
    .head = {orvel_media::kAbi, sizeof(Module)},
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
  return orvel_base::module_candidates(executable, module_info());
}

const Module* module() {
  ModuleState& s = state();
  std::lock_guard lock(s.mutex);
  // Loaded as for an encoder, so that the files it brings are known; held
  // only by what it opens.
  return hold_locked(s) ? &kCounted : nullptr;
}

std::string load_error() { return state().loader.error(); }

int holders() { return state().loader.holders(); }

struct Preload::State {
  std::mutex mutex;
  orvel_base::ModuleLoader::Hold hold;
  bool loading = true;  // the load's thread has not finished
  bool gone = false;    // the preload went
};

namespace {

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

}  // namespace

Preload::Preload() : state_(std::make_shared<State>()) {
  try {
    std::thread([st = state_] {
      ::pthread_setname_np(::pthread_self(), "orvel-mod-load");
      orvel_base::ModuleLoader::Hold h;
      {
        ModuleState& s = state();
        std::lock_guard lock(s.mutex);
        if (!s.exiting) h = hold_locked(s);
      }
      bool gone = false;
      {
        std::lock_guard lock(st->mutex);
        st->loading = false;
        gone = st->gone;
        if (!gone) st->hold = std::move(h);
      }
      // The preload went while this loaded: what it loaded goes too.
      if (gone) {
        h.reset();
        release_idle_pages();
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the take loads the module when it opens its encoder.
    state_->loading = false;
  }
}

Preload::~Preload() {
  {
    std::lock_guard lock(state_->mutex);
    state_->gone = true;
    state_->hold.reset();
    // A load still running lets the module go itself once it is done.
    if (state_->loading) return;
  }
  release_in_background();
}

void release_idle_pages() {
  ModuleState& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.loader.loaded()) return;
  // First, while the encoder's code is still mapped: it runs to free them.
  // A movie still being written (an export) keeps its tables. (No table
  // seen yet: nothing opened an encoder, which makes them.)
  if (const Module* m = s.current.load(std::memory_order_relaxed)) m->release_encoder_tables();
  // Nothing the module made is left, and none of its threads: every encoder
  // and track joins its threads before its free returns.
  if (!s.exiting && s.loader.unload_if_unheld()) s.current.store(nullptr, std::memory_order_release);
  // What stays mapped (all of it while a movie is open; otherwise the
  // libraries that cannot be unloaded) keeps its data, but not its code.
  drop_read_only_pages(s.files);
}

}  // namespace orvel_capture::media
