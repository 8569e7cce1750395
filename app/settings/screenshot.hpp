// The `screenshot` section of the settings: where shots go, what happens after
// a capture, the annotator's export choices and remembered styles, the system
// screenshot keys, the pickers' pause menu and the fixed-size presets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/annotate_memory.hpp"
#include "app/settings/enums.hpp"
#include "app/settings/screen_rect.hpp"
#include "core/json.hpp"

namespace orvel_app::settings {

// One saved fixed-size capture box. The store places no bounds on its values.
struct FixedSizePreset {
  // Opaque identity, compared as exact bytes.
  std::string id;
  std::string name;
  uint32_t width = 0;
  uint32_t height = 0;
  // Position of the box; none when the preset carries no position.
  std::optional<int32_t> x;
  std::optional<int32_t> y;
  // Self-timer delay before the capture; none captures at once.
  std::optional<float> delay_secs;
  bool lock_aspect = false;

  friend bool operator==(const FixedSizePreset&, const FixedSizePreset&) = default;
};

struct ScreenshotSettings {
  // The user's folder for saved shots; read it through screenshot_dir().
  std::optional<std::string> save_dir;
  bool overlay_enabled = true;
  ShotOverlayCorner overlay_corner = ShotOverlayCorner::BottomRight;
  // 0 keeps the overlay until it is closed.
  uint32_t overlay_auto_close_secs = 8;
  bool include_cursor = false;
  bool retina_1x = false;
  bool clean_desktop = false;
  // Keep the program's own windows visible in screenshots.
  bool include_orvel = false;
  bool auto_copy_to_clipboard = true;
  bool auto_save_to_file = true;
  uint32_t history_retention_days = 30;
  AnnotateDoneAction annotate_done_action = AnnotateDoneAction::Copy;
  ShotExportFormat annotate_export_format = ShotExportFormat::Png;
  bool annotate_export_scaled = false;
  uint8_t annotate_export_scale_pct = 50;
  uint8_t annotate_export_jpeg_quality = 90;
  // Frame delay of the two-frame comparison GIF.
  uint32_t annotate_export_gif_delay_ms = 500;
  bool auto_copy_on_annotate_close = true;
  bool remember_annotate_style = true;
  ShotAnnotateMemory annotate_style_memory;
  // The global screenshot hotkeys swallow their key presses.
  bool hotkey_takeover = true;
  bool takeover_prompted = false;
  std::optional<ScreenRect> last_area;
  uint32_t timed_delay_secs = 3;
  // Rest time before the pickers' pause menu opens; 0 turns the menu off.
  uint32_t picker_dwell_ms = 1000;
  bool dwell_capture_annotate = false;
  bool scroll_horizontal = false;
  // None while the user has not chosen a language.
  std::optional<TranslateTargetLang> translate_target_lang;
  std::vector<FixedSizePreset> fixed_size_presets;
  std::optional<std::string> default_fixed_size_preset_id;

  // The folder for saved shots: save_dir without surrounding white space when
  // that leaves text, else "Glimara" in the user's pictures folder (else in
  // "."). Creates nothing.
  std::filesystem::path screenshot_dir() const;

  // Removes every preset with `id`, and clears the default id when it is `id`.
  void remove_fixed_size_preset(std::string_view id);
  // Replaces the first preset with the same id in place, or appends.
  void upsert_fixed_size_preset(FixedSizePreset preset);
  // The preset the default id names, or nullptr.
  const FixedSizePreset* default_fixed_size_preset() const;
  // None clears the default; an id that no preset carries changes nothing.
  void set_default_fixed_size_preset(std::optional<std::string_view> id);

  friend bool operator==(const ScreenshotSettings&, const ScreenshotSettings&) = default;
};

// The export format a file name asks for by its extension (a row's
// `extension` or `also_read`, in any letter case), or none.
std::optional<ShotExportFormat> shot_export_format_from_path(const std::filesystem::path& path);

orvel_core::json::Result<FixedSizePreset> read_fixed_size_preset(const orvel_core::json::Value& v);
void write_fixed_size_preset(orvel_core::json::Writer& w, const FixedSizePreset& p);

orvel_core::json::Result<ScreenshotSettings> read_screenshot(const orvel_core::json::Value& v);
void write_screenshot(orvel_core::json::Writer& w, const ScreenshotSettings& s);

}  // namespace orvel_app::settings
