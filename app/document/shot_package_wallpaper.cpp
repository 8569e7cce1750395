#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/document/shot_package.hpp"
#include "app/document/shot_package_parts.hpp"
#include "core/files.hpp"
#include "core/folders.hpp"

// Wallpapers: a look's wallpaper file goes into a package as it is, and comes
// out of one into a private file that the open documents share.

namespace orvel_app::shot_package {

namespace detail {

bool is_supported_picture(std::string_view bytes, const PackageLimits& limits) {
  return decode_package_image(as_span(bytes), limits.image).has_value();
}

}  // namespace detail

namespace {

using namespace detail;

// Folder inside the private temporary folder that holds extracted wallpapers.
constexpr std::string_view kWallpaperFolder = "orvel-snip";
// Extracted file names keep at most this many bytes of the package's stem
// and of the entry's name, well within NAME_MAX.
constexpr size_t kMaxNamePart = 96;

// A regular file's bytes, at most `cap` of them; none for anything else. One
// descriptor, opened without blocking, serves the type check and the read.
std::optional<Bytes> read_regular_file(const fs::path& path, uint64_t cap) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<Bytes> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= cap) {
    out.emplace();
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) break;
      if (n < 0 || out->size() + static_cast<uint64_t>(n) > cap) {
        out.reset();
        break;
      }
      out->append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

// 16 hexadecimal digits that no other load of this process picks.
std::string unique_token() {
  static std::atomic<uint64_t> counter{0};
  uint64_t random = 0;
  if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) random = 0;
  return fmt::format("{:016x}", random ^ (counter.fetch_add(1) * 0x9e3779b97f4a7c15ull));
}

// The folder for extracted wallpapers: inside the process's private
// temporary folder (mode 0700), so no other user can see or replace them.
std::optional<fs::path> wallpaper_folder() {
  auto base = orvel_core::folders::private_temp_dir();
  if (!base) return std::nullopt;
  fs::path dir = *base / std::string(kWallpaperFolder);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return dir;
}

// Marks a wallpaper folder as used by a running process: each process holds
// a shared lock on it for as long as it runs, and a folder whose mark nobody
// holds is a leftover.
constexpr std::string_view kInUseMark = ".in-use";

// Takes this process's hold on a wallpaper folder, once per folder (a new
// one is made when a temp cleaner removed the last).
void hold_wallpaper_folder(const fs::path& dir) {
  static std::mutex mutex;
  static auto* held = new std::set<fs::path>;  // never destroyed, like the holds
  std::lock_guard lock(mutex);
  if (held->contains(dir)) return;
  const fs::path mark = dir / std::string(kInUseMark);
  const int fd = ::open(mark.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Left open for the life of the process: closing would let the hold go.
  if (fd >= 0 && ::flock(fd, LOCK_SH) == 0) held->insert(dir);
}

// The wallpapers extracted by this process, by content, so that every open
// of one package (or of packages sharing a wallpaper) uses one file. Never
// destroyed: documents may still let go of theirs while the process exits.
struct ExtractedWallpapers {
  std::mutex mutex;
  std::map<std::pair<size_t, size_t>, std::weak_ptr<const ExtractedWallpaper>> by_content;  // (size, hash)
};

ExtractedWallpapers& extracted_wallpapers() {
  static auto* all = new ExtractedWallpapers;
  return *all;
}

// Whether the file at `path` holds exactly `bytes`.
bool file_holds(const fs::path& path, std::string_view bytes) {
  auto text = orvel_core::files::read_all(path);
  return text && *text == bytes;
}

// Writes the wallpaper of a loaded package to a new file named
// "{package stem}-{unique}-{entry leaf}"; none on any failure.
std::optional<fs::path> write_wallpaper_file(const fs::path& package, std::string_view entry,
                                             std::string_view bytes) {
  const std::optional<fs::path> dir = wallpaper_folder();
  if (!dir) return std::nullopt;
  hold_wallpaper_folder(*dir);
  const std::string package_name = package.filename().string();
  std::string_view stem = stem_of(package_name);
  if (stem.empty() || !is_utf8(stem)) stem = "shot";
  std::string_view leaf = leaf_of(entry);
  if (leaf.empty() || !is_utf8(leaf) || leaf.size() > kMaxNamePart) leaf = "wallpaper.png";
  stem = cut_utf8(stem, kMaxNamePart);
  // Published whole under a name no other file holds, never into one
  // claimed first (a file of that name is left as it is).
  auto written = orvel_core::files::write_new_named(
      *dir,
      [&](int n) { return n > 8 ? std::string() : fmt::format("{}-{}-{}", stem, unique_token(), leaf); },
      bytes, 0600);
  if (!written) return std::nullopt;
  return *written;
}

// The extracted file holding `bytes`: the one an open document already uses
// when there is one, else a new one.
std::shared_ptr<const ExtractedWallpaper> extract_package_wallpaper(const fs::path& package,
                                                                    std::string_view entry,
                                                                    std::string_view bytes) {
  ExtractedWallpapers& all = extracted_wallpapers();
  const std::pair<size_t, size_t> key{bytes.size(), std::hash<std::string_view>{}(bytes)};
  std::lock_guard lock(all.mutex);
  if (auto it = all.by_content.find(key); it != all.by_content.end()) {
    if (auto held = it->second.lock(); held && file_holds(held->path, bytes)) return held;
  }
  std::optional<fs::path> path = write_wallpaper_file(package, entry, bytes);
  if (!path) return nullptr;
  auto made = std::make_shared<const ExtractedWallpaper>(std::move(*path));
  all.by_content[key] = made;
  // Entries of closed documents go as new ones come.
  std::erase_if(all.by_content, [](const auto& e) { return e.second.expired(); });
  return made;
}

}  // namespace

namespace detail {

std::optional<WallpaperEntry> read_wallpaper_file(std::string_view text, const PackageLimits& limits) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return std::nullopt;
  const fs::path path{std::string(trimmed)};
  std::optional<Bytes> bytes = read_regular_file(path, limits.max_entry_bytes);
  if (!bytes || !is_supported_picture(*bytes, limits)) return std::nullopt;
  const std::string file_name = path.filename().string();
  const std::optional<std::string_view> ext = extension_of(file_name);
  const std::string_view kept = ext && !ext->empty() && is_utf8(*ext) ? *ext : std::string_view("png");
  return WallpaperEntry{fmt::format("wallpaper.{}", kept), std::move(*bytes)};
}

void load_wallpaper(zip_t* archive, const fs::path& package, LoadedShotPackage& loaded,
                    const PackageLimits& limits) {
  auto& style = loaded.project.background.style;
  if (!style || !style->wallpaper) return;
  const std::string entry = *style->wallpaper;
  auto bytes = read_package_entry(archive, entry, limits.max_entry_bytes);
  if (!bytes || !is_supported_picture(*bytes, limits)) return;
  if (auto file = extract_package_wallpaper(package, entry, *bytes)) {
    style->wallpaper = file->path.string();
    loaded.wallpaper_file = std::move(file);
  }
}

}  // namespace detail

void prune_wallpaper_leftovers() {
  const std::optional<fs::path> own = wallpaper_folder();
  if (!own) return;
  hold_wallpaper_folder(*own);
  // Every run keeps its private temporary folder beside the others.
  const fs::path runs = own->parent_path().parent_path();
  std::error_code ec;
  for (const auto& run : fs::directory_iterator(runs, ec)) {
    const fs::path dir = run.path() / std::string(kWallpaperFolder);
    if (dir == *own || !run.path().filename().string().starts_with("glimara-")) continue;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    const fs::path mark = dir / std::string(kInUseMark);
    const int fd = ::open(mark.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool unheld = fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (unheld) {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace orvel_app::shot_package
