#include <fmt/format.h>
#include <zip.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "app/document/shot_package.hpp"
#include "app/document/shot_package_parts.hpp"
#include "codecs/decode.hpp"

namespace orvel_app::shot_package {

namespace detail {

std::unexpected<ShotPackageError> too_large(std::string message) {
  return std::unexpected(ShotPackageError{std::move(message), PackageRefusal::TooLarge});
}

std::expected<OpenedPackage, ShotPackageError> open_package(const fs::path& path,
                                                            const PackageLimits& limits) {
  auto archive = open_archive(path);
  if (!archive) return fail(std::move(archive.error()));
  auto text = read_package_entry(archive->get(), kProjectEntry, limits.max_document_bytes);
  if (!text) return fail(std::move(text.error()));
  auto project = read_project(*text);
  if (!project) return fail(project.error().text());
  const size_t layers = project->captures.size() + project->overlays.size();
  if (layers > limits.max_layers) {
    return std::unexpected(
        ShotPackageError{fmt::format("the document has {} layers, more than {}", layers, limits.max_layers),
                         PackageRefusal::TooManyLayers});
  }
  return OpenedPackage{std::move(*archive), std::move(*project)};
}

std::string_view base_entry_name(const ShotPackageProject& project) {
  const std::string_view name = trim(project.background.src);
  return name.empty() ? kBackgroundEntry : name;
}

TextResult<uint64_t> measure_pictures(zip_t* archive, const ShotPackageProject& project,
                                      std::string_view base_name, const PackageLimits& limits,
                                      orvel_codecs::png_decode::PictureSize* base_size) {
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
    if (base && base_size != nullptr) *base_size = *size;
    if (!orvel_codecs::png_decode::check_size(*size, limits.image)) {
      if (base) return std::unexpected(fmt::format("image too large: {}x{}", size->width, size->height));
      return true;
    }
    // A picture that would keep the decoder walking its scans for seconds
    // is refused like one too large (the decoder refuses any other when it
    // comes to it, from all its bytes).
    if (auto costly = orvel_codecs::check_jpeg_cost(as_span(*head)); costly && base)
      return std::unexpected(std::move(costly->message));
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
  // The canvas is what the editor composes and exports: a small picture on a
  // canvas of billions of pixels would ask for all of them.
  const ShotPackageCanvas& canvas = project.meta.canvas;
  if (canvas.width != 0 && canvas.height != 0) {
    if (auto fits = orvel_codecs::png_decode::check_size({canvas.width, canvas.height}, limits.image); !fits)
      return std::unexpected("canvas " + fits.error());
  }
  return total;
}

}  // namespace detail

using namespace detail;

std::expected<uint64_t, ShotPackageError> measure_shot_package(const fs::path& path,
                                                               const PackageLimits& limits) {
  auto opened = open_package(path, limits);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto measured =
      measure_pictures(opened->archive.get(), opened->project, base_entry_name(opened->project), limits);
  if (!measured) return too_large(std::move(measured.error()));
  return *measured;
}

std::expected<PackageMeasure, ShotPackageError> measure_shot_package_sizes(const fs::path& path,
                                                                           const PackageLimits& limits) {
  auto opened = open_package(path, limits);
  if (!opened) return std::unexpected(std::move(opened.error()));
  orvel_codecs::png_decode::PictureSize base;
  auto measured = measure_pictures(opened->archive.get(), opened->project, base_entry_name(opened->project),
                                   limits, &base);
  if (!measured) return too_large(std::move(measured.error()));
  return PackageMeasure{*measured, base.width, base.height};
}

}  // namespace orvel_app::shot_package
