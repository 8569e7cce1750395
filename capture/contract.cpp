#include "capture/contract.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>

#include <cerrno>

namespace orvel_capture {

ClockInstant ClockInstant::now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ClockInstant{static_cast<uint64_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec)};
}

VideoFrame::VideoFrame(VideoFrame&& other) noexcept
    : data(std::move(other.data)),
      t_ns(other.t_ns),
      release(std::exchange(other.release, nullptr)),
      pixel_buffer(std::exchange(other.pixel_buffer, nullptr)),
      width(other.width),
      height(other.height) {
  other.data.clear();
}

VideoFrame& VideoFrame::operator=(VideoFrame&& other) noexcept {
  if (this != &other) {
    reset();
    data = std::move(other.data);
    other.data.clear();
    t_ns = other.t_ns;
    release = std::exchange(other.release, nullptr);
    pixel_buffer = std::exchange(other.pixel_buffer, nullptr);
    width = other.width;
    height = other.height;
  }
  return *this;
}

void VideoFrame::reset() noexcept {
  std::vector<uint8_t>().swap(data);
  // Taken out first so that a release that throws or re-enters cannot run twice.
  Release run = std::exchange(release, nullptr);
  void* buffer = std::exchange(pixel_buffer, nullptr);
  if (run) run(buffer);
}

namespace {

// The path one component up, or none at a root or an empty path.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
  if (path.empty() || !path.has_relative_path()) return std::nullopt;
  std::filesystem::path parent = path.parent_path();
  if (parent == path) return std::nullopt;
  return parent;
}

}  // namespace

std::expected<uint64_t, IoError> free_disk_space(const std::filesystem::path& path) {
  std::filesystem::path probe = path;
  struct stat st {};
  while (::stat(probe.c_str(), &st) != 0) {
    std::optional<std::filesystem::path> parent = parent_of(probe);
    if (!parent) {
      return std::unexpected(IoError::custom(std::errc::no_such_file_or_directory,
                                             "no existing parent directory for disk space check"));
    }
    probe = std::move(*parent);
  }
  struct statvfs vfs {};
  if (::statvfs(probe.c_str(), &vfs) != 0) return std::unexpected(IoError::from_errno(errno));
  return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

}  // namespace orvel_capture
