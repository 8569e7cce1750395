// Scene evaluation: the edit model and the inputs of one moment turned into
// the compositor's per-frame record (`Uniforms`), and the compositor's
// effect nodes with the switching-off of node groups by id.
//
// `evaluate` is the entry point. The beautifier calls it once per styled
// screenshot with t = 0, no camera, no cursor samples, no clicks and no id
// list; a recording's export calls it once per frame (or band).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/scene/edit_decision.hpp"
#include "app/scene/geometry.hpp"
#include "core/timeline.hpp"
#include "render/layout.hpp"
#include "render/uniforms.hpp"

namespace orvel_render::scene {

using orvel_app::scene::EditDecision;
using orvel_app::scene::Viewport;

// A recorded cursor position; x and y are fractions of the screen image.
struct CursorSample {
  uint64_t t_ms = 0;
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const CursorSample&, const CursorSample&) = default;
};

// A recorded click; x and y are fractions of the screen image.
struct ClickSample {
  uint64_t t_ms = 0;
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const ClickSample&, const ClickSample&) = default;
};

// The ids of the effect node groups.
inline constexpr std::string_view kBackgroundId = "orvel.background";
inline constexpr std::string_view kDeviceFrameId = "orvel.device_frame";
inline constexpr std::string_view kZoomId = "orvel.zoom";
inline constexpr std::string_view kScreenId = "orvel.screen";
inline constexpr std::string_view kCursorId = "orvel.cursor";
inline constexpr std::string_view kPipId = "orvel.pip";
inline constexpr std::string_view kOverlayId = "orvel.overlay";
inline constexpr std::string_view kSubtitleId = "orvel.subtitle";

// What `evaluate` draws one moment from. The lists and the decision are
// borrowed: they must outlive the call.
struct SceneRequest {
  // The captured area in the capture's own units; only decides the aspect
  // of an `Original` frame (unknown when a side is 1 or less).
  layout::DisplaySize display;
  // Effect node ids to keep; absent keeps everything.
  std::optional<std::vector<std::string>> enabled_ids;
  std::span<const CursorSample> cursor_samples;  // sorted by time
  std::span<const ClickSample> clicks;           // sorted by time
  uint32_t source_width = 0;                     // the screen image, pixels
  uint32_t source_height = 0;
  uint64_t t_ms = 0;  // the moment, ms from the start
  // The edit model; null reads as `EditDecision{}`.
  const EditDecision* decision = nullptr;
  uint32_t out_width = 0;  // the output, pixels
  uint32_t out_height = 0;
  bool camera_present = false;  // a camera image exists...
  bool camera_visible = false;  // ...and is switched on: drawn only with both
  bool has_background_texture = false;
};

// One node of the compositor's effect graph. Overlay nodes carry their
// item's time span.
struct EffectNode {
  std::string name;
  std::string id;
  std::optional<uint64_t> start_ms;
  std::optional<uint64_t> end_ms;
  friend bool operator==(const EffectNode&, const EffectNode&) = default;
};

// The record for the request: with an id list, of the decision gated by it.
Uniforms evaluate(const SceneRequest& request);

// The effect nodes in drawing order: background, device_frame, zoom, screen,
// cursor, pip, one "overlay-{id}" per timed overlay, subtitle (only with
// captions on). "screen" and "pip" are always there; the others only when
// there is no id list or the list holds their id.
std::vector<EffectNode> effect_nodes_for(const EditDecision& decision,
                                         const std::optional<std::vector<std::string>>& ids);

// A copy of `decision` with every node group whose id `ids` lacks switched
// off: a plain black background, no device frame, no zoom, no cursor, no
// overlays, no captions. Screen and camera are never switched off.
EditDecision gate_edit_decision(const EditDecision& decision, std::span<const std::string> ids);

// The zoom at `t`: every enabled segment when `use_all`, else only the
// `included` ones. `easing` is the stored byte (0 smootherstep, 1 smoothstep,
// others cubic ease-out).
Viewport viewport_at(std::span<const orvel_core::ZoomSegment> zooms, uint64_t t, bool use_all,
                     uint8_t easing);

// "#RRGGBB" (white space around it and leading "#" ignored) as 0..1
// channels with alpha 1; any other text is opaque black.
Float4 parse_rgb(std::string_view text);

// The record for the request's own decision, ignoring its id list.
Uniforms fill_uniforms(const SceneRequest& request);

}  // namespace orvel_render::scene
