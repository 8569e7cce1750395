#include "capture/media_module.hpp"

#include <dlfcn.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "base/module_path.hpp"

namespace orvel_capture::media {

namespace {

constexpr const char* kName = "libglimara_media.so";

struct Loaded {
  Module module{};
  bool ok = false;
  std::string error;
  // The files the module brought into the process: itself and the
  // libraries it needs that nothing had loaded before.
  std::set<std::string> files;
};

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

// Set once the module has been looked for.
std::atomic<const Loaded*> loaded_once{nullptr};

const Loaded& loaded() {
  // Never unloaded: encoder threads may still be finishing at exit.
  static const Loaded* result = [] {
    auto* r = new Loaded;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    void* lib = nullptr;
    const std::set<std::string> before = mapped_files();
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
    for (const std::string& file : mapped_files())
      if (!before.contains(file)) r->files.insert(file);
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
    ok &= bind(lib, m.release_encoder_tables, "orvel_media_release_encoder_tables", r->error);
    r->ok = ok;
    return r;
  }();
  loaded_once.store(result, std::memory_order_release);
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

void release_idle_pages() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const Loaded* once = loaded_once.load(std::memory_order_acquire);
  if (once == nullptr || !once->ok || once->files.empty()) return;
  const Loaded& l = *once;
  // First, while the encoder's code is still mapped: it runs to free them.
  // A movie still being written (an export) keeps its tables.
  l.module.release_encoder_tables();
  // Only mappings that cannot be written and hold no private copy of a page:
  // dropping those loses nothing, the next touch maps the file's page
  // again from the page cache. Relocated data (a private copy) stays.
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
                        slash != std::string::npos && l.files.contains(line.substr(slash));
    } else if (range.candidate && line.starts_with("Anonymous:")) {
      if (std::stoull(line.substr(10)) == 0) drop.push_back(range);
      range.candidate = false;
    }
  }
  for (const Range& r : drop) madvise(reinterpret_cast<void*>(r.from), r.to - r.from, MADV_DONTNEED);
}

}  // namespace orvel_capture::media
