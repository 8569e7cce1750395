#include "app/annotate/package.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "app/annotate/output.hpp"
#include "app/document/shot_package.hpp"
#include "app/screenshot/library.hpp"
#include "app/screenshot/naming.hpp"
#include "core/folders.hpp"

namespace orvel_app::annotate {

namespace fs = std::filesystem;

PackageRequest take_package_request(const EditorModel& m, fs::path path, orvel_core::ShotMode mode,
                                    settings::Settings settings) {
  PackageRequest r;
  r.path = std::move(path);
  r.base = m.shot;
  r.mode = mode;
  r.layers = m.doc.shared_layers();
  r.step_start = m.doc.step_start();
  r.step_format = m.doc.step_format();
  r.background = m.look.background;
  r.radius = effective_radius(m.look);
  r.output_size = m.look.output_size;
  r.captures = m.captures;
  r.overlays = m.image_overlays;
  r.compare_flash = m.compare_flash;
  r.compare_flash_ms = m.compare_flash_ms;
  r.watermark = m.look.watermark;
  r.transform = m.look.transform;
  r.shot3d = m.look.shot3d;
  r.created_at = m.package_created_at;
  r.settings = std::move(settings);
  return r;
}

fs::path settle_package_path(const fs::path& path) {
  if (shot_package::is_shot_package_path(path)) return path;
  fs::path out = path;
  out.replace_extension("snip");
  return out;
}

std::string suggested_package_name(const std::optional<fs::path>& shot_path, const fs::path& folder) {
  std::string stem;
  if (shot_path) {
    stem = shot_path->stem().string();
  } else {
    stem = shot_package::next_snip_path(folder).stem().string();
  }
  if (stem.empty() || stem == "." || stem == "..") stem = "screenshot";
  return stem + ".snip";
}

namespace {

ShotPackageContent package_content(const PackageRequest& r) {
  static const LayerList kNoLayers;
  const LayerList& layers = r.layers ? *r.layers : kNoLayers;
  ShotPackageContent c;
  c.base_image = *r.base.pixels;
  c.base_width = r.base.width;
  c.base_height = r.base.height;
  c.device_pixel_ratio = std::max(static_cast<double>(r.base.width) / std::max(r.base.rect.width, 1.0), 1.0);
  c.created_at = r.created_at;
  c.mode = r.mode;
  c.capture_rect = r.base.rect;
  c.style = r.background;
  c.out_size = r.output_size;
  c.canvas_radius = r.radius;
  c.scene_3d = r.shot3d;
  c.transform = r.transform;
  c.watermark = r.watermark;
  c.step_start = r.step_start;
  c.step_format = r.step_format;
  c.elements = layers;
  c.captures = r.captures;
  c.overlays = r.overlays;
  c.compare_mode = r.compare_flash ? CompareMode::Flash : CompareMode::Stacked;
  c.flash_ms = r.compare_flash_ms;
  return c;
}

}  // namespace

PackageOutcome write_shot_package(const PackageRequest& r) {
  PackageOutcome out;
  if (!r.base.complete()) return out;
  auto saved = shot_package::save_shot_package(settle_package_path(r.path), package_content(r));
  if (!saved) return out;
  out.path = *saved;
  const fs::path folder = r.settings.screenshot.screenshot_dir();
  std::error_code ec;
  fs::create_directories(folder, ec);
  auto library = screenshot::ScreenshotLibrary::open(
      folder, std::max<uint32_t>(r.settings.screenshot.history_retention_days, 1));
  screenshot::ShotEntry entry;
  entry.path = *saved;
  entry.created_unix = screenshot::unix_now();
  entry.width = r.base.width;
  entry.height = r.base.height;
  entry.mode = r.mode;
  entry.capture_rect = r.base.rect;
  // The package is on disk: a history that cannot take it does not undo
  // the save, and the next Save must not ask for a path again.
  if (auto recorded = library.record(std::move(entry)); !recorded) {
    out.history_failed = true;
    out.history_waiting = recorded.error() == std::errc::device_or_resource_busy;
    if (!out.history_waiting)
      std::fprintf(stderr, "Could not record the screenshot in the history: %s\n", saved->string().c_str());
  }
  return out;
}

fs::path recovery_folder() { return settings::config_dir() / "recovery"; }

std::optional<fs::path> write_recovery_package(const PackageRequest& r, const fs::path& folder) {
  if (!r.base.complete()) return std::nullopt;
  // The documents may show anything that was on the screen: the owner only.
  if (orvel_core::folders::create_dirs(folder, 0700)) return std::nullopt;
  auto saved =
      shot_package::save_shot_package(shot_package::next_snip_path(folder), package_content(r), {}, 0600);
  if (!saved) {
    std::fprintf(stderr, "Could not keep the unsaved screenshot: %s\n", saved.error().message.c_str());
    return std::nullopt;
  }
  return *saved;
}

std::vector<fs::path> recovered_packages(const fs::path& folder) {
  std::vector<std::pair<fs::file_time_type, fs::path>> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    std::error_code entry_ec;
    if (!e.is_regular_file(entry_ec) || !shot_package::is_shot_package_path(e.path())) continue;
    found.emplace_back(e.last_write_time(entry_ec), e.path());
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> out;
  for (auto& [when, path] : found) out.push_back(std::move(path));
  return out;
}

}  // namespace orvel_app::annotate
