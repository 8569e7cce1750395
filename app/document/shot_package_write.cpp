#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string_view>
#include <utility>

#include "app/document/shot_package.hpp"
#include "app/document/shot_package_parts.hpp"
#include "app/util/timestamps.hpp"
#include "codecs/codecs.hpp"
#include "core/files.hpp"
#include "core/folders.hpp"

namespace orvel_app::shot_package {

namespace {

using namespace detail;

constexpr std::string_view kPngEncode = "png encode";
// zlib's default level; libzip's own default for Deflate is the slowest, 9.
constexpr zip_uint32_t kDeflateLevel = 6;
// Regular file, rw-r--r--, in the upper half of a zip entry's external
// attributes as Unix zip tools store it.
constexpr uint32_t kEntryMode = 0100644;

TextResult<Bytes> encode_package_png(std::span<const uint8_t> bgra, uint32_t width, uint32_t height) {
  const uint64_t needed = uint64_t{width} * 4 * height;
  if (width == 0 || height == 0 || needed > bgra.size()) return std::unexpected(std::string(kPngEncode));
  const orvel_codecs::Image image{bgra.data(), width, height};
  return orvel_codecs::encode_png(image, {.force_alpha = true});
}

std::span<const uint8_t> pixels_of(const SharedPixels& pixels) {
  if (!pixels) return {};
  return {pixels->data(), pixels->size()};
}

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

}  // namespace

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

namespace {

std::unexpected<ShotPackageError> fail_io(std::error_code ec) {
  ShotPackageError e{ec.message()};
  e.io = ec;
  return std::unexpected(std::move(e));
}

// The archive that saving `content` writes, whole, in memory.
std::expected<std::string, ShotPackageError> package_bytes(const ShotPackageContent& content,
                                                           const PackageLimits& limits) {
  ShotPackageProject project = build_project(content, timestamps::unix_now());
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
  return std::move(*archive);
}

}  // namespace

std::expected<fs::path, ShotPackageError> save_shot_package(const fs::path& target_in,
                                                            const ShotPackageContent& content,
                                                            const PackageLimits& limits, unsigned file_mode) {
  if (!target_in.has_filename()) return fail("package path has no file name");
  const fs::path target = package_target(target_in);
  if (const fs::path parent = target.parent_path(); !parent.empty()) {
    if (std::error_code ec = orvel_core::folders::create_dirs(parent)) return fail_io(ec);
  }
  auto archive = package_bytes(content, limits);
  if (!archive) return std::unexpected(std::move(archive.error()));
  if (std::error_code ec = orvel_core::files::write_atomic(target, *archive, file_mode)) return fail_io(ec);
  return target;
}

std::expected<fs::path, ShotPackageError> save_new_shot_package(const fs::path& folder,
                                                                const ShotPackageContent& content,
                                                                const PackageLimits& limits,
                                                                unsigned file_mode) {
  if (std::error_code ec = orvel_core::folders::create_dirs(folder)) return fail_io(ec);
  auto archive = package_bytes(content, limits);
  if (!archive) return std::unexpected(std::move(archive.error()));
  // Another copy of the program may take the same name at the same moment:
  // the name that is found taken moves on to the next.
  constexpr int kTries = 1000;
  for (int i = 0; i < kTries; ++i) {
    const fs::path target = next_snip_path(folder);
    const std::error_code ec = orvel_core::files::write_new(target, *archive, file_mode);
    if (!ec) return target;
    if (ec != std::errc::file_exists) return fail_io(ec);
  }
  return fail_io(std::make_error_code(std::errc::file_exists));
}

}  // namespace orvel_app::shot_package
