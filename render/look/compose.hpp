// Look composition: a capture turned into its beautified picture, a card with
// rounded corners and a shadow on a background canvas with padding,
// optionally tilted in 3D with a reflection and depth of field, at an
// automatic or chosen output size. One function serves every caller: the
// default look of new captures, the editor's preview and its outputs, the
// floating overlay.
//
// The card is drawn by the compositor (`scene::evaluate` at t = 0, then the
// still export); the background raster comes from the shared bake cache.
// Every size is counted in 64 bits; an output that memory cannot hold is the
// error "image too large", never a crash.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/document/background_style.hpp"
#include "app/document/look_state.hpp"
#include "app/document/shot_3d.hpp"
#include "app/scene/transform3d.hpp"
#include "core/stored_forms.hpp"
#include "render/look/resample.hpp"

namespace orvel_app::shot_3d {
struct DofBackdrop;
}  // namespace orvel_app::shot_3d

namespace orvel_render::look {
struct RgbaImage;
}

namespace orvel_render::shot_background {

using orvel_app::BackgroundStyle;
using orvel_app::Shot3d;
using orvel_app::scene::Pose3d;
using orvel_core::OutSize;

using orvel_app::look::kMaxOutputHeight;
using orvel_app::look::kMaxOutputWidth;
// The largest canvas the editor's preview is composed at.
inline constexpr uint32_t kPreviewMaxWidth = 2048;
inline constexpr uint32_t kPreviewMaxHeight = 16384;

inline constexpr std::string_view kImageTooLarge = "image too large";

// A capture composed onto its look.
struct ComposedLook {
  std::vector<uint8_t> pixels;  // straight BGRA, width x height
  std::array<float, 4> card{};  // x, y, width, height of the card, fractions of the output
  float card_radius = 0.0f;     // the card's corner radius in output pixels
  bool has_quad = false;        // the card is drawn in 3D
  std::array<float, 8> quad{};  // its corners TL, TR, BR, BL as (x / W, y / H)
  uint32_t width = 0;
  uint32_t height = 0;
};

// The 3D pose of the card for a tilt: yaw and pitch from the angles, the
// perspective from the lens (longer lenses are flatter, 0.04..0.7), the
// offsets and the scale from the lift. Without a tilt, flat.
Pose3d card_pose(const std::optional<Shot3d>& three_d);

// True when every part of the pose is within 0.001 of flat.
bool pose_is_flat(const Pose3d& pose);

// The background a 3D look is drawn on: the look's own with the tilt's shadow
// and at least 0.08 padding, or without a background a transparent stage with
// 0.1..0.36 padding from the lift; strengthened for the pose.
BackgroundStyle stage_for_3d(const std::optional<BackgroundStyle>& background, const Shot3d& three_d);

// The card for a capture of w x h on a canvas of W x H, as fractions of the
// canvas, and for a tilted pose the projected corners in canvas pixels (the
// compositor's own projection).
struct CardPlacement {
  std::array<float, 4> card{};
  bool has_quad = false;
  orvel_app::shot_3d::Quad quad{};
};
CardPlacement card_placement(const BackgroundStyle& stage, uint32_t w, uint32_t h, uint32_t W, uint32_t H,
                             const Pose3d& pose);

// The capture without its dark or transparent border.
struct Trimmed {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};
std::optional<Trimmed> crop_to_content(std::span<const uint8_t> bgra, uint32_t width, uint32_t height);

// The radius of the canvas corners of a look whose corner radius is
// `radius`, on a W x H canvas that shows at `detail_scale` (at most 1) the
// canvas the copy is composed on: the copy's radius at the canvas's size.
float canvas_corner_radius(float radius, uint32_t W, uint32_t H, float detail_scale = 1.0f);

// Clears (to transparent black) the pixels outside round corners of `radius`,
// with a hard edge.
void clip_corners(std::span<uint8_t> bgra, uint32_t width, uint32_t height, float radius);
// The same on rows [first, end) of the width x height picture, held packed
// at `rows` (row `first` first).
void clip_corner_rows(uint8_t* rows, uint32_t width, uint32_t height, uint32_t first, uint32_t end,
                      float radius);

// The canvas a look gives a w x h capture, before any preview limit: the
// padding around it (held to 0..0.4), or the output size with a side of 0
// following the other and the canvas aspect; held to 2..16384 by 2..32768.
struct CanvasSize {
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t unclamped_width = 0;  // before the limits
  uint64_t unclamped_height = 0;
};
CanvasSize look_canvas(uint32_t w, uint32_t h, const BackgroundStyle& stage,
                       const std::optional<OutSize>& out_size);

// The canvas size of a look for the on-screen preview (at most 2048 wide and
// 16384 high); none without a background and 3D.
std::optional<OutSize> output_canvas_size(uint32_t w, uint32_t h,
                                          const std::optional<BackgroundStyle>& background,
                                          const std::optional<OutSize>& out_size,
                                          const std::optional<Shot3d>& three_d);

// Composes `bgra` (w x h, sides of 0 count as 1) onto its look. Errors: "image
// too tall for background: {h}px" past 32768 rows after trimming, "image too
// large" when memory cannot hold the output, and the compositor's own.
std::expected<ComposedLook, std::string> compose_look(std::span<const uint8_t> bgra, uint32_t width,
                                                      uint32_t height,
                                                      const std::optional<BackgroundStyle>& background,
                                                      const std::optional<OutSize>& out_size,
                                                      const std::optional<Shot3d>& three_d);

// The buffers repeated compositions reuse (the editor's live preview): the
// output, the trimmed capture, the background in the compositor's byte order
// and the depth-of-field scratch, so a composition at an unchanged size
// allocates nothing. One per thread; not shared.
class LookWorkspace {
 public:
  LookWorkspace();
  ~LookWorkspace();
  LookWorkspace(LookWorkspace&&) noexcept;
  LookWorkspace& operator=(LookWorkspace&&) noexcept;

  // The last composition's pixels handed to `into` for its buffer, without
  // a copy: every composition writes each of its pixels, so whatever `into`
  // held serves the next one as well as the workspace's own. The last
  // composition's view then reads from `into`.
  void trade_pixels(std::vector<uint8_t>& into) noexcept { out_.swap(into); }
  // The same for the half frame of the last draft.
  void trade_draft(std::vector<uint8_t>& into) noexcept { draft_.swap(into); }

 private:
  friend struct WorkspaceAccess;
  std::vector<uint8_t> out_;                       // the composed pixels
  std::vector<uint8_t> capture_;                   // the trimmed capture
  std::vector<uint8_t> scratch_;                   // the depth-of-field blur
  std::vector<uint8_t> draft_;                     // a dense screen's draft at half size, to be enlarged
  std::shared_ptr<const look::RgbaImage> raster_;  // the background last converted
  // That raster, red and blue swapped, and the bytes held for it: left
  // unset until the swap writes them, on every core.
  std::unique_ptr<uint8_t[]> raster_bgra_;
  size_t raster_bgra_size_ = 0;
  size_t raster_bgra_room_ = 0;
  // The live preview's background alone at its canvas size, kept while only
  // the card moves, what it was drawn from, and what the depth of field
  // keeps of its blur with the columns of each row a frame changes over it.
  struct Backdrop {
    std::vector<uint8_t> pixels;
    std::shared_ptr<const look::RgbaImage> raster;
    std::array<float, 8> colours{};
    std::array<uint32_t, 3> shape{};  // width, height, fill kind
    uint64_t generation = 0;          // a new one each time it is drawn again
    std::unique_ptr<orvel_app::shot_3d::DofBackdrop> dof;
  };
  // The backdrops of the last frames, the latest first: a 3D drag's canvas
  // steps a pixel up and down as the turn changes its padding, and each step
  // drew the background and its blur again; clicks between two fills show
  // each first at the canvas's size and then at the display image's, four
  // backdrops that each click drew again. Only the first two keep what the
  // depth of field holds of them.
  std::array<Backdrop, 4> backdrops_;
  uint64_t backdrop_draws_ = 0;

 public:
  // Backdrops drawn since the workspace was made.
  uint64_t backdrop_draws() const { return backdrop_draws_; }
};

// A composition whose pixels live in a workspace until its next use.
struct ComposedLookView {
  std::span<const uint8_t> pixels;  // straight BGRA, width x height
  std::array<float, 4> card{};
  float card_radius = 0.0f;  // output pixels
  bool has_quad = false;
  std::array<float, 8> quad{};
  uint32_t width = 0;
  uint32_t height = 0;
  // This canvas over the one the copy composes (1 but for a smaller preview).
  float detail_scale = 1.0f;
  // Rows known to be opaque throughout, when the composition found them
  // without reading its output again (a dense screen's draft, from the
  // half it enlarged); none: not worked out.
  std::optional<look::RowRun> opaque_rows;
  // Rows of `pixels` a draft left unwritten when asked to (opaque, within
  // `opaque_rows`): the rows `look::enlarge_rows_twice` makes of the half
  // frame still in the workspace (`LookWorkspace::trade_draft`), of
  // draft_width x draft_height.
  look::RowRun unenlarged;
  uint32_t draft_width = 0;
  uint32_t draft_height = 0;
};

// `compose_look` into `workspace`: the same pixels, without allocating when
// the sizes repeat.
std::expected<ComposedLookView, std::string> compose_look_into(
    LookWorkspace& workspace, std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
    const std::optional<BackgroundStyle>& background, const std::optional<OutSize>& out_size,
    const std::optional<Shot3d>& three_d);

// The editor's live preview of a look: the screenshot of source_width x
// source_height, shown as the display image `bgra` (width x height, the
// screenshot scaled to what the canvas shows), composed at the preview canvas
// size (`output_canvas_size` of the screenshot) held within `max_canvas`, and
// read from the display image. Corner radii and the shadow follow the
// screenshot's own size, as in the look composed from it at that canvas.
// How a preview canvas meets `max_canvas`: held within it, no larger than
// the look's own canvas, or made to fill it, larger where it must be: a
// gesture's frame that the canvas shows larger than the look's own size
// (a shot no larger than a dense screen's canvas), which the window would
// otherwise scale anew on its own thread at every frame.
enum class PreviewFit : uint8_t { AtMost, Fill };

std::expected<ComposedLookView, std::string> compose_look_preview(
    LookWorkspace& workspace, std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
    uint32_t source_width, uint32_t source_height, const std::optional<BackgroundStyle>& background,
    const std::optional<OutSize>& out_size, const std::optional<Shot3d>& three_d, OutSize max_canvas,
    PreviewFit fit = PreviewFit::AtMost);

// The canvas `compose_look_preview` composes at within `max_canvas`; none
// without a background and 3D.
std::optional<OutSize> preview_canvas(uint32_t source_width, uint32_t source_height,
                                      const std::optional<BackgroundStyle>& background,
                                      const std::optional<OutSize>& out_size,
                                      const std::optional<Shot3d>& three_d, OutSize max_canvas,
                                      PreviewFit fit = PreviewFit::AtMost);

// A gesture's frame on a dense screen, where a side of the whole preview has
// twice a normal screen's pixels and composing them took twice the time a
// motion has: the picture `compose_look_preview` gives within `max_canvas`,
// its size, place and card the same, composed at half its size on a side
// from `half_bgra` (the display image halved, `look::halve_pixels`) and
// enlarged twice. It shows what a normal screen would, a quarter of the
// pixels, softer than the whole preview that follows the gesture. With
// `leave_opaque_rows`, the opaque rows but that many at each end of their
// run are left to be enlarged where they are shown (`unenlarged`): written
// here, they were a 13 MB pass of their own before the window's copy.
std::expected<ComposedLookView, std::string> compose_look_draft(
    LookWorkspace& workspace, std::span<const uint8_t> half_bgra, uint32_t half_width, uint32_t half_height,
    uint32_t source_width, uint32_t source_height, const std::optional<BackgroundStyle>& background,
    const std::optional<OutSize>& out_size, const std::optional<Shot3d>& three_d, OutSize max_canvas,
    std::optional<uint32_t> leave_opaque_rows = std::nullopt, PreviewFit fit = PreviewFit::AtMost);

// `image` (Wi x Hi BGRA) drawn into `rect` (fractions) of a copy of `canvas`
// (Wc x Hc) with antialiased corners of `radius`, nearest-neighbour sampled.
std::vector<uint8_t> paste_rounded(std::span<const uint8_t> canvas, uint32_t canvas_w, uint32_t canvas_h,
                                   std::array<float, 4> rect, std::span<const uint8_t> image,
                                   uint32_t image_w, uint32_t image_h, float radius);

// The output size presets and groups live with the look's model.
using orvel_app::look::find_output_size_preset;
using orvel_app::look::output_size_group;
using orvel_app::look::output_size_groups;
using orvel_app::look::OutputSizeGroup;
using orvel_app::look::OutputSizeGroupEntry;
using orvel_app::look::OutputSizePreset;

}  // namespace orvel_render::shot_background
