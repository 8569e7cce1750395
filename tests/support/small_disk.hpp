// A tmpfs of a chosen size mounted over a folder of the test's own, so that
// the free space the application measures there is known and can change
// while it runs: a remount with a larger size frees space, as a user who
// deletes files does. Mounting needs root; without it the test skips.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace test_support {

class SmallDisk {
 public:
  // Mounts a tmpfs of `size` ("5m", "64g") over `at`, made when missing.
  SmallDisk(std::filesystem::path at, const std::string& size) : at_(std::move(at)) {
    std::error_code ec;
    std::filesystem::create_directories(at_, ec);
    if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = std::strerror(errno);
    }
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }

  bool mounted() const { return mounted_; }
  // Why the mount failed.
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return at_; }

  // Takes every free block with one file (`name` in the disk), so that the
  // next write finds the disk full; removing the file frees them again.
  std::filesystem::path fill(const std::string& name = "filler") const {
    const std::filesystem::path file = at_ / name;
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) return file;
    static const char block[4096] = {};
    while (std::fwrite(block, 1, sizeof block, f) == sizeof block && std::fflush(f) == 0) {
    }
    std::fclose(f);
    return file;
  }

  // Gives the file system a new size, keeping what it holds.
  bool resize(const std::string& size) {
    return mounted_ && ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT, ("size=" + size).c_str()) == 0;
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace test_support
