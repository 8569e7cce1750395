#include "app/document/annotate_doc.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/document/overlay_geometry.hpp"

namespace orvel_app {
namespace {

// Edited positions may leave the canvas, but only this far.
constexpr float kMinPosition = -1.5f;
constexpr float kMaxPosition = 2.5f;
// Thickest band a slice removes, as a fraction of the canvas height; a
// thicker one would leave nearly nothing.
constexpr float kMaxSliceBand = 0.998f;
constexpr float kMinSliceBand = 0.000001f;
// Layers touching the band's edges by less than this are not inside it.
constexpr float kBandMargin = 0.0001f;
constexpr float kMinCropSide = 0.01f;
// Gap in pixels between a step marker's rim and the link arrow.
constexpr float kLinkGapPx = 12.0f;
constexpr float kPenWidthPx = 6.0f;
constexpr std::string_view kPenColor = "#EF4444";

// NaN stays NaN, as in every clamp of the layer model.
float clamp(float v, float lo, float hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

OverlayPoint clamp_position(OverlayPoint p) {
  return {clamp(p[0], kMinPosition, kMaxPosition), clamp(p[1], kMinPosition, kMaxPosition)};
}

uint32_t saturating_add(uint32_t a, uint64_t b) {
  const uint64_t sum = uint64_t{a} + b;
  return sum > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(sum);
}

bool is_point_list_mode(OverlayMode mode) {
  return mode == OverlayMode::Highlighter || mode == OverlayMode::Blur || mode == OverlayMode::Pen;
}

// An arrow without a content record draws between the default ends. Moving
// or cutting it must move those ends too, so it gets its own record first;
// otherwise an arrow saved at the default ends (which a package stores
// without a record) would stay put while its centre moves.
void own_arrow_ends(ShotLayer& shot) {
  if (shot.mode == OverlayMode::Arrow) shot.layer.content_mut();
}

bool in_unit_square(OverlayPoint p) { return p[0] >= 0.0f && p[0] <= 1.0f && p[1] >= 0.0f && p[1] <= 1.0f; }

float length(OverlayPoint p) { return std::sqrt(p[0] * p[0] + p[1] * p[1]); }

bool is_link_head(OverlayArrowHead head) {
  switch (head) {
    case OverlayArrowHead::Open:
    case OverlayArrowHead::Filled:
    case OverlayArrowHead::Both:
    case OverlayArrowHead::Stick:
    case OverlayArrowHead::Diamond:
    case OverlayArrowHead::Circle:
      return true;
    default:
      return false;
  }
}

}  // namespace

AnnotateDoc::AnnotateDoc(LayerList layers, uint32_t step_start, StepNumberFormat step_format)
    : layers_(std::make_shared<LayerList>(std::move(layers))),
      step_start_(step_start),
      step_format_(step_format) {}

AnnotateDoc::AnnotateDoc(SharedLayers layers, uint32_t step_start, StepNumberFormat step_format)
    : layers_(layers ? std::move(layers) : std::make_shared<const LayerList>()),
      owned_(false),
      step_start_(step_start),
      step_format_(step_format) {}

void AnnotateDoc::checkpoint() {
  undo_.push_back(layers_);
  while (undo_.size() > kMaxUndo) undo_.pop_front();
  redo_.clear();
}

LayerList& AnnotateDoc::layers_mut() {
  if (!owned_ || layers_.use_count() > 1) {
    layers_ = std::make_shared<LayerList>(*layers_);
    owned_ = true;
  }
  // The list was made mutable by this document (owned_) and nothing else
  // refers to it, so changing it is safe.
  return const_cast<LayerList&>(*layers_);
}

void AnnotateDoc::replace_layers(LayerList layers) {
  layers_ = std::make_shared<LayerList>(std::move(layers));
  owned_ = true;
}

void AnnotateDoc::remove_layer(size_t index) { remove_layers(std::span<const size_t>(&index, 1)); }

void AnnotateDoc::remove_layers(std::span<const size_t> indices) {
  std::vector<size_t> doomed(indices.begin(), indices.end());
  std::sort(doomed.begin(), doomed.end());
  doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
  doomed.erase(std::lower_bound(doomed.begin(), doomed.end(), layers().size()), doomed.end());
  if (doomed.empty()) return;
  checkpoint();
  LayerList& list = layers_mut();
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
    list.erase(list.begin() + static_cast<ptrdiff_t>(*it));
  renumber_steps();
}

const ShotLayer* AnnotateDoc::step_at(size_t index) const {
  if (index >= layers().size() || layers()[index].mode != OverlayMode::Step) return nullptr;
  return &layers()[index];
}

bool AnnotateDoc::set_step_label(size_t index, std::string_view text) {
  const ShotLayer* step = step_at(index);
  if (!step) return false;
  std::string cleaned = overlay::sanitize_step_label(text);
  if (cleaned.empty()) return false;
  const OverlayContent& current = step->layer.content();
  if (cleaned == current.text && current.step_custom) return false;
  OverlayContent& content = layers_mut()[index].layer.content_mut();
  content.text = std::move(cleaned);
  content.step_custom = true;
  return true;
}

bool AnnotateDoc::bump_step_label(size_t index, int32_t direction) {
  const ShotLayer* step = step_at(index);
  if (!step || direction == 0) return false;
  const std::string current = step->layer.content().text;
  const std::string shifted = shift_step_label(current, step_format_, direction > 0 ? 1 : -1);
  if (shifted == current) return false;
  return set_step_label(index, shifted);
}

void AnnotateDoc::write_next_step_label(OverlayLayer& step) const {
  StepLabel label = next_step_label();
  OverlayContent& content = step.content_mut();
  content.text = std::move(label.text);
  content.step_custom = label.custom;
}

std::optional<StepLink> AnnotateDoc::preview_step_link(size_t index, const StepLinkArrow& arrow, float x,
                                                       float y, float canvas_w, float canvas_h) const {
  const ShotLayer* step = step_at(index);
  if (!step) return std::nullopt;
  StepLabel label = next_step_label();
  return shot_annotate::preview_step_link_from_layer(step->layer, arrow, std::move(label.text), label.custom,
                                                     x, y, canvas_w, canvas_h);
}

LayerAdded AnnotateDoc::push_step_link(size_t index, const StepLinkArrow& arrow, float x, float y,
                                       float canvas_w, float canvas_h) {
  std::optional<StepLink> link = preview_step_link(index, arrow, x, y, canvas_w, canvas_h);
  if (!link) return {};
  checkpoint();
  LayerList& list = layers_mut();
  list.push_back(std::move(link->arrow));
  list.push_back(std::move(link->step));
  return {true, list.size() - 1};
}

void AnnotateDoc::patch_translate(size_t index, float dx, float dy) {
  if (index >= layers().size()) return;
  ShotLayer& shot = layers_mut()[index];
  own_arrow_ends(shot);
  for_each_position(shot.layer, [&](OverlayPoint& p) { p = clamp_position({p[0] + dx, p[1] + dy}); });
}

LayerAdded AnnotateDoc::push_pen_stroke(std::span<const OverlayPoint> points,
                                        std::optional<std::string_view> color, bool width_given,
                                        float width) {
  if (points.empty()) return {};
  checkpoint();
  std::vector<OverlayPoint> stroke;
  stroke.reserve(std::max<size_t>(points.size(), 2));
  for (const OverlayPoint& p : points) stroke.push_back(clamp_position(p));
  if (stroke.size() == 1) stroke.push_back(stroke.front());

  OverlayPoint lo = stroke.front();
  OverlayPoint hi = stroke.front();
  for (const OverlayPoint& p : stroke) {
    lo = {std::min(lo[0], p[0]), std::min(lo[1], p[1])};
    hi = {std::max(hi[0], p[0]), std::max(hi[1], p[1])};
  }

  OverlayLayer layer;
  layer.fade_in_ms = 0;
  layer.fade_out_ms = 0;
  layer.color = OverlayColor::parse(color.value_or(kPenColor)).value_or(OverlayColor());
  layer.opacity = 1.0f;
  layer.feather = 0.0f;
  layer.center = {(lo[0] + hi[0]) / 2.0f, (lo[1] + hi[1]) / 2.0f};
  layer.size = 0.36f;
  layer.aspect = 1.0f;
  layer.round = 0.16f;
  layer.rotate = 0.0f;
  layer.polygon_sides = 6;
  layer.shape = OverlayShape::Circle;
  layer.stroke_px = width_given ? clamp(width, 1.0f, overlay::kMaxStrokePx) : kPenWidthPx;
  layer.stroke_speed = 0.45f;
  layer.arrow_head = OverlayArrowHead::Open;
  layer.stroke_style = OverlayStrokeStyle::Solid;
  layer.dashed = false;
  layer.both_ends = false;
  layer.stroke_reverse = false;
  layer.path_kind = OverlayPathKind::Straight;
  layer.stroke_motion = OverlayStrokeMotion::Static;
  layer.stroke_loop = true;
  layer.enabled = true;
  OverlayContent& content = layer.content_mut();
  content.from = stroke.front();
  content.to = stroke.back();
  content.points = std::move(stroke);

  LayerList& list = layers_mut();
  list.push_back(ShotLayer{OverlayMode::Pen, std::move(layer), std::nullopt});
  return {true, list.size() - 1};
}

void AnnotateDoc::retarget_curve_trail(size_t index, std::span<const OverlayPoint> trail) {
  if (index >= layers().size()) return;
  const ShotLayer& shot = layers()[index];
  if (shot.mode != OverlayMode::Arrow || shot.layer.path_kind != OverlayPathKind::Curved) return;
  overlay::reset_curve_controls_directed(layers_mut()[index].layer, trail);
}

namespace {

// The size factor of text, cells and blurs on a canvas whose shorter side is
// `shorter` pixels (the rasteriser's u).
float canvas_text_factor(float shorter) { return std::clamp(std::max(shorter, 1.0f) / 1080.0f, 0.75f, 4.0f); }

// Rescales the fractional sizes of a layer so that its pixel size on the
// canvas after a cut is the one it had before.
void keep_pixel_size(ShotLayer& shot, const AnnotateDoc::CutSizes& c) {
  const float bw = std::max(c.before_w, 1.0f), bh = std::max(c.before_h, 1.0f);
  const float aw = std::max(c.after_w, 1.0f), ah = std::max(c.after_h, 1.0f);
  OverlayLayer& l = shot.layer;
  // Boxes follow the canvas width, circles its shorter side.
  const float box = l.shape == OverlayShape::Circle ? std::min(bw, bh) / std::min(aw, ah) : bw / aw;
  if (std::isfinite(l.size) && box != 1.0f) l.size = std::min(l.size * box, 1.0f);
  const float u = canvas_text_factor(std::min(bw, bh)) / canvas_text_factor(std::min(aw, ah));
  if (u == 1.0f || !l.has_content()) return;
  OverlayContent& content = l.content_mut();
  if (content.text_size) {
    *content.text_size *= u;
  } else if (shot.mode == OverlayMode::Text) {
    content.text_size = std::max(l.stroke_px, 8.0f) * u;
  }
  if (content.text_bg_radius_px) *content.text_bg_radius_px *= u;
  if (content.blur_radius) *content.blur_radius *= u;
  if (content.mosaic_cell > 0.0f) content.mosaic_cell *= u;
}

}  // namespace

void AnnotateDoc::slice_vertical_band(float y0, float y1, std::optional<CutSizes> sizes) {
  y0 = clamp(y0, 0.0f, 1.0f);
  y1 = clamp(y1, 0.0f, 1.0f);
  const float lo = std::min(y0, y1);
  const float hi = std::max(y0, y1);
  if (!(hi - lo > kMinSliceBand && hi - lo < kMaxSliceBand)) return;
  checkpoint();

  const auto inside = [&](float y) { return y > lo + kBandMargin && y < hi - kBandMargin; };
  const auto lies_in_band = [&](const ShotLayer& shot) {
    if (!inside(shot.layer.center[1])) return false;
    const OverlayContent& c = shot.layer.content();
    if (is_point_list_mode(shot.mode)) {
      return std::all_of(c.points.begin(), c.points.end(),
                         [&](const OverlayPoint& p) { return inside(p[1]); });
    }
    if (shot.mode == OverlayMode::Arrow) return inside(c.from[1]) && inside(c.to[1]);
    return true;
  };

  LayerList& list = layers_mut();
  std::erase_if(list, lies_in_band);
  for (ShotLayer& shot : list) {
    own_arrow_ends(shot);
    overlay::remap_slice_y(shot.layer, lo, hi);
    if (sizes) keep_pixel_size(shot, *sizes);
  }
  renumber_steps();
}

void AnnotateDoc::crop(float x, float y, float w, float h, std::optional<CutSizes> sizes) {
  if (!(w > kMinCropSide && h > kMinCropSide)) return;
  checkpoint();

  LayerList& list = layers_mut();
  for (ShotLayer& shot : list) {
    own_arrow_ends(shot);
    for_each_position(shot.layer, [&](OverlayPoint& p) { p = {(p[0] - x) / w, (p[1] - y) / h}; });
    if (sizes) keep_pixel_size(shot, *sizes);
  }
  const auto keep = [](const ShotLayer& shot) {
    if (in_unit_square(shot.layer.center)) return true;
    const OverlayContent& c = shot.layer.content();
    if (shot.mode == OverlayMode::Arrow) return in_unit_square(c.from) || in_unit_square(c.to);
    if (shot.mode == OverlayMode::Blur || shot.mode == OverlayMode::Pen) {
      return std::any_of(c.points.begin(), c.points.end(), in_unit_square);
    }
    return false;
  };
  std::erase_if(list, [&](const ShotLayer& shot) { return !keep(shot); });
  renumber_steps();
}

void AnnotateDoc::renumber_steps() {
  // Work out the labels first, so that a document whose labels are already
  // right is not copied away from its snapshots.
  std::vector<std::pair<size_t, std::string>> changes;
  uint64_t counter = 0;
  const LayerList& list = layers();
  for (size_t i = 0; i < list.size(); ++i) {
    const ShotLayer& shot = list[i];
    if (shot.mode != OverlayMode::Step || shot.layer.content().step_custom) continue;
    std::string label = format_step_number(step_format_, saturating_add(step_start_, counter));
    ++counter;
    if (!shot.layer.has_content() || shot.layer.content().text != label)
      changes.emplace_back(i, std::move(label));
  }
  if (changes.empty()) return;
  LayerList& target = layers_mut();
  for (auto& [index, label] : changes) target[index].layer.content_mut().text = std::move(label);
}

StepLabel AnnotateDoc::next_step_label() const {
  const LayerList& list = layers();
  const auto last = std::find_if(list.rbegin(), list.rend(),
                                 [](const ShotLayer& shot) { return shot.mode == OverlayMode::Step; });
  if (last == list.rend()) return {format_step_number(step_format_, step_start_), false};

  const OverlayContent& content = last->layer.content();
  std::string label = shift_step_label(content.text, step_format_, 1);
  const auto steps = static_cast<uint64_t>(std::count_if(
      list.begin(), list.end(), [](const ShotLayer& shot) { return shot.mode == OverlayMode::Step; }));
  const std::string expected = format_step_number(step_format_, saturating_add(step_start_, steps));
  const bool custom = content.step_custom || label != expected;
  return {std::move(label), custom};
}

namespace shot_annotate {

std::optional<std::pair<OverlayPoint, OverlayPoint>> step_link_arrow_ends(OverlayPoint source, float size,
                                                                          OverlayPoint target, float canvas_w,
                                                                          float canvas_h) {
  const OverlayPoint d{target[0] - source[0], target[1] - source[1]};
  const float t = length(d);
  if (!(t >= 0.0001f)) return std::nullopt;
  const float w = std::max(canvas_w, 1.0f);
  const float h = std::max(canvas_h, 1.0f);
  const float radius = std::max(size * std::min(w, h), 8.0f) / 2.0f;  // px, both markers
  const OverlayPoint u{d[0] / t, d[1] / t};
  // A marker's rim along u, normalised: the marker is a circle in pixels,
  // an ellipse in canvas fractions.
  const OverlayPoint stretched{u[0] / std::max(radius / w, 0.000001f),
                               u[1] / std::max(radius / h, 0.000001f)};
  const float rim = 1.0f / std::max(length(stretched), 0.000001f);
  const float gap = length({u[0] * kLinkGapPx / w, u[1] * kLinkGapPx / h});
  if (t <= rim + rim + 2.0f * gap) return std::nullopt;
  const float reach = rim + gap;
  return std::pair{OverlayPoint{source[0] + u[0] * reach, source[1] + u[1] * reach},
                   OverlayPoint{target[0] - u[0] * reach, target[1] - u[1] * reach}};
}

std::optional<StepLink> preview_step_link_from_layer(const OverlayLayer& source, const StepLinkArrow& arrow,
                                                     std::string next_label, bool custom, float x, float y,
                                                     float canvas_w, float canvas_h) {
  const OverlayPoint target = clamp_position({x, y});
  const auto ends = step_link_arrow_ends(source.center, source.size, target, canvas_w, canvas_h);
  if (!ends) return std::nullopt;

  OverlayLayer step = OverlayLayer::for_mode(OverlayMode::Step);
  step.center = target;
  step.shape = source.shape;
  step.aspect = source.aspect;
  step.color = source.color;
  step.opacity = source.opacity;
  step.size = source.size;
  const OverlayContent& from = source.content();
  OverlayContent& content = step.content_mut();
  content.step_style = from.step_style;
  content.text_color = from.text_color;
  content.text_bold = from.text_bold;
  content.text_size = from.text_size;
  content.font = from.font;
  content.text = std::move(next_label);
  content.step_custom = custom;

  OverlayLayer line = OverlayLayer::for_mode(OverlayMode::Arrow);
  OverlayContent& line_content = line.content_mut();
  line_content.from = ends->first;
  line_content.to = ends->second;
  line.center = {(ends->first[0] + ends->second[0]) / 2.0f, (ends->first[1] + ends->second[1]) / 2.0f};
  line.arrow_head = is_link_head(arrow.head) ? arrow.head : OverlayArrowHead::Open;
  line.both_ends = false;
  line.path_kind = OverlayPathKind::Straight;
  line.enabled = true;
  if (arrow.color) line.color = OverlayColor::parse(*arrow.color).value_or(OverlayColor());
  if (arrow.width_given) line.stroke_px = clamp(arrow.width, 1.0f, overlay::kMaxStrokePx);

  return StepLink{ShotLayer{OverlayMode::Arrow, std::move(line), std::nullopt},
                  ShotLayer{OverlayMode::Step, std::move(step), std::nullopt}};
}

}  // namespace shot_annotate
}  // namespace orvel_app
