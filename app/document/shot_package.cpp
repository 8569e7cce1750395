#include "app/document/shot_package.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/screenshot/codecs/codecs.hpp"
#include "app/screenshot/codecs/decode.hpp"
#include "app/screenshot/naming.hpp"
#include "base/text.hpp"
#include "core/files.hpp"
#include "core/folders.hpp"

namespace orvel_app::shot_package {
namespace {

namespace fs = std::filesystem;
using orvel_capture::CaptureRect;

// The text for an entry that the archive lacks.
constexpr std::string_view kEntryMissing = "specified file not found in archive";
constexpr std::string_view kPngEncode = "png encode";
// Folder inside the private temporary folder that holds extracted wallpapers.
constexpr std::string_view kWallpaperFolder = "orvel-snip";
// Extracted file names keep at most this many bytes of the package's stem
// and of the entry's name, well within NAME_MAX.
constexpr size_t kMaxNamePart = 96;
// zlib's default level; libzip's own default for Deflate is the slowest, 9.
constexpr zip_uint32_t kDeflateLevel = 6;
// Regular file, rw-r--r--, in the upper half of a zip entry's external
// attributes as Unix zip tools store it.
constexpr uint32_t kEntryMode = 0100644;

using Bytes = std::string;
template <class T>
using TextResult = std::expected<T, std::string>;

std::unexpected<ShotPackageError> fail(std::string message) {
  return std::unexpected(ShotPackageError{std::move(message)});
}

std::span<const uint8_t> as_span(std::string_view bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// ---------------------------------------------------------------------------
// Text helpers

// White space as Unicode defines it, so that a name of ideographic spaces
// counts as blank too.
std::string_view trim(std::string_view s) { return orvel_base::text::trim_unicode(s); }

bool is_utf8(std::string_view s) { return orvel_base::text::is_valid_utf8(s); }

// `s` cut to at most `max` bytes at a character boundary.
std::string_view cut_utf8(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80) --end;
  return s.substr(0, end);
}

// The text after the last dot of a file name, when that dot is not its first
// character; none otherwise.
std::optional<std::string_view> extension_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// The name without its extension (the whole name when it has none).
std::string_view stem_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// Entry names come from the document: anything that could reach outside a
// folder once extracted (an absolute path, a ".." component, a NUL) is
// refused, whatever the archive holds.
bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = name.find_first_of("/\\", start);
    const std::string_view part = name.substr(start, end == std::string_view::npos ? name.npos : end - start);
    if (part == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

// The last component of an entry name.
std::string_view leaf_of(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::string index_name(std::string_view prefix, size_t index) {
  return fmt::format("{}-{}.png", prefix, index);
}

uint32_t id_for(size_t index) {
  return index >= std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                       : static_cast<uint32_t>(index + 1);
}

float clamp01(float v, float if_nan) { return std::isnan(v) ? if_nan : std::clamp(v, 0.0f, 1.0f); }

// ---------------------------------------------------------------------------
// Pictures

// Packages hold PNG, read here within the limits; other formats go through
// the editor's picture decoder, which checks sizes from headers too.
TextResult<png_decode::BgraImage> decode_package_image(std::span<const uint8_t> bytes,
                                                       const png_decode::ImageLimits& limits) {
  if (png_decode::is_png(bytes)) return png_decode::decode_png(bytes, limits);
  auto decoded = shot_image_overlay::decode_image_bgra(bytes);
  if (!decoded) return std::unexpected(std::move(decoded.error().message));
  const png_decode::PictureSize size{decoded->width, decoded->height};
  if (auto checked = png_decode::check_size(size, limits); !checked) return std::unexpected(checked.error());
  return png_decode::BgraImage{std::move(decoded->pixels), decoded->width, decoded->height};
}

TextResult<Bytes> encode_package_png(std::span<const uint8_t> bgra, uint32_t width, uint32_t height) {
  const uint64_t needed = uint64_t{width} * 4 * height;
  if (width == 0 || height == 0 || needed > bgra.size()) return std::unexpected(std::string(kPngEncode));
  const screenshot::codecs::Image image{bgra.data(), width, height};
  return screenshot::codecs::encode_png(image, {.force_alpha = true});
}

std::span<const uint8_t> pixels_of(const SharedPixels& pixels) {
  if (!pixels) return {};
  return {pixels->data(), pixels->size()};
}

// ---------------------------------------------------------------------------
// Reading archives

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Opens without blocking, so a FIFO or device given as a package cannot hang
// the caller; only regular files are read.
TextResult<Archive> open_archive(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno_text(errno));
  struct stat st {};
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  }
  if (error != 0) {
    ::close(fd);
    return std::unexpected(errno_text(error));
  }
  int code = 0;
  zip_t* archive = zip_fdopen(fd, 0, &code);
  if (archive == nullptr) {
    ::close(fd);  // zip_fdopen takes the descriptor only when it succeeds
    return std::unexpected(zip_error_text(code));
  }
  return Archive(archive);
}

// The whole uncompressed entry, at most `cap` bytes.
TextResult<Bytes> read_package_entry(zip_t* archive, std::string_view name, uint64_t cap) {
  if (!is_safe_entry_name(name)) return std::unexpected(fmt::format("invalid entry name `{}`", name));
  const std::string c_name(name);
  const zip_int64_t index = zip_name_locate(archive, c_name.c_str(), 0);
  if (index < 0) return std::unexpected(std::string(kEntryMissing));
  const auto too_large = [&] {
    return std::unexpected(fmt::format("entry `{}` is larger than {} bytes", name, cap));
  };
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
      st.size > cap) {
    return too_large();
  }
  std::unique_ptr<zip_file_t, ZipFileCloser> file(
      zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  if (!file) return std::unexpected(std::string(zip_strerror(archive)));
  Bytes out;
  if (st.valid & ZIP_STAT_SIZE) out.reserve(static_cast<size_t>(st.size));
  char buffer[64 * 1024];
  for (;;) {
    // The stored size may lie: the cap holds for what is actually inflated.
    const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
    if (n < 0) return std::unexpected(std::string(zip_file_strerror(file.get())));
    if (n == 0) break;
    if (out.size() + static_cast<uint64_t>(n) > cap) return too_large();
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// The first `cap` uncompressed bytes of an entry (all of a shorter one):
// enough for a picture's header. None when the entry cannot be read.
std::optional<Bytes> read_entry_head(zip_t* archive, std::string_view name, size_t cap) {
  if (!is_safe_entry_name(name)) return std::nullopt;
  const std::string c_name(name);
  const zip_int64_t index = zip_name_locate(archive, c_name.c_str(), 0);
  if (index < 0) return std::nullopt;
  std::unique_ptr<zip_file_t, ZipFileCloser> file(
      zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  if (!file) return std::nullopt;
  Bytes out(cap, '\0');
  size_t got = 0;
  while (got < cap) {
    const zip_int64_t n = zip_fread(file.get(), out.data() + got, cap - got);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

// The size a picture's header states, before anything is decoded; none for
// a header no decoder here reads (such a picture is left out on loading).
std::optional<png_decode::PictureSize> header_picture_size(std::span<const uint8_t> head) {
  if (png_decode::is_png(head)) {
    // The IHDR chunk comes first and names the size: read from its bytes,
    // a header is measured even when nothing after it could be decoded.
    if (head.size() < 24 || std::memcmp(head.data() + 12, "IHDR", 4) != 0) return std::nullopt;
    const auto be32 = [&](size_t at) {
      return uint32_t{head[at]} << 24 | uint32_t{head[at + 1]} << 16 | uint32_t{head[at + 2]} << 8 |
             uint32_t{head[at + 3]};
    };
    return png_decode::PictureSize{be32(16), be32(20)};
  }
  auto header = screenshot::codecs::read_large_image_header(head);
  if (!header) return std::nullopt;
  return png_decode::PictureSize{header->width, header->height};
}

// ---------------------------------------------------------------------------
// Wallpapers

// Whether the bytes are a picture the editor can show, within the limits.
bool is_supported_picture(std::string_view bytes, const PackageLimits& limits) {
  return decode_package_image(as_span(bytes), limits.image).has_value();
}

struct WallpaperEntry {
  std::string name;  // "wallpaper.{ext}"
  Bytes bytes;
};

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

// The wallpaper file named by a look, when it is a regular file holding a
// supported picture within the limits. Anything else (a folder, a missing
// file, /etc/passwd) gives none, so a package can never carry away a file
// that is not a picture.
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

bool write_new_file(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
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
// "{package stem}-{unique}-{entry leaf}", created exclusively and without
// following links; none on any failure.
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
  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path target = *dir / fmt::format("{}-{}-{}", stem, unique_token(), leaf);
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    const bool written = write_new_file(fd, bytes);
    if (::close(fd) != 0 || !written) {
      ::unlink(target.c_str());
      return std::nullopt;
    }
    return target;
  }
  return std::nullopt;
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

// Step 6 of loading: every failure leaves the stored text as it is.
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

}  // namespace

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

namespace {

// ---------------------------------------------------------------------------
// Writing archives

struct Entry {
  std::string name;
  Bytes bytes;
};

// 1980-01-01 00:00:00 local time: zip stores local DOS times, and this is the
// earliest one, which keeps packages of equal content byte-identical.
time_t earliest_zip_time() {
  std::tm tm{};
  tm.tm_year = 80;
  tm.tm_mon = 0;
  tm.tm_mday = 1;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

struct SourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using Source = std::unique_ptr<zip_source_t, SourceFree>;

std::string archive_error(zip_t* archive) { return zip_strerror(archive); }

// Adds one entry with the package's fixed options; the bytes must live until
// the archive is closed.
TextResult<void> add_entry(zip_t* archive, const Entry& entry, time_t when) {
  zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
  if (source == nullptr) return std::unexpected(archive_error(archive));
  const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return std::unexpected(archive_error(archive));
  }
  const auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
      zip_file_set_mtime(archive, i, when, 0) != 0 ||
      zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, kEntryMode << 16) != 0) {
    return std::unexpected(archive_error(archive));
  }
  return {};
}

// The finished archive in memory.
TextResult<Bytes> read_source(zip_source_t* source) {
  if (zip_source_open(source) < 0)
    return std::unexpected(std::string(zip_error_strerror(zip_source_error(source))));
  Bytes out;
  char buffer[64 * 1024];
  zip_int64_t n = 0;
  while ((n = zip_source_read(source, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  const bool failed = n < 0;
  std::string text = failed ? zip_error_strerror(zip_source_error(source)) : "";
  zip_source_close(source);
  if (failed) return std::unexpected(std::move(text));
  return out;
}

TextResult<Bytes> build_archive(const std::vector<Entry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  Source buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  }
  zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  }
  zip_source_keep(buffer.get());  // the archive's close would free it otherwise
  const time_t when = earliest_zip_time();
  for (const Entry& entry : entries) {
    if (auto added = add_entry(archive, entry, when); !added) {
      zip_discard(archive);
      return std::unexpected(std::move(added.error()));
    }
  }
  if (zip_close(archive) != 0) {
    std::string text = archive_error(archive);
    zip_discard(archive);
    return std::unexpected(std::move(text));
  }
  return read_source(buffer.get());
}

// ---------------------------------------------------------------------------
// Saving

fs::path package_target(const fs::path& target) {
  if (is_shot_package_path(target)) return target;
  fs::path out = target;
  out.replace_extension("snip");
  return out;
}

// Steps 7 to 9: every picture as PNG, in entry order.
TextResult<void> encode_pictures(const ShotPackageContent& content, std::vector<Entry>& entries) {
  auto base = encode_package_png(content.base_image, content.base_width, content.base_height);
  if (!base) return std::unexpected(std::move(base.error()));
  entries.push_back({std::string(kBackgroundEntry), std::move(*base)});
  for (size_t i = 0; i < content.captures.size(); ++i) {
    const CanvasCapture& c = content.captures[i];
    auto png = encode_package_png(pixels_of(c.image), c.width, c.height);
    if (!png) return std::unexpected(std::move(png.error()));
    entries.push_back({index_name("capture", i), std::move(*png)});
  }
  for (size_t j = 0; j < content.overlays.size(); ++j) {
    const ShotImageOverlay& o = content.overlays[j];
    auto png = encode_package_png(pixels_of(o.image), o.width, o.height);
    if (!png) return std::unexpected(std::move(png.error()));
    entries.push_back({index_name("overlay", j), std::move(*png)});
  }
  return {};
}

// ---------------------------------------------------------------------------
// Loading

// The pictures of one load. Each entry is decoded once however many
// captures and overlays name it, and the whole package has one budget of
// decoded pixels, so a small package cannot ask for more memory than that.
class PackagePictures {
 public:
  struct Picture {
    SharedPixels pixels;
    uint32_t width = 0;
    uint32_t height = 0;
  };

  PackagePictures(zip_t* archive, const PackageLimits& limits)
      : archive_(archive), limits_(limits), left_(limits.max_package_pixels) {}

  // Takes `width` x `height` pixels from the budget; the package's error
  // when they do not fit.
  TextResult<void> charge(uint64_t width, uint64_t height) {
    const uint64_t pixels = width * height;
    if (pixels > left_) {
      return std::unexpected(
          fmt::format("the package's pictures need more than {} pixels", limits_.max_package_pixels));
    }
    left_ -= pixels;
    return {};
  }

  // The picture of the entry named `first`, else of the one named `second`;
  // none when neither can be read; the budget's error when it runs out.
  // The second name is tried only when the first entry cannot be read; one
  // that reads but does not decode leaves the picture out.
  TextResult<std::optional<Picture>> get(std::string_view first, std::string_view second) {
    auto entry = get(first);
    if (entry && entry->missing) entry = get(second);
    if (!entry) return std::unexpected(std::move(entry.error()));
    return entry->picture;
  }

 private:
  struct Entry {
    bool missing = false;  // the entry could not be read
    std::optional<Picture> picture;
  };

  TextResult<Entry> get(std::string_view name) {
    const std::string key(name);
    if (auto it = decoded_.find(key); it != decoded_.end()) return it->second;
    auto entry = decode(name);
    if (!entry) return std::unexpected(std::move(entry.error()));
    decoded_.emplace(key, *entry);
    return entry;
  }

  TextResult<Entry> decode(std::string_view name) {
    auto bytes = read_package_entry(archive_, name, limits_.max_entry_bytes);
    if (!bytes) return Entry{true, std::nullopt};
    const std::span<const uint8_t> data = as_span(*bytes);
    // A PNG states its size before any pixel is decoded: the budget is
    // checked first. Other formats are held to the single-picture limits
    // while they decode and count afterwards.
    bool charged = false;
    if (png_decode::is_png(data)) {
      auto size = png_decode::read_png_size(data);
      if (!size || !png_decode::check_size(*size, limits_.image)) return Entry{};
      if (auto fits = charge(size->width, size->height); !fits)
        return std::unexpected(std::move(fits.error()));
      charged = true;
    }
    auto image = decode_package_image(data, limits_.image);
    if (!image) return Entry{};
    if (!charged) {
      if (auto fits = charge(image->width, image->height); !fits)
        return std::unexpected(std::move(fits.error()));
    }
    return Entry{false, Picture{std::make_shared<const std::vector<uint8_t>>(std::move(image->pixels)),
                                image->width, image->height}};
  }

  zip_t* archive_;
  const PackageLimits& limits_;
  uint64_t left_;                         // pixels the budget still allows
  std::map<std::string, Entry> decoded_;  // by entry name
};

// The pixels of the pictures the document names (each entry once, the
// second name of a capture or overlay only where its first cannot be read),
// as their headers state them: the package's limit is checked before any
// picture is decoded. A picture past the single-picture limit counts as
// nothing, since loading leaves it out, except the base, which fails.
TextResult<uint64_t> measure_pictures(zip_t* archive, const ShotPackageProject& project,
                                      std::string_view base_name, const PackageLimits& limits) {
  constexpr size_t kHeadBytes = 64 * 1024;
  std::set<std::string> seen;
  uint64_t total = 0;
  // Whether the entry could be read at all.
  const auto count = [&](std::string_view name, bool base) -> TextResult<bool> {
    if (!seen.insert(std::string(name)).second) return true;
    auto head = read_entry_head(archive, name, kHeadBytes);
    if (!head) return false;
    const auto size = header_picture_size(as_span(*head));
    if (!size) return true;
    if (!png_decode::check_size(*size, limits.image)) {
      if (base) return std::unexpected(fmt::format("image too large: {}x{}", size->width, size->height));
      return true;
    }
    total += uint64_t{size->width} * size->height;
    if (total > limits.max_package_pixels)
      return std::unexpected(
          fmt::format("the package's pictures need more than {} pixels", limits.max_package_pixels));
    return true;
  };
  if (auto b = count(base_name, true); !b) return std::unexpected(std::move(b.error()));
  const auto either = [&](std::string_view first, std::string second) -> TextResult<void> {
    auto read = count(first, false);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) {
      if (auto other = count(second, false); !other) return std::unexpected(std::move(other.error()));
    }
    return {};
  };
  for (size_t i = 0; i < project.captures.size(); ++i)
    if (auto ok = either(project.captures[i].src, index_name("capture", i)); !ok)
      return std::unexpected(std::move(ok.error()));
  for (size_t j = 0; j < project.overlays.size(); ++j)
    if (auto ok = either(project.overlays[j].src, index_name("overlay", j)); !ok)
      return std::unexpected(std::move(ok.error()));
  return total;
}

TextResult<std::vector<CanvasCapture>> load_captures(PackagePictures& pictures,
                                                     const ShotPackageProject& project) {
  std::vector<CanvasCapture> out;
  for (size_t i = 0; i < project.captures.size(); ++i) {
    const ShotCaptureDesc& desc = project.captures[i];
    auto image = pictures.get(desc.src, index_name("capture", i));
    if (!image) return std::unexpected(std::move(image.error()));
    if (!*image) continue;
    CanvasCapture c;
    c.width = (*image)->width;
    c.height = (*image)->height;
    c.image = (*image)->pixels;
    c.id = id_for(i);
    c.capture_rect = desc.capture_rect.value_or(CaptureRect{0, 0, static_cast<double>(std::max(c.width, 1u)),
                                                            static_cast<double>(std::max(c.height, 1u))});
    c.x = desc.x;
    c.y = desc.y;
    c.rotation = desc.rotation;
    c.locked = desc.locked;
    c.scale = desc.scale > 0.05f ? desc.scale : 1.0f;
    out.push_back(std::move(c));
  }
  return out;
}

// The base image standing in for a capture list whose images are all gone.
CanvasCapture base_as_capture(const LoadedShotPackage& loaded) {
  CanvasCapture c;
  c.image = std::make_shared<const std::vector<uint8_t>>(loaded.base_image);
  c.width = loaded.base_width;
  c.height = loaded.base_height;
  c.id = 1;
  c.capture_rect = loaded.project.meta.capture_rect.value_or(
      CaptureRect{0, 0, static_cast<double>(loaded.base_width), static_cast<double>(loaded.base_height)});
  return c;
}

bool has_visible_text(std::string_view s) { return !trim(s).empty(); }

TextResult<std::vector<ShotImageOverlay>> load_overlays(PackagePictures& pictures,
                                                        const ShotPackageProject& project) {
  std::vector<ShotImageOverlay> out;
  for (size_t j = 0; j < project.overlays.size(); ++j) {
    const ShotImageOverlayDesc& desc = project.overlays[j];
    auto image = pictures.get(desc.src, index_name("overlay", j));
    if (!image) return std::unexpected(std::move(image.error()));
    if (!*image) continue;
    ShotImageOverlay o;
    o.name = has_visible_text(desc.name) ? desc.name : std::to_string(j + 1);
    o.width = (*image)->width;
    o.height = (*image)->height;
    o.image = (*image)->pixels;
    o.id = id_for(j);
    o.x = desc.x;
    o.y = desc.y;
    o.rotation = desc.rotation;
    o.blend = desc.blend;
    o.visible = desc.visible;
    o.locked = desc.locked;
    o.scale = desc.scale > 0.05f ? desc.scale : 1.0f;
    o.opacity = clamp01(desc.opacity, ShotImageOverlayDesc{}.opacity);
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace

bool is_shot_package_path(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "..") return false;
  const std::optional<std::string_view> ext = extension_of(name);
  if (!ext || !is_utf8(*ext)) return false;
  return equals_ascii_nocase(*ext, "snip") || equals_ascii_nocase(*ext, "annot");
}

fs::path next_snip_path(const fs::path& folder) {
  const std::string base = "Glimara-" + screenshot::file_timestamp();
  const auto taken = [](const fs::path& p) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(p, ec);
    return !ec && fs::exists(status);  // a path that cannot be examined counts as free
  };
  fs::path candidate = folder / (base + ".snip");
  for (uint64_t n = 2; taken(candidate); ++n) candidate = folder / fmt::format("{}-{}.snip", base, n);
  return candidate;
}

ShotPackageProject build_project(const ShotPackageContent& content, uint64_t now) {
  ShotPackageProject p;
  p.version = "1.0.0";
  p.meta.created_at = content.created_at != 0 ? content.created_at : now;
  p.meta.updated_at = now;
  p.meta.creator = "Glimara";
  const double ratio = content.device_pixel_ratio;
  p.meta.canvas = {content.base_width, content.base_height, std::isfinite(ratio) && ratio > 0 ? ratio : 1.0};
  p.meta.mode = content.mode;
  p.meta.capture_rect = content.capture_rect;
  p.background = {std::string(kBackgroundEntry), content.style, content.out_size, content.canvas_radius};
  for (size_t i = 0; i < content.captures.size(); ++i) {
    const CanvasCapture& c = content.captures[i];
    p.captures.push_back({index_name("capture", i), c.x, c.y, c.scale, c.rotation, c.capture_rect, c.locked});
  }
  for (size_t j = 0; j < content.overlays.size(); ++j) {
    const ShotImageOverlay& o = content.overlays[j];
    const float opacity = clamp01(o.opacity, ShotImageOverlayDesc{}.opacity);
    p.overlays.push_back({index_name("overlay", j), o.x, o.y, o.scale, o.rotation, opacity, o.blend,
                          o.visible, o.name, o.locked});
  }
  p.elements.assign(content.elements.begin(), content.elements.end());
  p.step_start = std::max(content.step_start, 1u);
  p.step_format = content.step_format;
  p.overlay_compare = {content.compare_mode, std::clamp(content.flash_ms, 200u, 1000u)};
  p.scene_3d = content.scene_3d;
  p.watermark = content.watermark;
  p.transform = content.transform;
  p.transform.rotate = p.transform.effective_turn();
  return p;
}

std::expected<fs::path, ShotPackageError> save_shot_package(const fs::path& target_in,
                                                            const ShotPackageContent& content,
                                                            const PackageLimits& limits, unsigned file_mode) {
  if (!target_in.has_filename()) return fail("package path has no file name");
  const fs::path target = package_target(target_in);
  if (const fs::path parent = target.parent_path(); !parent.empty()) {
    if (std::error_code ec = orvel_core::folders::create_dirs(parent)) return fail(ec.message());
  }
  ShotPackageProject project = build_project(content, screenshot::unix_now());
  std::optional<WallpaperEntry> wallpaper;
  if (auto& style = project.background.style; style && style->wallpaper) {
    wallpaper = read_wallpaper_file(*style->wallpaper, limits);
    if (wallpaper) style->wallpaper = wallpaper->name;
  }
  std::vector<Entry> entries;
  entries.push_back({std::string(kProjectEntry), write_project(project)});
  if (auto encoded = encode_pictures(content, entries); !encoded) return fail(std::move(encoded.error()));
  if (wallpaper) entries.push_back({std::move(wallpaper->name), std::move(wallpaper->bytes)});
  auto archive = build_archive(entries);
  if (!archive) return fail(std::move(archive.error()));
  if (std::error_code ec = orvel_core::files::write_atomic(target, *archive, file_mode)) {
    return fail(ec.message());
  }
  return target;
}

namespace {

// A package's archive with its project read: where loading and measuring start.
struct OpenedPackage {
  Archive archive;
  ShotPackageProject project;
};

std::expected<OpenedPackage, ShotPackageError> open_package(const fs::path& path,
                                                            const PackageLimits& limits) {
  auto archive = open_archive(path);
  if (!archive) return fail(std::move(archive.error()));
  auto text = read_package_entry(archive->get(), kProjectEntry, limits.max_document_bytes);
  if (!text) return fail(std::move(text.error()));
  auto project = read_project(*text);
  if (!project) return fail(project.error().text());
  return OpenedPackage{std::move(*archive), std::move(*project)};
}

// The entry that holds the base picture.
std::string_view base_entry_name(const ShotPackageProject& project) {
  const std::string_view name = trim(project.background.src);
  return name.empty() ? kBackgroundEntry : name;
}

}  // namespace

std::expected<LoadedShotPackage, ShotPackageError> load_shot_package(const fs::path& path,
                                                                     const PackageLimits& limits) {
  auto opened = open_package(path, limits);
  if (!opened) return std::unexpected(std::move(opened.error()));
  zip_t* zip = opened->archive.get();

  LoadedShotPackage loaded;
  loaded.path = path;
  loaded.project = std::move(opened->project);
  const std::string_view base_name = base_entry_name(loaded.project);
  // Nothing is decoded for a package whose pictures could not all fit.
  if (auto measured = measure_pictures(zip, loaded.project, base_name, limits); !measured)
    return fail(std::move(measured.error()));
  auto base_bytes = read_package_entry(zip, base_name, limits.max_entry_bytes);
  if (!base_bytes) return fail(std::move(base_bytes.error()));
  auto base = decode_package_image(as_span(*base_bytes), limits.image);
  if (!base) return fail(std::move(base.error()));
  PackagePictures pictures(zip, limits);
  if (auto fits = pictures.charge(base->width, base->height); !fits) return fail(std::move(fits.error()));
  loaded.base_image = std::move(base->pixels);
  loaded.base_width = base->width;
  loaded.base_height = base->height;

  load_wallpaper(zip, path, loaded, limits);
  ShotPackageCanvas& canvas = loaded.project.meta.canvas;
  if (canvas.width == 0) canvas.width = loaded.base_width;
  if (canvas.height == 0) canvas.height = loaded.base_height;

  auto captures = load_captures(pictures, loaded.project);
  if (!captures) return fail(std::move(captures.error()));
  loaded.captures = std::move(*captures);
  if (!loaded.project.captures.empty() && loaded.captures.empty() && loaded.base_width > 0 &&
      loaded.base_height > 0) {
    loaded.captures.push_back(base_as_capture(loaded));
  }
  auto overlays = load_overlays(pictures, loaded.project);
  if (!overlays) return fail(std::move(overlays.error()));
  loaded.overlays = std::move(*overlays);
  return loaded;
}

std::expected<uint64_t, ShotPackageError> measure_shot_package(const fs::path& path,
                                                               const PackageLimits& limits) {
  auto opened = open_package(path, limits);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto measured =
      measure_pictures(opened->archive.get(), opened->project, base_entry_name(opened->project), limits);
  if (!measured) return fail(std::move(measured.error()));
  return *measured;
}

std::optional<RgbaImage> load_shot_package_preview(const fs::path& path, const PackageLimits& limits) {
  auto archive = open_archive(path);
  if (!archive) return std::nullopt;
  auto bytes = read_package_entry(archive->get(), kBackgroundEntry, limits.max_entry_bytes);
  if (!bytes) return std::nullopt;
  auto image = decode_package_image(as_span(*bytes), limits.image);
  if (!image) return std::nullopt;
  std::vector<uint8_t>& px = image->pixels;
  for (size_t i = 0; i + 3 < px.size(); i += 4) std::swap(px[i], px[i + 2]);
  return RgbaImage{std::move(px), image->width, image->height};
}

}  // namespace orvel_app::shot_package
