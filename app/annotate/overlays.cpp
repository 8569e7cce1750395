#include "app/annotate/overlays.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvel_app::annotate {

namespace {

// The edited image's size, at least 1 a side.
std::pair<float, float> canvas_size(const EditorModel& m) {
  return {static_cast<float>(std::max<uint32_t>(m.shot.width, 1)),
          static_cast<float>(std::max<uint32_t>(m.shot.height, 1))};
}

ShotImageOverlay* selected(EditorModel& m) {
  if (!m.selected_overlay || *m.selected_overlay >= m.image_overlays.size()) return nullptr;
  return &m.image_overlays[*m.selected_overlay];
}

void fit_into(ShotImageOverlay& o, float W, float H) {
  const float s = std::max(std::min({W / static_cast<float>(std::max<uint32_t>(o.width, 1)),
                                     H / static_cast<float>(std::max<uint32_t>(o.height, 1)), 1.0f}),
                           kMinOverlayScale);
  o.scale = s;
  o.x = (W - static_cast<float>(o.width) * s) / 2.0f;
  o.y = (H - static_cast<float>(o.height) * s) / 2.0f;
}

// Overlay edits end by dropping the composed picture: the canvas shows the
// overlays under the layers.
constexpr uint32_t kOverlayDirty = kDirtyLayers | kDirtySelection | kDirtyPanels;

}  // namespace

OverlayRefusal check_new_overlay(const EditorModel& m, uint32_t w, uint32_t h) {
  if (m.image_overlays.size() >= kMaxImageOverlays) return OverlayRefusal::Limit;
  if (w == 0 || h == 0) return OverlayRefusal::BadImage;
  if (std::max(w, h) > kMaxOverlaySide) return OverlayRefusal::TooBig;
  return OverlayRefusal::None;
}

OverlayRefusal add_image_overlay(EditorModel& m, SharedPixels pixels, uint32_t w, uint32_t h,
                                 std::string name) {
  if (w == 0 || h == 0 || !pixels || pixels->size() < size_t{w} * h * 4) return OverlayRefusal::BadImage;
  if (std::max(w, h) > kMaxOverlaySide) return OverlayRefusal::TooBig;
  if (m.image_overlays.size() >= kMaxImageOverlays) return OverlayRefusal::Limit;
  m.edit(kOverlayDirty, [&] {
    uint32_t top = 0;
    for (const ShotImageOverlay& o : m.image_overlays) top = std::max(top, o.id);
    ShotImageOverlay o;
    o.name = std::move(name);
    o.image = std::move(pixels);
    o.id = top == std::numeric_limits<uint32_t>::max() ? top : top + 1;
    o.width = w;
    o.height = h;
    const auto [W, H] = canvas_size(m);
    fit_into(o, W, H);
    o.opacity = kNewOverlayOpacity;
    m.image_overlays.push_back(std::move(o));
    m.selected_overlay = m.image_overlays.size() - 1;
    m.selected_layer.reset();
    m.selected_capture.reset();
    m.selection.clear();
    m.props_tab = PropsTab::Annotate;
    m.compose_preview.reset();
  });
  return OverlayRefusal::None;
}

void remove_image_overlay(EditorModel& m, size_t index) {
  if (index >= m.image_overlays.size()) return;
  m.edit(kOverlayDirty, [&] {
    m.image_overlays.erase(m.image_overlays.begin() + static_cast<std::ptrdiff_t>(index));
    m.selected_overlay.reset();
    if (m.image_overlays.empty()) {
      stop_compare_flash(m);
      m.compare_flash = false;
    }
    m.compose_preview.reset();
  });
}

void center_image_overlay(EditorModel& m) {
  ShotImageOverlay* o = selected(m);
  if (o == nullptr || o->locked) return;
  m.edit(kOverlayDirty, [&] {
    const auto [W, H] = canvas_size(m);
    const float s = std::max(o->scale, kMinOverlayScale);
    o->x = (W - static_cast<float>(o->width) * s) / 2.0f;
    o->y = (H - static_cast<float>(o->height) * s) / 2.0f;
  });
}

void fit_image_overlay(EditorModel& m) {
  ShotImageOverlay* o = selected(m);
  if (o == nullptr || o->locked) return;
  m.edit(kOverlayDirty, [&] {
    const auto [W, H] = canvas_size(m);
    fit_into(*o, W, H);
  });
}

void swap_image_overlay_with_base(EditorModel& m) {
  if (selected(m) == nullptr || m.captures.empty()) return;
  const size_t oi = *m.selected_overlay;
  const ShotImageOverlay& o = m.image_overlays[oi];
  const float os = std::max(o.scale, kMinOverlayScale);
  const float cx = o.x + static_cast<float>(o.width) * os / 2.0f;
  const float cy = o.y + static_cast<float>(o.height) * os / 2.0f;
  std::optional<size_t> target;
  for (size_t i = m.captures.size(); i-- > 0;) {
    const CanvasCapture& c = m.captures[i];
    const float cs = std::max(c.scale, kMinOverlayScale);
    const float pw = static_cast<float>(c.width) * cs;
    const float ph = static_cast<float>(c.height) * cs;
    float px = cx;
    float py = cy;
    if (std::isfinite(c.rotation) && std::abs(c.rotation) >= 0.01f) {
      // Into the capture's own frame: turn the point back about its centre.
      const float mx = c.x + pw / 2.0f;
      const float my = c.y + ph / 2.0f;
      const float a = -c.rotation * static_cast<float>(M_PI) / 180.0f;
      const float dx = cx - mx;
      const float dy = cy - my;
      px = mx + dx * std::cos(a) - dy * std::sin(a);
      py = my + dx * std::sin(a) + dy * std::cos(a);
    }
    if (px >= c.x && px <= c.x + pw && py >= c.y && py <= c.y + ph) {
      target = i;
      break;
    }
  }
  if (!target)
    target = m.selected_capture && *m.selected_capture < m.captures.size() ? *m.selected_capture : 0;
  m.edit(kOverlayDirty | kDirtyView, [&] {
    CanvasCapture& c = m.captures[*target];
    ShotImageOverlay& ov = m.image_overlays[oi];
    std::swap(c.image, ov.image);
    std::swap(c.width, ov.width);
    std::swap(c.height, ov.height);
    m.refit_canvas_to_captures();
    const auto [W, H] = canvas_size(m);
    fit_into(ov, W, H);
    m.compose_preview.reset();
  });
  m.refresh_display_image(m.display_budget, true);
}

OverlayRefusal replace_image_overlay(EditorModel& m, SharedPixels pixels, uint32_t w, uint32_t h) {
  ShotImageOverlay* o = selected(m);
  if (o == nullptr) return OverlayRefusal::None;  // the selection went away: the picture is dropped
  if (w == 0 || h == 0 || !pixels || pixels->size() < size_t{w} * h * 4) return OverlayRefusal::BadImage;
  if (std::max(w, h) > kMaxOverlaySide) return OverlayRefusal::TooBig;
  m.edit(kOverlayDirty, [&] {
    o->image = std::move(pixels);
    o->width = w;
    o->height = h;
    const auto [W, H] = canvas_size(m);
    o->fit_center(W, H);
    m.compose_preview.reset();
  });
  return OverlayRefusal::None;
}

void set_image_overlay_blend(EditorModel& m, ImageBlend blend) {
  ShotImageOverlay* o = selected(m);
  if (o == nullptr || o->blend == blend) return;
  m.edit(kOverlayDirty, [&] { o->blend = blend; });
}

void set_overlay_opacity_live(EditorModel& m, float fraction) {
  const float f = std::isfinite(fraction) ? std::clamp(fraction, 0.0f, 1.0f) : 0.0f;
  m.gesture.overlay_opacity_live = std::round(f * 100.0f) / 100.0f;
  m.compose_dirty = true;
  m.mark(kDirtyCanvas | kDirtyPanels);
  m.notify();
}

void commit_overlay_opacity(EditorModel& m) {
  const std::optional<float> live = std::exchange(m.gesture.overlay_opacity_live, std::nullopt);
  if (!live || selected(m) == nullptr) {
    m.mark(kDirtyPanels);
    m.notify();
    return;
  }
  m.edit(kOverlayDirty,
         [&] { m.image_overlays[*m.selected_overlay].opacity = std::clamp(*live, 0.0f, 1.0f); });
}

void stop_compare_flash(EditorModel& m) {
  m.compare_flash_phase = false;
  m.overlays_visible = true;
  ++m.compare_flash_generation;
}

uint64_t begin_compare_flash(EditorModel& m) {
  m.compare_flash_phase = true;
  return ++m.compare_flash_generation;
}

void restart_compare_flash(EditorModel& m) {
  if (m.restart_compare_flash) {
    m.restart_compare_flash();
  } else {
    begin_compare_flash(m);
  }
}

void set_compare_mode(EditorModel& m, bool flash) {
  if (m.compare_flash == flash) return;
  m.compare_flash = flash;
  if (flash) {
    restart_compare_flash(m);
  } else {
    stop_compare_flash(m);
  }
  m.compose_dirty = true;
  m.mark(kDirtyCanvas | kDirtyPanels);
  m.notify();
}

void toggle_compare_flash(EditorModel& m) {
  if (m.compare_flash_phase) {
    stop_compare_flash(m);
  } else {
    m.compare_flash = true;
    restart_compare_flash(m);
  }
  m.compose_dirty = true;
  m.mark(kDirtyCanvas | kDirtyPanels);
  m.notify();
}

void set_flash_interval(EditorModel& m, uint32_t ms) {
  m.compare_flash_ms = std::clamp(ms, kMinFlashMs, kMaxFlashMs);
  if (m.compare_flash_phase) restart_compare_flash(m);
  m.mark(kDirtyPanels);
  m.notify();
}

bool compare_flash_tick(EditorModel& m, uint64_t generation) {
  if (m.compare_flash_generation != generation || !m.compare_flash_phase) return false;
  m.overlays_visible = !m.overlays_visible;
  m.compose_dirty = true;
  m.mark(kDirtyCanvas);
  m.notify();
  return true;
}

uint32_t flash_tick_ms(uint32_t interval_ms) {
  return std::max(std::clamp(interval_ms, kMinFlashMs, kMaxFlashMs), kMinFlashTickMs);
}

}  // namespace orvel_app::annotate
