// The editor's view of its image: zoom and pan, the display image scaled to
// the zoom's budget off the UI thread, the composed canvas picture and the
// colour read-out under the pointer.
#include <algorithm>
#include <cmath>

#include "app/annotate/colour_targets.hpp"
#include "app/annotate/editor_model.hpp"
#include "app/raster/layers.hpp"

namespace orvel_app::annotate {

namespace {

constexpr float kMinZoom = 0.5f;
constexpr float kMaxZoom = 8.0f;

}  // namespace

PixelSize EditorModel::turned_display_size() const {
  const uint16_t turn = look.transform.effective_turn();
  return turn == 90 || turn == 270 ? PixelSize{display_size.height, display_size.width} : display_size;
}

PixelSize EditorModel::preview_size() const {
  if (compose_preview) return compose_preview->size;
  return turned_display_size();
}

CanvasPicture EditorModel::shown_picture() const {
  if (compose_preview) return *compose_preview;
  if (!look.transform.is_identity()) return {};  // the turned picture is on its way
  return CanvasPicture{display_image, display_size, std::nullopt, std::nullopt, {}, {}, nullptr};
}

CanvasView EditorModel::canvas_view() const {
  CanvasView v;
  v.canvas = canvas_bounds.canvas_bounds();
  const PixelSize size = preview_size();
  v.image_w = size.width;
  v.image_h = size.height;
  v.zoom = zoom;
  v.pan_x = pan_x;
  v.pan_y = pan_y;
  v.transform = look.transform;
  if (compose_preview) {
    v.quad = compose_preview->quad;
    v.inset = compose_preview->inset;
  }
  return v;
}

void EditorModel::set_display_unscaled() {
  display_image = shot.pixels;
  display_size = {std::max<uint32_t>(shot.width, 1), std::max<uint32_t>(shot.height, 1)};
}

void EditorModel::drop_preview_unless_same_shape() {
  // A preview of the same picture at another resolution maps the same way
  // and stays shown until the new one is composed; one of another shape
  // would misplace everything drawn over it.
  if (!compose_preview) return;
  const PixelSize p = compose_preview->source_size();
  const PixelSize d = turned_display_size();
  const double a = static_cast<double>(p.width) * d.height;
  const double b = static_cast<double>(p.height) * d.width;
  if (std::abs(a - b) > 0.005 * std::max(a, b)) compose_preview.reset();
}

void EditorModel::refresh_display_image(uint32_t budget, bool keep) {
  display_budget = budget;
  // Every refresh supersedes the scaling jobs still running: an older result
  // arriving later must not replace what this refresh shows.
  const uint64_t generation = ++display_generation;
  if (!display_needs_scaling(shot.width, shot.height, budget)) {
    set_display_unscaled();
    drop_preview_unless_same_shape();
    compose_dirty = true;
    mark(kDirtyView | kDirtyCanvas);
    return;
  }
  if (!keep) {
    display_image.reset();
    compose_preview.reset();
    compose_dirty = false;
  }
  DisplayJob job{shot.pixels, shot.width, shot.height, budget, generation};
  mark(kDirtyView);
  if (spawn_display_job) {
    spawn_display_job(std::move(job));
    return;
  }
  static const std::vector<uint8_t> kEmpty;
  ScaledPixels scaled = scale_for_display(job.pixels ? std::span<const uint8_t>(*job.pixels) : kEmpty,
                                          job.width, job.height, job.budget);
  install_display(generation, std::move(scaled));
}

bool EditorModel::install_display(uint64_t generation, ScaledPixels scaled) {
  if (generation != display_generation) return false;
  display_size = {std::max<uint32_t>(scaled.width, 1), std::max<uint32_t>(scaled.height, 1)};
  display_image = std::make_shared<const std::vector<uint8_t>>(std::move(scaled.pixels));
  drop_preview_unless_same_shape();
  compose_dirty = true;
  mark(kDirtyView | kDirtyCanvas);
  notify();
  return true;
}

bool EditorModel::zoomed() const { return std::abs(zoom - 1.0f) > 0.001f; }
bool EditorModel::panned() const { return std::max(std::abs(pan_x), std::abs(pan_y)) > 0.5f; }

void EditorModel::zoom_about(float new_zoom, ViewPoint anchor) {
  if (!std::isfinite(new_zoom)) return;
  new_zoom = std::clamp(new_zoom, kMinZoom, kMaxZoom);
  const std::optional<ViewRect> before = image_view_rect();
  CanvasView v = canvas_view();
  if (before && v.canvas && before->w > 0.0f && before->h > 0.0f) {
    // The image point under the anchor stays under it.
    const float rx = (anchor.x - before->x) / before->w;
    const float ry = (anchor.y - before->y) / before->h;
    v.zoom = 1.0f;
    v.pan_x = v.pan_y = 0.0f;
    const ViewRect fit = *annotate::image_view_rect(v);
    const float cx = v.canvas->x + v.canvas->w * 0.5f;
    const float cy = v.canvas->y + v.canvas->h * 0.5f;
    pan_x = anchor.x - rx * fit.w * new_zoom - cx - new_zoom * (fit.x - cx);
    pan_y = anchor.y - ry * fit.h * new_zoom - cy - new_zoom * (fit.y - cy);
  }
  zoom = new_zoom;
  const uint32_t budget = budget_for_zoom(zoom);
  if (budget != display_budget) refresh_display_image(budget, true);
  mark(kDirtyView);
  notify();
}

void EditorModel::pan_by(float dx, float dy) {
  if (!std::isfinite(dx) || !std::isfinite(dy)) return;
  pan_x += dx;
  pan_y += dy;
  mark(kDirtyView);
  notify();
}

void EditorModel::reset_zoom() {
  zoom = 1.0f;
  pan_x = pan_y = 0.0f;
  pan_drag.reset();
  if (display_budget != budget_for_zoom(1.0f)) refresh_display_image(budget_for_zoom(1.0f), true);
  mark(kDirtyView);
  notify();
}

void EditorModel::set_device_ratio(double ratio) {
  if (!std::isfinite(ratio) || ratio <= 0.0 || ratio == device_ratio) return;
  device_ratio = ratio;
  // Only a display image already made is remade: an opening in progress
  // asked for its own budget.
  if (display_image) {
    const uint32_t budget = budget_for_zoom(zoom);
    if (budget != display_budget) refresh_display_image(budget, true);
  }
}

void EditorModel::update_hover_color(ViewPoint window_point) {
  const ViewPoint uv = view_to_image_uv(window_point);
  std::optional<std::string> read =
      canvas_bounds.canvas_bounds() ? pixel_color_at(shot, uv.x, uv.y) : std::nullopt;
  if (read == hover_color) return;
  hover_color = std::move(read);
  hover_color_copied_at.reset();
  mark(kDirtyView);
  notify();
}

void EditorModel::clear_hover_color() {
  if (!hover_color && !hover_color_copied_at) return;
  hover_color.reset();
  hover_color_copied_at.reset();
  mark(kDirtyView);
  notify();
}

std::optional<ComposeJob> EditorModel::take_compose_job() {
  if (!display_image || compose_running) return std::nullopt;
  compose_dirty = false;
  compose_running = true;
  ComposeJob job;
  job.display = display_image;
  job.display_size = display_size;
  job.base_size = {std::max<uint32_t>(shot.width, 1), std::max<uint32_t>(shot.height, 1)};
  job.layers = doc.shared_layers();
  // A held slider and the colour dialog's preview show in the picture
  // before they are committed.
  if (has_shown_style_edits(*this)) job.layers = std::make_shared<const LayerList>(layers_as_shown(*this));
  job.overlays = std::make_shared<const std::vector<ShotImageOverlay>>(image_overlays);
  job.overlays_visible = overlays_visible;
  job.overlays_full = compare_flash;
  job.transform = look.transform;
  job.blur_cache = blur_cache;
  job.generation = ++compose_generation;
  return job;
}

bool EditorModel::install_compose(uint64_t generation, CanvasPicture picture) {
  compose_running = false;
  if (generation != compose_generation || !display_image) return false;
  // A picture made for a display image since replaced (its size differs,
  // turned or not) is dropped.
  if (picture.source_size() != turned_display_size()) return false;
  compose_preview = std::move(picture);
  mark(kDirtyCanvas);
  notify();
  return true;
}

CanvasPicture run_compose(const ComposeJob& job) {
  CanvasPicture out;
  out.size = job.display_size;
  if (!job.display) return out;
  const uint32_t w = job.display_size.width;
  const uint32_t h = job.display_size.height;
  const bool has_overlays = job.overlays && !job.overlays->empty() && job.overlays_visible;
  const bool has_layers = job.layers && !job.layers->empty();
  // The display image itself is the burn-in's source when nothing lies
  // under the layers, so the spotlight blur of one display image is kept.
  SharedPixels source = job.display;
  if (has_overlays) {
    std::vector<uint8_t> under(job.display->begin(), job.display->end());
    const float scale =
        static_cast<float>(w) / static_cast<float>(std::max<uint32_t>(job.base_size.width, 1));
    // The flash compares before and after: the after shows the overlays
    // whole, whatever their opacity.
    shot_image_overlay::composite_image_overlays(under, w, h, *job.overlays, false, job.overlays_full, scale);
    source = std::make_shared<const std::vector<uint8_t>>(std::move(under));
  }
  if (has_layers) {
    shot_annotate::SpotlightBlurCache scratch;
    shot_annotate::SpotlightBlurCache& cache = job.blur_cache ? *job.blur_cache : scratch;
    source = std::make_shared<const std::vector<uint8_t>>(shot_annotate::burn_in_scaled(
        source, w, h, *job.layers, cache, job.base_size.width, job.base_size.height, w));
  }
  if (!job.transform.is_identity()) {
    ShotTransform::Applied turned = job.transform.apply_bgra(std::vector<uint8_t>(*source), w, h);
    out.size = {turned.width, turned.height};
    source = std::make_shared<const std::vector<uint8_t>>(std::move(turned.pixels));
  }
  out.pixels = std::move(source);
  return out;
}

}  // namespace orvel_app::annotate
