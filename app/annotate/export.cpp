#include "app/annotate/export.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>

#include "app/document/compare_gif.hpp"
#include "app/document/look_state.hpp"
#include "app/history/library.hpp"
#include "app/screenshot/image_io.hpp"
#include "app/screenshot/naming.hpp"
#include "app/settings/shot_export_formats.hpp"

namespace orvel_app::annotate {

namespace fs = std::filesystem;

namespace {

uint32_t round_half_away(float v) { return static_cast<uint32_t>(std::max(0.0f, std::round(v))); }

// The stem of a path as text (invalid UTF-8 replaced), or empty.
std::string stem_of(const fs::path& p) {
  const std::string s = p.stem().string();
  if (s.empty() || s == "." || s == "..") return {};
  return s;
}

}  // namespace

uint8_t snap_scale_pct(int pct) {
  const int held = std::clamp(pct, 25, 100);
  return static_cast<uint8_t>((held + 12) / 25 * 25);
}

uint8_t clamp_jpeg_quality(int quality) { return static_cast<uint8_t>(std::clamp(quality, 40, 100)); }

uint32_t clamp_gif_delay(uint32_t ms) { return std::clamp(ms, kMinGifDelayMs, kMaxGifDelayMs); }

ExportOptions normalised(ExportOptions o) {
  o.scale_pct = snap_scale_pct(o.scale_pct);
  o.jpeg_quality = clamp_jpeg_quality(o.jpeg_quality);
  o.gif_delay_ms = clamp_gif_delay(o.gif_delay_ms);
  return o;
}

ExportOptions load_export_options(const settings::ScreenshotSettings& s, bool has_overlays,
                                  uint32_t compare_interval_ms) {
  ExportOptions o;
  o.format = s.annotate_export_format;
  if (settings::export_format_row(o.format).needs_image_overlays && !has_overlays)
    o.format = ShotExportFormat::Png;
  o.scaled = s.annotate_export_scaled;
  o.scale_pct = snap_scale_pct(s.annotate_export_scale_pct);
  o.jpeg_quality = clamp_jpeg_quality(s.annotate_export_jpeg_quality);
  o.gif_delay_ms = clamp_gif_delay(has_overlays ? compare_interval_ms : s.annotate_export_gif_delay_ms);
  o.open = true;
  return o;
}

uint8_t jpeg_quality_at(float t) {
  return clamp_jpeg_quality(static_cast<int>(round_half_away(40.0f + 60.0f * std::clamp(t, 0.0f, 1.0f))));
}

uint32_t gif_delay_at(float t) {
  return clamp_gif_delay(round_half_away(200.0f + 800.0f * std::clamp(t, 0.0f, 1.0f)));
}

fs::path settle_export_path(const fs::path& path, ShotExportFormat f) {
  if (settings::shot_export_format_from_path(path)) return path;
  fs::path out = path;
  out.replace_extension(fs::path(settings::export_format_row(f).extension));
  return out;
}

PixelDims export_size_readout(uint32_t base_w, uint32_t base_h, const ShotTransform& transform,
                              std::optional<float> padding,
                              const std::optional<orvel_core::OutSize>& output_size, const ExportOptions& o) {
  uint32_t w = std::max(base_w, 1u);
  uint32_t h = std::max(base_h, 1u);
  if (transform.effective_turn() == 90 || transform.effective_turn() == 270) std::swap(w, h);
  if (padding) {
    const float p = std::clamp(*padding, 0.0f, 0.4f);
    const float f = 1.0f - 2.0f * p;
    const auto W = static_cast<uint32_t>(std::max(std::ceil(static_cast<float>(w) / f), 2.0f));
    const auto H = static_cast<uint32_t>(std::max(std::ceil(static_cast<float>(h) / f), 2.0f));
    uint64_t ow = W;
    uint64_t oh = H;
    if (output_size && (output_size->width != 0 || output_size->height != 0)) {
      ow = output_size->width;
      oh = output_size->height;
      if (ow == 0) ow = oh * W / std::max<uint64_t>(H, 1);
      if (oh == 0) oh = ow * H / std::max<uint64_t>(W, 1);
    }
    w = static_cast<uint32_t>(std::clamp<uint64_t>(ow, 2, look::kMaxOutputWidth));
    h = static_cast<uint32_t>(std::clamp<uint64_t>(oh, 2, look::kMaxOutputHeight));
  }
  if (o.scaled) {
    const float k = static_cast<float>(o.scale_pct) / 100.0f;
    w = std::max(round_half_away(static_cast<float>(w) * k), 1u);
    h = std::max(round_half_away(static_cast<float>(h) * k), 1u);
  }
  return {w, h};
}

fs::path default_save_folder(const std::optional<std::string>& package_path,
                             const std::optional<fs::path>& shot_path, const settings::Settings& s) {
  if (package_path && fs::path(*package_path).has_parent_path()) return fs::path(*package_path).parent_path();
  if (shot_path && shot_path->has_parent_path()) return shot_path->parent_path();
  return s.screenshot.screenshot_dir();
}

std::string suggested_export_name(const std::optional<std::string>& package_path,
                                  const std::optional<fs::path>& shot_path, ShotExportFormat f) {
  std::string stem;
  if (shot_path) {
    stem = stem_of(*shot_path);
  } else if (package_path) {
    stem = stem_of(fs::path(*package_path));
  } else {
    stem = "Glimara-" + screenshot::file_timestamp();
  }
  if (stem.empty()) stem = "screenshot";
  return stem + "." + std::string(settings::export_format_row(f).extension);
}

orvel_app::history::LibraryResult record_in_history(const ExportRequest& r, const fs::path& path,
                                                    uint32_t width, uint32_t height) {
  const fs::path folder = r.settings.screenshot.screenshot_dir();
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Read, not opened: opening tidies the history under its lock first, and
  // a wait for that lock would come before the entry is written down.
  auto library = orvel_app::history::ScreenshotLibrary::read(
      folder, std::max<uint32_t>(r.settings.screenshot.history_retention_days, 1));
  orvel_app::history::ShotEntry entry;
  entry.path = path;
  entry.created_unix = screenshot::unix_now();
  entry.width = width;
  entry.height = height;
  entry.mode = r.mode;
  if (r.keep_capture_rect) entry.capture_rect = r.snapshot.base.rect;
  return library.record(std::move(entry));
}

ExportOutcome write_export_file(const ExportRequest& r, const LookFunctions& look) {
  ExportOutcome out;
  const fs::path path = settle_export_path(r.path, r.format);
  const bool digital = r.snapshot.watermark && r.snapshot.watermark->digital;
  // A lossy file (JPEG, GIF) does not store the exact pixels, so the hidden
  // mark cannot live in it; it is only put in when the file keeps every bit.
  const auto storage = settings::export_format_row(r.format).lossless
                           ? shot_watermark::OutputStorage::Lossless
                           : shot_watermark::OutputStorage::Lossy;

  std::vector<OutputSnapshot> frames;
  if (r.compare) {
    OutputSnapshot before = r.snapshot;
    before.hide_overlays = true;
    OutputSnapshot after = r.snapshot;
    after.full_opacity = true;
    frames = {std::move(before), std::move(after)};
  } else {
    frames = {r.snapshot};
  }
  const uint8_t format = screenshot::format_byte(r.format);
  const auto written = [&](uint32_t width, uint32_t height) {
    out.path = path;
    // The file is there: a history that cannot take it does not undo that.
    if (auto recorded = record_in_history(r, path, width, height); !recorded) {
      out.history_failed = true;
      out.history_waiting = recorded.error() == std::errc::device_or_resource_busy;
      if (!out.history_waiting)
        std::fprintf(stderr, "Could not record the screenshot in the history: %s\n", path.string().c_str());
    }
    return out;
  };

  // The shot as taken, at full size: its own pixels are encoded, with no
  // copy of the whole picture first (133 MB of fresh memory for an 8K
  // screen, each page faulted in before the encoder reads it).
  if (!r.compare && r.scale >= 0.999f) {
    if (const std::optional<BaseImage> base = output_as_base(r.snapshot)) {
      if (!screenshot::save_image(path, *base->pixels, base->width, base->height, format, r.jpeg_quality))
        return out;
      return written(base->width, base->height);
    }
  }

  std::vector<screenshot::ScaledImage> images;
  for (const OutputSnapshot& s : frames) {
    // The mark goes into the pixels that are encoded, after every scale.
    std::optional<ComposedImage> img = compose_output(
        s, look, digital ? shot_annotate::DigitalMark::Deferred : shot_annotate::DigitalMark::EmbedNow);
    if (!img) return out;
    // At full size the composed pixels are the file's: no copy of them.
    auto scaled = r.scale >= 0.999f
                      ? screenshot::ScreenshotResult<screenshot::ScaledImage>(
                            screenshot::ScaledImage{std::move(img->pixels), img->width, img->height})
                      : screenshot::scale_bgra(img->pixels, img->width, img->height, r.scale);
    if (!scaled) return out;
    if (digital) {
      const auto mark = shot_annotate::mark_final_pixels(scaled->pixels, scaled->width, scaled->height,
                                                         *r.snapshot.watermark, storage);
      if (mark == shot_watermark::MarkOutcome::LostToFormat) out.mark_lost = true;
    }
    images.push_back(std::move(*scaled));
  }

  if (r.compare) {
    std::vector<shot_image_overlay::GifFrame> gif;
    for (const auto& i : images) gif.push_back({i.pixels, i.width, i.height});
    if (!shot_image_overlay::encode_compare_gif(path, gif, clamp_gif_delay(r.gif_delay_ms))) return out;
  } else {
    // By extension the path must read as PNG; a ".PNG" or ".apng" name does.
    const screenshot::ScaledImage& i = images.front();
    if (!screenshot::save_image(path, i.pixels, i.width, i.height, format, r.jpeg_quality)) return out;
  }
  return written(images.front().width, images.front().height);
}

}  // namespace orvel_app::annotate
