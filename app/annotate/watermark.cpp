#include "app/annotate/watermark.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/annotate/look_handlers.hpp"
#include "app/settings/screenshot.hpp"

namespace orvel_app::annotate {

namespace {

struct Range {
  float lo;
  float hi;
};

Range range_of(WatermarkSlider s) {
  switch (s) {
    case WatermarkSlider::Opacity:
      return {0.05f, 1.0f};
    case WatermarkSlider::Angle:
      return {-60.0f, 60.0f};
    case WatermarkSlider::Size:
    case WatermarkSlider::Spacing:
      break;
  }
  return {0.0f, 1.0f};
}

}  // namespace

bool ensure_watermark(EditorModel& m, const RememberedWatermark& remembered) {
  if (m.look.watermark) return false;
  m.push_look_undo_entry();
  m.look.watermark = remembered.value_or(ShotWatermark{});
  detach_look_preset(m);
  m.compose_dirty = true;
  m.mark(kDirtyLook | kDirtyHistory | kDirtyCanvas | kDirtyPanels);
  return true;
}

bool detach_look_preset(EditorModel& m) {
  if (!m.look.preset_id) return false;
  m.look.preset_id.reset();
  // The look is the user's own now: it becomes the last look used.
  remember_look(m);
  m.mark(kDirtyLook);
  return true;
}

float watermark_slider_value(WatermarkSlider s, float t) {
  const float f = std::isfinite(t) ? std::clamp(t, 0.0f, 1.0f) : 0.0f;
  switch (s) {
    case WatermarkSlider::Opacity:
      return std::round((0.05f + 0.95f * f) * 100.0f) / 100.0f;
    case WatermarkSlider::Angle:
      return std::round(120.0f * f - 60.0f);
    case WatermarkSlider::Size:
    case WatermarkSlider::Spacing:
      break;
  }
  return std::round(100.0f * f) / 100.0f;
}

float watermark_slider_field(const ShotWatermark& w, WatermarkSlider s) {
  switch (s) {
    case WatermarkSlider::Opacity:
      return w.opacity;
    case WatermarkSlider::Size:
      return w.size;
    case WatermarkSlider::Spacing:
      return w.spacing;
    case WatermarkSlider::Angle:
      break;
  }
  return w.angle;
}

float watermark_slider_fraction(WatermarkSlider s, float value) {
  const Range r = range_of(s);
  if (!std::isfinite(value)) return 0.0f;
  return std::clamp((value - r.lo) / (r.hi - r.lo), 0.0f, 1.0f);
}

void set_watermark_slider_field(ShotWatermark& w, WatermarkSlider s, float value) {
  switch (s) {
    case WatermarkSlider::Opacity:
      w.opacity = value;
      return;
    case WatermarkSlider::Size:
      w.size = value;
      return;
    case WatermarkSlider::Spacing:
      w.spacing = value;
      return;
    case WatermarkSlider::Angle:
      w.angle = value;
      return;
  }
}

std::string watermark_slider_readout(WatermarkSlider s, float value) {
  const Range r = range_of(s);
  const float v = std::isfinite(value) ? std::clamp(value, r.lo, r.hi) : r.lo;
  char buf[16];
  if (s == WatermarkSlider::Angle) {
    std::snprintf(buf, sizeof buf, "%ld\u00B0", std::lround(v));
  } else {
    std::snprintf(buf, sizeof buf, "%ld%%", std::lround(std::clamp(v, 0.0f, 1.0f) * 100.0f));
  }
  return buf;
}

void set_watermark_slider_live(EditorModel& m, WatermarkSlider s, float t,
                               const RememberedWatermark& remembered) {
  ensure_watermark(m, remembered);
  m.watermark_drag = WatermarkDrag{static_cast<uint8_t>(s), watermark_slider_value(s, t)};
  m.compose_dirty = true;
  m.mark(kDirtyLook | kDirtyCanvas | kDirtyPanels);
  m.notify();
}

bool commit_watermark_slider(EditorModel& m, const RememberedWatermark& remembered, bool* detached) {
  const std::optional<WatermarkDrag> live = std::exchange(m.watermark_drag, std::nullopt);
  if (!live || live->slider > 3) return false;
  const bool d = edit_watermark(m, remembered, [&](ShotWatermark& w) {
    set_watermark_slider_field(w, static_cast<WatermarkSlider>(live->slider), live->value);
  });
  if (detached) *detached = d;
  return true;
}

std::optional<ShotWatermark> watermark_live(const EditorModel& m) {
  if (!m.look.watermark) return std::nullopt;
  ShotWatermark w = *m.look.watermark;
  if (m.watermark_drag && m.watermark_drag->slider <= 3) {
    set_watermark_slider_field(w, static_cast<WatermarkSlider>(m.watermark_drag->slider),
                               m.watermark_drag->value);
  }
  return w;
}

ShotWatermark watermark_shown(const EditorModel& m) { return watermark_live(m).value_or(ShotWatermark{}); }

std::string watermark_line(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  return out;
}

bool remember_watermark(const EditorModel& m, settings::ScreenshotSettings& s) {
  if (!s.remember_annotate_style) return false;
  const std::optional<ShotWatermark> live = watermark_live(m);
  if (!live) return false;
  std::optional<ShotWatermark>& memory = s.annotate_style_memory.watermark;
  // Exact comparison: the same watermark again writes nothing.
  if (memory && *memory == *live) return false;
  memory = *live;
  return true;
}

}  // namespace orvel_app::annotate
