#include "ui/windows/look_functions.hpp"

#include "render/look/compose.hpp"
#include "render/look/look_rows.hpp"

namespace orvel_ui::windows {

const orvel_app::annotate::LookFunctions& look_functions() {
  static const orvel_app::annotate::LookFunctions functions{
      [](std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
         const std::optional<orvel_app::BackgroundStyle>& background,
         const std::optional<orvel_core::OutSize>& out_size, const std::optional<orvel_app::Shot3d>& three_d)
          -> std::optional<orvel_app::annotate::LookFunctions::Canvas> {
        auto composed =
            orvel_render::shot_background::compose_look(bgra, width, height, background, out_size, three_d);
        if (!composed) return std::nullopt;
        return orvel_app::annotate::LookFunctions::Canvas{std::move(composed->pixels), composed->width,
                                                          composed->height, composed->card,
                                                          composed->card_radius};
      },
      [](std::span<uint8_t> bgra, uint32_t width, uint32_t height, float radius) {
        orvel_render::shot_background::clip_corners(bgra, width, height, radius);
      },
      orvel_render::shot_background::look_canvas_rows,
  };
  return functions;
}

}  // namespace orvel_ui::windows
