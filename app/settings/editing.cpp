#include "app/settings/editing.hpp"

#include <array>
#include <span>
#include <string_view>

#include "app/settings/field_io.hpp"

namespace orvel_app::settings {
namespace json = orvel_core::json;
namespace {

constexpr std::array<std::string_view, 7> kEditingKeys{
    "auto_zoom",    "zoom_scale",   "show_cursor",     "smooth_cursor",
    "click_ripple", "cursor_scale", "show_keystrokes",
};

constexpr std::array<std::string_view, 6> kQuickExportKeys{
    "format", "fps", "resolution", "compression", "show_widget_after_record", "always_save_project",
};

constexpr std::array<uint32_t, 5> kGifRates{10, 12, 15, 20, 24};
constexpr std::array<uint32_t, 2> kVideoRates{30, 60};
// GIF rates at or above this are video rates; they map onto a middle GIF rate.
constexpr uint32_t kGifVideoRateFloor = 30;
constexpr uint32_t kGifFallbackRate = 15;

uint32_t nearest_rate(std::span<const uint32_t> rates, uint32_t fps) {
  uint32_t best = rates.front();
  for (uint32_t r : rates) {
    const uint32_t d = r > fps ? r - fps : fps - r;
    const uint32_t best_d = best > fps ? best - fps : fps - best;
    // Rates ascend, so keeping the first on a tie keeps the lower one.
    if (d < best_d) best = r;
  }
  return best;
}

}  // namespace

uint32_t fit_quick_export_fps(ExportFormat format, uint32_t fps) {
  const bool gif = format == ExportFormat::Gif;
  std::span<const uint32_t> rates =
      gif ? std::span<const uint32_t>(kGifRates) : std::span<const uint32_t>(kVideoRates);
  for (uint32_t r : rates) {
    if (r == fps) return fps;
  }
  if (gif && fps >= kGifVideoRateFloor) return kGifFallbackRate;
  return nearest_rate(rates, fps);
}

json::Result<EditingSettings> read_editing(const json::Value& v) {
  auto rec = open_record(v, kEditingKeys, "struct EditingSettings");
  if (!rec) return std::unexpected(rec.error());
  EditingSettings e;
  FieldReader f(*rec);
  f("auto_zoom", e.auto_zoom);
  f("zoom_scale", e.zoom_scale);
  f("show_cursor", e.show_cursor);
  f("smooth_cursor", e.smooth_cursor);
  f("click_ripple", e.click_ripple);
  f("cursor_scale", e.cursor_scale);
  f("show_keystrokes", e.show_keystrokes);
  return f.finish(std::move(e));
}

void write_editing(json::Writer& w, const EditingSettings& e) {
  w.begin_object();
  put(w, "auto_zoom", e.auto_zoom);
  put(w, "zoom_scale", e.zoom_scale);
  put(w, "show_cursor", e.show_cursor);
  put(w, "smooth_cursor", e.smooth_cursor);
  put(w, "click_ripple", e.click_ripple);
  put(w, "cursor_scale", e.cursor_scale);
  put(w, "show_keystrokes", e.show_keystrokes);
  w.end_object();
}

json::Result<QuickExportSettings> read_quick_export(const json::Value& v) {
  auto rec = open_record(v, kQuickExportKeys, "struct QuickExportSettings");
  if (!rec) return std::unexpected(rec.error());
  QuickExportSettings q;
  FieldReader f(*rec);
  f("format", q.format);
  f("fps", q.fps);
  f("resolution", q.resolution);
  f("compression", q.compression);
  f("show_widget_after_record", q.show_widget_after_record);
  f("always_save_project", q.always_save_project);
  return f.finish(std::move(q));
}

void write_quick_export(json::Writer& w, const QuickExportSettings& q) {
  w.begin_object();
  put(w, "format", q.format);
  put(w, "fps", q.fps);
  put(w, "resolution", q.resolution);
  put(w, "compression", q.compression);
  put(w, "show_widget_after_record", q.show_widget_after_record);
  put(w, "always_save_project", q.always_save_project);
  w.end_object();
}

}  // namespace orvel_app::settings
