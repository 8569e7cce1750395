#include "app/annotate/look_handlers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orvel_app::annotate {

namespace {

using orvel_core::OutSize;

// Stores the group of `size`, the custom group as the first.
void follow_size_group(Look& look) {
  const look::OutputSizeGroup g = look::output_size_group(look.output_size);
  look.output_size_group = g == look::OutputSizeGroup::Custom ? 0 : static_cast<uint8_t>(g);
}

// The look edit with a background; false (and nothing done) without one.
template <class F>
bool with_background(EditorModel& m, F&& change) {
  if (!m.look.background) return false;
  change(*m.look.background);
  commit_look_edit(m);
  return true;
}

// A committed gradient edit: the gradient made first, the ends synced.
template <class F>
bool gradient_edit(EditorModel& m, F&& change) {
  if (!m.look.background) return false;
  BackgroundStyle& bg = *m.look.background;
  look::ensure_custom_gradient(bg);
  change(bg);
  look::sync_gradient(bg);
  commit_look_edit(m);
  return true;
}

// Ends what holds the look's parts while they are replaced at once.
void end_look_drags(EditorModel& m) {
  m.bg_panel.slider_drag.reset();
  m.bg_panel.stop_dragging = false;
  // The watermark being typed, its slider, the 3D slider and the focus pick
  // would write into the look that replaces theirs.
  m.watermark_editing = false;
  m.watermark_drag.reset();
  m.focus_pick = false;
  m.shot3d_slider_drag.reset();
  m.shot3d_slider_value = 0.0f;
}

void close_menu_flags(BackgroundPanelState& p) {
  p.preset_menu_open = false;
  p.preset_name_editing = false;
  p.default_list_open = false;
}

std::string trim(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// ---- the epilogue ---------------------------------------------------------------

shot_bg_preset::ShotBgLast look_record(const Look& look) {
  shot_bg_preset::ShotBgLast r;
  r.preset_id = look.preset_id;
  r.bg = look.background;
  r.canvas_radius = look.background ? look.background->canvas_radius : look.canvas_radius;
  r.out_size = look.output_size;
  r.watermark = look.watermark;
  r.transform = look.transform;
  r.three_d = look.shot3d;
  return r;
}

std::filesystem::path preset_folder(const EditorModel& m) {
  return m.bg_panel.store_folder.empty() ? shot_bg_preset::presets_folder() : m.bg_panel.store_folder;
}

void remember_look(const EditorModel& m) {
  shot_bg_preset::remember_opening_soon(preset_folder(m), look_record(m.look));
}

void commit_look_edit(EditorModel& m) {
  m.look.preset_id.reset();
  remember_look(m);
  m.compose_dirty = true;
  m.mark(kDirtyLook | kDirtyCanvas | kDirtyPanels);
  m.notify();
}

// ---- fill and the chip lists ---------------------------------------------------

void choose_fill(EditorModel& m, std::optional<BackgroundFill> fill) {
  look::set_background_fill(m.look.background, m.look.canvas_radius, fill);
  commit_look_edit(m);
}

bool fill_chip_active(const Look& look, std::optional<BackgroundFill> chip) {
  if (!chip) return !look.background;
  return look.background && look.background->fill == *chip;
}

void choose_wallpaper_pack(EditorModel& m, WallpaperPack pack) {
  with_background(m, [&](BackgroundStyle& bg) { look::set_wallpaper_pack(bg, pack); });
}

void choose_blur_level(EditorModel& m, size_t level) {
  if (level >= kBlurLevels.size()) return;
  with_background(m, [&](BackgroundStyle& bg) { bg.blur = kBlurLevels[level]; });
}

size_t blur_level_of(const Look& look) {
  if (!look.background) return 0;
  const float b = std::isnan(look.background->blur) ? 0.0f : std::clamp(look.background->blur, 0.0f, 1.0f);
  size_t best = 0;
  for (size_t i = 1; i < kBlurLevels.size(); ++i) {
    if (std::abs(kBlurLevels[i] - b) < std::abs(kBlurLevels[best] - b)) best = i;
  }
  return best;
}

void choose_image_fit(EditorModel& m, ImageFit fit) {
  with_background(m, [&](BackgroundStyle& bg) { bg.image_fit = fit; });
}

void choose_alignment(EditorModel& m, BackgroundAlign align) {
  with_background(m, [&](BackgroundStyle& bg) { bg.align = align; });
}

void remove_background_image(EditorModel& m) {
  with_background(m, [](BackgroundStyle& bg) { bg.wallpaper.reset(); });
}

void toggle_gradients_expanded(EditorModel& m) {
  m.bg_panel.gradients_expanded = !m.bg_panel.gradients_expanded;
  m.mark(kDirtyPanels);
  m.notify();
}

void toggle_gradient_advanced(EditorModel& m) {
  const bool opening = !m.bg_panel.gradient_advanced_open;
  m.bg_panel.gradient_advanced_open = opening;
  if (opening && m.look.background && !m.look.background->custom_gradient) {
    // The same gradient in its editable form: no step of its own.
    const bool settled = !m.look_unrecorded();
    look::ensure_custom_gradient(*m.look.background);
    if (settled) m.recorded_look = undo_look_of(m.look);
  }
  m.mark(kDirtyPanels);
  m.notify();
}

// ---- the picture ------------------------------------------------------------------

bool picture_size_ok(uint32_t width, uint32_t height) {
  return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
         uint64_t{width} * height <= kMaxPicturePixels;
}

std::array<std::string, 2> sample_picture_colours(const uint8_t* rgba, uint32_t width, uint32_t height) {
  const uint32_t w = std::max<uint32_t>(width, 1);
  const uint32_t h = std::max<uint32_t>(height, 1);
  const auto hex_at = [&](uint32_t x, uint32_t y) {
    x = std::min(x, width - 1);
    y = std::min(y, height - 1);
    const uint8_t* p = rgba + (size_t{y} * width + x) * 4;
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", p[0], p[1], p[2]);
    return std::string(buf);
  };
  return {hex_at(w / 4, h / 4), hex_at(3 * w / 4, 3 * h / 4)};
}

void apply_chosen_picture(EditorModel& m, const std::string& path,
                          const std::optional<std::array<std::string, 2>>& colours) {
  with_background(m, [&](BackgroundStyle& bg) {
    bg.fill = BackgroundFill::Image;
    if (colours) {
      bg.color = (*colours)[0];
      bg.color2 = (*colours)[1];
    }
    bg.wallpaper = path;
  });
}

// ---- sliders ------------------------------------------------------------------------

float background_slider_max(BackgroundSlider s) {
  switch (s) {
    case BackgroundSlider::Padding:
      return 0.4f;
    case BackgroundSlider::Radius:
    case BackgroundSlider::CanvasCorners:
      return 48.0f;
    case BackgroundSlider::Shadow:
      return 1.0f;
  }
  return 1.0f;
}

float background_slider_value(BackgroundSlider s, float t) {
  t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
  float v = 0.0f;
  switch (s) {
    case BackgroundSlider::Radius:
    case BackgroundSlider::CanvasCorners:
      v = std::round(t * 48.0f);
      break;
    case BackgroundSlider::Shadow:
      v = std::round(t * 100.0f) / 100.0f;
      break;
    case BackgroundSlider::Padding:
      v = std::round(t * 0.4f * 100.0f) / 100.0f;
      break;
  }
  return std::clamp(v, 0.0f, background_slider_max(s));
}

namespace {

float* slider_field(Look& look, BackgroundSlider s) {
  if (!look.background) return s == BackgroundSlider::CanvasCorners ? &look.canvas_radius : nullptr;
  BackgroundStyle& bg = *look.background;
  switch (s) {
    case BackgroundSlider::Padding:
      return &bg.padding;
    case BackgroundSlider::Radius:
      return &bg.radius;
    case BackgroundSlider::CanvasCorners:
      return &bg.canvas_radius;
    case BackgroundSlider::Shadow:
      return &bg.shadow;
  }
  return nullptr;
}

}  // namespace

float background_slider_current(const Look& look, BackgroundSlider s) {
  const float* f = slider_field(const_cast<Look&>(look), s);
  return f ? *f : 0.0f;
}

void drag_background_slider(EditorModel& m, BackgroundSlider s, float t) {
  m.bg_panel.slider_drag = static_cast<uint8_t>(s);
  float* field = slider_field(m.look, s);
  if (!field) return;
  const float v = background_slider_value(s, t);
  if (!(std::abs(v - *field) > std::numeric_limits<float>::epsilon())) return;
  *field = v;
  m.compose_dirty = true;
  m.mark(kDirtyLook | kDirtyCanvas | kDirtyPanels);
  m.notify();
}

void release_background_slider(EditorModel& m) {
  if (!m.bg_panel.slider_drag) return;
  m.bg_panel.slider_drag.reset();
  commit_look_edit(m);
}

// ---- the gradient editor ------------------------------------------------------

void gradient_set_kind(EditorModel& m, scene::GradientSpread spread) {
  gradient_edit(m, [&](BackgroundStyle& bg) { look::set_gradient_kind(bg, spread); });
}

void gradient_set_direction(EditorModel& m, size_t index) {
  gradient_edit(m, [&](BackgroundStyle& bg) { look::set_gradient_direction(bg, index); });
}

void gradient_set_centre(EditorModel& m, size_t k) {
  gradient_edit(m, [&](BackgroundStyle& bg) { look::set_gradient_centre(bg, k); });
}

void gradient_set_size(EditorModel& m, float size) {
  gradient_edit(m, [&](BackgroundStyle& bg) { look::set_gradient_size(bg, size); });
}

void gradient_select_stop(EditorModel& m, size_t index) {
  m.bg_panel.selected_gradient_stop = index;
  m.mark(kDirtyPanels);
  m.notify();
}

void gradient_add_stop(EditorModel& m) {
  size_t added = 0;
  if (!gradient_edit(m, [&](BackgroundStyle& bg) { added = look::add_gradient_stop(bg); })) added = 0;
  gradient_select_stop(m, added);
}

void gradient_delete_stop(EditorModel& m, size_t index) {
  size_t selected = m.bg_panel.selected_gradient_stop;
  if (!gradient_edit(
          m, [&](BackgroundStyle& bg) { selected = look::delete_gradient_stop(bg, index, selected); })) {
    return;
  }
  gradient_select_stop(m, selected);
}

void gradient_set_stop_colour(EditorModel& m, size_t index, const std::string& colour) {
  m.bg_panel.selected_gradient_stop = index;
  gradient_edit(m, [&](BackgroundStyle& bg) {
    auto& stops = bg.custom_gradient->stops;
    if (index < stops.size()) stops[index].color = colour;
  });
}

void gradient_track_press(EditorModel& m, float f) {
  if (!m.look.background) return;
  m.bg_panel.stop_dragging = true;
  const look::TrackPress r =
      look::press_gradient_track(*m.look.background, f, m.bg_panel.selected_gradient_stop);
  m.bg_panel.selected_gradient_stop = r.selected;
  if (r.committed) {
    commit_look_edit(m);
    return;
  }
  if (r.moved) m.compose_dirty = true;
  m.mark(kDirtyLook | kDirtyCanvas | kDirtyPanels);
  m.notify();
}

void gradient_track_move(EditorModel& m, float f) {
  if (!m.look.background || !m.bg_panel.stop_dragging) return;
  look::move_gradient_stop(*m.look.background, m.bg_panel.selected_gradient_stop, f);
  m.compose_dirty = true;
  m.mark(kDirtyLook | kDirtyCanvas | kDirtyPanels);
  m.notify();
}

void gradient_track_release(EditorModel& m) {
  if (!m.bg_panel.stop_dragging) return;
  m.bg_panel.stop_dragging = false;
  m.look.preset_id.reset();
  remember_look(m);
  m.mark(kDirtyPanels);
  m.notify();
}

size_t selected_stop(const Look& look, size_t selected) {
  if (!look.background || !look.background->custom_gradient) return 0;
  const size_t n = look.background->custom_gradient->stops.size();
  return n == 0 ? 0 : std::min(selected, n - 1);
}

// ---- output size ------------------------------------------------------------------

void choose_output_size_group(EditorModel& m, look::OutputSizeGroup group) {
  if (group == look::OutputSizeGroup::Custom) return;
  m.look.output_size_group = static_cast<uint8_t>(group);
  m.mark(kDirtyPanels);
  m.notify();
}

void choose_output_size(EditorModel& m, const std::optional<OutSize>& size) {
  m.look.output_size = size;
  follow_size_group(m.look);
  commit_look_edit(m);
}

void swap_output_size(EditorModel& m) {
  if (!m.look.output_size) return;
  m.look.output_size = look::swap_output_size(m.look.output_size);
  follow_size_group(m.look);
  commit_look_edit(m);
}

void commit_typed_output_size(EditorModel& m, look::OutputSizeSide side, std::string_view text) {
  m.look.output_size = look::commit_output_size(m.look.output_size, side, text);
  const look::OutputSizeGroup g = look::output_size_group(m.look.output_size);
  if (g != look::OutputSizeGroup::Custom) m.look.output_size_group = static_cast<uint8_t>(g);
  commit_look_edit(m);
}

bool output_size_chip_active(const Look& look, const look::OutputSizePreset& preset) {
  if (!look.output_size) return !preset.size;
  if (!preset.size) return false;
  const OutSize& a = *look.output_size;
  const OutSize& b = *preset.size;
  return (a.width == b.width && a.height == b.height) || (a.width == b.height && a.height == b.width);
}

// ---- presets ----------------------------------------------------------------------

void reload_presets(EditorModel& m) {
  const auto folder = preset_folder(m);
  m.bg_panel.presets = shot_bg_preset::list_presets_in(folder);
  m.bg_panel.default_preset_id = shot_bg_preset::load_index_in(folder).default_id;
}

void clear_look(EditorModel& m) {
  // The watermark, 3D and transform go with it: one undo step brings them back.
  m.push_look_undo_entry();
  end_look_drags(m);
  m.look.background.reset();
  m.look.canvas_radius = 0.0f;
  m.look.output_size.reset();
  m.look.output_size_group = 0;
  m.look.watermark.reset();
  m.look.transform = ShotTransform{};
  m.look.shot3d.reset();
  m.look.preset_id.reset();
  close_menu_flags(m.bg_panel);
  remember_look(m);
  m.compose_dirty = true;
  m.mark(kDirtyLook | kDirtyCanvas | kDirtyPanels | kDirtyHistory);
  m.notify();
}

bool apply_preset(EditorModel& m, const std::string& id) {
  auto find = [&]() -> const shot_bg_preset::ShotBgPreset* {
    for (const auto& p : m.bg_panel.presets)
      if (p.id == id) return &p;
    return nullptr;
  };
  const shot_bg_preset::ShotBgPreset* found = find();
  if (!found) {
    reload_presets(m);
    found = find();
  }
  if (!found) return false;
  const shot_bg_preset::ShotBgPreset p = *found;
  m.push_look_undo_entry();
  end_look_drags(m);
  m.look.canvas_radius = p.bg ? p.bg->canvas_radius : p.canvas_radius;
  m.look.background = p.bg;
  m.look.output_size = p.out_size;
  follow_size_group(m.look);
  m.look.watermark = p.watermark;
  m.look.transform = p.transform;
  m.look.shot3d = p.three_d;
  m.look.preset_id = p.id;
  m.bg_panel.preset_name = p.name;
  close_menu_flags(m.bg_panel);
  remember_look(m);
  m.compose_dirty = true;
  m.mark(kDirtyLook | kDirtyCanvas | kDirtyPanels | kDirtyHistory);
  m.notify();
  return true;
}

void delete_preset(EditorModel& m, const std::string& id) {
  (void)shot_bg_preset::remove_preset_in(preset_folder(m), id);
  if (m.look.preset_id == id) m.look.preset_id.reset();
  reload_presets(m);
  m.mark(kDirtyPanels);
  m.notify();
}

void begin_preset_name(EditorModel& m, std::string_view summary, uint64_t now_ms) {
  BackgroundPanelState& p = m.bg_panel;
  if (p.preset_name_editing) return;
  p.default_list_open = false;
  std::vector<std::string> taken;
  for (const auto& preset : p.presets) taken.push_back(preset.name);
  p.preset_name = look::propose_preset_name(summary, taken, now_ms);
  p.preset_name_editing = true;
  m.mark(kDirtyPanels);
  m.notify();
}

bool save_preset(EditorModel& m, std::string_view summary, const std::string& failed_text) {
  std::string name = trim(m.bg_panel.preset_name);
  if (name.empty()) name = trim(summary);
  const Look& l = m.look;
  auto made = shot_bg_preset::create_preset_in(preset_folder(m), name, l.background, l.output_size,
                                               l.watermark, l.transform, l.shot3d,
                                               l.background ? l.background->canvas_radius : l.canvas_radius);
  if (!made) {
    m.notice = failed_text;
    m.mark(kDirtyPanels);
    m.notify();
    return false;
  }
  m.look.preset_id = made->id;
  m.bg_panel.preset_name = made->name;
  reload_presets(m);
  remember_look(m);
  close_menu_flags(m.bg_panel);
  m.mark(kDirtyPanels | kDirtyLook);
  m.notify();
  return true;
}

void set_default_preset(EditorModel& m, const std::optional<std::string>& id) {
  (void)shot_bg_preset::set_default_preset_in(preset_folder(m), id);
  m.bg_panel.default_preset_id = id;
  m.bg_panel.default_list_open = false;
  m.mark(kDirtyPanels);
  m.notify();
}

void toggle_preset_menu(EditorModel& m, std::string_view summary) {
  BackgroundPanelState& p = m.bg_panel;
  if (p.preset_menu_open) {
    close_preset_menu(m);
    return;
  }
  p.preset_menu_open = true;
  // One menu is open at a time: the file menu and the style drop-downs close.
  m.open_menu = kMenuNone;
  reload_presets(m);
  p.default_list_open = false;
  if (trim(p.preset_name).empty()) p.preset_name = std::string(summary);
  m.mark(kDirtyPanels);
  m.notify();
}

void close_preset_menu(EditorModel& m) {
  close_menu_flags(m.bg_panel);
  m.mark(kDirtyPanels);
  m.notify();
}

void toggle_default_list(EditorModel& m) {
  BackgroundPanelState& p = m.bg_panel;
  p.preset_name_editing = false;
  p.default_list_open = !p.default_list_open;
  if (p.default_list_open) reload_presets(m);
  m.mark(kDirtyPanels);
  m.notify();
}

bool look_is_empty(const Look& look) { return !look.preset_id && look.is_plain(); }

// ---- swatches ----------------------------------------------------------------------

std::array<float, 4> parse_hex_rgba(std::string_view text) {
  constexpr std::array<float, 4> kGrey{136.0f / 255.0f, 136.0f / 255.0f, 136.0f / 255.0f, 1.0f};
  const auto ws = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && ws(text.front())) text.remove_prefix(1);
  while (!text.empty() && ws(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  text = text.substr(0, 6);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return kGrey;
  uint32_t v = 0;
  for (char c : text) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return kGrey;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return {static_cast<float>((v >> 16) & 0xFF) / 255.0f, static_cast<float>((v >> 8) & 0xFF) / 255.0f,
          static_cast<float>(v & 0xFF) / 255.0f, 1.0f};
}

// ---- checkerboard ----------------------------------------------------------------

std::vector<CheckerCell> checkerboard_cells(int w, int h) {
  std::vector<CheckerCell> out;
  if (w <= 0 || h <= 0) return out;
  const int t = std::clamp(std::max(w, h) / 32, 8, 16);
  const int cols = (w + t - 1) / t;
  const int rows = (h + t - 1) / t;
  for (int i = 0; i < rows; ++i) {
    const int top = t * i;
    const int ch = std::min(t, h - top);
    if (ch <= 0) continue;
    for (int j = 0; j < cols; ++j) {
      if ((i + j) % 2 == 0) continue;
      const int left = t * j;
      const int cw = std::min(t, w - left);
      if (cw > 0) out.push_back({left, top, cw, ch});
    }
  }
  return out;
}

}  // namespace orvel_app::annotate
