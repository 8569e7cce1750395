#include "render/scene.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/document/overlay_geometry.hpp"
#include "app/scene/camera_layout.hpp"
#include "app/scene/transform3d.hpp"
#include "app/util/scalar.hpp"
#include "render/overlays.hpp"

namespace orvel_render::scene {
namespace {

namespace app_scene = orvel_app::scene;
using app_scene::clampf;
using app_scene::Pose3d;
using app_scene::RectF;
using orvel_app::OverlayMode;
using orvel_app::OverlayShape;

// How long a click's ripple lasts, ms; a click exactly this old shows its
// last (invisible) step.
constexpr uint64_t kClickMs = 550;
// Motion blur and the cursor trail compare with the frame this long before.
constexpr uint64_t kMotionLookbackMs = 16;
// The camera key threshold written when keying is on.
constexpr float kKeyThreshold = 0.32f;

bool has_id(std::span<const std::string> ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool keeps(const std::optional<std::vector<std::string>>& ids, std::string_view id) {
  return !ids || has_id(*ids, id);
}

bool pose_active(const Pose3d& p) {
  return std::fabs(p.yaw) > 0.001f || std::fabs(p.pitch) > 0.001f || p.perspective > 0.001f ||
         std::fabs(p.offset_x) > 0.001f || std::fabs(p.offset_y) > 0.001f ||
         std::fabs(p.scale - 1.0f) > 0.001f;
}

bool rotation_active(const Pose3d& p) {
  return p.perspective > 0.001f || std::fabs(p.yaw) > 0.001f || std::fabs(p.pitch) > 0.001f;
}

bool rect_visible(const RectF& r, float alpha) { return alpha > 0.02f && r.w > 2.0f && r.h > 2.0f; }

Float4 to_float4(const RectF& r) { return {r.x, r.y, r.w, r.h}; }

struct CursorAt {
  bool shown = false;
  float x = 0.0f;
  float y = 0.0f;
};

// The cursor at `t`: the last sample at or before it, hidden when idle too
// long, moved linearly toward the next sample when smoothing.
CursorAt cursor_at(std::span<const CursorSample> samples, const app_scene::CursorSettings& look, uint64_t t) {
  if (!look.visible || samples.empty() || samples.front().t_ms > t) return {};
  const auto next = std::upper_bound(samples.begin(), samples.end(), t,
                                     [](uint64_t v, const CursorSample& s) { return v < s.t_ms; });
  const CursorSample& s0 = *(next - 1);
  const uint64_t age = t - s0.t_ms;
  if (look.idle_hide_ms != 0 && age > look.idle_hide_ms) return {};
  // A sample without a usable position shows no cursor rather than one at NaN.
  if (!std::isfinite(s0.x) || !std::isfinite(s0.y)) return {};
  CursorAt at{true, s0.x, s0.y};
  if (look.smooth && next != samples.end() && next->t_ms > s0.t_ms && std::isfinite(next->x) &&
      std::isfinite(next->y)) {
    const double k = std::min(static_cast<double>(age) / static_cast<double>(next->t_ms - s0.t_ms), 1.0);
    at.x = static_cast<float>(s0.x + (next->x - s0.x) * k);
    at.y = static_cast<float>(s0.y + (next->y - s0.y) * k);
  }
  return at;
}

// The shader's mode of a drawable annotation kind; none for the kinds that
// are rasterised elsewhere (text, pen, magnifier).
std::optional<OverlayShaderMode> shader_mode(OverlayMode mode) {
  switch (mode) {
    case OverlayMode::Mask:
    case OverlayMode::Box:
    case OverlayMode::Circle:
    case OverlayMode::Step:
      return OverlayShaderMode::Fill;
    case OverlayMode::Highlight:
      return OverlayShaderMode::DimOutside;
    case OverlayMode::Outline:
      return OverlayShaderMode::Outline;
    case OverlayMode::Arrow:
      return OverlayShaderMode::Line;
    case OverlayMode::Mosaic:
      return OverlayShaderMode::Mosaic;
    case OverlayMode::Blur:
      return OverlayShaderMode::Blur;
    case OverlayMode::Highlighter:
      return OverlayShaderMode::Highlighter;
    default:
      return std::nullopt;
  }
}

int32_t shader_shape(const orvel_app::OverlayLayer& layer) {
  const bool boxy = layer.shape == OverlayShape::RoundedRect || layer.shape == OverlayShape::Rectangle ||
                    layer.shape == OverlayShape::Square;
  if (boxy && layer.round > 0.005f) return 1;
  switch (layer.shape) {
    case OverlayShape::RoundedRect:
      return 1;
    case OverlayShape::Rectangle:
    case OverlayShape::Square:
    case OverlayShape::Polygon:
      return 2;
    default:  // circle, ellipse
      return 0;
  }
}

// One overlay slot for a clamped layer on a card of cw x ch pixels.
Overlay overlay_slot(OverlayShaderMode mode, const orvel_app::OverlayLayer& layer, float cw, float ch) {
  namespace ov = orvel_app::overlay;
  Overlay o;
  o.mode = static_cast<int32_t>(mode);
  if (mode == OverlayShaderMode::Line) {
    const auto [from, to] = ov::arrow_points(layer);
    o.geo = {from[0] * cw, from[1] * ch, to[0] * cw, to[1] * ch};
  } else {
    const orvel_app::OverlayRect r = ov::layer_bounds(layer, cw, ch);
    o.geo = {r.x + r.width / 2.0f, r.y + r.height / 2.0f, r.width, r.height};
  }
  o.look = {clampf(layer.opacity, 0.0f, 1.0f),
            mode == OverlayShaderMode::Mosaic ? clampf(layer.stroke_px, 4.0f, 64.0f)
                                              : clampf(layer.feather, 0.0f, 1.0f),
            clampf(layer.round, 0.0f, 0.5f), clampf(layer.stroke_px, 1.0f, 64.0f)};
  float dash = 0.0f;
  if (layer.stroke_style != orvel_app::OverlayStrokeStyle::Solid) {
    dash = static_cast<float>(layer.stroke_style);
  } else if (layer.dashed) {
    dash = 1.0f;
  }
  o.color = {layer.color.red() / 255.0f, layer.color.green() / 255.0f, layer.color.blue() / 255.0f, dash};
  o.shape = shader_shape(layer);
  o.p0 = std::min<int32_t>(static_cast<int32_t>(layer.arrow_head), 7);
  o.p1 = 0;
  return o;
}

// Camera and screen meet edge to edge (within 2.5 px): side by side with a
// common top and height, or stacked with a common left and width.
bool split_joined(const RectF& s, const RectF& c) {
  constexpr float kTol = 2.5f;
  auto near = [](float a, float b) { return std::fabs(a - b) <= kTol; };
  const bool rows = near(s.h, c.h) && near(s.y, c.y) && (near(s.x + s.w, c.x) || near(c.x + c.w, s.x));
  const bool cols = near(s.w, c.w) && near(s.x, c.x) && (near(s.y + s.h, c.y) || near(c.y + c.h, s.y));
  return rows || cols;
}

}  // namespace

Float4 parse_rgb(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {0, 0, 0, 1};
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return {0, 0, 0, 1};
  uint32_t v = 0;
  for (char ch : text) {
    uint32_t digit;
    if (ch >= '0' && ch <= '9') {
      digit = static_cast<uint32_t>(ch - '0');
    } else if (ch >= 'a' && ch <= 'f') {
      digit = static_cast<uint32_t>(ch - 'a' + 10);
    } else if (ch >= 'A' && ch <= 'F') {
      digit = static_cast<uint32_t>(ch - 'A' + 10);
    } else {
      return {0, 0, 0, 1};
    }
    v = (v << 4) | digit;
  }
  return {static_cast<float>((v >> 16) & 0xFF) / 255.0f, static_cast<float>((v >> 8) & 0xFF) / 255.0f,
          static_cast<float>(v & 0xFF) / 255.0f, 1.0f};
}

Viewport viewport_at(std::span<const orvel_core::ZoomSegment> zooms, uint64_t t, bool use_all,
                     uint8_t easing) {
  const orvel_core::ZoomEasing curve = orvel_core::zoom_easing_from_byte(easing);
  orvel_core::ZoomState z;
  if (use_all) {
    z = orvel_core::zoom::zoom_at_with(zooms, t, curve);
  } else {
    std::vector<orvel_core::ZoomSegment> included;
    for (const orvel_core::ZoomSegment& s : zooms)
      if (s.included) included.push_back(s);
    z = orvel_core::zoom::zoom_at_with(included, t, curve);
  }
  return {z.center_x, z.center_y, z.scale};
}

std::vector<EffectNode> effect_nodes_for(const EditDecision& decision,
                                         const std::optional<std::vector<std::string>>& ids) {
  std::vector<EffectNode> nodes;
  auto add = [&](std::string_view name, std::string_view id, bool always) {
    if (always || keeps(ids, id))
      nodes.push_back({std::string(name), std::string(id), std::nullopt, std::nullopt});
  };
  add("background", kBackgroundId, false);
  add("device_frame", kDeviceFrameId, false);
  add("zoom", kZoomId, false);
  add("screen", kScreenId, true);
  add("cursor", kCursorId, false);
  add("pip", kPipId, true);
  if (keeps(ids, kOverlayId)) {
    for (const app_scene::TimedOverlay& item : decision.overlays)
      nodes.push_back(
          {"overlay-" + std::to_string(item.id), std::string(kOverlayId), item.start_ms, item.end_ms});
  }
  if (decision.captions.enabled) add("subtitle", kSubtitleId, false);
  return nodes;
}

EditDecision gate_edit_decision(const EditDecision& decision, std::span<const std::string> ids) {
  EditDecision gated = decision;
  if (!has_id(ids, kBackgroundId)) {
    gated.background = orvel_app::BackgroundStyle{};
    gated.background.color = "#000000";
    gated.background.color2 = "#000000";
  }
  if (!has_id(ids, kDeviceFrameId)) gated.background.frame = orvel_app::DeviceFrame::None;
  if (!has_id(ids, kZoomId)) {
    gated.zoom_segments.clear();
    gated.use_all_zoom_segments = false;
  }
  if (!has_id(ids, kCursorId)) gated.cursor.visible = false;
  if (!has_id(ids, kOverlayId)) gated.overlays.clear();
  if (!has_id(ids, kSubtitleId)) gated.captions.enabled = false;
  return gated;
}

Uniforms evaluate(const SceneRequest& request) {
  if (!request.enabled_ids) return fill_uniforms(request);
  static const EditDecision kDefault;
  const EditDecision gated =
      gate_edit_decision(request.decision != nullptr ? *request.decision : kDefault, *request.enabled_ids);
  SceneRequest copy = request;
  copy.decision = &gated;
  copy.enabled_ids.reset();
  return fill_uniforms(copy);
}

Uniforms fill_uniforms(const SceneRequest& request) {
  static const EditDecision kDefault;
  const EditDecision& d = request.decision != nullptr ? *request.decision : kDefault;
  const uint32_t W = request.out_width;
  const uint32_t H = request.out_height;
  const float wf = static_cast<float>(W);
  const float hf = static_cast<float>(H);
  const uint64_t t = request.t_ms;

  // Zoom and 3D pose.
  const Viewport vp = viewport_at(d.zoom_segments, t, d.use_all_zoom_segments, d.zoom_easing);
  const Pose3d pose =
      d.glass_loupe ? Pose3d::flat() : app_scene::transform3d::transform3d_pose_at(d.transform3d_segments, t);
  const bool posed = pose_active(pose);
  const bool rotated = rotation_active(pose);

  // The frame's own background (a tilted card gets more room and shadow),
  // then the card inside it.
  const orvel_app::BackgroundStyle bg = posed ? layout::cinematic_stage(d.background, pose) : d.background;
  const layout::FrameLayout L = layout::layout_frame(W, H, request.source_width, request.source_height,
                                                     request.display, bg, vp, d.source_crop);

  // Camera placement and the camera layout.
  const bool camera_on = request.camera_present && request.camera_visible;
  const RectF camera_rect =
      camera_on ? layout::pip_rect(W, H, d.pip, app_scene::pip_placement_at(d, t)) : RectF{};
  app_scene::LayoutPose P = app_scene::camera_layout::layout_pose_at(
      d.camera_layout_segments, t, d.default_layout_mode, d.default_split, L.video_rect, camera_rect, wf, hf);
  if (!camera_on) {
    P.camera = RectF{};
    P.camera_alpha = 0.0f;
    // A camera-only layout without a camera would leave nothing: show the screen.
    if (!rect_visible(P.screen, P.screen_alpha)) {
      P.screen = L.video_rect;
      P.screen_alpha = 1.0f;
    }
  }

  // The card, moved for the pose.
  RectF video = P.screen;
  if (posed && rect_visible(P.screen, P.screen_alpha))
    video = layout::cinematic_place_card(P.screen, pose, wf, hf);

  // Cursor and click.
  const CursorAt cur = cursor_at(request.cursor_samples, d.cursor, t);
  float pulse = 1.0f;
  float click_progress = 0.0f;
  float click_x = 0.0f;
  float click_y = 0.0f;
  const float click_strength = clampf(d.cursor.click_effect, 0.0f, 1.0f);
  if (d.cursor.visible && !request.clicks.empty() && click_strength > 0.005f) {
    for (auto it = request.clicks.rbegin(); it != request.clicks.rend(); ++it) {
      if (it->t_ms > t || t - it->t_ms > kClickMs) continue;
      if (!std::isfinite(it->x) || !std::isfinite(it->y)) continue;
      const float q = static_cast<float>(t - it->t_ms) / static_cast<float>(kClickMs);
      pulse = 1.0f + click_strength * (1.0f - q) * 0.85f;
      click_progress = q;
      click_x = it->x;
      click_y = it->y;
      break;
    }
  }

  // Motion against the frame 16 ms earlier.
  Float4 motion;
  float zoom_change = 0.0f;
  float motion_flags = 0.0f;
  if (!d.glass_loupe && (d.cursor_trail || d.screen_motion_blur || d.zoom_motion_blur)) {
    const uint64_t tp = t > kMotionLookbackMs ? t - kMotionLookbackMs : 0;
    const Viewport prev = viewport_at(d.zoom_segments, tp, d.use_all_zoom_segments, d.zoom_easing);
    const double size = app_scene::clampd(1.0 / std::max(prev.scale, 1.0), 0.05, 1.0);
    const double ox = app_scene::clampd(prev.x - size / 2.0, 0.0, 1.0 - size);
    const double oy = app_scene::clampd(prev.y - size / 2.0, 0.0, 1.0 - size);
    CursorAt before = cursor_at(request.cursor_samples, d.cursor, tp);
    if (!before.shown) before = cur;
    motion = {before.x, before.y, static_cast<float>(L.crop_uv.x - ox), static_cast<float>(L.crop_uv.y - oy)};
    zoom_change = static_cast<float>(vp.scale - prev.scale);
    motion_flags = static_cast<float>((d.cursor_trail ? 1 : 0) + (d.screen_motion_blur ? 2 : 0) +
                                      (d.zoom_motion_blur ? 4 : 0));
  }

  // Colours.
  Float4 bg0 = parse_rgb(bg.color);
  const Float4 bg1 = parse_rgb(bg.color2);
  if (bg.fill == orvel_app::BackgroundFill::Transparent) bg0 = {0, 0, 0, 0};
  const Float4 border_color = parse_rgb(d.pip.border_color);
  const Float4 cursor_color = parse_rgb(d.cursor.color);

  // The camera's border, corners and shadow.
  const RectF& cam = P.camera;
  const bool camera_full = cam.w > 0.82f * wf && cam.h > 0.82f * hf && P.camera_alpha > 0.55f;
  Float4 pip_border;
  float border_width = 0.0f;
  if (!camera_full && d.pip.border) {
    pip_border = border_color;
    border_width = border_color.w > 0.01f ? clampf(d.pip.border_width, 0.5f, 16.0f) : 0.0f;
  }
  const bool round = d.pip.is_round();
  const float half_short = std::max(std::min(cam.w, cam.h), 0.0f) / 2.0f;
  float pip_radius = 0.0f;
  if (!camera_full) pip_radius = round ? half_short : clampf(d.pip.corner_radius, 0.0f, half_short);
  const float pip_shadow = camera_full ? 0.0f : clampf(d.pip.shadow, 0.0f, 1.0f);

  // Visibility; camera and screen side by side share one card without a
  // device frame.
  const bool has_video = rect_visible(P.screen, P.screen_alpha);
  const bool has_camera = camera_on && rect_visible(cam, P.camera_alpha);
  const bool joined = has_video && has_camera && split_joined(P.screen, cam);
  const int frame_kind = joined ? 0 : static_cast<int>(bg.frame);

  int32_t bg_fill = 0;
  switch (bg.fill) {
    case orvel_app::BackgroundFill::Gradient:
      bg_fill = request.has_background_texture ? 2 : 1;
      break;
    case orvel_app::BackgroundFill::Wallpaper:
    case orvel_app::BackgroundFill::Image:
      bg_fill = request.has_background_texture ? 2 : 0;
      break;
    default:
      break;
  }

  Uniforms u;

  // Annotation overlays active now, in stacking order, up to the slots.
  int32_t count = 0;
  for (const auto& active :
       orvel_app::overlay::overlays_at(std::span<const app_scene::TimedOverlay>(d.overlays), t)) {
    if (count >= kMaxOverlays) break;
    const app_scene::TimedOverlay& item = *active.item;
    if (!item.layer.enabled) continue;
    const std::optional<OverlayShaderMode> mode = shader_mode(item.mode);
    if (!mode) continue;
    u.overlays[count++] = overlay_slot(*mode, item.layer.clamped(), video.w, video.h);
  }

  const float cursor_size = clampf(pulse * clampf(d.cursor.size * 22.0f, 14.0f, 64.0f), 14.0f, 96.0f);

  u.out_size = {wf, hf};
  u.pad0 = {d.pip.remove_background ? kKeyThreshold : 0.0f, static_cast<float>(frame_kind)};
  u.bg0 = bg0;
  u.bg1 = bg1;
  u.video_rect = to_float4(video);
  u.crop_uv = to_float4(L.crop_uv);
  u.pip_rect = to_float4(cam);
  u.pip_border = pip_border;
  u.cursor_color = cursor_color;
  u.extra = {L.radius, clampf(bg.shadow, 0.0f, 1.0f), cursor_size, click_progress};
  u.cursor = {cur.x, cur.y, click_x, click_y};
  u.motion = motion;
  u.motion_extra = {zoom_change, motion_flags, border_width, static_cast<float>(d.pip.border_style)};
  u.bg_fill = bg_fill;
  u.has_video = has_video ? 1 : 0;
  u.has_camera = has_camera ? 1 : 0;
  u.pip_round = round && !joined ? 1 : 0;
  u.pip_mirror = d.pip.mirror ? 1 : 0;
  u.has_cursor = cur.shown ? 1 : 0;
  u.cursor_kind = app_scene::cursor_shader_shape(d.cursor.style);
  u.overlay_count = count;
  u.tail0 = d.glass_loupe ? 1 : 0;
  u.tail1 = float_bits(pip_radius);
  u.tail2 = float_bits(pip_shadow);
  if (rotated) u.cinematic = {pose.yaw, pose.pitch, clampf(pose.perspective, 0.0f, 1.0f), 1.0f};
  return u;
}

}  // namespace orvel_render::scene
