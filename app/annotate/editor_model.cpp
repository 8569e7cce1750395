#include "app/annotate/editor_model.hpp"

#include <algorithm>
#include <cstdio>

namespace orvel_app::annotate {

namespace {

CanvasCapture capture_of(const BaseImage& base) {
  CanvasCapture c;
  c.image = base.pixels;
  c.capture_rect = base.rect;
  c.id = 1;
  c.width = std::max<uint32_t>(base.width, 1);
  c.height = std::max<uint32_t>(base.height, 1);
  return c;
}

}  // namespace

bool BaseImage::complete() const {
  return pixels && width > 0 && height > 0 && pixels->size() >= size_t{width} * height * 4;
}

bool Look::is_plain() const {
  const uint16_t turn = transform.rotate;
  return !background && !watermark && turn != 90 && turn != 180 && turn != 270 && !transform.flip_h &&
         !transform.flip_v && !shot3d;
}

EditorModel::EditorModel(OpeningShot opening, EditorSetup setup)
    : blur_cache(std::make_shared<shot_annotate::SpotlightBlurCache>()) {
  shot = std::move(opening.shot);
  const bool look_drawn_in = !opening.composed && opening.baked;
  if (!setup.reopening && !look_drawn_in && setup.opening_look) look = *setup.opening_look;

  display_size = display_size_for(shot.width, shot.height, kDisplayBudgetFit);

  style.default_color =
      setup.palette.empty() || setup.palette.front().empty() ? "#EF4444" : setup.palette.front();
  style.color = style.default_color;

  if (opening.composed && opening.composed->complete()) {
    const BaseImage& outer = *opening.composed;
    const PixelSize size = initial_preview_size_for(outer.width, outer.height);
    CanvasPicture first;
    if (size.width == outer.width && size.height == outer.height) {
      first.pixels = outer.pixels;
    } else {
      first.pixels = std::make_shared<const std::vector<uint8_t>>(
          resample_triangle(*outer.pixels, outer.width, outer.height, size.width, size.height));
    }
    first.size = size;
    compose_preview = std::move(first);
  }

  captures = {capture_of(shot)};
  initial_captures = captures;
  initial_image = shot.pixels;
  initial_size = {shot.width, shot.height};
  initial_rect = shot.rect;
  // The look the editor opens with is where its history starts.
  recorded_look = undo_look_of(look);
}

void EditorModel::notify() {
  settle_look();
  const uint32_t dirty = std::exchange(pending_dirty_, 0);
  if (dirty != 0 && on_changed) on_changed(dirty);
}

std::vector<size_t> EditorModel::selected_layer_indices() const {
  std::vector<size_t> out;
  const size_t n = doc.layers().size();
  if (selected_layer && *selected_layer < n) out.push_back(*selected_layer);
  for (size_t i : selection) {
    if (i < n && std::find(out.begin(), out.end(), i) == out.end()) out.push_back(i);
  }
  return out;
}

void EditorModel::clear_selection() {
  selected_layer.reset();
  selection.clear();
  mark(kDirtySelection);
}

void EditorModel::select_tool(AnnotateTool t) {
  tool = t;
  open_menu = kMenuNone;
  props_tab = PropsTab::Annotate;
  if (t == AnnotateTool::Crop && !crop_active) {
    crop_active = true;
    crop_rect = {0.0f, 0.0f, 1.0f, 1.0f};
  }
  mark(kDirtyPanels | kDirtyCanvas);
  notify();
}

void EditorModel::select_layer_row(LayerRowKind kind, size_t index) {
  selected_layer.reset();
  selection.clear();
  layer_menu.reset();
  if (kind == LayerRowKind::Capture) {
    selected_capture = index;
    selected_overlay.reset();
  } else {
    selected_overlay = index;
    selected_capture.reset();
  }
  props_tab = PropsTab::Annotate;
  mark(kDirtySelection | kDirtyLayers | kDirtyPanels | kDirtyCanvas);
  notify();
}

void EditorModel::toggle_overlay_visible(size_t index) {
  if (index >= image_overlays.size()) return;
  edit(kDirtyLayers, [&] {
    image_overlays[index].visible = !image_overlays[index].visible;
    compose_preview.reset();
  });
}

void EditorModel::toggle_row_locked(LayerRowKind kind, size_t index) {
  if (kind == LayerRowKind::Capture) {
    if (index >= captures.size()) return;
    captures[index].locked = !captures[index].locked;
  } else {
    if (index >= image_overlays.size()) return;
    image_overlays[index].locked = !image_overlays[index].locked;
  }
  mark(kDirtyLayers);
  notify();
}

void EditorModel::open_layer_menu(LayerRowKind kind, size_t index, ViewPoint at) {
  select_layer_row(kind, index);
  layer_menu = LayerMenu{kind, index, at};
  mark(kDirtyLayers);
  notify();
}

void EditorModel::close_layer_menu() {
  if (!layer_menu) return;
  layer_menu.reset();
  mark(kDirtyLayers);
  notify();
}

void EditorModel::delete_layer_row(LayerRowKind kind, size_t index) {
  layer_menu.reset();
  mark(kDirtyLayers);
  if (kind == LayerRowKind::Overlay) {
    if (index < image_overlays.size()) {
      edit(kDirtyLayers | kDirtySelection, [&] {
        image_overlays.erase(image_overlays.begin() + static_cast<std::ptrdiff_t>(index));
        selected_overlay.reset();
      });
      return;
    }
    notify();
    return;
  }
  remove_capture(index);
  notify();
}

std::optional<std::string> pixel_color_at(const BaseImage& base, float u, float v) {
  const uint32_t w = base.width;
  const uint32_t h = base.height;
  if (w == 0 || h == 0 || !base.pixels || !(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f)) {
    return std::nullopt;
  }
  const uint64_t col = std::min<uint64_t>(static_cast<uint64_t>(u * static_cast<float>(w)), w - 1);
  const uint64_t row = std::min<uint64_t>(static_cast<uint64_t>(v * static_cast<float>(h)), h - 1);
  const uint64_t off = (row * w + col) * 4;
  const std::vector<uint8_t>& px = *base.pixels;
  if (off + 2 >= px.size()) return std::nullopt;
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", px[off + 2], px[off + 1], px[off]);
  return std::string(text);
}

}  // namespace orvel_app::annotate
