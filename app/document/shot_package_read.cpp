#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/document/shot_package.hpp"
#include "app/document/shot_package_parts.hpp"
#include "codecs/decode.hpp"

namespace orvel_app::shot_package {

namespace {

using namespace detail;
using orvel_capture::CaptureRect;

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
    if (orvel_codecs::png_decode::is_png(data)) {
      auto size = orvel_codecs::png_decode::read_png_size(data);
      if (!size || !orvel_codecs::png_decode::check_size(*size, limits_.image)) return Entry{};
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
    return too_large(std::move(measured.error()));
  auto base_bytes = read_package_entry(zip, base_name, limits.max_entry_bytes);
  if (!base_bytes) return fail(std::move(base_bytes.error()));
  auto base = decode_package_image(as_span(*base_bytes), limits.image);
  if (!base) return fail(std::move(base.error()));
  PackagePictures pictures(zip, limits);
  if (auto fits = pictures.charge(base->width, base->height); !fits)
    return too_large(std::move(fits.error()));
  loaded.base_image = std::move(base->pixels);
  loaded.base_width = base->width;
  loaded.base_height = base->height;

  load_wallpaper(zip, path, loaded, limits);
  ShotPackageCanvas& canvas = loaded.project.meta.canvas;
  if (canvas.width == 0) canvas.width = loaded.base_width;
  if (canvas.height == 0) canvas.height = loaded.base_height;

  auto captures = load_captures(pictures, loaded.project);
  if (!captures) return too_large(std::move(captures.error()));
  loaded.captures = std::move(*captures);
  if (!loaded.project.captures.empty() && loaded.captures.empty() && loaded.base_width > 0 &&
      loaded.base_height > 0) {
    loaded.captures.push_back(base_as_capture(loaded));
  }
  auto overlays = load_overlays(pictures, loaded.project);
  if (!overlays) return too_large(std::move(overlays.error()));
  loaded.overlays = std::move(*overlays);
  return loaded;
}

std::optional<RgbaImage> load_shot_package_preview(const fs::path& path, const PackageLimits& limits,
                                                   uint32_t box_width, uint32_t box_height) {
  auto archive = open_archive(path);
  if (!archive) return std::nullopt;
  auto bytes = read_package_entry(archive->get(), kBackgroundEntry, limits.max_entry_bytes);
  if (!bytes) return std::nullopt;
  const std::span<const uint8_t> data = as_span(*bytes);
  std::optional<orvel_codecs::png_decode::BgraImage> image;
  if (orvel_codecs::png_decode::is_png(data)) {
    const auto size = orvel_codecs::png_decode::read_png_size(data);
    if (!size || !orvel_codecs::png_decode::check_size(*size, limits.image)) return std::nullopt;
    // The smallest reduction that still covers the box (the sides of the
    // picture reduced to fit it, rounded up), held to a picture a preview
    // can hold whatever the box.
    const double fit = std::min({1.0, double(std::max(box_width, 1u)) / std::max(size->width, 1u),
                                 double(std::max(box_height, 1u)) / std::max(size->height, 1u)});
    const auto need = [fit](uint32_t side) {
      return static_cast<uint32_t>(std::max(1.0, std::ceil(double(side) * fit)));
    };
    const uint32_t divisor = orvel_codecs::reduction_factor(size->width, size->height, need(size->width),
                                                            need(size->height), uint64_t{1} << 24);
    auto reduced = orvel_codecs::png_decode::decode_png_reduced(data, limits.image, divisor);
    // An interlaced picture cannot be read a row at a time: it is decoded
    // whole only when that is small.
    if (!reduced && uint64_t{size->width} * size->height <= (uint64_t{1} << 24))
      reduced = orvel_codecs::png_decode::decode_png(data, limits.image);
    if (!reduced) return std::nullopt;
    image = std::move(*reduced);
  } else {
    auto decoded = decode_package_image(data, limits.image);
    if (!decoded) return std::nullopt;
    image = std::move(*decoded);
  }
  std::vector<uint8_t>& px = image->pixels;
  for (size_t i = 0; i + 3 < px.size(); i += 4) std::swap(px[i], px[i + 2]);
  return RgbaImage{std::move(px), image->width, image->height};
}

}  // namespace orvel_app::shot_package
