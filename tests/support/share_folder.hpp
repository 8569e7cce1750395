// A FUSE folder of the tests' own that stands for a network share
// (tests/support/probes/passthrough.hpp, and the programs that say how it is
// slow: hanging_folder.hpp, slow_folder.hpp), mounted over a folder for a
// test, passing through to a backing folder; ended and unmounted with the
// object.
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
#include <vector>

namespace test_support {

// Why the share `program` cannot be mounted here; empty when it can. An
// empty `program` was not built, libfuse3 missing.
inline std::string share_folder_unavailable(const std::string& program) {
  if (::geteuid() != 0) return "mounting a FUSE folder needs root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse here";
  if (program.empty()) return "built without libfuse3";
  return {};
}

inline constexpr uint32_t kFuseMagic = 0x65735546;

class ShareFolder {
 public:
  // `program` run with `args`, which name the folder it mounts at `at`
  // (made, as `backing` is, when missing); mounted() once the kernel shows
  // the folder there, within half a minute.
  ShareFolder(const std::string& program, const std::filesystem::path& backing,
              const std::filesystem::path& at, std::vector<std::string> args)
      : at_(at) {
    std::filesystem::create_directories(backing);
    std::filesystem::create_directories(at);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execv(program.c_str(), argv.data());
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
  ShareFolder(const ShareFolder&) = delete;
  ShareFolder& operator=(const ShareFolder&) = delete;
  ~ShareFolder() {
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
