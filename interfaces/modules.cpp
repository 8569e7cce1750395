#include "interfaces/modules.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvel_modules {

orvel_base::ModuleInfo info(Module module) {
  if (module == Module::Media)
    return {.file = "libglimara_media.so",
            .entry = "glimara_media_table",
            .abi = orvel_media::kAbi,
            .size = sizeof(orvel_media::Api),
            .built_at = GLIMARA_MEDIA_MODULE,
            .build_tree = GLIMARA_BUILD_TREE,
            .features = "recording and movie export are"};
  return {.file = "libglimara_extras.so",
          .entry = "glimara_extras_table",
          .abi = orvel_extras::kAbi,
          .size = sizeof(orvel_extras::Api),
          .built_at = GLIMARA_EXTRAS_MODULE,
          .build_tree = GLIMARA_BUILD_TREE,
          .features = "text recognition and TIFF/OpenEXR/AVIF saving are"};
}

std::vector<std::filesystem::path> candidates(Module module, const std::filesystem::path& executable) {
  return orvel_base::module_candidates(executable, info(module));
}

}  // namespace orvel_modules

namespace orvel_modules::media {

namespace {

struct ModuleState {
  orvel_base::ModuleLoader loader{info(orvel_modules::Module::Media)};
  std::mutex mutex;
  // The table while loaded; read without the lock by the entry points,
  // which only run while a track holds the module.
  std::atomic<const Module*> current{nullptr};
  // What each open track holds, until it is freed.
  std::unordered_map<const void*, orvel_base::ModuleLoader::Hold> open;
};

// Never destroyed: a track may still be closing at exit.
ModuleState& state() {
  static auto* s = new ModuleState;
  return *s;
}

// The module held, loading it when it is not loaded; with the lock held.
orvel_base::ModuleLoader::Hold hold_locked(ModuleState& s) {
  orvel_base::ModuleLoader::Hold h = s.loader.hold();
  if (!h) return h;
  s.current.store(static_cast<const Module*>(h.table()), std::memory_order_release);
  return h;
}

// The loaded module's own entry points, with `object` (a track it is
// about to open) counted as one more holder until forget(object).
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

// For entry points that take a track: its holder keeps the module
// loaded. Called without one (a null track, say) while the module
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

// What the program calls: counting opens and frees, forwarding the rest.
constexpr Module kCounted{
    .head = {orvel_media::kAbi, sizeof(Module)},
    .track_open = open_track,
    .track_open_from = Forward<&Module::track_open_from>::call,
    .track_frame_at = Forward<&Module::track_frame_at>::call,
    .track_duration = Forward<&Module::track_duration>::call,
    .track_open_count = Forward<&Module::track_open_count>::call,
    .track_free = free_track,
};

}  // namespace

const Module* module() {
  ModuleState& s = state();
  std::lock_guard lock(s.mutex);
  // Held only by what it opens; loaded, it stays.
  return hold_locked(s) ? &kCounted : nullptr;
}

std::string load_error() { return state().loader.error(); }

int holders() { return state().loader.holders(); }

}  // namespace orvel_modules::media

namespace orvel_modules::extras {

namespace {

// Never destroyed: a recogniser may still be running on another thread as
// the process exits.
orvel_base::ModuleLoader& loader() {
  static auto* l = new orvel_base::ModuleLoader(info(orvel_modules::Module::Extras));
  return *l;
}

}  // namespace

Loaded load(const std::filesystem::path& path) {
  orvel_base::LoadedModule l = orvel_base::load_module(path, info(orvel_modules::Module::Extras));
  Loaded r{static_cast<const orvel_extras::Api*>(l.table), std::move(l.error)};
  // Only checked: the module this process uses is the loader's.
  if (l.handle != nullptr) dlclose(l.handle);
  return r;
}

Held hold() {
  Held h;
  h.hold = loader().hold();
  h.api = static_cast<const orvel_extras::Api*>(h.hold.table());
  if (h.api == nullptr) h.error = loader().error();
  return h;
}

bool available() { return loader().available(); }

void use_module_for_tests(const std::filesystem::path& path) { loader().use_for_tests(path); }

std::string unavailable(std::string_view feature, std::string_view why) {
  return std::string(feature) + " is unavailable: its module " + info(orvel_modules::Module::Extras).file +
         " could not be loaded (" + std::string(why) + ")";
}

}  // namespace orvel_modules::extras
