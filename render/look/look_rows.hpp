// A flat look's canvas made a band of rows at a time, for an output that
// streams the canvas instead of holding it whole: the copy encodes each band
// while it is still in the cache, and a 4K canvas is about 40 MB that would
// be fresh memory at every copy. On a virtual machine that hands free memory
// back to its host, fresh memory first touched after a pause cost more than
// drawing and encoding it together.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "app/annotate/output.hpp"
#include "render/look/compose.hpp"
#include "render/main_pass.hpp"

namespace orvel_render::shot_background {

// What `compose_look` draws of a flat look, before it draws: the
// compositor's record and images, the inside of the card copied from the
// capture rather than shaded, the canvas corners.
struct FlatLookPlan {
  Uniforms uniforms;
  Textures textures;
  std::shared_ptr<const look::RgbaImage> raster;  // the background the textures read
  std::span<const uint8_t> capture;               // the capture as drawn (maybe trimmed)
  uint32_t capture_width = 0;
  std::array<uint32_t, 4> hole{};         // x0, y0, x1, y1 of the copied inside; empty when shaded whole
  std::array<uint32_t, 2> hole_source{};  // the capture pixel at the hole's top-left
  float corner_radius = 0.0f;             // of the canvas
  uint32_t width = 0;
  uint32_t height = 0;
  std::array<float, 4> card{};  // as ComposedLook's
  float card_radius = 0.0f;
};

// The plan of `compose_look` for a flat look (no tilt) in `workspace`, which
// must outlive the plan, as `bgra` must; none without a background, or
// where the compositor does not draw the canvas in one pass.
std::optional<FlatLookPlan> plan_flat_look(LookWorkspace& workspace, std::span<const uint8_t> bgra,
                                           uint32_t width, uint32_t height,
                                           const std::optional<BackgroundStyle>& background,
                                           const std::optional<OutSize>& out_size);

// The canvas of a flat look, made rows at a time: `rows` gives the bytes
// `compose_look` gives for those rows. It keeps the capture it was made of
// in use; the capture must outlive it.
class LookRows {
 public:
  ~LookRows();
  LookRows(LookRows&&) noexcept;
  LookRows& operator=(LookRows&&) noexcept;

  uint32_t width() const;
  uint32_t height() const;
  const std::array<float, 4>& card() const;
  float card_radius() const;

  // Rows [first, end) of the canvas into `out`, rows packed (width x 4
  // bytes each). Safe to run on several threads at once.
  void rows(uint32_t first, uint32_t end, uint8_t* out) const;

 private:
  friend std::optional<LookRows> look_rows(std::span<const uint8_t>, uint32_t, uint32_t,
                                           const std::optional<BackgroundStyle>&,
                                           const std::optional<OutSize>&);
  struct State;
  explicit LookRows(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// `bgra` (width x height) on the flat look `background` as rows; none where
// `plan_flat_look` has none.
std::optional<LookRows> look_rows(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                                  const std::optional<BackgroundStyle>& background,
                                  const std::optional<OutSize>& out_size);

// `look_rows` as the outputs take it (LookFunctions::compose_rows).
std::optional<orvel_app::annotate::LookFunctions::CanvasRows> look_canvas_rows(
    std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
    const std::optional<BackgroundStyle>& background, const std::optional<OutSize>& out_size);

}  // namespace orvel_render::shot_background
