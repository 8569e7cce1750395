#include "base/module_loader.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/module_path.hpp"

namespace orvel_base {

std::string refusal(const std::filesystem::path& path) {
  if (!path.is_absolute())
    return path.string() + " is not an absolute path: modules load only from Glimara's own folder";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return path.string() + ": " + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return path.string() + " is not a regular file";
  if (st.st_uid != ::getuid() && st.st_uid != 0)
    return path.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return path.string() + " may be changed by other users";
  return {};
}

LoadedModule load_module(const std::filesystem::path& path, const ModuleInfo& info) {
  LoadedModule r;
  if (std::string why = refusal(path); !why.empty()) {
    r.error = std::move(why);
    return r;
  }
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    r.error = why != nullptr ? why : "cannot load " + path.string();
    return r;
  }
  const auto* head = static_cast<const ModuleTableHead*>(dlsym(lib, info.entry.c_str()));
  if (head == nullptr) {
    r.error = path.string() + " is not the module (no " + info.entry + ")";
  } else if (head->abi != info.abi || head->size != info.size) {
    r.error = path.string() + " is from another build of Glimara";
  } else {
    r.handle = lib;
    r.table = head;
    return r;
  }
  dlclose(lib);
  return r;
}

std::vector<std::filesystem::path> module_candidates(const std::filesystem::path& executable,
                                                     const ModuleInfo& info) {
  return module_candidates(executable, info.file, info.built_at, info.build_tree);
}

ModuleLoader::ModuleLoader(ModuleInfo info) : info_(std::move(info)) {}

ModuleLoader::Hold::Hold(Hold&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), table_(std::exchange(other.table_, nullptr)) {}

ModuleLoader::Hold& ModuleLoader::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    reset();
    owner_ = std::exchange(other.owner_, nullptr);
    table_ = std::exchange(other.table_, nullptr);
  }
  return *this;
}

ModuleLoader::Hold::~Hold() { reset(); }

void ModuleLoader::Hold::reset() {
  if (owner_ != nullptr) std::exchange(owner_, nullptr)->release();
  table_ = nullptr;
}

void ModuleLoader::load_locked() {
  if (loaded_.table != nullptr || tried_) return;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  LoadedModule first_failure;
  const auto candidates = module_candidates(ec ? std::filesystem::path() : self, info_);
  for (const auto& path : candidates) {
    if (!std::filesystem::exists(path, ec)) continue;
    LoadedModule l = load_module(path, info_);
    // A file refused unloaded is said at once, even when another place
    // holds a module that serves.
    if (l.table == nullptr && !refusal(path).empty())
      std::fprintf(stderr, "glimara: refused to load %s\n", l.error.c_str());
    if (l.table != nullptr) {
      loaded_ = std::move(l);
      return;
    }
    if (first_failure.error.empty()) first_failure = std::move(l);
  }
  if (first_failure.error.empty()) {
    first_failure.error = info_.file + " not found in Glimara's own folders";
    for (size_t i = 0; i < candidates.size(); ++i)
      first_failure.error += (i == 0 ? ": " : ", ") + candidates[i].parent_path().string();
  }
  // Said once, whichever caller asked first; the caller's own failure then
  // reaches the user.
  std::fprintf(stderr, "glimara: %s unavailable: %s (%s)\n", info_.features.c_str(), info_.file.c_str(),
               first_failure.error.c_str());
  tried_ = true;
  loaded_ = std::move(first_failure);
}

ModuleLoader::Hold ModuleLoader::hold() {
  std::lock_guard lock(mutex_);
  load_locked();
  if (loaded_.table == nullptr) return {};
  ++holders_;
  return Hold(this, loaded_.table);
}

void ModuleLoader::release() {
  std::lock_guard lock(mutex_);
  --holders_;
}

bool ModuleLoader::available() {
  std::lock_guard lock(mutex_);
  load_locked();
  return loaded_.table != nullptr;
}

std::string ModuleLoader::error() {
  std::lock_guard lock(mutex_);
  load_locked();
  return loaded_.error;
}

int ModuleLoader::holders() {
  std::lock_guard lock(mutex_);
  return holders_;
}

bool ModuleLoader::loaded() {
  std::lock_guard lock(mutex_);
  return loaded_.table != nullptr;
}

bool ModuleLoader::unload_if_unheld(const std::function<void(const void* table)>& before) {
  std::lock_guard lock(mutex_);
  if (loaded_.table == nullptr) return true;
  if (holders_ > 0) {
    return false;
  }
  if (before) before(loaded_.table);
  if (loaded_.handle != nullptr) dlclose(loaded_.handle);
  loaded_ = LoadedModule{};
  return true;
}

void ModuleLoader::use_for_tests(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  loaded_ = load_module(path, info_);
  tried_ = true;
}

}  // namespace orvel_base
