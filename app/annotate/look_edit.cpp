#include "app/annotate/look_edit.hpp"

#include <algorithm>
#include <cmath>

#include "app/annotate/look_handlers.hpp"
#include "app/document/look_state.hpp"

namespace orvel_app::annotate {

namespace {

constexpr uint32_t kLookDirty = kDirtyLook | kDirtyCanvas | kDirtyPanels;

// Degrees per pointer pixel of a turning drag, and card offset per pixel of
// a moving one.
constexpr float kYawPerPx = 0.18f;
constexpr float kPitchPerPx = 0.14f;
constexpr float kOffsetPerPx = 0.0012f;
constexpr float kMaxOffset = 0.35f;

// The undo entry of a 3D edit. It holds the look as the history knows it,
// so a tilt a press made without an entry is not in it.
void push_3d_undo(EditorModel& m) {
  m.push_look_undo_entry();
  m.shot3d_unrecorded = false;
}

// Creates the starting tilt when there is none, without an undo entry.
void ensure_unrecorded_tilt(EditorModel& m) {
  if (m.look.shot3d) return;
  m.look.shot3d = look::default_3d_look();
  m.shot3d_unrecorded = true;
}

void ensure_tilt(EditorModel& m) {
  if (!m.look.shot3d) m.look.shot3d = look::default_3d_look();
}

void show_live(EditorModel& m) {
  m.compose_dirty = true;
  m.mark(kLookDirty);
  m.notify();
}

}  // namespace

void commit_shot3d(EditorModel& m) {
  if (m.look.shot3d) m.look.shot3d = m.look.shot3d->clamped();
  m.look.preset_id.reset();
  remember_look(m);
  m.compose_dirty = true;
  m.mark(kLookDirty);
  m.notify();
}

void invalidate_background_bake(EditorModel& m) {
  if (m.look.preset_id) {
    m.look.preset_id.reset();
    remember_look(m);
  }
  m.compose_dirty = true;
  m.mark(kLookDirty);
  m.notify();
}

std::optional<Shot3d> shot3d_live(const EditorModel& m) {
  return look::shot3d_live(m.look.shot3d, m.shot3d_slider_drag, m.shot3d_slider_value);
}

void choose_3d_look(EditorModel& m, Shot3dPreset preset) {
  push_3d_undo(m);
  m.focus_pick = false;
  m.shot3d_slider_drag.reset();
  m.shot3d_slider_value = 0.0f;
  m.look.shot3d = Shot3d::from_preset(preset);
  commit_shot3d(m);
}

void choose_lens(EditorModel& m, int lens) {
  if (lens < 0 || lens > 2) return;
  push_3d_undo(m);
  ensure_tilt(m);
  m.look.shot3d->focal_mm = kLensChipMm[lens];
  commit_shot3d(m);
}

void choose_bokeh(EditorModel& m, BokehShape shape) {
  push_3d_undo(m);
  ensure_tilt(m);
  m.look.shot3d->bokeh = shape;
  commit_shot3d(m);
}

void toggle_focus_pick(EditorModel& m) {
  m.focus_pick = !m.focus_pick;
  if (m.focus_pick && !m.look.shot3d) {
    ensure_unrecorded_tilt(m);
    m.compose_dirty = true;
    m.mark(kDirtyCanvas | kDirtyLook);
  }
  m.mark(kDirtyPanels);
  m.notify();
}

std::optional<int> selected_lens(bool has_3d, float focal_mm) {
  if (!has_3d) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(focal_mm - kLensChipMm[i]) < 0.6f) return i;
  }
  return std::nullopt;
}

void drag_3d_slider(EditorModel& m, int index, float t) {
  if (index < 0 || index >= look::kShot3dSliders) return;
  if (!m.shot3d_slider_drag) ensure_unrecorded_tilt(m);
  m.shot3d_slider_drag = index;
  m.shot3d_slider_value = look::shot3d_slider_value(index, t);
  show_live(m);
}

void release_3d_slider(EditorModel& m) {
  const std::optional<int> held = std::exchange(m.shot3d_slider_drag, std::nullopt);
  if (!held) return;
  push_3d_undo(m);
  ensure_tilt(m);
  m.look.shot3d = look::with_shot3d_slider(*m.look.shot3d, *held, m.shot3d_slider_value).clamped();
  commit_shot3d(m);
}

void press_3d_canvas(EditorModel& m, ViewPoint window, bool shift) {
  if (m.focus_pick) {
    const ViewPoint uv = m.view_to_image_uv(window);
    push_3d_undo(m);
    ensure_tilt(m);
    m.look.shot3d->focus_x = std::clamp(uv.x, 0.0f, 1.0f);
    m.look.shot3d->focus_y = std::clamp(uv.y, 0.0f, 1.0f);
    m.focus_pick = false;
    commit_shot3d(m);
    return;
  }
  const std::optional<Shot3d> live = shot3d_live(m);
  if (!live) m.shot3d_unrecorded = true;
  m.look.shot3d = live ? *live : look::default_3d_look();
  m.drag3d_start = m.look.shot3d;
  m.drag3d_start_pointer = window;
  m.drag3d = shift ? 1 : 0;
  show_live(m);
}

bool press_3d_right(EditorModel& m, ViewPoint window) {
  if (m.props_tab != PropsTab::ThreeD || m.focus_pick) return false;
  press_3d_canvas(m, window, true);
  return true;
}

void move_3d_drag(EditorModel& m, ViewPoint window) {
  if (!m.drag3d || !m.drag3d_start) return;
  const float dx = window.x - m.drag3d_start_pointer.x;
  const float dy = window.y - m.drag3d_start_pointer.y;
  Shot3d s = *m.drag3d_start;
  if (*m.drag3d == 1) {
    s.offset_x = std::clamp(s.offset_x + kOffsetPerPx * dx, -kMaxOffset, kMaxOffset);
    s.offset_y = std::clamp(s.offset_y - kOffsetPerPx * dy, -kMaxOffset, kMaxOffset);
  } else {
    s.yaw_deg += kYawPerPx * dx;
    s.pitch_deg -= kPitchPerPx * dy;
  }
  m.look.shot3d = s.clamped();
  show_live(m);
}

void finish_3d_drag(EditorModel& m) {
  m.drag3d.reset();
  const std::optional<Shot3d> start = std::exchange(m.drag3d_start, std::nullopt);
  if (!start || !m.look.shot3d) return;
  const Shot3d reached = *m.look.shot3d;
  m.look.shot3d = start;
  if (look::shot3d_drag_is_click(*start, reached)) {
    // A click leaves the pose as it was; only a tilt that the press itself
    // made is kept, and then with the entry that removes it again.
    if (m.shot3d_unrecorded) {
      push_3d_undo(m);
      commit_shot3d(m);
      return;
    }
    show_live(m);
    return;
  }
  push_3d_undo(m);
  m.look.shot3d = reached;
  commit_shot3d(m);
}

bool wheel_3d_lift(EditorModel& m, bool pixel, float dy) {
  if (m.props_tab != PropsTab::ThreeD || !m.look.shot3d) return false;
  const float f = std::clamp(pixel ? std::exp(-0.008f * dy) : 1.0f - 0.08f * dy, 0.88f, 1.12f);
  if (std::fabs(f - 1.0f) < 0.0005f) return true;
  push_3d_undo(m);
  m.look.shot3d->height = std::clamp(m.look.shot3d->height + 1.6f * (f - 1.0f), 0.0f, 1.0f);
  commit_shot3d(m);
  return true;
}

void leave_3d_tab(EditorModel& m) {
  m.focus_pick = false;
  m.drag3d.reset();
  m.drag3d_start.reset();
}

uint16_t normalised_rotation(uint16_t degrees) {
  return degrees == 90 || degrees == 180 || degrees == 270 ? degrees : 0;
}

void choose_rotation(EditorModel& m, uint16_t degrees) {
  const uint16_t d = normalised_rotation(degrees);
  if (d == normalised_rotation(m.look.transform.rotate)) return;
  m.push_look_undo_entry();
  m.look.transform.rotate = d;
  // The shown picture turns: the display image's turned shape changes.
  m.mark(kDirtyView);
  invalidate_background_bake(m);
}

void toggle_flip(EditorModel& m, int axis) {
  m.push_look_undo_entry();
  if (axis == 1) {
    m.look.transform.flip_v = !m.look.transform.flip_v;
  } else {
    m.look.transform.flip_h = !m.look.transform.flip_h;
  }
  invalidate_background_bake(m);
}

}  // namespace orvel_app::annotate
