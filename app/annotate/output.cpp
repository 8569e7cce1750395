#include "app/annotate/output.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/annotate/hit_test.hpp"
#include "app/document/layer_edit.hpp"
#include "app/document/shot_package.hpp"
#include "app/screenshot/codecs/codecs.hpp"

namespace orvel_app::annotate {

namespace {

constexpr float kMaxCornerRadius = 48.0f;

// Corner radii grow with the image past 1600 px on its long side.
float corner_factor(uint32_t w, uint32_t h) {
  return std::max(static_cast<float>(std::max({w, h, 1u})) / 1600.0f, 1.0f);
}

}  // namespace

float effective_radius(const Look& look) {
  return look.background ? look.background->canvas_radius : look.canvas_radius;
}

OutputSnapshot take_output_snapshot(const EditorModel& m) {
  OutputSnapshot s;
  s.base = m.shot;
  if (!m.image_overlays.empty())
    s.overlays = std::make_shared<const std::vector<ShotImageOverlay>>(image_overlays_live(m));
  s.layers = m.doc.shared_layers();
  s.background = m.look.background;
  s.output_size = m.look.output_size;
  s.watermark = m.look.watermark;
  s.transform = m.look.transform;
  s.radius = effective_radius(m.look);
  s.shot3d = m.look.shot3d;
  return s;
}

OutputSnapshot package_snapshot(const LoadedShotPackage& package) {
  const ShotPackageProject& project = package.project;
  OutputSnapshot s;
  s.base.pixels = std::make_shared<const std::vector<uint8_t>>(package.base_image);
  s.base.width = package.base_width;
  s.base.height = package.base_height;
  s.base.rect = project.meta.capture_rect.value_or(CaptureRect{});
  if (!package.overlays.empty())
    s.overlays = std::make_shared<const std::vector<ShotImageOverlay>>(package.overlays);
  s.layers = std::make_shared<const LayerList>(project.elements);
  // The look as the editor takes it over (EditorModel::apply_package).
  Look look;
  look.background = project.background.style;
  look.canvas_radius = project.background.canvas_radius;
  if (project.background.out_size &&
      (project.background.out_size->width != 0 || project.background.out_size->height != 0))
    look.output_size = project.background.out_size;
  look.shot3d = project.scene_3d;
  look.watermark = project.watermark;
  look.transform = project.transform;
  s.background = look.background;
  s.output_size = look.output_size;
  s.watermark = look.watermark;
  s.transform = look.transform;
  s.radius = effective_radius(look);
  s.shot3d = look.shot3d;
  return s;
}

BaseImage output_base(const OutputSnapshot& s) {
  if (!s.overlays || s.overlays->empty() || !s.base.complete()) return s.base;
  std::vector<uint8_t> px(*s.base.pixels);
  shot_image_overlay::composite_image_overlays(px, s.base.width, s.base.height, *s.overlays, s.hide_overlays,
                                               s.full_opacity, 1.0f);
  BaseImage out = s.base;
  out.pixels = std::make_shared<const std::vector<uint8_t>>(std::move(px));
  return out;
}

std::optional<ComposedImage> compose_output(const OutputSnapshot& s, const LookFunctions& look,
                                            shot_annotate::DigitalMark digital) {
  const BaseImage base = output_base(s);
  if (base.width == 0 || base.height == 0 || !base.complete()) return std::nullopt;
  const uint32_t w0 = base.width;
  const uint32_t h0 = base.height;
  static const LayerList kNoLayers;
  const LayerList& layers = s.layers ? *s.layers : kNoLayers;
  auto watermark = [&](ShotTransform::Applied& img) {
    if (s.watermark) shot_annotate::burn_watermark(img.pixels, img.width, img.height, *s.watermark, digital);
  };

  if (s.background && !s.shot3d) {
    // The flat look: the watermark belongs to the shot and goes under the
    // background's frame; the layers are drawn on the canvas afterwards, so
    // a layer may reach past the shot onto the background.
    ShotTransform::Applied img = s.transform.apply_bgra(*base.pixels, w0, h0);
    watermark(img);
    if (!look.compose) return std::nullopt;
    std::optional<LookFunctions::Canvas> canvas =
        look.compose(img.pixels, img.width, img.height, s.background, s.output_size, std::nullopt);
    if (!canvas || canvas->width == 0 || canvas->height == 0) return std::nullopt;
    const OverlayRect card{canvas->card[0], canvas->card[1], canvas->card[2], canvas->card[3]};
    const LayerList mapped = shot_annotate::remap_layers_to_canvas(
        layers, card, s.transform, static_cast<float>(img.width), static_cast<float>(canvas->width));
    const auto ref_w = static_cast<uint32_t>(std::max(1.0f, std::round(card.width * canvas->width)));
    ComposedImage out;
    out.pixels =
        shot_annotate::burn_in_scaled(std::span<const uint8_t>(canvas->pixels), canvas->width, canvas->height,
                                      mapped, std::max(w0, 1u), std::max(h0, 1u), ref_w);
    out.width = canvas->width;
    out.height = canvas->height;
    const float r = std::clamp(s.background->canvas_radius, 0.0f, kMaxCornerRadius);
    if (r > 0.0f && look.clip_corners)
      look.clip_corners(out.pixels, out.width, out.height, r * corner_factor(out.width, out.height));
    return out;
  }

  std::vector<uint8_t> drawn =
      layers.empty()
          ? std::vector<uint8_t>(*base.pixels)
          : shot_annotate::burn_in_scaled(std::span<const uint8_t>(*base.pixels), w0, h0, layers, w0, h0, w0);
  ShotTransform::Applied img = s.transform.apply_bgra(std::move(drawn), w0, h0);
  watermark(img);
  if (!s.shot3d) {
    if (s.radius >= 0.5f && look.clip_corners) {
      look.clip_corners(img.pixels, img.width, img.height,
                        std::min(s.radius, kMaxCornerRadius) * corner_factor(img.width, img.height));
    }
    return ComposedImage{std::move(img.pixels), img.width, img.height};
  }
  if (!look.compose) return std::nullopt;
  std::optional<LookFunctions::Canvas> canvas =
      look.compose(img.pixels, img.width, img.height, s.background, s.output_size, s.shot3d);
  if (!canvas || canvas->width == 0 || canvas->height == 0) return std::nullopt;
  return ComposedImage{std::move(canvas->pixels), canvas->width, canvas->height};
}

std::optional<std::string> bgra_to_png(std::span<const uint8_t> bgra, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  const uint64_t need = uint64_t{width} * height * 4;
  if (need / 4 / height != width || need > bgra.size()) return std::nullopt;
  namespace codecs = screenshot::codecs;
  auto encoded = codecs::encode_png(codecs::Image{bgra.data(), width, height});
  if (!encoded || encoded->empty()) return std::nullopt;
  return std::move(*encoded);
}

std::optional<std::string> encode_output_png(const OutputSnapshot& s, const LookFunctions& look) {
  std::optional<ComposedImage> img = compose_output(s, look);
  if (!img) return std::nullopt;
  return bgra_to_png(img->pixels, img->width, img->height);
}

bool has_content_to_copy(const EditorModel& m) {
  return !m.doc.layers().empty() || !m.image_overlays.empty() || m.look.watermark.has_value() ||
         effective_radius(m.look) >= 0.5f || !m.look.transform.is_identity() || m.look.shot3d.has_value();
}

}  // namespace orvel_app::annotate
