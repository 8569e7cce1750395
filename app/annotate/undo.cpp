// Undo and redo of the editor: whole snapshots that share the layer list,
// the base pixels and the display image, so that a push costs a few small
// copies and may precede every edit.
#include <algorithm>

#include "app/annotate/editor_model.hpp"
#include "app/annotate/pending_hiding.hpp"
#include "app/document/look_state.hpp"

namespace orvel_app::annotate {

UndoLook undo_look_of(const Look& l) {
  return UndoLook{l.background, l.watermark, l.output_size, l.transform, l.shot3d, l.canvas_radius};
}

bool same_look(const Look& l, const UndoLook& r) {
  return l.background == r.background && l.watermark == r.watermark && l.output_size == r.output_size &&
         l.transform == r.transform && l.shot3d == r.shot3d && l.canvas_radius == r.canvas_radius;
}

UndoEntry EditorModel::capture_undo_entry(bool with_look) const {
  UndoEntry e;
  if (with_look) e.look = undo_look_of(look);
  e.compare_flash_ms = compare_flash_ms;
  e.compare_flash = compare_flash;
  e.layers = doc.shared_layers();
  e.base_pixels = shot.pixels;
  e.display_image = display_image;
  e.captures = std::make_shared<const std::vector<CanvasCapture>>(captures);
  e.image_overlays = std::make_shared<const std::vector<ShotImageOverlay>>(image_overlays);
  e.rect = shot.rect;
  e.step_start = doc.step_start();
  e.base_size = {shot.width, shot.height};
  e.display_size = display_size;
  e.step_format = doc.step_format();
  e.revision = revision;
  return e;
}

void EditorModel::push_undo_entry() { push_look_undo_entry(); }

void EditorModel::push_look_undo_entry() {
  // A look change made since the last entry is a step of its own, not part
  // of this one; a tilt the gesture itself made is this entry's change.
  if (!shot3d_unrecorded) settle_look(true);
  push_entry_with_recorded_look();
  look_entry_open = true;
}

void EditorModel::push_entry_with_recorded_look() {
  UndoEntry e = capture_undo_entry();
  e.look = recorded_look;
  undo_stack.push_back(std::move(e));
  if (undo_stack.size() > kMaxUndo) {
    undo_stack.erase(undo_stack.begin(), undo_stack.end() - static_cast<std::ptrdiff_t>(kMaxUndo));
  }
  redo_stack.clear();
  revision = ++last_revision;
  mark(kDirtyHistory);
}

bool EditorModel::look_edit_live() const {
  return bg_panel.slider_drag.has_value() || bg_panel.stop_dragging || drag3d.has_value() ||
         shot3d_slider_drag.has_value() || focus_pick || watermark_editing || color_panel.has_value();
}

void EditorModel::settle_look(bool force) {
  if (!force && look_edit_live()) return;
  if (same_look(look, recorded_look)) {
    look_entry_open = false;
    return;
  }
  if (!look_entry_open) push_entry_with_recorded_look();
  recorded_look = undo_look_of(look);
  look_entry_open = false;
  shot3d_unrecorded = false;  // the history holds the tilt now
}

void EditorModel::undo() {
  settle_look(true);
  if (undo_stack.empty()) return;
  // The way back keeps what the step keeps (every entry holds the look).
  UndoEntry current = capture_undo_entry(undo_stack.back().look.has_value());
  UndoEntry entry = std::move(undo_stack.back());
  undo_stack.pop_back();
  redo_stack.push_back(std::move(current));
  restore_undo_entry(std::move(entry));
  // A mosaic's words read while its layer was undone are laid on it again.
  reapply_hiding_growths(*this);
  notify();
}

void EditorModel::redo() {
  // A look change not yet recorded is a new step: redo has nothing left.
  settle_look(true);
  if (redo_stack.empty()) return;
  UndoEntry current = capture_undo_entry(redo_stack.back().look.has_value());
  UndoEntry entry = std::move(redo_stack.back());
  redo_stack.pop_back();
  undo_stack.push_back(std::move(current));
  restore_undo_entry(std::move(entry));
  reapply_hiding_growths(*this);
  notify();
}

void EditorModel::restore_undo_entry(UndoEntry e) {
  revision = e.revision;
  const bool base_changed =
      e.base_pixels != shot.pixels || e.base_size.width != shot.width || e.base_size.height != shot.height;

  doc = AnnotateDoc(e.layers ? e.layers : std::make_shared<const LayerList>(), e.step_start, e.step_format);

  captures.clear();
  if (e.captures && !e.captures->empty()) {
    captures = *e.captures;
  } else {
    CanvasCapture c;
    c.image = e.base_pixels;
    c.capture_rect = e.rect;
    c.id = 1;
    c.width = std::max<uint32_t>(e.base_size.width, 1);
    c.height = std::max<uint32_t>(e.base_size.height, 1);
    captures.push_back(std::move(c));
  }

  shot.pixels = e.base_pixels;
  shot.width = e.base_size.width;
  shot.height = e.base_size.height;
  shot.rect = e.rect;

  if (e.look) {
    UndoLook& l = *e.look;
    look.background = std::move(l.background);
    look.canvas_radius = l.canvas_radius;
    look.output_size = l.output_size;
    // The size menu shows the group of the size it restores.
    const look::OutputSizeGroup g = look::output_size_group(look.output_size);
    look.output_size_group = g == look::OutputSizeGroup::Custom ? 0 : static_cast<uint8_t>(g);
    look.watermark = std::move(l.watermark);
    look.transform = l.transform;
    look.shot3d = l.shot3d;
  }
  recorded_look = undo_look_of(look);
  look_entry_open = false;
  // A held 3D slider or drag would write its value over the restored tilt.
  shot3d_slider_drag.reset();
  drag3d.reset();
  drag3d_start.reset();
  shot3d_unrecorded = false;

  image_overlays = e.image_overlays ? *e.image_overlays : std::vector<ShotImageOverlay>{};
  compare_flash_ms = e.compare_flash_ms;
  compare_flash = e.compare_flash;

  selected_capture.reset();
  selected_overlay.reset();
  layer_menu.reset();
  // A drag under way acted on the state just left: its release must not
  // push an entry (which would clear the redo stack) or apply it here.
  if (drag) {
    drag.reset();
    gesture.clear_payload();
    gesture.stroke_points.clear();
    gesture.drag_band.reset();
    gesture.live_cache = false;
  }

  if (compare_flash && !image_overlays.empty() && restart_compare_flash) {
    restart_compare_flash();
  } else {
    compare_flash_phase = false;
    overlays_visible = true;
    ++compare_flash_generation;
  }

  selected_layer.reset();
  selection.clear();

  if (e.display_image && !e.display_image->empty() && e.display_size.width != 0 &&
      e.display_size.height != 0) {
    display_image = std::move(e.display_image);
    display_size = e.display_size;
    // A scaling job started before this state was left would replace it.
    ++display_generation;
  }
  // The mosaic and blur notice goes with the last layer that hides pixels.
  if (destructive_notice && notice == destructive_notice) {
    const LayerList& now = doc.layers();
    const bool hides = std::any_of(now.begin(), now.end(), [](const ShotLayer& l) {
      return l.mode == OverlayMode::Mosaic || l.mode == OverlayMode::Blur;
    });
    if (!hides) {
      notice.reset();
      destructive_notice.reset();
    }
  }
  compose_dirty = true;
  mark(kDirtyAll);
  if (base_changed && !display_image) refresh_display_image(display_budget, true);
}

}  // namespace orvel_app::annotate
