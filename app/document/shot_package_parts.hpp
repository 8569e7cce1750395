// The pieces of package reading, measuring and writing that more than one of
// their sources uses. Private to app/document/shot_package*.cpp.
#pragma once

#include <zip.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/document/shot_package.hpp"

namespace orvel_app::shot_package::detail {

namespace fs = std::filesystem;

// The text for an entry that the archive lacks.
inline constexpr std::string_view kEntryMissing = "specified file not found in archive";

using Bytes = std::string;
template <class T>
using TextResult = std::expected<T, std::string>;

inline std::unexpected<ShotPackageError> fail(std::string message) {
  return std::unexpected(ShotPackageError{std::move(message)});
}

inline std::span<const uint8_t> as_span(std::string_view bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// ---- Text (shot_package.cpp)

// White space as Unicode defines it, so that a name of ideographic spaces
// counts as blank too.
std::string_view trim(std::string_view s);
bool is_utf8(std::string_view s);
// `s` cut to at most `max` bytes at a character boundary.
std::string_view cut_utf8(std::string_view s, size_t max);
// The text after the last dot of a file name, when that dot is not its first
// character; none otherwise.
std::optional<std::string_view> extension_of(std::string_view name);
// The name without its extension (the whole name when it has none).
std::string_view stem_of(std::string_view name);
// The last component of an entry name.
std::string_view leaf_of(std::string_view name);
std::string index_name(std::string_view prefix, size_t index);
uint32_t id_for(size_t index);
float clamp01(float v, float if_nan);

// ---- Pictures and archives (shot_package.cpp)

// Packages hold PNG, read here within the limits; other formats go through
// the editor's picture decoder, which checks sizes from headers too.
TextResult<orvel_codecs::png_decode::BgraImage> decode_package_image(
    std::span<const uint8_t> bytes, const orvel_codecs::png_decode::ImageLimits& limits);

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ZipCloser>;

// Opens without blocking, so a FIFO or device given as a package cannot hang
// the caller; only regular files are read.
TextResult<Archive> open_archive(const fs::path& path);
// The whole uncompressed entry, at most `cap` bytes.
TextResult<Bytes> read_package_entry(zip_t* archive, std::string_view name, uint64_t cap);
// The first `cap` uncompressed bytes of an entry (all of a shorter one):
// enough for a picture's header. None when the entry cannot be read.
std::optional<Bytes> read_entry_head(zip_t* archive, std::string_view name, size_t cap);
// The size a picture's header states, before anything is decoded; none for
// a header no decoder here reads (such a picture is left out on loading).
std::optional<orvel_codecs::png_decode::PictureSize> header_picture_size(std::span<const uint8_t> head);

// ---- Wallpapers (shot_package_wallpaper.cpp)

// Whether the bytes are a picture the editor can show, within the limits.
bool is_supported_picture(std::string_view bytes, const PackageLimits& limits);

struct WallpaperEntry {
  std::string name;  // "wallpaper.{ext}"
  Bytes bytes;
};

// The wallpaper file named by a look, when it is a regular file holding a
// supported picture within the limits. Anything else (a folder, a missing
// file, /etc/passwd) gives none, so a package can never carry away a file
// that is not a picture.
std::optional<WallpaperEntry> read_wallpaper_file(std::string_view text, const PackageLimits& limits);

// Extracts the wallpaper a loaded package's style names; every failure
// leaves the stored text as it is.
void load_wallpaper(zip_t* archive, const fs::path& package, LoadedShotPackage& loaded,
                    const PackageLimits& limits);

// ---- Measuring (shot_package_measure.cpp)

// A package's archive with its project read and held to the package caps:
// where loading and measuring start.
struct OpenedPackage {
  Archive archive;
  ShotPackageProject project;
};
std::expected<OpenedPackage, ShotPackageError> open_package(const fs::path& path,
                                                            const PackageLimits& limits);

// A refusal for pictures past the limits.
std::unexpected<ShotPackageError> too_large(std::string message);

// The entry that holds the base picture.
std::string_view base_entry_name(const ShotPackageProject& project);

// The pixels of the pictures the document names (each entry once, the
// second name of a capture or overlay only where its first cannot be read),
// as their headers state them: the package's limit is checked before any
// picture is decoded. A picture past the single-picture limit counts as
// nothing, since loading leaves it out, except the base, which fails.
TextResult<uint64_t> measure_pictures(zip_t* archive, const ShotPackageProject& project,
                                      std::string_view base_name, const PackageLimits& limits,
                                      orvel_codecs::png_decode::PictureSize* base_size = nullptr);

}  // namespace orvel_app::shot_package::detail
