#include "capture/contract.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>

#include <cerrno>

namespace orvel_capture {

IoError IoError::from_errno(int err) { return IoError{std::error_code(err, std::system_category()), {}}; }

CaptureError CaptureError::io(IoError error) {
  CaptureError e(Kind::Io, error.text());
  e.io_ = std::move(error);
  return e;
}

CaptureError CaptureError::other(WrappedError error) {
  CaptureError e(Kind::Other, std::move(error.message));
  e.cause_ = std::move(error.cause);
  return e;
}

std::string_view CaptureError::kind_name() const {
  switch (kind_) {
    case Kind::PermissionDenied:
      return "PermissionDenied";
    case Kind::TargetUnavailable:
      return "TargetUnavailable";
    case Kind::Encoder:
      return "Encoder";
    case Kind::DiskFull:
      return "DiskFull";
    case Kind::Io:
      return "Io";
    case Kind::Other:
      return "Other";
  }
  return "Other";
}

std::string CaptureError::text() const {
  switch (kind_) {
    case Kind::PermissionDenied:
      return "missing capture permission: " + detail_ + " (grant access in System Settings)";
    case Kind::TargetUnavailable:
      return "capture target unavailable: " + detail_;
    case Kind::Encoder:
      return "encoder error: " + detail_;
    case Kind::DiskFull:
      return "not enough disk space";
    case Kind::Io:
      return "I/O error: " + detail_;
    case Kind::Other:
      return detail_;
  }
  return detail_;
}

std::optional<std::string> CaptureError::cause() const {
  if (kind_ == Kind::Io) return detail_;
  if (kind_ == Kind::Other) return cause_;
  return std::nullopt;
}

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
