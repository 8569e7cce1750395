// The program's one way to load a module of its own (a shared object built
// beside it that it opens on first use): the module shows one symbol, its
// table of entry points as data, and the table's head says which build it is
// from. The loader reads the head before anything of the module is called,
// and calls nothing itself: a function found by name could only be called
// through a pointer of a type the loader guesses, which C++ leaves undefined
// when the guess differs from the definition. A module left from another
// build is refused, not called. While anything uses a module it holds it (Hold, bound to a scope),
// so the module is never let go under a caller, and a caller never has to
// remember to let it go on each of its exit paths.
//
// A module runs code the moment it is loaded (its constructors), before any
// check of its table: so a module is loaded only by absolute path from the
// program's own folders (base/module_path.hpp), and only a regular file
// owned by this user or by root that no one else may write; anything else is
// refused before it is loaded, with a message that names the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace orvel_base {

// What every module's table begins with, as its first member (so that the
// table's address is the head's).
struct ModuleTableHead {
  uint32_t abi;   // changes whenever the table does
  uint32_t size;  // sizeof the table
};

struct ModuleInfo {
  std::string file;                  // the file's name, "libglimara_extras.so"
  std::string entry;                 // the table's symbol: extern "C" const Table entry
  uint32_t abi = 0;                  // the table this build expects
  uint32_t size = 0;                 // and its size
  std::filesystem::path built_at;    // where the build put the file
  std::filesystem::path build_tree;  // the build's folder: `built_at` serves programs inside it
  std::string features;              // what is unavailable without it, said once on standard error
};

struct LoadedModule {
  void* handle = nullptr;       // dlopen's
  const void* table = nullptr;  // null when it could not be loaded
  std::string error;            // why not ("" once loaded)
};

// Why the file at `path` may not be loaded (it is not an absolute path, not
// a regular file, owned by another user than this one or root, or writable
// by group or others), naming it; "" when it may.
std::string refusal(const std::filesystem::path& path);

// The module at `path`, checked by `refusal` before it is loaded and by its
// table after; nothing is left loaded on failure.
LoadedModule load_module(const std::filesystem::path& path, const ModuleInfo& info);

// Where the module is looked for, in order, for a program at `executable`:
// lib/ of the tree the program's folder lies in, the program's own folder,
// and where the build put it while the program lies in that build.
std::vector<std::filesystem::path> module_candidates(const std::filesystem::path& executable,
                                                     const ModuleInfo& info);

class ModuleLoader {
 public:
  explicit ModuleLoader(ModuleInfo info);
  ModuleLoader(const ModuleLoader&) = delete;
  ModuleLoader& operator=(const ModuleLoader&) = delete;

  // The module held for as long as the hold lives; empty (no table, and
  // the loader's error) when it cannot be loaded.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

    const void* table() const { return table_; }
    explicit operator bool() const { return table_ != nullptr; }
    // Lets go before the scope ends.
    void reset();

   private:
    friend class ModuleLoader;
    Hold(ModuleLoader* owner, const void* table) : owner_(owner), table_(table) {}
    ModuleLoader* owner_ = nullptr;
    const void* table_ = nullptr;
  };

  // Loads the module unless it is loaded (from the first candidate that
  // loads; a failure is written once on standard error and not tried again)
  // and holds it.
  Hold hold();
  // Whether the module is loaded or can be (loading it when not yet tried).
  bool available();
  // Why it could not be loaded ("" once it is).
  std::string error();
  // Holds alive now.
  int holders();
  bool loaded();

  // With nothing holding the module, runs `before` with its table and then
  // unloads it; the next hold loads it again. False (and nothing done) while
  // anything holds it.
  bool unload_if_unheld(const std::function<void(const void* table)>& before = {});

  // From now on the module at `path` stands in (loaded as load_module does,
  // whether or not that succeeds): for tests of a module that cannot be
  // loaded.
  void use_for_tests(const std::filesystem::path& path);

  const ModuleInfo& module_info() const { return info_; }

 private:
  void load_locked();
  void release();

  const ModuleInfo info_;
  std::mutex mutex_;
  LoadedModule loaded_;
  bool tried_ = false;  // a failed load is not tried again
  int holders_ = 0;
};

}  // namespace orvel_base
