#include "app/annotate/crop.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "app/document/layer_edit.hpp"

namespace orvel_app::annotate {

namespace {

// round() with halves away from zero, held to 1..side.
uint32_t side_px(float fraction, uint32_t side) {
  const double v = std::round(static_cast<double>(fraction) * static_cast<double>(side));
  const double hi = std::max<double>(side, 1.0);
  return static_cast<uint32_t>(std::clamp(std::isfinite(v) ? v : hi, 1.0, hi));
}

// The whole pixels [first, end) a normalised span covers on a side of
// `side` pixels: both edges rounded (halves away from zero) and held to the
// image, at least one pixel.
struct PixelSpan {
  uint32_t first = 0;
  uint32_t end = 1;
  uint32_t size() const { return end - first; }
};
PixelSpan crop_edges(float start, float length, uint32_t side) {
  const double n = std::max<double>(side, 1.0);
  const auto edge = [n](double f) {
    const double v = std::round(f * n);
    return std::isfinite(v) ? std::clamp(v, 0.0, n) : 0.0;
  };
  const double a = edge(start);
  const double b = edge(static_cast<double>(start) + static_cast<double>(length));
  PixelSpan s;
  s.first = static_cast<uint32_t>(std::min(a, n - 1.0));
  s.end = std::max(static_cast<uint32_t>(b), s.first + 1);
  return s;
}

bool new_crop_drag(const EditorModel& m) { return m.drag && m.drag->kind == DragKind::CropNew; }

float percent_of(uint32_t px, uint32_t side) {
  return static_cast<float>(px) / static_cast<float>(std::max<uint32_t>(side, 1)) * 100.0f;
}

bool crop_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }

CanvasCapture capture_of_base(const BaseImage& b) {
  CanvasCapture c;
  c.image = b.pixels;
  c.capture_rect = b.rect;
  c.id = 1;
  c.width = std::max<uint32_t>(b.width, 1);
  c.height = std::max<uint32_t>(b.height, 1);
  return c;
}

void clear_all_selection(EditorModel& m) {
  m.selected_layer.reset();
  m.selection.clear();
  m.selected_capture.reset();
  m.selected_overlay.reset();
}

// The base replaced by pixels of its own making: a capture of it, the
// pictures rebuilt.
void install_base(EditorModel& m, BaseImage base) {
  m.shot = std::move(base);
  m.captures = {capture_of_base(m.shot)};
  m.compose_preview.reset();
  if (m.blur_cache) m.blur_cache->clear();
  m.refresh_display_image(m.display_budget, false);
}

}  // namespace

// ---- the crop size ------------------------------------------------------------

PixelSize current_crop_size(const EditorModel& m) {
  const uint32_t W = m.shot.width, H = m.shot.height;
  if (m.crop_active) {
    return {crop_edges(m.crop_rect.x, m.crop_rect.w, W).size(),
            crop_edges(m.crop_rect.y, m.crop_rect.h, H).size()};
  }
  if (new_crop_drag(m)) {
    return {side_px(std::abs(m.drag->current.x - m.drag->start.x), W),
            side_px(std::abs(m.drag->current.y - m.drag->start.y), H)};
  }
  return {std::max<uint32_t>(W, 1), std::max<uint32_t>(H, 1)};
}

std::pair<long, long> crop_readout_numbers(const EditorModel& m) {
  const PixelSize s = current_crop_size(m);
  if (m.crop_unit == CropUnit::Pixels) return {static_cast<long>(s.width), static_cast<long>(s.height)};
  return {std::lround(percent_of(s.width, m.shot.width)), std::lround(percent_of(s.height, m.shot.height))};
}

std::string crop_field_shown_text(const EditorModel& m, CropDimension d) {
  const auto [w, h] = crop_readout_numbers(m);
  return std::to_string(d == CropDimension::Width ? w : h);
}

std::string crop_field_start_text(const EditorModel& m, CropDimension d) {
  // The field starts on the number it shows; the commit keeps the exact
  // size while that number is left as it was.
  return crop_field_shown_text(m, d);
}

std::optional<float> parse_crop_number(std::string_view text) {
  size_t digits = 0, points = 0;
  for (char c : text) {
    if (c == '.') {
      ++points;
    } else if (c >= '0' && c <= '9') {
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || points > 1) return std::nullopt;
  float v = 0.0f;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

CropTextEdit replace_crop_text(std::string_view text, size_t from, size_t to, std::string_view inserted) {
  from = std::min(from, text.size());
  to = std::clamp(to, from, text.size());
  std::string kept;
  for (char c : inserted) {
    if (crop_char(c)) kept.push_back(c);
  }
  const size_t room = kCropTextLimit - std::min(kCropTextLimit, text.size() - (to - from));
  if (kept.size() > room) kept.resize(room);
  CropTextEdit e;
  e.text.assign(text.substr(0, from));
  e.text += kept;
  e.text += text.substr(to);
  e.caret = from + kept.size();
  return e;
}

void commit_crop_dimension(EditorModel& m) {
  const std::optional<std::string> text = std::exchange(m.crop_size_text, std::nullopt);
  if (!text) return;
  // A number left as shown keeps the crop's exact size, which the shown
  // number only rounds.
  if (m.crop_active && *text == crop_field_shown_text(m, m.crop_size_field)) {
    m.tool = AnnotateTool::Crop;
    m.mark(kDirtyPanels);
    m.notify();
    return;
  }
  const std::optional<float> parsed = parse_crop_number(*text);
  if (!parsed || *parsed <= 0.0f) {
    m.mark(kDirtyPanels);
    m.notify();
    return;
  }
  const float v = *parsed;
  const PixelSize cur = current_crop_size(m);
  const float w = static_cast<float>(cur.width), h = static_cast<float>(cur.height);
  const float Wm = static_cast<float>(std::max<uint32_t>(m.shot.width, 1));
  const float Hm = static_cast<float>(std::max<uint32_t>(m.shot.height, 1));
  const bool percent = m.crop_unit == CropUnit::Percent;
  const bool locked = m.crop_lock_aspect && w > 0.0f && h > 0.0f;
  float nw = w, nh = h;
  if (m.crop_size_field == CropDimension::Height) {
    nh = percent ? std::clamp(v / 100.0f * Hm, 1.0f, Hm) : std::min(v, Hm);
    if (locked) nw = std::clamp(nh / std::max(h / w, 0.01f), 1.0f, Wm);
  } else {
    nw = percent ? std::clamp(v / 100.0f * Wm, 1.0f, Wm) : std::min(v, Wm);
    if (locked) nh = std::clamp(h / w * nw, 1.0f, Hm);
  }
  const float sw = std::clamp(nw / Wm, 0.02f, 1.0f);
  const float sh = std::clamp(nh / Hm, 0.02f, 1.0f);
  float ox = 0.0f, oy = 0.0f;
  if (m.crop_active) {
    ox = m.crop_rect.x;
    oy = m.crop_rect.y;
  } else if (new_crop_drag(m)) {
    ox = std::min(m.drag->start.x, m.drag->current.x);
    oy = std::min(m.drag->start.y, m.drag->current.y);
  }
  ox = std::clamp(ox, 0.0f, 1.0f - sw);
  oy = std::clamp(oy, 0.0f, 1.0f - sh);
  m.crop_rect = {ox, oy, sw, sh};
  m.crop_active = true;
  m.tool = AnnotateTool::Crop;
  m.mark(kDirtyCanvas | kDirtyPanels);
  m.notify();
}

void end_crop_size_edit(EditorModel& m) {
  if (m.crop_size_text) commit_crop_dimension(m);
}

// ---- the popover's controls -------------------------------------------------------

void toggle_crop_popover(EditorModel& m) {
  if (m.open_menu == kMenuCropSize) {
    m.crop_size_text.reset();
    m.open_menu = kMenuNone;
  } else {
    m.open_menu = kMenuCropSize;
  }
  m.mark(kDirtyPanels);
  m.notify();
}

bool begin_crop_field(EditorModel& m, CropDimension d) {
  if (m.crop_size_text && m.crop_size_field == d) return false;
  // Another typed side is replaced, not applied.
  m.crop_size_text = crop_field_start_text(m, d);
  m.crop_size_field = d;
  m.mark(kDirtyPanels);
  m.notify();
  return true;
}

void choose_crop_unit(EditorModel& m, CropUnit unit) {
  end_crop_size_edit(m);
  m.crop_unit = unit;
  m.open_menu = kMenuCropSize;
  m.mark(kDirtyPanels);
  m.notify();
}

void toggle_crop_lock(EditorModel& m) {
  m.crop_lock_aspect = !m.crop_lock_aspect;
  m.mark(kDirtyPanels);
  m.notify();
}

void cancel_crop_popover(EditorModel& m) {
  m.crop_size_text.reset();
  m.open_menu = kMenuNone;
  m.mark(kDirtyPanels);
  m.notify();
}

void apply_crop_popover(EditorModel& m) {
  end_crop_size_edit(m);
  m.open_menu = kMenuNone;
  m.mark(kDirtyPanels);
  m.notify();
}

void drop_crop_size_text(EditorModel& m) {
  m.crop_size_text.reset();
  m.mark(kDirtyPanels);
  m.notify();
}

bool crop_popover_open(const EditorModel& m) {
  return m.open_menu == kMenuCropSize || m.crop_size_text.has_value();
}

bool crop_control_shown(const EditorModel& m) { return m.tool == AnnotateTool::Crop || m.crop_active; }

// ---- the cuts ---------------------------------------------------------------------

void apply_crop(EditorModel& m) {
  if (!m.crop_active) return;
  // The cut runs along whole pixels: each edge is rounded on its own, so the
  // kept columns are exactly those the rectangle covers. Rounding the origin
  // and the size apart could reach one column past the right edge, which the
  // picture then leaves transparent.
  const PixelSpan xs = crop_edges(m.crop_rect.x, m.crop_rect.w, m.shot.width);
  const PixelSpan ys = crop_edges(m.crop_rect.y, m.crop_rect.h, m.shot.height);
  const float W = static_cast<float>(m.shot.width), H = static_cast<float>(m.shot.height);
  const float Wn = std::max(W, 1.0f), Hn = std::max(H, 1.0f);
  const NormRect r{static_cast<float>(xs.first) / Wn, static_cast<float>(ys.first) / Hn,
                   static_cast<float>(xs.size()) / Wn, static_cast<float>(ys.size()) / Hn};
  const float ox = static_cast<float>(xs.first), oy = static_cast<float>(ys.first);
  const float sw = static_cast<float>(xs.size()), sh = static_cast<float>(ys.size());
  std::vector<CanvasCapture> kept = m.captures.empty() ? std::vector{capture_of_base(m.shot)} : m.captures;
  shot_canvas::crop_captures(kept, ox, oy, sw, sh);
  // A rectangle over no capture cuts the base pixels; when they are short of
  // their size that cut cannot happen, and cutting the layers, overlays and
  // selection without the picture would leave them out of step with it.
  if (kept.empty() && !m.shot.complete()) {
    m.mark(kDirtyCanvas | kDirtyPanels);
    m.notify();
    return;
  }

  m.crop_active = false;
  m.crop_rect = {0.0f, 0.0f, 1.0f, 1.0f};
  m.crop_size_text.reset();
  const uint32_t px = xs.first, py = ys.first;
  const uint32_t cw = xs.size(), ch = ys.size();
  const uint32_t nw = cw, nh = ch;
  m.push_undo_entry();
  m.doc.crop(r.x, r.y, r.w, r.h, AnnotateDoc::CutSizes{W, H, static_cast<float>(nw), static_cast<float>(nh)});
  for (ShotImageOverlay& o : m.image_overlays) {
    o.x -= ox;
    o.y -= oy;
  }
  if (!kept.empty()) {
    m.captures = std::move(kept);
    m.recomposite_captures(cw, ch);
  } else {
    if (std::optional<CanvasPixels> cut =
            shot_canvas::crop_pixels(*m.shot.pixels, m.shot.width, m.shot.height, px, py, nw, nh)) {
      BaseImage b;
      b.pixels = std::make_shared<const std::vector<uint8_t>>(std::move(cut->pixels));
      b.width = cut->width;
      b.height = cut->height;
      b.rect = m.shot.rect;
      b.rect.x += b.rect.width * r.x;
      b.rect.y += b.rect.height * r.y;
      b.rect.width *= r.w;
      b.rect.height *= r.h;
      install_base(m, std::move(b));
    }
  }
  for (CanvasCapture& c : m.captures) c.locked = true;
  clear_all_selection(m);
  m.tool = AnnotateTool::Select;
  m.compose_dirty = true;
  m.mark(kDirtyAll);
  m.notify();
}

void apply_slice_cut(EditorModel& m) {
  if (!m.slice_band) return;
  const uint32_t W = m.shot.width, H = m.shot.height;
  const auto [t, b] = *m.slice_band;
  auto refuse = [&] {
    m.mark(kDirtyCanvas | kDirtyPanels);
    m.notify();
  };
  if (W == 0 || H < 3 || !m.shot.pixels) return refuse();
  const auto row = [H](float f) {
    const double v = std::round(static_cast<double>(f) * H);
    return std::isfinite(v) ? v : 0.0;
  };
  const uint32_t top = static_cast<uint32_t>(std::clamp(row(t), 0.0, static_cast<double>(H - 1)));
  const uint32_t bottom =
      static_cast<uint32_t>(std::clamp(row(b), static_cast<double>(top + 1), static_cast<double>(H)));
  std::optional<shot_annotate::SplicedRows> spliced =
      shot_annotate::splice_out_rows(*m.shot.pixels, W, H, top, bottom);
  if (!spliced) return refuse();

  m.slice_band.reset();
  m.push_undo_entry();
  const float fh = static_cast<float>(H);
  m.doc.slice_vertical_band(static_cast<float>(top) / fh, static_cast<float>(bottom) / fh,
                            AnnotateDoc::CutSizes{static_cast<float>(W), fh, static_cast<float>(W),
                                                  static_cast<float>(H - (bottom - top))});
  if (m.captures.empty()) m.captures = {capture_of_base(m.shot)};
  shot_canvas::slice_captures(m.captures, static_cast<float>(top), static_cast<float>(bottom));
  const uint32_t new_h = H - (bottom - top);
  m.shot.rect.height *= static_cast<double>(new_h) / static_cast<double>(std::max<uint32_t>(H, 1));
  if (!m.captures.empty()) {
    m.recomposite_captures(W, new_h);
  } else {
    BaseImage base;
    base.pixels = std::make_shared<const std::vector<uint8_t>>(std::move(spliced->pixels));
    base.width = W;
    base.height = spliced->height;
    base.rect = m.shot.rect;
    install_base(m, std::move(base));
  }
  for (CanvasCapture& c : m.captures) c.locked = true;
  clear_all_selection(m);
  m.compose_dirty = true;
  m.mark(kDirtyAll);
  m.notify();
}

void revert_crop(EditorModel& m) {
  const bool changed = m.shot.width != m.initial_size.width || m.shot.height != m.initial_size.height ||
                       m.shot.pixels != m.initial_image;
  if (changed) {
    m.push_undo_entry();
    m.shot.pixels = m.initial_image;
    m.shot.width = m.initial_size.width;
    m.shot.height = m.initial_size.height;
    m.shot.rect = m.initial_rect;
    m.captures = m.initial_captures;
    if (m.captures.empty()) m.captures = {capture_of_base(m.shot)};
    m.doc =
        AnnotateDoc(m.initial_doc.shared_layers(), m.initial_doc.step_start(), m.initial_doc.step_format());
    m.compose_preview.reset();
    if (m.blur_cache) m.blur_cache->clear();
    m.refresh_display_image(m.display_budget, false);
    clear_all_selection(m);
    m.compose_dirty = true;
    m.mark(kDirtyAll);
  }
  m.crop_active = true;
  m.crop_rect = {0.0f, 0.0f, 1.0f, 1.0f};
  m.tool = AnnotateTool::Crop;
  m.mark(kDirtyCanvas | kDirtyPanels);
  m.notify();
}

}  // namespace orvel_app::annotate
