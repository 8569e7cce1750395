#include "app/screenshot/naming.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

namespace orvel_app::screenshot {

namespace fs = std::filesystem;

namespace {

// Creates `path` only when nothing of that name exists (a dangling symbolic
// link counts as existing). Returns 0, EEXIST or another errno value.
int claim(const fs::path& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

}  // namespace

ScreenshotResult<fs::path> unique_shot_path(const fs::path& folder, std::string_view stem) {
  for (uint64_t n = 1;; ++n) {
    fs::path candidate = folder / (n == 1 ? fmt::format("{}.png", stem) : fmt::format("{}-{}.png", stem, n));
    const int err = claim(candidate);
    if (err == 0) return candidate;
    if (err != EEXIST)
      return std::unexpected(ScreenshotError::io(std::error_code(err, std::generic_category())));
  }
}

ScreenshotResult<fs::path> next_shot_path(const fs::path& folder) {
  return unique_shot_path(folder, "Glimara-" + file_timestamp());
}

ScreenshotResult<fs::path> next_pin_drag_path(const fs::path& folder) {
  return unique_shot_path(folder, "orvel-" + file_timestamp());
}

namespace {

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

fs::path with_png_extension(const fs::path& path) {
  // std::filesystem draws the extension the usual way: after the last dot of
  // the file name, where a leading dot starts none and ".." has none.
  const std::string ext = path.extension().string();
  if (ext.size() > 1 && equals_ascii_nocase(std::string_view(ext).substr(1), "png")) return path;
  fs::path out = path;
  out.replace_extension("png");
  return out;
}

}  // namespace orvel_app::screenshot
