#include "render/look/default_look.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "app/diag.hpp"
#include "app/history/library.hpp"
#include "app/raster/text_watermark.hpp"
#include "app/screenshot/image_io.hpp"
#include "app/screenshot/naming.hpp"
#include "render/look/compose.hpp"

namespace orvel_render::shot_background {

namespace fs = std::filesystem;
namespace shot = orvel_app::screenshot;
using orvel_app::shot_bg_preset::ShotBgLast;

namespace {

// Writes the composed picture and records it in the history; the path
// written, or none.
std::optional<fs::path> persist(const LookShot& in, LookFile file, const std::vector<uint8_t>& pixels,
                                uint32_t W, uint32_t H, const orvel_app::settings::Settings& settings) {
  const bool own = file == LookFile::RewriteOwn && in.saved_path && !in.saved_path->empty();
  const auto failed = [](const shot::ScreenshotError& error) -> std::optional<fs::path> {
    orvel_app::diag::log(fmt::format("shot persist composed: {}", error.text()));
    return std::nullopt;
  };
  std::optional<fs::path> path;
  if (own) {
    path = *in.saved_path;
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);  // a failure shows in the write below
    if (auto written = shot::save_image(*path, pixels, W, H, shot::kFormatByExtension, 90); !written)
      return failed(written.error());
  } else if (file != LookFile::NoFile && settings.screenshot.auto_save_to_file) {
    const fs::path folder = settings.screenshot.screenshot_dir();
    std::error_code ec;
    fs::create_directories(folder, ec);  // a failure shows in the write below
    auto bytes = shot::encode_image("look.png", pixels, W, H, shot::kFormatByExtension, 90);
    if (!bytes) return failed(bytes.error());
    auto written = shot::write_next_shot(folder, *bytes);
    if (!written) return failed(written.error());
    path = std::move(*written);
  }
  if (!path) return std::nullopt;
  auto library = orvel_app::history::ScreenshotLibrary::open(settings.screenshot.screenshot_dir(),
                                                             settings.screenshot.history_retention_days);
  if (own) {
    (void)library.update_entry(*path, W, H, true);
  } else {
    (void)library.record(
        orvel_app::history::ShotEntry{*path, shot::unix_now(), W, H, in.mode, std::nullopt, true});
  }
  return path;
}

}  // namespace

bool look_is_empty(const ShotBgLast& look) {
  return !look.bg && look.canvas_radius < 0.5f && !look.watermark && look.transform.is_identity() &&
         !look.three_d;
}

LookedShot apply_look_to_shot(const LookShot& in, const ShotBgLast& look,
                              const orvel_app::settings::Settings& settings, LookFile file) {
  LookedShot unchanged;
  unchanged.saved_path = in.saved_path;
  if (look_is_empty(look)) return unchanged;
  const uint64_t need = uint64_t{in.width} * in.height * 4;
  if (in.width == 0 || in.height == 0 || in.pixels.size() < need) return unchanged;

  std::vector<uint8_t> px = in.pixels;
  uint32_t w = in.width;
  uint32_t h = in.height;
  bool swapped = false;
  if (!look.transform.is_identity()) {
    auto turned = look.transform.apply_bgra(std::move(px), w, h);
    px = std::move(turned.pixels);
    swapped = turned.width != w;
    w = turned.width;
    h = turned.height;
  }
  if (look.watermark) {
    orvel_app::shot_annotate::burn_watermark(px, w, h, *look.watermark,
                                             orvel_app::shot_annotate::DigitalMark::Deferred);
  }

  LookedShot out;
  out.changed = true;
  out.saved_path = in.saved_path;
  if (!look.bg && !look.three_d) {
    // Corners, watermark or transform only: the capture-time file keeps the
    // picture without the look.
    if (look.canvas_radius >= 0.5f) {
      const float s = std::max(static_cast<float>(std::max(w, h)) / 1600.0f, 1.0f);
      clip_corners(px, w, h, std::min(look.canvas_radius, 48.0f) * s);
    }
    if (look.watermark) {
      orvel_app::shot_annotate::mark_final_pixels(px, w, h, *look.watermark,
                                                  orvel_app::shot_watermark::OutputStorage::Lossless);
    }
    // A file someone else wrote no longer shows these pixels.
    if (file == LookFile::NewFile) out.saved_path.reset();
    out.pixels = std::move(px);
    out.width = w;
    out.height = h;
    out.swapped_sides = swapped;
    return out;
  }

  auto composed = compose_look(px, std::max(w, 1u), std::max(h, 1u), look.bg, look.out_size, look.three_d);
  if (!composed) {
    orvel_app::diag::log(fmt::format("shot default look: {}", composed.error()));
    unchanged.error = composed.error();
    return unchanged;
  }
  if (look.watermark) {
    orvel_app::shot_annotate::mark_final_pixels(composed->pixels, composed->width, composed->height,
                                                *look.watermark,
                                                orvel_app::shot_watermark::OutputStorage::Lossless);
  }
  out.width = composed->width;
  out.height = composed->height;
  out.new_canvas = true;
  if (auto written = persist(in, file, composed->pixels, out.width, out.height, settings)) {
    out.saved_path = *written;
  } else if (file == LookFile::NewFile) {
    // Someone else's file never stands for the composed picture.
    out.saved_path.reset();
  }
  out.pixels = std::move(composed->pixels);
  return out;
}

LookedShot apply_default_look(const LookShot& shot, const orvel_app::settings::Settings& settings,
                              LookFile file) {
  return apply_look_to_shot(shot, orvel_app::shot_bg_preset::opening_background(), settings, file);
}

}  // namespace orvel_render::shot_background
