// The multi-capture canvas of the editor: captures appended below each
// other, removed, and the canvas refitted to their union with the layers
// kept at their pixel places; and a loaded shot package taken over.
#include <algorithm>
#include <cmath>

#include "app/annotate/editor_model.hpp"
#include "app/annotate/package.hpp"
#include "app/document/look_state.hpp"
#include "app/document/shot_package.hpp"

namespace orvel_app::annotate {

namespace {

std::string text_or(const std::function<std::string()>& f, const char* fallback) {
  return f ? f() : std::string(fallback);
}

}  // namespace

bool EditorModel::may_add_capture() {
  if (captures.size() < kMaxCaptures) return true;
  notice = text_or(texts.add_capture_limit, "shot-add-capture-limit");
  mark(kDirtyPanels);
  notify();
  return false;
}

void EditorModel::append_capture(BaseImage added) {
  if (trim_capture) added = trim_capture(std::move(added));
  if (added.width < 2 || added.height < 2 || !added.complete()) {
    notice = text_or(texts.failed, "shot-failed");
    mark(kDirtyPanels);
    notify();
    return;
  }
  if (captures.size() >= kMaxCaptures) {
    notice = text_or(texts.add_capture_limit, "shot-add-capture-limit");
    mark(kDirtyPanels);
    notify();
    return;
  }
  if (captures.empty()) {
    CanvasCapture first;
    first.image = shot.pixels;
    first.capture_rect = shot.rect;
    first.id = 1;
    first.width = std::max<uint32_t>(shot.width, 1);
    first.height = std::max<uint32_t>(shot.height, 1);
    captures.push_back(std::move(first));
  }
  const CanvasCapture& first = captures.front();
  const double p = static_cast<double>(first.width) / std::max(first.capture_rect.width, 1.0);
  const float gap = static_cast<float>(std::max(std::round(16.0 * std::max(p, 1.0)), 16.0));
  const OverlayPoint at = shot_canvas::append_below(captures, gap);

  CanvasCapture c;
  c.image = added.pixels;
  c.capture_rect = added.rect;
  uint32_t max_id = 0;
  for (const CanvasCapture& k : captures) max_id = std::max(max_id, k.id);
  c.id = max_id == UINT32_MAX ? max_id : max_id + 1;
  c.width = std::max<uint32_t>(added.width, 1);
  c.height = std::max<uint32_t>(added.height, 1);
  c.x = at[0];
  c.y = at[1];

  std::vector<CanvasCapture> with = captures;
  with.push_back(c);
  const OverlayRect bounds = shot_canvas::captures_bounds(with);
  if (std::ceil(bounds.height) > static_cast<float>(kMaxCanvasHeight)) {
    notice = text_or(texts.add_capture_too_tall, "shot-add-capture-too-tall");
    mark(kDirtyPanels);
    notify();
    return;
  }

  push_undo_entry();
  captures.push_back(std::move(c));
  selected_capture = captures.size() - 1;
  selected_layer.reset();
  selection.clear();
  selected_overlay.reset();
  notice.reset();
  refit_canvas_to_captures();
  zoom = 1.0f;
  pan_x = pan_y = 0.0f;
  pan_drag.reset();
  if (display_budget != budget_for_zoom(1.0f)) refresh_display_image(budget_for_zoom(1.0f), true);
  mark(kDirtyAll);
  notify();
}

void EditorModel::refit_canvas_to_captures() {
  if (captures.empty()) return;
  const float old_w = static_cast<float>(std::max<uint32_t>(shot.width, 1));
  const float old_h = static_cast<float>(std::max<uint32_t>(shot.height, 1));
  const OverlayRect b = shot_canvas::captures_bounds(captures);
  float off_x = 0.0f;
  float off_y = 0.0f;
  if (std::abs(b.x) > 0.01f || std::abs(b.y) > 0.01f) {
    off_x = -b.x;
    off_y = -b.y;
    for (CanvasCapture& c : captures) {
      c.x += off_x;
      c.y += off_y;
    }
  }
  const uint32_t new_w = std::max<uint32_t>(static_cast<uint32_t>(std::ceil(b.width)), 1);
  const uint32_t new_h = std::max<uint32_t>(static_cast<uint32_t>(std::ceil(b.height)), 1);
  if (!doc.layers().empty()) {
    doc.replace_layers(shot_canvas::remap_layers_keep_pixels(
        doc.layers(), old_w, old_h, static_cast<float>(new_w), static_cast<float>(new_h), off_x, off_y));
  }
  recomposite_captures(new_w, new_h);
}

void EditorModel::recomposite_captures(uint32_t canvas_w, uint32_t canvas_h) {
  if (captures.empty()) return;
  const uint32_t w = std::max<uint32_t>(canvas_w, 1);
  const uint32_t h = std::max<uint32_t>(canvas_h, 1);
  CanvasPixels composite = shot_canvas::composite_captures(captures, w, h, captures.size() > 1);
  shot.pixels = std::make_shared<const std::vector<uint8_t>>(std::move(composite.pixels));
  shot.width = w;
  shot.height = h;
  if (captures.size() == 1) shot.rect = captures.front().capture_rect;
  compose_preview.reset();
  blur_cache->clear();
  refresh_display_image(display_budget, false);
  compose_dirty = true;
  mark(kDirtyCanvas | kDirtyLayers | kDirtyView);
}

void EditorModel::remove_capture(size_t index) {
  if (captures.size() < 2 || index >= captures.size()) return;
  push_undo_entry();
  const CanvasCapture& c = captures[index];
  const float W = static_cast<float>(std::max<uint32_t>(shot.width, 1));
  const float H = static_cast<float>(std::max<uint32_t>(shot.height, 1));
  std::vector<size_t> on;
  const LayerList& layers = doc.layers();
  for (size_t i = 0; i < layers.size(); ++i) {
    if (shot_canvas::layer_on_capture(layers[i].layer, c, W, H)) on.push_back(i);
  }
  if (!on.empty()) doc.remove_layers(on);
  captures.erase(captures.begin() + static_cast<std::ptrdiff_t>(index));
  selected_capture.reset();
  refit_canvas_to_captures();
  compose_dirty = true;
  mark(kDirtyAll);
  notify();
}

Look look_of_package(const LoadedShotPackage& package) {
  const ShotPackageProject& project = package.project;
  Look out;
  out.background = project.background.style;
  out.canvas_radius = project.background.canvas_radius;
  if (project.background.out_size &&
      (project.background.out_size->width != 0 || project.background.out_size->height != 0)) {
    out.output_size = project.background.out_size;
  }
  const look::OutputSizeGroup group = look::output_size_group(out.output_size);
  out.output_size_group = group == look::OutputSizeGroup::Custom ? 0 : static_cast<uint8_t>(group);
  out.shot3d = project.scene_3d;
  out.watermark = project.watermark;
  out.transform = project.transform;
  return out;
}

void EditorModel::apply_package(const LoadedShotPackage& package) {
  const ShotPackageProject& project = package.project;
  auto layers = std::make_shared<const LayerList>(project.elements);
  const uint32_t step_start = std::max<uint32_t>(project.step_start, 1);
  doc = AnnotateDoc(layers, step_start, project.step_format);
  initial_doc = AnnotateDoc(layers, step_start, project.step_format);

  look = look_of_package(package);
  recorded_look = undo_look_of(look);

  if (!package.captures.empty()) {
    captures = package.captures;
  } else {
    CanvasCapture c;
    c.image = shot.pixels;
    c.capture_rect = shot.rect;
    c.id = 1;
    c.width = std::max<uint32_t>(package.base_width, 1);
    c.height = std::max<uint32_t>(package.base_height, 1);
    captures = {std::move(c)};
  }
  initial_captures = captures;
  image_overlays = package.overlays;
  compare_flash_ms = std::clamp<uint32_t>(project.overlay_compare.flash_ms, 200, 1000);
  compare_flash = project.overlay_compare.mode == CompareMode::Flash;
  // A reopened package saves back in place and keeps the date it was made.
  if (package.path.empty()) {
    package_path.reset();
  } else {
    package_path = package.path.string();
    // Work kept at the end of a session comes back as this package, not
    // saved to it yet: no state of this editor is what the file holds.
    if (take_restored_document(package.path)) saved_revision = output_revision = kNeverSaved;
  }
  package_created_at = project.meta.created_at;
  package_pixel_ratio = project.meta.canvas.device_pixel_ratio;
  if (compare_flash && !image_overlays.empty() && restart_compare_flash) {
    restart_compare_flash();
  } else {
    compare_flash_phase = false;
    overlays_visible = true;
    ++compare_flash_generation;
  }
  compose_preview.reset();
  compose_dirty = true;
  mark(kDirtyAll);
  notify();
}

}  // namespace orvel_app::annotate
