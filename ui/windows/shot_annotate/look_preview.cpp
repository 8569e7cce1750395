#include "ui/windows/shot_annotate/look_preview.hpp"

#include <QtCore/QObject>
#include <algorithm>
#include <cmath>

#include "app/annotate/look_edit.hpp"
#include "app/annotate/output.hpp"
#include "app/annotate/watermark.hpp"
#include "app/document/layer_edit.hpp"
#include "app/document/shot_image_overlay.hpp"
#include "app/raster/layers.hpp"
#include "app/raster/text_watermark.hpp"
#include "app/screenshot/bg_presets.hpp"
#include "render/look/compose.hpp"
#include "render/look/resample.hpp"
#include "ui/dlog.hpp"

namespace orvel_ui::windows::shot_annotate {

using orvel_app::SharedPixels;
using orvel_app::ShotImageOverlay;
using orvel_app::ShotTransform;
using orvel_app::ShotWatermark;
using orvel_app::annotate::CanvasPicture;
using orvel_app::annotate::ComposeJob;
using orvel_app::annotate::PixelSize;
namespace sb = orvel_render::shot_background;
namespace burn = orvel_app::shot_annotate;

namespace {

constexpr float kMaxCornerRadius = 48.0f;

// Corner radii grow with the shot past 1600 px on its long side, as the
// outputs draw them.
float corner_factor(uint32_t w, uint32_t h) {
  return std::max(static_cast<float>(std::max({w, h, 1u})) / 1600.0f, 1.0f);
}

bool same_overlay(const ShotImageOverlay& a, const ShotImageOverlay& b) {
  return a.image == b.image && a.id == b.id && a.width == b.width && a.height == b.height && a.x == b.x &&
         a.y == b.y && a.scale == b.scale && a.rotation == b.rotation && a.opacity == b.opacity &&
         a.blend == b.blend && a.visible == b.visible;
}

// The overlays a job draws (none when they are hidden).
std::vector<ShotImageOverlay> drawn_overlays(const ComposeJob& job) {
  if (!job.overlays || !job.overlays_visible) return {};
  return *job.overlays;
}

bool same_overlays(const std::vector<ShotImageOverlay>& a, const std::vector<ShotImageOverlay>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_overlay);
}

// The opaque rows a composition found on its own; none when it did not.
orvel_app::annotate::OpaqueRows opaque_rows_found(const sb::ComposedLookView& view) {
  if (!view.opaque_rows) return {};
  return {view.opaque_rows->first, view.opaque_rows->end};
}

bool holds_image(const SharedPixels& px, PixelSize size) {
  return px && size.width != 0 && size.height != 0 && px->size() >= size_t{size.width} * size.height * 4;
}

}  // namespace

// The shot without its layers composed onto a flat look, and what it was
// composed from. The display image is held, so its address names its pixels.
struct PreviewCaches::Bake {
  SharedPixels display;
  PixelSize display_size;
  PixelSize base_size;
  std::vector<ShotImageOverlay> overlays;
  ShotTransform transform;
  std::optional<ShotWatermark> watermark;
  orvel_app::BackgroundStyle background;
  std::optional<orvel_core::OutSize> output_size;
  PixelSize source;
  std::optional<orvel_core::OutSize> view_box;
  bool dense_draft = false;

  SharedPixels pixels;  // W x H, canvas corners clipped
  uint32_t width = 0;
  uint32_t height = 0;
  std::array<float, 4> card{};
  float card_radius = 0.0f;                     // canvas pixels
  float detail_scale = 1.0f;                    // this canvas over the copy's
  PixelSize flat_size;                          // the turned display size
  orvel_app::annotate::OpaqueRows opaque_rows;  // as far as the compose found them

  bool made_for(const LookJob& look, const ComposeJob& job, const std::vector<ShotImageOverlay>& ov) const {
    return display == job.display && display_size == job.display_size && base_size == job.base_size &&
           same_overlays(overlays, ov) && transform == job.transform && watermark == look.watermark &&
           background == *look.background && output_size == look.output_size && source == look.source &&
           view_box == look.view_box && dense_draft == look.dense_draft;
  }
};

// The flat picture (display image, overlays, layers, transform, watermark)
// and what it was drawn from; a look that changes alone draws it once.
struct PreviewCaches::Flat {
  SharedPixels display;
  PixelSize display_size;
  PixelSize base_size;
  orvel_app::SharedLayers layers;
  std::vector<ShotImageOverlay> overlays;
  ShotTransform transform;
  std::optional<ShotWatermark> watermark;

  CanvasPicture picture;

  bool made_for(const LookJob& look, const ComposeJob& job, const std::vector<ShotImageOverlay>& ov) const {
    return display == job.display && display_size == job.display_size && base_size == job.base_size &&
           layers == job.layers && same_overlays(overlays, ov) && transform == job.transform &&
           watermark == look.watermark;
  }
};

// The picture a dense screen's drafts are composed from, halved once for
// the gesture: halving it at every frame would cost a fifth of the frame.
struct PreviewCaches::Halved {
  SharedPixels from;  // what was halved (none: a picture made for one frame)
  uint32_t from_width = 0;
  uint32_t from_height = 0;
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

PreviewCaches::PreviewCaches() = default;
PreviewCaches::~PreviewCaches() = default;

struct PreviewCachesAccess {
  static sb::LookWorkspace& workspace(PreviewCaches& c) {
    if (!c.workspace_) c.workspace_ = std::make_unique<sb::LookWorkspace>();
    return *c.workspace_;
  }
  static std::unique_ptr<PreviewCaches::Bake>& bake(PreviewCaches& c) { return c.bake_; }
  static std::unique_ptr<PreviewCaches::Flat>& flat(PreviewCaches& c) { return c.flat_; }
  static burn::SpotlightBlurCache& canvas_blur(PreviewCaches& c) { return c.canvas_blur_; }
  static void count_bake(PreviewCaches& c) { ++c.bakes_; }
  // The workspace's last composition, its first `need` bytes, in a buffer of
  // the caches that nothing else holds any more: traded, not copied, for a
  // 2x screen's frame is tens of megabytes.
  static SharedPixels kept_composed(PreviewCaches& c, size_t need) {
    std::shared_ptr<std::vector<uint8_t>> free = kept_buffer(c);
    workspace(c).trade_pixels(*free);
    free->resize(need);
    return free;
  }
  // A buffer of `pool` that nothing else holds any more, or a new one, kept
  // while the pool has room.
  static std::shared_ptr<std::vector<uint8_t>> free_in(
      std::vector<std::shared_ptr<std::vector<uint8_t>>>& pool, uint64_t& made) {
    constexpr size_t kKept = 3;
    for (const auto& p : pool) {
      // Only the caches hand these out, and one composition runs at a
      // time: a buffer held by no one else cannot be taken meanwhile.
      if (p.use_count() == 1) return p;
    }
    auto fresh = std::make_shared<std::vector<uint8_t>>();
    ++made;
    if (pool.size() < kKept) pool.push_back(fresh);
    return fresh;
  }
  // A buffer of the caches that nothing else holds any more, to be filled.
  static std::shared_ptr<std::vector<uint8_t>> kept_buffer(PreviewCaches& c) {
    return free_in(c.pictures_, c.picture_buffers_);
  }
  // A buffer for a draft's half frame that nothing else holds any more: the
  // workspace's, traded for it, so that a picture that still has rows to
  // make from it keeps it.
  static SharedPixels kept_draft(PreviewCaches& c, size_t need) {
    uint64_t made = 0;
    std::shared_ptr<std::vector<uint8_t>> free = free_in(c.halves_, made);
    workspace(c).trade_draft(*free);
    free->resize(need);
    return free;
  }
  static void count_flat(PreviewCaches& c) { ++c.flat_draws_; }
  static void count_draft(PreviewCaches& c) { ++c.drafts_; }
  // `px` (w x h) halved, kept while `held` (its owner, when it has one)
  // stays the picture the frames are composed from.
  static const PreviewCaches::Halved& halved(PreviewCaches& c, std::span<const uint8_t> px,
                                             const SharedPixels& held, uint32_t w, uint32_t h) {
    if (!c.halved_) c.halved_ = std::make_unique<PreviewCaches::Halved>();
    PreviewCaches::Halved& k = *c.halved_;
    if (!held || k.from != held || k.from_width != w || k.from_height != h || k.pixels.empty()) {
      k.pixels.clear();  // a picture too short for its size halves to nothing
      orvel_render::look::halve_pixels(px, w, h, k.pixels);
      ++c.halvings_;
      k.from = held;
      k.from_width = w;
      k.from_height = h;
      k.width = (w + 1) / 2;
      k.height = (h + 1) / 2;
    }
    return k;
  }
  static std::vector<uint8_t>& band(PreviewCaches& c) { return c.band_; }
};

namespace {

using A = PreviewCachesAccess;

// One frame of the preview from `px` (w x h, owned by `held` when that
// stays), whole or, for a dense screen's gesture, as its draft.
std::expected<sb::ComposedLookView, std::string> compose_frame(
    const LookJob& look, PreviewCaches& caches, std::span<const uint8_t> px, const SharedPixels& held,
    uint32_t w, uint32_t h, const std::optional<orvel_app::BackgroundStyle>& background,
    const std::optional<orvel_app::Shot3d>& three_d, sb::OutSize max_canvas, sb::PreviewFit fit,
    std::optional<uint32_t> leave_draft_rows = std::nullopt) {
  sb::LookWorkspace& workspace = A::workspace(caches);
  if (look.view_box && look.dense_draft && w >= 4 && h >= 4) {
    const PreviewCaches::Halved& half = A::halved(caches, px, held, w, h);
    if (half.pixels.size() >= size_t{half.width} * half.height * 4) {
      A::count_draft(caches);
      return sb::compose_look_draft(workspace, half.pixels, half.width, half.height, look.source.width,
                                    look.source.height, background, look.output_size, three_d, max_canvas,
                                    leave_draft_rows, fit);
    }
  }
  return sb::compose_look_preview(workspace, px, w, h, look.source.width, look.source.height, background,
                                  look.output_size, three_d, max_canvas, fit);
}

// The most a gesture's frame is composed at on a dense screen, a side.
constexpr uint32_t kDenseGestureSide = orvel_app::annotate::kDisplayBudgetMax;

// The canvas a preview of a w x h flat picture is composed at: at most the
// display image's size (the card then shows its pixels about one to one),
// within the preview's limits and, during a gesture, within what the canvas
// shows; a gesture's frame that the canvas shows scaled to its size fills
// it.
struct PreviewLimit {
  sb::OutSize box;
  sb::PreviewFit fit = sb::PreviewFit::AtMost;
};
PreviewLimit preview_limit(uint32_t w, uint32_t h, const LookJob& look) {
  sb::OutSize box{std::min(w, sb::kPreviewMaxWidth), std::min(h, sb::kPreviewMaxHeight)};
  if (look.view_box && look.canvas_box) {
    // A picture that the canvas shows unscaled after the gesture is shown
    // at its own size: composed larger during it, the card grew while the
    // slider was held and shrank back at the release.
    const std::optional<sb::OutSize> after = sb::preview_canvas(
        look.source.width, look.source.height, look.background, look.output_size, look.three_d, box);
    if (after && after->width <= look.canvas_box->width && after->height <= look.canvas_box->height)
      return {box};
  }
  if (look.view_box && look.screen_box) {
    // The card's pixels are resampled from the display image either way:
    // once here, or at every frame as the canvas scales the picture up.
    box.width = std::max(box.width, std::min(look.screen_box->width, kDenseGestureSide));
    box.height = std::max(box.height, std::min(look.screen_box->height, kDenseGestureSide));
  }
  if (look.view_box) {
    box.width = std::clamp(look.view_box->width, 2u, std::max(box.width, 2u));
    box.height = std::clamp(look.view_box->height, 2u, std::max(box.height, 2u));
    // The canvas fits the picture to its frame, which on a dense screen is
    // wider than a shot's look at low padding: composed at its own size,
    // every frame of the gesture was enlarged again on the window's thread,
    // several times what composing it took.
    return {box, sb::PreviewFit::Fill};
  }
  return {box};
}

// The flat picture of a job with the live watermark burned in: the layers
// under the watermark, as the outputs draw them without a flat look.
CanvasPicture flat_picture(const LookJob& look, const ComposeJob& job, PreviewCaches& caches) {
  std::unique_ptr<PreviewCaches::Flat>& kept = A::flat(caches);
  std::vector<ShotImageOverlay> overlays = drawn_overlays(job);
  if (kept && kept->made_for(look, job, overlays)) return kept->picture;
  CanvasPicture flat = orvel_app::annotate::run_compose(job);
  if (look.watermark && holds_image(flat.pixels, flat.size)) {
    std::vector<uint8_t> px(*flat.pixels);
    burn::burn_watermark(px, flat.size.width, flat.size.height, *look.watermark, burn::DigitalMark::Deferred);
    flat.pixels = std::make_shared<const std::vector<uint8_t>>(std::move(px));
  }
  A::count_flat(caches);
  auto f = std::make_unique<PreviewCaches::Flat>();
  f->display = job.display;
  f->display_size = job.display_size;
  f->base_size = job.base_size;
  f->layers = job.layers;
  f->overlays = std::move(overlays);
  f->transform = job.transform;
  f->watermark = look.watermark;
  f->picture = flat;
  kept = std::move(f);
  return flat;
}

// The bake of a flat look brought up to date: the display image with its
// overlays, turned, with the watermark, composed onto the look. False when
// the look cannot be composed (logged; the cache is then empty).
bool ensure_bake(const LookJob& look, const ComposeJob& job, PreviewCaches& caches) {
  std::unique_ptr<PreviewCaches::Bake>& kept = A::bake(caches);
  std::vector<ShotImageOverlay> overlays = drawn_overlays(job);
  if (kept && kept->made_for(look, job, overlays)) return true;
  kept.reset();
  const uint32_t w = job.display_size.width;
  const uint32_t h = job.display_size.height;
  const std::span<const uint8_t> display(job.display->data(), size_t{w} * h * 4);
  // The display image is read where it lies unless something is drawn on
  // it or turns it: a slider's every motion bakes again.
  ShotTransform::Applied turned{{}, w, h};
  const bool as_is = overlays.empty() && job.transform.is_identity() && !look.watermark;
  if (!as_is) {
    std::vector<uint8_t> px(display.begin(), display.end());
    if (!overlays.empty()) {
      const float scale =
          static_cast<float>(w) / static_cast<float>(std::max<uint32_t>(job.base_size.width, 1));
      orvel_app::shot_image_overlay::composite_image_overlays(px, w, h, overlays, false, false, scale);
    }
    turned = job.transform.apply_bgra(std::move(px), w, h);
    if (look.watermark) {
      burn::burn_watermark(turned.pixels, turned.width, turned.height, *look.watermark,
                           burn::DigitalMark::Deferred);
    }
  }
  const std::span<const uint8_t> base = as_is ? display : std::span<const uint8_t>(turned.pixels);
  const PreviewLimit limit = preview_limit(turned.width, turned.height, look);
  auto composed = compose_frame(look, caches, base, as_is ? job.display : SharedPixels{}, turned.width,
                                turned.height, look.background, std::nullopt, limit.box, limit.fit);
  if (!composed) {
    dlog::log("annotate compose preview: " + composed.error());
    return false;
  }
  const uint64_t need = uint64_t{composed->width} * composed->height * 4;
  if (composed->width == 0 || composed->height == 0 || composed->pixels.size() < need) {
    dlog::log("annotate compose preview: buffer " + std::to_string(composed->width) + "x" +
              std::to_string(composed->height) + " rejected");
    return false;
  }
  A::count_bake(caches);
  auto b = std::make_unique<PreviewCaches::Bake>();
  b->display = job.display;
  b->display_size = job.display_size;
  b->base_size = job.base_size;
  b->overlays = std::move(overlays);
  b->transform = job.transform;
  b->watermark = look.watermark;
  b->background = *look.background;
  b->output_size = look.output_size;
  b->source = look.source;
  b->view_box = look.view_box;
  b->dense_draft = look.dense_draft;
  b->pixels = A::kept_composed(caches, need);
  b->width = composed->width;
  b->height = composed->height;
  b->card = composed->card;
  b->card_radius = composed->card_radius;
  b->detail_scale = composed->detail_scale;
  b->flat_size = {turned.width, turned.height};
  b->opaque_rows = opaque_rows_found(*composed);
  kept = std::move(b);
  return true;
}

// A flat look: the layers drawn onto a copy of the bake, placed into the
// card, scaled to it and kept to it, then the canvas corners clipped again;
// none when the look cannot be composed.
std::optional<CanvasPicture> flat_look_picture(const LookJob& look, const ComposeJob& job,
                                               PreviewCaches& caches) {
  if (!holds_image(job.display, job.display_size)) return std::nullopt;
  if (!ensure_bake(look, job, caches)) return std::nullopt;
  const PreviewCaches::Bake& b = *A::bake(caches);
  CanvasPicture out;
  out.size = {b.width, b.height};
  out.flat_size = b.flat_size;
  out.inset = orvel_app::annotate::ViewRect{b.card[0], b.card[1], b.card[2], b.card[3]};
  out.pixels = b.pixels;
  if (!job.layers || job.layers->empty()) {
    out.opaque_rows = b.opaque_rows;
    return out;
  }
  const orvel_app::OverlayRect card{b.card[0], b.card[1], b.card[2], b.card[3]};
  const orvel_app::LayerList mapped = burn::remap_layers_to_canvas(
      *job.layers, card, job.transform, static_cast<float>(look.source.width), static_cast<float>(b.width));
  const auto card_w =
      static_cast<uint32_t>(std::max(1.0f, std::round(card.width * static_cast<float>(b.width))));
  const uint32_t ref_w = std::max<uint32_t>(job.base_size.width, 1);
  const uint32_t ref_h = std::max<uint32_t>(job.base_size.height, 1);
  const float canvas_radius =
      sb::canvas_corner_radius(look.background->canvas_radius, b.width, b.height, b.detail_scale);
  const std::optional<std::vector<burn::LayerBand>> bands =
      burn::plan_layer_bands(mapped, b.width, b.height, ref_w, ref_h, card_w);
  if (!bands) {
    // A spotlight dims the whole card.
    std::vector<uint8_t> px = burn::burn_in_scaled(b.pixels, b.width, b.height, mapped,
                                                   A::canvas_blur(caches), ref_w, ref_h, card_w);
    // The layers belong to the shot: what reached the padding, the card's
    // shadow or its rounded corners goes.
    orvel_app::annotate::keep_layers_on_card(px, *b.pixels, b.width, b.height, b.card, b.card_radius);
    // The compositor clipped the canvas corners with this radius; layers
    // drawn over them are clipped the same way.
    sb::clip_corners(px, b.width, b.height, canvas_radius);
    out.pixels = std::make_shared<const std::vector<uint8_t>>(std::move(px));
    return out;
  }
  // The bake in a kept buffer, and over it only the rows the layers reach,
  // drawn, kept to the card and put back: a drag's frame neither allocates
  // nor weighs the whole canvas.
  const std::shared_ptr<std::vector<uint8_t>> px = A::kept_buffer(caches);
  px->assign(b.pixels->begin(), b.pixels->end());
  const size_t stride = size_t{b.width} * 4;
  std::vector<uint8_t>& band_px = A::band(caches);
  for (const burn::LayerBand& band : *bands) {
    const auto first = static_cast<size_t>(band.rows.first);
    const size_t rows = static_cast<size_t>(band.rows.end) - first;
    band_px.assign(b.pixels->begin() + static_cast<std::ptrdiff_t>(first * stride),
                   b.pixels->begin() + static_cast<std::ptrdiff_t>((first + rows) * stride));
    burn::composite_layers_band(band_px, static_cast<uint32_t>(first), b.width, b.height, band.layers, ref_w,
                                ref_h, card_w);
    orvel_app::annotate::keep_band_on_card(band_px, static_cast<uint32_t>(first), *b.pixels, b.width,
                                           b.height, b.card, b.card_radius);
    std::copy(band_px.begin(), band_px.end(), px->begin() + static_cast<std::ptrdiff_t>(first * stride));
  }
  sb::clip_corners(*px, b.width, b.height, canvas_radius);
  out.pixels = px;
  return out;
}

}  // namespace

namespace {

// Holds a view's caches as its child, so that they go with it.
class CachesHolder : public QObject {
 public:
  explicit CachesHolder(QObject* parent) : QObject(parent) { setObjectName(kName); }
  static constexpr const char* kName = "shot-preview-caches";
  std::shared_ptr<PreviewCaches> caches = std::make_shared<PreviewCaches>();
};

}  // namespace

std::shared_ptr<PreviewCaches> preview_caches_of(QObject& view) {
  for (QObject* child : view.children()) {
    if (auto* holder = dynamic_cast<CachesHolder*>(child)) return holder->caches;
  }
  return (new CachesHolder(&view))->caches;
}

namespace {

CanvasPicture composed_picture(const LookJob& look, const ComposeJob& job, PreviewCaches& caches) {
  if (look.flat_look() && look.view_box && job.layers && !job.layers->empty()) {
    // A gesture's frames (a slider held, a click's first picture) draw no
    // layer: the shot with its layers, drawn once for each edit of them, is
    // composed onto the look as it moves, and the card scales it. The
    // picture after the gesture draws them at the card's size again.
    return compose_look_picture(look, flat_picture(look, job, caches), caches);
  }
  if (look.flat_look()) {
    // The flat picture stays: the next gesture or fill click over the same
    // layers shows it on the new look without drawing them again.
    if (std::optional<CanvasPicture> p = flat_look_picture(look, job, caches)) return std::move(*p);
  } else if (!look.background && !look.three_d) {
    // Without a look there is nothing to keep the bake for.
    A::bake(caches).reset();
    A::canvas_blur(caches).clear();
  }
  return compose_look_picture(look, flat_picture(look, job, caches), caches);
}

}  // namespace

CanvasPicture compose_canvas_picture(const LookJob& look, const ComposeJob& job, PreviewCaches& caches) {
  CanvasPicture picture = composed_picture(look, job, caches);
  // Worked out here, off the window's thread, unless the composition found
  // them: the canvas paints the opaque rows straight over what it shows,
  // with no checkerboard or blend beneath.
  if (picture.pixels && picture.opaque_rows.count() == 0)
    picture.opaque_rows =
        orvel_app::annotate::opaque_rows_of(*picture.pixels, picture.size.width, picture.size.height);
  return picture;
}

LookJob look_job_of(const orvel_app::annotate::EditorModel& m) {
  LookJob j;
  j.background = m.look.background;
  j.output_size = m.look.output_size;
  j.three_d = orvel_app::annotate::shot3d_live(m);
  j.bare_radius = m.look.canvas_radius;
  j.watermark = orvel_app::annotate::watermark_live(m);
  const uint32_t w = std::max<uint32_t>(m.shot.width, 1);
  const uint32_t h = std::max<uint32_t>(m.shot.height, 1);
  const uint16_t turn = m.look.transform.effective_turn();
  j.source = turn == 90 || turn == 270 ? PixelSize{h, w} : PixelSize{w, h};
  return j;
}

bool look_gesture_moving(const orvel_app::annotate::EditorModel& m) {
  return m.bg_panel.slider_drag || m.shot3d_slider_drag || m.drag3d || m.watermark_drag;
}

orvel_core::OutSize view_box_of(float canvas_w, float canvas_h, float zoom, double device_ratio) {
  const double k = std::max(static_cast<double>(zoom), 1.0) * std::max(device_ratio, 1.0);
  const auto side = [k](float v) {
    return static_cast<uint32_t>(std::clamp(std::floor(static_cast<double>(v) * k), 2.0, 16384.0));
  };
  return {side(canvas_w), side(canvas_h)};
}

CanvasPicture compose_look_picture(const LookJob& job, CanvasPicture flat, PreviewCaches& caches) {
  // The editor keeps the buffers: a drag composes at one size again and
  // again, and then allocates nothing and draws the background once.
  const uint32_t w = flat.size.width;
  const uint32_t h = flat.size.height;
  flat.flat_size = flat.size;
  if (job.plain() || !flat.pixels || w == 0 || h == 0 || flat.pixels->size() < size_t{w} * h * 4) return flat;
  if (!job.background && !job.three_d) {
    // Only the canvas corners: at the display's scale of the shot.
    std::vector<uint8_t> px(*flat.pixels);
    const float scale = static_cast<float>(w) / static_cast<float>(std::max<uint32_t>(job.source.width, 1));
    sb::clip_corners(px, w, h,
                     std::min(job.bare_radius, kMaxCornerRadius) *
                         corner_factor(job.source.width, job.source.height) * scale);
    flat.pixels = std::make_shared<const std::vector<uint8_t>>(std::move(px));
    return flat;
  }
  const PreviewLimit limit = preview_limit(w, h, job);
  auto composed = compose_frame(job, caches, *flat.pixels, flat.pixels, w, h, job.background, job.three_d,
                                limit.box, limit.fit, job.leave_draft_rows);
  if (!composed) {
    dlog::log("annotate compose preview: " + composed.error());
    return flat;
  }
  const uint64_t need = uint64_t{composed->width} * composed->height * 4;
  if (composed->width == 0 || composed->height == 0 || composed->pixels.size() < need) {
    dlog::log("annotate compose preview: buffer " + std::to_string(composed->width) + "x" +
              std::to_string(composed->height) + " rejected");
    return flat;
  }
  CanvasPicture out;
  out.pixels = A::kept_composed(caches, need);
  out.size = {composed->width, composed->height};
  out.flat_size = flat.size;
  out.opaque_rows = opaque_rows_found(*composed);
  if (const orvel_render::look::RowRun left = composed->unenlarged; left.end > left.first) {
    const uint32_t hw = composed->draft_width, hh = composed->draft_height;
    const uint32_t W = composed->width, H = composed->height;
    SharedPixels half = A::kept_draft(caches, size_t{hw} * hh * 4);
    out.unfilled = std::make_shared<const orvel_app::annotate::UnfilledRows>(
        orvel_app::annotate::OpaqueRows{left.first, left.end},
        [half, hw, hh, W, H](uint8_t* dst, size_t stride, uint32_t first, uint32_t end) {
          orvel_render::look::enlarge_rows_twice(*half, hw, hh, dst, stride, W, H, first, end);
        });
  }
  if (composed->has_quad) {
    orvel_app::shot_3d::Quad q{};
    for (size_t i = 0; i < 4; ++i) q[i] = {composed->quad[i * 2], composed->quad[i * 2 + 1]};
    out.quad = q;
  }
  out.inset = orvel_app::annotate::ViewRect{composed->card[0], composed->card[1], composed->card[2],
                                            composed->card[3]};
  return out;
}

std::optional<orvel_app::annotate::Look> look_of(const orvel_app::shot_bg_preset::ShotBgLast& last) {
  orvel_app::annotate::Look look;
  look.background = last.bg;
  look.canvas_radius = last.bg ? 0.0f : last.canvas_radius;
  look.transform = last.transform;
  look.shot3d = last.three_d;
  look.watermark = last.watermark;
  look.output_size = last.out_size;
  if (look.output_size && look.output_size->width == 0 && look.output_size->height == 0)
    look.output_size.reset();
  const auto group = orvel_app::look::output_size_group(look.output_size);
  look.output_size_group =
      group == orvel_app::look::OutputSizeGroup::Custom ? 0 : static_cast<uint8_t>(group);
  look.preset_id = last.preset_id;
  if (look.is_plain() && look.canvas_radius < 0.5f) return std::nullopt;
  return look;
}

}  // namespace orvel_ui::windows::shot_annotate
