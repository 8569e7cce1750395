#include "app/settings/screenshot.hpp"

#include <algorithm>
#include <array>

#include "app/settings/field_io.hpp"
#include "base/text.hpp"
#include "core/folders.hpp"

namespace orvel_app::settings {

using orvel_base::text::is_valid_utf8;
using orvel_base::text::trim_unicode;
namespace json = orvel_core::json;
namespace {

constexpr std::array<std::string_view, 30> kKeys{
    "save_dir",
    "overlay_enabled",
    "overlay_corner",
    "overlay_auto_close_secs",
    "include_cursor",
    "retina_1x",
    "clean_desktop",
    "include_orvel",
    "auto_copy_to_clipboard",
    "auto_save_to_file",
    "history_retention_days",
    "annotate_done_action",
    "annotate_export_format",
    "annotate_export_scaled",
    "annotate_export_scale_pct",
    "annotate_export_jpeg_quality",
    "annotate_export_gif_delay_ms",
    "auto_copy_on_annotate_close",
    "remember_annotate_style",
    "annotate_style_memory",
    "hotkey_takeover",
    "takeover_prompted",
    "last_area",
    "timed_delay_secs",
    "picker_dwell_ms",
    "dwell_capture_annotate",
    "scroll_horizontal",
    "translate_target_lang",
    "fixed_size_presets",
    "default_fixed_size_preset_id",
};

constexpr std::array<std::string_view, 8> kPresetKeys{"id", "name", "width",      "height",
                                                      "x",  "y",    "delay_secs", "lock_aspect"};
constexpr std::array<std::string_view, 4> kRequiredPresetKeys{"id", "name", "width", "height"};

json::Result<std::vector<FixedSizePreset>> read_presets(const json::Value& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<FixedSizePreset> presets;
  for (const auto& item : v.items()) {
    auto p = read_fixed_size_preset(item);
    if (!p) return std::unexpected(p.error());
    presets.push_back(std::move(*p));
  }
  return presets;
}

// The name a path ends in, for reading its extension: "a/b.png/" and
// "a/./b.png" name the same file as "a/b.png", so "." components and trailing
// or repeated separators are passed over; "..", "/" and "" name a folder or
// nothing, which has no format of its own.
std::optional<std::string_view> file_name(std::string_view path) {
  std::optional<std::string_view> last;
  size_t i = 0;
  while (i <= path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (!part.empty() && part != ".") last = part;
    i = end + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

}  // namespace

std::filesystem::path ScreenshotSettings::screenshot_dir() const {
  if (save_dir) {
    const std::string_view dir = trim_unicode(*save_dir);
    if (!dir.empty()) return std::filesystem::path(std::string(dir));
  }
  std::filesystem::path pictures = orvel_core::folders::pictures_dir();
  if (pictures.empty()) pictures = ".";
  return pictures / "Glimara";
}

void ScreenshotSettings::remove_fixed_size_preset(std::string_view id) {
  std::erase_if(fixed_size_presets, [&](const FixedSizePreset& p) { return p.id == id; });
  if (default_fixed_size_preset_id && *default_fixed_size_preset_id == id)
    default_fixed_size_preset_id.reset();
}

void ScreenshotSettings::upsert_fixed_size_preset(FixedSizePreset preset) {
  auto it = std::find_if(fixed_size_presets.begin(), fixed_size_presets.end(),
                         [&](const FixedSizePreset& p) { return p.id == preset.id; });
  if (it != fixed_size_presets.end()) {
    *it = std::move(preset);
  } else {
    fixed_size_presets.push_back(std::move(preset));
  }
}

const FixedSizePreset* ScreenshotSettings::default_fixed_size_preset() const {
  if (!default_fixed_size_preset_id) return nullptr;
  for (const auto& p : fixed_size_presets) {
    if (p.id == *default_fixed_size_preset_id) return &p;
  }
  return nullptr;
}

void ScreenshotSettings::set_default_fixed_size_preset(std::optional<std::string_view> id) {
  if (!id) {
    default_fixed_size_preset_id.reset();
    return;
  }
  const bool known = std::any_of(fixed_size_presets.begin(), fixed_size_presets.end(),
                                 [&](const FixedSizePreset& p) { return p.id == *id; });
  if (known) default_fixed_size_preset_id = std::string(*id);
}

std::optional<ShotExportFormat> shot_export_format_from_path(const std::filesystem::path& path) {
  const auto name = file_name(path.native());
  if (!name) return std::nullopt;
  const size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext_raw = name->substr(dot + 1);
  if (ext_raw.empty() || !is_valid_utf8(ext_raw)) return std::nullopt;
  std::string ext(ext_raw);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const ShotExportFormatRow& row : kShotExportFormats) {
    if (ext == row.extension || (!row.also_read.empty() && ext == row.also_read)) return row.format;
  }
  return std::nullopt;
}

json::Result<FixedSizePreset> read_fixed_size_preset(const json::Value& v) {
  auto rec = open_record(v, kPresetKeys, "struct FixedSizePreset");
  if (!rec) return std::unexpected(rec.error());
  for (auto key : kRequiredPresetKeys) {
    if (!rec->get(key)) return std::unexpected(rec->missing(key));
  }
  FixedSizePreset p;
  FieldReader f(*rec);
  f("id", p.id);
  f("name", p.name);
  f("width", p.width);
  f("height", p.height);
  f("x", p.x);
  f("y", p.y);
  f("delay_secs", p.delay_secs);
  f("lock_aspect", p.lock_aspect);
  return f.finish(std::move(p));
}

void write_fixed_size_preset(json::Writer& w, const FixedSizePreset& p) {
  w.begin_object();
  put(w, "id", p.id);
  put(w, "name", p.name);
  put(w, "width", p.width);
  put(w, "height", p.height);
  if (p.x) put(w, "x", *p.x);
  if (p.y) put(w, "y", *p.y);
  if (p.delay_secs) put(w, "delay_secs", p.delay_secs);  // not finite: null, read back as none
  put(w, "lock_aspect", p.lock_aspect);
  w.end_object();
}

json::Result<ScreenshotSettings> read_screenshot(const json::Value& v) {
  auto rec = open_record(v, kKeys, "struct ScreenshotSettings");
  if (!rec) return std::unexpected(rec.error());
  ScreenshotSettings s;
  FieldReader f(*rec);
  f("save_dir", s.save_dir);
  f("overlay_enabled", s.overlay_enabled);
  f("overlay_corner", s.overlay_corner);
  f("overlay_auto_close_secs", s.overlay_auto_close_secs);
  f("include_cursor", s.include_cursor);
  f("retina_1x", s.retina_1x);
  f("clean_desktop", s.clean_desktop);
  f("include_orvel", s.include_orvel);
  f("auto_copy_to_clipboard", s.auto_copy_to_clipboard);
  f("auto_save_to_file", s.auto_save_to_file);
  f("history_retention_days", s.history_retention_days);
  f("annotate_done_action", s.annotate_done_action);
  f("annotate_export_format", s.annotate_export_format);
  f("annotate_export_scaled", s.annotate_export_scaled);
  f("annotate_export_scale_pct", s.annotate_export_scale_pct);
  f("annotate_export_jpeg_quality", s.annotate_export_jpeg_quality);
  f("annotate_export_gif_delay_ms", s.annotate_export_gif_delay_ms);
  f("auto_copy_on_annotate_close", s.auto_copy_on_annotate_close);
  f("remember_annotate_style", s.remember_annotate_style);
  f.custom("annotate_style_memory", s.annotate_style_memory, read_annotate_memory);
  f("hotkey_takeover", s.hotkey_takeover);
  f("takeover_prompted", s.takeover_prompted);
  f("last_area", s.last_area);
  f("timed_delay_secs", s.timed_delay_secs);
  f("picker_dwell_ms", s.picker_dwell_ms);
  f("dwell_capture_annotate", s.dwell_capture_annotate);
  f("scroll_horizontal", s.scroll_horizontal);
  f("translate_target_lang", s.translate_target_lang);
  f.custom("fixed_size_presets", s.fixed_size_presets, read_presets);
  f("default_fixed_size_preset_id", s.default_fixed_size_preset_id);
  return f.finish(std::move(s));
}

void write_screenshot(json::Writer& w, const ScreenshotSettings& s) {
  w.begin_object();
  put(w, "save_dir", s.save_dir);
  put(w, "overlay_enabled", s.overlay_enabled);
  put(w, "overlay_corner", s.overlay_corner);
  put(w, "overlay_auto_close_secs", s.overlay_auto_close_secs);
  put(w, "include_cursor", s.include_cursor);
  put(w, "retina_1x", s.retina_1x);
  put(w, "clean_desktop", s.clean_desktop);
  put(w, "include_orvel", s.include_orvel);
  put(w, "auto_copy_to_clipboard", s.auto_copy_to_clipboard);
  put(w, "auto_save_to_file", s.auto_save_to_file);
  put(w, "history_retention_days", s.history_retention_days);
  put(w, "annotate_done_action", s.annotate_done_action);
  put(w, "annotate_export_format", s.annotate_export_format);
  put(w, "annotate_export_scaled", s.annotate_export_scaled);
  put(w, "annotate_export_scale_pct", s.annotate_export_scale_pct);
  put(w, "annotate_export_jpeg_quality", s.annotate_export_jpeg_quality);
  put(w, "annotate_export_gif_delay_ms", s.annotate_export_gif_delay_ms);
  put(w, "auto_copy_on_annotate_close", s.auto_copy_on_annotate_close);
  put(w, "remember_annotate_style", s.remember_annotate_style);
  if (!s.annotate_style_memory.is_empty()) {
    w.key("annotate_style_memory");
    write_annotate_memory(w, s.annotate_style_memory);
  }
  put(w, "hotkey_takeover", s.hotkey_takeover);
  put(w, "takeover_prompted", s.takeover_prompted);
  put(w, "last_area", s.last_area);
  put(w, "timed_delay_secs", s.timed_delay_secs);
  put(w, "picker_dwell_ms", s.picker_dwell_ms);
  put(w, "dwell_capture_annotate", s.dwell_capture_annotate);
  put(w, "scroll_horizontal", s.scroll_horizontal);
  if (s.translate_target_lang) put(w, "translate_target_lang", *s.translate_target_lang);
  if (!s.fixed_size_presets.empty()) {
    w.key("fixed_size_presets");
    w.begin_array();
    for (const auto& p : s.fixed_size_presets) write_fixed_size_preset(w, p);
    w.end_array();
  }
  if (s.default_fixed_size_preset_id) put(w, "default_fixed_size_preset_id", *s.default_fixed_size_preset_id);
  w.end_object();
}

}  // namespace orvel_app::settings
