#include "app/recording/bundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "app/recording/folder_tree.hpp"
#include "app/util/timestamps.hpp"
#include "base/text.hpp"

namespace orvel_app {

namespace fs = std::filesystem;
using orvel_capture::IoError;

namespace {

constexpr std::string_view kTitleFile = "name.json";

std::unexpected<IoError> last_error() { return std::unexpected(IoError::from_errno(errno)); }

// Whether anything, even a dangling symbolic link, has that name.
bool taken(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

IoError symlink_refused() {
  return IoError::custom(std::errc::too_many_symbolic_link_levels,
                         "refusing to empty a recording bundle that is a symbolic link");
}

}  // namespace

// ---------------------------------------------------------------------------

namespace live {

fs::path next_bundle_path_for(const fs::path& recordings, std::string_view timestamp) {
  const std::string stem = "Glimara-" + std::string(timestamp);
  const std::string extension = "." + std::string(kBundleExtension);
  fs::path candidate = recordings / (stem + extension);
  for (uint64_t n = 2; taken(candidate); ++n) {
    candidate = recordings / (stem + "-" + std::to_string(n) + extension);
  }
  return candidate;
}

fs::path next_bundle_path_in(const fs::path& recordings) {
  return next_bundle_path_for(recordings, timestamps::file_timestamp());
}

}  // namespace live

namespace recovery {

std::string recording_lock_text(uint64_t unix_seconds) {
  return "orvel-recording\nstarted=" + std::to_string(unix_seconds) + "\n";
}

std::expected<void, IoError> write_recording_lock(const fs::path& bundle) {
  const std::string text = recording_lock_text(timestamps::unix_now());
  const fs::path path = bundle / kLockFileName;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(IoError::from_errno(err));
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return last_error();
  return {};
}

std::expected<void, IoError> clear_recording_lock(const fs::path& bundle) {
  if (::unlink((bundle / kLockFileName).c_str()) != 0) return last_error();
  return {};
}

}  // namespace recovery

namespace project {

bool is_project_bundle_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  return orvel_base::text::equals_ignoring_ascii_case(name.substr(dot + 1), live::kBundleExtension) &&
         orvel_base::text::is_valid_utf8(name);
}

std::string project_display_stem(std::string_view name) {
  if (!is_project_bundle_name(name)) return std::string(name);
  return std::string(name.substr(0, name.rfind('.')));
}

}  // namespace project

namespace library {

std::expected<void, IoError> clear_recording_keep_title(const fs::path& bundle) {
  if (!project::is_project_bundle_name(bundle.filename().native())) return {};
  struct stat st {};
  if (::lstat(bundle.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) return std::unexpected(symlink_refused());
  if (!S_ISDIR(st.st_mode)) return {};
  // O_NOFOLLOW closes the gap between the check above and the open.
  const int fd = ::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? std::unexpected(symlink_refused()) : last_error();
  auto emptied = folder_tree::remove_entries(fd, kTitleFile);
  ::close(fd);
  return emptied;
}

}  // namespace library

}  // namespace orvel_app
