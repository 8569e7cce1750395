#include "render/main_pass.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/work_pool.hpp"
#include "render/dash.hpp"
#include "render/layout.hpp"

namespace orvel_render {

namespace {

constexpr Rgba kOpaqueBlack{0.0f, 0.0f, 0.0f, 1.0f};
constexpr Rgba kWhite{1.0f, 1.0f, 1.0f, 1.0f};

// Inputs of the record are clamped before they size anything, so NaN or
// enormous values cannot turn into undefined integer conversions.
float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

int int_of(float v) { return static_cast<int>(std::clamp(finite_or(v, 0.0f), -1e6f, 1e6f)); }

Vec2 rotate_plane(Vec2 p, float yaw, float pitch, float persp) {
  const float qx = p.x;
  const float qy = p.y * std::cos(pitch);
  const float qz = p.y * std::sin(pitch);
  const float rx = qx * std::cos(yaw) + qz * std::sin(yaw);
  const float rz = -qx * std::sin(yaw) + qz * std::cos(yaw);
  const float w = std::max(1.0f - rz * persp, 0.18f);
  return Vec2{rx, qy} / w;
}

float cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }

}  // namespace

// The parts of the inverse bilinear map that depend only on the corners.
void QuadInverse::set(Vec2 a, Vec2 b, Vec2 c, Vec2 d) {
  a_ = a;
  e_ = b - a;
  f_ = d - a;
  g_ = a - b + c - d;
  k2_ = cross(g_, f_);
  ef_ = cross(e_, f_);
}

// The (u, v) of `p` inside the quadrilateral a, b, c, d (clockwise from the
// top-left), or (-1, -1) when there is none. Of the two roots of the
// quadratic, the first is taken when it lies on the quad (with a small
// margin), else the second.
Vec2 QuadInverse::operator()(Vec2 p) const {
  const Vec2 h = p - a_;
  const float k1 = ef_ + cross(h, g_);
  const float k0 = cross(h, e_);
  auto u_of = [&](float v) { return (h.x - f_.x * v) / std::max(e_.x + g_.x * v, 1e-5f); };
  if (std::fabs(k2_) < 1e-5f) {
    const float v = std::fabs(k1) < 1e-5f ? 0.0f : -k0 / k1;
    return {u_of(v), v};
  }
  const float disc = k1 * k1 - 4.0f * k0 * k2_;
  if (disc < 0.0f) return {-1.0f, -1.0f};
  // The roots (-k1 - root) / 2k2 and (-k1 + root) / 2k2 in the form that
  // cancels nothing: a card turned about one axis alone is a trapezoid, k2
  // all but 0, and the textbook formula then loses the root on the card to
  // rounding (stripes of background through the card).
  const float root = std::sqrt(disc);
  const float q = -0.5f * (k1 + (k1 >= 0.0f ? root : -root));
  const float big = q / k2_;
  const float small = q != 0.0f ? k0 / q : big;
  const float v1 = k1 >= 0.0f ? big : small;
  const float u1 = u_of(v1);
  if (u1 >= -0.08f && u1 <= 1.08f && v1 >= -0.08f && v1 <= 1.08f) return {u1, v1};
  const float v2 = k1 >= 0.0f ? small : big;
  return {u_of(v2), v2};
}

namespace {

bool near(float a, float b) { return std::fabs(a - b) <= 2.5f; }

// Camera and screen touch edge to edge: side by side with equal tops and
// heights, or stacked with equal lefts and widths.
bool rects_joined(const Float4& s, const Float4& c) {
  const bool side = near(s.y, c.y) && near(s.w, c.w) && (near(s.x + s.z, c.x) || near(c.x + c.z, s.x));
  const bool stack = near(s.x, c.x) && near(s.z, c.z) && (near(s.y + s.w, c.y) || near(c.y + c.w, s.y));
  return side || stack;
}

Rgba dot(Rgba c, Vec2 p, Vec2 centre, float r, float red, float green, float blue) {
  const float k = cover(sd_circle(p - centre, r), 1.0f);
  return mix_rgb(c, red, green, blue, k);
}

}  // namespace

void store_bgra(Rgba c, uint8_t* px) {
  auto byte = [](float v) { return static_cast<uint8_t>(saturate(finite_or(v, 0.0f)) * 255.0f + 0.5f); };
  px[0] = byte(c.b);
  px[1] = byte(c.g);
  px[2] = byte(c.r);
  px[3] = byte(c.a);
}

MainPass::MainPass(const Uniforms& u, const Textures& textures) : u_(u), tex_(textures), overlays_(u) {
  out_size_ = vmax(Vec2{finite_or(u.out_size.x, 1.0f), finite_or(u.out_size.y, 1.0f)}, 1.0f);
  card_origin_ = {u.video_rect.x, u.video_rect.y};
  card_size_ = vmax(Vec2{u.video_rect.z, u.video_rect.w}, 1.0f);
  card_half_ = card_size_ / 2.0f;
  card_centre_ = card_origin_ + card_half_;
  const float half_short = std::min(card_half_.x, card_half_.y);
  screen_radius_ = std::clamp(finite_or(u.extra.x, 0.0f), 0.0f, half_short);
  tilt_ = u.cinematic.w >= 0.5f;
  loupe_ = u.tail0 == 1;
  crop_origin_ = {u.crop_uv.x, u.crop_uv.y};
  crop_size_ = {u.crop_uv.z, u.crop_uv.w};

  split_joined_ = u.has_camera != 0 && u.has_video != 0 && rects_joined(u.video_rect, u.pip_rect);
  card_radius_ = split_joined_ ? 0.0f : screen_radius_;

  if (tilt_) {
    const Vec2 units[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 4; ++i) {
      corners_[i] =
          card_centre_ + rotate_plane(units[i], u.cinematic.x, u.cinematic.y, u.cinematic.z) * card_half_;
    }
    quad_.set(corners_[0], corners_[1], corners_[2], corners_[3]);
  }

  pip_origin_ = {u.pip_rect.x, u.pip_rect.y};
  pip_size_ = vmax(Vec2{u.pip_rect.z, u.pip_rect.w}, 1.0f);
  pip_half_ = pip_size_ / 2.0f;
  pip_centre_ = pip_origin_ + pip_half_;

  // Card and camera as one card when they are joined.
  if (split_joined_) {
    const float x0 = std::min(u.video_rect.x, u.pip_rect.x);
    const float y0 = std::min(u.video_rect.y, u.pip_rect.y);
    const float x1 = std::max(u.video_rect.x + u.video_rect.z, u.pip_rect.x + u.pip_rect.z);
    const float y1 = std::max(u.video_rect.y + u.video_rect.w, u.pip_rect.y + u.pip_rect.w);
    union_half_ = Vec2{x1 - x0, y1 - y0} / 2.0f;
    union_centre_ = Vec2{x0, y0} + union_half_;
    union_radius_ = std::clamp(finite_or(u.extra.x, 0.0f), 0.0f, std::min(union_half_.x, union_half_.y));
  }

  // Kinds beyond the known frames draw none, as their insets are none.
  frame_kind_ = int_of(u.pad0.y);
  if (frame_kind_ < 0 || frame_kind_ > 5) frame_kind_ = 0;
  const layout::Insets in = layout::device_insets(frame_kind_, card_size_.x, card_size_.y);
  inset_top_ = in.top;
  inset_right_ = in.right;
  inset_bottom_ = in.bottom;
  inset_left_ = in.left;
  if (split_joined_) {
    chrome_centre_ = union_centre_;
    chrome_half_ = union_half_;
    chrome_radius_ = union_radius_;
  } else {
    const Vec2 origin = card_origin_ - Vec2{in.left, in.top};
    const Vec2 size = card_size_ + Vec2{in.left + in.right, in.top + in.bottom};
    chrome_half_ = size / 2.0f;
    chrome_centre_ = origin + chrome_half_;
    switch (frame_kind_) {
      case 1:
        chrome_radius_ = std::max(screen_radius_, 0.35f * in.top);
        break;
      case 2:
        chrome_radius_ = std::max(screen_radius_, 2.1f * in.left);
        break;
      case 3:
        chrome_radius_ = std::max(screen_radius_, 1.35f * in.left);
        break;
      case 4:
      case 5:
        chrome_radius_ = std::max(screen_radius_, 8.0f);
        break;
      default:
        chrome_radius_ = screen_radius_;
        break;
    }
  }

  const float s = finite_or(u.extra.y, 0.0f);
  shadow_on_ = s > 0.02f;
  if (shadow_on_) {
    // A still's canvas scale: above 1 on a large picture, below 1 on a
    // preview smaller than the picture it stands for. A cursor's size (14 or
    // more) is no scale.
    const float z = finite_or(u.extra.z, 1.0f);
    const float k = (z > 0.05f && z < 8.0f && std::fabs(z - 1.0f) > 0.01f) ? z : 1.0f;
    shadow_offset_ = {0.0f, (6.0f + 16.0f * s) * k};
    if (tilt_) {
      shadow_offset_.x += 18.0f * u.cinematic.x * k;
      shadow_offset_.y += (4.0f + 12.0f * std::fabs(u.cinematic.y)) * k;
    }
    shadow_feather_ = (8.0f + 36.0f * s) * k;
    shadow_weight_ = 0.18f + 0.45f * s;
  }

  const int flags = static_cast<int>(std::clamp(finite_or(u.motion_extra.y, 0.0f), 0.0f, 7.0f) + 0.5f);
  trail_ = (flags & 1) != 0;
  const float moved = length(Vec2{u.motion.z, u.motion.w}) + std::fabs(u.motion_extra.x);
  blur_flags_ = (loupe_ || !(moved >= 0.00015f)) ? 0 : (flags & 6);

  click_px_ = source_to_pixel({u.cursor.z, u.cursor.w});
  if (u.has_cursor != 0) {
    cursor_px_ = source_to_pixel({u.cursor.x, u.cursor.y});
    trail_delta_ = cursor_px_ - source_to_pixel({u.motion.x, u.motion.y});
    trail_shown_ = trail_ && length(trail_delta_) > 1.5f;
    // The largest shape (the pointer's body and the hand) ends within 0.75 s
    // of the hot spot; rounding radii and feathers add at most 7 px.
    const float size = std::max(finite_or(u.extra.z, 8.0f), 8.0f);
    const float reach = 0.75f * size + 8.0f;
    Vec2 lo = cursor_px_ - Vec2{reach, reach};
    Vec2 hi = cursor_px_ + Vec2{reach, reach};
    if (trail_shown_) {
      const Vec2 last = cursor_px_ - trail_delta_ * 0.8f;
      lo = vmin(lo, last - Vec2{reach, reach});
      hi = vmax(hi, last + Vec2{reach, reach});
    }
    cursor_box_ = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (hi.x - lo.x) / 2, (hi.y - lo.y) / 2};
  }

  pip_radius_ = split_joined_ ? 0.0f
                              : std::clamp(finite_or(bits_float(u.tail1), 0.0f), 0.0f,
                                           std::min(pip_half_.x, pip_half_.y));
  pip_shadow_ = std::clamp(finite_or(bits_float(u.tail2), 0.0f), 0.0f, 1.0f);
  if (u.has_camera != 0) {
    const float cam_aspect =
        tex_.camera.empty() ? 1.0f
                            : static_cast<float>(tex_.camera.width) / static_cast<float>(tex_.camera.height);
    cam_aspect_ratio_ = cam_aspect / (pip_size_.x / pip_size_.y);
    if (u.pad0.x > 0.001f) {
      key_backdrop_ =
          (sample_linear(tex_.camera, {0.04f, 0.04f}) + sample_linear(tex_.camera, {0.96f, 0.04f}) +
           sample_linear(tex_.camera, {0.04f, 0.96f}) + sample_linear(tex_.camera, {0.96f, 0.96f})) *
          0.25f;
    }
  }
}

CardHit MainPass::map_card(Vec2 pixel) const {
  CardHit hit;
  if (!tilt_) {
    hit.uv = (pixel - card_origin_) / card_size_;
    hit.card_pixel = pixel;
    hit.inside = cover(sd_round_box(pixel - card_centre_, card_half_, card_radius_), 1.2f);
  } else {
    hit.uv = quad_(pixel);
    hit.card_pixel = card_origin_ + hit.uv * card_size_;
    hit.inside = cover(sd_round_box(hit.uv * card_size_ - card_half_, card_half_, card_radius_), 1.2f);
  }
  return hit;
}

Vec2 MainPass::source_to_pixel(Vec2 s) const {
  if (loupe_) return card_origin_ + s * card_size_;
  const Vec2 local = (s - crop_origin_) / vmax(crop_size_, 0.0001f);
  if (!tilt_) return card_origin_ + local * card_size_;
  return mix(mix(corners_[0], corners_[1], local.x), mix(corners_[3], corners_[2], local.x), local.y);
}

Rgba MainPass::sample_video(Vec2 card_pixel) const {
  const Vec2 local = (card_pixel - card_origin_) / card_size_;
  const Vec2 uv = loupe_ ? local : crop_origin_ + local * crop_size_;
  if (blur_flags_ == 0) return sample_linear(tex_.video, vclamp(uv, 0.0f, 1.0f));
  // Five taps back along the pan and out from the zoom's centre.
  const Vec2 duv{u_.motion.z, u_.motion.w};
  const float ds = u_.motion_extra.x;
  const Vec2 crop_centre = crop_origin_ + crop_size_ / 2.0f;
  Rgba sum = sample_linear(tex_.video, vclamp(uv, 0.0f, 1.0f));
  for (int i = 1; i <= 4; ++i) {
    const float t = static_cast<float>(i) / 4.0f;
    Vec2 q = uv;
    if (blur_flags_ & 2) q = q - duv * (0.65f * t);
    if (blur_flags_ & 4) q = crop_centre + (q - crop_centre) * (1.0f + 0.35f * t * ds);
    sum = sum + sample_linear(tex_.video, vclamp(q, 0.0f, 1.0f));
  }
  return sum * 0.2f;
}

Rgba MainPass::background(Vec2 pixel) const {
  switch (u_.bg_fill) {
    case 2:
      return sample_linear(tex_.background, pixel / out_size_);
    case 1: {
      const float t = pixel.y / out_size_.y;
      const Float4& a = u_.bg0;
      const Float4& b = u_.bg1;
      return {mixf(a.x, b.x, t), mixf(a.y, b.y, t), mixf(a.z, b.z, t), mixf(a.w, b.w, t)};
    }
    default:
      return {u_.bg0.x, u_.bg0.y, u_.bg0.z, u_.bg0.w};
  }
}

float MainPass::combined_card_cover(Vec2 pixel) const {
  if (!split_joined_) return 1.0f;
  return cover(sd_round_box(pixel - union_centre_, union_half_, union_radius_), 1.2f);
}

Rgba MainPass::device_chrome(Rgba c, Vec2 p, float in_outer) const {
  if (in_outer <= 0.001f) return c;
  const float in_screen = cover(sd_round_box(p - card_centre_, card_half_, screen_radius_), 1.2f);
  const float bezel = saturate(in_outer * (1.0f - in_screen));
  static constexpr float kColours[6][3] = {{0, 0, 0},
                                           {0.890f, 0.890f, 0.910f},
                                           {0.078f, 0.078f, 0.082f},
                                           {0.110f, 0.110f, 0.118f},
                                           {0.871f, 0.878f, 0.890f},
                                           {0.949f, 0.949f, 0.969f}};
  const float* col = kColours[frame_kind_];
  c = mix_rgb(c, col[0], col[1], col[2], bezel);
  const float d_outer = sd_round_box(p - chrome_centre_, chrome_half_, chrome_radius_);
  const float rim = cover(std::fabs(d_outer) - 0.7f, 1.0f) * bezel;
  c = mix_rgb(c, 1.0f, 1.0f, 1.0f, rim * 0.16f);

  const Vec2 box_origin = chrome_centre_ - chrome_half_;
  const float bar = inset_top_;
  const float m = std::min(card_size_.x, card_size_.y);
  switch (frame_kind_) {
    case 1:
    case 5: {
      const float r = (frame_kind_ == 1 ? 0.14f : 0.12f) * bar;
      const Vec2 first = box_origin + Vec2{0.42f * bar, (frame_kind_ == 1 ? 0.50f : 0.32f) * bar};
      const float step = 2.7f * r;
      c = dot(c, p, first, r, 1.00f, 0.37f, 0.34f);
      c = dot(c, p, first + Vec2{step, 0}, r, 1.00f, 0.74f, 0.18f);
      c = dot(c, p, first + Vec2{2 * step, 0}, r, 0.16f, 0.78f, 0.25f);
      if (frame_kind_ == 5) {
        const Vec2 half{0.38f * card_size_.x, 0.18f * bar};
        const Vec2 centre{chrome_centre_.x, box_origin.y + 0.70f * bar};
        const float pill = cover(sd_round_box(p - centre, half, std::min(half.x, half.y)), 1.0f);
        c = mix_rgb(c, 1.0f, 1.0f, 1.0f, pill * bezel);
      }
      break;
    }
    case 2: {
      const float w = std::min(0.30f * card_size_.x, 126.0f * m / 390.0f);
      const float h = std::min(0.62f * inset_top_, 34.0f * m / 390.0f);
      const Vec2 half{w / 2, h / 2};
      const Vec2 centre{card_centre_.x, card_origin_.y + 0.62f * h};
      const float island = cover(sd_round_box(p - centre, half, std::min(half.x, half.y)), 1.0f);
      c = mix_rgb(c, 0.0f, 0.0f, 0.0f, island);
      break;
    }
    case 3: {
      const float r = std::max(0.14f * inset_top_, 2.2f);
      c = dot(c, p, {card_centre_.x, box_origin.y + inset_top_ / 2}, r, 0.02f, 0.02f, 0.03f);
      break;
    }
    case 4: {
      const float r = std::max(0.065f * bar, 3.0f);
      const Vec2 first = box_origin + Vec2{0.36f * bar, 0.28f * bar};
      const float step = 2.8f * r;
      c = dot(c, p, first, r, 0.92f, 0.26f, 0.21f);
      c = dot(c, p, first + Vec2{step, 0}, r, 0.98f, 0.75f, 0.18f);
      c = dot(c, p, first + Vec2{2 * step, 0}, r, 0.20f, 0.73f, 0.35f);
      const Vec2 half{0.42f * card_size_.x, 0.16f * bar};
      const Vec2 centre{chrome_centre_.x, box_origin.y + 0.68f * bar};
      const float pill = cover(sd_round_box(p - centre, half, std::min(half.x, half.y)), 1.0f);
      c = mix_rgb(c, 1.0f, 1.0f, 1.0f, pill * bezel);
      break;
    }
    default:
      break;
  }
  return c;
}

Rgba MainPass::glass_loupe(Rgba c, Vec2 p) const {
  if (!loupe_) return c;
  const float zoom = 1.0f / std::max({crop_size_.x, crop_size_.y, 0.05f});
  const float amount = saturate((zoom - 1.0f) / 0.75f);
  if (amount < 0.02f) return c;
  const Vec2 crop_centre = crop_origin_ + crop_size_ / 2.0f;
  const Vec2 centre = card_origin_ + crop_centre * card_size_;
  const float R = std::min(card_size_.x, card_size_.y) * (0.17f + 0.11f * amount);
  const float dist = length(p - centre);

  const float under = cover(dist - 1.04f * R, 0.28f * R) * (1.0f - cover(dist - R, 1.6f));
  c = mix(c, kOpaqueBlack, saturate(0.28f * under * amount));

  const float inside = cover(dist - R, 1.6f);
  if (inside > 0.001f) {
    const Vec2 n = (p - centre) / std::max(R, 1.0f);
    const Vec2 warped = n * (1.0f + 0.06f * dot(n, n));
    Rgba s = sample_linear(tex_.video, vclamp(crop_centre + warped * crop_size_ / 2.0f, 0.0f, 1.0f));
    s = mix_rgb(s, s.r * 0.97f, s.g * 0.99f, s.b * 1.03f, 0.18f);
    c = mix(c, s, saturate(inside * amount));
  }

  const float rim = cover(std::fabs(dist - R) - 1.1f, 2.2f) * amount;
  c = mix_rgb(c, 0.82f, 0.90f, 1.0f, rim * 0.55f);
  const float bevel = cover(std::fabs(dist - (R - 3.2f)) - 0.7f, 1.4f) * amount;
  c = mix_rgb(c, 0.12f, 0.14f, 0.18f, bevel * 0.22f);

  const Vec2 spot = centre + Vec2{-0.38f * R, -0.42f * R};
  const float highlight = cover(length(p - spot) - 0.20f * R, 0.16f * R) * cover(dist - 0.82f * R, 0.18f * R);
  c = mix_rgb(c, 1.0f, 1.0f, 1.0f, highlight * 0.38f * amount);
  return c;
}

Rgba MainPass::click(Rgba c, Vec2 pixel) const {
  if (!(u_.extra.w > 0.001f)) return c;
  const Vec2 centre = click_px_;
  const float t = saturate(u_.extra.w);
  const float r = 12.0f + 46.0f * t;
  const float a = (1.0f - t) * cover(std::fabs(length(pixel - centre) - r) - 2.0f, 2.5f);
  return mix(c, kWhite, a * 0.7f);
}

float MainPass::cursor_mask(Vec2 p) const {
  const float s = std::max(finite_or(u_.extra.z, 8.0f), 8.0f);
  switch (u_.cursor_kind) {
    case 1:
      return cover(sd_circle(p, 0.28f * s), 1.2f);
    case 2: {
      const float arm = 0.45f * s;
      const float t = 0.08f * s;
      const float d = std::min(sd_round_box(p, {arm, t}, 0.0f), sd_round_box(p, {t, arm}, 0.0f));
      return cover(d, 0.8f);
    }
    case 3:
      return cover(std::fabs(sd_circle(p, 0.42f * s)), 2.2f);
    case 4: {
      const float stem = sd_round_box(p, {0.07f * s, 0.38f * s}, 0.0f);
      const float top = sd_round_box(p - Vec2{0.0f, -0.38f * s}, {0.22f * s, 0.07f * s}, 0.0f);
      const float bottom = sd_round_box(p - Vec2{0.0f, 0.38f * s}, {0.22f * s, 0.07f * s}, 0.0f);
      return cover(std::min({stem, top, bottom}), 0.8f);
    }
    case 5: {
      const Vec2 q = p + Vec2{0.08f * s, 0.12f * s};
      const float palm = sd_round_box(q - Vec2{0.04f * s, 0.10f * s}, {0.20f * s, 0.28f * s}, 4.0f);
      const float finger = sd_round_box(q - Vec2{-0.02f * s, -0.28f * s}, {0.08f * s, 0.22f * s}, 2.0f);
      return cover(std::min(palm, finger), 1.0f);
    }
    case 6:
      return cover(sd_circle(p - Vec2{0.0f, 0.04f * s}, 0.32f * s), 1.2f);
    case 7:
      return cover(sd_round_box(p - Vec2{0.0f, 0.04f * s}, {0.28f * s, 0.24f * s}, 6.0f), 1.2f);
    default: {
      const Vec2 q = p + Vec2{0.12f * s, 0.08f * s};
      const float body = sd_round_box(q - Vec2{0.0f, 0.15f * s}, {0.18f * s, 0.42f * s}, 2.0f);
      return cover(std::min(body, sd_circle(q, 0.16f * s)), 1.0f);
    }
  }
}

Rgba MainPass::cursor(Rgba c, Vec2 pixel) const {
  if (u_.has_cursor == 0) return c;
  // Every shape lies within `cursor_reach_` of its hot spot, feather
  // included, so farther pixels keep their colour exactly.
  if (!(std::fabs(pixel.x - cursor_box_.x) <= cursor_box_.z &&
        std::fabs(pixel.y - cursor_box_.y) <= cursor_box_.w)) {
    return c;
  }
  const Rgba colour{u_.cursor_color.x, u_.cursor_color.y, u_.cursor_color.z, u_.cursor_color.w};
  if (trail_shown_) {
    for (int i = 4; i >= 1; --i) {
      const float f = static_cast<float>(i) / 5.0f;
      c = mix(c, colour, cursor_mask(pixel - (cursor_px_ - trail_delta_ * f)) * (1.0f - f) * 0.45f);
    }
  }
  return mix(c, colour, cursor_mask(pixel - cursor_px_));
}

Rgba MainPass::pip(Rgba c, Vec2 pixel) const {
  if (u_.has_camera == 0) return c;
  const Vec2 q = pixel - pip_centre_;
  const float d = sd_round_box(q, pip_half_, pip_radius_);

  if (!split_joined_ && pip_shadow_ > 0.02f) {
    const float s = pip_shadow_;
    const float moved = sd_round_box(q - Vec2{0.0f, 4.0f + 10.0f * s}, pip_half_, pip_radius_);
    const float sh = cover(moved, 6.0f + 28.0f * s) * (0.16f + 0.42f * s) * (1.0f - cover(d, 1.2f));
    c = mix(c, kOpaqueBlack, saturate(sh));
  }

  // The border is a ring of its width centred on the camera's outline,
  // drawn inside and outside the edge alike. (Limiting it to the outer rim
  // of the ring and to pixels inside the camera, as a literal reading of the
  // shader would, leaves a 2.5 px border at a fifth of its colour and makes
  // any border wider than about 3 px vanish.)
  const bool border_on = u_.pip_border.w > 0.01f && !split_joined_;
  const float bw = std::max(finite_or(u_.motion_extra.z, 0.5f), 0.5f);
  const float ring = border_on ? cover(std::fabs(d) - bw / 2.0f, 1.2f) : 0.0f;
  const float inside = cover(d, 1.2f) * combined_card_cover(pixel);
  if (inside <= 0.001f && ring <= 0.0f) return c;

  // Fill the rectangle keeping the camera image's aspect: the axis that
  // overflows is scaled about the middle.
  Vec2 uv = (pixel - pip_origin_) / pip_size_;
  if (cam_aspect_ratio_ > 1.0f) {
    uv.x = 0.5f + (uv.x - 0.5f) / cam_aspect_ratio_;
  } else if (cam_aspect_ratio_ < 1.0f) {
    uv.y = 0.5f + (uv.y - 0.5f) * cam_aspect_ratio_;
  }
  if (u_.pip_mirror != 0) uv.x = 1.0f - uv.x;
  const Rgba cam = sample_linear(tex_.camera, uv);

  // Keying hides the backdrop and, with it, the border along keyed-out
  // stretches of the outline.
  float keyed = 1.0f;
  if (u_.pad0.x > 0.001f) {
    const float diff = std::sqrt((cam.r - key_backdrop_.r) * (cam.r - key_backdrop_.r) +
                                 (cam.g - key_backdrop_.g) * (cam.g - key_backdrop_.g) +
                                 (cam.b - key_backdrop_.b) * (cam.b - key_backdrop_.b));
    keyed = smoothstep(u_.pad0.x, u_.pad0.x + 0.22f, diff);
  }
  if (inside > 0.001f) c = mix(c, cam, inside * keyed * cam.a);

  if (border_on) {
    float border = ring * keyed;
    float highlight = cover(std::fabs(d + 0.35f * bw) - 0.8f, 1.0f) * inside * keyed;
    if (u_.motion_extra.w > 0.5f) {
      const float along = u_.pip_round != 0
                              ? std::atan2(q.y, q.x) * std::max(pip_radius_, 1.0f)
                              : shader::rounded_box_along(q.x, q.y, pip_half_.x, pip_half_.y, pip_radius_);
      const float mask = shader::dash_mask(along, bw, u_.motion_extra.w);
      border *= mask;
      highlight *= mask;
    }
    const Rgba bc{u_.pip_border.x, u_.pip_border.y, u_.pip_border.z, u_.pip_border.w};
    c = mix(c, bc, border);
    c = mix_rgb(c, 1.0f, 1.0f, 1.0f, 0.14f * highlight);
  }
  return c;
}

Rgba MainPass::keystroke(Rgba c, Vec2 pixel) const {
  if (u_.has_keystroke != 1) return c;
  const Float4& r = u_.keystroke_rect;
  if (!(r.z >= 2.0f && r.w >= 2.0f)) return c;
  if (pixel.x < r.x || pixel.y < r.y || pixel.x > r.x + r.z || pixel.y > r.y + r.w) return c;
  const Rgba s = sample_linear(tex_.keystroke, (pixel - Vec2{r.x, r.y}) / Vec2{r.z, r.w});
  return mix_rgb(c, s.r, s.g, s.b, s.a);
}

Rgba MainPass::shade(Vec2 pixel) const {
  Rgba c = background(pixel);

  CardHit hit = map_card(pixel);
  if (split_joined_) hit.inside *= combined_card_cover(pixel);
  const float in_chrome =
      cover(sd_round_box(hit.card_pixel - chrome_centre_, chrome_half_, chrome_radius_), 1.2f);

  // Well inside the chrome (in_chrome exactly 1) the shadow adds nothing.
  if (shadow_on_ && in_chrome < 1.0f) {
    const Vec2 moved = map_card(pixel - shadow_offset_).card_pixel;
    const float sh =
        cover(sd_round_box(moved - chrome_centre_, chrome_half_, chrome_radius_), shadow_feather_) *
        shadow_weight_;
    c = mix(c, kOpaqueBlack, saturate(sh * (1.0f - in_chrome)));
  }

  if (frame_kind_ != 0 && !split_joined_) c = device_chrome(c, hit.card_pixel, in_chrome);

  // The steps below test their own switches too; testing them here first
  // saves a call per pixel for the steps a frame does not use.
  if (u_.has_video != 0 && hit.inside > 0.001f) {
    const Rgba vid = sample_video(hit.card_pixel);
    c = mix(c, vid, hit.inside * saturate(vid.a));
    if (loupe_) c = glass_loupe(c, hit.card_pixel);
    if (!overlays_.empty()) {
      c = overlays_.apply(c, hit.card_pixel, VideoSampler::of([this](Vec2 p) { return sample_video(p); }));
    }
    if (u_.extra.w > 0.001f) c = click(c, pixel);
    if (u_.has_cursor != 0) c = cursor(c, pixel);
  }

  if (u_.has_camera != 0) c = pip(c, pixel);
  if (u_.has_keystroke == 1) c = keystroke(c, pixel);
  return c;
}

bool MainPass::vector_shape(simd::RowShape& s) const {
  const bool plain = u_.has_camera == 0 && u_.has_keystroke != 1 && u_.has_cursor == 0 && !loupe_ &&
                     blur_flags_ == 0 && frame_kind_ == 0 && !split_joined_ && !(u_.extra.w > 0.001f) &&
                     overlays_.empty();
  if (!plain) return false;
  // The vector taps address pixels with 32-bit byte offsets.
  const auto fits = [](const ImageView& v) {
    return v.empty() ||
           (v.stride <= 0x7fffffffu / std::max<size_t>(v.height, 1) && v.stride >= size_t{v.width} * 4);
  };
  s.bg_texture = u_.bg_fill == 2;
  s.background = tex_.background;
  s.video = tex_.video;
  if (!fits(s.background) || !fits(s.video)) return false;
  s.out_size = out_size_;
  s.has_video = u_.has_video != 0;
  s.tilt = tilt_;
  s.card_origin = card_origin_;
  s.card_size = card_size_;
  s.card_half = card_half_;
  s.card_centre = card_centre_;
  s.card_radius = card_radius_;
  s.qa = quad_.a_;
  s.qe = quad_.e_;
  s.qf = quad_.f_;
  s.qg = quad_.g_;
  s.qk2 = quad_.k2_;
  s.qef = quad_.ef_;
  s.chrome_centre = chrome_centre_;
  s.chrome_half = chrome_half_;
  s.chrome_radius = chrome_radius_;
  s.shadow_on = shadow_on_;
  s.shadow_offset = shadow_offset_;
  s.shadow_feather = shadow_feather_;
  s.shadow_weight = shadow_weight_;
  s.crop_origin = crop_origin_;
  s.crop_size = crop_size_;
  return true;
}

std::pair<size_t, size_t> MainPass::card_reach(float py, size_t width,
                                               std::pair<size_t, size_t>* card) const {
  float lo = std::numeric_limits<float>::infinity();
  float hi = -lo;
  // The box of the chrome grown by `grow` card pixels, drawn into the output
  // (through the tilted card's bilinear map), moved by `shift`; its edges'
  // crossings of the row widen [lo, hi].
  const auto cross = [&](float grow, Vec2 shift) {
    const float x0 = chrome_centre_.x - chrome_half_.x - grow;
    const float x1 = chrome_centre_.x + chrome_half_.x + grow;
    const float y0 = chrome_centre_.y - chrome_half_.y - grow;
    const float y1 = chrome_centre_.y + chrome_half_.y + grow;
    Vec2 q[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    bool whole = false;
    for (Vec2& p : q) {
      if (tilt_) {
        const Vec2 uv = (p - card_origin_) / card_size_;
        // Far beyond the card the bilinear map folds over and its inverse
        // can land anywhere: the whole row is shaded.
        whole = whole || !(uv.x >= -0.5f && uv.x <= 1.5f && uv.y >= -0.5f && uv.y <= 1.5f);
        p = mix(mix(corners_[0], corners_[1], uv.x), mix(corners_[3], corners_[2], uv.x), uv.y);
      }
      p = p + shift;
    }
    if (tilt_ && !whole) {
      // A folded or turned-over outline is no outline either.
      float turn[4];
      for (size_t k = 0; k < 4; ++k) {
        const Vec2 a = q[(k + 1) % 4] - q[k];
        const Vec2 b = q[(k + 2) % 4] - q[(k + 1) % 4];
        turn[k] = a.x * b.y - a.y * b.x;
      }
      const bool convex = (turn[0] > 0 && turn[1] > 0 && turn[2] > 0 && turn[3] > 0) ||
                          (turn[0] < 0 && turn[1] < 0 && turn[2] < 0 && turn[3] < 0);
      whole = !convex;
    }
    if (whole) {
      lo = -std::numeric_limits<float>::infinity();
      hi = std::numeric_limits<float>::infinity();
      return;
    }
    for (size_t k = 0; k < 4; ++k) {
      const Vec2 a = q[k];
      const Vec2 b = q[(k + 1) % 4];
      if (!std::isfinite(a.x) || !std::isfinite(a.y)) {
        lo = -std::numeric_limits<float>::infinity();
        hi = std::numeric_limits<float>::infinity();
        return;
      }
      if (a.y == b.y) {
        if (a.y == py) lo = std::min({lo, a.x, b.x}), hi = std::max({hi, a.x, b.x});
        continue;
      }
      if ((py - a.y) * (py - b.y) > 0.0f) continue;
      const float x = a.x + (py - a.y) / (b.y - a.y) * (b.x - a.x);
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
  };
  const float w = static_cast<float>(width);
  const auto columns = [&]() -> std::pair<size_t, size_t> {
    if (!(lo <= hi)) return {0, 0};
    const float first = std::clamp(std::floor(lo) - 1.0f, 0.0f, w);
    const float end = std::clamp(std::ceil(hi) + 1.0f, first, w);
    return {static_cast<size_t>(first), static_cast<size_t>(end)};
  };
  // The outline's cover is 0 from 1.2 px outside it, the shadow's from its
  // feather (at least 1 px) outside its moved box; one more pixel for rounding.
  cross(1.2f + 1.0f, {0.0f, 0.0f});
  if (card != nullptr) *card = columns();
  if (shadow_on_) cross(std::max(shadow_feather_, 1.0f) + 1.0f, shadow_offset_);
  return columns();
}

bool pass_path_supported(PassPath path) {
  switch (path) {
    case PassPath::Sse41:
      return simd::best_isa() != simd::Isa::None;
    case PassPath::Avx2:
      return simd::best_isa() == simd::Isa::Avx2;
    default:
      return true;
  }
}

namespace {

using RowFn = size_t (*)(const simd::RowShape&, float, Rgba, uint8_t*, size_t, size_t, const uint8_t*,
                         std::pair<size_t, size_t>);

// The vector rows for `path` on this processor, or none.
RowFn row_function(PassPath path) {
  const simd::Isa isa = simd::best_isa();
  switch (path) {
    case PassPath::Auto:
      return isa == simd::Isa::Avx2    ? simd::shade_row_avx2
             : isa == simd::Isa::Sse41 ? simd::shade_row_sse41
                                       : nullptr;
    case PassPath::Sse41:
      return isa != simd::Isa::None ? simd::shade_row_sse41 : nullptr;
    case PassPath::Avx2:
      return isa == simd::Isa::Avx2 ? simd::shade_row_avx2 : nullptr;
    case PassPath::Scalar:
      break;
  }
  return nullptr;
}

// Rows [row0, row1): the vector rows where the frame allows them, the scalar
// `shade` for the rest of each row. Frame row `top` is the target's first.
void shade_rows(const MainPass& pass, const simd::RowShape* shape, RowFn vector_row, Target out, size_t row0,
                size_t row1, size_t top = 0) {
  for (size_t y = row0; y < row1; ++y) {
    uint8_t* row = out.pixels + (y - top) * out.stride;
    const float py = static_cast<float>(y) + 0.5f;
    size_t x = 0;
    if (shape != nullptr) {
      // Without a texture the background depends on the row alone.
      const Rgba row_bg = shape->bg_texture ? Rgba{} : pass.background_at({0.5f, py});
      x = vector_row(*shape, py, row_bg, row, 0, out.width, nullptr, {0, out.width});
    }
    for (; x < out.width; ++x) store_bgra(pass.shade({static_cast<float>(x) + 0.5f, py}), row + x * 4);
  }
}

bool target_ok(const Target& out) {
  return out.pixels != nullptr && out.width > 0 && out.height > 0 && out.stride >= size_t{out.width} * 4;
}

}  // namespace

void fs_main_frame(const Uniforms& u, const Textures& textures, Target out, PassPath path) {
  if (!target_ok(out)) return;
  const MainPass pass(u, textures);
  simd::RowShape shape;
  const RowFn vector_row = row_function(path);
  const bool vector = vector_row != nullptr && pass.vector_shape(shape);
  // Bands of a few rows keep every worker busy to the end without paying
  // the pool's hand-off per row.
  const size_t grain = std::max<size_t>(1, std::min<size_t>(16, out.height / 64));
  orvel_base::WorkPool::shared().parallel_for(out.height, grain, [&](size_t begin, size_t end) {
    shade_rows(pass, vector ? &shape : nullptr, vector_row, out, begin, end);
  });
}

void fs_background_frame(const Uniforms& u, const Textures& textures, Target out) {
  if (!target_ok(out)) return;
  const MainPass pass(u, textures);
  simd::RowShape shape;
  const simd::Isa isa = simd::best_isa();
  const auto vector_row = isa == simd::Isa::Avx2    ? simd::background_row_avx2
                          : isa == simd::Isa::Sse41 ? simd::background_row_sse41
                                                    : nullptr;
  const bool vector = vector_row != nullptr && pass.vector_shape(shape);
  const size_t grain = std::max<size_t>(1, std::min<size_t>(16, out.height / 64));
  orvel_base::WorkPool::shared().parallel_for(out.height, grain, [&](size_t begin, size_t end) {
    for (size_t y = begin; y < end; ++y) {
      uint8_t* row = out.pixels + y * out.stride;
      const float py = static_cast<float>(y) + 0.5f;
      size_t x = 0;
      if (vector) {
        const Rgba row_bg = shape.bg_texture ? Rgba{} : pass.background_at({0.5f, py});
        x = vector_row(shape, py, row_bg, row, out.width);
      }
      for (; x < out.width; ++x)
        store_bgra(pass.background_at({static_cast<float>(x) + 0.5f, py}), row + x * 4);
    }
  });
}

void fs_main_frame_on_backdrop(const Uniforms& u, const Textures& textures, Target out,
                               const uint8_t* backdrop, size_t backdrop_stride,
                               std::pair<uint32_t, uint32_t>* reached) {
  if (!target_ok(out)) return;
  const MainPass pass(u, textures);
  simd::RowShape shape;
  if (backdrop == nullptr || backdrop_stride < size_t{out.width} * 4 || !pass.vector_shape(shape)) {
    fs_main_frame(u, textures, out);
    if (reached != nullptr)
      std::fill(reached, reached + out.height, std::pair<uint32_t, uint32_t>{0, out.width});
    return;
  }
  const RowFn vector_row = row_function(PassPath::Auto);
  const size_t grain = std::max<size_t>(1, std::min<size_t>(16, out.height / 64));
  orvel_base::WorkPool::shared().parallel_for(out.height, grain, [&](size_t begin, size_t end) {
    for (size_t y = begin; y < end; ++y) {
      uint8_t* row = out.pixels + y * out.stride;
      const uint8_t* back = backdrop + y * backdrop_stride;
      const float py = static_cast<float>(y) + 0.5f;
      std::pair<size_t, size_t> card;
      const auto [first, last] = pass.card_reach(py, out.width, &card);
      if (reached != nullptr) reached[y] = {static_cast<uint32_t>(first), static_cast<uint32_t>(last)};
      std::memcpy(row, back, first * 4);
      std::memcpy(row + last * 4, back + last * 4, (out.width - last) * 4);
      size_t x = first;
      if (vector_row != nullptr && first < last) {
        const Rgba row_bg = shape.bg_texture ? Rgba{} : pass.background_at({0.5f, py});
        x = vector_row(shape, py, row_bg, row, first, last, back, card);
      }
      for (; x < last; ++x) store_bgra(pass.shade({static_cast<float>(x) + 0.5f, py}), row + x * 4);
    }
  });
}

namespace {

// Rows [row0, row1) of `fs_main_frame_around`'s frame (`width` wide), frame
// row `top` at `pixels`.
void shade_rows_around(const MainPass& pass, const simd::RowShape* shape, RowFn vector_row, uint8_t* pixels,
                       size_t stride, uint32_t width, size_t row0, size_t row1, size_t top, uint32_t hole_x0,
                       uint32_t hole_y0, uint32_t hole_x1, uint32_t hole_y1) {
  // Columns [first, end) of a row, as `shade_rows` shades them.
  const auto shade_span = [&](uint8_t* row, float py, Rgba row_bg, size_t first, size_t end) {
    size_t x = first;
    if (shape != nullptr && first < end)
      x = vector_row(*shape, py, row_bg, row, first, end, nullptr, {0, width});
    for (; x < end; ++x) store_bgra(pass.shade({static_cast<float>(x) + 0.5f, py}), row + x * 4);
  };
  for (size_t y = row0; y < row1; ++y) {
    uint8_t* row = pixels + (y - top) * stride;
    const float py = static_cast<float>(y) + 0.5f;
    const Rgba row_bg = shape != nullptr && !shape->bg_texture ? pass.background_at({0.5f, py}) : Rgba{};
    if (y < hole_y0 || y >= hole_y1) {
      shade_span(row, py, row_bg, 0, width);
    } else {
      shade_span(row, py, row_bg, 0, hole_x0);
      shade_span(row, py, row_bg, hole_x1, width);
    }
  }
}

}  // namespace

void fs_main_frame_around(const Uniforms& u, const Textures& textures, Target out, uint32_t hole_x0,
                          uint32_t hole_y0, uint32_t hole_x1, uint32_t hole_y1) {
  if (!target_ok(out)) return;
  hole_x1 = std::min(hole_x1, out.width);
  hole_y1 = std::min(hole_y1, out.height);
  if (hole_x0 >= hole_x1 || hole_y0 >= hole_y1) {
    fs_main_frame(u, textures, out);
    return;
  }
  const MainPass pass(u, textures);
  simd::RowShape shape;
  const RowFn vector_row = row_function(PassPath::Auto);
  const bool vector = vector_row != nullptr && pass.vector_shape(shape);
  const size_t grain = std::max<size_t>(1, std::min<size_t>(16, out.height / 64));
  orvel_base::WorkPool::shared().parallel_for(out.height, grain, [&](size_t begin, size_t end) {
    shade_rows_around(pass, vector ? &shape : nullptr, vector_row, out.pixels, out.stride, out.width, begin,
                      end, 0, hole_x0, hole_y0, hole_x1, hole_y1);
  });
}

void fs_main_rows_around(const Uniforms& u, const Textures& textures, uint32_t width, uint32_t height,
                         uint32_t first, uint32_t end, uint8_t* rows, size_t stride, uint32_t hole_x0,
                         uint32_t hole_y0, uint32_t hole_x1, uint32_t hole_y1) {
  end = std::min(end, height);
  if (rows == nullptr || width == 0 || first >= end || stride < size_t{width} * 4) return;
  const MainPass pass(u, textures);
  simd::RowShape shape;
  const RowFn vector_row = row_function(PassPath::Auto);
  const simd::RowShape* vector = vector_row != nullptr && pass.vector_shape(shape) ? &shape : nullptr;
  hole_x1 = std::min(hole_x1, width);
  hole_y1 = std::min(hole_y1, height);
  if (hole_x0 >= hole_x1 || hole_y0 >= hole_y1) {
    shade_rows(pass, vector, vector_row, Target{rows, width, end - first, stride}, first, end, first);
    return;
  }
  shade_rows_around(pass, vector, vector_row, rows, stride, width, first, end, first, hole_x0, hole_y0,
                    hole_x1, hole_y1);
}

void fs_main_frame_serial(const Uniforms& u, const Textures& textures, Target out) {
  if (!target_ok(out)) return;
  const MainPass pass(u, textures);
  shade_rows(pass, nullptr, nullptr, out, 0, out.height);
}

}  // namespace orvel_render
