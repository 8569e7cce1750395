// A FUSE folder (tests/support/probes/hanging_folder.cpp) mounted for a
// test that stops answering on demand, as a network share does: while it
// hangs, every call into it waits until it is told to answer again.
#pragma once

#include <signal.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

// The hanging folder's program; empty where libfuse3 was not there to build it.
#ifndef GLIMARA_HANGING_FOLDER
#define GLIMARA_HANGING_FOLDER ""
#endif

namespace test_support {

// Why a hanging folder cannot be mounted here; empty when it can.
inline std::string hanging_folder_unavailable() {
  if (::geteuid() != 0) return "mounting a FUSE folder needs root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse here";
  if (std::string(GLIMARA_HANGING_FOLDER).empty()) return "built without libfuse3";
  return {};
}

// The folder mounted over `at`, passing through to `backing`, told what to
// do through `control`; answering again, ended and unmounted with the
// object, so that no call of the test's program stays held.
class HangingFolder {
 public:
  HangingFolder(const std::filesystem::path& backing, const std::filesystem::path& at,
                const std::filesystem::path& control)
      : at_(at), control_(control) {
    std::filesystem::create_directories(backing);
    std::filesystem::create_directories(at);
    std::filesystem::create_directories(control);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(GLIMARA_HANGING_FOLDER, GLIMARA_HANGING_FOLDER, backing.c_str(), control.c_str(), at.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    constexpr uint32_t kFuseMagic = 0x65735546;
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
  HangingFolder(const HangingFolder&) = delete;
  HangingFolder& operator=(const HangingFolder&) = delete;
  ~HangingFolder() {
    answer();
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool mounted() const { return mounted_; }

  // From now on every call into the folder waits.
  void hang() { std::ofstream(control_ / "hang") << "hang\n"; }
  // The held calls go on, and the next ones are answered at once.
  void answer() {
    std::error_code ec;
    std::filesystem::remove(control_ / "hang", ec);
  }
  // Calls into the folder being held now.
  long held() const {
    std::ifstream in(control_ / "held");
    long n = 0;
    in >> n;
    return n;
  }

 private:
  std::filesystem::path at_;
  std::filesystem::path control_;
  pid_t pid_ = -1;
  bool mounted_ = false;
};

}  // namespace test_support
