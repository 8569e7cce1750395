// The `editing` section (defaults for new recording projects) and the
// `quick_export` section (what Quick Export produces).
#pragma once

#include <cstdint>

#include "app/settings/enums.hpp"
#include "core/json.hpp"

namespace orvel_app::settings {

struct EditingSettings {
  bool auto_zoom = true;
  float zoom_scale = 1.5f;
  bool show_cursor = true;
  // Interpolate the cursor path to remove stepped motion.
  bool smooth_cursor = true;
  bool click_ripple = true;
  float cursor_scale = 1.5f;
  bool show_keystrokes = true;

  friend bool operator==(const EditingSettings&, const EditingSettings&) = default;
};

struct QuickExportSettings {
  ExportFormat format = ExportFormat::Mp4;
  // Export frame rate; loading brings it onto the rates the format allows.
  uint32_t fps = 60;
  ExportResolution resolution = ExportResolution::Original;
  ExportCompression compression = ExportCompression::Social;
  bool show_widget_after_record = true;
  bool always_save_project = false;

  friend bool operator==(const QuickExportSettings&, const QuickExportSettings&) = default;
};

// `fps` brought onto the rates `format` allows: GIF takes 10, 12, 15, 20 and
// 24 (30 or more becomes 15), every other format 30 and 60. A rate outside
// the list takes the nearest allowed one, the lower on a tie.
uint32_t fit_quick_export_fps(ExportFormat format, uint32_t fps);

orvel_core::json::Result<EditingSettings> read_editing(const orvel_core::json::Value& v);
void write_editing(orvel_core::json::Writer& w, const EditingSettings& e);

orvel_core::json::Result<QuickExportSettings> read_quick_export(const orvel_core::json::Value& v);
void write_quick_export(orvel_core::json::Writer& w, const QuickExportSettings& q);

}  // namespace orvel_app::settings
