#include "render/look/compose.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "app/annotate/display_image.hpp"
#include "app/document/shot_3d_effects.hpp"
#include "base/huge_pages.hpp"
#include "base/work_pool.hpp"
#include "render/layout.hpp"
#include "render/look/bake_cache.hpp"
#include "render/look/look_rows.hpp"
#include "render/look/resample.hpp"
#include "render/look/rgba_image.hpp"
#include "render/main_pass.hpp"
#include "render/scene.hpp"
#include "render/still_engine.hpp"
#include "render/still_export.hpp"

namespace orvel_render::shot_background {

namespace {

namespace shot_3d = orvel_app::shot_3d;
using native::kMaxTextureSide;
using orvel_app::BackgroundAspect;
using orvel_app::BackgroundFill;
using orvel_app::DeviceFrame;
using orvel_app::scene::RectF;

float clampf(float v, float lo, float hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

// The stage as the layout and the compositor see it: the shot's own aspect,
// no device frame, no inset.
BackgroundStyle neutral(BackgroundStyle s) {
  s.aspect = BackgroundAspect::Original;
  s.aspect_label_key.reset();
  s.inset = 0.0f;
  s.frame = DeviceFrame::None;
  return s;
}

bool has_raster_fill(BackgroundFill f) {
  return f == BackgroundFill::Gradient || f == BackgroundFill::Wallpaper || f == BackgroundFill::Image;
}

// Scale of corner radii and shadows on large pictures: 1 up to 1600 px, of a
// picture `k` times the size of w x h.
float large_scale(uint32_t w, uint32_t h, float k) {
  return std::max(static_cast<float>(std::max(w, h)) * k / 1600.0f, 1.0f);
}

// The card of a w x h shot moved onto whole pixels when the layout draws it
// at a whole scale (within half a pixel of w or 2w, ...): its centre rounds
// to the nearest pixel corner grid and its size becomes exactly that
// multiple, so each shot pixel lands on whole output pixels and an
// unscaled card is the shot itself, not a resampling half a pixel off.
// Cards at other scales stay where the layout puts them.
RectF on_whole_pixels(RectF r, uint32_t w, uint32_t h) {
  if (w == 0 || h == 0 || !(r.w > 0.0f) || !(r.h > 0.0f)) return r;
  const float k = std::round(r.w / static_cast<float>(w));
  if (k < 1.0f) return r;
  const float kw = k * static_cast<float>(w), kh = k * static_cast<float>(h);
  if (std::fabs(r.w - kw) >= 0.5f || std::fabs(r.h - kh) >= 0.5f) return r;
  return RectF{std::round(r.x + (r.w - kw) / 2.0f), std::round(r.y + (r.h - kh) / 2.0f), kw, kh};
}

}  // namespace

Pose3d card_pose(const std::optional<Shot3d>& three_d) {
  if (!three_d) return Pose3d::flat();
  const Shot3d& s = *three_d;
  Pose3d p;
  p.yaw = clampf(s.yaw_deg, -50.0f, 50.0f) / 50.0f * 0.9f;
  p.pitch = clampf(s.pitch_deg, -35.0f, 35.0f) / 35.0f * 0.5f;
  const float q = std::clamp((200.0f - clampf(s.focal_mm, 16.0f, 200.0f)) / 184.0f, 0.0f, 1.0f);
  p.perspective = std::clamp(std::pow(q, 1.15f) * 0.7f, 0.04f, 0.7f);
  p.offset_x = clampf(s.offset_x, -0.35f, 0.35f);
  p.offset_y = clampf(s.offset_y, -0.35f, 0.35f);
  p.scale = std::clamp(0.88f + 0.4f * clampf(s.height, 0.0f, 1.0f), 0.55f, 1.35f);
  return p;
}

bool pose_is_flat(const Pose3d& p) {
  return p.perspective <= 0.001f && std::fabs(p.yaw) <= 0.001f && std::fabs(p.pitch) <= 0.001f &&
         std::fabs(p.offset_x) <= 0.001f && std::fabs(p.offset_y) <= 0.001f &&
         std::fabs(p.scale - 1.0f) <= 0.001f;
}

BackgroundStyle stage_for_3d(const std::optional<BackgroundStyle>& background, const Shot3d& three_d) {
  const Pose3d pose = card_pose(three_d);
  BackgroundStyle stage;
  if (background) {
    stage = *background;
    stage.shadow = three_d.shadow;
    stage.padding = std::max(stage.padding, 0.08f);
  } else {
    stage.fill = BackgroundFill::Transparent;
    stage.color = "#1C1C1E";
    stage.color2 = "#3A2A6A";
    stage.radius = 12.0f;
    stage.canvas_radius = 0.0f;
    stage.shadow = three_d.shadow;
    stage.padding = std::clamp(0.14f + 0.1f * clampf(three_d.height, 0.0f, 1.0f), 0.1f, 0.36f);
    stage.align = orvel_app::BackgroundAlign::Center;
    stage.blur = 0.0f;
    stage.image_fit = orvel_app::ImageFit::Cover;
  }
  return orvel_render::layout::cinematic_stage(neutral(stage), pose);
}

CardPlacement card_placement(const BackgroundStyle& stage, uint32_t w, uint32_t h, uint32_t W, uint32_t H,
                             const Pose3d& pose) {
  BackgroundStyle style = neutral(stage);
  style.shadow = 0.0f;
  const uint32_t Wc = std::max(W, 1u);
  const uint32_t Hc = std::max(H, 1u);
  const layout::FrameLayout L =
      layout::layout_frame(Wc, Hc, std::max(w, 1u), std::max(h, 1u), layout::DisplaySize{}, style,
                           orvel_app::scene::Viewport{}, orvel_app::scene::SourceCrop{});
  RectF r = pose_is_flat(pose) ? on_whole_pixels(L.video_rect, w, h) : L.video_rect;
  CardPlacement out;
  const float wf = static_cast<float>(Wc);
  const float hf = static_cast<float>(Hc);
  if (!pose_is_flat(pose)) {
    r = layout::cinematic_place_card(r, pose, wf, hf);
    const float cp = std::cos(pose.pitch);
    const float sp = std::sin(pose.pitch);
    const float cy = std::cos(pose.yaw);
    const float sy = std::sin(pose.yaw);
    const float persp = std::clamp(pose.perspective, 0.0f, 1.0f);
    const float cx0 = r.x + r.w / 2.0f;
    const float cy0 = r.y + r.h / 2.0f;
    const float hx = std::max(r.w, 1.0f) / 2.0f;
    const float hy = std::max(r.h, 1.0f) / 2.0f;
    constexpr float kCorners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 4; ++i) {
      const float x = kCorners[i][0];
      const float y = kCorners[i][1];
      const float qx = x;
      const float qy = y * cp;
      const float qz = y * sp;
      const float rx = qx * cy + qz * sy;
      const float rz = -qx * sy + qz * cy;
      const float d = std::max(1.0f - rz * persp, 0.18f);
      out.quad[static_cast<size_t>(i)] = {cx0 + rx / d * hx, cy0 + qy / d * hy};
    }
    out.has_quad = true;
  }
  out.card = {r.x / wf, r.y / hf, r.w / wf, r.h / hf};
  return out;
}

namespace {

// The content box of a capture, or none when nothing is trimmed.
struct Box {
  uint32_t left, top, width, height;
};

std::optional<Box> content_box(std::span<const uint8_t> bgra, uint32_t W, uint32_t H) {
  if (W < 8 || H < 8 || bgra.size() < uint64_t{W} * H * 4) return std::nullopt;
  const auto content = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = bgra.data() + (size_t{y} * W + x) * 4;
    return p[3] != 0 && (p[0] > 8 || p[1] > 8 || p[2] > 8);
  };
  const auto column_has = [&](uint32_t x) {
    for (uint32_t y = 0; y < H; ++y) {
      if (content(x, y)) return true;
    }
    return false;
  };
  const auto row_has = [&](uint32_t y, uint32_t x0, uint32_t x1) {
    for (uint32_t x = x0; x < x1; ++x) {
      if (content(x, y)) return true;
    }
    return false;
  };
  uint32_t left = 0;
  while (left < W && !column_has(left)) ++left;
  if (left == W) return std::nullopt;  // nothing but border
  uint32_t right = W;
  while (right > left && !column_has(right - 1)) --right;
  uint32_t top = 0;
  while (top < H && !row_has(top, left, right)) ++top;
  uint32_t bottom = H;
  while (bottom > top && !row_has(bottom - 1, left, right)) --bottom;
  const uint32_t bw = right - left;
  const uint32_t bh = bottom - top;
  const bool whole = left == 0 && top == 0 && bw == W && bh == H;
  if (whole || bw < 8 || bh < 8 || uint64_t{bw} * bh * 10 < uint64_t{W} * H) return std::nullopt;
  return Box{left, top, bw, bh};
}

void copy_box(std::span<const uint8_t> bgra, uint32_t W, const Box& b, uint8_t* out) {
  for (uint32_t y = 0; y < b.height; ++y) {
    std::memcpy(out + size_t{y} * b.width * 4, bgra.data() + (size_t{b.top + y} * W + b.left) * 4,
                size_t{b.width} * 4);
  }
}

bool trim_into(std::span<const uint8_t> bgra, uint32_t W, uint32_t H, std::vector<uint8_t>& out, uint32_t& bw,
               uint32_t& bh) {
  const std::optional<Box> b = content_box(bgra, W, H);
  if (!b) return false;
  out.resize(size_t{b->width} * b->height * 4);
  copy_box(bgra, W, *b, out.data());
  bw = b->width;
  bh = b->height;
  return true;
}

}  // namespace

std::optional<Trimmed> crop_to_content(std::span<const uint8_t> bgra, uint32_t W, uint32_t H) {
  const std::optional<Box> b = content_box(bgra, W, H);
  if (!b) return std::nullopt;
  Trimmed t;
  t.width = b->width;
  t.height = b->height;
  t.pixels.resize(size_t{b->width} * b->height * 4);
  copy_box(bgra, W, *b, t.pixels.data());
  return t;
}

float canvas_corner_radius(float radius, uint32_t W, uint32_t H, float detail_scale) {
  const float k = std::isfinite(detail_scale) && detail_scale > 0.0f ? std::min(detail_scale, 1.0f) : 1.0f;
  return clampf(radius, 0.0f, 48.0f) * large_scale(W, H, 1.0f / k) * k;
}

CanvasSize look_canvas(uint32_t w, uint32_t h, const BackgroundStyle& stage,
                       const std::optional<OutSize>& out_size) {
  const float p = clampf(stage.padding, 0.0f, 0.4f);
  const float k = 1.0f - 2.0f * p;
  uint64_t cw =
      std::max<uint64_t>(static_cast<uint64_t>(std::ceil(static_cast<float>(std::max(w, 1u)) / k)), 2);
  uint64_t ch =
      std::max<uint64_t>(static_cast<uint64_t>(std::ceil(static_cast<float>(std::max(h, 1u)) / k)), 2);
  if (out_size && (out_size->width != 0 || out_size->height != 0)) {
    uint64_t ow = out_size->width;
    uint64_t oh = out_size->height;
    if (ow == 0) ow = oh * cw / std::max<uint64_t>(ch, 1);
    if (oh == 0) oh = ow * ch / std::max<uint64_t>(cw, 1);
    cw = ow;
    ch = oh;
  }
  CanvasSize c;
  c.unclamped_width = cw;
  c.unclamped_height = ch;
  c.width = static_cast<uint32_t>(std::clamp<uint64_t>(cw, 2, kMaxOutputWidth));
  c.height = static_cast<uint32_t>(std::clamp<uint64_t>(ch, 2, kMaxOutputHeight));
  return c;
}

namespace {

// The canvas of a look held within `most`, its shape kept.
std::optional<OutSize> canvas_within(uint32_t w, uint32_t h, const std::optional<BackgroundStyle>& background,
                                     const std::optional<OutSize>& out_size,
                                     const std::optional<Shot3d>& three_d, OutSize most) {
  BackgroundStyle stage;
  if (three_d) {
    stage = stage_for_3d(background, *three_d);
  } else if (background) {
    stage = *background;
  } else {
    return std::nullopt;
  }
  const CanvasSize c = look_canvas(w, h, stage, out_size);
  OutSize out{c.width, c.height};
  if (c.unclamped_width > most.width || c.unclamped_height > most.height) {
    const double s = std::min(
        {static_cast<double>(most.width) / c.width, static_cast<double>(most.height) / c.height, 1.0});
    out.width = static_cast<uint32_t>(std::max(std::round(c.width * s), 2.0));
    out.height = static_cast<uint32_t>(std::max(std::round(c.height * s), 2.0));
  }
  return out;
}

}  // namespace

std::optional<OutSize> output_canvas_size(uint32_t w, uint32_t h,
                                          const std::optional<BackgroundStyle>& background,
                                          const std::optional<OutSize>& out_size,
                                          const std::optional<Shot3d>& three_d) {
  return canvas_within(w, h, background, out_size, three_d, {kPreviewMaxWidth, kPreviewMaxHeight});
}

LookWorkspace::LookWorkspace() = default;
LookWorkspace::~LookWorkspace() = default;
LookWorkspace::LookWorkspace(LookWorkspace&&) noexcept = default;
LookWorkspace& LookWorkspace::operator=(LookWorkspace&&) noexcept = default;

struct WorkspaceAccess {
  static std::vector<uint8_t>& out(LookWorkspace& w) { return w.out_; }
  static std::vector<uint8_t>& capture(LookWorkspace& w) { return w.capture_; }
  static std::vector<uint8_t>& scratch(LookWorkspace& w) { return w.scratch_; }
  static std::vector<uint8_t>& draft(LookWorkspace& w) { return w.draft_; }

  // The frame's background alone, drawn again only when what it shows
  // changed: the size, the fill, its colours or the raster. The backdrops of
  // the frames before are kept beside it, so a canvas that steps back to an
  // earlier size or fill draws nothing.
  static LookWorkspace::Backdrop& backdrop(LookWorkspace& w, const Uniforms& u, const Textures& textures,
                                           const std::shared_ptr<const look::RgbaImage>& raster, uint32_t W,
                                           uint32_t H) {
    const std::array<float, 8> colours{u.bg0.x, u.bg0.y, u.bg0.z, u.bg0.w,
                                       u.bg1.x, u.bg1.y, u.bg1.z, u.bg1.w};
    const std::array<uint32_t, 3> shape{W, H, static_cast<uint32_t>(u.bg_fill)};
    const auto same_background = [&](const LookWorkspace::Backdrop& b) {
      return !b.pixels.empty() && b.raster == raster && b.shape[2] == shape[2] &&
             std::memcmp(b.colours.data(), colours.data(), sizeof colours) == 0;
    };
    const auto holds = [&](const LookWorkspace::Backdrop& b) {
      return same_background(b) && b.shape == shape && b.pixels.size() == size_t{W} * H * 4;
    };
    auto& kept = w.backdrops_;
    // The one asked for goes first, or else the one drawn longest ago is
    // drawn again; the others keep their order.
    const auto held = std::find_if(kept.begin(), kept.end(), holds);
    const bool found = held != kept.end();
    const auto first = found ? held : kept.end() - 1;
    std::rotate(kept.begin(), first, first + 1);
    // What the depth of field keeps of a backdrop is several canvases: only
    // the two latest keep theirs.
    for (auto it = kept.begin() + 2; it != kept.end(); ++it) it->dof.reset();
    LookWorkspace::Backdrop& last = kept.front();
    if (found) return last;
    last.pixels.resize(size_t{W} * H * 4);
    fs_background_frame(u, textures, {last.pixels.data(), W, H, size_t{W} * 4});
    last.raster = raster;
    last.colours = colours;
    last.shape = shape;
    last.generation = ++w.backdrop_draws_;
    return last;
  }

  // The depth of field's hold on `b`, its per-row changed columns sized for
  // an H-row canvas.
  static shot_3d::DofBackdrop& dof_backdrop(LookWorkspace::Backdrop& b, uint32_t H) {
    if (!b.dof) b.dof = std::make_unique<shot_3d::DofBackdrop>();
    shot_3d::DofBackdrop& d = *b.dof;
    d.pixels = b.pixels.data();
    d.generation = b.generation;
    d.changed.resize(H);
    return d;
  }

  // The raster in the compositor's byte order, converted once per raster:
  // a cached raster is never written, so the same pointer holds the same
  // pixels.
  static std::span<const uint8_t> raster_bgra(LookWorkspace& w,
                                              const std::shared_ptr<const look::RgbaImage>& r) {
    if (w.raster_ != r) {
      w.raster_.reset();
      const size_t n = r->pixels.size();
      if (n > w.raster_bgra_room_) {
        w.raster_bgra_.reset();
        w.raster_bgra_.reset(new uint8_t[n]);
        w.raster_bgra_room_ = n;
      }
      w.raster_bgra_size_ = n;
      const uint8_t* in = r->pixels.data();
      uint8_t* out = w.raster_bgra_.get();
      // Every copy with a look makes this anew before its encode can start,
      // its fresh memory paid for page by page: the rows are shared out over
      // the cores, red and blue swapped four pixels a step.
      constexpr size_t kPiece = size_t{256} << 10;
      orvel_base::WorkPool::shared().for_each((n + kPiece - 1) / kPiece, 0, [&](size_t piece) {
        using Words = uint32_t __attribute__((vector_size(16)));
        size_t i = piece * kPiece;
        const size_t to = std::min(n, i + kPiece);
        for (; i + 16 <= to; i += 16) {
          Words v;
          std::memcpy(&v, in + i, sizeof v);
          v = (v & 0xff00ff00u) | ((v >> 16) & 0xffu) | ((v & 0xffu) << 16);
          std::memcpy(out + i, &v, sizeof v);
        }
        for (; i + 4 <= to; i += 4) {
          out[i] = in[i + 2];
          out[i + 1] = in[i + 1];
          out[i + 2] = in[i];
          out[i + 3] = in[i + 3];
        }
      });
      w.raster_ = r;
    }
    return {w.raster_bgra_.get(), w.raster_bgra_size_};
  }
};

namespace {

// The copy of `bgra` without its border in `out`, or false when nothing is
// trimmed.
bool trim_into(std::span<const uint8_t> bgra, uint32_t W, uint32_t H, std::vector<uint8_t>& out, uint32_t& bw,
               uint32_t& bh);

// The pixels of a flat card drawn at the capture's own size on whole pixels
// that lie wholly on it, clear of its anti-aliased outline and its rounded
// corners, in output pixels; none when the card is scaled, turned or framed,
// or the capture there is not opaque (the shadow would show through).
struct Hole {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  uint32_t card_x = 0, card_y = 0;  // the card's top-left output pixel
};
std::optional<Hole> opaque_inside(const Uniforms& u, const Pose3d& pose, const BackgroundStyle& stage,
                                  std::span<const uint8_t> cap, uint32_t w, uint32_t h, uint32_t W,
                                  uint32_t H) {
  if (!pose_is_flat(pose) || stage.frame != orvel_app::DeviceFrame::None) return std::nullopt;
  const float x = u.video_rect.x, y = u.video_rect.y;
  if (u.video_rect.z != static_cast<float>(w) || u.video_rect.w != static_cast<float>(h) ||
      x != std::round(x) || y != std::round(y) || x < 0.0f || y < 0.0f ||
      x + static_cast<float>(w) > static_cast<float>(W) || y + static_cast<float>(h) > static_cast<float>(H))
    return std::nullopt;
  // The corners' rows and a margin for the outline's feather are shaded.
  const float r = std::max(u.extra.x, 0.0f);
  const auto edge = static_cast<uint32_t>(std::ceil(r)) + 4;
  if (w <= 2 * edge || h <= 2 * edge) return std::nullopt;
  Hole hole;
  hole.card_x = static_cast<uint32_t>(x);
  hole.card_y = static_cast<uint32_t>(y);
  hole.x0 = hole.card_x + 4;
  hole.x1 = hole.card_x + w - 4;
  hole.y0 = hole.card_y + edge;
  hole.y1 = hole.card_y + h - edge;
  // The alpha bytes of a 4K capture are a 33 MB read on every copy with a
  // look: four pixels a step and the rows shared out over the cores.
  const uint32_t first = hole.y0 - hole.card_y, rows = hole.y1 - hole.y0;
  constexpr uint32_t kRowsAPiece = 64;
  std::atomic<bool> opaque{true};
  orvel_base::WorkPool::shared().for_each((rows + kRowsAPiece - 1) / kRowsAPiece, 0, [&](size_t piece) {
    using Words = uint32_t __attribute__((vector_size(16)));
    const uint32_t from = first + static_cast<uint32_t>(piece) * kRowsAPiece;
    const uint32_t to = std::min(first + rows, from + kRowsAPiece);
    for (uint32_t j = from; j < to && opaque.load(std::memory_order_relaxed); ++j) {
      const uint8_t* p = &cap[(size_t{j} * w + 4) * 4];
      const uint32_t n = w - 8;
      Words all = {~0u, ~0u, ~0u, ~0u};
      uint32_t i = 0;
      for (; i + 4 <= n; i += 4) {
        Words v;
        std::memcpy(&v, p + size_t{i} * 4, sizeof v);
        all &= v;
      }
      uint32_t rest = all[0] & all[1] & all[2] & all[3];
      for (; i < n; ++i) {
        uint32_t v;
        std::memcpy(&v, p + size_t{i} * 4, sizeof v);
        rest &= v;
      }
      if ((rest >> 24) != 255) opaque = false;
    }
  });
  if (!opaque) return std::nullopt;
  return hole;
}

// `compose_look` into `ws`. `source_scale` is the size of the screenshot the
// capture stands for over the capture's own (1 but for the preview), which the
// corner radii and the shadow follow; `detail_scale` the canvas composed over
// the one the screenshot itself would be composed on (1 but for the
// preview), so that the corners keep the copy's shape at the preview's size.
// The live preview's depth of field is read from its depth every few pixels.
std::expected<ComposedLookView, std::string> compose(LookWorkspace& ws, std::span<const uint8_t> bgra,
                                                     uint32_t width, uint32_t height,
                                                     const std::optional<BackgroundStyle>& background,
                                                     const std::optional<OutSize>& out_size,
                                                     const std::optional<Shot3d>& three_d, float source_scale,
                                                     float detail_scale, bool preview,
                                                     FlatLookPlan* plan = nullptr) {
  using A = WorkspaceAccess;
  const uint32_t w0 = std::max(width, 1u);
  const uint32_t h0 = std::max(height, 1u);
  const uint64_t need = uint64_t{w0} * h0 * 4;
  if (bgra.size() < need) {
    return std::unexpected(fmt::format("capture buffer too short: got {}, expected {}", bgra.size(), need));
  }

  // 1. Trim the dark or transparent border. An untrimmed capture is read
  // where it lies.
  std::span<const uint8_t> cap = bgra.first(need);
  uint32_t w = w0;
  uint32_t h = h0;
  if (trim_into(bgra, w0, h0, A::capture(ws), w, h)) cap = std::span<const uint8_t>(A::capture(ws));
  if (h > kMaxOutputHeight) return std::unexpected(fmt::format("image too tall for background: {}px", h));

  // 2. Pose and stage.
  Pose3d pose = Pose3d::flat();
  BackgroundStyle stage;
  std::vector<uint8_t> rolled;
  if (three_d) {
    if (std::fabs(three_d->roll_deg) > 0.15f) {
      rolled = shot_3d::roll_bgra(cap, w, h, three_d->roll_deg);
      cap = rolled;
    }
    pose = card_pose(three_d);
    stage = stage_for_3d(background, *three_d);
  } else if (!background) {
    std::vector<uint8_t>& out = A::out(ws);
    if (cap.data() != out.data()) out.assign(cap.begin(), cap.end());
    ComposedLookView plain;
    plain.pixels = out;
    plain.card = {0.0f, 0.0f, 1.0f, 1.0f};
    plain.width = w;
    plain.height = h;
    return plain;
  } else {
    stage = neutral(*background);
  }

  // 3. Canvas.
  const CanvasSize canvas = look_canvas(w, h, stage, out_size);
  const uint32_t W = canvas.width;
  const uint32_t H = canvas.height;

  // 4. Background raster, from the shared cache. Gradients are smooth, so
  // they are baked at most 1280 px long and stretched by the compositor.
  std::shared_ptr<const look::RgbaImage> raster;
  if (has_raster_fill(stage.fill)) {
    uint32_t bw = W;
    uint32_t bh = H;
    if (stage.fill == BackgroundFill::Gradient && canvas.unclamped_height <= 16384 &&
        (canvas.unclamped_width > 1280 || canvas.unclamped_height > 1280)) {
      const double s = std::min({1280.0 / W, 1280.0 / H, 1.0});
      bw = static_cast<uint32_t>(std::max(std::round(W * s), 2.0));
      bh = static_cast<uint32_t>(std::max(std::round(H * s), 2.0));
    }
    if (preview && stage.fill == BackgroundFill::Gradient) {
      // A click shows the look first at the canvas's size, then at the
      // display image's: baked with its long side at the cap whatever the
      // size composed, both pictures read one raster, and so does a click
      // back to the gradient after another fill. A slider that resizes the
      // canvas would bake the gradient anew at every step; baked at sizes
      // rounded up to 32 px, the steps share one raster, stretched by at
      // most a few percent.
      const double s = 1280.0 / std::max(W, H);
      bw = static_cast<uint32_t>(std::max(std::round(W * s), 2.0));
      bh = static_cast<uint32_t>(std::max(std::round(H * s), 2.0));
      const auto up = [](uint32_t v) { return std::max<uint32_t>((v + 31) / 32 * 32, 32); };
      bw = up(bw);
      bh = up(bh);
    }
    raster = look::bake_cached(stage, bw, bh);
  }

  // 5. The card through the compositor's scene evaluation.
  orvel_app::scene::EditDecision decision;
  decision.use_all_zoom_segments = false;
  decision.background = neutral(stage);
  decision.background.shadow = 0.0f;  // the layout reserves no shadow margin
  scene::SceneRequest req;
  req.source_width = w;
  req.source_height = h;
  req.out_width = W;
  req.out_height = H;
  req.decision = &decision;
  req.has_background_texture = raster != nullptr;
  Uniforms u = scene::evaluate(req);
  if (pose_is_flat(pose)) {
    const RectF card =
        on_whole_pixels(RectF{u.video_rect.x, u.video_rect.y, u.video_rect.z, u.video_rect.w}, w, h);
    u.video_rect = {card.x, card.y, card.w, card.h};
  }

  u.extra.y = clampf(stage.shadow, 0.0f, 1.0f);
  const float s = large_scale(w, h, source_scale);
  const float detail = s * detail_scale;
  if (std::fabs(detail - 1.0f) > 0.01f) {
    u.extra.x *= detail;
    // A still has no cursor: the compositor reads this slot as the scale of
    // the shadow's offset and softness, so shadow and corners grow together,
    // and a preview's shadow is the copy's made smaller.
    if (u.has_cursor == 0) u.extra.z = detail;
  }
  if (!pose_is_flat(pose)) {
    const bool turned = std::fabs(pose.yaw) > 0.001f || std::fabs(pose.perspective) > 0.001f ||
                        std::fabs(pose.pitch) > 0.001f;
    u.cinematic =
        turned ? Float4{pose.yaw, pose.pitch, std::clamp(pose.perspective, 0.0f, 1.0f), 1.0f} : Float4{};
    const RectF placed =
        layout::cinematic_place_card(RectF{u.video_rect.x, u.video_rect.y, u.video_rect.z, u.video_rect.w},
                                     pose, static_cast<float>(W), static_cast<float>(H));
    u.video_rect = {placed.x, placed.y, placed.w, placed.h};
  }

  std::vector<uint8_t>& out = A::out(ws);
  // The live preview's canvas over its kept background, and the columns of
  // each row drawn over it.
  shot_3d::DofBackdrop* over_backdrop = nullptr;
  const bool one_pass = W <= kMaxTextureSide && H <= kMaxTextureSide && w <= kMaxTextureSide &&
                        h <= kMaxTextureSide &&
                        (!raster || (raster->width <= kMaxTextureSide && raster->height <= kMaxTextureSide));
  Textures textures;
  if (one_pass) {
    textures.video = {cap.data(), w, h, size_t{w} * 4};
    if (raster && raster->width > 0 && raster->height > 0 &&
        raster->pixels.size() == size_t{raster->width} * raster->height * 4) {
      textures.background = {A::raster_bgra(ws, raster).data(), raster->width, raster->height,
                             size_t{raster->width} * 4};
    }
  }
  if (plan != nullptr) {
    // Drawn by the caller a band of rows at a time: only what the compositor
    // draws in one pass, nothing done to the canvas after but its corners.
    if (!one_pass || preview || three_d || !pose_is_flat(pose))
      return std::unexpected(std::string("the look is not drawn by rows"));
    *plan = FlatLookPlan{u,
                         textures,
                         raster,
                         cap,
                         w,
                         {},
                         {},
                         canvas_corner_radius(stage.canvas_radius, W, H, detail_scale),
                         W,
                         H,
                         card_placement(stage, w, h, W, H, pose).card,
                         std::max(u.extra.x, 0.0f)};
    if (const std::optional<Hole> hole = opaque_inside(u, pose, stage, cap, w, h, W, H)) {
      plan->hole = {hole->x0, hole->y0, hole->x1, hole->y1};
      plan->hole_source = {hole->x0 - hole->card_x, hole->y0 - hole->card_y};
    }
    return ComposedLookView{};
  }
  if (one_pass) {
    // What the still export does for an output it draws in one pass, with
    // the workspace's buffers: the compositor writes every pixel.
    // A copy's canvas is a fresh buffer of tens of megabytes that the
    // compositor fills whole: on small pages its first touch alone took a
    // fifth of the copy.
    orvel_base::reserve_on_huge_pages(out, size_t{W} * H * 4);
    out.resize(size_t{W} * H * 4);
    if (preview) {
      // While a slider or a drag moves the card, only what the card reaches
      // is shaded; the background around it is the same every frame.
      auto& kept = A::backdrop(ws, u, textures, raster, W, H);
      const uint8_t* back = kept.pixels.data();
      over_backdrop = &A::dof_backdrop(kept, H);
      fs_main_frame_on_backdrop(u, textures, {out.data(), W, H, size_t{W} * 4}, back, size_t{W} * 4,
                                over_backdrop->changed.data());
    } else if (const std::optional<Hole> hole = opaque_inside(u, pose, stage, cap, w, h, W, H)) {
      // The inside of an opaque card drawn unscaled is the capture itself,
      // byte for byte: copied, not shaded.
      fs_main_frame_around(u, textures, {out.data(), W, H, size_t{W} * 4}, hole->x0, hole->y0, hole->x1,
                           hole->y1);
      const uint32_t cx = hole->x0 - hole->card_x, cy = hole->y0 - hole->card_y;
      for (uint32_t y = hole->y0; y < hole->y1; ++y) {
        std::memcpy(&out[(size_t{y} * W + hole->x0) * 4], &cap[(size_t{y - hole->y0 + cy} * w + cx) * 4],
                    size_t{hole->x1 - hole->x0} * 4);
      }
    } else {
      fs_main_frame(u, textures, {out.data(), W, H, size_t{W} * 4});
    }
  } else {
    export_::StillRequest still;
    still.screen.assign(cap.begin(), cap.end());
    still.screen_width = w;
    still.screen_height = h;
    still.uniforms = u;
    still.out_width = W;
    still.out_height = H;
    if (raster) {
      still.background = raster->pixels;  // the compositor's own copy: the cached raster stays untouched
      still.background_width = raster->width;
      still.background_height = raster->height;
    }
    auto drawn = export_::try_still_pixels(still);
    if (!drawn) {
      if (drawn.error() == "still export out of memory") return std::unexpected(std::string(kImageTooLarge));
      return std::unexpected(drawn.error());
    }
    out = std::move(*drawn);
  }

  // 6. Card geometry, reflection and depth of field, canvas corners.
  const CardPlacement place = card_placement(stage, w, h, W, H, pose);
  ComposedLookView view;
  view.width = W;
  view.height = H;
  view.card = place.card;
  view.card_radius = std::max(u.extra.x, 0.0f);
  view.detail_scale = detail_scale;
  view.has_quad = place.has_quad;
  if (three_d && place.has_quad) {
    if (three_d->reflection > 0.02f) {
      shot_3d::apply_reflection(out, W, H, place.quad, three_d->reflection, A::scratch(ws));
      if (over_backdrop != nullptr) {
        const auto [first, end] = shot_3d::reflection_rows(W, H, place.quad, three_d->reflection);
        for (uint32_t y = first; y < end; ++y) over_backdrop->changed[y] = {0, W};
      }
    }
    if (three_d->aperture < 7.4f) {
      shot_3d::apply_dof(out, W, H, place.quad, shot_3d::PoseAngles{pose.yaw, pose.pitch}, *three_d,
                         A::scratch(ws), preview ? shot_3d::DofDetail::Preview : shot_3d::DofDetail::Exact,
                         shot_3d::EffectKernels::Best, over_backdrop, detail_scale);
    }
  }
  clip_corners(out, W, H, canvas_corner_radius(stage.canvas_radius, W, H, detail_scale));
  if (place.has_quad) {
    for (size_t i = 0; i < 4; ++i) {
      view.quad[i * 2] = place.quad[i].x / static_cast<float>(W);
      view.quad[i * 2 + 1] = place.quad[i].y / static_cast<float>(H);
    }
  }
  view.pixels = out;
  return view;
}

}  // namespace

std::expected<ComposedLookView, std::string> compose_look_into(
    LookWorkspace& workspace, std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
    const std::optional<BackgroundStyle>& background, const std::optional<OutSize>& out_size,
    const std::optional<Shot3d>& three_d) {
  try {
    return compose(workspace, bgra, width, height, background, out_size, three_d, 1.0f, 1.0f, false);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(kImageTooLarge));
  }
}

std::optional<FlatLookPlan> plan_flat_look(LookWorkspace& workspace, std::span<const uint8_t> bgra,
                                           uint32_t width, uint32_t height,
                                           const std::optional<BackgroundStyle>& background,
                                           const std::optional<OutSize>& out_size) {
  if (!background) return std::nullopt;
  FlatLookPlan plan;
  try {
    if (!compose(workspace, bgra, width, height, background, out_size, std::nullopt, 1.0f, 1.0f, false,
                 &plan))
      return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return plan;
}

std::expected<ComposedLook, std::string> compose_look(std::span<const uint8_t> bgra, uint32_t width,
                                                      uint32_t height,
                                                      const std::optional<BackgroundStyle>& background,
                                                      const std::optional<OutSize>& out_size,
                                                      const std::optional<Shot3d>& three_d) {
  LookWorkspace ws;
  auto view = compose_look_into(ws, bgra, width, height, background, out_size, three_d);
  if (!view) return std::unexpected(std::move(view.error()));
  ComposedLook out;
  out.card = view->card;
  out.card_radius = view->card_radius;
  out.has_quad = view->has_quad;
  out.quad = view->quad;
  out.width = view->width;
  out.height = view->height;
  out.pixels = std::move(WorkspaceAccess::out(ws));
  return out;
}

std::optional<OutSize> preview_canvas(uint32_t source_width, uint32_t source_height,
                                      const std::optional<BackgroundStyle>& background,
                                      const std::optional<OutSize>& out_size,
                                      const std::optional<Shot3d>& three_d, OutSize max_canvas,
                                      PreviewFit fit) {
  const uint32_t sw = std::max(source_width, 1u);
  const uint32_t sh = std::max(source_height, 1u);
  // A caller may ask for more than the preview's usual limit (a dense
  // screen's frame): the canvas is held within what it asks.
  std::optional<OutSize> canvas = canvas_within(
      sw, sh, background, out_size, three_d,
      {std::max(kPreviewMaxWidth, max_canvas.width), std::max(kPreviewMaxHeight, max_canvas.height)});
  if (canvas) {
    const double fill = std::min(static_cast<double>(std::max(max_canvas.width, 2u)) / canvas->width,
                                 static_cast<double>(std::max(max_canvas.height, 2u)) / canvas->height);
    const double k = fit == PreviewFit::Fill ? fill : std::min(fill, 1.0);
    if (k != 1.0) {
      canvas->width = static_cast<uint32_t>(std::max(std::round(canvas->width * k), 2.0));
      canvas->height = static_cast<uint32_t>(std::max(std::round(canvas->height * k), 2.0));
    }
  }
  return canvas;
}

namespace {

// The preview's `canvas` over the one the copy composes the screenshot on:
// at most 1 but for a preview made to fill a larger box.
float detail_scale_of(uint32_t sw, uint32_t sh, const std::optional<BackgroundStyle>& background,
                      const std::optional<OutSize>& out_size, const std::optional<Shot3d>& three_d,
                      const std::optional<OutSize>& canvas, PreviewFit fit) {
  if (!canvas || (!background && !three_d)) return 1.0f;
  const BackgroundStyle stage = three_d ? stage_for_3d(background, *three_d) : neutral(*background);
  const CanvasSize full = look_canvas(std::max(sw, 1u), std::max(sh, 1u), stage, out_size);
  const float k = static_cast<float>(canvas->width) / static_cast<float>(std::max(full.width, 1u));
  // A filled canvas larger than the copy's shows what the copy shows
  // enlarged: its corners and shadow grow with it.
  return fit == PreviewFit::Fill ? k : std::min(k, 1.0f);
}

float source_scale_of(uint32_t sw, uint32_t sh, uint32_t width, uint32_t height) {
  return std::max(static_cast<float>(std::max(sw, 1u)) / static_cast<float>(std::max(width, 1u)),
                  static_cast<float>(std::max(sh, 1u)) / static_cast<float>(std::max(height, 1u)));
}

}  // namespace

std::expected<ComposedLookView, std::string> compose_look_preview(
    LookWorkspace& workspace, std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
    uint32_t source_width, uint32_t source_height, const std::optional<BackgroundStyle>& background,
    const std::optional<OutSize>& out_size, const std::optional<Shot3d>& three_d, OutSize max_canvas,
    PreviewFit fit) {
  const std::optional<OutSize> canvas =
      preview_canvas(source_width, source_height, background, out_size, three_d, max_canvas, fit);
  const float detail_scale =
      detail_scale_of(source_width, source_height, background, out_size, three_d, canvas, fit);
  try {
    return compose(workspace, bgra, width, height, background, canvas, three_d,
                   source_scale_of(source_width, source_height, width, height), detail_scale, true);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(kImageTooLarge));
  }
}

std::expected<ComposedLookView, std::string> compose_look_draft(
    LookWorkspace& workspace, std::span<const uint8_t> half_bgra, uint32_t half_width, uint32_t half_height,
    uint32_t source_width, uint32_t source_height, const std::optional<BackgroundStyle>& background,
    const std::optional<OutSize>& out_size, const std::optional<Shot3d>& three_d, OutSize max_canvas,
    std::optional<uint32_t> leave_opaque_rows, PreviewFit fit) {
  const std::optional<OutSize> whole =
      preview_canvas(source_width, source_height, background, out_size, three_d, max_canvas, fit);
  if (!whole) {
    return compose_look_preview(workspace, half_bgra, half_width, half_height, source_width, source_height,
                                background, out_size, three_d, max_canvas, fit);
  }
  // Half the canvas on a side, rounded up so that twice it covers the whole.
  const OutSize half{std::max((whole->width + 1) / 2, 2u), std::max((whole->height + 1) / 2, 2u)};
  const float detail_scale =
      detail_scale_of(source_width, source_height, background, out_size, three_d, half, fit);
  std::vector<uint8_t>& out = WorkspaceAccess::out(workspace);
  std::vector<uint8_t>& draft = WorkspaceAccess::draft(workspace);
  bool swapped = false;
  try {
    // The half frame goes to a buffer of its own, which keeps its size from
    // frame to frame; the output buffer, traded away and back at the whole
    // frame's size, is neither shrunk nor grown.
    out.swap(draft);
    swapped = true;
    auto view =
        compose(workspace, half_bgra, half_width, half_height, background, half, three_d,
                source_scale_of(source_width, source_height, half_width, half_height), detail_scale, true);
    out.swap(draft);
    swapped = false;
    if (!view) return view;
    const uint32_t W = std::min(whole->width, 2 * view->width);
    const uint32_t H = std::min(whole->height, 2 * view->height);
    out.resize(size_t{W} * H * 4);
    // Its opaque rows found from the half, a quarter of the bytes: reading
    // the whole frame for them took as long as enlarging it.
    const orvel_app::annotate::OpaqueRows half_opaque =
        orvel_app::annotate::opaque_rows_of(draft, view->width, view->height);
    view->opaque_rows = look::enlarged_rows_within({half_opaque.first, half_opaque.end}, view->height, H);
    look::RowRun left;
    if (leave_opaque_rows && view->opaque_rows->end - view->opaque_rows->first > 2 * *leave_opaque_rows) {
      left = {view->opaque_rows->first + *leave_opaque_rows, view->opaque_rows->end - *leave_opaque_rows};
    }
    look::enlarge_pixels_twice(draft, view->width, view->height, out, W, H, 0, left.first);
    look::enlarge_pixels_twice(draft, view->width, view->height, out, W, H, left.end, H);
    view->unenlarged = left;
    view->draft_width = view->width;
    view->draft_height = view->height;
    // Fractions of the half canvas, of the whole one that crops its twice.
    const float fx = 2.0f * static_cast<float>(view->width) / static_cast<float>(W);
    const float fy = 2.0f * static_cast<float>(view->height) / static_cast<float>(H);
    view->card = {view->card[0] * fx, view->card[1] * fy, view->card[2] * fx, view->card[3] * fy};
    for (size_t i = 0; i < 4; ++i) {
      view->quad[i * 2] *= fx;
      view->quad[i * 2 + 1] *= fy;
    }
    view->card_radius *= 2.0f;
    view->detail_scale =
        detail_scale_of(source_width, source_height, background, out_size, three_d, whole, fit);
    view->width = W;
    view->height = H;
    view->pixels = out;
    return view;
  } catch (const std::bad_alloc&) {
    if (swapped) out.swap(draft);
    return std::unexpected(std::string(kImageTooLarge));
  }
}

std::vector<uint8_t> paste_rounded(std::span<const uint8_t> canvas, uint32_t Wc, uint32_t Hc,
                                   std::array<float, 4> rect, std::span<const uint8_t> image, uint32_t Wi,
                                   uint32_t Hi, float radius) {
  std::vector<uint8_t> out(canvas.begin(), canvas.end());
  if (Wc == 0 || Hc == 0 || Wi == 0 || Hi == 0) return out;
  if (canvas.size() < uint64_t{Wc} * Hc * 4 || image.size() < uint64_t{Wi} * Hi * 4) return out;
  const auto px = [](float f, uint32_t n) {
    return static_cast<int64_t>(std::lround(static_cast<double>(f) * n));
  };
  const int64_t left = std::max<int64_t>(px(rect[0], Wc), 0);
  const int64_t right = std::min<int64_t>(px(rect[0] + rect[2], Wc), Wc);
  const int64_t top = std::max<int64_t>(px(rect[1], Hc), 0);
  const int64_t bottom = std::min<int64_t>(px(rect[1] + rect[3], Hc), Hc);
  if (left >= right || top >= bottom) return out;
  const float bw = static_cast<float>(right - left);
  const float bh = static_cast<float>(bottom - top);
  const float hx = std::max(bw / 2.0f, 0.5f);
  const float hy = std::max(bh / 2.0f, 0.5f);
  const float r = std::min({std::isnan(radius) ? 0.0f : radius, hx, hy});
  for (int64_t y = top; y < bottom; ++y) {
    const int64_t row = y - top;
    const auto sy =
        static_cast<uint32_t>(std::min<double>(std::floor(row * (static_cast<double>(Hi) / bh)), Hi - 1));
    for (int64_t x = left; x < right; ++x) {
      const int64_t col = x - left;
      const auto sx =
          static_cast<uint32_t>(std::min<double>(std::floor(col * (static_cast<double>(Wi) / bw)), Wi - 1));
      const uint8_t* src = image.data() + (size_t{sy} * Wi + sx) * 4;
      float cov = 1.0f;
      if (r > 0.5f) {
        // Signed distance of the pixel centre from the rounded box.
        const float qx = std::fabs(static_cast<float>(col) + 0.5f - bw / 2.0f) - (hx - r);
        const float qy = std::fabs(static_cast<float>(row) + 0.5f - bh / 2.0f) - (hy - r);
        const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
        const float dist = outside + std::min(std::max(qx, qy), 0.0f) - r;
        cov = std::clamp(0.6f - dist, 0.0f, 1.0f);
      }
      cov *= static_cast<float>(src[3]) / 255.0f;
      uint8_t* dst = out.data() + (static_cast<size_t>(y) * Wc + static_cast<size_t>(x)) * 4;
      if (cov <= 0.001f) continue;
      if (cov >= 0.999f) {
        std::memcpy(dst, src, 4);
        continue;
      }
      const unsigned k = static_cast<unsigned>(std::lround(cov * 255.0f));
      for (int c = 0; c < 4; ++c) dst[c] = static_cast<uint8_t>((src[c] * k + dst[c] * (255u - k)) / 255u);
    }
  }
  return out;
}

}  // namespace orvel_render::shot_background
