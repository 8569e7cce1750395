#include "app/annotate/text_edit.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/annotate/crop.hpp"
#include "app/annotate/selection.hpp"
#include "app/document/layer_edit.hpp"
#include "app/raster/layers.hpp"
#include "app/raster/text_layer.hpp"
#include "base/text.hpp"

namespace orvel_app::annotate {

namespace {

using shot_annotate::TextMeasure;

// Characters (Unicode scalar values) of well-formed UTF-8; a stray byte
// counts as one.
size_t char_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

float canvas_w(const EditorModel& m) { return static_cast<float>(std::max<uint32_t>(m.shot.width, 1)); }
float canvas_h(const EditorModel& m) { return static_cast<float>(std::max<uint32_t>(m.shot.height, 1)); }

bool is_text_layer(const EditorModel& m, size_t i) {
  return i < m.doc.layers().size() && m.doc.layers()[i].mode == OverlayMode::Text;
}

bool is_step_layer(const EditorModel& m, std::optional<size_t> i) {
  return i && *i < m.doc.layers().size() && m.doc.layers()[*i].mode == OverlayMode::Step;
}

bool blank(std::string_view s) { return orvel_base::text::trim_unicode(s).empty(); }

void redraw(EditorModel& m, uint32_t dirty) {
  m.mark(dirty | kDirtyCanvas);
  m.notify();
}

bool rewrap(EditorModel& m, const TextMeasure& measure);
bool fit_edited_box(EditorModel& m, const TextMeasure& measure);

// A keystroke or a caret placed changes the edited layer alone, which the
// canvas draws over the picture by itself: only its part is repainted.
void typed(EditorModel& m) {
  m.mark(kDirtyEditedText);
  m.notify();
}

}  // namespace

// ---- the text layer edit ------------------------------------------------------

void begin_text_edit(EditorModel& m, size_t layer, const TextMeasure& measure) {
  if (m.text_edit && m.text_edit->layer == layer) {
    m.caret_placed = false;
    return;
  }
  // One field types at a time: a typed crop size is applied, a label stored.
  end_crop_size_edit(m);
  commit_step_label_edit(m);
  if (!is_text_layer(m, layer)) return;

  const float w = canvas_w(m), h = canvas_h(m);
  OverlayLayer& doc_layer = m.doc.layers_mut()[layer].layer;
  std::string text = doc_layer.has_content() ? doc_layer.content().text : std::string();
  overlay::truncate_overlay_text(text);
  shot_annotate::fit_text_layer(doc_layer, text, w, h, measure);
  const OverlayRect box = shot_annotate::layer_box_px(doc_layer, w, h);

  m.text_edit = TextLayerEdit{std::move(text), layer, OverlayPoint{box.x / w, box.y / h}, std::nullopt};
  rewrap_edit_text(m, measure);
  const size_t n = char_count(m.text_edit->text);
  if (m.caret_placed) {
    m.input_selection = {std::min(m.input_selection.anchor, n), std::min(m.input_selection.head, n)};
  } else {
    m.input_selection = {n, n};
  }
  m.caret_placed = false;
  // The picture is composed again without this layer; the canvas draws it
  // live over the picture while it is typed.
  m.compose_dirty = true;
  redraw(m, kDirtyPanels | kDirtySelection);
}

namespace {

// Removes the edited layer; a layer the edit's own press made goes with the
// undo entry that press pushed, so nothing is left to undo.
void drop_edited_layer(EditorModel& m, const TextLayerEdit& edit) {
  if (edit.fresh && !m.undo_stack.empty()) {
    m.undo_stack.pop_back();
  } else {
    m.push_undo_entry();
  }
  m.doc.remove_layer(edit.layer);
  m.selected_layer.reset();
  m.selection.clear();
  m.mark(kDirtyHistory);
}

}  // namespace

void commit_text_edit(EditorModel& m, const TextMeasure& measure) {
  std::optional<TextLayerEdit> edit = std::exchange(m.text_edit, std::nullopt);
  if (!edit) return;
  if (edit->layer < m.doc.layers().size()) {
    const std::string_view trimmed = orvel_base::text::trim_unicode(edit->text);
    if (trimmed.empty()) {
      drop_edited_layer(m, *edit);
    } else {
      std::string text = shot_annotate::unwrap_overlay_soft_breaks(trimmed);
      overlay::truncate_overlay_text(text);
      OverlayLayer& stored = m.doc.layers_mut()[edit->layer].layer;
      const std::string before = stored.has_content() ? stored.content().text : std::string();
      // Text that was not changed leaves no entry behind; a fresh layer's
      // press pushed the entry its text belongs to.
      const bool changed = shot_annotate::unwrap_overlay_soft_breaks(before) != text;
      if (changed && !edit->fresh) m.push_undo_entry();
      const float w = static_cast<float>(m.shot.width), h = static_cast<float>(m.shot.height);
      OverlayLayer& layer = m.doc.layers_mut()[edit->layer].layer;
      std::string wrapped = shot_annotate::fit_text_layer_from(layer, text, w, h, edit->origin[0] * w,
                                                               edit->origin[1] * h, measure);
      layer.content_mut().text = std::move(wrapped);
      m.selected_layer = edit->layer;
    }
  }
  m.compose_dirty = true;
  redraw(m, kDirtyHistory | kDirtySelection | kDirtyPanels);
}

void cancel_text_edit(EditorModel& m) {
  std::optional<TextLayerEdit> edit = std::exchange(m.text_edit, std::nullopt);
  if (!edit) return;
  // Cancelling keeps the stored text; a layer with none stored (a new one,
  // whatever was typed into it) would stay as an invisible empty layer.
  if (edit->layer < m.doc.layers().size()) {
    const ShotLayer& l = m.doc.layers()[edit->layer];
    const std::string stored = l.layer.has_content() ? l.layer.content().text : std::string();
    if (edit->fresh || blank(stored) || (stored == "Text" && blank(edit->text))) drop_edited_layer(m, *edit);
  }
  m.compose_dirty = true;
  redraw(m, kDirtySelection | kDirtyPanels);
}

void set_edit_text(EditorModel& m, std::string text, CharSel sel, std::optional<TextByteRange> marked,
                   const TextMeasure& measure) {
  if (!m.text_edit) return;
  m.text_edit->text = std::move(text);
  m.text_edit->marked = marked;
  m.input_selection = sel;
  // A composition is not re-wrapped until it is committed: the input
  // method's ranges would move under it.
  if (marked) {
    fit_edited_box(m, measure);
  } else {
    rewrap(m, measure);
  }
  typed(m);
}

std::optional<EditWrap> edit_wrap(const EditorModel& m, const TextMeasure&) {
  if (!m.text_edit || m.text_edit->layer >= m.doc.layers().size()) return std::nullopt;
  const OverlayLayer& layer = m.doc.layers()[m.text_edit->layer].layer;
  const OverlayContent& c = layer.content();
  const float w = canvas_w(m), h = canvas_h(m);
  const float base = c.text_size ? *c.text_size : std::max(layer.stroke_px, 8.0f);
  const float s = std::clamp(std::max(std::min(w, h), 1.0f) / 1080.0f, 0.75f, 4.0f);
  const float f = std::clamp(std::max(base, 1.0f) * s, 12.0f, 512.0f);

  const CanvasView cv = m.canvas_view();
  const std::optional<ViewRect> rect = image_view_rect(cv);
  std::optional<float> k;
  if (rect) k = rect->w * (cv.inset ? cv.inset->w : 1.0f) / w;
  const float t = k ? std::clamp(f * *k, 6.0f, 512.0f) : f;

  const float r0 = std::clamp(c.text_bg_radius_px.value_or(6.0f), 0.0f, 48.0f);
  float r = std::clamp(s * r0, 0.0f, 96.0f);
  if (k) r = std::clamp(r * *k, 0.0f, 96.0f);
  const float margin = c.text_bg_color ? std::max(r, 0.28f * t) : 0.22f * t;

  float room = 8.0f * t;
  if (rect && cv.canvas) {
    const float left = image_to_view(cv, m.text_edit->origin[0], m.text_edit->origin[1]).x;
    const float right = rect->x - cv.canvas->x + rect->w * (cv.inset ? cv.inset->x + cv.inset->w : 1.0f);
    room = std::max(right - left - 4.0f, 1.0f);
  }
  return EditWrap{t, std::max(std::max(room, 2.0f * t) - 2.0f * margin, std::max(t, 1.0f))};
}

namespace {

// Wraps the typed text to the room it has and fits the layer's box to it;
// false when no text is edited.
bool rewrap(EditorModel& m, const TextMeasure& measure) {
  const std::optional<EditWrap> wrap = edit_wrap(m, measure);
  if (!wrap) return false;
  TextLayerEdit& e = *m.text_edit;
  std::string wrapped = shot_annotate::wrap_overlay_text(shot_annotate::unwrap_overlay_soft_breaks(e.text),
                                                         wrap->font_px, wrap->width);
  if (wrapped != e.text) {
    const std::string unwrapped = shot_annotate::unwrap_overlay_soft_breaks(e.text);
    // Count the characters before each end that are not breaks.
    auto plain_before = [&](size_t end) {
      size_t n = 0, i = 0;
      for (size_t b = 0; b < e.text.size() && i < end; ++b) {
        const unsigned char c = static_cast<unsigned char>(e.text[b]);
        if ((c & 0xC0) == 0x80) continue;
        ++i;
        if (c != '\n' && c != '\r') ++n;
      }
      return n;
    };
    const size_t anchor = map_caret_across_breaks(unwrapped, wrapped, plain_before(m.input_selection.anchor));
    const size_t head = map_caret_across_breaks(unwrapped, wrapped, plain_before(m.input_selection.head));
    e.text = std::move(wrapped);
    m.input_selection = {anchor, head};
  }
  return fit_edited_box(m, measure);
}

bool fit_edited_box(EditorModel& m, const TextMeasure& measure) {
  const std::optional<ShotLayer> shown = edited_text_layer(m, measure);
  if (!shown) return false;
  OverlayLayer& doc_layer = m.doc.layers_mut()[m.text_edit->layer].layer;
  doc_layer.center = shown->layer.center;
  doc_layer.size = shown->layer.size;
  doc_layer.aspect = shown->layer.aspect;
  doc_layer.round = shown->layer.round;
  doc_layer.rotate = shown->layer.rotate;
  doc_layer.shape = shown->layer.shape;
  return true;
}

}  // namespace

void rewrap_edit_text(EditorModel& m, const TextMeasure& measure) {
  if (rewrap(m, measure)) m.mark(kDirtyCanvas | kDirtySelection);
}

std::optional<ShotLayer> edited_text_layer(const EditorModel& m, const TextMeasure& measure) {
  if (!m.text_edit || m.text_edit->layer >= m.doc.layers().size()) return std::nullopt;
  ShotLayer copy = m.doc.layers()[m.text_edit->layer];
  const float w = canvas_w(m), h = canvas_h(m);
  shot_annotate::fit_text_layer_from(copy.layer, shot_annotate::unwrap_overlay_soft_breaks(m.text_edit->text),
                                     w, h, m.text_edit->origin[0] * w, m.text_edit->origin[1] * h, measure);
  return copy;
}

void sync_edited_layer_box(EditorModel& m, const TextMeasure& measure) {
  if (fit_edited_box(m, measure)) m.mark(kDirtyCanvas | kDirtySelection);
}

void refit_text_layer(EditorModel& m, size_t layer, const TextMeasure& measure) {
  if (m.text_edit && m.text_edit->layer == layer) {
    rewrap_edit_text(m, measure);
    return;
  }
  if (!is_text_layer(m, layer)) return;
  OverlayLayer& l = m.doc.layers_mut()[layer].layer;
  const std::string text = l.has_content() ? l.content().text : std::string();
  shot_annotate::fit_text_layer(l, text, canvas_w(m), canvas_h(m), measure);
}

size_t map_caret_across_breaks(std::string_view unwrapped, std::string_view wrapped, size_t n) {
  size_t ui = 0;  // byte in unwrapped
  size_t wi = 0;  // byte in wrapped
  size_t out = 0;
  auto char_len = [](std::string_view s, size_t at) {
    size_t len = 1;
    while (at + len < s.size() && (static_cast<unsigned char>(s[at + len]) & 0xC0) == 0x80) ++len;
    return len;
  };
  for (size_t taken = 0; taken < n; ++taken) {
    // Skip the breaks the wrap put in here.
    while (wi < wrapped.size() && wrapped[wi] == '\n' && (ui >= unwrapped.size() || unwrapped[ui] != '\n')) {
      ++wi;
      ++out;
    }
    if (wi >= wrapped.size()) break;
    const size_t len = char_len(wrapped, wi);
    wi += len;
    ++out;
    if (ui < unwrapped.size()) ui += char_len(unwrapped, ui);
  }
  return std::min(out, char_count(wrapped));
}

// ---- where the edited text sits on the canvas ------------------------------------

namespace {

// The byte where character `n` starts; the size past the end.
size_t byte_of_char(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t b = 0; b < s.size(); ++b) {
    if ((static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) continue;
    if (i == n) return b;
    ++i;
  }
  return s.size();
}

bool word_char(std::string_view s, size_t n) {
  const size_t b = byte_of_char(s, n);
  return b < s.size() && s[b] != ' ' && s[b] != '\t' && s[b] != '\n' && s[b] != '\r';
}

}  // namespace

std::optional<ViewRect> edit_frame(const EditorModel& m) {
  const CanvasView cv = m.canvas_view();
  const std::optional<ViewRect> r = image_view_rect(cv);
  if (!r || !cv.canvas) return std::nullopt;
  return ViewRect{r->x - cv.canvas->x, r->y - cv.canvas->y, r->w, r->h};
}

std::optional<EditTextLayout> edit_text_layout(const EditorModel& m, const ViewRect& frame,
                                               const CaretMetrics& metrics) {
  if (!m.text_edit || !(frame.w >= 1.0f) || !(frame.h >= 1.0f) || !metrics.line_spacing) return std::nullopt;
  const std::optional<ShotLayer> shown = edited_text_layer(m, metrics.measure);
  if (!shown) return std::nullopt;
  const OverlayLayer& layer = shown->layer;
  const float W = canvas_w(m), H = canvas_h(m);
  // The scale the canvas draws the layer at: the frame's whole pixels.
  const shot_annotate::LayerScale scale =
      shot_annotate::layer_scale(static_cast<uint32_t>(W), static_cast<uint32_t>(H),
                                 static_cast<uint32_t>(std::max(1L, std::lround(frame.w))));
  const float k = frame.w / W;
  const OverlayRect box = shot_annotate::text_layer_box(layer, W, H);
  EditTextLayout l;
  l.box = {frame.x + box.x * k, frame.y + box.y * k, box.width * k, box.height * k};
  l.font_px = shot_annotate::text_layer_font_px(layer, scale);
  const OverlayContent& c = layer.content();
  const float radius = shot_annotate::text_layer_bg_radius_px(layer, scale);
  const bool bg = c.text_bg_color.has_value();
  l.pad_x = bg ? std::max(radius, 0.28f * l.font_px) : 0.22f * l.font_px;
  const float pad_y = bg ? std::max(radius / 2.0f, 0.16f * l.font_px) : 0.1f * l.font_px;
  l.font = c.font.empty() ? std::string(shot_annotate::kDefaultTextFont) : c.font;
  l.bold = c.text_bold;
  l.line_h = std::max(metrics.line_spacing(l.font, l.font_px, l.bold), 1.0f);
  // The lines sit centred in the box.
  const std::string& text = m.text_edit->text;
  const auto lines = static_cast<float>(std::count(text.begin(), text.end(), '\n') + 1);
  l.top = std::max(pad_y, (l.box.h - lines * l.line_h) / 2.0f);
  return l;
}

ViewPoint edit_caret_point(const EditorModel& m, const EditTextLayout& l, size_t n,
                           const CaretMetrics& metrics) {
  if (!m.text_edit) return {l.box.x, l.box.y};
  const std::string_view text = m.text_edit->text;
  const size_t byte = byte_of_char(text, n);
  const size_t brk = text.substr(0, byte).rfind('\n');
  const size_t from = brk == std::string_view::npos ? 0 : brk + 1;
  const auto line =
      static_cast<float>(std::count(text.begin(), text.begin() + static_cast<long>(from), '\n'));
  const float advance =
      metrics.advance ? metrics.advance(text.substr(from, byte - from), l.font, l.font_px, l.bold) : 0.0f;
  return {l.box.x + l.pad_x + advance, l.box.y + l.top + l.line_h * line};
}

std::optional<size_t> edit_char_at(const EditorModel& m, ViewPoint window_point,
                                   const CaretMetrics& metrics) {
  const std::optional<ViewRect> frame = edit_frame(m);
  if (!frame) return std::nullopt;
  const std::optional<EditTextLayout> l = edit_text_layout(m, *frame, metrics);
  if (!l) return std::nullopt;
  const ViewRect canvas = *m.canvas_view().canvas;
  const ViewPoint p{window_point.x - canvas.x, window_point.y - canvas.y};
  // The edit box as drawn, with its outline.
  constexpr float kSlack = 2.0f;
  if (p.x < l->box.x - kSlack || p.x > l->box.x + l->box.w + kSlack || p.y < l->box.y - kSlack ||
      p.y > l->box.y + l->box.h + kSlack) {
    return std::nullopt;
  }
  const std::string_view text = m.text_edit->text;
  const auto lines = static_cast<long>(std::count(text.begin(), text.end(), '\n') + 1);
  const long line =
      std::clamp(static_cast<long>(std::floor((p.y - l->box.y - l->top) / l->line_h)), 0L, lines - 1);
  // The gaps of that line: from its first character to before its break.
  size_t first = 0, n = 0;
  long at = 0;
  for (size_t b = 0; b < text.size() && at < line; ++b) {
    if ((static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) continue;
    ++n;
    if (text[b] == '\n') {
      ++at;
      first = n;
    }
  }
  size_t last = first;
  while (byte_of_char(text, last) < text.size() && text[byte_of_char(text, last)] != '\n') ++last;
  size_t best = first;
  float best_d = INFINITY;
  for (size_t i = first; i <= last; ++i) {
    const float d = std::abs(edit_caret_point(m, *l, i, metrics).x - p.x);
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

bool place_edit_caret(EditorModel& m, ViewPoint window_point, int clicks, bool shift, bool drag,
                      const CaretMetrics& metrics) {
  const std::optional<size_t> at = edit_char_at(m, window_point, metrics);
  if (!at) return false;
  const std::string_view text = m.text_edit->text;
  if (drag || shift) {
    m.input_selection.head = *at;
  } else if (clicks >= 2) {
    size_t a = *at, b = *at;
    while (a > 0 && word_char(text, a - 1)) --a;
    while (word_char(text, b)) ++b;
    m.input_selection = {a, b};
  } else {
    m.input_selection = {*at, *at};
  }
  // A caret the pointer moved ends any composition.
  m.text_edit->marked.reset();
  typed(m);
  return true;
}

// ---- step labels --------------------------------------------------------------

std::string step_label_text(const EditorModel& m) {
  if (m.step_label_edit && m.selected_layer && *m.selected_layer == m.step_label_layer) {
    return *m.step_label_edit;
  }
  if (is_step_layer(m, m.selected_layer)) {
    const OverlayLayer& l = m.doc.layers()[*m.selected_layer].layer;
    return l.has_content() ? l.content().text : std::string();
  }
  return m.doc.next_step_label().text;
}

void begin_step_label_edit(EditorModel& m, bool dbl, const TextMeasure& measure) {
  if (!is_step_layer(m, m.selected_layer)) return;
  if (m.step_label_edit && m.step_label_layer == *m.selected_layer) {
    m.caret_placed = false;
  } else {
    commit_text_edit(m, measure);
    end_crop_size_edit(m);
    commit_step_label_edit(m);
    m.step_label_layer = *m.selected_layer;
    m.step_label_edit = step_label_text(m);
    const size_t n = char_count(*m.step_label_edit);
    if (m.caret_placed) {
      m.input_selection = {std::min(m.input_selection.anchor, n), std::min(m.input_selection.head, n)};
    } else {
      m.input_selection = {n, n};
    }
    m.caret_placed = false;
    if (m.text_edit) m.text_edit->marked.reset();
  }
  if (dbl) m.input_selection = {0, char_count(*m.step_label_edit)};
  redraw(m, kDirtyPanels);
}

void commit_step_label_edit(EditorModel& m) {
  std::optional<std::string> buffer = std::exchange(m.step_label_edit, std::nullopt);
  if (!buffer) return;
  const std::string clean = overlay::sanitize_step_label(*buffer);
  const size_t i = m.step_label_layer;
  if (!clean.empty() && is_step_layer(m, i)) {
    const OverlayLayer& l = m.doc.layers()[i].layer;
    const bool same = l.has_content() && l.content().text == clean;
    if (!same) {
      m.push_undo_entry();
      if (m.doc.set_step_label(i, clean)) m.compose_dirty = true;
      m.mark(kDirtyHistory);
    }
  }
  redraw(m, kDirtyPanels);
}

void cancel_step_label_edit(EditorModel& m) {
  if (!std::exchange(m.step_label_edit, std::nullopt)) return;
  m.compose_dirty = true;
  redraw(m, kDirtyPanels);
}

void set_step_label_text(EditorModel& m, std::string text, CharSel sel) {
  if (!m.step_label_edit) return;
  std::string clean = overlay::sanitize_step_label(text);
  const size_t n = char_count(clean);
  m.step_label_edit = std::move(clean);
  m.input_selection = {std::min(sel.anchor, n), std::min(sel.head, n)};
  m.compose_dirty = true;
  redraw(m, kDirtyPanels);
}

void bump_selected_step_label(EditorModel& m, int step) {
  if (!is_step_layer(m, m.selected_layer)) return;
  const size_t i = *m.selected_layer;
  if (m.step_label_edit && m.step_label_layer == i) {
    std::string shifted = shift_step_label(*m.step_label_edit, m.doc.step_format(), step >= 1 ? 1 : -1);
    shifted = overlay::sanitize_step_label(shifted);
    const size_t n = char_count(shifted);
    m.step_label_edit = std::move(shifted);
    m.input_selection = {n, n};
    m.compose_dirty = true;
  } else if (step != 0) {
    m.push_undo_entry();
    if (m.doc.bump_step_label(i, step)) m.compose_dirty = true;
    m.mark(kDirtyHistory);
  }
  redraw(m, kDirtyPanels);
}

// ---- the font menu's keys -----------------------------------------------------

void open_font_menu(EditorModel& m) {
  m.font_menu.search_prefix.clear();
  m.font_menu.search_at.reset();
}

FontMenuKey font_menu_key(EditorModel& m, std::string_view key, std::span<const std::string> font_names,
                          std::chrono::steady_clock::time_point now) {
  FontMenuState& s = m.font_menu;
  const size_t last = font_names.size();  // entry 0 is System
  s.highlight = std::min(s.highlight, last);
  auto name_of = [&](size_t entry) { return entry == 0 ? std::string() : font_names[entry - 1]; };
  if (key == "up" || key == "down") {
    if (key == "up" && s.highlight > 0) --s.highlight;
    if (key == "down" && s.highlight < last) ++s.highlight;
    s.scroll_to_highlight = true;
    redraw(m, kDirtyPanels);
    return {true, std::nullopt};
  }
  if (key == "enter" || key == "return") {
    m.open_menu = kMenuNone;
    m.mark(kDirtyPanels);
    return {true, name_of(s.highlight)};
  }
  if (key == "escape" || key == "esc") {
    m.open_menu = kMenuNone;
    redraw(m, kDirtyPanels);
    return {true, std::nullopt};
  }
  if (key.size() != 1 || !std::isalnum(static_cast<unsigned char>(key[0]))) return {};

  const char typed = orvel_base::text::ascii_lower(key[0]);
  if (!s.search_at || now - *s.search_at > kFontSearchWindow) s.search_prefix.clear();
  const bool cycling =
      s.search_prefix.size() == 1 && orvel_base::text::ascii_lower(s.search_prefix[0]) == typed;
  if (!cycling) s.search_prefix += typed;
  s.search_at = now;

  auto lower = [](const std::string& v) { return orvel_base::text::ascii_lower(v); };
  const std::string prefix = lower(s.search_prefix);
  auto matches = [&](size_t entry) {
    const std::string name = entry == 0 ? std::string("system") : lower(font_names[entry - 1]);
    return name.starts_with(prefix);
  };
  std::optional<size_t> found;
  if (cycling) {
    for (size_t e = s.highlight + 1; e <= last && !found; ++e) {
      if (matches(e)) found = e;
    }
    for (size_t e = 0; e <= s.highlight && !found; ++e) {
      if (matches(e)) found = e;
    }
  } else {
    for (size_t e = 0; e <= last && !found; ++e) {
      if (matches(e)) found = e;
    }
  }
  if (found) {
    s.highlight = *found;
    s.scroll_to_highlight = true;
    redraw(m, kDirtyPanels);
  }
  return {true, std::nullopt};
}

void set_text_font(EditorModel& m, std::string font, const TextMeasure& measure) {
  m.style.font = font;
  // The selected layer takes the font too: a text layer is refitted to it, a
  // step marker draws its number in it.
  if (m.selected_layer && *m.selected_layer < m.doc.layers().size()) {
    const size_t i = *m.selected_layer;
    const OverlayLayer& l = m.doc.layers()[i].layer;
    if (!l.has_content() || l.content().font != font) {
      m.push_undo_entry();
      m.doc.layers_mut()[i].layer.content_mut().font = font;
      if (is_text_layer(m, i)) refit_text_layer(m, i, measure);
      m.compose_dirty = true;
      m.mark(kDirtyHistory);
    }
  }
  m.open_menu = kMenuNone;
  redraw(m, kDirtyPanels);
}

}  // namespace orvel_app::annotate
