#include "render/layout.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "app/util/scalar.hpp"

namespace orvel_render::layout {

namespace sc = orvel_app::scene;
using orvel_app::BackgroundAlign;
using orvel_app::BackgroundAspect;
using orvel_app::BackgroundStyle;
using sc::clampf;

namespace {

// The largest box of aspect `a` (width / height) inside `w` x `h`.
void fit_aspect(float w, float h, float a, float& out_w, float& out_h) {
  if (w / h >= a) {
    out_w = h * a;
    out_h = h;
  } else {
    out_w = w;
    out_h = w / a;
  }
}

// Share of the free space an alignment gives to the left and to the top.
void align_factors(BackgroundAlign align, float& fx, float& fy) {
  const int v = static_cast<int>(align);
  const int col = (v >= 0 && v <= 8) ? v % 3 : 1;
  const int row = (v >= 0 && v <= 8) ? v / 3 : 1;
  fx = static_cast<float>(col) * 0.5f;
  fy = static_cast<float>(row) * 0.5f;
}

float preset_aspect(BackgroundAspect aspect, float content_aspect) {
  switch (aspect) {
    case BackgroundAspect::Widescreen:
      return 16.0f / 9.0f;
    case BackgroundAspect::Portrait:
      return 9.0f / 16.0f;
    case BackgroundAspect::Square:
      return 1.0f;
    case BackgroundAspect::Classic:
      return 4.0f / 3.0f;
    case BackgroundAspect::Tall:
      return 3.0f / 4.0f;
    case BackgroundAspect::FourFive:
      return 4.0f / 5.0f;
    case BackgroundAspect::Original:
      break;
  }
  return content_aspect;
}

bool pose_flat(const sc::Pose3d& p) {
  return !(std::fabs(p.yaw) > 0.001f) && !(std::fabs(p.pitch) > 0.001f) && !(p.perspective > 0.001f) &&
         !(std::fabs(p.offset_x) > 0.001f) && !(std::fabs(p.offset_y) > 0.001f) &&
         !(std::fabs(p.scale - 1.0f) > 0.001f);
}

bool pose_rotated(const sc::Pose3d& p) {
  return p.perspective > 0.001f || std::fabs(p.yaw) > 0.001f || std::fabs(p.pitch) > 0.001f;
}

}  // namespace

Insets device_insets(int kind, float card_width, float card_height) {
  const float m = std::max(std::min(card_width, card_height), 1.0f);
  switch (kind) {
    case 1:
      return {clampf(28.0f * m / 800.0f, 22.0f, 40.0f), 1.0f, 1.0f, 1.0f};
    case 2: {
      const float s = clampf(18.0f * m / 390.0f, 12.0f, 32.0f);
      return {s, s, s, s};
    }
    case 3: {
      const float s = clampf(14.0f * m / 600.0f, 10.0f, 24.0f);
      return {s, s, s, s};
    }
    case 4:
      return {clampf(54.0f * m / 800.0f, 42.0f, 72.0f), 1.0f, 1.0f, 1.0f};
    case 5:
      return {clampf(50.0f * m / 800.0f, 38.0f, 68.0f), 1.0f, 1.0f, 1.0f};
    default:
      return {};
  }
}

RectF compose_crop_uv(sc::Viewport viewport, const sc::SourceCrop& crop) {
  const sc::Viewport v = crop.remap_viewport(viewport);
  const double scale = std::max(sc::clampd(v.scale, 0.0, 1e9, 1.0), 1.0);
  const double size = std::clamp(1.0 / scale, 0.05, 1.0);
  const double ox = sc::clampd(v.x - size / 2, 0.0, 1.0 - size, 0.5 - size / 2);
  const double oy = sc::clampd(v.y - size / 2, 0.0, 1.0 - size, 0.5 - size / 2);
  return crop.map_local_uv(
      {static_cast<float>(ox), static_cast<float>(oy), static_cast<float>(size), static_cast<float>(size)});
}

FrameLayout layout_frame(uint32_t out_w, uint32_t out_h, uint32_t src_w, uint32_t src_h, DisplaySize display,
                         const BackgroundStyle& bg, sc::Viewport viewport, const sc::SourceCrop& crop) {
  const float W = static_cast<float>(out_w);
  const float H = static_cast<float>(out_h);
  const float sw = static_cast<float>(std::max<uint32_t>(src_w, 1));
  const float sh = static_cast<float>(std::max<uint32_t>(src_h, 1));

  // 1. Room for the shadow's spread, off both dimensions.
  const float s = clampf(bg.shadow, 0.0f, 1.0f);
  const float room = s >= 0.02f ? (s * 52.0f + 16.0f) * 2.0f : 0.0f;

  // 2. Aspect of what the card shows.
  const sc::SourceCrop::Normalized n = crop.normalized();
  const float vis_w = std::max(1.0f - n.left - n.right, 0.08f);
  const float vis_h = std::max(1.0f - n.top - n.bottom, 0.08f);
  const float ca = std::max(std::max(sw / sh, 0.05f) * vis_w / vis_h, 0.05f);

  // 3. The frame's aspect. The display size absorbs the rounding of pixel
  // sizes when it agrees with them within 4 %.
  float a = preset_aspect(bg.aspect, ca);
  if (bg.aspect == BackgroundAspect::Original && display.width > 1 && display.height > 1) {
    const double da = display.width / display.height;
    const double pa = static_cast<double>(sw) / static_cast<double>(sh);
    if (std::fabs(pa - da) / std::max(da, 0.001) < 0.04) {
      a = std::max(static_cast<float>(std::max(da, 0.05)) * vis_w / vis_h, 0.05f);
    }
  }

  // 4. The frame: the largest box of that aspect in the available area.
  const float aw = std::max(W - room, 80.0f);
  const float ah = std::max(H - room, 80.0f);
  float fw = 0;
  float fh = 0;
  fit_aspect(aw, ah, std::max(a, 0.001f), fw, fh);

  // 5. Margins, then the card in the inner box.
  const float m = std::min(clampf(bg.inset, 0.0f, 0.5f) + clampf(bg.padding, 0.0f, 0.4f), 0.48f);
  const float iw = std::max(fw * (1.0f - 2.0f * m), 8.0f);
  const float ih = std::max(fh * (1.0f - 2.0f * m), 8.0f);
  float cw = 0;
  float ch = 0;
  fit_aspect(iw, ih, ca, cw, ch);

  // 6. The device frame around the card; a frame that takes room makes the
  // card smaller so that card and frame fit together.
  const int kind = static_cast<int>(bg.frame);
  Insets in = device_insets(kind, cw, ch);
  if (in.left + in.right > 0.5f || in.top + in.bottom > 0.5f) {
    fit_aspect(std::max(iw - in.left - in.right, 8.0f), std::max(ih - in.top - in.bottom, 8.0f), ca, cw, ch);
    in = device_insets(kind, cw, ch);
  }
  const float chrome_w = cw + in.left + in.right;
  const float chrome_h = ch + in.top + in.bottom;

  // 7. Alignment: the frame in the output, then the chrome box in the frame.
  float ax = 0;
  float ay = 0;
  align_factors(bg.align, ax, ay);
  const float frame_x = std::max(W - fw, 0.0f) * ax;
  const float frame_y = std::max(H - fh, 0.0f) * ay;
  const float chrome_x = std::max(fw - chrome_w, 0.0f) * ax;
  const float chrome_y = std::max(fh - chrome_h, 0.0f) * ay;

  FrameLayout out;
  out.video_rect = {std::max(in.left + frame_x + chrome_x, 0.0f), std::max(in.top + frame_y + chrome_y, 0.0f),
                    cw, ch};
  out.crop_uv = compose_crop_uv(viewport, crop);
  out.radius = clampf(bg.radius, 0.0f, 48.0f);
  return out;
}

BackgroundStyle cinematic_stage(const BackgroundStyle& bg, const sc::Pose3d& pose) {
  if (pose_flat(pose)) return bg;
  const float s =
      clampf((std::fabs(pose.yaw) / 0.9f + 2.0f * std::fabs(pose.pitch) + pose.perspective / 0.7f) / 3.0f,
             0.0f, 1.0f);
  BackgroundStyle out = bg;
  out.shadow += (std::max(out.shadow, 0.42f) - out.shadow) * s;
  out.padding += (std::max(out.padding, 0.12f) - out.padding) * s;
  out.radius += (std::max(out.radius, 12.0f) - out.radius) * s;
  return out;
}

float cinematic_fit_scale(const sc::Pose3d& pose) {
  if (!pose_rotated(pose)) return 1.0f;
  const float p = clampf(pose.perspective, 0.0f, 1.0f);
  const float cp = std::cos(pose.pitch);
  const float sp = std::sin(pose.pitch);
  const float cy = std::cos(pose.yaw);
  const float sy = std::sin(pose.yaw);
  float most = 1.0f;
  for (const float x : {-1.0f, 1.0f}) {
    for (const float y : {-1.0f, 1.0f}) {
      const float qy = y * cp;
      const float qz = y * sp;
      const float xr = x * cy + qz * sy;
      const float zr = -x * sy + qz * cy;
      const float w = std::max(1.0f - zr * p, 0.18f);
      most = std::max({most, std::fabs(xr / w), std::fabs(qy / w)});
    }
  }
  // NaN angles leave `most` NaN: the clamp reads that as the smallest scale.
  return clampf(1.0f / std::max(most, 0.001f), 0.35f, 1.0f);
}

RectF cinematic_place_card(RectF card, const sc::Pose3d& pose, float out_w, float out_h) {
  const bool rotated = pose_rotated(pose);
  float cx = card.x + card.w / 2;
  float cy = card.y + card.h / 2;
  float w = card.w;
  float h = card.h;
  if (rotated) {
    const float k = std::max(cinematic_fit_scale(pose) * 0.98f, 0.0f);
    w *= k;
    h *= k;
  }
  if (!rotated && pose_flat(pose)) return card;
  const float g = clampf(pose.scale, 0.55f, 1.35f, 1.0f);
  w *= g;
  h *= g;
  cx += clampf(pose.offset_x, -0.35f, 0.35f, 0.0f) * std::max(out_w, 1.0f);
  cy -= clampf(pose.offset_y, -0.35f, 0.35f, 0.0f) * std::max(out_h, 1.0f);
  return {cx - w / 2, cy - h / 2, w, h};
}

RectF pip_rect(uint32_t out_w, uint32_t out_h, const sc::PipSettings& pip,
               const sc::PipPlacement& placement) {
  const float W = static_cast<float>(out_w);
  const float H = static_cast<float>(out_h);
  const float w = std::max(clampf(pip.size, 0.12f, 0.55f) * W, 80.0f);
  const float h = w / pip.aspect();
  float x = 0;
  float y = 0;
  if (const auto* free = std::get_if<sc::PipFree>(&placement)) {
    const float fx = clampf(free->x, -1e6f, 1e6f, 0.5f);
    const float fy = clampf(free->y, -1e6f, 1e6f, 0.5f);
    x = std::clamp(fx * W - w / 2, 16.0f, std::max(W - w - 16.0f, 16.0f));
    y = std::clamp(fy * H - h / 2, 16.0f, std::max(H - h - 16.0f, 16.0f));
  } else {
    uint8_t code = 7;
    if (const auto* anchor = std::get_if<sc::PipAnchor>(&placement)) {
      code = anchor->code;
    } else {
      code = sc::pip_corner_anchor(pip.corner).value_or(7);
    }
    switch (code) {
      case 0:
      case 3:
      case 5:
        x = 16.0f;
        break;
      case 2:
      case 4:
      case 7:
        x = W - w - 16.0f;
        break;
      default:
        x = (W - w) / 2;
        break;
    }
    switch (code) {
      case 0:
      case 1:
      case 2:
        y = 16.0f;
        break;
      case 5:
      case 6:
      case 7:
        y = H - h - 16.0f;
        break;
      default:
        y = (H - h) / 2;
        break;
    }
  }
  return {std::max(x, 0.0f), std::max(y, 0.0f), w, h};
}

}  // namespace orvel_render::layout
