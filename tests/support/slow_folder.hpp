// A slow share (share_folder.hpp, tests/support/probes/slow_folder.cpp)
// mounted for a test: a folder without fallocate whose every write request
// waits, as a network share.
#pragma once

#include <filesystem>
#include <string>

#include "support/share_folder.hpp"

// The slow folder's program; empty where libfuse3 was not there to build it.
#ifndef GLIMARA_SLOW_FOLDER
#define GLIMARA_SLOW_FOLDER ""
#endif

namespace test_support {

// Why a slow folder cannot be mounted here; empty when it can.
inline std::string slow_folder_unavailable() { return share_folder_unavailable(GLIMARA_SLOW_FOLDER); }

// The slow folder, mounted over `at`, passing through to `backing`: each
// write request waits `delay_ms` first, their number so far kept in the
// file `count`. Ended and unmounted with the object.
class SlowFolder {
 public:
  SlowFolder(const std::filesystem::path& backing, const std::filesystem::path& at,
             const std::filesystem::path& count, int delay_ms)
      : share_(GLIMARA_SLOW_FOLDER, backing, at,
               {backing.string(), count.string(), std::to_string(delay_ms), at.string()}) {}
  bool mounted() const { return share_.mounted(); }

 private:
  ShareFolder share_;
};

}  // namespace test_support
