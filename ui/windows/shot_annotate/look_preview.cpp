#include "ui/windows/shot_annotate/look_preview.hpp"

#include <algorithm>
#include <cmath>

#include "app/annotate/look_edit.hpp"
#include "app/screenshot/bg_presets.hpp"
#include "render/look/compose.hpp"
#include "ui/dlog.hpp"

namespace orvel_ui::windows::shot_annotate {

using orvel_app::annotate::CanvasPicture;
using orvel_app::annotate::PixelSize;
namespace sb = orvel_render::shot_background;

namespace {

constexpr float kMaxCornerRadius = 48.0f;

// Corner radii grow with the shot past 1600 px on its long side, as the
// outputs draw them.
float corner_factor(uint32_t w, uint32_t h) {
  return std::max(static_cast<float>(std::max({w, h, 1u})) / 1600.0f, 1.0f);
}

}  // namespace

LookJob look_job_of(const orvel_app::annotate::EditorModel& m) {
  LookJob j;
  j.background = m.look.background;
  j.output_size = m.look.output_size;
  j.three_d = orvel_app::annotate::shot3d_live(m);
  j.bare_radius = m.look.canvas_radius;
  const uint32_t w = std::max<uint32_t>(m.shot.width, 1);
  const uint32_t h = std::max<uint32_t>(m.shot.height, 1);
  const uint16_t turn = m.look.transform.effective_turn();
  j.source = turn == 90 || turn == 270 ? PixelSize{h, w} : PixelSize{w, h};
  return j;
}

CanvasPicture compose_look_picture(const LookJob& job, CanvasPicture flat) {
  // Each worker keeps its buffers: a drag composes at one size again and
  // again, and then allocates nothing.
  thread_local sb::LookWorkspace workspace;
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
  // The canvas is composed at most at the display image's size: the card
  // then shows the display pixels about one to one.
  const sb::OutSize max_canvas{std::min(w, sb::kPreviewMaxWidth), std::min(h, sb::kPreviewMaxHeight)};
  auto composed = sb::compose_look_preview(workspace, *flat.pixels, w, h, job.source.width, job.source.height,
                                           job.background, job.output_size, job.three_d, max_canvas);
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
  out.pixels = std::make_shared<const std::vector<uint8_t>>(
      composed->pixels.begin(), composed->pixels.begin() + static_cast<long>(need));
  out.size = {composed->width, composed->height};
  out.flat_size = flat.size;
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
