// Shot packages: one zip file ("*.snip"; "*.annot" is read too) that holds an
// annotated screenshot so that it can be reopened and edited later.
//
// Entries, in the order they are written, each deflated, dated 1980-01-01
// 00:00:00 and marked as a regular file with mode 0644:
//   project.json            the document (app/document/project_doc.hpp)
//   background.png          the base image, 8-bit RGBA
//   capture-{i}.png         one per capture of the canvas, from 0
//   overlay-{j}.png         one per image overlay, from 0
//   wallpaper.{ext}         the look's wallpaper picture, its bytes unchanged
//
// Saving encodes everything in memory, then writes a temporary file beside the
// target and renames it over the target, so a failed save leaves an earlier
// package whole and two saves of one path never mix. Loading reads only the
// entries the document names, each within a size cap, refuses entry names
// that climb out of a folder or are absolute, and checks picture sizes from
// their headers before decoding. A package's wallpaper is extracted to a
// file in the process's private temporary folder, one per distinct content.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "app/document/annotate_doc.hpp"
#include "app/document/background_style.hpp"
#include "app/document/multi_canvas.hpp"
#include "app/document/project_doc.hpp"
#include "app/document/shot_3d.hpp"
#include "app/document/shot_image_overlay.hpp"
#include "app/document/shot_transform.hpp"
#include "app/document/shot_watermark.hpp"
#include "capture/capture_rect.hpp"
#include "codecs/png_decode.hpp"
#include "core/stored_forms.hpp"

namespace orvel_app {

// What the annotation editor saves. The spans must outlive the save call.
struct ShotPackageContent {
  std::span<const uint8_t> base_image;  // BGRA rows of base_width x base_height pixels
  uint32_t base_width = 0;
  uint32_t base_height = 0;
  double device_pixel_ratio = 1.0;  // screen pixels per point of the capture
  uint64_t created_at = 0;          // seconds since 1970 of the first save; 0 when not yet saved
  orvel_core::ShotMode mode = orvel_core::ShotMode::Display;
  std::optional<orvel_capture::CaptureRect> capture_rect;
  std::optional<BackgroundStyle> style;
  std::optional<orvel_core::OutSize> out_size;
  float canvas_radius = 0.0f;
  std::optional<Shot3d> scene_3d;
  ShotTransform transform;
  std::optional<ShotWatermark> watermark;
  uint32_t step_start = 1;
  StepNumberFormat step_format = StepNumberFormat::Decimal;
  std::span<const ShotLayer> elements;  // drawing order
  std::span<const CanvasCapture> captures;
  std::span<const ShotImageOverlay> overlays;
  CompareMode compare_mode = CompareMode::Stacked;
  uint32_t flash_ms = 500;
};

// A wallpaper extracted from a package, as a private file that lives as long
// as some open document holds it. Every open of packages with the same
// wallpaper shares one file.
struct ExtractedWallpaper {
  explicit ExtractedWallpaper(std::filesystem::path p) : path(std::move(p)) {}
  ExtractedWallpaper(const ExtractedWallpaper&) = delete;
  ExtractedWallpaper& operator=(const ExtractedWallpaper&) = delete;
  ~ExtractedWallpaper() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }

  std::filesystem::path path;
};

// A package as read back.
struct LoadedShotPackage {
  // The document as read, its wallpaper text pointing to the extracted file
  // and a zero canvas side replaced by the base image's.
  ShotPackageProject project;
  std::filesystem::path path;       // the package file opened
  std::vector<uint8_t> base_image;  // BGRA
  uint32_t base_width = 0;
  uint32_t base_height = 0;
  std::vector<CanvasCapture> captures;
  std::vector<ShotImageOverlay> overlays;
  // The file the style's wallpaper names, when one was extracted: keep it
  // while the document is open; the file goes with its last holder.
  std::shared_ptr<const ExtractedWallpaper> wallpaper_file;
  // The share of the windows budget its editor will hold, when it was
  // opened through the opening gate: the editor takes it over.
  std::shared_ptr<const void> window_share;
};

// An RGBA picture (red first), for thumbnails.
struct RgbaImage {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Why a package was not opened: most failures are a file that is not a
// readable package; the rest are packages that ask for more than is allowed,
// which the user is told apart.
enum class PackageRefusal : uint8_t {
  Unreadable,
  TooManyLayers,  // more captures and image overlays than `max_layers`
  TooLarge,       // pictures or canvas past the pixel limits
};

struct ShotPackageError {
  std::string message;  // the failing step's text, shown inside the caller's own message
  PackageRefusal refusal = PackageRefusal::Unreadable;
  std::error_code io{};  // a write's system error (a full disk), when that was the cause
};

// What loading and saving accept from outside. Larger entries, files and
// pictures are refused as if they were unreadable.
struct PackageLimits {
  uint64_t max_entry_bytes = uint64_t{512} << 20;    // any entry, uncompressed; a wallpaper file
  uint64_t max_document_bytes = uint64_t{16} << 20;  // project.json (real ones: kilobytes to a few MB)
  orvel_codecs::png_decode::ImageLimits image;       // every picture
  // All distinct pictures of one package together, decoded (1 GiB of BGRA):
  // room for a base image and a capture at the single-picture limit.
  uint64_t max_package_pixels = uint64_t{1} << 28;
  // Captures and image overlays of one document together: each is a row of
  // the layer list and a picture the editor draws, and a document made by
  // hand can name one picture thousands of times.
  size_t max_layers = 256;
};

namespace shot_package {

// The names of the archive's entries.
inline constexpr std::string_view kProjectEntry = "project.json";
inline constexpr std::string_view kBackgroundEntry = "background.png";

// True for a file name with the extension "snip" or "annot" in any ASCII
// letter case ("a.SNIP"); false for ".snip" (a hidden name), "snip", "a.snipx".
bool is_shot_package_path(const std::filesystem::path& path);

// "Glimara-{timestamp}.snip" in `folder`, else "Glimara-{timestamp}-2.snip",
// "-3" and so on: the first that does not exist. Creates nothing.
std::filesystem::path next_snip_path(const std::filesystem::path& folder);

// The document that saving `content` at `now` (seconds since 1970) writes:
// entry names, the creator, the time stamps, and the values held to what
// readers expect (step start at least 1, overlay opacity 0..1, flash time
// 200..1000 ms, pixel ratio 1 when not positive, rotation 0 unless a quarter
// turn). The style is copied as it is.
ShotPackageProject build_project(const ShotPackageContent& content, uint64_t now);

// Saves a package at `target`, whose extension becomes "snip" unless it is
// already a package name; creates missing parent folders. The look's
// wallpaper file is stored (and the style then names its entry) only when it
// is a picture the editor can decode within the limits; otherwise the style
// keeps its text and no wallpaper entry is written. The file gets `file_mode`
// (less the umask). Returns the path written.
std::expected<std::filesystem::path, ShotPackageError> save_shot_package(const std::filesystem::path& target,
                                                                         const ShotPackageContent& content,
                                                                         const PackageLimits& limits = {},
                                                                         unsigned file_mode = 0666);

// Saves a package under a new name in `folder` (next_snip_path), made when
// missing. The name is created exclusively: when a file of that name
// appears before the write ends (another copy of the program saving in the
// same second), it is left whole and the next free name is taken. Returns
// the path written.
std::expected<std::filesystem::path, ShotPackageError> save_new_shot_package(
    const std::filesystem::path& folder, const ShotPackageContent& content, const PackageLimits& limits = {},
    unsigned file_mode = 0666);

// Reads a package. Fails when the file cannot be opened, is not a zip
// archive, has no readable project.json or base image, when the document
// names more than `max_layers` captures and overlays or a canvas past the
// picture limits, or when its pictures' headers together pass
// `max_package_pixels` (checked before any picture is decoded); captures, overlays and the wallpaper that are
// missing or unreadable are skipped. When the document lists captures and none can be read, the base image
// stands in as one.
std::expected<LoadedShotPackage, ShotPackageError> load_shot_package(const std::filesystem::path& path,
                                                                     const PackageLimits& limits = {});

// The pixels of the package's distinct pictures together, as their headers
// state them, nothing decoded: what loading it will hold (times four bytes).
// Fails as loading would fail before decoding: an unreadable package or
// document, too many layers, a base or canvas past the picture limits,
// pictures past `max_package_pixels` together.
std::expected<uint64_t, ShotPackageError> measure_shot_package(const std::filesystem::path& path,
                                                               const PackageLimits& limits = {});

// What measuring found: all the pictures' pixels, and the base picture's
// sides (0 when its header states none).
struct PackageMeasure {
  uint64_t pixels = 0;
  uint32_t base_width = 0;
  uint32_t base_height = 0;
};
// As measure_shot_package, with the base picture's sides.
std::expected<PackageMeasure, ShotPackageError> measure_shot_package_sizes(const std::filesystem::path& path,
                                                                           const PackageLimits& limits = {});
// Removes wallpapers that earlier runs extracted and left behind (runs that
// ended without closing their documents); the files of running processes
// stay. For the start of the application.
void prune_wallpaper_leftovers();

// Only "background.png" of a package, as RGBA; none on any failure. The
// picture is decoded reduced, a row at a time, to the smallest whole
// reduction that still covers `box_width` x `box_height`: a package of a
// few kilobytes may describe a picture of gigabytes, and a preview never
// holds it whole.
std::optional<RgbaImage> load_shot_package_preview(const std::filesystem::path& path,
                                                   const PackageLimits& limits = {},
                                                   uint32_t box_width = 1024, uint32_t box_height = 1024);

}  // namespace shot_package

}  // namespace orvel_app
