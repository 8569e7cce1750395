// Export of the editor's result to an image file: the dialog's options and
// their rules, the size read-out, the file name and extension rules, and
// the background job that composes, scales, encodes, writes and records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/annotate/output.hpp"
#include "app/history/library.hpp"
#include "app/settings/settings.hpp"

namespace orvel_app::annotate {

using settings::ShotExportFormat;

// The export dialog's state; one per editor.
struct ExportOptions {
  bool open = false;
  ShotExportFormat format = ShotExportFormat::Png;
  bool scaled = false;
  uint8_t scale_pct = 50;       // 25, 50, 75 or 100
  uint8_t jpeg_quality = 90;    // 40..100
  uint32_t gif_delay_ms = 500;  // 200..1000
};

inline constexpr uint32_t kMinGifDelayMs = 200;
inline constexpr uint32_t kMaxGifDelayMs = 1000;

// A percent held to 25..100 and snapped to 25, 50, 75 or 100.
uint8_t snap_scale_pct(int pct);
uint8_t clamp_jpeg_quality(int quality);
uint32_t clamp_gif_delay(uint32_t ms);
// The options kept in range (the dialog's own values, before an export).
ExportOptions normalised(ExportOptions o);

// The dialog as it opens: the remembered options, kept in range; GIF only
// with image overlays, whose flash interval then gives the frame delay.
ExportOptions load_export_options(const settings::ScreenshotSettings& s, bool has_overlays,
                                  uint32_t compare_interval_ms);

// A slider's value for the pointer at fraction `t` of its track (halves away
// from zero): quality 40..100, delay 200..1000 ms.
uint8_t jpeg_quality_at(float t);
uint32_t gif_delay_at(float t);

// A chosen path whose extension is not an export one gets the format's
// (added, or in place of the other; the formats' table says which).
std::filesystem::path settle_export_path(const std::filesystem::path& path, ShotExportFormat f);

// The pixel size an export writes, as the dialog shows it.
struct PixelDims {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const PixelDims&, const PixelDims&) = default;
};
// `padding` is the padding of the look that frames the shot (the 3D stage's
// with a 3D look, else the background's), none without a background or 3D.
PixelDims export_size_readout(uint32_t base_w, uint32_t base_h, const ShotTransform& transform,
                              std::optional<float> padding,
                              const std::optional<orvel_core::OutSize>& output_size, const ExportOptions& o);

// The folder the save panels propose: the package's, else the shot file's,
// else the screenshot folder.
std::filesystem::path default_save_folder(const std::optional<std::string>& package_path,
                                          const std::optional<std::filesystem::path>& shot_path,
                                          const settings::Settings& s);
// The file name the export panel proposes.
std::string suggested_export_name(const std::optional<std::string>& package_path,
                                  const std::optional<std::filesystem::path>& shot_path, ShotExportFormat f);

// The input of one export job.
struct ExportRequest {
  std::filesystem::path path;
  OutputSnapshot snapshot;
  bool compare = false;  // a two-frame GIF: overlays hidden, then at full opacity
  settings::Settings settings;
  bool keep_capture_rect = true;  // neither a background nor 3D
  orvel_core::ShotMode mode = orvel_core::ShotMode::Display;
  ShotExportFormat format = ShotExportFormat::Png;
  uint8_t jpeg_quality = 90;
  float scale = 1.0f;
  uint32_t gif_delay_ms = 500;
};

// What an export job did.
struct ExportOutcome {
  std::optional<std::filesystem::path> path;  // the file written; none when nothing was
  bool mark_lost = false;                     // an invisible mark the format cannot keep
  bool history_failed = false;                // written, but not entered in the history
  bool history_waiting = false;               // ...because another program holds it: listed later
};

// Records a written file in the screenshot folder's history.
// device_or_resource_busy: another program holds the history, and the
// entry is written once it lets go.
orvel_app::history::LibraryResult record_in_history(const ExportRequest& r, const std::filesystem::path& path,
                                                    uint32_t width, uint32_t height);

// The background job. A file that was written counts as exported even when
// the history cannot take it (that failure is logged).
ExportOutcome write_export_file(const ExportRequest& r, const LookFunctions& look);

}  // namespace orvel_app::annotate
