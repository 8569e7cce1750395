#include "app/recording/folder_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvel_app::folder_tree {

using orvel_capture::IoError;

namespace {

std::unexpected<IoError> last_error() { return std::unexpected(IoError::from_errno(errno)); }

}  // namespace

std::expected<std::vector<std::string>, IoError> list_names(int dir_fd) {
  // fdopendir takes the descriptor over, so it gets its own copy.
  const int own_fd = ::dup(dir_fd);
  if (own_fd < 0) return last_error();
  DIR* dir = ::fdopendir(own_fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(own_fd);
    return std::unexpected(IoError::from_errno(err));
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return std::unexpected(IoError::from_errno(err));
  return names;
}

std::expected<void, IoError> remove_entries(int dir_fd, std::string_view keep) {
  auto names = list_names(dir_fd);
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    if (!keep.empty() && name == keep) continue;
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return last_error();
    }
    if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) return last_error();
      auto emptied = remove_entries(sub);
      ::close(sub);
      if (!emptied) return emptied;
      if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) return last_error();
    } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return last_error();
    }
  }
  return {};
}

}  // namespace orvel_app::folder_tree
