// A slow FUSE folder (tests/support/probes/slow_folder.cpp) mounted for a
// test: a folder without fallocate whose every write request waits, as a
// network share.
#pragma once

#include <signal.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

// The slow folder's program; empty where libfuse3 was not there to build it.
#ifndef GLIMARA_SLOW_FOLDER
#define GLIMARA_SLOW_FOLDER ""
#endif

namespace test_support {

// Why a slow folder cannot be mounted here; empty when it can.
inline std::string slow_folder_unavailable() {
  if (::geteuid() != 0) return "mounting a FUSE folder needs root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse here";
  if (std::string(GLIMARA_SLOW_FOLDER).empty()) return "built without libfuse3";
  return {};
}

inline constexpr uint32_t kFuseMagic = 0x65735546;

// The slow folder, mounted over `at`, passing through to `backing`; ended
// and unmounted with the object.
class SlowFolder {
 public:
  SlowFolder(const std::filesystem::path& backing, const std::filesystem::path& at,
             const std::filesystem::path& count, int delay_ms)
      : at_(at) {
    std::filesystem::create_directories(backing);
    std::filesystem::create_directories(at);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(GLIMARA_SLOW_FOLDER, GLIMARA_SLOW_FOLDER, backing.c_str(), count.c_str(),
              std::to_string(delay_ms).c_str(), at.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      struct statfs st {};
      if (::statfs(at.c_str(), &st) == 0 && static_cast<uint32_t>(st.f_type) == kFuseMagic) {
        mounted_ = true;
        return;
      }
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~SlowFolder() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  pid_t pid_ = -1;
  bool mounted_ = false;
};

}  // namespace test_support
