#include "app/screenshot/naming.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "core/files.hpp"

namespace orvel_app::screenshot {

namespace fs = std::filesystem;

namespace {

// Far more numbered names than a folder holds for one stem: a folder that
// has them all is treated as full.
constexpr int kMaxNumberedNames = 100000;
constexpr unsigned kFileMode = 0666;

}  // namespace

ScreenshotResult<fs::path> write_new_shot(const fs::path& folder, std::string_view stem,
                                          std::string_view bytes) {
  auto written = orvel_core::files::write_new_named(
      folder,
      [stem](int n) {
        if (n > kMaxNumberedNames) return std::string();
        return n == 1 ? fmt::format("{}.png", stem) : fmt::format("{}-{}.png", stem, n);
      },
      bytes, kFileMode);
  if (!written) return std::unexpected(ScreenshotError::io(written.error()));
  return std::move(*written);
}

ScreenshotResult<fs::path> write_next_shot(const fs::path& folder, std::string_view bytes) {
  return write_new_shot(folder, "Glimara-" + file_timestamp(), bytes);
}

ScreenshotResult<fs::path> write_next_pin_drag(const fs::path& folder, std::string_view bytes) {
  return write_new_shot(folder, "orvel-" + file_timestamp(), bytes);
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
