#include "render/look/look_rows.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace orvel_render::shot_background {

struct LookRows::State {
  LookWorkspace workspace;  // the trimmed capture and the background the plan reads
  FlatLookPlan plan;
};

LookRows::LookRows(std::unique_ptr<State> state) : state_(std::move(state)) {}
LookRows::~LookRows() = default;
LookRows::LookRows(LookRows&&) noexcept = default;
LookRows& LookRows::operator=(LookRows&&) noexcept = default;

uint32_t LookRows::width() const { return state_->plan.width; }
uint32_t LookRows::height() const { return state_->plan.height; }
const std::array<float, 4>& LookRows::card() const { return state_->plan.card; }
float LookRows::card_radius() const { return state_->plan.card_radius; }

void LookRows::rows(uint32_t first, uint32_t end, uint8_t* out) const {
  const FlatLookPlan& p = state_->plan;
  end = std::min(end, p.height);
  if (out == nullptr || first >= end) return;
  const size_t stride = size_t{p.width} * 4;
  const auto [x0, y0, x1, y1] = p.hole;
  fs_main_rows_around(p.uniforms, p.textures, p.width, p.height, first, end, out, stride, x0, y0, x1, y1);
  if (x0 < x1) {
    const size_t span = size_t{x1 - x0} * 4;
    for (uint32_t y = std::max(first, y0); y < std::min(end, y1); ++y) {
      const size_t from = (size_t{y - y0 + p.hole_source[1]} * p.capture_width + p.hole_source[0]) * 4;
      std::memcpy(out + size_t{y - first} * stride + size_t{x0} * 4, p.capture.data() + from, span);
    }
  }
  clip_corner_rows(out, p.width, p.height, first, end, p.corner_radius);
}

std::optional<LookRows> look_rows(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                                  const std::optional<BackgroundStyle>& background,
                                  const std::optional<OutSize>& out_size) {
  auto state = std::make_unique<LookRows::State>();
  std::optional<FlatLookPlan> plan =
      plan_flat_look(state->workspace, bgra, width, height, background, out_size);
  if (!plan) return std::nullopt;
  state->plan = std::move(*plan);
  return LookRows(std::move(state));
}

std::optional<orvel_app::annotate::LookFunctions::CanvasRows> look_canvas_rows(
    std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
    const std::optional<BackgroundStyle>& background, const std::optional<OutSize>& out_size) {
  std::optional<LookRows> made = look_rows(bgra, width, height, background, out_size);
  if (!made) return std::nullopt;
  auto rows = std::make_shared<const LookRows>(std::move(*made));
  const uint32_t W = rows->width(), H = rows->height();
  return orvel_app::annotate::LookFunctions::CanvasRows{
      W,
      H,
      rows->card(),
      rows->card_radius(),
      [rows](uint32_t first, uint32_t end, uint8_t* out) { rows->rows(first, end, out); },
      [W, H](uint8_t* px, uint32_t first, uint32_t end, float radius) {
        clip_corner_rows(px, W, H, first, end, radius);
      }};
}

}  // namespace orvel_render::shot_background
